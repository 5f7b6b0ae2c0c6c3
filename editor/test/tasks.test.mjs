// Task lines: plain titles, markers, empty tasks, the cards, opening a task
// and its context menu.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled, settledChange, waitFor, BASE } from './helpers.mjs';
import { checkEdit, edit, paste } from './edits.mjs';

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

const marker = (id, extra = '') => `<!-- tavrik:task {"v":3,"id":"tsk_${id}"${extra}} -->`;
const NEW_MARKER = /<!-- tavrik:task \{"v":3,"id":"tsk_[0-9a-f]{32}"\} -->/g;

// Puts the caret into the title of the task element at `index`.
async function caretInTask(e, index) {
  await e.page.evaluate((i) => {
    const li = [...document.querySelectorAll('.ProseMirror li.list-item')].filter((el) => el.querySelector(':scope > .label-wrapper .label.checked, :scope > .label-wrapper .label.unchecked'))[i];
    const p = li.querySelector(':scope > .children p');
    document.querySelector('.ProseMirror').focus();
    window.getSelection().setBaseAndExtent(p, 0, p, 0);
    document.dispatchEvent(new Event('selectionchange'));
  }, index);
}

const cards = (e) => e.page.evaluate(() => [...document.querySelectorAll('.ProseMirror li.tavrik-task-card')].map((li) => ({
  complete: li.classList.contains('is-complete'),
  pills: [...li.querySelectorAll('.tavrik-task-pill')].map((p) => p.textContent),
  arrow: li.querySelector('.tavrik-task-arrow')?.getAttribute('aria-label') ?? null,
  remove: !!li.querySelector('.tavrik-task-delete'),
})));
const addButtons = (e) => e.page.evaluate(() => document.querySelectorAll('.tavrik-task-add').length);

test('titles keep plain text and their marker at the end', async () => {
  const note = `Intro words here.\n\n- [ ] Buy compost ${marker('t1')}\n- [x] Rake leaves ${marker('t2')}\n\nClosing line.\n`;
  const cases = [
    // Pasted bold text and a link come in as their words.
    [{ at: 'compost', where: 'start', to: ['compost', 'end'], then: (e) => paste(e, { html: '<b>Fresh</b> <a href="https://x.example">soil</a>', text: '' }) }, `- [ ] Buy Fresh soil ${marker('t1')}\n`],
    // Ctrl+B does nothing in a title.
    [{ at: 'compost', keys: ['Control+b'], type: 'X' }, `- [ ] Buy compostX ${marker('t1')}\n`],
    // A word typed between double asterisks stays a bare word.
    [{ at: 'compost', type: ' **word**' }, `- [ ] Buy compost word ${marker('t1')}\n`],
    // Characters typed into a title are the user's text, not Markdown.
    [{ at: 'compost', type: ' snake_case 2*3 a~b' }, `- [ ] Buy compost snake_case 2\\*3 a\\~b ${marker('t1')}\n`],
    // A space typed at the end stays, so that the next word follows it.
    [{ at: 'leaves', type: '  Z' }, `- [x] Rake leaves Z ${marker('t2')}\n`],
  ];
  for (const [action, line] of cases) {
    const text = await checkEdit(editor, note, action);
    assert.ok(text.includes(line), `${JSON.stringify(action)}: ${JSON.stringify(text)}`);
    assert.doesNotMatch(text, /\*\*|<b>|\]\(/);
  }
  // Content dropped into a title comes in as its words, at the drop point.
  const dropped = await checkEdit(editor, note, { at: 'compost', then: (e) => e.page.evaluate(() => {
    const text = [...document.querySelectorAll('li p')][0].firstChild;
    const range = document.createRange();
    range.setStart(text, 3);
    range.setEnd(text, 4);
    const rect = range.getBoundingClientRect();
    const data = new DataTransfer();
    data.setData('text/html', '<h2>Big <em>red</em></h2>');
    data.setData('text/plain', 'Big red');
    text.parentElement.dispatchEvent(new DragEvent('drop', { dataTransfer: data, clientX: rect.left + 0.5, clientY: rect.top + rect.height / 2, bubbles: true, cancelable: true }));
  }) });
  assert.ok(dropped.includes(`- [ ] BuyBig red compost ${marker('t1')}\n`), dropped);
  // A title that arrives with HTML and a marker in its middle is rebuilt
  // when it is edited: the marker goes to the end.
  const odd = `- [ ] Pick <b>figs</b> ${marker('t3')} soon\n\nOther paragraph.\n`;
  const text = await checkEdit(editor, odd, { at: 'soon', type: 'Q' });
  assert.equal(text, `- [ ] Pick figs soonQ ${marker('t3')}\n\nOther paragraph.\n`);
  // An invalid marker is title text: it is not kept as a marker.
  const invalid = '- [ ] Plant <!-- tavrik:task {"v":1,"id":"tsk_bad"} --> bulbs\n';
  await edit(editor, invalid, { at: 'bulbs', type: 'Q' });
  await settled(editor);
  assert.equal(await editor.markdown(), '- [ ] Plant bulbsQ\n');
  assert.deepEqual(editor.errors, []);
});

