// Settings, theme, the source pane, the bridge's keys, the snapshot
// function and the content policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BASE, launch, openPage, waitFor, settled, settledChange, notReport } from './helpers.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const rootStyle = (page, property) => page.evaluate((p) => getComputedStyle(document.documentElement).getPropertyValue(p).trim(), property);

test('settings are bounded and copied to the root element', async () => {
  const editor = await openPage(browser.browser);
  const cases = [[20, '20px'], ['x', '16px'], [50, '36px'], [5, '10px'], [null, '10px'], [Infinity, '16px']];
  for (const [size, expected] of cases) {
    await editor.page.evaluate((s) => window.tavrikEditor.setSettings({ font_size: s }), size);
    assert.equal(await rootStyle(editor.page, '--tavrik-editor-font-size'), expected, String(size));
  }
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ font_family: 'comic', page_size: 'a4' }));
  assert.deepEqual(await editor.page.evaluate(() => ({ ...document.documentElement.dataset })),
    { editorScope: 'document', theme: 'light', highContrast: 'false', pageSize: 'a4', taskMode: 'advanced', editorMode: 'visual', fontFamily: 'default' });
  await editor.close();
});

test('the theme sets colours and the colour mixes are computed from them', async () => {
  const editor = await openPage(browser.browser);
  await editor.page.evaluate(() => window.tavrikEditor.setTheme({ dark: true, foreground: '#ffffff', background: '#000000', accent: 7 }));
  assert.equal(await editor.page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.equal(await rootStyle(editor.page, '--tavrik-accent'), '', 'a colour that is not text is ignored');
  const gutter = await editor.page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--tavrik-source-gutter)';
    document.body.append(probe);
    return getComputedStyle(probe).color;
  });
  assert.equal(gutter, 'rgb(166, 166, 166)');
  await editor.page.evaluate(() => window.tavrikEditor.setTheme({ background: '#ffffff' }));
  assert.equal(await editor.page.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('the source pane shows where the scope allows it', async () => {
  for (const [scope, shown] of [['document', true], ['task', true], ['canvas', false]]) {
    const editor = await openPage(browser.browser, { scope });
    await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
    const visible = await editor.page.$eval('#markdown-source', (pane) => !pane.hidden && !!pane.querySelector('.cm-editor'));
    assert.equal(visible, shown, scope);
    await editor.close();
  }
  // A task page assembled without the source flag gets no pane.
  const editor = await openPage(browser.browser, { scope: 'task', init: () => { Object.defineProperty(window, 'TAVRIK_TASK_SOURCE', { value: false, writable: false }); } });
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'markdown' }));
  assert.equal(await editor.page.$eval('#markdown-source', (pane) => pane.hidden), true);
  await editor.close();
});

