// A long selection's copy is made a run of blocks at a time and handed to the
// host: the clipboard must get the very text and HTML the editor's own copy
// gives, whatever the selection holds and wherever its runs are cut. All of
// a note still being shown a piece at a time is all of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { entryPage, launch, openPage, settled } from './helpers.mjs';
import { mixedNote } from '../bench/note.mjs';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// An editor of its own with the long copy's plugin; `threshold` decides
// which copies the plugin makes (Infinity: none, the editor's own copy).
const ENTRY = `import { VisualEditor } from '../src/editor.js';
import { copyWork, longCopyPlugin, runInTurns } from '../src/long-copy.js';
import { serializerCtx } from '@milkdown/kit/core';
import { $prose } from '@milkdown/kit/utils';
import { AllSelection, TextSelection } from '@milkdown/kit/prose/state';
import { selectAll } from '@milkdown/kit/prose/commands';

let visual = null;
let threshold = Infinity;
const copies = [];
const serialize = () => visual.action((ctx) => ctx.get(serializerCtx));

// The position of the \`offset\`-th character of the first text that
// holds \`text\`, or of the document's end.
const at = (doc, text, offset = 0) => {
  if (text === null) return doc.content.size;
  let found = null;
  doc.descendants((node, pos) => {
    if (found !== null) return false;
    if (node.isText && node.text.includes(text)) found = pos + node.text.indexOf(text) + offset;
    return true;
  });
  if (found === null) throw new Error('no text ' + text);
  return found;
};

const selected = (selection) => {
  const view = visual.view;
  const { doc } = view.state;
  if (selection === 'all') return new AllSelection(doc);
  return TextSelection.create(doc, at(doc, selection.from[0], selection.from[1]), at(doc, selection.to[0], selection.to[1]));
};

// The editor's own copy of the selection, through a copy event.
const editorsCopy = () => {
  const data = new DataTransfer();
  const event = new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true });
  visual.view.dom.dispatchEvent(event);
  return { prevented: event.defaultPrevented, text: data.getData('text/plain'), html: data.getData('text/html') };
};

window.longCopy = {
  async create() {
    visual = new VisualEditor(document.getElementById('editor'), {
      plugins: [$prose(() => longCopyPlugin({
        serialize,
        selectsAll: (selection) => visual.loading && (visual.selectsAll || selection instanceof AllSelection),
        whenShown: () => visual.whenShown(),
  caretAt(pos) {
    const view = visual.view;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
  },
        copied: (result) => copies.push(result),
        failed: (error) => copies.push({ error: String(error) }),
        longCopy: () => threshold,
        runBlocks: 4,
      }))],
    });
    await visual.create();
  },
  show(text) {
    threshold = Infinity;
    visual.replaceAll(text);
    visual.finishLoad();
  },
  // The editor's copy of \`selection\` and the one made in runs of
  // \`runBlocks\` blocks.
  async both(selection, runBlocks) {
    const view = visual.view;
    view.dispatch(view.state.tr.setSelection(selected(selection)));
    const own = editorsCopy();
    const made = await runInTurns(copyWork(view, view.state.selection.content(), { serialize: serialize(), runBlocks }));
    return { own, made };
  },
  // An edit of the note, where \`text\` (null: the note's end) stands.
  edit(kind, text, offset = 0) {
    const view = visual.view;
    const { doc, schema } = view.state;
    const pos = text === null ? doc.content.size - 1 : at(doc, text, offset);
    const $pos = doc.resolve(pos);
    const tr = view.state.tr;
    if (kind === 'type') tr.insertText('typed ', pos);
    else if (kind === 'split') tr.split(pos);
    else if (kind === 'join') tr.join($pos.before(1));
    else if (kind === 'delete') tr.delete($pos.before(1), $pos.after(1));
    else if (kind === 'empty') tr.delete($pos.start(1), $pos.end(1));
    else if (kind === 'truncate') tr.delete($pos.before(1), doc.content.size);
    else if (kind === 'insert') tr.insert($pos.before(1), schema.nodes.paragraph.create(null, schema.text('A new paragraph.')));
    view.dispatch(tr);
  },
  // A copy event over \`selection\` with the plugin taking copies from
  // \`from\` positions on: what the event's data got, and the plugin's copy.
  async copy(selection, from) {
    const view = visual.view;
    view.dispatch(view.state.tr.setSelection(selected(selection)));
    threshold = from;
    copies.length = 0;
    const event = editorsCopy();
    // The editor's own copy fills the event's data; the plugin's leaves it
    // empty and hands its copy over later.
    const taken = event.prevented && event.text === '';
    await new Promise((resolve) => setTimeout(resolve, 50));
    for (let i = 0; copies.length === 0 && taken && i < 6000; i++) await new Promise((resolve) => setTimeout(resolve, 20));
    threshold = Infinity;
    return { event, copies: copies.slice() };
  },
  // Starts showing \`text\` a piece at a time and selects all of it at once,
  // by Ctrl+A (\`key\`) or by the editor's command.
  startAndSelectAll(text, key) {
    visual.replaceAll(text);
    const loading = visual.loading;
    if (key) visual.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', ctrlKey: true, bubbles: true, cancelable: true }));
    else selectAll(visual.view.state, visual.view.dispatch);
    return { loading, selectsAll: visual.selectsAll, ...window.longCopy.selection() };
  },
  whenShown: () => visual.whenShown(),
  caretAt(pos) {
    const view = visual.view;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
  },
  selection() {
    const { selection, doc } = visual.view.state;
    return { all: selection instanceof AllSelection, from: selection.from, to: selection.to, size: doc.content.size };
  },
  // A copy event over all of the note, taken by the plugin; the copies
  // it handed over since are copies().
  copyEvent() {
    const view = visual.view;
    view.dispatch(view.state.tr.setSelection(new AllSelection(view.state.doc)));
    threshold = 0;
    copies.length = 0;
    return editorsCopy().prevented;
  },
  copies: () => copies.slice(),
  // The editor's own copy of \`selection\` and the document its own cut
  // leaves, and a cut event the plugin takes: the copy it handed over and the
  // document right after the event. The note is put back after.
  async cut(selection) {
    const view = visual.view;
    const before = view.state;
    view.dispatch(view.state.tr.setSelection(selected(selection)));
    const chosen = view.state;
    const own = editorsCopy();
    const cutEvent = () => {
      const data = new DataTransfer();
      const event = new ClipboardEvent('cut', { clipboardData: data, bubbles: true, cancelable: true });
      view.dom.dispatchEvent(event);
      return { prevented: event.defaultPrevented, left: data.getData('text/plain') };
    };
    threshold = Infinity;
    cutEvent();
    const expected = view.state.doc.toJSON();
    view.updateState(chosen);
    threshold = 0;
    copies.length = 0;
    const event = cutEvent();
    const cut = view.state.doc.toJSON();
    for (let i = 0; copies.length === 0 && i < 6000; i++) await new Promise((resolve) => setTimeout(resolve, 20));
    threshold = Infinity;
    view.updateState(before);
    return { own, ...event, expected, cut, copies: copies.slice() };
  },
  // A copy event over all of the note, then at once a paste at its end:
  // whether the paste was taken, and the note's text once the copy is made.
  async pasteWhileCopying() {
    window.longCopy.copyEvent();
    const view = visual.view;
    view.dispatch(view.state.tr.setSelection(TextSelection.atEnd(view.state.doc)));
    const data = new DataTransfer();
    const paste = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
    view.dom.dispatchEvent(paste);
    for (let i = 0; copies.length === 0 && i < 6000; i++) await new Promise((resolve) => setTimeout(resolve, 20));
    await new Promise((resolve) => setTimeout(resolve, 50));
    threshold = Infinity;
    return { taken: paste.defaultPrevented, text: view.state.doc.textBetween(0, view.state.doc.content.size, '\\n') };
  },
};
`;