test('a task line in fenced code is no task: the next task maps to its card', async () => {
  const note = [
    `- [ ] Alpha ${marker('a1', ',"fields":[{"name":"Size","value":"L"},{"name":"Paid","value":false},{"name":"Empty","value":""}]')}`,
    '',
    '```',
    `- [ ] Fenced ${marker('f1', ',"fields":[{"name":"Wrong","value":"yes"}]')}`,
    '```',
    '',
    `- [x] Beta ${marker('b1', ',"due":"not a date"')}`,
    '- plain item',
    '',
  ].join('\n');
  await edit(editor, note, { unchanged: true });
  await editor.page.waitForFunction(() => document.querySelectorAll('li.tavrik-task-card').length === 2);
  assert.deepEqual(await cards(editor), [
    { complete: false, pills: ['Size: L', 'Paid: No'], arrow: 'Open task Alpha', remove: true },
    { complete: true, pills: ['▦ not a date'], arrow: 'Open task Beta', remove: true },
  ]);
  assert.equal(await addButtons(editor), 2, 'one add button after each run of tasks');
  // Read-only: no delete buttons. Without the hint: no add buttons. Simple
  // mode: no cards.
  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(true));
  await editor.page.waitForFunction(() => !document.querySelector('.tavrik-task-delete'));
  await editor.page.evaluate(() => { window.tavrikEditor.setReadonly(false); window.tavrikEditor.setSettings({ task_add_hint: false }); });
  await editor.page.waitForFunction(() => document.querySelectorAll('.tavrik-task-add').length === 0 && document.querySelector('.tavrik-task-delete'));
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ task_mode: 'simple', task_add_hint: true }));
  await editor.page.waitForFunction(() => !document.querySelector('.tavrik-task-card, .tavrik-task-open, .tavrik-task-add'));
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ task_mode: 'advanced' }));
  await editor.page.waitForFunction(() => document.querySelectorAll('li.tavrik-task-card').length === 2);
  assert.equal(await editor.markdown(), note);
});

test('a deadline pill shows a date alone without a time, a date-time with its time', async () => {
  const note = [
    `- [ ] Day ${marker('d1', ',"due":"2030-03-01"')}`,
    `- [ ] Hour ${marker('d2', ',"due":"2030-03-01T14:30:00"')}`,
    `- [ ] Odd ${marker('d3', ',"due":"2030-02-30"')}`,
    '',
  ].join('\n');
  await edit(editor, note, { unchanged: true });
  await editor.page.waitForFunction(() => document.querySelectorAll('li.tavrik-task-card').length === 3);
  const pills = (await cards(editor)).map((card) => card.pills[0]);
  assert.equal(pills[0], '▦ Mar 1');
  assert.match(pills[1], /^▦ Mar 1, \d\d:\d\d/);
  assert.equal(pills[2], '▦ 2030-02-30');
});

