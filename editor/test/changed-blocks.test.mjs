// The passes that follow the blocks a change touched (heading ids, the
// numbering of ordered lists, the task cards): the range they look at, and
// what the page shows after edits in and beside those blocks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Schema } from 'prosemirror-model';
import { changedBlocks, changeTouches, isHeading } from '../src/changed-blocks.js';
import { launch, openPage, settled } from './helpers.mjs';

const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'text*' },
    heading: { group: 'block', content: 'text*', attrs: { level: { default: 1 } } },
    text: {},
  },
});
const p = (text) => schema.node('paragraph', null, text ? [schema.text(text)] : []);
const h = (text) => schema.node('heading', null, [schema.text(text)]);
const doc = (...blocks) => schema.node('doc', null, blocks);

test('the changed blocks of two documents, as whole top-level blocks of each', () => {
  const a = p('alpha');
  const b = h('beta');
  const c = p('gamma');
  const base = doc(a, b, c);
  // Block sizes: alpha 7, beta 6, gamma 7.
  const cases = [
    ['the same document', base, base, null],
    ['equal content', base, doc(a, b, c), null],
    ['a letter in the first block', base, doc(p('alphax'), b, c), { before: [0, 7], after: [0, 8] }],
    ['a letter in the last block', base, doc(a, b, p('gammax')), { before: [13, 20], after: [13, 21] }],
    ['a repeated letter (the ends cross)', doc(p('aa')), doc(p('aaa')), { before: [0, 4], after: [0, 5] }],
    ['a block removed', base, doc(a, c), { before: [7, 13], after: [7, 7] }],
    ['a block added', doc(a, c), base, { before: [7, 7], after: [7, 13] }],
    ['two blocks apart', base, doc(p('alphax'), b, p('gammax')), { before: [0, 20], after: [0, 22] }],
    ['equal blocks, none shared', base, doc(p('alpha'), h('beta'), p('gamma')), null],
    ['a letter in the middle block, the others copies', base, doc(p('alpha'), h('betax'), p('gamma')),
      { before: [7, 13], after: [7, 14] }],
    // The shared blocks tell which of two like blocks is the new one.
    ['a block like the one after it put before it', doc(a, c), doc(a, p('gamma'), c), { before: [7, 7], after: [7, 14] }],
    ['the first of two like blocks removed', doc(p('gamma'), c), doc(c), { before: [0, 7], after: [0, 0] }],
  ];
  // Asked again, in the other order: each pair's own answer, never that of
  // the pair asked before from the same document.
  for (const [label, before, next, expected] of [...cases, ...cases.slice().reverse()]) {
    const changed = changedBlocks(before, next);
    const spans = changed && { before: [changed.before.from, changed.before.to], after: [changed.after.from, changed.after.to] };
    assert.deepEqual(spans, expected, label);
  }
  assert.equal(changeTouches(base, doc(p('alphax'), b, c), isHeading), false, 'a paragraph edit touches no heading');
  assert.equal(changeTouches(base, doc(a, h('betax'), c), isHeading), true, 'a heading edit');
  assert.equal(changeTouches(base, doc(a, c), isHeading), true, 'a heading removed');
  assert.equal(changeTouches(doc(a, c), base, isHeading), true, 'a heading added');
});

let browser;
let editor;
before(async () => {
  browser = await launch();
  editor = await openPage(browser.browser);
});
after(async () => {
  await editor.close();
  await browser.close();
});

let notes = 0;
async function note(text) {
  notes += 1;
  await editor.load(notes, text, `https://tavrik-asset.localhost/notebook-0123456789abcdef/Passes/Note${notes}%2Emd`);
}
// Puts the caret at the end of the text of the `index`th element matching `selector`.
async function caretAtEnd(selector, index = 0) {
  await editor.page.evaluate(([s, i]) => {
    const element = document.querySelectorAll(s)[i];
    const range = document.createRange();
    range.selectNodeContents(element);
    range.collapse(false);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }, [selector, index]);
  await editor.page.focus('.ProseMirror');
}
const shown = (selector, read) => editor.page.$$eval(selector, (elements, r) => elements.map((e) => (r === 'id' ? e.id : e.textContent.trim())), read);

