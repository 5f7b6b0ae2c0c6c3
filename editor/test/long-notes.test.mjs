// A long note is shown a piece at a time: its first screen at once, the rest
// while the page goes on answering. Its text is the whole note throughout,
// whatever is typed meanwhile, and once shown it is the document the whole
// text reads as.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled, settledChange, BASE } from './helpers.mjs';
import { mixedNote } from '../bench/note.mjs';
import { changedSpan, collapsed, hiddenRanges, mappedPosition, mergedRanges, nearBlocksRule } from '../src/near-blocks.js';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const other = (n) => `${BASE.replace('Plan%2Emd', '')}Long${n}%2Emd`;

// The benchmark's blocks, with blocks a careless cut would break at the end
// (blank lines and lines at the margin inside a fence, a comment and a loose
// list), the last block a paragraph.
const LONG = `${mixedNote(200 * 1024)}\`\`\`\ncode\n\nAt the margin in a fence\n\n\`\`\`\n\n<!-- a comment\n\nover blank lines\n-->\n\n- a\n\n- loose\n\nThe last paragraph.\n`;

const shownBlocks = (editor) => editor.page.$$eval('.ProseMirror > *', (blocks) => blocks.length);
// The editor nodes of the blocks shown (the view keeps each block's node on
// its element).
const shownNodes = (editor) => editor.page.$$eval('.ProseMirror > *', (blocks) => blocks.map((block) => block.pmViewDesc.node.toJSON()));
const unchanged = (editor) => editor.page.evaluate(() => window.tavrikEditor.snapshotUnchanged(false));
const changes = async (editor) => (await editor.messages()).filter((m) => m.type === 'change');

async function openWithSmallNote() {
  const editor = await openPage(browser.browser);
  await editor.load(1, '# Small\n\nA first note.\n', other(0));
  return editor;
}

// Holds every timeout the page sets from now on, until the returned call lets
// them run: the rest of a long note is then not shown in the meantime,
// however quick the page is next to the test (the note can otherwise be all
// shown before a key the test presses reaches it).
async function holdTimeouts(editor) {
  await editor.page.evaluate(() => {
    const later = window.setTimeout;
    const clear = window.clearTimeout;
    const held = new Map();
    let next = 1e9;
    window.setTimeout = (handler, delay, ...args) => {
      next += 1;
      held.set(next, [handler, delay, args]);
      return next;
    };
    window.clearTimeout = (id) => (held.delete(id) ? undefined : clear(id));
    window.__letTimeoutsRun = () => {
      window.setTimeout = later;
      window.clearTimeout = clear;
      for (const [handler, delay, args] of held.values()) later(handler, delay, ...args);
      held.clear();
    };
    // Runs the timeouts held so far and holds the ones they set.
    window.__heldRunning = 0;
    window.__runHeldTimeouts = () => {
      const count = held.size;
      for (const [handler, delay, args] of held.values()) {
        window.__heldRunning += 1;
        later(() => {
          window.__heldRunning -= 1;
          if (typeof handler === 'function') handler(...args);
        }, delay);
      }
      held.clear();
      return count;
    };
  });
  const letRun = () => editor.page.evaluate(() => window.__letTimeoutsRun());
  // A round at a time until none is left: whatever one round sets waits
  // for the next.
  letRun.stepwise = async () => {
    while (await editor.page.evaluate(() => window.__runHeldTimeouts())) {
      await editor.page.waitForFunction(() => window.__heldRunning === 0);
    }
    await letRun();
  };
  return letRun;
}