// Where two long texts part, for a failure's message.
function same(actual, expected, what) {
  if (actual === expected) return;
  let i = 0;
  while (i < actual.length && actual[i] === expected[i]) i++;
  assert.fail(`${what}: parts at ${i} of ${expected.length}: ${JSON.stringify(actual.slice(Math.max(0, i - 40), i + 60))} instead of ${JSON.stringify(expected.slice(Math.max(0, i - 40), i + 60))}`);
}

const block = (n) => `<!-- tavrik:block {"v":1,"id":"blk_${n}"} -->`;
const task = (n) => `<!-- tavrik:task {"v":3,"id":"tsk_${n}"} -->`;
// A note of every kind of block the clipboard sees.
const NOTE = [
  `# Plan for the week\n${block(1)}`,
  `A paragraph with **bold**, _emphasis_, \`code\` and a [link](https://example.com/a).\n${block(2)}`,
  `- [ ] Call the office ${task(1)}\n- [x] Send the letter ${task(2)}\n  - a nested item`,
  `| Day | Hours |\n|-----|------:|\n| Monday | 8 |\n| Tuesday | 6 |`,
  `![a picture](pictures/one.png)`,
  `Second paragraph, after the picture.\n${block(3)}`,
  '```js\nconst x = 1;\n```',
  `1. first step\n2. second step`,
  `> a quoted line`,
  `## Later\n${block(4)}`,
  `- plain item one\n- plain item two`,
  `* other list`,
  `A ~~struck~~ word, a [titled link](https://example.com/b "The title"), an ![inline picture](pictures/two.png "Two") and a line\\\nbroken by hand.\n${block(6)}`,
  '```\nfirst code line\n  second code line\n```',
  `3. third step\n   - [ ] a task inside ${task(3)}`,
  `> - a quoted item\n>\n> a quoted paragraph`,
  '---',
  `| Left | Middle | Right |\n|:-----|:------:|------:|\n| **bold** cell | \`code\` cell | [a link](https://example.com/c) |`,
  `Last paragraph of the note.\n${block(5)}`,
].join('\n\n') + '\n';

