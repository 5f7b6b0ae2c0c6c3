// Moving blocks: the handle and its "+" button, the place overlay of the
// "move-block" command, and reordering by a long press in touch mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled, waitFor } from './helpers.mjs';
import { assertIdentity, edit } from './edits.mjs';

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

const NOTE = [
  'First paragraph alpha.',
  '<!-- tavrik:block {"v":1,"id":"blk_1"} -->',
  '',
  '*   one',
  '*   two',
  '*   three',
  '',
  'Last   paragraph omega.',
  '<!-- tavrik:block {"v":1,"id":"blk_2"} -->',
  '',
].join('\n');

const overlay = (e) => e.page.evaluate(() => {
  const bar = document.querySelector('.tavrik-block-move-bar');
  return bar && {
    message: bar.querySelector('span').textContent,
    targets: [...document.querySelectorAll('.tavrik-block-move-target')].map((b) => b.getAttribute('aria-label')),
    moving: document.querySelector('.tavrik-moving-block')?.textContent.trim() ?? null,
    rootClass: document.documentElement.classList.contains('tavrik-block-moving'),
  };
});
const startMove = (e) => e.page.evaluate(() => window.tavrikEditor.runCommand('move-block'));
const pressTarget = async (e, n) => {
  await e.page.waitForFunction(() => document.querySelector('.tavrik-block-move-target')?.style.top);
  await e.page.locator('.tavrik-block-move-target').nth(n).click();
};

test('the place overlay offers the places among the block\'s siblings', async () => {
  const cases = [
    // A paragraph among the top-level blocks: after the list, at the end.
    ['alpha', 'Choose where to move this block', 2, 'First paragraph alpha.'],
    // A list item among its list's items only.
    ['two', 'Choose where to move this block', 2, 'two'],
  ];
  for (const [word, message, count, moving] of cases) {
    await edit(editor, NOTE, { at: word, unchanged: true, then: startMove });
    const shown = await overlay(editor);
    assert.equal(shown.message, message, word);
    assert.deepEqual(shown.targets, Array.from({ length: count }, (_, i) => `Move here (${i + 1})`), word);
    assert.equal(shown.moving, moving, word);
    assert.equal(shown.rootClass, true);
    await editor.page.keyboard.press('Escape');
    assert.equal(await overlay(editor), null, 'Escape closes the overlay');
    assert.equal(await editor.page.evaluate(() => document.documentElement.classList.contains('tavrik-block-moving')), false);
  }
  // The only block of a note has nowhere to go.
  await edit(editor, 'Alone here.\n', { at: 'Alone', unchanged: true, then: startMove });
  assert.deepEqual(await overlay(editor), { message: 'There is no other place for this block', targets: [], moving: 'Alone here.', rootClass: true });
  await editor.page.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await overlay(editor), null);
});

test('a moved block keeps its bytes, and one undo puts it back', async () => {
  // The paragraph to the end: its identity line goes with it.
  let text = await edit(editor, NOTE, { at: 'alpha', then: async (e) => { await startMove(e); await pressTarget(e, 1); } });
  assert.equal(await overlay(editor), null);
  assertIdentity(NOTE, text, [], [], 'paragraph moved');
  assert.ok(text.indexOf('omega') < text.indexOf('alpha') && text.indexOf('*   three') < text.indexOf('omega'), text);
  assert.ok(text.includes('First paragraph alpha.\n<!-- tavrik:block {"v":1,"id":"blk_1"} -->'), text);
  assert.ok(text.includes('Last   paragraph omega.'), text);
  await editor.page.keyboard.press('Control+z');
  await editor.page.waitForFunction((t) => window.tavrikEditor.getMarkdown() === t, NOTE);

  // A list item to the end of its list.
  text = await edit(editor, NOTE, { at: 'one', then: async (e) => { await startMove(e); await pressTarget(e, 1); } });
  assert.ok(text.includes('*   two\n*   three\n*   one\n'), text);
  assertIdentity(NOTE, text, [], [], 'item moved');
  await editor.page.keyboard.press('Control+z');
  await editor.page.waitForFunction((t) => window.tavrikEditor.getMarkdown() === t, NOTE);

  // A lone item moves its whole list.
  const lone = 'Top words.\n\n- solo\n\nBottom words.\n';
  text = await edit(editor, lone, { at: 'solo', then: async (e) => { await startMove(e); await pressTarget(e, 0); } });
  assert.equal(text, '- solo\n\nTop words.\n\nBottom words.\n');
});

