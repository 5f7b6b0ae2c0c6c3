// The page-drawn caret while keys come: solid, in place after every key, and
// the page asks the engine for no frame it has nothing to draw in (each
// frame costs the engine a reading of the whole note's text).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled } from './helpers.mjs';

let browser;
let editor;
before(async () => {
  browser = await launch();
  // The frames the page asks for, counted.
  editor = await openPage(browser.browser, {
    init: () => {
      const frame = window.requestAnimationFrame.bind(window);
      window.__framesAsked = 0;
      window.requestAnimationFrame = (callback) => {
        window.__framesAsked += 1;
        return frame(callback);
      };
    },
  });
});
after(async () => {
  await editor.close();
  await browser.close();
});

let notes = 0;
async function note(text) {
  notes += 1;
  await editor.load(notes, text, `https://tavrik-asset.localhost/notebook-0123456789abcdef/Caret/Note${notes}%2Emd`);
  await editor.page.focus('.ProseMirror');
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const frames = () => editor.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));

// The caret element: shown, where, and whether it blinks.
const drawnCaret = () => editor.page.evaluate(() => {
  const element = document.getElementById('tavrik-caret');
  const box = element.getBoundingClientRect();
  return { shown: !element.hidden, top: box.top, left: box.left, blinking: element.getAnimations().length > 0 };
});

// Where the native caret is: the selection's collapsed range.
const selectionBox = () => editor.page.evaluate(() => {
  const range = getSelection().getRangeAt(0);
  const box = range.getClientRects()[0] ?? range.getBoundingClientRect();
  return { top: box.top, left: box.left };
});

test('the caret stays solid while keys come, in place after each, and blinks again once they pause', async () => {
  await note('First line\n\nSecond line\n');
  await editor.page.keyboard.press('Control+End');
  for (const key of 'abcd') {
    await editor.page.keyboard.type(key);
    await frames();
    const drawn = await drawnCaret();
    const native = await selectionBox();
    assert.equal(drawn.shown, true, `after ${key}: the caret is shown`);
    assert.equal(drawn.blinking, false, `after ${key}: the caret does not blink while keys come`);
    assert.ok(Math.abs(drawn.left - native.left) <= 1 && Math.abs(drawn.top - native.top) <= 4, `after ${key}: the caret is at the selection (${JSON.stringify({ drawn, native })})`);
    await pause(100);
  }
  await pause(800);
  assert.equal((await drawnCaret()).blinking, true, 'the caret blinks once the keys pause');
  await settled(editor);
});

test('a selectionchange with the selection where the page last saw it asks for no frame; one that moved it moves the caret', async () => {
  await note('First line\n\nSecond line\n');
  await editor.page.keyboard.press('Control+End');
  await editor.page.keyboard.type('x');
  await frames();
  await frames();
  // The engine's report of the typed character's caret move, coming after
  // the frame that drew the character.
  const asked = await editor.page.evaluate(() => {
    const before = window.__framesAsked;
    document.dispatchEvent(new Event('selectionchange'));
    return window.__framesAsked - before;
  });
  assert.equal(asked, 0, 'nothing moved since the last frame: no frame is asked for');
  // The caret put into the first line from outside the editor's keys.
  const first = await editor.page.evaluate(() => {
    const text = document.querySelector('.ProseMirror p').firstChild;
    getSelection().collapse(text, 3);
    return text.textContent;
  });
  assert.equal(first, 'First line');
  await frames();
  await frames();
  const drawn = await drawnCaret();
  const native = await selectionBox();
  assert.ok(Math.abs(drawn.left - native.left) <= 1 && Math.abs(drawn.top - native.top) <= 4, `the caret followed the selection (${JSON.stringify({ drawn, native })})`);
  await settled(editor);
});