test('a task made by Enter in a done task starts open', async () => {
  const note = `Intro words.\n\n+ [X] Coffee beans ${marker('c1')}\n+ [x] Milk ${marker('m1')}\n\nClosing line.\n`;
  const cases = [
    // At the end: the new task below.
    [{ at: 'beans', keys: ['Enter'], type: 'Tea' }, `+ [X] Coffee beans ${marker('c1')}\n+ [ ] Tea\n+ [x] Milk`],
    // In the middle: the rest of the title is the new task.
    [{ at: 'Coffee', keys: ['Enter'] }, `+ [X] Coffee ${marker('c1')}\n+ [ ] beans \n+ [x] Milk`],
    // At the start: the done task moves down; the new one above is open.
    [{ at: 'Coffee', where: 'start', keys: ['Enter', 'ArrowUp'], type: 'Tea' }, `+ [ ] Tea\n+ [X] Coffee beans ${marker('c1')}\n+ [x] Milk`],
  ];
  for (const [action, expected] of cases) {
    const text = await checkEdit(editor, note, action);
    assert.ok(text.includes(expected), `${JSON.stringify(action)}: ${JSON.stringify(text)}`);
  }
});

test('an empty task goes when the caret leaves it or editing finishes', async () => {
  const cases = [
    // Leaving a task that was already empty removes it.
    [`Top words.\n\n- [ ] Keep me ${marker('k1')}\n- [ ] ${marker('e1')}\n\nBottom words.\n`, 1, 'ArrowUp', `Top words.\n\n- [ ] Keep me ${marker('k1')}\n\nBottom words.\n`],
    // The only task of a list takes its list with it.
    [`Top words.\n\n- [ ] ${marker('e2')}\n\nBottom words.\n`, 0, 'ArrowDown', 'Top words.\n\nBottom words.\n'],
    // An empty task with nested items becomes a plain item.
    // (Its nested items are inside it: the caret leaves it upwards.)
    [`Top words.\n\n- [ ] ${marker('e3')}\n  - [ ] Child task ${marker('c3')}\n`, 0, 'ArrowUp', `Top words.\n\n- ${marker('e3')}\n  - [ ] Child task ${marker('c3')}\n`],
  ];
  for (const [note, index, key, expected] of cases) {
    await edit(editor, note, { unchanged: true });
    await caretInTask(editor, index);
    await editor.page.waitForFunction(() => document.getSelection().anchorNode?.closest?.('li') || document.getSelection().anchorNode?.parentElement?.closest('li'));
    assert.equal(await editor.markdown(), note, 'entering the empty task keeps it');
    await editor.page.keyboard.press(key);
    await editor.page.waitForFunction((t) => window.tavrikEditor.getMarkdown() === t, expected, { timeout: 5000 })
      .catch(async () => assert.equal(await editor.markdown(), expected, JSON.stringify(note)));
  }
  // getMarkdown(true) removes an empty task even under the caret.
  const note = `- [ ] Full ${marker('f1')}\n- [ ] ${marker('e4')}\n`;
  await edit(editor, note, { unchanged: true });
  await caretInTask(editor, 1);
  assert.equal(await editor.markdown(false), note);
  assert.equal(await editor.markdown(true), `- [ ] Full ${marker('f1')}\n`);
  assert.deepEqual(editor.errors, []);
});

test('tasks without a marker get one, except in simple mode and under the focused caret', async () => {
  const note = '- [ ] Alpha task\n- [ ] Beta task\n\nText paragraph.\n';
  await checkEdit(editor, note, { at: 'paragraph', type: 'Q', also: ['Alpha', 'Beta'] });
  const now = (await settledChange(editor)).text;
  assert.equal(now.match(NEW_MARKER)?.length, 2, now);
  // The markers are all that changed in the task lines.
  assert.equal(now.replace(NEW_MARKER, ''), '- [ ] Alpha task \n- [ ] Beta task \n\nText paragraphQ.\n');
  // The caret's task waits until the caret leaves it.
  await edit(editor, note, { at: 'Alpha', type: 'Q' });
  const change = await settledChange(editor);
  assert.match(change.text, /^- \[ \] AlphaQ task\n- \[ \] Beta task <!-- tavrik:task/);
  await editor.page.evaluate(() => document.activeElement.blur());
  await editor.page.waitForFunction(() => (window.tavrikEditor.getMarkdown().match(/tsk_/g) ?? []).length === 2);
  // Simple mode adds none.
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ task_mode: 'simple' }));
  await edit(editor, note, { at: 'paragraph', type: 'Q' });
  const simple = await settledChange(editor);
  assert.equal(simple.text, '- [ ] Alpha task\n- [ ] Beta task\n\nText paragraphQ.\n');
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ task_mode: 'advanced' }));
});

