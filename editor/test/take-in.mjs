// The notes and the steps the take-in tests share (source-take-in.test.mjs,
// host-take-in.test.mjs). They are two files so that the page tests' two
// workers each run about half of them: one file of them all was the longest
// of the page tests by far, and started last.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settledChange, ASSET } from './helpers.mjs';

export const block = (id) => `<!-- tavrik:block {"v":1,"id":"blk_${id}"} -->`;
export const task = (id) => `<!-- tavrik:task {"v":3,"id":"tsk_${id}"} -->`;

export const NOTE = [
  '# Garden plan',
  block('h1'),
  '',
  'Opening words of the note, with *emphasis* kept.',
  block('p1'),
  '',
  '- apples',
  '- pears',
  '  - winter pears',
  block('l1'),
  '',
  `- [ ] Water the beans ${task('t1')}`,
  `- [x] Weed the path ${task('t2')}`,
  '',
  '| crop | bed |',
  '|:-----|----:|',
  '| beans | north |',
  '',
  '~~~',
  'let x = 1',
  '~~~',
  '',
  '## Soil',
  block('h2'),
  '',
  'Zażółć gęślą jaźń 🙂 in the middle paragraph.',
  '',
  'Second middle paragraph.',
  '',
  '> A quoted line',
  '> and its second line',
  '',
  '1. first step',
  '2. second step',
  '',
  'Closing paragraph with a [link](https://example.com).',
  '',
].join('\n');

export const FRONT = '---\ntitle: Plan\ntags: [garden]\n---\n\n';

export const replaced = (from, to, note = NOTE) => {
  assert.ok(note.includes(from), from);
  return note.replace(from, to);
};

export const CRLF = NOTE.replaceAll('\n', '\r\n');

export const docJSON = (editor) => editor.page.evaluate(() => JSON.stringify(document.querySelector('.ProseMirror').pmViewDesc.node.toJSON()));

// One key typed at the end of the visual editor; the text the page reports.
export async function typeAtEnd(editor) {
  await editor.page.evaluate(() => document.querySelector('.ProseMirror').focus());
  await editor.page.keyboard.press('Control+End');
  await editor.page.keyboard.type('Z');
  return (await settledChange(editor)).text;
}

// A note's address of its own for each generation.
export const notePath = (generation) => `${ASSET}/notebook-0123456789abcdef/Notes/Case${generation}.md`;

// Opens a browser with one page in split mode before a file's tests, and
// closes it after them; `take` is handed the page.
export function splitPageForTests(take) {
  let browser;
  let editor;
  before(async () => {
    browser = await launch();
    editor = await openPage(browser.browser);
    await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
    take(editor);
  });
  after(async () => {
    await editor?.close();
    await browser?.close();
  });
}
