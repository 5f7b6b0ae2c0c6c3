// A note of some kilobytes opened anew shows its first screen at once and
// the rest a few frames later. Whatever happens in between (typing, a save,
// a snapshot, a switch away), the text is the whole note; once all of it is
// shown, the document, the task cards, the outline and a copy of it all are
// those of the whole note.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled, settledChange, BASE } from './helpers.mjs';
import { mixedNote } from '../bench/note.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const other = (n) => `${BASE.replace('Plan%2Emd', '')}New${n}%2Emd`;

// About 16 KB: a first paragraph to type into, the benchmarks' blocks, and
// right where the first screen's piece ends blocks a careless cut would
// break (blank lines and lines at the margin inside a fence, a comment and a
// loose list), the last block a paragraph.
const NOTE = `# Opened anew\n\nThe first paragraph.\n\n${mixedNote(4 * 1024)}\`\`\`\ncode\n\nAt the margin in a fence\n\n\`\`\`\n\n`
  + `<!-- a comment\n\nover blank lines\n-->\n\n- a\n\n- loose\n\n${mixedNote(12 * 1024).replace(/(blk|tsk)_0/g, '$1_1')}The last paragraph.\n`;
const SECTIONS = NOTE.match(/^#+ /gm).length;
const TASKS = NOTE.match(/^- \[ \] /gm).length;

const shownBlocks = (editor) => editor.page.$$eval('.ProseMirror > *', (blocks) => blocks.length);
const shownNodes = (editor) => editor.page.$$eval('.ProseMirror > *', (blocks) => blocks.map((block) => block.pmViewDesc.node.toJSON()));
const changes = async (editor) => (await editor.messages()).filter((m) => m.type === 'change');

const SMALL = '# Small\n\nA first note.\n';

async function openWithSmallNote() {
  const editor = await openPage(browser.browser);
  await editor.load(1, SMALL, other(0));
  return editor;
}

// Opens `text` as another note and, in the same turn (before the rest of it
// is shown), does each of `then`: 'snapshot' (a snapshot's calls, their
// answers given back), 'type' (" typed" at the end of the first paragraph,
// as the engine's text input types), 'save' (Ctrl+S) or 'leave' (the small
// note opened instead, as the next session). Gives back the snapshot's
// answers and the blocks shown then.
const openAnd = (editor, generation, text, base, then = []) => editor.page.evaluate(async ([g, t, b, actions, small, smallBase]) => {
  window.tavrikEditor.setSession(g, t, b, '', null);
  let snapshot = null;
  for (const action of actions) {
    if (action === 'snapshot') {
      snapshot = [window.tavrikEditor.getMarkdown(false), window.tavrikEditor.snapshotUnchanged(false)];
    } else if (action === 'type') {
      const content = document.querySelector('.ProseMirror');
      content.focus();
      const range = document.createRange();
      range.selectNodeContents(content.querySelector('p'));
      range.collapse(false);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      document.execCommand('insertText', false, ' typed');
      // The editor reads what the engine typed as the next key would find it.
      await Promise.resolve();
    } else if (action === 'save') {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }));
    } else if (action === 'leave') {
      window.tavrikEditor.setSession(g + 1, small, smallBase, '', null);
    }
  }
  return { snapshot, shown: document.querySelectorAll('.ProseMirror > *').length };
}, [generation, text, base, then, SMALL, other(0)]);
const saves = async (editor) => (await editor.messages()).filter((m) => m.type === 'save').map((m) => m.text);