test('the source pane and the visual editor follow each other without undo steps', async () => {
  const editor = await openPage(browser.browser);
  const { page } = editor;
  await editor.load(1, '# Title\n\nOne\n');
  await page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
  assert.equal(await page.$$eval('.cm-line', (lines) => lines.map((l) => l.textContent).join('\n')), '# Title\n\nOne\n');

  // Typing in the pane: the page reports the pane's exact text.
  await page.click('.cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('\n*   spaced   item*');
  const paneText = '# Title\n\nOne\n\n*   spaced   item*';
  assert.equal(await editor.markdown(), paneText);
  assert.equal((await settledChange(editor)).text, paneText);
  assert.match(await page.$eval('.ProseMirror', (e) => e.textContent), /spaced/);
  await page.focus('.ProseMirror');
  await page.keyboard.press('Control+z');
  assert.match(await page.$eval('.ProseMirror', (e) => e.textContent), /spaced/, 'no undo step in the editor');

  // Typing in the editor replaces the pane's text, again without undo step.
  await page.click('.ProseMirror h1');
  await page.keyboard.press('End');
  await page.keyboard.type(' more');
  await page.waitForFunction(() => document.querySelector('.cm-content').textContent.includes('Title more'));
  await page.click('.cm-content');
  await page.keyboard.press('Control+z');
  assert.match(await page.$eval('.cm-content', (e) => e.textContent), /Title more/);
  await editor.close();
});

// Keys typed into the pane right after an edit in the visual editor, before
// the pause after it has given the pane the editor's text: the note keeps
// both, in the editor, the pane and the host's text; and so the other way.
test('an edit in one editor and keys in the other right after it are both kept', async () => {
  const editor = await openPage(browser.browser);
  const { page } = editor;
  const ways = [
    ['the editor, then the pane', async () => {
      await page.click('.ProseMirror p');
      await page.keyboard.press('End');
      await settled(editor);
      await page.keyboard.type('V');
      await page.click('.cm-content');
      await page.keyboard.press('Control+End');
      await page.keyboard.type('pane');
    }],
    ['the pane, then the editor', async () => {
      await page.click('.cm-content');
      await page.keyboard.press('Control+End');
      await settled(editor);
      await page.keyboard.type('pane');
      await page.click('.ProseMirror p');
      await page.keyboard.press('End');
      await page.keyboard.type('V');
    }],
  ];
  for (const [i, [label, type]] of ways.entries()) {
    await editor.load(i + 1, 'First\n\nSecond\n', BASE.replace('Plan%2Emd', `Both${i}%2Emd`));
    await page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
    await editor.clear();
    await type();
    const last = await settledChange(editor);
    const markdown = await editor.markdown();
    assert.match(markdown, /FirstV/, `${label}: the editor's key`);
    assert.match(markdown, /pane/, `${label}: the pane's keys`);
    assert.equal(last.text, markdown, `${label}: the host's text`);
    const pane = await page.evaluate(() => document.querySelector('.cm-content').cmTile.root.view.state.sliceDoc());
    assert.equal(pane, markdown, `${label}: the pane's text`);
  }
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// The source pane's text is the page's text from the key on: every read
// right after a key (in the page's next turn, before the editor has taken
// the text in) gives exactly the pane's text, and the host gets each text.
test('reads right after a key in the source pane give the pane\'s newest text', async () => {
  const editor = await openPage(browser.browser);
  const { page } = editor;
  // With an empty task, which ending the editing of tasks removes.
  const start = '# Title\n\n- [ ] Task <!-- tavrik:task {"v":3,"id":"tsk_a"} -->\n- [ ] <!-- tavrik:task {"v":3,"id":"tsk_e"} -->\n\nOne\n';
  const typed = '\n## Typed\n\n*   spaced   item*';
  const paneText = `${start}${typed}`;
  const finished = paneText.replace('- [ ] <!-- tavrik:task {"v":3,"id":"tsk_e"} -->\n', '');
  const shown = () => page.$eval('.ProseMirror', (e) => e.textContent);
  const note = (i) => `https://tavrik-asset.localhost/notebook-0123456789abcdef/Pane/Note${i}%2Emd`;
  // Each read runs in the page's next turn after the last key, and gives
  // back what the test checks: the pane's text, without the empty task
  // where the read ends the editing of tasks.
  const cases = [
    ['the text', () => window.tavrikEditor.getMarkdown(false)],
    ['the text with the editing of tasks ended', () => window.tavrikEditor.getMarkdown(true), finished],
    ['a snapshot', () => {
      window.tavrikDesktopSnapshot(window.__generation, 7, true);
      const reply = JSON.parse(window.__posted.filter((text) => JSON.parse(text).type === 'snapshot').at(-1));
      window.tavrikEditor.setReadonly(false);
      return reply.unchanged ? 'unchanged' : reply.text;
    }, finished],
    ['the mode changed to visual', () => {
      window.tavrikEditor.setSettings({ editor_mode: 'visual' });
      const text = document.querySelector('.ProseMirror').textContent;
      window.tavrikEditor.setSettings({ editor_mode: 'split' });
      return /Typed[^]*spaced/.test(text) ? window.tavrikEditor.getMarkdown(false) : `not shown: ${text}`;
    }],
    ['the headings', () => (JSON.parse(window.tavrikEditor.getOutline()).some((h) => h.text === 'Typed') ? window.tavrikEditor.getMarkdown(false) : 'no heading')],
    ['a sync begun', () => {
      const text = window.tavrikEditor.beginSync();
      window.tavrikEditor.cancelSync();
      return text;
    }],
    // The host's own text of the note again: the page then holds what it was given.
    ['the same text from the host', () => {
      window.tavrikEditor.setSession(window.__generation + 1, window.tavrikEditor.getMarkdown(false), window.__base, '', null);
      window.tavrikDesktopSnapshot(window.__generation + 1, 8, false);
      const reply = JSON.parse(window.__posted.filter((text) => JSON.parse(text).type === 'snapshot').at(-1));
      window.tavrikEditor.setReadonly(false);
      return reply.unchanged ? 'unchanged' : reply.text;
    }, 'unchanged'],
    ['a switch to another note', () => {
      const text = window.tavrikEditor.getMarkdown(false);
      window.tavrikEditor.setSession(window.__generation + 1, 'Elsewhere\n', window.__other, '', null);
      return text;
    }],
  ];
  await page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
  for (const [i, [label, read, expected = paneText]] of cases.entries()) {
    const generation = (i + 1) * 10;
    await editor.load(generation, start, note(i));
    await page.evaluate(([g, base, other]) => { window.__generation = g; window.__base = base; window.__other = other; }, [generation, note(i), note(100 + i)]);
    await page.click('.cm-content');
    await page.keyboard.press('Control+End');
    await editor.clear();
    await page.keyboard.type(typed.slice(0, -1));
    await page.evaluate((source) => {
      window.__read = null;
      const read = new Function(`return (${source})()`);
      document.querySelector('.cm-content').addEventListener('input', () => setTimeout(() => { window.__read = read(); }, 0), { once: true });
    }, read.toString());
    await page.keyboard.type(typed.slice(-1));
    await page.waitForFunction(() => window.__read !== null);
    assert.equal(await page.evaluate(() => window.__read), expected, label);
    // The typing's own reports, a few of the texts typed while the keys
    // come, in the order typed (the page reports what ending the editing
    // changed too).
    const prefixes = [...typed].map((_, k) => start + typed.slice(0, k + 1));
    const reports = (await editor.messages()).filter((m) => m.type === 'change' && prefixes.includes(m.text)).map((m) => prefixes.indexOf(m.text));
    assert.ok(reports.length > 0 && reports.every((at, k) => k === 0 || at > reports[k - 1]), `${label}: the typing's reports in the order typed: ${reports}`);
    if (label === 'a switch to another note') {
      // Back to the note with the text the host keeps: it is shown whole.
      await editor.load(generation + 2, paneText, note(i));
      assert.equal(await editor.markdown(), paneText, label);
    }
    await settled(editor);
    assert.equal(await editor.markdown(), expected === 'unchanged' ? paneText : expected, `${label}: once the page has settled`);
    assert.match(await shown(), /Typed[^]*spaced/, `${label}: the editor shows the pane's text`);
  }
  await editor.close();
});

// Ending the editing of tasks right after a key in the source pane removes
// the same tasks with an empty title as it does once the editor has taken
// the pane's text in, whatever hides the title's text.
test('ending the editing of tasks right after a pane key gives what it gives later', async () => {
  const editor = await openPage(browser.browser);
  const { page } = editor;
  const forms = [
    '- [ ] <!-- tavrik:task {"v":3,"id":"tsk_e"} -->',
    '- [ ] [](https://example.com/page)',
    '- [ ] [](https://example.com/a_(b)c) ',
    '- [ ] [][label]\n\n[label]: https://example.com/page',
    '- [ ] &nbsp;',
    '- [ ] ![picture](a.png)',
    '- [x] <span></span>',
    '> - [ ] <br>',
    '1. [ ] **',
    '- [ ] Full task',
    '```\n- [ ] \n```',
  ];
  const note = (i) => `https://tavrik-asset.localhost/notebook-0123456789abcdef/Finish/Note${i}%2Emd`;
  let generation = 0;
  // Loads the note, types a key at its start and reads the text with the
  // editing ended: in the page's next turn, or once the page has settled.
  const finishedText = async (text, base, settledFirst) => {
    generation += 1;
    await editor.load(generation, text, base);
    await page.click('.cm-content');
    await page.keyboard.press('Control+Home');
    await page.evaluate((later) => {
      window.__read = null;
      const read = () => { window.__read = window.tavrikEditor.getMarkdown(true); };
      document.querySelector('.cm-content').addEventListener('input', () => setTimeout(() => {
        if (later) window.__settledRead = read; else read();
      }, 0), { once: true });
    }, settledFirst);
    await page.keyboard.type('A');
    if (settledFirst) {
      await page.waitForFunction(() => typeof window.__settledRead === 'function');
      await settled(editor);
      await page.evaluate(() => { window.__settledRead(); window.__settledRead = null; });
    }
    await page.waitForFunction(() => window.__read !== null);
    return page.evaluate(() => window.__read);
  };
  await page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
  for (const [i, form] of forms.entries()) {
    const text = `Before\n\n${form}\n\nAfter\n`;
    const later = await finishedText(text, note(2 * i), true);
    assert.equal(await finishedText(text, note(2 * i + 1), false), later, form);
  }
  await editor.close();
});

test('the bridge posts the workspace shortcuts and nothing else', async () => {
  const editor = await openPage(browser.browser);
  await editor.load(1, 'Text\n');
  await editor.page.click('.ProseMirror p');
  await editor.clear();
  for (const key of ['Control+w', 'Control+Shift+w', 'Control+Alt+w', 'Control+n', 'Control+f', 'Control+Comma', 'Control+q', 'Control+k']) {
    await editor.page.keyboard.press(key);
  }
  assert.deepEqual((await editor.posted()).filter(notReport), ['{"type":"close-tab"}', '{"type":"new-note"}', '{"type":"search"}', '{"type":"settings"}', '{"type":"quit"}']);
  await editor.clear();
  await editor.page.keyboard.press('Control+s');
  assert.deepEqual((await editor.messages()).map((m) => [m.type, m.text, m.generation, m.scope]), [['save', 'Text\n', 1, 'document']]);
  assert.equal(await editor.page.$eval('#note-title', (e) => e.getAttribute('aria-label')), 'Document title');
  await editor.close();

  const polish = await openPage(browser.browser, { language: 'pl' });
  assert.equal(await polish.page.$eval('#note-title', (e) => e.getAttribute('aria-label')), 'Tytuł dokumentu');
  assert.equal(await polish.page.evaluate(() => document.documentElement.lang), 'pl');
  await polish.close();
});

test('Escape on a canvas card posts canvas-done unless composing', async () => {
  const editor = await openPage(browser.browser, { scope: 'canvas' });
  await editor.load(1, 'Card\n');
  await editor.page.click('.ProseMirror p');
  await editor.clear();
  await editor.page.keyboard.press('Escape');
  await editor.page.evaluate(() => { window.tavrikCanvasGeneration = 4; });
  await editor.page.keyboard.press('Escape');
  assert.deepEqual((await editor.posted()).filter(notReport), ['{"type":"canvas-done"}', '{"type":"canvas-done","generation":4}']);
  await editor.close();
});

test('the snapshot hands over the text and holds the page', async () => {
  const editor = await openPage(browser.browser);
  await editor.load(3, '* one\n* two\n');
  await editor.clear();
  // Untouched, the page holds what the host gave it: no text comes back.
  await editor.page.evaluate(() => window.tavrikDesktopSnapshot(3, 6, true));
  // Every answer says how many key presses the page has seen.
  const keys = () => editor.page.evaluate(() => window.tavrikKeysSeen());
  assert.deepEqual((await editor.posted()).filter(notReport), [`{"type":"snapshot","generation":3,"token":6,"text":null,"blocked":false,"finishEditing":true,"unchanged":true,"keys":${await keys()}}`]);
  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(false));

  // Typed text comes back whole.
  await editor.page.click('.ProseMirror li p');
  await editor.page.keyboard.press('End');
  await editor.page.keyboard.type('!');
  await editor.clear();
  await editor.page.evaluate(() => window.tavrikDesktopSnapshot(3, 7, true));
  const typed = await editor.markdown();
  assert.match(typed, /^\* one!\n\* two\n$/);
  assert.deepEqual((await editor.posted()).filter((text) => JSON.parse(text).type === 'snapshot'),
    [JSON.stringify({ type: 'snapshot', generation: 3, token: 7, text: typed, blocked: false, finishEditing: true, keys: await keys() })]);
  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(false));

  // A failing page answers with the failure's text.
  await editor.clear();
  await editor.page.evaluate(() => {
    const real = window.tavrikEditor.getMarkdown;
    window.tavrikEditor.getMarkdown = () => { throw new Error('boom'); };
    window.tavrikDesktopSnapshot(3, 8, false);
    window.tavrikEditor.getMarkdown = real;
  });
  // The change report of the typing above may come late; only the snapshot counts here.
  assert.deepEqual((await editor.posted()).filter((text) => JSON.parse(text).type === 'snapshot'),
    [`{"type":"snapshot","generation":3,"token":8,"finishEditing":false,"message":"Error: boom","keys":${await keys()}}`]);
  await editor.close();
});

test('the caret comes back where it was when the snapshot\'s hold ends', async () => {
  const editor = await openPage(browser.browser);
  await editor.load(3, 'Plan\n\nSecond line\n');
  await editor.page.click('.ProseMirror p');
  await editor.page.keyboard.press('End');
  await editor.page.keyboard.type(' pre');
  // The hold keeps the editor's focus.
  await editor.page.evaluate(() => window.tavrikDesktopSnapshot(3, 9, true));
  assert.equal(await editor.page.evaluate(() => document.activeElement === document.querySelector('.ProseMirror')), true);
  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(false));
  await editor.page.keyboard.type(' post');
  await editor.page.waitForFunction(() => window.tavrikEditor.getMarkdown() === 'Plan pre post\n\nSecond line\n');

  // Keys typed while the hold lasts are typed into the note when it ends.
  const cases = [
    [[' mid'], 'Plan pre post mid\n\nSecond line\n'],
    [['xy', 'Backspace', 'Enter', 'Next'], 'Plan pre postx\n\nNext\n\nSecond line\n'],
  ];
  let token = 20;
  let generation = 4;
  for (const [keys, expected] of cases) {
    await editor.load(generation, 'Plan pre post\n\nSecond line\n');
    // Keys, not clicks: clicks in a row on one place select a paragraph.
    await editor.page.focus('.ProseMirror');
    await editor.page.keyboard.press('Control+Home');
    await editor.page.keyboard.press('End');
    await editor.page.evaluate(([g, t]) => window.tavrikDesktopSnapshot(g, t, true), [generation++, token++]);
    for (const key of keys) {
      if (key === 'Backspace' || key === 'Enter') await editor.page.keyboard.press(key);
      else await editor.page.keyboard.type(key);
    }
    assert.equal(await editor.page.evaluate(() => window.tavrikEditor.getMarkdown()), 'Plan pre post\n\nSecond line\n', 'nothing changes while held');
    await editor.page.evaluate(() => window.tavrikEditor.setReadonly(false));
    await editor.page.waitForFunction((text) => window.tavrikEditor.getMarkdown() === text, expected, { timeout: 5000 })
      .catch(async () => assert.equal(await editor.markdown(), expected, JSON.stringify(keys)));
  }

  // The engine may deliver a key's character after its press, with the
  // hold's start between them: the character alone counts.
  await editor.load(generation, 'Plan\n');
  await editor.page.focus('.ProseMirror');
  await editor.page.keyboard.press('End');
  await editor.page.evaluate(([g, t]) => window.tavrikDesktopSnapshot(g, t, true), [generation++, token++]);
  await editor.page.evaluate(() => document.body.dispatchEvent(new KeyboardEvent('keypress', { key: 'z', bubbles: true, cancelable: true })));
  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(false));
  await editor.page.waitForFunction(() => window.tavrikEditor.getMarkdown() === 'Planz\n');

  // Without the focus at the hold, its end gives none.
  await editor.page.evaluate(() => document.querySelector('.ProseMirror').blur());
  await editor.page.evaluate((g) => window.tavrikDesktopSnapshot(g, 10, true), generation - 1);
  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(false));
  assert.equal(await editor.page.evaluate(() => document.activeElement === document.body), true);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