const SELECTIONS = [
  ['all of the note', 'all'],
  ['across blocks, from inside a paragraph to inside another', { from: ['A paragraph', 2], to: ['Last paragraph', 4] }],
  ['from a task into the table', { from: ['Call the office', 5], to: ['Tuesday', 3] }],
  ['from a table cell to the end', { from: ['Monday', 2], to: [null] }],
  ['over the picture and the code', { from: ['A paragraph', 0], to: ['const x', 5] }],
  ['within one list', { from: ['first step', 3], to: ['second step', 4] }],
  ['within one table row', { from: ['Monday', 1], to: ['8', 1] }],
  ['from the heading across the lists', { from: ['Plan for', 0], to: ['other list', 3] }],
  ['a run of whole blocks', { from: ['A paragraph', 0], to: ['after the picture.', 18] }],
  ['within one paragraph, over its marks', { from: ['A paragraph', 2], to: [' and a ', 3] }],
  ['within a link', { from: ['link', 1], to: ['link', 3] }],
  ['within the task items', { from: ['Call the office', 5], to: ['Send the letter', 4] }],
  ['across table cells', { from: ['Monday', 2], to: ['6', 1] }],
  ['within a code block', { from: ['const x', 2], to: ['const x', 9] }],
  ['across the lines of a code block', { from: ['first code line', 6], to: ['second code line', 8] }],
  ['over the pictures and links of a paragraph', { from: ['A ', 0], to: ['broken by hand.', 6] }],
  ['from a nested task into the quote', { from: ['a task inside', 2], to: ['a quoted paragraph', 4] }],
  ['over the rule into the last table', { from: ['a quoted paragraph', 0], to: ['a link', 3] }],
];

// What the clipboard got for each selection, as it was before the copy was
// made in runs: the editor's text and HTML, byte for byte. Written afresh by
// TAVRIK_WRITE_COPIES=1.
const COPIES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'copies');
const slug = (name) => name.replace(/[^a-z0-9]+/gi, '-').replace(/^-|-$/g, '');
function recorded(name, copy) {
  const file = (ext) => path.join(COPIES, `${slug(name)}.${ext}`);
  if (process.env.TAVRIK_WRITE_COPIES === '1') {
    mkdirSync(COPIES, { recursive: true });
    writeFileSync(file('md'), copy.text);
    writeFileSync(file('html'), copy.html);
  }
  return { text: readFileSync(file('md'), 'utf8'), html: readFileSync(file('html'), 'utf8') };
}

