// Typing at any speed: every key lands where the caret is, in order, also
// while the page draws its frames late (software drawing on a busy machine).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launch, openPage, settled, settledChange } from './helpers.mjs';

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

// A crash loses what the host has not heard: the first key after a quiet
// spell is reported once its frame is shown, not after the wait between the
// typing's reports (nor right behind its own frame, whose showing the
// host's reading of a long text would put off), and a key right after it
// once that wait is over; in the
// visual editor and in the source pane alike (a long note's whole text for
// every key would flood the host). On a page of its own, whose frames come
// on time, and on the page's fake clock.
const EDITORS = [
  {
    label: 'the visual editor',
    caretAtEnd: async (page) => {
      await page.focus('.ProseMirror');
      await page.keyboard.press('Control+End');
    },
    texts: ['Starta\n', 'Startab\n'],
  },
  {
    label: 'the source pane',
    caretAtEnd: async (page) => {
      await page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
      await page.click('.cm-content');
      await page.keyboard.press('Control+End');
    },
    texts: ['Start\na', 'Start\nab'],
  },
];

test('the first key after a quiet spell is reported at once, the next within the wait', async () => {
  for (const { label, caretAtEnd, texts } of EDITORS) {
    const own = await openPage(browser.browser);
    try {
      await own.load(1, 'Start\n');
      await caretAtEnd(own.page);
      await settled(own);
      // Time moves only as the test says.
      await own.page.clock.install();
      await own.page.clock.pauseAt(Date.now() + 1000);
      await own.clear();
      const reported = async () => (await own.messages()).filter((m) => m.type === 'change').map((m) => m.text);
      await own.page.keyboard.type('a');
      // What the host has heard in the turn right after the key's frame.
      await own.page.evaluate(() => requestAnimationFrame(() => setTimeout(() => { window.__postedAtKeyFrame = window.__posted.slice(); }, 0)));
      await own.page.clock.runFor(40);
      const atKeyFrame = (await own.page.evaluate(() => window.__postedAtKeyFrame)).map((text) => JSON.parse(text));
      assert.deepEqual(atKeyFrame.filter((m) => m.type === 'change'), [], `${label}: nothing posted behind the key's own frame`);
      assert.deepEqual(await reported(), texts.slice(0, 1), `${label}: the first key, a frame later`);
      await own.page.keyboard.type('b');
      await own.page.clock.runFor(40);
      assert.deepEqual(await reported(), texts.slice(0, 1), `${label}: the next key, before the wait is over`);
      await own.page.clock.runFor(120);
      assert.deepEqual(await reported(), texts, `${label}: the next key, once the wait is over`);
      assert.deepEqual(own.errors, [], label);
    } finally {
      await own.close();
    }
  }
});

// The keys typed into the source pane whose report still waits reach the
// host with whatever needs the note's text next: the snapshot the host asks
// for before a switch or a close, the page's own save, the visual editor
// taking the pane's text in. The host's text is the one of the last message
// carrying a text of the note's session, at once and after the wait; the
// note switched to is never given the text of the note left.
const PANE_ROADS = [
  ['a switch to another note', () => {
    window.tavrikDesktopSnapshot(1, 7, true);
    window.tavrikEditor.setSession(2, 'Elsewhere\n', window.__other, '', null);
    window.tavrikEditor.setReadonly(false);
  }],
  ['a close, which asks for the text', () => { window.tavrikDesktopSnapshot(1, 8, true); }],
  ['a save', 'Control+s'],
  ['the visual mode chosen', () => window.tavrikEditor.setSettings({ editor_mode: 'visual' })],
  ['a press in the visual editor', '.ProseMirror p'],
];

test('keys waiting in the source pane reach the host before whatever needs the text', async () => {
  const start = '# Pane\n\nFirst\n';
  const paneText = `${start}typed`;
  for (const [label, road] of PANE_ROADS) {
    const own = await openPage(browser.browser);
    try {
      const { page } = own;
      await own.load(1, start);
      await page.evaluate((other) => { window.__other = other; }, BASE.replace('Plan%2Emd', 'Other%2Emd'));
      await page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
      await page.click('.cm-content');
      await page.keyboard.press('Control+End');
      await settled(own);
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      await own.clear();
      await page.keyboard.type('typed');
      if (typeof road === 'function') await page.evaluate(road);
      else if (road.startsWith('Control')) await page.keyboard.press(road);
      else await page.click(road);
      const hostText = async () => (await own.messages())
        .filter((m) => m.generation === 1 && ['change', 'save', 'snapshot'].includes(m.type) && typeof m.text === 'string')
        .at(-1)?.text;
      assert.equal(await hostText(), paneText, `${label}: at once`);
      await page.clock.runFor(1000);
      assert.equal(await hostText(), paneText, `${label}: after the wait`);
      const elsewhere = (await own.messages()).filter((m) => m.generation !== 1 && m.type === 'change');
      assert.deepEqual(elsewhere, [], `${label}: no text posted for another session`);
      assert.deepEqual(own.errors, [], label);
    } finally {
      await own.close();
    }
  }
});

