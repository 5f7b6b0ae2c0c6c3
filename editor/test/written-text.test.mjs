// The page writes an edited note from the blocks the edits changed: the
// blocks before the first and after the last changed one are copied as one
// run each. Over random edits (typing, deleting across blocks, pasting,
// lists, tables, undo) that text must be exactly the one the writer gives
// when it looks at every block.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { entryPage, launch } from './helpers.mjs';
import { FIXTURES } from './edits.mjs';
import { mixedNote } from '../bench/note.mjs';


// An editor of its own, the edits made as transactions.
const ENTRY = `import { VisualEditor } from '../src/editor.js';
import { lineEnding, normalizeTaskLines } from '../src/markdown.js';
import { TextSelection } from '@milkdown/kit/prose/state';
import { Slice } from '@milkdown/kit/prose/model';
import { undo } from '@milkdown/kit/prose/history';

let visual = null;
let random = null;
// A small generator of its own, so that a seed gives the same edits.
const seeded = (seed) => () => {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const pick = (n) => Math.floor(random() * n);

// A place in a text block: where typing goes.
function textPlace(doc) {
  const places = [];
  doc.descendants((node, pos) => {
    if (node.isTextblock && node.type.name !== 'code_block') places.push([pos + 1, pos + 1 + node.content.size]);
    return !node.isTextblock;
  });
  const [from, to] = places[pick(places.length)];
  return from + pick(to - from + 1);
}

const EDITS = {
  type(view) {
    const at = textPlace(view.state.doc);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)).insertText(['x', ' word', '[', '*', '#'][pick(5)]));
  },
  // From one text block into another, maybe far on.
  deleteAcross(view) {
    const a = textPlace(view.state.doc);
    const b = textPlace(view.state.doc);
    const tr = view.state.tr.setSelection(TextSelection.create(view.state.doc, Math.min(a, b), Math.max(a, b))).deleteSelection();
    view.dispatch(tr);
  },
  // A slice of the document itself, put in elsewhere.
  paste(view) {
    const doc = view.state.doc;
    const a = textPlace(doc);
    const b = Math.min(doc.content.size, a + pick(80));
    const slice = doc.slice(a, b);
    const at = textPlace(doc);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, at)).replaceSelection(slice));
  },
  // A new block: a paragraph, a list or a table typed in as Markdown.
  newBlock(view) {
    const doc = view.state.doc;
    const texts = ['A new paragraph.', '- one\\n- two', '1. first\\n2. second', '| a | b |\\n|---|---|\\n| 1 | 2 |', '- [ ] a task'];
    const parsed = visual.parse(texts[pick(texts.length)], '\\n').doc;
    let index = pick(doc.childCount + 1);
    let pos = 0;
    for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
    view.dispatch(view.state.tr.insert(pos, parsed.content));
  },
  // Enter: a block split in two.
  split(view) {
    const at = textPlace(view.state.doc);
    const $at = view.state.doc.resolve(at);
    const tr = view.state.tr;
    try {
      tr.split(at, $at.depth > 1 && $at.node($at.depth - 1).type.name === 'list_item' ? 2 : 1);
      view.dispatch(tr);
    } catch {
      // Not every place splits.
    }
  },
  // A whole top-level block deleted or moved to another place.
  moveBlock(view) {
    const doc = view.state.doc;
    if (doc.childCount < 2) return;
    const index = pick(doc.childCount);
    let pos = 0;
    for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
    const node = doc.child(index);
    const tr = view.state.tr.delete(pos, pos + node.nodeSize);
    if (random() < 0.6) {
      let to = 0;
      const target = pick(tr.doc.childCount + 1);
      for (let i = 0; i < target; i++) to += tr.doc.child(i).nodeSize;
      tr.insert(to, node);
    }
    view.dispatch(tr);
  },
  // An empty paragraph between two blocks (Enter on an empty line).
  emptyParagraph(view) {
    const doc = view.state.doc;
    const index = pick(doc.childCount + 1);
    let pos = 0;
    for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
    view.dispatch(view.state.tr.insert(pos, view.state.schema.nodes.paragraph.create()));
  },
  // A top-level block given as an equal node of its own (as a change of an
  // attribute the editor derives gives one).
  equalCopy(view) {
    const doc = view.state.doc;
    const index = pick(doc.childCount);
    let pos = 0;
    for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
    const node = doc.child(index);
    view.dispatch(view.state.tr.replaceWith(pos, pos + node.nodeSize, node.type.create(node.attrs, node.content, node.marks)));
  },
  undo(view) {
    undo(view.state, view.dispatch);
  },
};
const NAMES = Object.keys(EDITS);
// And a top-level block's very node put in again right after it (a block
// copied and pasted as it stands).
const FOLLOWING_EDITS = {
  ...EDITS,
  repeat(view) {
    const doc = view.state.doc;
    const index = pick(doc.childCount);
    let pos = 0;
    for (let i = 0; i <= index; i++) pos += doc.child(i).nodeSize;
    view.dispatch(view.state.tr.insert(pos, doc.child(index)));
  },
};
const FOLLOWING_NAMES = Object.keys(FOLLOWING_EDITS);

// Every block with the node that stands for it.
function standing(root, found = []) {
  for (const block of root?.children ?? []) {
    found.push([block, block.node]);
    standing(block, found);
  }
  return found;
}

window.writtenText = {
  async create() {
    visual = new VisualEditor(document.getElementById('editor'), {});
    await visual.create();
  },
  load(text) {
    visual.replaceAll(normalizeTaskLines(text), lineEnding(text));
    visual.finishLoad();
  },
  // Edits the document \`count\` times; after each, the written text and the
  // whole writer's, or the first difference.
  edit(seed, count) {
    random = seeded(seed);
    const view = visual.view;
    const done = [];
    for (let i = 0; i < count; i++) {
      const name = NAMES[pick(NAMES.length)];
      try {
        EDITS[name](view);
      } catch (error) {
        done.push(name + ' (' + error.message + ')');
        continue;
      }
      done.push(name);
      const doc = view.state.doc;
      // A write lets equal nodes stand for their blocks from then on: the
      // whole writer starts from the state the page's write starts from,
      // and leaves it so. (A document met again is written again.)
      const held = standing(visual.source.root);
      const whole = visual.source.writeWhole(doc, visual.kit());
      for (const [block, node] of held) block.node = node;
      visual.source.written.delete(doc);
      const written = visual.serialize(doc);
      if (written !== whole) return { edits: done, written, whole };
      // The text is the loaded one but for the run the write gives (a note
      // loaded blank has no blocks to copy).
      const shape = visual.source.shapeOf(doc);
      const shaped = shape && visual.source.text.slice(0, shape.head) + shape.middle + visual.source.text.slice(shape.tail);
      if ((shape || visual.source.root.children.length) && shaped !== written) return { edits: [...done, 'its shape'], written: shaped, whole };
    }
    return { edits: done, written: null, whole: null };
  },
  // The text written after each of \`count\` edits, one write after each;
  // with \`alone\` each write looks at the document's ends afresh, not
  // from where the write before left them; with \`shown\` the first begins
  // from the document as shown (and whether it could).
  // The undo history starts empty, so that a seed gives the same documents.
  written(seed, count, alone, shown) {
    random = seeded(seed);
    visual.resetState();
    const view = visual.view;
    const texts = [];
    if (shown) texts.push(visual.source.knowShown(view.state.doc));
    for (let i = 0; i < count; i++) {
      try {
        FOLLOWING_EDITS[FOLLOWING_NAMES[pick(FOLLOWING_NAMES.length)]](view);
      } catch {
        // As in edit.
      }
      if (alone) visual.source.ends = null;
      texts.push(visual.serialize(view.state.doc));
    }
    return texts;
  },
};
`;