test('a copy made in runs gives the text and HTML of the editor\'s own copy', async () => {
  const { browser, close } = await launch();
  try {
    const { context, opened } = await entryPage(browser, ENTRY, 'long-copy');
    await opened.evaluate(() => window.longCopy.create());
    await opened.evaluate((text) => window.longCopy.show(text), NOTE);
    for (const [name, selection] of SELECTIONS) {
      for (const runBlocks of [1, 2, 64]) {
        const { own, made } = await opened.evaluate(([s, r]) => window.longCopy.both(s, r), [selection, runBlocks]);
        assert.ok(own.prevented && own.text.length > 0 && own.html.length > 0, `${name}: the editor copied`);
        const before = recorded(name, own);
        same(own.text, before.text, `${name}: the editor's text as before`);
        same(own.html, before.html, `${name}: the editor's HTML as before`);
        same(made.text, own.text, `${name} in runs of ${runBlocks}: the text`);
        same(made.html, own.html, `${name} in runs of ${runBlocks}: the HTML`);
      }
    }
    // The benchmarks' long note, all of it and from the middle of a block.
    await opened.evaluate((text) => window.longCopy.show(text), mixedNote(96 * 1024));
    for (const selection of ['all', { from: ['Paragraph 5:', 4], to: ['Paragraph 301:', 7] }]) {
      const { own, made } = await opened.evaluate((s) => window.longCopy.both(s, 64), selection);
      assert.ok(own.text.length > 10000, 'the editor copied the long note');
      same(made.text, own.text, 'the long note\'s text');
      same(made.html, own.html, 'the long note\'s HTML');
    }
    await context.close();
  } finally {
    await close();
  }
});

// What a copy wrote of blocks is kept for the next copy of the same blocks:
// after an edit, the copy is the editor's copy of the note as edited.
test('a copy made again, and after edits, gives the editor\'s own copy', async () => {
  const { browser, close } = await launch();
  try {
    const { context, opened } = await entryPage(browser, ENTRY, 'long-copy');
    await opened.evaluate(() => window.longCopy.create());
    const EDITS = [
      ['nothing', null],
      ['typing inside a paragraph in the middle', ['type', 'Paragraph 101:', 4]],
      ['a paragraph split in two', ['split', 'Paragraph 61:', 10]],
      ['two paragraphs joined', ['join', 'Paragraph 62:']],
      ['a block taken out', ['delete', 'Paragraph 45:']],
      ['a paragraph put before the first block', ['insert', 'Section 0']],
      ['typing at the end of the last paragraph', ['type', null]],
      ['the first block typed into', ['type', 'Section 0']],
      // Where runs of 4 blocks are cut: the paragraph after a cut, and all
      // after the first run.
      ['a paragraph emptied', ['empty', 'Paragraph 14:']],
      ['all after the first run taken out', ['truncate', 'Paragraph 6:']],
    ];
    for (const runBlocks of [4, 64]) {
      for (const selection of ['all', { from: ['Section 0', 2], to: [null] }]) {
        await opened.evaluate((text) => window.longCopy.show(text), mixedNote(24 * 1024));
        await opened.evaluate(([s, r]) => window.longCopy.both(s, r), [selection, runBlocks]);
        for (const [name, edit] of EDITS) {
          if (edit) await opened.evaluate((e) => window.longCopy.edit(...e), edit);
          const { own, made } = await opened.evaluate(([s, r]) => window.longCopy.both(s, r), [selection, runBlocks]);
          const what = `${JSON.stringify(selection)} in runs of ${runBlocks} after ${name}`;
          assert.ok(own.text.length > 100, what);
          same(made.text, own.text, `${what}: the text`);
          same(made.html, own.html, `${what}: the HTML`);
        }
      }
    }
    await context.close();
  } finally {
    await close();
  }
});

test('a long selection\'s copy event leaves the clipboard to the plugin, a short one to the editor', async () => {
  const { browser, close } = await launch();
  try {
    const { context, opened } = await entryPage(browser, ENTRY, 'long-copy');
    await opened.evaluate(() => window.longCopy.create());
    await opened.evaluate((text) => window.longCopy.show(text), NOTE);
    const { own } = await opened.evaluate(() => window.longCopy.both('all', 64));
    const long = await opened.evaluate(() => window.longCopy.copy('all', 0));
    assert.equal(long.event.prevented, true);
    assert.equal(long.event.text, '', 'the event\'s data is left empty');
    assert.equal(long.copies.length, 1);
    same(long.copies[0].text, own.text, 'the text handed over');
    same(long.copies[0].html, own.html, 'the HTML handed over');

    const short = await opened.evaluate(() => window.longCopy.copy('all', 1e9));
    same(short.event.text, own.text, 'the editor\'s text');
    same(short.event.html, own.html, 'the editor\'s HTML');
    assert.deepEqual(short.copies, []);

    // A second copy begun before the first is done is the one handed over.
    await opened.evaluate((text) => window.longCopy.show(text), mixedNote(32 * 1024));
    const [first, second] = await opened.evaluate(async () => {
      const view = document.querySelector('.ProseMirror');
      const firstPrevented = window.longCopy.copyEvent();
      const secondPrevented = window.longCopy.copyEvent();
      for (let i = 0; window.longCopy.copies().length === 0 && i < 6000; i++) await new Promise((resolve) => setTimeout(resolve, 20));
      await new Promise((resolve) => setTimeout(resolve, 300));
      return [firstPrevented && secondPrevented && !!view, window.longCopy.copies()];
    });
    assert.equal(first, true);
    assert.equal(second.length, 1, 'one copy handed over');
    await context.close();
  } finally {
    await close();
  }
});