// In the Markdown mode as in the visual one: the keys typed into the
// source pane while the hold lasts change nothing then and are typed into
// the pane once it ends, where the caret was.
test('keys typed into the source pane while the snapshot\'s hold lasts are typed into it when the hold ends', async () => {
  const editor = await openPage(browser.browser);
  const { page } = editor;
  const start = 'Plan\n\nSecond line\n';
  const cases = [
    [[' mid'], 'Plan mid\n\nSecond line\n'],
    [['xy', 'Backspace', 'Enter', 'Next'], 'Planx\nNext\n\nSecond line\n'],
    [['Delete', '!'], 'Plan!\nSecond line\n'],
  ];
  let generation = 3;
  let token = 30;
  for (const [keys, expected] of cases) {
    await editor.load(generation, start);
    await page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'markdown' }));
    await page.click('.cm-content');
    await page.keyboard.press('Control+Home');
    await page.keyboard.press('End');
    await page.evaluate(([g, t]) => window.tavrikDesktopSnapshot(g, t, true), [generation++, token++]);
    for (const key of keys) {
      if (['Backspace', 'Enter', 'Delete'].includes(key)) await page.keyboard.press(key);
      else await page.keyboard.type(key);
    }
    assert.equal(await editor.markdown(), start, `${JSON.stringify(keys)}: nothing changes while held`);
    await page.evaluate(() => window.tavrikEditor.setReadonly(false));
    await page.waitForFunction((text) => window.tavrikEditor.getMarkdown() === text, expected, { timeout: 5000 })
      .catch(async () => assert.equal(await editor.markdown(), expected, JSON.stringify(keys)));
    // The host hears of them as of any key in the pane.
    assert.equal((await settledChange(editor)).text, expected, JSON.stringify(keys));
    await page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'visual' }));
  }
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('while the snapshot\'s hold lasts no input changes the note, and the editor itself is left alone', async () => {
  const editor = await openPage(browser.browser);
  const { page } = editor;
  const note = '- [ ] Task one\n- [ ] Task two\n\nPlain text\n';
  // Each case acts on the held page as a user would, in the editor.
  const cases = [
    ['a paste', () => page.evaluate(() => {
      const data = new DataTransfer();
      data.setData('text/plain', 'pasted');
      document.querySelector('.ProseMirror p').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    })],
    ['text sent without keys (an input method)', () => page.keyboard.insertText('typed')],
    ['a press on a task\'s box', async () => {
      const box = await page.$eval('.ProseMirror .label-wrapper', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
      await page.mouse.click(box.x, box.y);
    }],
    ['Tab in a list item', () => page.keyboard.press('Tab')],
    ['an undo of the last edit', () => page.keyboard.press('Control+z')],
    ['a drop of text', () => page.evaluate(() => {
      const data = new DataTransfer();
      data.setData('text/plain', 'dropped');
      const target = document.querySelector('.ProseMirror p');
      const r = target.getBoundingClientRect();
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: data, clientX: r.x + 2, clientY: r.y + 2, bubbles: true, cancelable: true }));
    })],
  ];
  let generation = 1;
  for (const [label, act] of cases) {
    await editor.load(generation, note);
    // An edit of the user's before the hold, which the undo would take back.
    await page.click('.ProseMirror li p');
    await page.keyboard.press('End');
    await page.keyboard.type('!');
    // Its pause's report (which gives the other task line its reference)
    // comes before the hold: the held text is the settled one.
    const before = (await settledChange(editor)).text;
    // Whatever the hold does to the editor's own element (its attributes
    // restyle the whole note).
    await page.evaluate(() => {
      window.__editorChanges = [];
      window.__watch = new MutationObserver((records) => window.__editorChanges.push(...records.map((r) => r.attributeName)));
      window.__watch.observe(document.querySelector('.ProseMirror'), { attributes: true });
    });
    await page.evaluate((g) => window.tavrikDesktopSnapshot(g, 1, true), generation);
    await act();
    assert.equal(await editor.markdown(), before, `${label}: nothing changes while held`);
    await page.evaluate(() => window.tavrikEditor.setReadonly(false));
    assert.equal(await editor.markdown(), before, `${label}: nothing comes of it once the hold ends`);
    const changed = await page.evaluate(() => { window.__watch.takeRecords().forEach((r) => window.__editorChanges.push(r.attributeName)); window.__watch.disconnect(); return window.__editorChanges; });
    assert.deepEqual(changed.filter((name) => name !== 'class'), [], `${label}: the hold and its end leave the editor's attributes`);
    generation += 1;
  }
  // The page takes input again.
  await page.keyboard.type('?');
  await page.waitForFunction(() => /!\?/.test(window.tavrikEditor.getMarkdown()));
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('the page\'s own edits of the note wait for the end of the snapshot\'s hold', async () => {
  const editor = await openPage(browser.browser);
  const { page } = editor;
  const note = '- [ ] Task one\n- [ ] Task two\n\nPlain text\n';
  const marked = /^- \[ \] Task two <!-- tavrik:task \{.*\} -->$/m;
  // What comes due while held: the pause after the typing, which gives task
  // lines their references, and the focus leaving the editor as well. Each
  // types its own key: the kit's listener stays quiet for a text it saw.
  const cases = [
    ['the pause after a key', '!', async () => {}],
    ['the focus leaving the editor', '?', () => page.evaluate(() => document.activeElement.blur())],
  ];
  let generation = 1;
  for (const [label, key, act] of cases) {
    await editor.load(generation, note);
    await editor.clear();
    await page.click('.ProseMirror li p');
    await page.keyboard.press('End');
    // The key and the hold come in one go, well inside the pause.
    await page.evaluate(([g, k]) => {
      document.execCommand('insertText', false, k);
      window.tavrikDesktopSnapshot(g, 1, true);
    }, [generation, key]);
    const handed = (await editor.messages()).find((m) => m.type === 'snapshot').text;
    assert.equal(handed, note.replace('one', `one${key}`), label);
    await act();
    await settled(editor);
    assert.equal(await editor.markdown(), handed, `${label}: the note stays the text handed over`);
    assert.equal((await editor.messages()).filter((m) => m.type === 'change' && m.text !== handed).length, 0, `${label}: no other text is reported while held`);
    await page.evaluate(() => window.tavrikEditor.setReadonly(false));
    const after = (await settledChange(editor)).text;
    assert.match(after, marked, `${label}: the task lines get their references once the hold ends`);
    assert.match(after, new RegExp(`^- \\[ \\] Task one\\${key}\n`), label);
    generation += 1;
  }
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('a press in the empty area puts the caret at the nearest place in the note', async () => {
  const editor = await openPage(browser.browser);
  await editor.page.setViewportSize({ width: 900, height: 700 });
  // The host's default: the header is shown, and the editor ends with its last block.
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ note_header: true }));
  const cases = [
    { note: '', at: (box) => ({ x: 450, y: box.bottom + 200 }), expected: 'typed\n' },
    { note: 'First\n\nLast\n', at: (box) => ({ x: 450, y: box.bottom + 200 }), expected: 'First\n\nLasttyped\n' },
    // Beside the text column, level with the first line.
    { note: 'First\n\nLast\n', at: (box, first) => ({ x: 3, y: first.top + first.height / 2 }), expected: 'typedFirst\n\nLast\n', width: 1400 },
  ];
  let generation = 1;
  for (const { note, at, expected, width } of cases) {
    await editor.page.setViewportSize({ width: width ?? 900, height: 700 });
    await editor.load(generation++, note);
    await editor.page.evaluate(() => document.activeElement?.blur());
    const boxes = await editor.page.evaluate(() => {
      const rect = (element) => { const r = element.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, height: r.height }; };
      return [rect(document.querySelector('.ProseMirror')), rect(document.querySelector('.ProseMirror > *'))];
    });
    const point = at(...boxes);
    assert.equal(await editor.page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('.ProseMirror'), point), null, JSON.stringify(note));
    await editor.page.mouse.click(point.x, point.y);
    await editor.page.keyboard.type('typed');
    await editor.page.waitForFunction((text) => window.tavrikEditor.getMarkdown() === text, expected);
  }
  // A read-only note takes no caret from it.
  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(true));
  await editor.page.evaluate(() => document.activeElement?.blur());
  await editor.page.mouse.click(450, 650);
  assert.equal(await editor.page.evaluate(() => document.activeElement === document.body), true);
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('the snapshot says "unchanged" only while the page holds the text it was given', async () => {
  const editor = await openPage(browser.browser);
  const { page } = editor;
  const note = (n) => `https://tavrik-asset.localhost/notebook-0123456789abcdef/Snap/Note${n}%2Emd`;
  const typeAtEnd = async (text) => {
    await page.click('.ProseMirror p');
    await page.keyboard.press('Control+End');
    await page.keyboard.type(text);
  };
  const TASKS = '- [ ] Full <!-- tavrik:task {"v":3,"id":"tsk_f"} -->\n- [ ] <!-- tavrik:task {"v":3,"id":"tsk_e"} -->\n';
  // Each case loads its own note and may act on it; then the host asks. A
  // pattern is what the answer's text must show (the text is then the
  // page's whole text), null an "unchanged" answer.
  const cases = [
    ['untouched', 'Plain text\n', false, async () => null],
    ['loaded again with the same text', 'Again\n', false, async (g, base) => {
      await editor.session(g + 100, 'Again\n', base);
      return null;
    }],
    ['typed', 'Typed\n', false, async () => {
      await typeAtEnd(' more');
      return /Typed more/;
    }],
    // What the page reported itself is not what it was given: the host may
    // have dropped the report.
    ['typed and reported', 'Reported\n', false, async () => {
      await typeAtEnd(' back');
      await settledChange(editor);
      return /Reported back/;
    }],
    ['an empty task removed by finishing', TASKS, true, async () => /^- \[ \] Full <!-- tavrik:task \{"v":3,"id":"tsk_f"\} -->\n$/],
    ['an empty task kept without finishing', TASKS, false, async () => null],
    ['edited in the source pane', 'Source\n', false, async () => {
      await page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
      await page.click('.cm-content');
      await page.keyboard.press('Control+End');
      await page.keyboard.type('\nline');
      await page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'visual' }));
      return /^Source\n\nline$/;
    }],
    ['back from another note to its cached state', 'Cached\n', false, async (g, base) => {
      await editor.load(g + 100, 'Elsewhere\n', note(999));
      await editor.load(g + 101, 'Cached\n', base);
      return null;
    }],
  ];
  for (const [i, [label, text, finish, act]] of cases.entries()) {
    const generation = (i + 1) * 1000;
    await editor.load(generation, text, note(i));
    const expected = await act(generation, note(i));
    await settled(editor);
    await editor.clear();
    await page.evaluate(([g, f]) => window.tavrikDesktopSnapshot(g, 1, f), [generation, finish]);
    const answer = (await editor.messages()).find((m) => m.type === 'snapshot');
    if (expected === null) {
      assert.equal(answer.unchanged, true, label);
      assert.equal(answer.text, null, label);
    } else {
      assert.equal(answer.unchanged, undefined, label);
      assert.match(answer.text, expected, label);
      assert.equal(answer.text, await editor.markdown(), label);
    }
    assert.equal(answer.blocked, false, label);
    await page.evaluate(() => window.tavrikEditor.setReadonly(false));
  }
  assert.deepEqual(editor.errors, []);
  await editor.close();
});