async function page(browser) {
  const { context, opened } = await entryPage(browser, ENTRY, 'written');
  await opened.evaluate(() => window.writtenText.create());
  return {
    close: () => context.close(),
    load: (text) => opened.evaluate((t) => window.writtenText.load(t), text),
    edit: (seed, count) => opened.evaluate(([s, c]) => window.writtenText.edit(s, c), [seed, count]),
    written: (seed, count, alone, shown = false) => opened.evaluate(([s, c, a, k]) => window.writtenText.written(s, c, a, k), [seed, count, alone, shown]),
  };
}

const crlf = (text) => text.replace(/\r?\n/g, '\r\n');
// Notes as people write them, one that ends in a list (the editor keeps an
// empty paragraph after it to type in) and the benchmarks' note.
const NOTES = [
  ...Object.entries(FIXTURES).map(([name, text]) => [name, text]),
  ['meeting, CRLF', crlf(FIXTURES.meeting)],
  ['a note ending in a list', 'Opening words.\n\n- one\n- two\n'],
  ['an empty note', ''],
  ['a note with reference definitions', 'See [the plan][p].\n\n[p]: https://example.com/plan\n\nMore words.\n'],
  ['the benchmarks\' note, 8 KB', mixedNote(8 * 1024)],
];

test('the text written from the changed blocks is the text of the whole', async () => {
  const { browser, close } = await launch();
  try {
    const editor = await page(browser);
    for (const [name, text] of NOTES) {
      for (let seed = 1; seed <= 6; seed++) {
        await editor.load(text);
        const { edits, written, whole } = await editor.edit(seed, 25);
        assert.equal(written, whole, `${name}, seed ${seed}: after ${edits.join(', ')}`);
      }
    }
    await editor.close();
  } finally {
    await close();
  }
});