test('markers go to the task lines of later blocks and nested lists, each at its own line', async () => {
  const note = 'Intro paragraph.\n\n- [ ] Alpha task\n\nMiddle paragraph.\n\n- plain item\n  - [ ] Nested beta\n\n> quoted\n\n- [x] Done gamma\n\nEnd paragraph.\n';
  await checkEdit(editor, note, { at: 'End', type: 'Q', also: ['Alpha', 'beta', 'gamma'] });
  const now = (await settledChange(editor)).text;
  assert.equal(now.match(NEW_MARKER)?.length, 3, now);
  assert.equal(now.replace(NEW_MARKER, ''),
    'Intro paragraph.\n\n- [ ] Alpha task \n\nMiddle paragraph.\n\n- plain item\n  - [ ] Nested beta \n\n> quoted\n\n- [x] Done gamma \n\nEndQ paragraph.\n');
  // Typed again elsewhere in that text: each line keeps its one marker.
  await checkEdit(editor, now, { at: 'Middle', type: 'W' });
  const again = (await settledChange(editor)).text;
  assert.equal(again, now.replace('Middle', 'MiddleW'));
});

test('opening a task posts it and brings its line to the current marker', async () => {
  const legacy = '<!-- tavrik:task {"v":2,"id":"tsk_old","due":"2026-03-01T09:00","remind_minutes":15,"fields":[{"name":"x","value":1}],"priority":2} -->';
  const note = `# Calls\n\n- [ ] Call Ann ${legacy}\n- [x] Marked one ${marker('m1')}\n\nOther words.\n`;
  await editor.clear();
  const clickArrow = (index) => async (e) => {
    const arrows = await e.page.$$('.tavrik-task-arrow');
    await arrows[index].click();
  };
  const text = await checkEdit(editor, note, { at: 'Ann', then: clickArrow(0) });
  assert.equal(text, `# Calls\n\n- [ ] Call Ann <!-- tavrik:task {"v":3,"id":"tsk_old","due":"2026-03-01T09:00","remind_minutes":15} -->\n- [x] Marked one ${marker('m1')}\n\nOther words.\n`);
  let opened = (await waitFor(editor, 'open-task')).filter((m) => m.type === 'open-task');
  assert.deepEqual(opened.map(({ id, title, completed, legacy: old }) => ({ id, title, completed, legacy: old })), [{
    id: 'tsk_old', title: 'Call Ann', completed: false,
    legacy: { v: 2, id: 'tsk_old', due: '2026-03-01T09:00', remind_minutes: 15, fields: [{ name: 'x', value: 1 }], priority: 2 },
  }]);
  const changes = (await editor.messages()).filter((m) => m.type === 'change');
  assert.equal(changes.at(-1).text, text);

  // A task without a marker gets the id it was opened with.
  const plain = `- [ ] First ${marker('p0')}\n- [x] Plain one\n\nOther words.\n`;
  await edit(editor, plain, { unchanged: true });
  await editor.clear();
  await editor.page.evaluate(() => window.tavrikEditor.openTaskAt(1, null));
  opened = (await waitFor(editor, 'open-task')).filter((m) => m.type === 'open-task');
  assert.equal(opened.length, 1);
  assert.equal(opened[0].legacy, undefined);
  assert.match(opened[0].id, /^tsk_[0-9a-f]{32}$/);
  assert.equal(await editor.markdown(), `- [ ] First ${marker('p0')}\n- [x] Plain one ${marker(opened[0].id.slice(4))}\n\nOther words.\n`);
  await edit(editor, note, { unchanged: true });
  await editor.page.evaluate(() => window.tavrikEditor.openTaskAt(0, null));

  // A click on the card outside its text opens it too; a v3 line stays.
  await editor.clear();
  const box = await editor.page.$eval('li.tavrik-task-card', (li) => {
    const rect = li.getBoundingClientRect();
    const open = li.querySelector('.tavrik-task-open').getBoundingClientRect();
    return { x: open.left - 6, y: rect.top + rect.height / 2 };
  });
  const before = await editor.markdown();
  await editor.page.mouse.click(box.x, box.y);
  opened = (await waitFor(editor, 'open-task')).filter((m) => m.type === 'open-task');
  assert.equal(opened[0].id, 'tsk_old');
  assert.equal(await editor.markdown(), before);

  // The host rewrites a task line.
  await editor.page.evaluate(() => window.tavrikEditor.updateTaskReference('tsk_old', 'Call Ann today', true, { due: '2026-04-01', remind_minutes: null }));
  assert.ok((await editor.markdown()).includes('- [x] Call Ann today <!-- tavrik:task {"v":3,"id":"tsk_old","due":"2026-04-01"} -->\n'));
  // Only that line changes.
  const updated = await checkEdit(editor, note.replace(legacy, marker('old')), { at: 'Ann', then: (e) => e.page.evaluate(() => window.tavrikEditor.updateTaskReference('tsk_old', 'Call Ben', false, { remind_minutes: 5 })) });
  assert.ok(updated.includes('- [ ] Call Ben <!-- tavrik:task {"v":3,"id":"tsk_old","remind_minutes":5} -->\n- [x] Marked one'), updated);
  assert.deepEqual(editor.errors, []);
});

