// The change report made as an edit of the text the host holds: the host's
// text after every report is byte for byte the whole text's report would
// give. The edit itself is checked directly in node; the page's reports
// through the fake host (see helpers.mjs), which makes each edit over the
// text it holds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled } from './helpers.mjs';
import { applyEdit, shapedEdit, textEdit } from '../src/typed-report.js';

const isHigh = (code) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code) => code >= 0xdc00 && code <= 0xdfff;

test('an edit made over the text before gives the text after, no surrogate pair cut', () => {
  const cases = [
    ['a key typed', 'abc\n', 'abXc\n'],
    ['a key deleted', 'abc\n', 'ac\n'],
    ['the same text', 'abc\n', 'abc\n'],
    ['from empty', '', '# A\n'],
    ['to empty', '# A\n', ''],
    ['a repeated letter typed', 'aaaa', 'aaaaa'],
    ['a line break in a CRLF text', 'ab\r\ncd\r\n', 'ab\r\nX\r\ncd\r\n'],
    ['a CRLF line break removed', 'ab\r\ncd', 'abcd'],
    ['pictographs sharing a first half', 'x😀y', 'x😁y'],
    ['pictographs sharing a second half', 'x\ud83d\ude00y', 'x\ud83e\ude00y'],
    ['a pictograph before the same one', 'a😀b', 'a😀😀b'],
    ['a pictograph removed beside another', 'a😀😀b', 'a😀b'],
    ['a pictograph typed into a long text', `${'w'.repeat(5000)}\n\n${'v'.repeat(5000)}`, `${'w'.repeat(5000)}\n😀\n${'v'.repeat(5000)}`],
  ];
  for (const [label, before, after] of cases) {
    const edit = textEdit(before, after);
    assert.equal(applyEdit(before, edit), after, label);
    assert.ok(edit.from <= edit.to && edit.to <= before.length, label);
    for (const [name, at] of [['start', edit.from], ['end', edit.to]]) {
      assert.ok(!(at > 0 && at < before.length && isHigh(before.charCodeAt(at - 1)) && isLow(before.charCodeAt(at))), `${label}: the ${name} cuts a pair`);
    }
    assert.ok(!isLow(edit.insert.charCodeAt(0)) && !isHigh(edit.insert.charCodeAt(edit.insert.length - 1)), `${label}: the inserted text holds whole pairs`);
  }
});