test('a note opened anew shows its first screen at once, its whole text throughout, then the document the whole text reads as', async () => {
  const editor = await openWithSmallNote();
  const { snapshot, shown: first } = await openAnd(editor, 2, NOTE, other(1), ['snapshot']);
  assert.deepEqual(snapshot, [NOTE, true]);
  await settled(editor);
  const all = await shownBlocks(editor);
  assert.ok(first > 0 && first < all / 2, `${first} of ${all} blocks shown at first`);
  assert.equal(await editor.markdown(), NOTE);
  assert.equal(await editor.page.evaluate(() => window.tavrikEditor.snapshotUnchanged(false)), true);
  assert.deepEqual(await changes(editor), []);

  // The same text read whole gives the same document.
  const pieces = await shownNodes(editor);
  await editor.page.evaluate((t) => window.tavrikEditor.setDocument(t), NOTE);
  assert.deepEqual(await shownNodes(editor), pieces);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('what is typed and saved before the rest of a note opened anew is shown is kept with the whole note', async () => {
  const editor = await openWithSmallNote();
  const { shown } = await openAnd(editor, 2, NOTE, other(1), ['type', 'save']);
  const typed = NOTE.replace('The first paragraph.\n', 'The first paragraph. typed\n');
  assert.deepEqual(await saves(editor), [typed]);
  await settled(editor);
  assert.equal(await editor.markdown(), typed);
  assert.ok(shown < await shownBlocks(editor), 'typed before the rest was shown');
  assert.match(await editor.page.$eval('.ProseMirror > p:last-child', (p) => p.textContent), /^The last paragraph\.$/);

  // Undo takes back the typing, not the rest shown after it.
  await editor.page.keyboard.press('Control+z');
  assert.equal((await settledChange(editor)).text, NOTE);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a note opened anew comes back with its caret and scroll, and one left before all of it is shown comes back as it was left, then whole', async () => {
  const editor = await openWithSmallNote();
  await editor.load(2, NOTE, other(1));
  await settled(editor);
  await editor.page.click('.ProseMirror > p:last-child');
  await editor.page.keyboard.press('End');
  await editor.page.evaluate(() => window.scrollTo(0, 900));
  await editor.page.waitForFunction(() => Math.round(window.scrollY) === 900);

  await editor.load(3, SMALL, other(0));
  await editor.load(4, NOTE, other(1));
  await editor.page.waitForFunction(() => Math.round(window.scrollY) === 900);
  // Typing goes on where the caret was.
  await editor.page.keyboard.type(' back');
  assert.equal((await settledChange(editor)).text, NOTE.replace('The last paragraph.\n', 'The last paragraph. back\n'));

  // Another note opened anew, typed into and left at once, then opened
  // again with the text the host has: it comes back as it was left (its undo
  // history too) and then whole.
  const second = NOTE.replace('Opened anew', 'Left at once');
  const typed = second.replace('The first paragraph.\n', 'The first paragraph. typed\n');
  await openAnd(editor, 5, second, other(2), ['type', 'leave']);
  assert.equal(await editor.markdown(), SMALL);
  await editor.load(7, typed, other(2));
  await settled(editor);
  assert.equal(await editor.markdown(), typed);
  assert.match(await editor.page.$eval('.ProseMirror > p:last-child', (p) => p.textContent), /^The last paragraph\.$/);
  await editor.page.keyboard.press('Control+z');
  assert.equal((await settledChange(editor)).text, second);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('once a note opened anew is all shown, its task cards, outline and a copy of it all are the whole note\'s', async () => {
  const editor = await openWithSmallNote();
  await editor.page.evaluate(() => document.addEventListener('copy', (event) => {
    window.__copied = event.clipboardData.getData('text/plain');
  }));
  await openAnd(editor, 2, NOTE, other(1));
  await settled(editor);
  assert.equal(await editor.page.$$eval('.tavrik-task-card', (cards) => cards.length), TASKS);
  const outlines = (await editor.messages()).filter((m) => m.type === 'outline');
  assert.equal(outlines.at(-1).headings.length, SECTIONS);
  assert.equal(JSON.parse(await editor.page.evaluate(() => window.tavrikEditor.getOutline())).length, SECTIONS);

  await editor.page.click('.ProseMirror > p');
  await editor.page.keyboard.press('Control+a');
  await editor.page.keyboard.press('Control+c');
  const copied = await editor.page.evaluate(() => window.__copied);
  assert.match(copied, /^# Opened anew\n/);
  assert.match(copied, /The last paragraph\.\n*$/);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});