test('a right click on a task asks for its menu in notes only', async () => {
  const note = `- [ ] Named task ${marker('n1')}\n- [ ] ${marker('e1')}\n- [ ] Unmarked task\n`;
  const rightClick = async (e, index) => e.page.evaluate((i) => {
    const li = document.querySelectorAll('li.tavrik-task-card')[i];
    const rect = li.getBoundingClientRect();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: rect.left + 40, clientY: rect.top + 10 });
    li.querySelector('p').dispatchEvent(event);
    return event.defaultPrevented;
  }, index);
  await editor.load(77, note, `${BASE}menu`);
  await editor.page.waitForFunction(() => document.querySelectorAll('li.tavrik-task-card').length === 3);
  await editor.clear();
  assert.deepEqual([await rightClick(editor, 0), await rightClick(editor, 1), await rightClick(editor, 2)], [true, false, true]);
  const menus = (await editor.messages()).filter((m) => m.type === 'task-context-menu');
  assert.deepEqual(menus.map(({ id, index }) => ({ id, index })), [{ id: 'tsk_n1', index: 0 }, { id: undefined, index: 2 }]);
  assert.ok(menus.every((m) => Number.isFinite(m.x) && Number.isFinite(m.y)));

  for (const scope of ['task', 'canvas']) {
    const other = await openPage(browser.browser, { scope });
    await other.load(1, note);
    await other.page.waitForFunction(() => document.querySelectorAll('li.tavrik-task-card').length === 3);
    assert.equal(await rightClick(other, 0), false, scope);
    assert.deepEqual((await other.messages()).filter((m) => m.type === 'task-context-menu'), [], scope);
    await other.close();
  }
});

test('the add and delete buttons insert and remove tasks', async () => {
  const note = `- [ ] First task ${marker('d1')}\n- [ ] Second task ${marker('d2')}\n\nAfter the list.\n`;
  await edit(editor, note, { unchanged: true });
  await editor.page.waitForFunction(() => document.querySelector('.tavrik-task-add'));
  await editor.page.click('.tavrik-task-add');
  await editor.page.keyboard.type('Third task');
  await editor.page.waitForFunction(() => /Third task/.test(window.tavrikEditor.getMarkdown()));
  assert.match(await editor.markdown(), /- \[ \] Second task <!-- tavrik:task \{"v":3,"id":"tsk_d2"\} -->\n- \[ \] Third task <!-- tavrik:task \{"v":3,"id":"tsk_[0-9a-f]{32}"\} -->\n\nAfter the list\.\n$/);
  await editor.page.hover('li.tavrik-task-card');
  await editor.page.click('li.tavrik-task-card .tavrik-task-delete');
  await editor.page.waitForFunction(() => !/First task/.test(window.tavrikEditor.getMarkdown()));
  assert.ok((await editor.markdown()).startsWith(`- [ ] Second task ${marker('d2')}\n- [ ] Third task`));
  await editor.page.waitForFunction(() => !document.querySelector('.tavrik-dust-copy'));
  await editor.page.keyboard.press('Control+z');
  await editor.page.waitForFunction(() => /First task/.test(window.tavrikEditor.getMarkdown()));
  assert.deepEqual(editor.errors, []);
});

