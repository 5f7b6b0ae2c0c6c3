// A block pasted as a copy of another is a new block: the note's identity
// lines (block ids, task ids) stay with the original, wherever the copy goes
// and however the writer got to the document, so that no id is written twice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { entryPage, launch } from './helpers.mjs';


// An editor of its own; a paste puts in either the very node copied (as a
// slice of the document gives it) or an equal node of its own (as the
// clipboard gives it, read back from the copied HTML).
const ENTRY = `import { VisualEditor } from '../src/editor.js';
import { lineEnding, normalizeTaskLines } from '../src/markdown.js';
import { undo } from '@milkdown/kit/prose/history';

let visual = null;
// The position of a path of child indices (the node there starts at it).
const place = (doc, at) => {
  let node = doc;
  let pos = 0;
  at.forEach((index, depth) => {
    if (depth > 0) pos += 1;
    for (let i = 0; i < index; i++) pos += node.child(i).nodeSize;
    node = index < node.childCount ? node.child(index) : null;
  });
  return { pos, node };
};

window.pastedBlocks = {
  async create() {
    visual = new VisualEditor(document.getElementById('editor'), {});
    await visual.create();
  },
  // Loads \`text\`, makes the edits and gives the text written after each
  // (and the text of the writer that looks at every block).
  run(text, edits) {
    visual.replaceAll(normalizeTaskLines(text), lineEnding(text));
    visual.finishLoad();
    visual.resetState();
    const view = visual.view;
    const texts = [];
    for (const edit of edits) {
      const doc = view.state.doc;
      if (edit.undo === 'all') {
        while (undo(view.state, view.dispatch));
      } else if (edit.undo) {
        undo(view.state, view.dispatch);
      } else if (edit.type) {
        view.dispatch(view.state.tr.insertText(edit.type, place(doc, [doc.childCount - 1]).pos + 1));
      } else {
        const { pos, node } = place(doc, edit.copy);
        let content = doc.slice(pos, pos + node.nodeSize).content;
        if (edit.fresh) content = node.type.create(node.attrs, node.content, node.marks);
        view.dispatch(view.state.tr.insert(place(doc, edit.at).pos, content));
      }
      const now = view.state.doc;
      texts.push({ written: visual.serialize(now), whole: visual.source.writeWhole(now, visual.kit()) });
    }
    return texts;
  },
};
`;

async function page(browser) {
  const { context, opened } = await entryPage(browser, ENTRY, 'pasted');
  await opened.evaluate(() => window.pastedBlocks.create());
  return {
    close: () => context.close(),
    run: (text, edits) => opened.evaluate(([t, e]) => window.pastedBlocks.run(t, e), [text, edits]),
  };
}

const blockLine = (n) => `<!-- tavrik:block {"v":1,"id":"blk_${n}"} -->`;
const taskLine = (n) => `- [ ] Task ${n} <!-- tavrik:task {"v":3,"id":"tsk_${n}"} -->`;
// A note of paragraphs with identity lines and a task list in the middle;
// `paragraph(n)` is the text of the n-th paragraph block, without its line.
const paragraph = (n) => `Paragraph ${n} words.`;
function note(count) {
  const blocks = [];
  for (let n = 0; n < count; n++) blocks.push(`${paragraph(n)}\n${blockLine(n)}`);
  blocks.splice(Math.floor(count / 2), 0, [1, 2, 3].map(taskLine).join('\n'));
  return `${blocks.join('\n\n')}\n`;
}
const SHORT = note(3); // paragraph 0, the task list, paragraphs 1 and 2
const LONG = note(60); // the task list is top-level block 30, paragraph 30 block 31
const TWO_LISTS = `A.\n\n${taskLine(1)}\n\nB.\n\n${taskLine(2)}\n\n${paragraph(3)}\n`;

const ids = (text) => [...text.matchAll(/"id":"([a-z]+_\w+)"/g)].map((m) => m[1]).sort();
// The loaded text with `copy` put in before `before` (a text of it).
const pastedBefore = (text, before, copy) => {
  const at = text.indexOf(before);
  assert.ok(at >= 0, before);
  return text.slice(0, at) + copy + text.slice(at);
};

