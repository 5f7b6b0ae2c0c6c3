// Synchronising an open note: the text handed out at the start, the edits
// typed meanwhile, and the rebase onto the synchronised text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launch, openPage, settled } from './helpers.mjs';
import { assertIdentity, assertOnlyTargets, noteBlocks, placeCaret } from './edits.mjs';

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

let documents = 0;
async function loadNote(text, generation = 500 + documents) {
  documents += 1;
  await editor.load(generation, text, `${BASE.replace('Plan%2Emd', '')}Sync${documents}%2Emd`);
  await settled(editor);
  return generation;
}

const call = (method, ...args) => editor.page.evaluate(([m, a]) => window.tavrikEditor[m](...a), [method, args]);
const apply = async (generation, text) => JSON.parse(await call('applySync', generation, text));
const paneReadOnly = () => editor.page.evaluate(() => document.querySelector('#markdown-source .cm-content')?.getAttribute('aria-readonly') === 'true');

const NOTE = [
  '# Trip',
  '<!-- tavrik:block {"v":1,"id":"blk_h"} -->',
  '',
  'Pack the tent and the stove.',
  '<!-- tavrik:block {"v":1,"id":"blk_a"} -->',
  '',
  '* maps',
  '* torch',
  '',
  'Leave on Friday morning.',
  '<!-- tavrik:block {"v":1,"id":"blk_b"} -->',
  '',
].join('\n');

test('a text that differs only in form leaves the document and gives its own bytes back', async () => {
  const generation = await loadNote(NOTE);
  const doc = () => editor.page.evaluate(() => document.querySelector('.ProseMirror').innerHTML);
  const shown = await doc();
  assert.equal(await call('beginSync'), NOTE);
  const synced = NOTE.replace('* maps\n* torch', '- maps\n- torch');
  const result = await apply(generation, synced);
  assert.deepEqual(result, { applied: true, composing: false, text: synced });
  assert.equal(await doc(), shown);
  assert.equal(await editor.markdown(), synced);
});

test('a word typed during the synchronisation survives a remote change to another paragraph', async () => {
  const generation = await loadNote(NOTE);
  await call('beginSync');
  await placeCaret(editor, 'stove', 'end');
  await editor.page.keyboard.type(' gas');
  await editor.page.waitForFunction(() => window.tavrikEditor.getMarkdown().includes('stove gas'));
  const synced = NOTE.replace('Friday morning', 'Saturday noon');
  const result = await apply(generation, synced);
  assert.equal(result.applied, true);
  assert.equal(result.composing, false);
  const expected = synced.replace('stove.', 'stove gas.');
  assert.equal(result.text, expected);
  assert.equal(await editor.markdown(), expected);
  // Only the typed paragraph differs from the synchronised text, and every
  // identity line stays with its block.
  const targets = noteBlocks(synced).blocks.filter((b) => synced.slice(b.start, b.end).includes('stove'));
  assertOnlyTargets(synced, expected, targets, 'rebase');
  assertIdentity(synced, expected, targets, [], 'rebase');
  // The undo history still holds the typing, and only the typing.
  await placeCaret(editor, 'gas', 'end');
  await editor.page.keyboard.press('Control+z');
  await editor.page.waitForFunction(() => !window.tavrikEditor.getMarkdown().includes('gas'));
  assert.match(await editor.markdown(), /Saturday noon/);
  assert.match(await editor.markdown(), /Pack the tent and the stove\./);
});

test('an answer for an old generation applies nothing', async () => {
  const generation = await loadNote(NOTE);
  await call('beginSync');
  const result = await apply(generation - 1, NOTE.replace('Friday', 'Sunday'));
  assert.deepEqual(result, { applied: false, text: NOTE });
  assert.equal(await editor.markdown(), NOTE);
  // Still pending: the right generation applies.
  const synced = NOTE.replace('Friday', 'Sunday');
  assert.equal((await apply(generation, synced)).applied, true);
  assert.equal(await editor.markdown(), synced);
});

test('the source pane is read-only while synchronising and after a composing answer', async () => {
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
  try {
    const generation = await loadNote(NOTE);
    assert.equal(await paneReadOnly(), false);
    await call('beginSync');
    assert.equal(await paneReadOnly(), true);
    // An input-method composition in the visual editor.
    await placeCaret(editor, 'torch', 'end');
    await editor.page.evaluate(() => document.querySelector('.ProseMirror').addEventListener('compositionstart', () => { window.__composing = true; }, { once: true }));
    const cdp = await editor.context.newCDPSession(editor.page);
    await cdp.send('Input.imeSetComposition', { text: 'ś', selectionStart: 1, selectionEnd: 1 });
    await editor.page.waitForFunction(() => window.__composing === true);
    const result = await apply(generation, NOTE.replace('Friday', 'Monday'));
    assert.equal(result.composing, true);
    assert.equal(result.applied, false);
    assert.equal(await paneReadOnly(), true);
    await cdp.send('Input.insertText', { text: 'ś' });
    await cdp.detach();
    await call('cancelSync');
    assert.equal(await paneReadOnly(), false);
  } finally {
    await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'visual' }));
  }
});

test('switching documents ends the synchronisation', async () => {
  const generation = await loadNote(NOTE);
  await call('beginSync');
  const next = await loadNote('Another note.\n', generation + 1);
  // Nothing is pending any more: a synchronised text is not rebased.
  const result = await apply(next, 'Another note, changed.\n');
  assert.equal(result.applied, false);
  assert.equal(await editor.markdown(), 'Another note.\n');
});