test('checking writes ink; simple mode opens nothing; a click below the tasks gives a place to type', async () => {
  const note = `- [ ] Ink task ${marker('i1')}\n`;
  await edit(editor, note, { unchanged: true });
  await editor.page.waitForFunction(() => document.querySelector('li.tavrik-task-card'));
  const box = await editor.page.$eval('li.tavrik-task-card > .label-wrapper', (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await editor.page.mouse.click(box.x, box.y);
  assert.equal(await editor.page.$eval('li.tavrik-task-card', (li) => li.dataset.writingCheck), 'draw');
  // While it writes, the checkbox does not toggle back.
  await editor.page.mouse.click(box.x, box.y);
  await editor.page.waitForFunction(() => !document.querySelector('[data-writing-check]') && !document.querySelector('.tavrik-ink-layer'));
  assert.equal(await editor.markdown(), `- [x] Ink task ${marker('i1')}\n`);

  // A click below the last task puts the caret into a new paragraph.
  await editor.clear();
  const below = await editor.page.$eval('li.tavrik-task-card', (li) => ({ x: li.getBoundingClientRect().left + 20, y: li.getBoundingClientRect().bottom + 120 }));
  await editor.page.mouse.click(below.x, below.y);
  await editor.page.keyboard.type('Typed below');
  await editor.page.waitForFunction(() => window.tavrikEditor.getMarkdown().endsWith('\n\nTyped below\n'));
  assert.deepEqual((await editor.messages()).filter((m) => m.type === 'open-task'), []);

  // In simple mode a click on the card opens nothing.
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ task_mode: 'simple' }));
  await edit(editor, note, { unchanged: true });
  await editor.clear();
  const right = await editor.page.$eval('li.list-item', (li) => ({ x: li.getBoundingClientRect().right - 10, y: li.getBoundingClientRect().top + 10 }));
  await editor.page.mouse.click(right.x, right.y);
  await settled(editor);
  assert.deepEqual((await editor.messages()).filter((m) => m.type === 'open-task'), []);
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ task_mode: 'advanced' }));
  assert.deepEqual(editor.errors, []);
});

test('a task is ticked at every depth of a nested list, also with the note format\'s lines below its tasks', async () => {
  const block = (id) => `<!-- tavrik:block {"v":1,"id":"blk_${id}"} -->`;
  const line = (id) => `<!-- tavrik:task {"v":1,"id":"tsk_${id}"} -->`;
  const titles = ['Novels', 'Arrakis', 'Messiah', 'Children', 'Emma', 'Essays'];
  const depths = [0, 1, 2, 3, 1, 0];
  const done = (title) => title === 'Emma';
  const task = (title, i, identified) => [`${'  '.repeat(depths[i])}- [${done(title) ? 'x' : ' '}] ${title} ${marker(`r${i}`)}`, ...(identified ? [block(`r${i}`), line(`r${i}`)] : [])];
  const note = (identified) => ['<!-- tavrik:document {"v":1,"id":"doc_reading"} -->', '# Reading list', block('head'), '',
    ...titles.flatMap((title, i) => task(title, i, identified)), '', 'After the list.', ''].join('\n');
  // Ticks the checkbox of the task whose title is `title`.
  const tick = (title) => async (e) => {
    const box = await e.page.evaluate((t) => {
      const item = [...document.querySelectorAll('.ProseMirror li.list-item')].find((li) => li.querySelector(':scope > .children p')?.firstChild?.data?.trim() === t);
      const rect = item?.querySelector(':scope > .label-wrapper')?.getBoundingClientRect();
      return rect ? { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 } : null;
    }, title);
    assert.ok(box, `"${title}" is shown as a task`);
    await e.page.mouse.click(box.x, box.y);
  };
  for (const identified of [false, true]) {
    const text = note(identified);
    for (const [i, title] of titles.entries()) {
      const after = await checkEdit(editor, text, { at: title, where: 'start', then: tick(title) }, `${identified ? 'identified' : 'plain'}: ${title}`);
      const was = text.split('\n').find((l) => l.includes(`${title} ${marker(`r${i}`)}`));
      const box = done(title) ? ['[x]', '[ ]'] : ['[ ]', '[x]'];
      assert.equal(after, text.replace(was, was.replace(box[0], box[1])), `${identified ? 'identified' : 'plain'}: ${title}`);
    }
  }
  assert.deepEqual(editor.errors, []);
});