test('a write that begins from the ends the one before kept gives the text of one that looks afresh', async () => {
  const { browser, close } = await launch();
  try {
    const editor = await page(browser);
    // Notes of some length that end in a list, a table and a code block: the
    // editor keeps an empty paragraph after those to type in.
    const sections = Array.from({ length: 12 }, (_, i) => `## Part ${i}\n\nText of part ${i}.`).join('\n\n');
    const ending = [
      ['sections ending in a list', `${sections}\n\n- one\n- two\n`],
      ['sections ending in a table', `${sections}\n\n| a | b |\n|---|---|\n| 1 | 2 |\n`],
      ['sections ending in code', `${sections}\n\n\`\`\`js\nconst x = 1;\n\`\`\`\n`],
      // A block pasted as it stands next to itself is new: the identity line
      // stays with the first.
      ['paragraphs with identity lines', Array.from({ length: 12 }, (_, i) => `Paragraph ${i}.\n<!-- tavrik:block {"v":1,"id":"blk_${i}"} -->`).join('\n\n') + '\n'],
    ];
    let known = 0;
    for (const [name, text] of [...NOTES, ...ending]) {
      for (let seed = 1; seed <= 4; seed++) {
        await editor.load(text);
        const following = await editor.written(seed, 30, false);
        await editor.load(text);
        const alone = await editor.written(seed, 30, true);
        assert.deepEqual(following, alone, `${name}, seed ${seed}`);
        // And the first write begun from the note as shown, as after the
        // page's idle work.
        await editor.load(text);
        const [fromShown, ...texts] = await editor.written(seed, 30, false, true);
        assert.deepEqual(texts, alone, `${name}, seed ${seed}, from the note as shown`);
        if (fromShown) known++;
      }
    }
    // (Begun from the note as shown, not from nothing, for most notes.)
    assert.ok(known >= 4 * (NOTES.length + ending.length - 2), `${known} runs begun from the note as shown`);
    await editor.close();
  } finally {
    await close();
  }
});
