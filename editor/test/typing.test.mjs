// Typing at any speed: every key lands where the caret is, in order, also
// while the page draws its frames late (software drawing on a busy machine).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled, settledChange } from './helpers.mjs';

let browser;
let editor;
before(async () => {
  browser = await launch();
  // Every animation frame comes 120 ms late, after the keys typed meanwhile.
  editor = await openPage(browser.browser, {
    init: () => {
      const frame = window.requestAnimationFrame.bind(window);
      const later = window.setTimeout.bind(window);
      window.requestAnimationFrame = (callback) => frame((time) => later(() => callback(time), 120));
    },
  });
});
after(async () => {
  await editor.close();
  await browser.close();
});

let notes = 0;
async function blankNote(text = '') {
  notes += 1;
  await editor.load(notes, text, `https://tavrik-asset.localhost/notebook-0123456789abcdef/Typing/Note${notes}%2Emd`);
  await editor.page.focus('.ProseMirror');
  await editor.page.keyboard.press('Control+End');
}

// The text of the caret's block and the caret's offset in it.
const caret = () => editor.page.evaluate(() => {
  const selection = window.getSelection();
  const block = selection.anchorNode?.parentElement?.closest('p, li, h1, h2, h3');
  return { block: block?.textContent ?? null, offset: selection.anchorOffset };
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('keys typed right after a list starts land in order before the caret', async () => {
  // Every delay for "- "; the other list rules race the same way.
  const runs = [['- ', [0, 20, 60, 100]], ['* ', [0, 100]], ['1. ', [0, 100]]];
  for (const [marker, delays] of runs) {
    for (const delay of delays) {
      const label = `${JSON.stringify(marker)} at ${delay} ms`;
      await blankNote();
      await editor.page.keyboard.type(`${marker}abcdefgh`, { delay });
      await pause(300);
      await settled(editor);
      const items = await editor.page.$$eval('.ProseMirror li p', (ps) => ps.map((p) => p.textContent));
      assert.deepEqual(items, ['abcdefgh'], label);
      const at = await caret();
      assert.equal(at.block, 'abcdefgh', label);
      assert.equal(at.offset, 8, `${label}: the caret follows the last character`);
      assert.equal(await editor.markdown(), `${marker}abcdefgh\n`, label);
      // Return makes a second item, Return twice leaves the list.
      await editor.page.keyboard.press('Enter');
      await editor.page.keyboard.type('ijk', { delay });
      await editor.page.keyboard.press('Enter');
      await editor.page.keyboard.press('Enter');
      await editor.page.keyboard.type('after', { delay });
      await pause(300);
      await settled(editor);
      assert.deepEqual(await editor.page.$$eval('.ProseMirror li p', (ps) => ps.map((p) => p.textContent)), ['abcdefgh', 'ijk'], label);
      assert.equal((await caret()).block, 'after', `${label}: the text after the list is a paragraph of its own`);
      const second = marker === '1. ' ? '2. ' : marker;
      assert.equal(await editor.markdown(), `${marker}abcdefgh\n${second}ijk\n\nafter\n`, label);
    }
  }
  assert.deepEqual(editor.errors, []);
});

test('steady typing is reported while it goes on, not only after the pause', async () => {
  await blankNote();
  await editor.clear();
  // A key every 50 ms for 2 s: never the pause of 200 ms the kit waits for.
  const keys = 'abcdefghijklmnopqrstuvwxyzabcdefghijklmn';
  const typing = editor.page.keyboard.type(keys, { delay: 50 });
  // Each check, while the keys keep coming, finds a report holding what was
  // typed by the check before it.
  let seen = 0;
  for (let check = 0; check < 4; check += 1) {
    await pause(400);
    const typed = (await editor.page.textContent('.ProseMirror p')).length;
    const changes = (await editor.messages()).filter((m) => m.type === 'change');
    const reported = changes.length ? changes.at(-1).text.trimEnd().length : 0;
    assert.ok(reported >= seen, `check ${check}: ${reported} characters reported, ${seen} typed 400 ms before`);
    seen = typed;
  }
  await typing;
  assert.equal((await settledChange(editor)).text, `${keys}\n`);
  assert.deepEqual(editor.errors, []);
});