test('a place pressed after the document changed only closes the overlay', async () => {
  const text = await edit(editor, NOTE, {
    at: 'omega',
    then: async (e) => {
      await startMove(e);
      // Typing at the editor's own caret (after "omega") changes the note.
      await e.page.evaluate(() => document.querySelector('.ProseMirror').focus());
      await e.page.keyboard.type('!');
      await e.page.waitForFunction(() => window.tavrikEditor.getMarkdown().includes('omega!'));
      await pressTarget(e, 1);
    },
  });
  assert.equal(await overlay(editor), null);
  assert.equal(text, NOTE.replace('omega.', 'omega!.'));
});

// Hovers the block holding `word`; returns the handle's state once it shows
// for that block.
async function hover(e, word) {
  const point = await e.page.evaluate((w) => {
    const walker = document.createTreeWalker(document.querySelector('.ProseMirror'), NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.data.includes(w)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rect = range.getBoundingClientRect();
      return { x: rect.left + 4, y: rect.top + rect.height / 2 };
    }
    throw new Error(w);
  }, word);
  await e.page.mouse.move(point.x + 20, point.y + 40);
  await e.page.mouse.move(point.x, point.y);
  await e.page.waitForFunction((y) => {
    const handle = document.querySelector('.tavrik-block-handle');
    if (handle?.dataset.show !== 'true') return false;
    const box = handle.getBoundingClientRect();
    return Math.abs(box.top + box.height / 2 - y) < 14;
  }, point.y);
  return e.page.evaluate(() => document.querySelector('.tavrik-block-handle').dataset.last);
}

test('"+" shows on the last visible block and adds one empty paragraph at most', async () => {
  const note = 'Early words.\n\nLate words.\n\n<br />\n';
  await edit(editor, note, { unchanged: true });
  assert.equal(await hover(editor, 'Early'), 'false');
  // An empty trailing paragraph does not count as a following block.
  assert.equal(await hover(editor, 'Late'), 'true');
  const paragraphs = () => editor.page.evaluate(() => document.querySelectorAll('.ProseMirror > p').length);
  const before = await paragraphs();
  await editor.clear();
  await editor.page.locator('.tavrik-block-add').click();
  const messages = await waitFor(editor, 'menu');
  const menu = messages.find((m) => m.type === 'menu');
  assert.equal(menu.menu, 'insert');
  assert.equal(await paragraphs(), before, 'no second empty paragraph');
  const last = await editor.page.evaluate(() => document.querySelector('.ProseMirror > p:last-child').getBoundingClientRect().bottom);
  assert.ok(Math.abs(menu.y - last) < 1, `the menu opens under the last paragraph (${menu.y} / ${last})`);
  // Without an empty paragraph at the end, "+" adds one.
  await edit(editor, 'Only words.\n', { unchanged: true });
  assert.equal(await hover(editor, 'Only'), 'true');
  await editor.page.locator('.tavrik-block-add').click();
  await editor.page.waitForFunction(() => document.querySelectorAll('.ProseMirror > p').length === 2);
});

// One finger on the editor, through the engine's touch input.
async function touchPage(e) {
  const cdp = await e.context.newCDPSession(e.page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
  const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  return { cdp, touch };
}

async function wordPoint(e, word) {
  return e.page.evaluate((w) => {
    const walker = document.createTreeWalker(document.querySelector('.ProseMirror'), NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.data.includes(w)) continue;
      const range = document.createRange();
      range.setStart(node, node.data.indexOf(w));
      range.setEnd(node, node.data.indexOf(w) + w.length);
      const rect = range.getBoundingClientRect();
      return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
    }
    throw new Error(w);
  }, word);
}