// A long cut takes the selection out at once, as the editor's own cut does,
// and hands over the editor's own copy of it.
test('a long selection\'s cut takes it out at once and hands over its copy', async () => {
  const { browser, close } = await launch();
  try {
    const { context, opened } = await entryPage(browser, ENTRY, 'long-copy');
    await opened.evaluate(() => window.longCopy.create());
    await opened.evaluate((text) => window.longCopy.show(text), NOTE);
    for (const [name, selection] of SELECTIONS) {
      const cut = await opened.evaluate((s) => window.longCopy.cut(s), selection);
      assert.equal(cut.prevented, true, name);
      assert.equal(cut.left, '', `${name}: the event's data is left empty`);
      assert.deepEqual(cut.cut, cut.expected, `${name}: the document right after the cut`);
      assert.equal(cut.copies.length, 1, name);
      same(cut.copies[0].text, cut.own.text, `${name}: the text handed over`);
      same(cut.copies[0].html, cut.own.html, `${name}: the HTML handed over`);
    }
    await context.close();
  } finally {
    await close();
  }
});

// The page reading the clipboard while its copy is being made would wait on
// the host, which waits on the page: a paste into the page meanwhile takes
// the copy once it is made.
test('a paste into the page while its long copy is being made pastes that copy', async () => {
  const { browser, close } = await launch();
  try {
    const { context, opened } = await entryPage(browser, ENTRY, 'long-copy');
    await opened.evaluate(() => window.longCopy.create());
    await opened.evaluate((text) => window.longCopy.show(text), NOTE);
    const pasted = await opened.evaluate(() => window.longCopy.pasteWhileCopying());
    assert.equal(pasted.taken, true);
    for (const text of ['Plan for the week', 'Tuesday', 'const x = 1;', 'Last paragraph of the note.']) {
      assert.equal(pasted.text.split(text).length - 1, 2, `${text} twice in ${JSON.stringify(pasted.text)}`);
    }
    await context.close();
  } finally {
    await close();
  }
});

test('all of a note selected while it is still shown a piece at a time stays all of it', async () => {
  const { browser, close } = await launch();
  try {
    const { context, opened } = await entryPage(browser, ENTRY, 'long-copy');
    await opened.evaluate(() => window.longCopy.create());
    for (const key of [true, false]) {
      const how = key ? 'Ctrl+A' : 'the command';
      const early = await opened.evaluate(([text, k]) => window.longCopy.startAndSelectAll(text, k), [mixedNote(512 * 1024), key]);
      assert.equal(early.loading, true, 'the note is shown a piece at a time');
      // Ctrl+A selects what is shown, standing for all of the note.
      assert.equal(early.selectsAll, key, how);
      assert.equal(early.to - early.from >= early.size - 2, true, `${how}: what is shown is selected`);
      await opened.evaluate(() => window.longCopy.whenShown());
      await opened.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
      const selection = await opened.evaluate(() => window.longCopy.selection());
      assert.equal(selection.all, true, `${how}: all of the note is selected`);
      assert.ok(selection.size > early.size * 10, `${how}: the rest was shown`);
      assert.equal(selection.to, selection.size);
    }
    // A caret put elsewhere meanwhile is kept.
    await opened.evaluate((text) => window.longCopy.startAndSelectAll(text, true), mixedNote(512 * 1024));
    await opened.evaluate(() => window.longCopy.caretAt(5));
    await opened.evaluate(() => window.longCopy.whenShown());
    await opened.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
    const moved = await opened.evaluate(() => window.longCopy.selection());
    assert.deepEqual([moved.all, moved.from, moved.to], [false, 5, 5]);
    await context.close();
  } finally {
    await close();
  }
});

