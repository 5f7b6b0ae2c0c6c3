// The benchmark's page: the page's editor without the host frame, with the
// page's writer and the kit's own serialisation side by side.
import { VisualEditor } from '../src/editor.js';
import { normalizeTaskLines, lineEnding } from '../src/markdown.js';

let visual = null;

window.bench = {
  async load(text) {
    visual = new VisualEditor(document.getElementById('editor'), {});
    await visual.create();
    visual.replaceAll(normalizeTaskLines(text), lineEnding(text));
    return visual.view.state.doc.childCount;
  },
  // Types one character at the end of the `index`-th textblock.
  edit(index) {
    const { state } = visual.view;
    let seen = 0;
    let at = -1;
    state.doc.descendants((node, pos) => {
      if (at >= 0) return false;
      if (!node.isTextblock) return true;
      if (seen++ === index) at = pos + node.nodeSize - 1;
      return false;
    });
    visual.view.dispatch(state.tr.insertText('x', at));
  },
  // Milliseconds of the page's text (as getMarkdown makes it: written, task
  // lines normalised) and of the kit's serialisation of the same document,
  // all uncached; then the two steps of the page's text apart.
  time() {
    const doc = visual.view.state.doc;
    const serializer = visual.kitSerialize.bind(visual);
    let start = performance.now();
    normalizeTaskLines(visual.serialize(doc));
    const oursMs = performance.now() - start;
    visual.serialized = new WeakMap();
    start = performance.now();
    const kit = serializer(doc);
    const kitMs = performance.now() - start;
    visual.source.written = new WeakMap();
    start = performance.now();
    const raw = visual.serialize(doc);
    const writeMs = performance.now() - start;
    start = performance.now();
    normalizeTaskLines(raw);
    const normalizeMs = performance.now() - start;
    return { oursMs, kitMs, writeMs, normalizeMs };
  },
};
