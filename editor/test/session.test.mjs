// The document session: exact round trips, front matter, the session cache
// and switching, the guard, identity comments.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled, settledChange, notReport, waitFor, BASE } from './helpers.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const other = (n) => `${BASE.replace('Plan%2Emd', '')}Note${n}%2Emd`;
// Once the page has drawn what it shows now (two frames on: see the page's
// own wait for a new note to be drawn).
const drawn = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

test('an unchanged text comes back byte for byte and is not reported as a change', async () => {
  const editor = await openPage(browser.browser);
  const texts = [
    '* a\n+ b\n\n\n__strong__ and *em* \\# not a heading\r\n',
    '<!-- tavrik:document {"v":1,"id":"doc_1"} -->\n# Title\n\n- [ ] Task <!-- tavrik:task {"v":3,"id":"tsk_1"} -->\n',
    'Picture ![](a.png) and ![alt](b.png "title")\n',
    '',
  ];
  for (const [i, markdown] of texts.entries()) {
    assert.equal(await editor.session(i + 1, markdown, other(i)), true);
    assert.equal(await editor.markdown(), markdown);
  }
  // The last load reports "rendered" a frame or two later; let it arrive
  // before counting what the repeated session posts.
  await editor.page.waitForFunction((g) => window.__posted.some((text) => { const m = JSON.parse(text); return m.type === 'rendered' && m.generation === g; }), texts.length);
  await editor.clear();
  // The same text again for the same document: only "rendered".
  assert.equal(await editor.session(9, texts.at(-1), other(texts.length - 1)), true);
  await settled(editor);
  assert.deepEqual((await editor.messages()).filter(notReport).map((m) => [m.type, m.generation]), [['rendered', 9]]);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('front matter is kept as loaded and its tags are shown', async () => {
  const editor = await openPage(browser.browser);
  const header = '---\ntitle:   Plan\ntags: [work, "home"]\n---\n';
  await editor.session(1, `${header}# Head\n\nBody text\n`);
  assert.deepEqual(await editor.page.$$eval('#note-tags span', (spans) => spans.map((s) => s.textContent)), ['#work', '#home']);
  assert.equal(await editor.page.$eval('#note-tags', (row) => row.hidden), false);
  await editor.page.click('.ProseMirror p');
  await editor.page.keyboard.press('End');
  await editor.page.keyboard.type(' more');
  const change = await settledChange(editor);
  assert.ok(change.text.startsWith(`${header}# Head`), change.text);
  assert.match(change.text, /Body text more/);
  assert.equal(await editor.markdown(), change.text);

  // Content without a name line is no front matter: it goes into the editor.
  await editor.session(2, '---\njust words\n---\n', other(1));
  assert.equal(await editor.page.$eval('#note-tags', (row) => row.hidden), true);
  assert.match(await editor.page.$eval('.ProseMirror', (e) => e.textContent), /just words/);
  await editor.close();
});

test('the leading cover and icon lines stay first whatever is typed at the start', async () => {
  const editor = await openPage(browser.browser);
  const header = '<!-- tavrik:cover {"v":1,"image":"p.png"} -->\n<!-- tavrik:icon {"v":1,"emoji":"x"} -->\n\n';
  await editor.session(1, `${header}First line\n\nSecond\n`);
  assert.equal(await editor.markdown(), `${header}First line\n\nSecond\n`);
  assert.doesNotMatch(await editor.page.$eval('.ProseMirror', (e) => e.textContent), /tavrik:cover|tavrik:icon/);
  // Typed at the start of the first visible line.
  await editor.page.click('.ProseMirror p', { position: { x: 1, y: 4 } });
  await editor.page.keyboard.type('New ');
  const change = await settledChange(editor);
  assert.equal(change.text, `${header}New First line\n\nSecond\n`);
  assert.equal(await editor.markdown(), change.text);
  await editor.close();
});

test('switching documents keeps each one in the session cache', async () => {
  const editor = await openPage(browser.browser);
  const { page } = editor;
  const undo = () => page.keyboard.press('Control+z');
  const content = () => page.$eval('.ProseMirror', (e) => e.textContent);

  await editor.session(1, 'First note\n', other(0));
  await page.click('.ProseMirror p');
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  const edited = await editor.markdown();
  await editor.session(2, 'Second note\n', other(1));
  assert.equal(await content(), 'Second note');

  // Back with the text the page had: state and undo history come back.
  await editor.session(3, edited, other(0));
  assert.equal(await content(), 'First note!');
  await page.focus('.ProseMirror');
  await undo();
  assert.equal(await content(), 'First note');

  // Back with a changed text: a fresh start with no history to undo.
  await editor.session(4, 'Second note, changed\n', other(1));
  await page.focus('.ProseMirror');
  await undo();
  assert.equal(await content(), 'Second note, changed');

  // Sixty-four other documents push the first one out of the cache.
  await editor.session(5, 'Kept\n', other(100));
  await page.click('.ProseMirror p');
  await page.keyboard.type('x');
  const kept = await editor.markdown();
  for (let i = 0; i < 64; i++) await editor.session(10 + i, `Note ${i}\n`, other(200 + i));
  await editor.session(80, kept, other(100));
  await page.focus('.ProseMirror');
  await undo();
  assert.equal(await editor.markdown(), kept, 'the evicted document starts without history');
  await editor.close();
});

test('a session that would overwrite the user\'s edit is refused', async () => {
  const editor = await openPage(browser.browser);
  await editor.session(1, 'Original\n');
  await editor.page.click('.ProseMirror p');
  await editor.page.keyboard.press('End');
  await editor.page.keyboard.type(' typed');
  const current = (await settledChange(editor)).text;
  await editor.clear();
  assert.equal(await editor.session(2, 'From disk\n', BASE, '', null, 'Original\n'), false);
  const messages = await editor.messages();
  assert.deepEqual(messages.filter((m) => m.type === 'change').map((m) => m.text), [current]);
  assert.equal(await editor.markdown(), current);
  // With the page's own text as the expected one the load goes ahead.
  assert.equal(await editor.session(3, 'From disk\n', BASE, '', null, current), true);
  assert.equal(await editor.markdown(), 'From disk\n');
  await editor.close();
});

test('an outside change of the open note leaves the caret in its block', async () => {
  const editor = await openPage(browser.browser);
  const note = '# Plan\n\nAlpha words here.\n\nBeta words here.\n\nGamma words here.\n\n- one\n- two\n\nOmega end.\n';
  const cases = [
    // The caret's paragraph and a later one changed: same offset.
    ['Beta words', note.replace('Beta words here.', 'Beta words here, and more.').replace('Omega end.', 'Omega changed.'), 'Beta wordsX here, and more.'],
    // An earlier and a later one changed, the caret's block kept.
    ['Beta words', note.replace('Alpha', 'Alef').replace('Gamma', 'Gimel'), 'Beta wordsX here.'],
    // The caret's paragraph got shorter than the offset: its end.
    ['Gamma words here', note.replace('Gamma words here.', 'Gam').replace('# Plan', '# Plans'), 'GamX'],
    // A block added before the caret's block and one removed after it.
    ['Gamma words', note.replace('Beta words here.\n\n', 'Beta words here.\n\nNew paragraph.\n\n').replace('- two\n', ''), 'Gamma wordsX here.'],
    // The caret in a list item whose list changed.
    ['two', note.replace('- one', '- uno').replace('Alpha', 'Alef'), 'twoX'],
  ];
  let generation = 0;
  for (const [at, changed, expected] of cases) {
    await editor.session(++generation, note, `${BASE}?${generation}`);
    await editor.page.evaluate((word) => {
      const root = document.querySelector('.ProseMirror');
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const found = node.data.indexOf(word);
        if (found < 0) continue;
        root.focus();
        window.getSelection().setBaseAndExtent(node, found + word.length, node, found + word.length);
        document.dispatchEvent(new Event('selectionchange'));
        return;
      }
    }, at);
    await settled(editor);
    // The host loads the text it read from disk into the same document.
    assert.equal(await editor.session(++generation, changed, `${BASE}?${generation - 1}`), true);
    assert.equal(await editor.markdown(), changed);
    await editor.page.keyboard.type('X');
    const blocks = await editor.page.$$eval('.ProseMirror :is(p, h1, li p)', (nodes) => nodes.map((n) => n.textContent));
    assert.ok(blocks.includes(expected), `${at}: ${JSON.stringify(blocks)}`);
  }
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('identity comments are hidden; other comments stay visible', async () => {
  const editor = await openPage(browser.browser);
  await editor.session(1, '<!-- tavrik:document {"v":1,"id":"doc_1"} -->\n\n<!-- tavrik:document {"v":2,"id":"doc_2"} -->\n\nText\n');
  const shown = await editor.page.$$eval('[data-type="html"]', (spans) => spans.map((s) => [s.dataset.value, s.closest('p').classList.contains('tavrik-identity-metadata'), getComputedStyle(s.closest('p')).display]));
  assert.deepEqual(shown, [
    ['<!-- tavrik:document {"v":1,"id":"doc_1"} -->', true, 'none'],
    ['<!-- tavrik:document {"v":2,"id":"doc_2"} -->', false, 'block'],
  ]);

  // Through typing, undo and outside changes every identity line keeps the
  // class and nothing else gets it.
  const marked = () => editor.page.$$eval('.ProseMirror p', (ps) => ps.filter((p) => p.querySelector('[data-type="html"]'))
    .map((p) => [p.querySelector('[data-type="html"]').dataset.value, p.classList.contains('tavrik-identity-metadata')]));
  const block = (n) => `<!-- tavrik:block {"v":1,"id":"blk_${n}"} -->`;
  const expected = (lines) => lines.map((line) => [line, line.includes('tavrik:block')]);
  // Lines after a blank line (lines right below a block are not in the
  // document at all).
  const text = `# A\n\n${block(1)}\n\nText one\n\n${block(2)}\n\n<!-- plain -->\n\nText two\n\n${block(3)}\n`;
  await editor.session(2, text);
  assert.deepEqual(await marked(), expected([block(1), block(2), '<!-- plain -->', block(3)]));
  await editor.page.click('.ProseMirror p:not(.tavrik-identity-metadata)');
  await editor.page.keyboard.press('End');
  await editor.page.keyboard.press('Enter');
  await editor.page.keyboard.type('New paragraph');
  await editor.page.keyboard.press('Home');
  await editor.page.keyboard.press('Backspace');
  assert.deepEqual(await marked(), expected([block(1), block(2), '<!-- plain -->', block(3)]));
  await editor.page.keyboard.press('Control+z');
  await editor.page.keyboard.press('Control+z');
  assert.deepEqual(await marked(), expected([block(1), block(2), '<!-- plain -->', block(3)]));
  const changed = `# A\n\n${block(1)}\n\n<!-- plain -->\n\nText two\n\n${block(3)}\n\nText three\n\n${block(4)}\n`;
  await editor.session(3, changed, BASE, '', null, await editor.markdown());
  assert.deepEqual(await marked(), expected([block(1), '<!-- plain -->', block(3), block(4)]));
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// A sidebar switch as the host makes it: the snapshot of the note left, the
// new note's session at once, then the host's release once the answer is
// dealt with, or first the new note's read-only style. The note switched to
// is read for the first time or comes back from the cache.
for (const [name, readOnly, cached] of [
  ['a new note', false, false],
  ['a cached note', false, true],
  ['a read-only note', true, true],
]) {
  test(`a switch during the snapshot's hold to ${name} hands over the note left and shows the new one as the host says`, async () => {
    const editor = await openPage(browser.browser);
    const { page } = editor;
    const editable = () => page.$eval('.ProseMirror', (e) => e.contentEditable);
    const right = 'Right\n\nSecond line\n';
    if (cached) await editor.load(1, right, other(1));
    await editor.load(2, 'Left words\n\n- [ ] task\n', other(0));
    await page.click('.ProseMirror p');
    await page.keyboard.press('End');
    await page.keyboard.type(' typed');
    const left = await editor.markdown();
    assert.match(left, /^Left words typed\n/);
    await editor.clear();
    await page.evaluate(([b, readOnly]) => {
      window.tavrikDesktopSnapshot(2, 5, true);
      window.tavrikEditor.setSession(3, 'Right\n\nSecond line\n', b, '', null);
      if (readOnly) window.tavrikEditor.setReadonly(true);
    }, [other(1), readOnly]);
    const answer = (await editor.messages()).find((m) => m.type === 'snapshot');
    assert.equal(answer.text, left, 'the answer is the note left, as serialised');
    assert.equal(await page.$eval('.ProseMirror', (e) => e.textContent), 'RightSecond line');
    // Held until the host has dealt with the answer: a key typed once the
    // new note is on screen is held for it.
    await drawn(page);
    if (!readOnly) {
      await page.keyboard.type('z');
      assert.equal(await editor.markdown(), right, 'held until the host has dealt with the answer');
    }
    // The host's release when it has dealt with the answer (it sends none
    // for a read-only note).
    if (!readOnly) await page.evaluate(() => window.tavrikEditor.setReadonly(false));
    assert.equal(await editable(), readOnly ? 'false' : 'true');
    assert.equal(await editor.markdown(), readOnly ? right : `z${right}`);
    if (!readOnly) {
      // The caret the note left had comes to the new note: typing goes on.
      await page.keyboard.type('New ');
      await page.waitForFunction(() => window.tavrikEditor.getMarkdown() === 'zNew Right\n\nSecond line\n');
    } else {
      await page.keyboard.type('x');
      assert.equal(await editor.markdown(), right, 'nothing is typed into a read-only note');
    }
    // Back to the note left: its text as handed over.
    await editor.load(4, left, other(0));
    assert.equal(await editor.markdown(), left);
    assert.equal((await editor.messages()).filter((m) => m.type === 'held-keys').length, 0, 'no key was typed into the note left');
    assert.deepEqual(editor.errors, []);
    await editor.close();
  });
}

// The host counts the key presses it hands the page and says how many in
// its snapshot request; the engine delivers them apart from the request,
// which may come first. The presses up to the count are the note left's:
// typed into it before the answer, and in its undo history. A press beyond
// it comes after the request: held, and typed into the note left once the
// hold ends, which the host hears of as the note's "held-keys". A count the
// page never reaches keeps the answer back only a while.
test('keys on their way when a switch asks for the note left end in its text, none in the new note', async () => {
  const editor = await openPage(browser.browser);
  const { page } = editor;
  const right = 'Right\n\nSecond line\n';
  await editor.load(2, 'Left words\n', other(0));
  await page.click('.ProseMirror p');
  await page.keyboard.press('End');
  await editor.clear();
  const seen = await page.evaluate(() => (typeof window.tavrikKeysSeen === 'function' ? window.tavrikKeysSeen() : 0));
  const typed = ' typed';
  await page.evaluate(([keys]) => window.tavrikDesktopSnapshot(2, 5, true, keys), [seen + typed.length]);
  await page.keyboard.type(typed);
  await page.keyboard.type('z');
  const answer = (await waitFor(editor, 'snapshot')).find((m) => m.type === 'snapshot');
  assert.equal(answer.text, 'Left words typed\n', 'every key before the request is in the answer');
  assert.ok(answer.keys >= seen + typed.length, 'the answer says how many presses the page has seen');
  // The host's switch once it has the answer, and its release.
  await page.evaluate(([b]) => window.tavrikEditor.setSession(3, 'Right\n\nSecond line\n', b, '', null), [other(1)]);
  await page.evaluate(() => window.tavrikEditor.setReadonly(false));
  const held = (await waitFor(editor, 'held-keys')).find((m) => m.type === 'held-keys');
  assert.deepEqual([held.generation, held.token, held.text], [2, 5, 'Left words typedz\n']);
  assert.equal(await editor.markdown(), right);
  assert.equal(await page.$eval('.ProseMirror', (e) => e.textContent), 'RightSecond line');

  // Back to the note left, from the page's cache: its typing undoes.
  await editor.load(4, held.text, other(0));
  assert.equal(await editor.markdown(), held.text);
  await page.focus('.ProseMirror');
  for (let i = 0; i <= typed.length && (await editor.markdown()) !== 'Left words\n'; i += 1) await page.keyboard.press('Control+z');
  assert.equal(await editor.markdown(), 'Left words\n');

  // More presses counted than ever come: the answer comes with those that
  // did, and the next request is answered at once.
  await page.keyboard.press('End');
  const now = await page.evaluate(() => window.tavrikKeysSeen());
  await editor.clear();
  await page.evaluate(([keys]) => window.tavrikDesktopSnapshot(4, 6, true, keys), [now + 3]);
  await page.keyboard.type('ab');
  const late = (await waitFor(editor, 'snapshot')).find((m) => m.type === 'snapshot');
  assert.equal(late.text, 'Left wordsab\n');
  await page.evaluate(() => window.tavrikEditor.setReadonly(false));
  await editor.clear();
  await page.evaluate(([keys]) => window.tavrikDesktopSnapshot(4, 7, true, keys), [now + 3]);
  assert.equal((await editor.messages()).filter((m) => m.type === 'snapshot').length, 1, 'answered at once');
  await page.evaluate(() => window.tavrikEditor.setReadonly(false));
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// Keys typed after a switch's request while the note left still shows (the
// new note not drawn yet): held, and once the hold ends typed into the note
// left as the page keeps it, the visual editor's state or the Markdown
// pane's text. The host hears of its text as the "held-keys" of the request
// the note answered; the note switched to takes none of the keys. The host
// ends the hold as the note switched to asks: its release, the read-only
// style of a read-only note (which comes after the note's text), or, for a
// view that is no note and gives the page none, the release of the note
// left. Back to the note left, the keys undo as typed ones do.
for (const [mode, expected] of [
  ['visual', 'Left words more\n\nnext\n\n- item\n'],
  ['markdown', 'Left words more\nnext\n\n- item\n'],
  ['task description', 'Left words more\n\nnext\n\n- item\n'],
]) {
  for (const [to, release] of [
    ['a note', ['setReadonly', false]],
    ['a read-only note', ['setReadonly', true]],
    ['a view that is no note', ['releaseLeftNote']],
  ]) {
    test(`keys typed into the ${mode} editor after a switch's request to ${to} end in the note left, none in the note switched to`, async () => {
      const editor = await openPage(browser.browser, { scope: mode === 'task description' ? 'task' : 'document' });
      const { page } = editor;
      const original = 'Left words\n\n- item\n';
      const switched = release[0] !== 'releaseLeftNote';
      const pane = mode === 'markdown';
      await page.evaluate((m) => window.tavrikEditor.setSettings({ editor_mode: m }), pane ? 'markdown' : 'visual');
      await editor.load(2, original, other(0));
      await page.click(pane ? '#markdown-source .cm-line' : '.ProseMirror p');
      await page.keyboard.press('End');
      await editor.clear();
      // No frame is drawn until the case lets one be: the new note is not on
      // screen while the keys come.
      await page.evaluate(() => {
        window.__frames = [];
        window.__requestFrame = window.requestAnimationFrame;
        window.requestAnimationFrame = (callback) => window.__frames.push(callback);
      });
      await page.evaluate(([b, s]) => {
        window.tavrikDesktopSnapshot(2, 5, true);
        if (s) window.tavrikEditor.setSession(3, 'Right\n', b, '', null);
      }, [other(1), switched]);
      await page.keyboard.type(' more');
      await page.keyboard.press('Enter');
      await page.keyboard.type('next');
      const answer = (await editor.messages()).find((m) => m.type === 'snapshot');
      assert.equal(answer.text ?? original, original, 'nothing was typed before the request');
      // A switch's release waits for the new note to be drawn.
      await page.evaluate(([name, ...args]) => window.tavrikEditor[name](...args), release);
      if (switched) assert.equal((await editor.messages()).filter((m) => m.type === 'held-keys').length, 0);
      await page.evaluate(() => {
        window.requestAnimationFrame = window.__requestFrame;
        for (const callback of window.__frames) requestAnimationFrame(callback);
      });
      const held = (await waitFor(editor, 'held-keys')).find((m) => m.type === 'held-keys');
      assert.deepEqual([held.generation, held.token, held.text], [2, 5, expected]);
      if (switched) {
        assert.equal(await editor.markdown(), 'Right\n', 'the new note takes none of the keys');
        // Typing goes on in the new note, unless it is read-only.
        await page.keyboard.type('x');
        if (release[1] === false) await page.waitForFunction(() => window.tavrikEditor.getMarkdown() === 'xRight\n');
        else assert.equal(await editor.markdown(), 'Right\n', 'nothing is typed into a read-only note');
      } else {
        assert.equal(await editor.markdown(), expected, 'the note shown holds the keys');
        await editor.load(3, 'Right\n', other(1));
      }

      // Back to the note left with the text the host saved (and its
      // writable style, after a read-only note).
      await editor.load(4, held.text, other(0));
      if (release[1] === true) await page.evaluate(() => window.tavrikEditor.setReadonly(false));
      assert.equal(await editor.markdown(), expected);
      if (!pane) {
        await page.focus('.ProseMirror');
        for (let i = 0; i < 10 && (await editor.markdown()) !== original; i += 1) await page.keyboard.press('Control+z');
        assert.equal(await editor.markdown(), original, 'the held keys undo');
      }
      assert.equal((await editor.messages()).filter((m) => m.type === 'held-keys').length, 1, 'handed over once');
      assert.deepEqual(editor.errors, []);
      await editor.close();
    });
  }
}

// A text of the shown note taken in from the host (a draft taken back), then
// the host's focus call: the keys typed next go where that change ends, in
// the editor the mode shows; a text that changed nothing leaves the caret.
test('the keyboard goes where the host text taken in ends its change', async () => {
  const cases = [
    { name: 'a paragraph put in between', mode: 'visual', loaded: 'Start\n\nEnd\n', taken: 'Start\n\nlost words\n\nEnd\n', expected: 'Start\n\nlost words typed\n\nEnd\n' },
    { name: 'words added at the end of the last line', mode: 'visual', loaded: '# Plan\n\nFirst\n', taken: '# Plan\n\nFirst and more\n', expected: '# Plan\n\nFirst and more typed\n' },
    { name: 'a line put in, in the source pane', mode: 'markdown', loaded: 'Start\n\nEnd\n', taken: 'Start\n\nlost words\n\nEnd\n', expected: 'Start\n\nlost words typed\n\nEnd\n' },
    { name: 'the same text: the caret stays', mode: 'visual', loaded: 'Start\n\nEnd\n', taken: 'Start\n\nEnd\n', expected: 'Start typed\n\nEnd\n' },
  ];
  for (const c of cases) {
    const editor = await openPage(browser.browser);
    const { page } = editor;
    if (c.mode !== 'visual') await page.evaluate((mode) => window.tavrikEditor.setSettings({ editor_mode: mode }), c.mode);
    await editor.load(1, c.loaded);
    // The caret at the end of the first line, and the focus elsewhere.
    await page.evaluate((mode) => {
      const selection = window.getSelection();
      const first = document.querySelector(mode === 'markdown' ? '#markdown-source .cm-line' : '.ProseMirror p');
      first.closest('[contenteditable]').focus();
      selection.selectAllChildren(first);
      selection.collapseToEnd();
    }, c.mode);
    await drawn(page);
    await page.evaluate(() => document.activeElement?.blur());
    assert.equal(await editor.session(2, c.taken), true, c.name);
    await page.evaluate(() => window.tavrikEditor.focusAtChange());
    await page.keyboard.type(' typed');
    const change = await settledChange(editor);
    assert.equal(change.text, c.expected, c.name);
    assert.deepEqual(editor.errors, [], c.name);
    await editor.close();
  }
});