// The labels' pictures are drawn by the sheet, not held by the label: each
// kind shows its own, a tick shows the ticked box, a number stays text.
test('list labels show a bullet, an open and a ticked box, and their numbers; a tick redraws the box', async () => {
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ task_mode: 'simple' }));
  const note = '- bullet line\n\n1. numbered line\n\n- [ ] open line\n- [x] ticked line\n';
  await edit(editor, note, { unchanged: true });
  const labelOf = (title) => editor.page.evaluateHandle((t) => [...document.querySelectorAll('.ProseMirror li.list-item')]
    .find((li) => li.querySelector(':scope > .children p')?.textContent === t)?.querySelector(':scope > .label-wrapper'), title);
  // The block handle comes beside the label under the pointer: not pictured.
  const noHandle = await editor.page.addStyleTag({ content: '.tavrik-block-handle { display: none !important; }' });
  const picture = async (title) => (await labelOf(title)).screenshot();
  const [bullet, open, ticked] = [await picture('bullet line'), await picture('open line'), await picture('ticked line')];
  assert.equal(await (await labelOf('numbered line')).evaluate((el) => el.textContent), '1.');
  const hidden = await editor.page.addStyleTag({ content: '.label-wrapper .label::before, .label-wrapper .label > * { visibility: hidden !important; }' });
  const blank = await picture('bullet line');
  await hidden.evaluate((element) => element.remove());
  for (const [a, b, what] of [[bullet, blank, 'a bullet is drawn'], [open, blank, 'an open box is drawn'], [ticked, blank, 'a ticked box is drawn'],
    [bullet, open, 'a bullet is no box'], [open, ticked, 'an open box is not ticked']]) assert.notDeepEqual(a, b, what);

  const box = await (await labelOf('open line')).evaluate((el) => { const r = el.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
  await editor.page.mouse.click(box.x, box.y);
  await editor.page.waitForFunction(() => window.tavrikEditor.getMarkdown().includes('- [x] open line'));
  // Once the ink written over the box has gone.
  await editor.page.waitForFunction(() => !document.querySelector('[data-writing-check]') && !document.querySelector('.tavrik-ink-layer'));
  await editor.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  assert.deepEqual(await picture('open line'), ticked);
  assert.equal(await editor.markdown(), note.replace('- [ ] open line', '- [x] open line'));
  await noHandle.evaluate((element) => element.remove());
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ task_mode: 'advanced' }));
  assert.deepEqual(editor.errors, []);
});

test('a done task\'s card strikes its own title, not the open tasks nested in it', async () => {
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ task_mode: 'advanced' }));
  const note = `- [x] Done parent ${marker('n1')}\n  - [ ] Open child ${marker('n2')}\n  - [x] Done child ${marker('n3')}\n`;
  await edit(editor, note, { unchanged: true });
  await editor.page.waitForFunction(() => document.querySelectorAll('li.tavrik-task-card').length === 3);
  const struck = await editor.page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.ProseMirror li.tavrik-task-card')].map((li) => {
    const title = li.querySelector(':scope > .children p');
    return [title.firstChild.data.trim(), getComputedStyle(title).textDecorationLine];
  })));
  assert.deepEqual(struck, { 'Done parent': 'line-through', 'Open child': 'none', 'Done child': 'line-through' });
  assert.deepEqual(editor.errors, []);
});

// Undo puts back what was there: a title that had marks (as a note may
// hold them) comes back with them, not rebuilt as a title typed.
test('a task title cut with the note and put back by undo comes back as it was', async () => {
  const page = await openPage(browser.browser);
  const note = `Intro words here.\n\n- [ ] Buy *fresh* compost ${marker('t1')}\n- [x] Rake **dry** leaves ${marker('t2')}\n\nClosing line.\n`;
  await page.load(1, note);
  await settled(page);
  assert.equal(await page.markdown(), note);
  await page.page.click('.ProseMirror p');
  await page.page.keyboard.press('Control+a');
  await page.page.keyboard.press('Control+x');
  assert.doesNotMatch(await page.markdown(), /compost/);
  await page.page.keyboard.press('Control+z');
  assert.equal(await page.markdown(), note);
  assert.deepEqual(page.errors, []);
  await page.close();
});