const dragging = (e) => e.page.evaluate(() => document.documentElement.classList.contains('tavrik-touch-dragging'));

test('with touch mode off a long press never drags', async () => {
  await edit(editor, NOTE, { unchanged: true });
  const { cdp, touch } = await touchPage(editor);
  const p = await wordPoint(editor, 'alpha');
  await touch('touchStart', [{ x: p.x, y: p.y }]);
  await settled(editor);
  assert.equal(await dragging(editor), false);
  await touch('touchEnd', []);
  assert.equal(await editor.markdown(), NOTE);
  assert.equal(await editor.page.evaluate(() => document.documentElement.classList.contains('tavrik-touch-editor')), false);
  await cdp.detach();
});

test('in touch mode a long press drags a block, and a finger that moves first does not', async () => {
  const touchEditor = await openPage(browser.browser, {
    // The page template sets the host's value (false); this page keeps true.
    init: () => Object.defineProperty(window, 'TAVRIK_TOUCH', { get: () => true, set: () => {} }),
  });
  try {
    await touchEditor.load(7, NOTE);
    assert.equal(await touchEditor.page.evaluate(() => document.documentElement.classList.contains('tavrik-touch-editor')), true);
    const { cdp, touch } = await touchPage(touchEditor);
    // Moving 9 px before the press is long enough: no drag. The engine holds
    // back moves inside its touch slop (about 15 px), so these touches are
    // the page's own events.
    let p = await wordPoint(touchEditor, 'alpha');
    await touchEditor.page.evaluate(({ x, y }) => {
      const target = document.elementFromPoint(x, y);
      const at = (dy) => [new Touch({ identifier: 1, target, clientX: x, clientY: y + dy })];
      target.dispatchEvent(new TouchEvent('touchstart', { touches: at(0), changedTouches: at(0), bubbles: true }));
      target.dispatchEvent(new TouchEvent('touchmove', { touches: at(9), changedTouches: at(9), bubbles: true, cancelable: true }));
    }, p);
    await settled(touchEditor);
    assert.equal(await dragging(touchEditor), false);
    // The same press held still starts a drag; lifting the finger where it
    // was moves nothing.
    await touchEditor.page.evaluate(({ x, y }) => {
      const target = document.elementFromPoint(x, y);
      const at = [new Touch({ identifier: 1, target, clientX: x, clientY: y })];
      target.dispatchEvent(new TouchEvent('touchstart', { touches: at, changedTouches: at, bubbles: true }));
    }, p);
    await touchEditor.page.waitForFunction(() => document.documentElement.classList.contains('tavrik-touch-dragging'));
    await touchEditor.page.evaluate(({ x, y }) => {
      const at = [new Touch({ identifier: 1, target: document.body, clientX: x, clientY: y })];
      window.dispatchEvent(new TouchEvent('touchend', { touches: [], changedTouches: at, bubbles: true, cancelable: true }));
    }, p);
    await touchEditor.page.waitForFunction(() => !document.documentElement.classList.contains('tavrik-touch-dragging'));
    assert.equal(await touchEditor.markdown(), NOTE);
    // With the engine's touch input: a long press, a move below the last
    // block and a release: the
    // paragraph goes to the end, as its own bytes.
    p = await wordPoint(touchEditor, 'alpha');
    await touch('touchStart', [{ x: p.x, y: p.y }]);
    await touchEditor.page.waitForFunction(() => document.documentElement.classList.contains('tavrik-touch-dragging'));
    const end = await touchEditor.page.evaluate(() => document.querySelector('.ProseMirror > p:last-of-type').getBoundingClientRect().bottom + 2);
    await touch('touchMove', [{ x: p.x, y: end }]);
    await touchEditor.page.waitForFunction(() => !document.querySelector('.tavrik-touch-drop-indicator')?.hidden);
    await touch('touchEnd', []);
    await touchEditor.page.waitForFunction(() => window.tavrikEditor.getMarkdown().indexOf('alpha') > window.tavrikEditor.getMarkdown().indexOf('omega'));
    const text = await touchEditor.markdown();
    assertIdentity(NOTE, text, [], [], 'touch move');
    assert.equal(await dragging(touchEditor), false);
    await cdp.detach();
  } finally {
    await touchEditor.close();
  }
});