test('an item added in the middle of an ordered list renumbers the items after it', async () => {
  await note('Intro\n\n1. one\n2. two\n3. three\n\nOutro\n');
  await caretAtEnd('.ProseMirror li p', 0);
  await editor.page.keyboard.press('Enter');
  await editor.page.keyboard.type('new');
  await settled(editor);
  assert.deepEqual(await shown('.ProseMirror li p'), ['one', 'new', 'two', 'three']);
  assert.deepEqual(await shown('.ProseMirror li .label-wrapper'), ['1.', '2.', '3.', '4.']);
  // The lines not edited keep their bytes (Markdown numbers a list from its
  // first item alone).
  assert.equal(await editor.markdown(), 'Intro\n\n1. one\n2. new\n2. two\n3. three\n\nOutro\n');
});

test('heading ids follow an edited heading, and a paragraph edit keeps them', async () => {
  await note('# Plan\n\nText\n\n# Plan\n\nMore\n');
  const first = await shown('.ProseMirror h1', 'id');
  assert.equal(new Set(first).size, 2, `two distinct ids: ${first}`);
  await caretAtEnd('.ProseMirror > p', 0);
  await editor.page.keyboard.type(' typed');
  await settled(editor);
  assert.deepEqual(await shown('.ProseMirror h1', 'id'), first);
  await caretAtEnd('.ProseMirror h1', 1);
  await editor.page.keyboard.type('s');
  await settled(editor);
  const edited = await shown('.ProseMirror h1', 'id');
  assert.equal(edited[0], first[0]);
  assert.notEqual(edited[1], first[1], 'the edited heading has the id of its new text');
  assert.deepEqual(await editor.page.evaluate(() => document.querySelectorAll('.ProseMirror h1')[1].textContent), 'Plans');
});

test('task cards follow an edited title and stay as they are after a paragraph edit', async () => {
  await note('Before\n\n- [ ] first\n- [ ] second\n\nAfter\n');
  const arrows = () => shown('.ProseMirror li.tavrik-task-card .tavrik-task-arrow');
  const labels = () => editor.page.$$eval('.ProseMirror li.tavrik-task-card .tavrik-task-arrow', (b) => b.map((e) => e.getAttribute('aria-label')));
  assert.deepEqual(await labels(), ['Open task first', 'Open task second']);
  const area = await editor.page.$('.ProseMirror li.tavrik-task-card .tavrik-task-open');
  await caretAtEnd('.ProseMirror > p', 1);
  await editor.page.keyboard.type(' more');
  await settled(editor);
  assert.equal(await area.evaluate((e) => e.isConnected), true, 'the card was not rebuilt');
  assert.equal((await arrows()).length, 2);
  await caretAtEnd('.ProseMirror li p', 1);
  await editor.page.keyboard.type(' task');
  await settled(editor);
  assert.deepEqual(await labels(), ['Open task first', 'Open task second task']);
  // A paragraph turned into a task by its marker gets a card.
  await caretAtEnd('.ProseMirror > p', 1);
  await editor.page.keyboard.press('Enter');
  await editor.page.keyboard.type('- [ ] third');
  await settled(editor);
  assert.deepEqual(await labels(), ['Open task first', 'Open task second task', 'Open task third']);
});

test('the outline follows text typed before a heading to the heading\'s new place', async () => {
  await note('# Top\n\nSome words.\n\n## Part two\n\nEnd\n');
  const outline = async () => JSON.parse(await editor.page.evaluate(() => window.tavrikEditor.getOutline()));
  const before = await outline();
  await caretAtEnd('.ProseMirror > p', 0);
  await editor.page.keyboard.type('abc');
  await settled(editor);
  const after = await outline();
  assert.deepEqual(after.map(({ text }) => text), ['Top', 'Part two']);
  assert.equal(after[0].position, before[0].position);
  assert.equal(after[1].position, before[1].position + 3);
  assert.equal(await editor.page.evaluate((p) => window.tavrikEditor.scrollToHeading(p), after[1].position), true);
  // A heading emptied stays in the outline, without its text.
  await caretAtEnd('.ProseMirror h2');
  for (let i = 0; i < 'Part two'.length; i++) await editor.page.keyboard.press('Backspace');
  await settled(editor);
  assert.deepEqual((await outline()).map(({ text }) => text), ['Top', '…']);
});