test('the snapshot is refused while an input method composes', async () => {
  const editor = await openPage(browser.browser);
  await editor.load(1, 'Text\n');
  await editor.page.click('.ProseMirror p');
  const cdp = await editor.context.newCDPSession(editor.page);
  await cdp.send('Input.imeSetComposition', { text: 'ś', selectionStart: 1, selectionEnd: 1 });
  await editor.clear();
  await editor.page.evaluate(() => window.tavrikDesktopSnapshot(1, 2, true));
  // The composition may be reported as a change at any moment; the answer is
  // the snapshot.
  const keys = await editor.page.evaluate(() => window.tavrikKeysSeen());
  assert.deepEqual((await editor.posted()).filter((text) => JSON.parse(text).type === 'snapshot'), [`{"type":"snapshot","generation":1,"token":2,"text":null,"blocked":true,"finishEditing":true,"keys":${keys}}`]);
  assert.equal(await editor.page.$eval('.ProseMirror', (e) => e.contentEditable), 'true', 'a blocked page stays editable');
  await cdp.send('Input.insertText', { text: 'ś' });
  await editor.clear();
  await editor.page.evaluate(() => window.tavrikDesktopSnapshot(1, 3, false));
  const answer = (await editor.messages()).find((m) => m.type === 'snapshot');
  assert.equal(answer.blocked, false);
  assert.match(answer.text, /ś/);
  await editor.close();
});