test('the host gesture drags a block without touch events, and not in markdown mode', async () => {
  await edit(editor, NOTE, { unchanged: true });
  const gesture = (phase, x, y) => editor.page.evaluate(([p, gx, gy]) => window.tavrikEditor.touchDrag(p, gx, gy), [phase, x, y]);
  const p = await wordPoint(editor, 'alpha');
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'markdown' }));
  assert.equal(await gesture('start', p.x, p.y), false, 'disabled in markdown mode');
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'visual' }));
  assert.equal(await gesture('start', p.x, p.y), true);
  assert.equal(await dragging(editor), true);
  const end = await editor.page.evaluate(() => document.querySelector('.ProseMirror > p:last-of-type').getBoundingClientRect().bottom + 2);
  assert.equal(await gesture('move', p.x, end), true);
  await editor.page.waitForFunction(() => !document.querySelector('.tavrik-touch-drop-indicator')?.hidden);
  assert.equal(await gesture('end', p.x, end), true);
  await editor.page.waitForFunction(() => window.tavrikEditor.getMarkdown().indexOf('alpha') > window.tavrikEditor.getMarkdown().indexOf('omega'));
  assertIdentity(NOTE, await editor.markdown(), [], [], 'host gesture');
  assert.equal(await dragging(editor), false);
  assert.equal(await gesture('move', p.x, end), false, 'no drag runs any more');
  // One undo puts the block back.
  await editor.page.evaluate(() => document.querySelector('.ProseMirror').focus());
  await editor.page.keyboard.press('Control+z');
  await editor.page.waitForFunction((t) => window.tavrikEditor.getMarkdown() === t, NOTE);
});

test('a click puts the caret in the clicked block, also near the end of a long note', async () => {
  // A few kilobytes of headings, paragraphs, tasks and lists with their
  // identity lines, and a hidden line at the end.
  const line = (id) => `<!-- tavrik:block {"v":1,"id":"blk_${id}"} -->`;
  const parts = ['<!-- tavrik:document {"v":1,"id":"doc_clicks"} -->'];
  for (let i = 0; i < 8; i++) {
    parts.push(`## Section ${i} heading`, line(`h${i}`), '', `Paragraph ${i} has some words in it.`, line(`p${i}`), '',
      `- [ ] Task ${i} one <!-- tavrik:task {"v":3,"id":"tsk_a${i}"} -->`, line(`a${i}`), `- [x] Task ${i} two <!-- tavrik:task {"v":3,"id":"tsk_b${i}"} -->`, line(`b${i}`), '',
      `- item ${i} alpha`, `- item ${i} beta`, line(`l${i}`), '', line(`apart${i}`), '');
  }
  const note = parts.join('\n');
  const words = ['Section 0', 'Paragraph 0', 'Task 0 one', 'item 0 beta', 'Section 7', 'Paragraph 7', 'Task 7 one', 'Task 7 two', 'item 7 alpha', 'item 7 beta'];
  for (const word of words) {
    await edit(editor, note, { unchanged: true });
    const point = await editor.page.evaluate((w) => {
      const walker = document.createTreeWalker(document.querySelector('.ProseMirror'), NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.indexOf(w);
        if (at < 0) continue;
        node.parentElement.scrollIntoView({ block: 'center' });
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + w.length);
        const rect = range.getBoundingClientRect();
        return { x: rect.right - 1, y: rect.top + rect.height / 2 };
      }
      return null;
    }, word);
    // Apart in time, so that the engine takes no click for a double click.
    await new Promise((resolve) => setTimeout(resolve, 550));
    await editor.page.mouse.click(point.x, point.y);
    await editor.page.keyboard.type('Q');
    const typed = (await editor.markdown()).split('\n').find((l) => l.includes('Q'));
    assert.ok(typed?.includes(`${word}Q`), `clicked after "${word}", typed into ${JSON.stringify(typed)}`);
  }
});