test('an edit found from the shapes of two texts over one loaded text is the whole texts\' edit', () => {
  const loaded = `# Note\n\nfirst 😀 paragraph\n\n${'middle words\n\n'.repeat(50)}last\n`;
  const textOf = ({ header, head, middle, tail }) => header + loaded.slice(0, head) + middle + loaded.slice(tail);
  const at = (needle) => loaded.indexOf(needle);
  const pair = at('😀');
  // Pairs of shapes: the report held, the report made.
  const cases = [
    ['a key after a key', { head: 13, middle: 'a', tail: 13 }, { head: 13, middle: 'ab', tail: 13 }],
    ['a key in another run', { head: 13, middle: 'a', tail: 13 }, { head: at('last'), middle: 'Z', tail: at('last') }],
    ['a run grown to both sides', { head: 20, middle: 'x', tail: 22 }, { head: 8, middle: 'new', tail: 40 }],
    ['a run given back', { head: 20, middle: 'x', tail: 22 }, { head: loaded.length, middle: '', tail: loaded.length }],
    ['the same text by two shapes', { head: 8, middle: loaded.slice(8, 30), tail: 30 }, { head: 30, middle: '', tail: 30 }],
    ['a head before the loaded text', { head: 0, middle: 'Top\n\n', tail: 0 }, { head: 0, middle: 'Top!\n\n', tail: 0 }],
    ['behind front matter', { head: 13, middle: 'a', tail: 13, header: '---\ntitle: A\n---\n' }, { head: 13, middle: 'ab', tail: 13, header: '---\ntitle: A\n---\n' }],
    ['a pictograph typed beside one', { head: pair + 2, middle: '', tail: pair + 2 }, { head: pair + 2, middle: '😀', tail: pair + 2 }],
    ['a pictograph changed for one sharing its first half', { head: pair, middle: '😀', tail: pair + 2 }, { head: pair, middle: '😁', tail: pair + 2 }],
  ];
  for (const [label, heldShape, shape] of cases) {
    const [a, b] = [heldShape, shape].map((s) => ({ header: '', loaded, ...s }));
    const held = textOf(a);
    const text = textOf(b);
    const edit = shapedEdit(held, a, text, b);
    assert.ok(edit !== null, label);
    assert.equal(applyEdit(held, edit), text, label);
    assert.ok(!isLow(edit.insert.charCodeAt(0)) && !isHigh(edit.insert.charCodeAt(edit.insert.length - 1)), `${label}: the inserted text holds whole pairs`);
    assert.ok(!(edit.from > 0 && isHigh(held.charCodeAt(edit.from - 1)) && isLow(held.charCodeAt(edit.from))), `${label}: the start cuts no pair`);
    assert.ok(!(edit.to < held.length && isHigh(held.charCodeAt(edit.to - 1)) && isLow(held.charCodeAt(edit.to))), `${label}: the end cuts no pair`);
  }
  // Shapes that do not make the texts, or over another loaded text: none.
  const shape = { header: '', loaded, head: 13, middle: 'a', tail: 13 };
  const text = textOf(shape);
  assert.equal(shapedEdit(`${text}x`, shape, text, shape), null, 'a held text longer than its shape');
  assert.equal(shapedEdit(text, { ...shape, loaded: `${loaded}` + ' ' }, text, shape), null, 'another loaded text');
  assert.equal(shapedEdit(text, { ...shape, header: 'h' }, `h${text}`, { ...shape, header: 'h' }), null, 'a held text without its header');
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

const section = (i) => `## Section ${i}\n\nSome **bold** words and a [link](other.md) in paragraph ${i}.\n\n- an item\n- [ ] a task\n\n`;
const NOTES = {
  short: '# Plan\n\nHello there\n',
  long: `# Long\n\nThe first paragraph.\n\n${Array.from({ length: 400 }, (_, i) => section(i)).join('')}The last paragraph.\n`,
  crlf: '# Plan\r\n\r\nHello there\r\n\r\n- one\r\n- two\r\n',
  front: '---\ntitle: "Plan"\ntags: [a]\n---\n# Plan\n\nHello there\n',
};

// The caret at the end of the first paragraph, or of the last one.
async function caretIn(which) {
  await editor.page.evaluate((last) => {
    const root = document.querySelector('#editor .ProseMirror');
    root.focus();
    const paragraphs = root.querySelectorAll('p');
    const range = document.createRange();
    range.selectNodeContents(last ? paragraphs[paragraphs.length - 1] : paragraphs[0]);
    range.collapse(false);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }, which === 'last');
}

// The host's text: the last whole text it holds, as the fake host made it,
// once it is the page's (the pause's report may come after the page's
// timers end), or as it is after a few seconds.
async function hostText() {
  await settled(editor);
  const same = () => {
    const changes = window.__posted.map((text) => JSON.parse(text)).filter((m) => m.type === 'change');
    return changes.length > 0 && changes.at(-1).text === window.tavrikEditor.getMarkdown(false);
  };
  await editor.page.waitForFunction(same, null, { timeout: 5000 }).catch(() => {});
  return (await editor.messages()).filter((m) => m.type === 'change').at(-1)?.text;
}

const keys = (text, delay = 0) => editor.page.keyboard.type(text, { delay });
const press = (key) => editor.page.keyboard.press(key);

// Runs of edits, each followed by the check: keys fast and slow, removals,
// new blocks, a word replaced, pictographs, a pasted line, an undo.
const RUNS = [
  ['keys typed fast', 'short', 'first', async () => keys(' and more words', 0)],
  ['keys typed at a steady pace', 'long', 'first', async () => keys(' steady', 40)],
  ['keys typed at the end of a long note', 'long', 'last', async () => keys(' The end.', 10)],
  ['keys removed', 'short', 'first', async () => { for (let i = 0; i < 4; i++) await press('Backspace'); }],
  ['new paragraphs', 'long', 'first', async () => { await press('Enter'); await keys('A new one'); await press('Enter'); await keys('And another'); }],
  ['a list begun', 'short', 'first', async () => { await press('Enter'); await keys('- first item'); await press('Enter'); await keys('second'); }],
  ['a word selected and replaced', 'short', 'first', async () => { await press('Control+Shift+ArrowLeft'); await keys('world'); }],
  ['pictographs typed and removed', 'long', 'first', async () => { await editor.page.keyboard.insertText('😀😁'); await press('Backspace'); await editor.page.keyboard.insertText('🙂'); }],
  ['a CRLF note typed into', 'crlf', 'first', async () => { await keys(' typed'); await press('Enter'); await keys('more'); }],
  ['a note with front matter', 'front', 'first', async () => keys(' and words', 5)],
  ['an edit undone', 'long', 'first', async () => { await keys(' undone'); await editor.page.waitForTimeout(400); await press('Control+z'); }],
];

test('the host\'s text after the reports of each run of edits is the page\'s whole text', async () => {
  let generation = 10;
  for (const [label, note, where, run] of RUNS) {
    generation += 1;
    await editor.load(generation, NOTES[note], `https://tavrik-asset.localhost/notebook-0123456789abcdef/Typed/Note${generation}%2Emd`);
    await editor.clear();
    await caretIn(where);
    await run();
    await settled(editor);
    const typed = await editor.page.evaluate(() => window.__typed.length);
    assert.ok(typed > 0, `${label}: edits are reported as edits`);
    assert.equal(await hostText(), await editor.markdown(), label);
    // A second burst, on the reports of the first.
    await keys('xyz', 20);
    await settled(editor);
    assert.equal(await hostText(), await editor.markdown(), `${label}, then more keys`);
    assert.equal(await editor.page.evaluate(() => window.__refusedEdits), 0, `${label}: no edit refused`);
  }
  assert.deepEqual(editor.errors, []);
});

test('a host holding another text refuses the edit and is given the whole text', async () => {
  await editor.load(40, NOTES.long, 'https://tavrik-asset.localhost/notebook-0123456789abcdef/Typed/Refused%2Emd');
  await editor.clear();
  await caretIn('first');
  await keys(' one', 10);
  await settled(editor);
  assert.equal(await hostText(), await editor.markdown());
  // The host's text set otherwise: the next edit is not of it.
  await editor.page.evaluate(() => window.__hostTextSet());
  await keys(' two', 10);
  await settled(editor);
  assert.ok(await editor.page.evaluate(() => window.__refusedEdits) > 0, 'the edit is refused');
  assert.equal(await hostText(), await editor.markdown(), 'the whole text given again');
  const last = (await editor.messages()).filter((m) => m.type === 'change').at(-1);
  assert.ok(Number.isInteger(last.revision));
  // And the edits after it are taken again.
  const refused = await editor.page.evaluate(() => window.__refusedEdits);
  await keys(' three', 10);
  await settled(editor);
  assert.equal(await hostText(), await editor.markdown());
  assert.equal(await editor.page.evaluate(() => window.__refusedEdits), refused);
  assert.deepEqual(editor.errors, []);
});