// [name, note, edits, the text after the pastes]; the copy is of a block
// with an identity line. Paths are child indices from the document down.
// The lines stay with the original in its place, wherever and in whatever
// order the copies went, as the copies and the original are edited and the
// edits undone. (The very node twice in a row is one document however it
// came about, above or below the original: the first of the row keeps the
// lines in the document, the last in a list.)
const CASES = [];
for (const fresh of [false, true]) {
  const how = fresh ? 'an equal node' : 'the very node';
  CASES.push(
    [`${how}: right above the original`, SHORT, [{ copy: [2], at: [2], fresh }], pastedBefore(SHORT, paragraph(fresh ? 1 : 2), `${paragraph(1)}\n\n`)],
    [`${how}: far above the original`, SHORT, [{ copy: [3], at: [0], fresh }], pastedBefore(SHORT, paragraph(0), `${paragraph(2)}\n\n`)],
    [`${how}: right below the original`, SHORT, [{ copy: [2], at: [3], fresh }], pastedBefore(SHORT, paragraph(2), `${paragraph(1)}\n\n`)],
    [`${how}: in the middle of a long note, above`, LONG, [{ copy: [40], at: [20], fresh }], pastedBefore(LONG, paragraph(20), `${paragraph(39)}\n\n`)],
    [`${how}: in the middle of a long note, right above`, LONG, [{ copy: [40], at: [40], fresh }], pastedBefore(LONG, paragraph(fresh ? 39 : 40), `${paragraph(39)}\n\n`)],
    [`${how}: in the middle of a long note, below`, LONG, [{ copy: [10], at: [50], fresh }], pastedBefore(LONG, paragraph(49), `${paragraph(10)}\n\n`)],
    [`${how}: a task line far above its original`, SHORT, [{ copy: [1, 2], at: [1, 0], fresh }], pastedBefore(SHORT, '- [ ] Task 1', '- [ ] Task 3 \n')],
    [`${how}: a task line right above its original`, SHORT, [{ copy: [1, 1], at: [1, 1], fresh }], pastedBefore(SHORT, '- [ ] Task 2', '- [ ] Task 2 \n')],
    [`${how}: a task line into another list`, TWO_LISTS, [{ copy: [3, 0], at: [1, 0], fresh }], pastedBefore(TWO_LISTS, '- [ ] Task 1', '- [ ] Task 2 \n')],
  );
}
// Pasted twice, the very node both times (the one slice pasted again).
{
  const twice = (copy, at, then = copy, thenAt = at) => [{ copy, at }, { copy: then, at: thenAt }];
  CASES.push(
    ['the very node: twice right above the original', SHORT, twice([2], [2]),
      pastedBefore(SHORT, paragraph(2), `${paragraph(1)}\n\n${paragraph(1)}\n\n`)],
    ['the very node: right below, then right above the original', SHORT, twice([2], [3], [2], [2]),
      pastedBefore(SHORT, paragraph(2), `${paragraph(1)}\n\n${paragraph(1)}\n\n`)],
    // The original is the block typed in.
    ['the very node: the last block twice far above', SHORT, twice([3], [0], [4], [0]),
      pastedBefore(SHORT, paragraph(0), `${paragraph(2)}\n\n${paragraph(2)}\n\n`)],
    // Typed in, the last block is the second of two in a row.
    ['the very node: the last block far above, then right above', SHORT, twice([3], [0], [4], [4]), null],
    ['the very node: far above, then far below in a long note', LONG, twice([40], [20], [41], [51]),
      pastedBefore(pastedBefore(LONG, paragraph(49), `${paragraph(39)}\n\n`), paragraph(20), `${paragraph(39)}\n\n`)],
    ['the very node: far below, then far above in a long note', LONG, twice([40], [50], [40], [20]),
      pastedBefore(pastedBefore(LONG, paragraph(49), `${paragraph(39)}\n\n`), paragraph(20), `${paragraph(39)}\n\n`)],
    ['the very node: a task line twice right above its original', SHORT, twice([1, 1], [1, 1]),
      pastedBefore(SHORT, '- [ ] Task 2', '- [ ] Task 2 \n- [ ] Task 2 \n')],
    ['the very node: a task line twice far above its original', SHORT, twice([1, 2], [1, 0], [1, 3], [1, 0]),
      pastedBefore(SHORT, '- [ ] Task 1', '- [ ] Task 3 \n- [ ] Task 3 \n')],
  );
}

test('a pasted copy of a block takes none of its identity lines', async () => {
  const { browser, close } = await launch();
  try {
    const editor = await page(browser);
    for (const [name, text, edits, expected] of CASES) {
      // Then typing in the last block, undoing that (the pastes' text again)
      // and the rest (the loaded text again).
      const all = [...edits, { type: 'x' }, { undo: true }, { undo: 'all' }];
      const texts = await editor.run(text, all);
      texts.forEach(({ written, whole }, i) => {
        const step = `${name}, after ${JSON.stringify(all.slice(0, i + 1))}`;
        assert.equal(written, whole, step);
        assert.deepEqual(ids(written), ids(text), `${step}: every id once\n${written}`);
      });
      const pasted = texts[edits.length - 1].written;
      if (expected) {
        assert.equal(pasted, expected, name);
        const last = expected.lastIndexOf('Paragraph ');
        assert.equal(texts[edits.length].written, `${expected.slice(0, last)}x${expected.slice(last)}`, `${name}, typed`);
      }
      assert.equal(texts[edits.length + 1].written, pasted, `${name}, typing undone`);
      assert.equal(texts.at(-1).written, text, `${name}, undone`);
    }
    await editor.close();
  } finally {
    await close();
  }
});