// The page holds a note's front matter aside: a copy of all of the note is
// of its body, as it was.
test('Ctrl+A then Ctrl+C on a note with front matter copies its body as it did', async () => {
  const { browser, close } = await launch();
  try {
    const editor = await openPage(browser);
    await editor.load(1, `---\ntitle: Plan\ntags: [week, office]\n---\n\n${NOTE}`);
    await settled(editor);
    await editor.page.evaluate(() => {
      window.addEventListener('copy', (event) => {
        window.__copied = { text: event.clipboardData.getData('text/plain'), html: event.clipboardData.getData('text/html') };
      });
    });
    await editor.page.click('.ProseMirror');
    await editor.page.keyboard.press('Control+a');
    await editor.page.keyboard.press('Control+c');
    const copied = await (await editor.page.waitForFunction(() => window.__copied)).jsonValue();
    const before = recorded('a note with front matter, all of it', copied);
    same(copied.text, before.text, 'the text');
    same(copied.html, before.html, 'the HTML');
    assert.deepEqual(editor.errors, []);
    await editor.close();
  } finally {
    await close();
  }
});

test('Ctrl+A then Ctrl+C on a long note the page is still showing hands the host all of it', async () => {
  const { browser, close } = await launch();
  try {
    const editor = await openPage(browser);
    const text = mixedNote(1024 * 1024);
    await editor.load(1, text);
    await editor.page.click('.ProseMirror');
    await editor.page.keyboard.press('Control+a');
    await editor.page.keyboard.press('Control+c');
    const copies = async (count) => {
      await editor.page.waitForFunction((n) => window.__posted.filter((t) => JSON.parse(t).type === 'copy').length >= n, count);
      return (await editor.messages()).filter((m) => m.type === 'copy');
    };
    const [early] = await copies(1);
    // The first block and the last, in the editor's Markdown and HTML.
    assert.ok(early.text.startsWith('## Section 0\n'), 'the text starts with the note\'s first block');
    const lastParagraph = /Paragraph (\d+): [^\n]*\n<!-- tavrik:block[^\n]*-->\n\n$/.exec(text);
    assert.ok(lastParagraph, 'the note ends with a paragraph');
    assert.ok(early.text.includes(`Paragraph ${lastParagraph[1]}: `), 'the text holds the note\'s last paragraph');
    assert.ok(early.data.includes(`Paragraph ${lastParagraph[1]}: `), 'the HTML holds the note\'s last paragraph');
    assert.ok(early.data.startsWith('<h2 id="section-0" data-pm-slice="0 0 []">Section 0</h2>'), 'the HTML starts with the first block');

    // Copied again once all of it is shown: the same.
    await settled(editor);
    await editor.page.keyboard.press('Control+a');
    await editor.page.keyboard.press('Control+c');
    const [, again] = await copies(2);
    same(again.text, early.text, 'the text copied again');
    same(again.data, early.data, 'the HTML copied again');
    await editor.close();
  } finally {
    await close();
  }
});

test('Ctrl+X over all of a long note hands the host all of it and Ctrl+Z puts it back', async () => {
  const { browser, close } = await launch();
  try {
    const editor = await openPage(browser);
    const text = mixedNote(128 * 1024).replaceAll('*title*', 'title');
    await editor.load(1, text);
    await settled(editor);
    const before = await editor.markdown();
    await editor.page.click('.ProseMirror');
    await editor.page.keyboard.press('Control+a');
    await editor.page.keyboard.press('Control+c');
    const copies = async (count) => {
      await editor.page.waitForFunction((n) => window.__posted.filter((t) => JSON.parse(t).type === 'copy').length >= n, count);
      return (await editor.messages()).filter((m) => m.type === 'copy');
    };
    const [copied] = await copies(1);
    await editor.page.keyboard.press('Control+a');
    await editor.page.keyboard.press('Control+x');
    assert.equal(await editor.page.$$eval('.ProseMirror > *', (blocks) => blocks.length), 1, 'the note is taken out at once');
    const [, cut] = await copies(2);
    same(cut.text, copied.text, 'the text cut');
    same(cut.data, copied.data, 'the HTML cut');
    const types = (await editor.messages()).map((m) => m.type);
    assert.ok(types.lastIndexOf('copying') > types.indexOf('copy'), 'the cut said it had begun');
    await editor.page.keyboard.press('Control+z');
    assert.equal(await editor.markdown(), before, 'one undo puts all of it back');
    assert.deepEqual(editor.errors, []);
    await editor.close();
  } finally {
    await close();
  }
});
