// The page's text after an edit is built from the loaded text's bytes for the
// blocks not edited and from the editor for the rest. Edit after edit in one
// note, that text must be exactly the note with the typed characters, the
// text the host last got while the keys came must be that text, and reading
// it again from scratch must show the very document that was edited.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled } from './helpers.mjs';
import { placeCaret } from './edits.mjs';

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

const block = (id) => `<!-- tavrik:block {"v":1,"id":"blk_${id}"} -->`;
const task = (id) => `<!-- tavrik:task {"v":3,"id":"tsk_${id}"} -->`;

const NOTE = [
  '# Garden plan',
  block('h1'),
  '',
  'Opening words of the note, with *emphasis* kept.',
  block('p1'),
  '',
  '* apples',
  '* pears',
  '    * winter pears',
  block('l1'),
  '',
  '| crop | bed |',
  '|:-----|----:|',
  '| beans | north |',
  block('t1'),
  '',
  `- [ ] Order seeds ${task('s1')}`,
  block('k1'),
  '',
  'Middle paragraph between the lists.',
  block('p2'),
  '',
  'Closing line of the note.',
  block('p3'),
  '',
].join('\n');

// The editor's document as shown: every element's name and every text, the
// hidden HTML of the note format by its value; widgets the page draws beside
// the text (not editable) are left out.
const shown = () => editor.page.evaluate(() => {
  const out = [];
  const walk = (node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) {
        if (child.data !== '') out.push(JSON.stringify(child.data));
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        if (child.dataset.type === 'html') {
          out.push(`html:${child.dataset.value}`);
          continue;
        }
        if (child.getAttribute('contenteditable') === 'false' || child.classList.contains('ProseMirror-trailingBreak')) continue;
        out.push(`<${child.tagName.toLowerCase()}>`);
        walk(child);
        out.push(`</${child.tagName.toLowerCase()}>`);
      }
    }
  };
  walk(document.querySelector('.ProseMirror'));
  return out.join('');
});

let documents = 0;
const documentBase = () => {
  documents += 1;
  return `https://tavrik-asset.localhost/notebook-0123456789abcdef/Incremental/Note${documents}%2Emd`;
};

// One edit after another in the same note; each step's text is the note
// with the replacements of that step and of every step before it.
const STEPS = [
  ['at the start', { at: 'Opening', where: 'start', type: 'Q' }, ['Opening words', 'QOpening words']],
  ['in the middle of a paragraph', { at: 'between', type: 'Q' }, ['between the lists', 'betweenQ the lists']],
  ['at the end', { at: 'note.', type: 'Q' }, ['of the note.', 'of the note.Q']],
  ['in a nested list item', { at: 'winter', type: 'Q' }, ['* winter pears', '* winterQ pears']],
  ['in a table cell', { at: 'beans', type: 'Q' }, ['| beans | north |', '| beansQ | north |']],
  ['in a task title', { at: 'seeds', type: 'Q' }, ['Order seeds ', 'Order seedsQ ']],
  ['undone', { at: 'pears', where: 'start', type: 'Z', undo: true }, null],
];

test('edit after edit, the page\'s text is the whole document\'s text', async () => {
  await editor.load(3001, NOTE, documentBase());
  assert.equal(await editor.markdown(), NOTE);
  let expected = NOTE;
  for (const [label, action, replacement] of STEPS) {
    await editor.clear();
    const before = expected;
    await placeCaret(editor, action.at, action.where ?? 'end');
    await editor.page.keyboard.type(action.type);
    if (action.undo) {
      // The host has the typed text before the undo.
      await editor.page.waitForFunction((text) => window.__posted.map((m) => JSON.parse(m))
        .some((m) => m.type === 'change' && m.text !== text), before);
      await editor.page.keyboard.press('Control+z');
      await editor.page.waitForFunction((text) => window.tavrikEditor.getMarkdown() === text, before, { timeout: 5000 })
        .catch(() => assert.fail(`${label}: the undo did not give the text back`));
    } else {
      assert.ok(expected.includes(replacement[0]), label);
      expected = expected.replace(replacement[0], replacement[1]);
    }
    const text = await editor.markdown();
    assert.equal(text, expected, `${label}: the page's text`);
    await settled(editor);
    const changes = (await editor.messages()).filter((m) => m.type === 'change');
    assert.equal(changes.at(-1)?.text, expected, `${label}: the text the host got last`);
    const edited = await shown();

    // The same text read from scratch, as a note of its own.
    await editor.load(3001 + documents, text, documentBase());
    assert.equal(await editor.markdown(), text, `${label}: read again, the text comes back byte for byte`);
    assert.equal(await shown(), edited, `${label}: read again, the same document`);
    // Back to the edited note: its state comes from the page's cache.
    await editor.load(3001 + documents + 100, text, `https://tavrik-asset.localhost/notebook-0123456789abcdef/Incremental/Note1%2Emd`);
    assert.equal(await editor.markdown(), text, `${label}: back in the edited note`);
  }
  assert.deepEqual(editor.errors, []);
});