// The host gets each text once: the report made while the keys come and the
// one after the pause carry the same text when nothing was typed between
// them, and a long note's text is copied and read for every report.
const REPORTS = [
  { label: 'one key, then a pause', keys: [['type', 'a']], text: 'a\n', once: true },
  { label: 'a word at 30 ms a key, then a pause', keys: [['type', 'words', 30]], text: 'words\n', once: true },
  { label: 'a key, a pause, a key', keys: [['type', 'a'], ['pause', 700], ['type', 'b']], text: 'ab\n', once: true },
  // Saved with a key not yet reported, then undone back to the text reported
  // before: the host holds the saved text and must get the undone one.
  { label: 'saved and undone back to the text reported before', keys: [['type', 'a'], ['pause', 700], ['type', 'x'], ['press', 'Control+s'], ['press', 'Control+z']], text: 'a\n' },
];

test('each pause in the typing gives the host the text once, and its last text is the page\'s', async () => {
  for (const { label, keys, text, once } of REPORTS) {
    await blankNote();
    await editor.clear();
    for (const [kind, value, delay] of keys) {
      if (kind === 'type') await editor.page.keyboard.type(value, { delay: delay ?? 0 });
      else if (kind === 'press') await editor.page.keyboard.press(value);
      else await pause(value);
    }
    await pause(400);
    await settled(editor);
    assert.equal(await editor.markdown(), text, label);
    const texts = (await editor.messages()).filter((m) => m.type === 'change' || m.type === 'save').map((m) => m.text);
    assert.equal(texts.at(-1), text, `${label}: the text the host got last`);
    if (once) assert.equal(texts.length, new Set(texts).size, `${label}: no text posted twice: ${JSON.stringify(texts)}`);
  }
  assert.deepEqual(editor.errors, []);
});

// Presses `keys` at once, each stamped a few milliseconds after the one
// before, the last just now: when they were pressed is then the test's, not
// how soon a busy machine got each to the browser.
async function pressStamped(cdp, keys) {
  const now = Date.now() / 1000;
  await Promise.all([...keys].map((key, i) => {
    const timestamp = now - (keys.length - 1 - i) * 0.01;
    const code = key === ' ' ? 'Space' : `Key${key.toUpperCase()}`;
    const keyCode = key.toUpperCase().charCodeAt(0);
    const stamped = { key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode, timestamp };
    return Promise.all([
      cdp.send('Input.dispatchKeyEvent', { ...stamped, type: 'keyDown', text: key, unmodifiedText: key }),
      cdp.send('Input.dispatchKeyEvent', { ...stamped, type: 'keyUp' }),
    ]);
  }));
}

// The undo history groups keys by when they were pressed, not by when a page
// slow on every key (a long note on a busy machine) got to them: a word typed
// ahead of the page is one step, and each edit in another place is undone in
// turn.
test('words typed ahead of a page slow on every key undo one edit at a time', async () => {
  const slow = await openPage(browser.browser, {
    init: () => window.addEventListener('keydown', () => {
      if (!window.__slowKeys) return;
      const end = Date.now() + 700;
      while (Date.now() < end);
    }, true),
  });
  const { page } = slow;
  const cdp = await slow.context.newCDPSession(page);
  const note = 'Alpha\n\nBeta\n\nGamma\n';
  await slow.load(1, note);
  const words = [' one', ' two', ' three'];
  for (const [i, word] of words.entries()) {
    await page.click(`.ProseMirror > p:nth-child(${i + 1})`);
    await page.keyboard.press('End');
    await page.evaluate(() => { window.__slowKeys = true; });
    // Pressed together: every key waits behind the one before.
    await pressStamped(cdp, word);
    await page.evaluate(() => { window.__slowKeys = false; });
    await settledChange(slow);
  }
  const typed = 'Alpha one\n\nBeta two\n\nGamma three\n';
  assert.equal(await slow.markdown(), typed);
  const undone = [];
  for (let i = 0; i < words.length; i++) {
    await page.keyboard.press('Control+z');
    undone.push(await slow.markdown());
  }
  assert.deepEqual(undone, ['Alpha one\n\nBeta two\n\nGamma\n', 'Alpha one\n\nBeta\n\nGamma\n', note]);
  assert.equal((await settledChange(slow)).text, note, 'the host is given the text as loaded');
  assert.deepEqual(slow.errors, []);
  await slow.close();
});
