// Benchmark, run by hand: what a pause in the typing costs to find the task
// lines that need a reference, in Debian's chromium. A key is typed into a
// note's start, middle or end, then the unreferenced tasks are read as the
// pause reads them (from the blocks the keys changed, see
// unreferenced-tasks.js) and, beside it in the same run, by a walk of every
// block (the pause's road before). Notes of 8 KB and 1 MB: rich_typing_bench's
// note (no task lines) and the benchmarks' mixed note (a task line every
// eight blocks, all referenced, and one with none). Mean per key, ms (the
// page's clock counts in tenths of a millisecond).
//
//   node editor/bench/pause-tasks.mjs [--keys 50] [--sizes 8K,1M]
import { entryPage, launch } from '../test/helpers.mjs';
import { mixedNote } from './note.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const keys = Number(option('--keys', 50));
const unit = { K: 1024, M: 1024 * 1024 };
const sizes = option('--sizes', '8K,1M').split(',').map((size) => {
  const match = /^(\d+)([KM])$/.exec(size);
  return { name: `${match[1]} ${match[2]}B`, bytes: Number(match[1]) * unit[match[2]] };
});

function typingNote(length) {
  const section = '## Section\n\nSome **bold** text, some _emphasis_, a [link](notes/other.md) and `code`.\n'
    + 'A second line of the paragraph with more words in it, to make it a realistic length.\n\n'
    + '- an open task\n- a finished task\n- a plain item\n\n> a quote\n\n```js\nconst x = 1;\n```\n\n';
  let text = '# Note\n\n';
  while (text.length < length) text += section;
  return text;
}

const ENTRY = `import { VisualEditor } from '../src/editor.js';
import { lineEnding, normalizeTaskLines } from '../src/markdown.js';
import { unreferencedTasks, unreferencedTasksOf, unreferencedTasksPlugin } from '../src/unreferenced-tasks.js';
import { $prose } from '@milkdown/kit/utils';

let visual = null;
const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;

window.pauseTasks = {
  async create() {
    visual = new VisualEditor(document.getElementById('editor'), { plugins: [$prose(() => unreferencedTasksPlugin())] });
    await visual.create();
  },
  run(text, where, keys) {
    visual.replaceAll(normalizeTaskLines(text), lineEnding(text));
    visual.finishLoad();
    visual.resetState();
    const view = visual.view;
    // As the page reads them once a note is shown.
    unreferencedTasksOf(view.state);
    const tracked = [];
    const walked = [];
    let found = 0;
    for (let k = 0; k < keys; k++) {
      const doc = view.state.doc;
      const index = Math.min(doc.childCount - 1, Math.floor(where * doc.childCount));
      let at = -1;
      doc.forEach((block, offset, i) => {
        if (at < 0 && i >= index && block.isTextblock) at = offset + 1;
      });
      if (at < 0) at = 1;
      view.dispatch(view.state.tr.insertText('x', at));
      let start = performance.now();
      found = unreferencedTasksOf(view.state).length;
      tracked.push(performance.now() - start);
      start = performance.now();
      if (unreferencedTasks(view.state.doc).length !== found) throw new Error('the two reads differ');
      walked.push(performance.now() - start);
    }
    return { tracked: mean(tracked), walked: mean(walked), found, blocks: view.state.doc.childCount };
  },
};
`;

const browser = await launch();
const { context, opened } = await entryPage(browser.browser, ENTRY, 'pause-tasks');
await opened.evaluate(() => window.pauseTasks.create());
console.log(`${keys} keys, each followed by a pause's reading of the unreferenced tasks: mean ms, from the changed blocks / from every block`);
for (const { name, bytes } of sizes) {
  const unreferenced = '- [ ] a task with no reference yet\n\n';
  for (const [label, text] of [['typing note', typingNote(bytes)], ['mixed note', unreferenced + mixedNote(bytes)]]) {
    for (const [place, where] of [['start', 0], ['middle', 0.5], ['end', 0.99]]) {
      const r = await opened.evaluate(([t, w, k]) => window.pauseTasks.run(t, w, k), [text, where, keys]);
      console.log(`${name.padEnd(6)} ${label.padEnd(12)} ${place.padEnd(7)} ${r.tracked.toFixed(3).padStart(8)} ${r.walked.toFixed(3).padStart(8)}   (${r.blocks} blocks, ${r.found} unreferenced)`);
    }
  }
}
await context.close();
await browser.close();
