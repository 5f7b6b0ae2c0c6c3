// All of a note selected by Ctrl+A is drawn by the page, the page's own
// selection collapsed (the engine would walk every block it spans on every
// frame). What the keys do after Ctrl+A must not change: Shift+arrows,
// typing over, a composition, Backspace, cut and copy act on all of the note.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled, settledChange } from './helpers.mjs';
import { mixedNote } from '../bench/note.mjs';

const NOTE = '# First heading\n\nA paragraph in the middle.\n\n- one item\n- two items\n\nThe last words\n';

// The page's selection and the whole-selection look, as the page holds them.
const looks = (editor) => editor.page.evaluate(() => {
  const root = document.querySelector('.ProseMirror');
  const selection = getSelection();
  return { drawn: root.classList.contains('tavrik-whole-selected'), collapsed: selection.isCollapsed };
});

async function selectedAll(browser, text = NOTE) {
  const editor = await openPage(browser);
  await editor.load(1, text);
  await settled(editor);
  await editor.page.click('.ProseMirror p');
  await editor.page.keyboard.press('Control+a');
  await editor.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
  return editor;
}

test('Ctrl+A draws all of the note selected with the page selection collapsed, and the keys after it act on all of it', async () => {
  const { browser, close } = await launch();
  // Each case starts from Ctrl+A in NOTE; `expected` is the note's text
  // after the keys, as the engine's own selection of all of it gives.
  const cases = [
    { name: 'typing over', keys: (page) => page.keyboard.type('x'), expected: 'x\n' },
    { name: 'Backspace', keys: (page) => page.keyboard.press('Backspace'), expected: '\n' },
    { name: 'Delete', keys: (page) => page.keyboard.press('Delete'), expected: '\n' },
    { name: 'Shift+ArrowLeft then typing', keys: async (page) => { await page.keyboard.press('Shift+ArrowLeft'); await page.keyboard.type('x'); }, expected: '# xs\n' },
    { name: 'Shift+ArrowUp then Backspace', keys: async (page) => { await page.keyboard.press('Shift+ArrowUp'); await page.keyboard.press('Backspace'); }, expected: '#\n\nThe last words\n' },
    { name: 'ArrowRight then typing', keys: async (page) => { await page.keyboard.press('ArrowRight'); await page.keyboard.type('x'); }, expected: NOTE.replace('words\n', 'wordsx\n') },
    { name: 'ArrowLeft then typing', keys: async (page) => { await page.keyboard.press('ArrowLeft'); await page.keyboard.type('x'); }, expected: 'x\n' },
    { name: 'a composition', keys: async (page) => {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Input.imeSetComposition', { text: 'ü', selectionStart: 1, selectionEnd: 1 });
      await cdp.send('Input.insertText', { text: 'ü' });
    }, expected: '# ü\n' },
  ];
  try {
    for (const { name, keys, expected } of cases) {
      const editor = await selectedAll(browser);
      assert.deepEqual(await looks(editor), { drawn: true, collapsed: true }, `${name}: drawn by the page`);
      await keys(editor.page);
      assert.equal((await settledChange(editor)).text, expected, name);
      assert.equal((await looks(editor)).drawn, false, `${name}: the page's look is gone`);
      assert.deepEqual(editor.errors, [], name);
      await editor.close();
    }
  } finally {
    await close();
  }
});

test('a copy and a cut of all of a note drawn by the page give the whole note', async () => {
  const { browser, close } = await launch();
  try {
    const editor = await selectedAll(browser);
    await editor.page.evaluate(() => {
      window.__clips = [];
      for (const type of ['copy', 'cut']) {
        document.addEventListener(type, (event) => window.__clips.push({
          type, text: event.clipboardData.getData('text/plain'), html: event.clipboardData.getData('text/html'),
        }));
      }
    });
    await editor.page.keyboard.press('Control+c');
    assert.deepEqual(await looks(editor), { drawn: true, collapsed: true }, 'a copy leaves the look');
    await editor.page.keyboard.press('Control+x');
    const [copy, cut] = await editor.page.evaluate(() => window.__clips);
    assert.equal(copy.type, 'copy');
    // The kit writes its own list markers in the copied text.
    assert.equal(copy.text, NOTE.replaceAll('- ', '* '));
    for (const part of ['<h1', 'First heading', 'A paragraph in the middle.', 'two items', 'The last words']) {
      assert.ok(copy.html.includes(part), `the copied HTML holds ${part}`);
    }
    assert.deepEqual({ ...cut, type: 'copy' }, copy, 'the cut gives what the copy gave');
    assert.equal((await settledChange(editor)).text, '\n');
    await editor.page.keyboard.press('Control+z');
    assert.equal((await settledChange(editor)).text, NOTE);
    assert.deepEqual(editor.errors, []);
    await editor.close();
  } finally {
    await close();
  }
});

test('all of a long note stays drawn by the page across a scroll and a refocus, and a click ends it', async () => {
  const { browser, close } = await launch();
  try {
    const editor = await selectedAll(browser, mixedNote(256 * 1024));
    assert.deepEqual(await looks(editor), { drawn: true, collapsed: true });
    await editor.page.mouse.wheel(0, 4000);
    await editor.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 50))));
    assert.deepEqual(await looks(editor), { drawn: true, collapsed: true }, 'after a scroll');
    await editor.page.evaluate(() => { document.activeElement.blur(); });
    await editor.page.evaluate(() => document.querySelector('.ProseMirror').focus());
    await editor.page.waitForTimeout(100);
    assert.deepEqual(await looks(editor), { drawn: true, collapsed: true }, 'after a refocus');
    const box = await editor.page.locator('.ProseMirror > p:visible').first().boundingBox();
    await editor.page.mouse.click(box.x + 5, box.y + box.height / 2);
    await editor.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    assert.equal((await looks(editor)).drawn, false, 'a click puts a caret');
    await editor.page.keyboard.type('Z');
    const { text } = await settledChange(editor);
    assert.ok(text.length > 200 * 1024, 'the click kept the note');
    assert.ok(text.includes('Z'), 'the key typed at the click');
    assert.deepEqual(editor.errors, []);
    await editor.close();
  } finally {
    await close();
  }
});