test('a long note shows its first piece at once and its whole text throughout', async () => {
  const editor = await openWithSmallNote();
  const letRun = await holdTimeouts(editor);
  assert.equal(await editor.session(2, LONG, other(1)), true);
  const first = await shownBlocks(editor);
  assert.equal(await editor.markdown(), LONG);
  assert.equal(await unchanged(editor), true);
  await letRun();
  await settled(editor);
  const all = await shownBlocks(editor);
  assert.ok(first > 0 && first < all / 4, `${first} of ${all} blocks shown at first`);
  assert.equal(await editor.markdown(), LONG);
  assert.equal(await unchanged(editor), true);
  assert.deepEqual(await changes(editor), []);

  // The document is the one the whole text reads as: an outside change at
  // the end reads the new text whole and changes the document to it.
  const shown = await shownNodes(editor);
  const longer = `${LONG}\nOne more paragraph.\n`;
  assert.equal(await editor.session(3, longer, other(1)), true);
  await settled(editor);
  const whole = await shownNodes(editor);
  assert.equal(whole.length, all + 1);
  assert.deepEqual(shown, whole.slice(0, all));
  assert.equal(await editor.markdown(), longer);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('typing while a long note is still being shown keeps the typing and the rest of the note', async () => {
  const editor = await openWithSmallNote();
  await editor.session(2, LONG, other(1));
  await editor.page.click('.ProseMirror h2');
  await editor.page.keyboard.press('End');
  await editor.page.keyboard.type(' typed');
  const typed = LONG.replace('## Section 0\n', '## Section 0 typed\n');
  assert.equal(await editor.markdown(), typed);
  assert.equal(await unchanged(editor), false);
  const change = await settledChange(editor);
  assert.equal(change.text, typed);
  assert.ok(await shownBlocks(editor) > 1000);

  // Undo takes back the typing, not the pieces shown after it.
  for (let i = 0; i < ' typed'.length; i++) await editor.page.keyboard.press('Control+z');
  assert.equal((await settledChange(editor)).text, LONG);

  // An edit in the last piece shown rewrites that block alone.
  await editor.page.click('.ProseMirror > p:last-child');
  await editor.page.keyboard.press('End');
  await editor.page.keyboard.type(' Done');
  assert.equal((await settledChange(editor)).text, LONG.replace('The last paragraph.\n', 'The last paragraph. Done\n'));
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a long note left before it is all shown comes back whole', async () => {
  const editor = await openWithSmallNote();
  await editor.session(2, LONG, other(1));
  await editor.load(3, '# Other\n\nAnother note.\n', other(2));
  assert.equal(await editor.markdown(), '# Other\n\nAnother note.\n');
  await editor.session(4, LONG, other(1));
  await settled(editor);
  assert.equal(await editor.markdown(), LONG);
  assert.match(await editor.page.$eval('.ProseMirror > p:last-child', (p) => p.textContent), /The last paragraph/);
  assert.deepEqual(await changes(editor), []);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// The source pane's text as the user edits it: `from` replaced by `to`.
const editPane = (editor, from, to) => editor.page.evaluate(([a, b]) => {
  const view = document.querySelector('.cm-content').cmTile.root.view;
  const at = view.state.doc.toString().indexOf(a);
  view.dispatch({ changes: { from: at, to: at + a.length, insert: b }, userEvent: 'input.type' });
}, [from, to]);

test('a source pane edit of a long note typed into in the editor redraws only the blocks it changed, its whole text throughout', async () => {
  const editor = await openWithSmallNote();
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
  await editor.session(2, LONG, other(1));
  await settled(editor);
  const all = await shownBlocks(editor);
  // Typed in the editor: its document is no longer the blocks it read.
  await editor.page.click('.ProseMirror h2');
  await editor.page.keyboard.press('End');
  await editor.page.keyboard.type(' typed');
  const typed = LONG.replace('## Section 0\n', '## Section 0 typed\n');
  assert.equal((await settledChange(editor)).text, typed);

  // A mark on a heading's element between the two edits, which a redraw
  // (or the note shown again a piece at a time) would replace.
  await editor.page.$$eval('.ProseMirror h2', (headings) => { headings[headings.length >> 1].tavrikKept = true; });
  const edited = typed.replace('The last paragraph.', 'The last paragraph, edited.');
  await editPane(editor, 'The last paragraph.', 'The last paragraph, edited.');
  // Any call that reads the document takes the pane's text in first.
  await editor.page.evaluate(() => window.tavrikEditor.selectionRect());
  assert.equal(await shownBlocks(editor), all);
  assert.equal(await editor.page.$$eval('.ProseMirror h2', (headings) => headings.some((heading) => heading.tavrikKept === true)), true);
  assert.equal(await editor.markdown(), edited);
  await settled(editor);
  assert.equal(await editor.markdown(), edited);
  assert.equal((await changes(editor)).at(-1).text, edited);
  const shown = await shownNodes(editor);

  // The document is the one the text reads as when opened, and an edit in
  // the editor after it writes the note from the right bytes.
  await editor.session(3, edited, other(2));
  await settled(editor);
  assert.deepEqual(shown, await shownNodes(editor));
  await editor.session(4, edited, other(1));
  await settled(editor);
  await editor.page.click('.ProseMirror > p:last-child');
  await editor.page.keyboard.press('End');
  await editor.page.keyboard.type(' Done');
  assert.equal((await settledChange(editor)).text, edited.replace('edited.\n', 'edited. Done\n'));
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('an outside change of a long note redraws only the blocks it changed', async () => {
  const editor = await openWithSmallNote();
  await editor.session(2, LONG, other(1));
  await settled(editor);
  // A mark on the last heading's element, which a redraw would replace.
  await editor.page.$$eval('.ProseMirror h2', (headings) => { headings.at(-1).tavrikKept = true; });
  const changed = LONG.replace('Paragraph 5:', 'Paragraph five:');
  assert.equal(await editor.session(3, changed, other(1)), true);
  await settled(editor);
  assert.equal(await editor.markdown(), changed);
  assert.equal(await editor.page.$$eval('.ProseMirror h2', (headings) => headings.at(-1).tavrikKept === true), true);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a long note\'s list items leave the page with their blocks', async () => {
  const editor = await openWithSmallNote();
  await editor.session(2, LONG, other(1));
  await settled(editor);
  const items = () => editor.page.$$eval('.ProseMirror .milkdown-list-item-block', (found) => found.length);
  const shown = await items();
  assert.ok(shown > 500, `${shown} items shown`);
  // An outside change that removes one item, then a switch to a note of none.
  assert.equal(await editor.session(3, LONG.replace('- loose\n\n', ''), other(1)), true);
  assert.equal(await items(), shown - 1);
  await editor.load(4, '# Other\n\nNo lists here.\n', other(2));
  assert.equal(await items(), 0);
  assert.equal(await editor.page.$$eval('.ProseMirror > *', (blocks) => blocks.length), 2);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// A note of thousands of tasks, all checked by an outside change (the task
// board's command for a section): every label is drawn anew. A label's icon
// that carried an id had it once per label, and each label put in or taken
// out made the engine look again at every other one: seconds of work. The
// ids of the page stay its own.
test('a note of 5,000 tasks checked from outside redraws its labels without one id repeated', async () => {
  const editor = await openWithSmallNote();
  const count = 5000;
  const open = `# Section\n\n${Array.from({ length: count }, (_, t) => `- [ ] Section task ${t}\n`).join('')}`;
  const id = (t) => `tsk_${t.toString(16).padStart(32, '0')}`;
  const done = `# Section\n\n${Array.from({ length: count }, (_, t) => `- [x] Section task ${t} <!-- tavrik:task {"v":3,"id":"${id(t)}"} -->\n`).join('')}`;
  await editor.session(2, open, other(1));
  await settled(editor);
  assert.equal(await editor.session(3, done, other(1)), true);
  await settled(editor);
  assert.equal(await editor.markdown(), done);
  const shown = await editor.page.evaluate(() => {
    const ids = [...document.querySelectorAll('[id]')].map((element) => element.id);
    return {
      checked: document.querySelectorAll('.ProseMirror .milkdown-list-item-block .label.checked').length,
      repeated: ids.length - new Set(ids).size,
    };
  });
  assert.deepEqual(shown, { checked: count, repeated: 0 });
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// Which blocks are laid out, and a block's place in the note (its top from
// the note's top, whatever the scroll).
const visibilities = (editor) => editor.page.$$eval('.ProseMirror > *', (blocks) => blocks.map((block) => (getComputedStyle(block).display === 'none' ? 'hidden' : 'visible')));
const laidOut = (editor, at) => editor.page.$eval(`.ProseMirror > :nth-child(${at + 1})`, (block) => getComputedStyle(block).display !== 'none');
const placeOf = (editor, at) => editor.page.$eval(`.ProseMirror > :nth-child(${at + 1})`, (block) => block.getBoundingClientRect().top + window.scrollY);
// Once the shown blocks and the scroll have held still for a few frames.
const still = (editor) => editor.page.evaluate(() => new Promise((done) => {
  let last = null;
  let same = 0;
  const step = () => {
    const now = `${document.getElementById('tavrik-near-blocks').textContent} ${window.scrollY}`;
    same = now === last ? same + 1 : 0;
    last = now;
    if (same >= 3) done();
    else requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}));
// The laid-out block at the view's line `y` (or the first below it in
// view), kept as window.__marked, and its top; null in a run of hidden ones.
const markAt = (editor, y) => editor.page.evaluate((line) => {
  const root = document.querySelector('.ProseMirror');
  const block = [...root.children].find((b) => getComputedStyle(b).display !== 'none' && b.getBoundingClientRect().bottom > line);
  window.__marked = block;
  const top = block?.getBoundingClientRect().top;
  return top < window.innerHeight ? { at: [...root.children].indexOf(block), top } : null;
}, y);
const markedTop = (editor) => editor.page.evaluate(() => window.__marked.getBoundingClientRect().top);
// The scroll bar dragged to `fraction` of the note.
const dragTo = (editor, fraction) => editor.page.evaluate((f) => window.scrollTo(0, (document.documentElement.scrollHeight - window.innerHeight) * f), fraction);

test('a long note lays out only the blocks near the view, the selection and its two ends', async () => {
  const editor = await openWithSmallNote();
  assert.deepEqual([...new Set(await visibilities(editor))], ['visible']);
  await editor.session(2, LONG, other(1));
  await settled(editor);
  await still(editor);
  const all = await visibilities(editor);
  const far = Math.floor(all.length / 2);
  assert.equal(all[0], 'visible');
  assert.equal(all.at(-1), 'visible');
  assert.equal(all[far], 'hidden');
  assert.ok(all.filter((v) => v === 'hidden').length > all.length / 2, `${all.filter((v) => v === 'hidden').length} of ${all.length} blocks hidden`);

  // Scrolled away, the first screen's blocks leave the layout, those come
  // into view are laid out; back again, the first screen's are where they
  // were.
  const early = all.findLastIndex((v, i) => i < 200 && v === 'visible') - 10;
  assert.ok(early > 30, `blocks to ${early + 10} shown at the top`);
  const place = await placeOf(editor, early);
  await dragTo(editor, 0.5);
  await still(editor);
  assert.ok(await markAt(editor, 300), 'blocks in view');
  assert.equal(await laidOut(editor, early), false);
  await editor.page.evaluate(() => window.scrollTo(0, 0));
  await still(editor);
  assert.equal(await laidOut(editor, early), true);
  assert.ok(Math.abs(await placeOf(editor, early) - place) < 1, `${await placeOf(editor, early)} for ${place}`);

  // A selection put in a hidden block lays it out; Ctrl+End reaches the end.
  const elsewhere = far + 400;
  assert.equal(await laidOut(editor, elsewhere), false);
  await editor.page.$eval(`.ProseMirror > :nth-child(${elsewhere + 1})`, (block) => getSelection().collapse(block, 0));
  await editor.page.waitForFunction((at) => getComputedStyle(document.querySelector(`.ProseMirror > :nth-child(${at + 1})`)).display !== 'none', elsewhere);
  await editor.page.focus('.ProseMirror');
  await editor.page.keyboard.press('Control+End');
  await editor.page.keyboard.type(' Typed');
  assert.equal((await settledChange(editor)).text, LONG.replace('The last paragraph.\n', 'The last paragraph. Typed\n'));

  // Typing over a selection from a hidden block to the end replaces all of it.
  const texts = await editor.page.$$eval('.ProseMirror > *', (blocks) => blocks.map((block) => block.textContent));
  await editor.page.$eval(`.ProseMirror > :nth-child(${elsewhere + 1})`, (block) => getSelection().collapse(block, 0));
  await editor.page.keyboard.press('Control+Shift+End');
  await editor.page.keyboard.type('X');
  const cut = (await settledChange(editor)).text;
  assert.deepEqual(await editor.page.$$eval('.ProseMirror > *', (blocks) => blocks.map((block) => block.textContent)),
    [...texts.slice(0, elsewhere), 'X']);
  assert.ok(!cut.includes('The last paragraph.') && cut.includes(texts[elsewhere - 1]), cut.slice(-200));
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// All of a long note selected lays out only the blocks near the view and
// the selection's two ends; the blocks scrolled to are laid out and
// selected; typing, and a composition, replace all of it.
test('all of a long note selected keeps its far blocks out of layout, the blocks in view selected', async () => {
  const editor = await openWithSmallNote();
  await editor.session(2, LONG, other(1));
  await settled(editor);
  const blocks = await shownBlocks(editor);
  const inView = () => editor.page.evaluate(() => {
    const shown = [...document.querySelector('.ProseMirror').children]
      .filter((b) => getComputedStyle(b).display !== 'none' && b.getBoundingClientRect().bottom > 0 && b.getBoundingClientRect().top < innerHeight);
    // Selected in the page's selection, or drawn selected by the page.
    const looksSelected = (b) => getSelection().containsNode(b, true) || getComputedStyle(b).boxShadow.includes('inset');
    return { count: shown.length, selected: shown.every(looksSelected) };
  });
  for (const replace of ['key', 'composition']) {
    await editor.page.click('.ProseMirror > p');
    await editor.page.keyboard.press('Control+a');
    await still(editor);
    const hidden = (await visibilities(editor)).filter((v) => v === 'hidden').length;
    assert.ok(hidden > blocks / 2, `${hidden} of ${blocks} blocks hidden`);
    for (const fraction of [0.3, 0.7]) {
      await dragTo(editor, fraction);
      await still(editor);
      const view = await inView();
      assert.ok(view.count > 3 && view.selected, `${JSON.stringify(view)} at ${fraction} of the note`);
    }
    if (replace === 'key') {
      await editor.page.keyboard.type('X');
    } else {
      const cdp = await editor.page.context().newCDPSession(editor.page);
      await cdp.send('Input.imeSetComposition', { text: 'X', selectionStart: 1, selectionEnd: 1 });
      await cdp.send('Input.insertText', { text: 'X' });
    }
    assert.match((await settledChange(editor)).text, /^(## )?X\n(<!-- tavrik:block [^\n]* -->\n)?$/, replace);
    assert.equal(await shownBlocks(editor), 1, replace);
    await editor.session(3, LONG, other(1));
    await settled(editor);
  }
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// Ctrl+Z after a cut of all of a long note brings every block back at once:
// the selection the editor then sets into the page finds the far ones out
// of layout (the engine would lay out the whole note to place it, minutes
// in the program's engine), and once settled the note has its height again.
test('an undo of a cut of all of a long note puts it back with its far blocks out of layout', async () => {
  const editor = await openWithSmallNote();
  await editor.session(2, LONG, other(1));
  await settled(editor);
  await still(editor);
  const height = () => editor.page.evaluate(() => document.documentElement.scrollHeight);
  const before = await height();
  await editor.page.click('.ProseMirror > p');
  await editor.page.keyboard.press('Control+a');
  await editor.page.keyboard.press('Control+x');
  await editor.page.waitForFunction(() => window.__posted.some((text) => JSON.parse(text).type === 'copy'));
  assert.equal((await settledChange(editor)).text.includes('The last paragraph.'), false, 'cut');
  // The far middle block's layout each time the page's selection is set.
  await editor.page.evaluate(() => {
    window.__farAtSelection = [];
    for (const name of ['collapse', 'extend', 'setBaseAndExtent', 'addRange']) {
      const set = Selection.prototype[name];
      Selection.prototype[name] = function (...args) {
        const blocks = document.querySelector('.ProseMirror').children;
        if (blocks.length > 200) window.__farAtSelection.push(getComputedStyle(blocks[blocks.length >> 1]).display);
        return set.apply(this, args);
      };
    }
  });
  await editor.page.keyboard.press('Control+z');
  assert.equal((await settledChange(editor)).text, LONG, 'put back byte for byte');
  const far = await editor.page.evaluate(() => window.__farAtSelection);
  assert.ok(far.length > 0 && far.every((display) => display === 'none'), JSON.stringify(far));
  await still(editor);
  // The blocks put back and never laid out since stand at an estimated
  // height; a hidden run left without its margin would take most of it.
  assert.ok(Math.abs(await height() - before) < before * 0.1, `${await height()} high, ${before} before the cut`);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a long note\'s view holds still while far blocks leave and join the layout', async () => {
  const editor = await openWithSmallNote();
  await editor.session(2, LONG, other(1));
  await settled(editor);
  // Into the middle by the scroll bar, among blocks never laid out, then a
  // step at a time up (their heights are known only once laid out) and down
  // again, past several moves of the shown blocks.
  await dragTo(editor, 0.6);
  await still(editor);
  const start = await markAt(editor, 300);
  assert.ok(start, 'blocks in view after the drag');
  const rules = new Set();
  for (const step of [...Array(24).fill(-240), ...Array(24).fill(240)]) {
    const before = await markAt(editor, 200);
    assert.ok(before, `blocks in view at ${await editor.page.evaluate(() => window.scrollY)}`);
    await editor.page.evaluate((by) => window.scrollBy(0, by), step);
    await still(editor);
    rules.add(await editor.page.$eval('#tavrik-near-blocks', (style) => style.textContent));
    const after = await markedTop(editor);
    assert.ok(Math.abs(after - (before.top - step)) < 1, `block ${before.at} at ${after}, was ${before.top}, scrolled ${step}`);
  }
  assert.ok(rules.size > 4, `${rules.size} choices of the shown blocks`);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('typing at the top, in the middle and at the end of a long note writes the note, the caret reported where it is', async () => {
  const editor = await openWithSmallNote();
  await editor.session(2, LONG, other(1));
  await settled(editor);
  let expected = LONG;
  const typeAtEnd = async (selector, typed) => {
    await editor.page.click(selector);
    await editor.page.keyboard.press('End');
    await editor.page.keyboard.type(typed);
  };
  await typeAtEnd('.ProseMirror h2', ' top');
  expected = expected.replace('## Section 0\n', '## Section 0 top\n');
  assert.equal((await settledChange(editor)).text, expected);

  // A paragraph in the middle, reached by the scroll bar, typed into, a new
  // block made after it and the typing undone in part.
  await dragTo(editor, 0.5);
  await still(editor);
  // The blocks of the new place are laid out a frame or more after the drag.
  // The paragraph taken is the laid-out one whole in view nearest its
  // middle: where the drag lands depends on the heights the page estimated
  // for the blocks never laid out, and a band narrower than the view can
  // fall between two runs of paragraphs.
  const paragraph = await (await editor.page.waitForFunction(() => {
    const middle = window.innerHeight / 2;
    const distance = (rect) => Math.abs((rect.top + rect.bottom) / 2 - middle);
    const found = [...document.querySelectorAll('.ProseMirror > p')]
      .map((p) => ({ p, rect: p.getBoundingClientRect() }))
      .filter(({ p, rect }) => rect.height > 0 && rect.top >= 0 && rect.bottom <= window.innerHeight
        && getComputedStyle(p).contentVisibility === 'visible')
      .sort((a, b) => distance(a.rect) - distance(b.rect))[0];
    if (!found) return null;
    const { p, rect } = found;
    return { n: Number(p.textContent.match(/^Paragraph (\d+):/)[1]), x: rect.left + 20, y: rect.bottom - 8 };
  })).jsonValue();
  await editor.page.mouse.click(paragraph.x, paragraph.y);
  await editor.page.keyboard.press('End');
  await editor.page.keyboard.type(' middle');
  await editor.page.keyboard.press('Enter');
  await editor.page.keyboard.type('A new block');
  const line = new RegExp(`(\\(https://example\\.com/${paragraph.n}\\)\\.)(\\n<!-- tavrik:block [^\\n]* -->\\n\\n)`);
  expected = expected.replace(line, '$1 middle$2A new block\n\n');
  assert.equal((await settledChange(editor)).text, expected);
  const caret = await editor.page.evaluate(() => {
    const rect = window.tavrikEditor.selectionRect();
    const block = getSelection().focusNode.parentElement.closest('.ProseMirror > *').getBoundingClientRect();
    return { inBlock: rect.top >= block.top - 1 && rect.bottom <= block.bottom + 1, inView: rect.top >= 0 && rect.bottom <= window.innerHeight };
  });
  assert.deepEqual(caret, { inBlock: true, inView: true });

  await editor.page.keyboard.press('Control+End');
  await editor.page.keyboard.type(' end');
  expected = expected.replace('The last paragraph.\n', 'The last paragraph. end\n');
  assert.equal((await settledChange(editor)).text, expected);
  assert.ok(await editor.page.evaluate(() => {
    const rect = window.tavrikEditor.selectionRect();
    return rect.top >= 0 && rect.bottom <= window.innerHeight;
  }), 'the caret at the end in view');
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a jump to a far heading of a long note lands on it and stays', async () => {
  const editor = await openWithSmallNote();
  await editor.session(2, LONG, other(1));
  await settled(editor);
  const headings = JSON.parse(await editor.page.evaluate(() => window.tavrikEditor.getOutline()));
  for (const heading of [headings[Math.floor(headings.length * 0.7)], headings[Math.floor(headings.length * 0.3)]]) {
    assert.equal(await editor.page.evaluate((position) => window.tavrikEditor.scrollToHeading(position), heading.position), true);
    await still(editor);
    const { top, margin } = await editor.page.evaluate((text) => {
      const found = [...document.querySelectorAll('.ProseMirror > h2')].find((h) => h.textContent === text);
      return { top: found.getBoundingClientRect().top, margin: parseFloat(getComputedStyle(found).scrollMarginTop) };
    }, heading.text);
    assert.ok(Math.abs(top - margin) < 2, `${heading.text} at ${top}`);
  }
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a block of a long note is offered only places laid out to move to', async () => {
  const editor = await openWithSmallNote();
  await editor.session(2, LONG, other(1));
  await settled(editor);
  await editor.page.click('.ProseMirror > p');
  await editor.page.evaluate(() => window.tavrikEditor.runCommand('move-block'));
  await editor.page.waitForFunction(() => document.querySelector('.tavrik-block-move-target')?.style.top);
  // The far places are not offered at some place of the view; those
  // offered lie one under another.
  const offered = () => editor.page.$$eval('.tavrik-block-move-target', (buttons) => ({
    all: buttons.length,
    tops: buttons.filter((b) => !b.hidden).map((b) => parseFloat(b.style.top)),
  }));
  const { all, tops } = await offered();
  assert.ok(tops.length > 10 && tops.length < all / 2, `${tops.length} of ${all} places offered`);
  assert.ok(tops.every((top, i) => i === 0 || top > tops[i - 1]), JSON.stringify(tops));
  // Scrolled to the middle, the places there are offered.
  await dragTo(editor, 0.5);
  await still(editor);
  await editor.page.waitForFunction(() => [...document.querySelectorAll('.tavrik-block-move-target')].some((b) => !b.hidden && parseFloat(b.style.top) > window.scrollY));
  const later = await offered();
  assert.ok(later.tops.every((top, i) => i === 0 || top > later.tops[i - 1]), JSON.stringify(later.tops));
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// The page does a key's work over a long note once while idle after showing
// it, on edits made aside: that leaves the note, the host's text and the
// undo history as they were, and the keys typed after it are written as
// they are typed, at the note's start and at its end.
test('a long note\'s keys\' work done aside while the page is idle changes nothing the keys then write', async () => {
  const editor = await openWithSmallNote();
  await editor.page.evaluate(() => {
    window.__walked = 0;
    new MutationObserver((records) => {
      window.__walked += records.filter((r) => r.oldValue === null).length;
    }).observe(document.getElementById('editor'), { subtree: true, attributes: true, attributeOldValue: true, attributeFilter: ['data-warm-keys'] });
  });
  await editor.session(2, LONG, other(1));
  await settled(editor);
  // Its three rounds done: each ends with the view's walk.
  await editor.page.waitForFunction(() => window.__walked >= 3, null, { polling: 100 });
  assert.deepEqual(await changes(editor), []);
  assert.equal(await editor.markdown(), LONG);
  assert.equal(await unchanged(editor), true);
  assert.equal(await editor.page.$eval('.ProseMirror', (root) => root.hasAttribute('data-warm-keys')), false);

  let expected = LONG;
  await editor.page.click('.ProseMirror h2');
  await editor.page.keyboard.press('End');
  await editor.page.keyboard.type(' top');
  expected = expected.replace('## Section 0\n', '## Section 0 top\n');
  assert.equal((await settledChange(editor)).text, expected);
  await editor.page.keyboard.press('Control+z');
  assert.equal((await settledChange(editor)).text, LONG, 'one undo takes back the typing, and only it');
  await editor.page.keyboard.press('Control+End');
  await editor.page.keyboard.type(' end');
  expected = LONG.replace('The last paragraph.\n', 'The last paragraph. end\n');
  assert.equal((await settledChange(editor)).text, expected);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a copy of all of a long note is its whole text', async () => {
  const editor = await openWithSmallNote();
  await editor.page.evaluate(() => document.addEventListener('copy', (event) => {
    window.__copied = event.clipboardData.getData('text/plain');
  }));
  await editor.session(2, LONG, other(1));
  await settled(editor);
  await dragTo(editor, 0.5);
  await still(editor);
  await editor.page.mouse.click(640, 300);
  await editor.page.keyboard.press('Control+a');
  await editor.page.keyboard.press('Control+c');
  // Every block's text, in order, to the last: in the copy event's data, or
  // (a long selection's copy) in the copy handed to the host.
  await editor.page.waitForFunction(() => window.__copied || window.__posted.some((text) => JSON.parse(text).type === 'copy'));
  const copied = await editor.page.evaluate(() => window.__copied
    || JSON.parse(window.__posted.find((text) => JSON.parse(text).type === 'copy')).text);
  const numbers = [...copied.matchAll(/(?:Section|Task number|item|code line|Paragraph) (\d+)|\| (\d+) \|/g)].map((m) => Number(m[1] ?? m[2]));
  assert.deepEqual(numbers, Array.from({ length: LONG.split('tavrik:block').length - 1 }, (_, i) => i));
  assert.match(copied, /The last paragraph\.\n*$/);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a long note in the Markdown mode keeps its far blocks hidden', async () => {
  const editor = await openWithSmallNote();
  await editor.session(2, LONG, other(1));
  await settled(editor);
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'markdown' }));
  // The editor is not displayed: its blocks have no place, which must not
  // read as all of them in view.
  await editor.page.evaluate(() => new Promise((done) => {
    window.dispatchEvent(new Event('resize'));
    requestAnimationFrame(() => requestAnimationFrame(done));
  }));
  const all = await visibilities(editor);
  assert.ok(all.filter((v) => v === 'hidden').length > all.length / 2, `${all.filter((v) => v === 'hidden').length} of ${all.length} blocks hidden`);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('the shown ranges of a long note\'s blocks are merged and sorted', () => {
  const cases = [
    [[], []],
    [[[5, 9]], [[5, 9]]],
    [[[30, 40], [1, 20]], [[1, 20], [30, 40]]],
    [[[1, 20], [21, 30]], [[1, 30]]], // adjoining
    [[[1, 20], [10, 15]], [[1, 20]]], // within
    [[[1, 20], [15, 40], [38, 50]], [[1, 50]]],
    [[[1, 20], [9, 3]], [[1, 20]]], // empty
  ];
  for (const [given, merged] of cases) assert.deepEqual(mergedRanges(given), merged, JSON.stringify(given));
});

test('the hidden runs of a long note are those between the shown ranges, each with its margin', () => {
  const cases = [
    [[[1, 20], [81, 100]], 100, [[21, 80]]],
    [[[1, 20], [30, 40], [81, 100]], 100, [[21, 29], [41, 80]]],
    [[[1, 100]], 100, []],
    [[[1, 20]], 30, [[21, 30]]],
    [[], 3, [[1, 3]]],
  ];
  for (const [shown, count, hidden] of cases) assert.deepEqual(hiddenRanges(shown, count), hidden, JSON.stringify(shown));
  const rule = nearBlocksRule([[1, 20], [81, 100]], [[21, 80]], [[81, 1234.567]]);
  assert.match(rule, /^@media screen \{/);
  assert.match(rule, /:nth-child\(n\+21\):nth-child\(-n\+80\) \{ display: none !important; \}/);
  assert.match(rule, /:nth-child\(81\) \{ margin-top: 1234\.57px !important; \}/);
  assert.equal(nearBlocksRule([]), '');
  assert.deepEqual([[16, 24], [24, 16], [-8, 16], [-8, -4], [0, 0]].map(([a, b]) => collapsed(a, b)), [24, 24, 8, -8, 0]);
});

test('a long note\'s shown positions follow the blocks across a change', () => {
  const nodes = (names) => ({ content: { content: names } });
  const [a, b, c, d, e, x, y] = ['a', 'b', 'c', 'd', 'e', 'x', 'y'].map((name) => ({ name }));
  const cases = [
    // before, after, span, [position before, after]...
    [[a, b, c, d], [a, b, c, d], { start: 4, oldEnd: 4, newEnd: 4 }, [[1, 1], [4, 4]]],
    [[a, b, c, d], [a, x, b, c, d], { start: 1, oldEnd: 1, newEnd: 2 }, [[1, 1], [2, 3], [4, 5]]], // one put in
    [[a, b, c, d, e], [a, d, e], { start: 1, oldEnd: 3, newEnd: 1 }, [[1, 1], [2, 2], [3, 2], [4, 2], [5, 3]]], // two taken out
    [[a, b, c, d], [a, x, y, d], { start: 1, oldEnd: 3, newEnd: 3 }, [[2, 2], [3, 3], [4, 4]]], // two replaced
    [[a, b], [a, b, x, y], { start: 2, oldEnd: 2, newEnd: 4 }, [[1, 1], [2, 2]]], // pieces at the end
  ];
  for (const [before, after, span, positions] of cases) {
    const found = changedSpan(nodes(before), nodes(after));
    assert.deepEqual(found, span, JSON.stringify(after));
    for (const [from, to] of positions) assert.equal(mappedPosition(from, found), to, `${from} in ${JSON.stringify(after)}`);
  }
});

// The editor reads a caret the keys move on the page's next turn: a piece
// shown before then must not put the caret it knew back (typing then went
// to where the caret was before the move). That turn is held here until the
// rest is shown, as a busy page holds it; the pieces wait for the key.
test('a caret moved while a long note is still being shown stays where the keys put it', async () => {
  const editor = await openWithSmallNote();
  const letRun = await holdTimeouts(editor);
  await editor.session(2, LONG, other(1));
  await editor.page.focus('.ProseMirror');
  await editor.page.evaluate(() => {
    window.held = (event) => event.stopImmediatePropagation();
    document.addEventListener('selectionchange', window.held, true);
  });
  const shown = await shownBlocks(editor);
  await editor.page.keyboard.press('End');
  await letRun();
  await settled(editor);
  assert.ok(shown < await shownBlocks(editor), `${shown} blocks shown at the key`);
  await editor.page.evaluate(() => document.removeEventListener('selectionchange', window.held, true));
  await editor.page.keyboard.type(' typed');
  const [first, ...rest] = LONG.split('\n');
  assert.equal((await settledChange(editor)).text, [`${first} typed`, ...rest].join('\n'));
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// Task lines spread through a long note, none with a marker yet.
const PARAGRAPH = 'A paragraph of plain words between the tasks, long enough that the note runs to hundreds of kilobytes. '.repeat(2).trim();
const unmarkedTasks = (count) => `# Tasks\n\n${Array.from({ length: count }, (_, t) => `${PARAGRAPH}\n\n- [ ] Task ${t}\n\n`).join('')}The last paragraph.\n`;

// The browser may handle a key before the page's timers: one typed just as
// the note is set is an edit of it, never taken as part of the text given.
test('keys typed into a long note before the page has ended setting it reach the host, every task line with its marker', async () => {
  const editor = await openWithSmallNote();
  const count = 2000;
  const note = unmarkedTasks(count);
  const typed = note.replace('# Tasks\n', '# Tasks typed\n');
  const letRun = await holdTimeouts(editor);
  await editor.session(2, note, other(1));
  await editor.page.focus('.ProseMirror');
  await editor.page.keyboard.press('End');
  await editor.page.keyboard.type(' typed');
  // The pause after the keys comes in the first rounds of the page's timers,
  // while the rest of the note is still to be shown.
  await letRun.stepwise();
  await settled(editor);
  assert.notEqual((await changes(editor)).length, 0, 'the keys were reported');
  const change = await settledChange(editor);
  const lines = change.text.split('\n').filter((line) => line.startsWith('- ['));
  assert.equal(lines.filter((line) => !line.includes('<!-- tavrik:task ')).length, 0);
  assert.equal(change.text.replace(/ <!-- tavrik:task [^>]*-->/g, ''), typed);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// Typed into as it opens (at the end of its first line, the caret's place
// then), the note is left before all of it is shown, or shown to its end:
// every task line has its marker in the page's text, the typing kept.
for (const left of [false, true]) {
  test(`task lines of a long note typed into while it is still being shown all get their markers, ${left ? 'the note left before its end is shown' : 'once all of it is shown'}`, async () => {
    const editor = await openWithSmallNote();
    const count = 2000;
    const note = unmarkedTasks(count);
    // Shown to its end: the pieces wait for the typing.
    const letRun = left ? null : await holdTimeouts(editor);
    await editor.session(2, note, other(1));
    await editor.page.focus('.ProseMirror');
    await editor.page.keyboard.press('End');
    await editor.page.keyboard.type(' typed');
    let change;
    if (left) {
      // The pause after the typing gives the references.
      await editor.page.waitForFunction(() => window.__posted.some((posted) => posted.includes('tavrik:task')));
      // On a loaded machine the rest may all be shown by then: the note is
      // then left as a whole, which must give the same text.
      change = (await changes(editor)).at(-1);
      await editor.load(3, '# Other\n\nAnother note.\n', other(2));
    } else {
      // Typed while part of the note is still to be shown (two blocks a task).
      const shown = await shownBlocks(editor);
      assert.ok(shown < 2 * count, `${shown} blocks shown when typed`);
      await letRun();
      change = await settledChange(editor);
    }
    const lines = change.text.split('\n').filter((line) => line.startsWith('- ['));
    const ids = lines.map((line) => /^- \[ \] Task \d+ <!-- tavrik:task \{"v":3,"id":"(tsk_[0-9a-f]{32})"\} -->$/.exec(line)?.[1]);
    assert.equal(lines.length, count);
    assert.deepEqual(lines.filter((_, t) => !ids[t]).slice(0, 3), []);
    assert.equal(new Set(ids).size, count);
    // Nothing else moved: without the markers the text is the note typed into.
    assert.equal(change.text.replace(/ <!-- tavrik:task [^>]*-->/g, ''), note.replace('# Tasks\n', '# Tasks typed\n'));
    if (left) {
      // Back to it: the rest is shown with the markers its text was given.
      await editor.session(4, change.text, other(1));
      await settled(editor);
      assert.equal(await editor.markdown(), change.text);
      assert.deepEqual((await changes(editor)).filter((c) => c.text !== change.text && c.generation === 4), []);
    } else {
      assert.equal(await editor.markdown(), change.text);
      // The caret stayed where the typing left it.
      await editor.page.keyboard.type(' on');
      assert.equal((await settledChange(editor)).text, change.text.replace('# Tasks typed\n', '# Tasks typed on\n'));
    }
    assert.deepEqual(editor.errors, []);
    await editor.close();
  });
}