test('an untouched canvas card hands back its stored text', async () => {
  const editor = await openPage(browser.browser, { scope: 'canvas' });
  await editor.load(1, '*  stored*\n');
  await editor.page.evaluate(() => {
    window.tavrikCanvasGeneration = 1;
    window.tavrikCanvasOriginal = '*  stored*\n';
    window.tavrikCanvasBaseline = window.tavrikEditor.getMarkdown(false);
  });
  await editor.clear();
  await editor.page.evaluate(() => window.tavrikDesktopSnapshot(1, 1, true));
  assert.equal((await editor.messages()).find((m) => m.type === 'snapshot').text, '*  stored*\n');
  await editor.close();
});

test('script in note content never runs and links go to the host', async () => {
  const editor = await openPage(browser.browser);
  const note = '<script>window.__ran = 1</script>\n\n<img src="x" onerror="window.__ran = 2">\n\n[site](https://example.com/a) and [relative](Other%2Emd)\n';
  await editor.load(1, note);
  await settled(editor);
  assert.equal(await editor.page.evaluate(() => window.__ran), undefined);
  assert.equal(await editor.page.evaluate(() => document.querySelector('.ProseMirror script, [onerror]')), null);
  assert.equal(await editor.markdown(), note);
  // Even an inline script added to the page is refused by the policy.
  await editor.page.evaluate(() => { const s = document.createElement('script'); s.textContent = 'window.__ran = 3'; document.body.append(s); });
  assert.equal(await editor.page.evaluate(() => window.__ran), undefined);
  editor.errors.length = 0;

  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(true));
  await editor.clear();
  await editor.page.click('a[href="https://example.com/a"]');
  await editor.page.click('a[href="Other%2Emd"]', { modifiers: ['Control'] });
  assert.deepEqual((await waitFor(editor, 'open-note-link', 2)).filter((m) => m.type === 'open-note-link').map((m) => m.href),
    ['https://example.com/a', 'https://tavrik-asset.localhost/notebook-0123456789abcdef/Notes/Other%2Emd']);
  assert.equal(editor.page.url(), 'https://tavrik-editor.localhost/index.html');
  await editor.close();
});
