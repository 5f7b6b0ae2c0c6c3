// Commands by id, the insert menu, links, pictures and the reports of
// selection, focus and outline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled, waitFor, notReport, BASE } from './helpers.mjs';
import { checkEdit, edit, placeCaret } from './edits.mjs';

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

const marker = (id) => `<!-- tavrik:task {"v":3,"id":"tsk_${id}"} -->`;
const run = (e, id) => e.page.evaluate((c) => window.tavrikEditor.runCommand(c), id);
const errors = async (e) => (await e.messages()).filter((m) => m.type === 'error').map((m) => m.message);
// The kit's list item view puts the caret into a new item on the frame
// after it appears: typing waits for it.
const frames = (e) => e.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
const REFUSAL = 'Task names accept plain text only. Add rich content in the description.';

test('commands run by id; task titles refuse rich content', async () => {
  const note = `Intro words.\n\n- [ ] Water plants ${marker('w1')}\n\nLast line.\n`;
  // "bold" in a title is refused; "task" there adds a task below.
  await edit(editor, note, { at: 'plants', unchanged: true });
  await editor.clear();
  await run(editor, 'bold');
  assert.deepEqual(await errors(editor), [REFUSAL]);
  assert.equal(await editor.markdown(), note);
  const added = await checkEdit(editor, note, { loaded: true, at: 'plants', then: async (e) => { await run(e, 'task'); await frames(e); await e.page.keyboard.type('Feed cat'); } });
  assert.match(added, /- \[ \] Water plants <!-- tavrik:task \{"v":3,"id":"tsk_w1"\} -->\n- \[ \] Feed cat <!-- tavrik:task \{"v":3,"id":"tsk_[0-9a-f]{32}"\} -->\n\nLast line\.\n$/);
  // An unknown id does nothing at all, in a title or elsewhere.
  await edit(editor, note, { at: 'plants', unchanged: true });
  await editor.clear();
  await run(editor, 'explode');
  await placeCaret(editor, 'Intro');
  await run(editor, 'explode');
  await settled(editor);
  assert.deepEqual((await editor.messages()).filter(notReport), []);
  assert.equal(await editor.markdown(), note);
  // Commands of the table change only their block.
  const cases = [
    ['heading2', 'Intro', '## Intro words.\n\n- [ ]'],
    ['quote', 'Last', '> Last line.\n'],
    // A new list takes the bullet of the note's lists.
    ['bulletList', 'Last', '- Last line.\n'],
    ['task', 'line.', `Last line.\n\n- [ ] <!-- tavrik:task {"v":3,"id":"tsk_`],
  ];
  for (const [id, word, expected] of cases) {
    const text = await checkEdit(editor, note, { at: word, then: (e) => run(e, id) });
    assert.ok(text.includes(expected), `${id}: ${JSON.stringify(text)}`);
  }
  // "bold" on a selection outside titles.
  const bold = await checkEdit(editor, note, { at: 'Intro', where: 'start', to: ['Intro', 'end'], then: (e) => run(e, 'bold') });
  assert.ok(bold.startsWith('**Intro** words.\n'), bold);
  assert.deepEqual(editor.errors, []);
});

test('"/" asks for the insert menu only in an empty paragraph outside task titles', async () => {
  const note = `Some words.\n\n- [ ] ${marker('m1')}\n`;
  await edit(editor, note, { unchanged: true });
  await editor.clear();
  // In an empty task title the "/" is typed. (The empty task is entered
  // first: any other move of the caret would remove it.)
  await editor.page.evaluate(() => {
    const p = document.querySelector('li.list-item p');
    document.querySelector('.ProseMirror').focus();
    window.getSelection().setBaseAndExtent(p, 0, p, 0);
    document.dispatchEvent(new Event('selectionchange'));
  });
  await frames(editor);
  await editor.page.keyboard.type('/');
  await editor.page.waitForFunction(() => /- \[ \] \/ /.test(window.tavrikEditor.getMarkdown()));
  // In a paragraph with text the "/" is typed.
  await placeCaret(editor, 'words.');
  await editor.page.keyboard.type('/');
  await editor.page.waitForFunction(() => window.tavrikEditor.getMarkdown().startsWith('Some words./'));
  // In an empty paragraph it is not typed; the menu is asked for below it.
  await editor.page.keyboard.press('Enter');
  await editor.page.keyboard.type('/');
  const menus = (await waitFor(editor, 'menu')).filter((m) => m.type === 'menu');
  assert.equal(menus.length, 1);
  assert.equal(menus[0].menu, 'insert');
  const paragraph = await editor.page.evaluate(() => {
    const rect = [...document.querySelectorAll('.ProseMirror > p')][1].getBoundingClientRect();
    return { x: rect.left, y: rect.bottom };
  });
  assert.deepEqual({ x: menus[0].x, y: menus[0].y }, paragraph);
  await settled(editor);
  assert.ok(!(await editor.markdown()).includes('\n\n/'));
});

test('a table goes in with the caret in its first cell', async () => {
  const note = 'Intro words.\n\nLast line.\n';
  // From a paragraph with text (the table goes below it), and from an empty
  // paragraph (the table takes its place), as the block picker runs it.
  const cases = [
    [{ at: 'words.' }, 'Intro words.\n\n| Cell |'],
    [{ at: 'words.', keys: ['Enter'] }, 'Intro words.\n\n| Cell |'],
  ];
  for (const [action, expected] of cases) {
    const text = await checkEdit(editor, note, { ...action, then: async (e) => { await run(e, 'table'); await e.page.keyboard.type('Cell'); } });
    assert.ok(text.startsWith(expected), `${JSON.stringify(action)}: ${JSON.stringify(text)}`);
    assert.ok(text.endsWith('\n\nLast line.\n'), JSON.stringify(text));
    const cell = await editor.page.evaluate(() => document.querySelector('.ProseMirror table th')?.textContent);
    assert.equal(cell, 'Cell');
  }
});

test('column commands make column blocks, once', async () => {
  const note = 'First block.\n\nSecond block.\n';
  const text = await checkEdit(editor, note, { at: 'Second', then: async (e) => { await run(e, 'columns3'); await e.page.keyboard.type('Middle'); } });
  assert.equal(text, [
    'First block.', '', '<!-- tavrik:columns -->', '', '<!-- tavrik:column width=34 -->', '', 'Second block.', '',
    '<!-- tavrik:column width=33 -->', '', 'Middle', '', '<!-- tavrik:column width=33 -->', '', '<!-- tavrik:columns-end -->', '',
  ].join('\n'));
  // Again inside the column block: nothing.
  await run(editor, 'columns');
  await run(editor, 'columns4');
  await settled(editor);
  assert.equal(await editor.markdown(), text);
  assert.equal(await editor.page.evaluate(() => document.querySelectorAll('.tavrik-columns').length), 1);
  // The empty column reads back as an empty column.
  await edit(editor, text, { unchanged: true });
  assert.deepEqual(await editor.page.evaluate(() => [...document.querySelectorAll('.tavrik-column')].map((c) => c.textContent)), ['Second block.', 'Middle', '']);
});

test('links to notes are inserted and opened', async () => {
  const note = 'Read the plan today.\n\nOther block.\n';
  const href = '../Plans/Big%20plan.md';
  // With a selection the selected words become the link.
  let text = await checkEdit(editor, note, { at: 'plan', where: 'start', to: ['plan', 'end'], then: (e) => e.page.evaluate((h) => window.tavrikEditor.insertNoteLink('Ignored', h), href) });
  assert.ok(text.startsWith(`Read the [plan](${href}) today.\n`), text);
  // Without one the title is inserted as the link's text.
  text = await checkEdit(editor, note, { at: 'today', then: (e) => e.page.evaluate((h) => window.tavrikEditor.insertNoteLink('Big plan', h), href) });
  assert.ok(text.startsWith(`Read the plan today[Big plan](${href}).\n`), text);

  // A modified click opens it with its address resolved.
  await editor.clear();
  await editor.page.keyboard.down('Control');
  await editor.page.click('.ProseMirror a');
  await editor.page.keyboard.up('Control');
  const opened = (await waitFor(editor, 'open-note-link')).filter((m) => m.type === 'open-note-link');
  assert.deepEqual(opened.map((m) => m.href), [new URL(href, BASE).href]);

  // A dropped note: ignored with an old generation, inserted at the point
  // with the current one.
  await edit(editor, note, { unchanged: true });
  const generation = (await editor.messages()).filter((m) => m.type === 'rendered').at(-1).generation;
  const point = await editor.page.evaluate(() => {
    const range = document.createRange();
    const textNode = document.querySelector('.ProseMirror p').firstChild;
    range.setStart(textNode, 4);
    range.setEnd(textNode, 4);
    const rect = range.getBoundingClientRect();
    return { x: rect.left + 0.5, y: rect.top + rect.height / 2 };
  });
  const drop = (g) => editor.page.evaluate(([gen, p]) => window.tavrikEditor.insertDroppedNoteLink(gen, 'Dropped', 'Dropped.md', '[Dropped](Dropped.md)', p.x, p.y), [g, point]);
  await drop(generation - 1);
  await settled(editor);
  assert.equal(await editor.markdown(), note);
  await drop(generation);
  await editor.page.waitForFunction((t) => window.tavrikEditor.getMarkdown() !== t, note);
  assert.equal(await editor.markdown(), 'Read[Dropped](Dropped.md) the plan today.\n\nOther block.\n');
  assert.deepEqual(editor.errors, []);
});

// Pastes files made in the page: [name, type, size in bytes].
const pasteFiles = (e, files) => e.page.evaluate((list) => {
  const data = new DataTransfer();
  for (const [name, type, size] of list) data.items.add(new File([new Uint8Array(size)], name, { type }));
  document.querySelector('.ProseMirror').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
}, files);

test('pasted pictures are uploaded to the host and inserted when all arrive', async () => {
  const note = 'Before the picture.\n\nAfter.\n';
  // Too large: one error, nothing sent or inserted.
  await edit(editor, note, { at: 'picture.', unchanged: true });
  await editor.clear();
  await pasteFiles(editor, [['big.png', 'image/png', 60 * 1024 * 1024]]);
  await waitFor(editor, 'error');
  await settled(editor);
  assert.deepEqual(await errors(editor), ['Error: Image is too large']);
  assert.equal((await editor.messages()).filter((m) => m.type === 'image-upload').length, 0);
  assert.equal(await editor.markdown(), note);

  // Three pictures, one refused by the host: none inserted.
  await editor.clear();
  await pasteFiles(editor, [['a.png', 'image/png', 10], ['b.JPG', '', 20], ['c.webp', 'image/webp', 30], ['notes.txt', 'text/plain', 5]]);
  let uploads = (await waitFor(editor, 'image-upload', 3)).filter((m) => m.type === 'image-upload');
  assert.deepEqual(uploads.map((m) => [m.request_id, m.name, m.data.length]), [[1, 'a.png', 16], [2, 'b.JPG', 28], [3, 'c.webp', 40]]);
  assert.equal(uploads[0].data, 'AAAAAAAAAAAAAA==');
  await editor.page.evaluate(() => {
    window.tavrikEditor.imageImported(1, { src: '.tavrik/images/image-a.png', alt: 'a' });
    window.tavrikEditor.imageImported(2, { error: 'Invalid image' });
    window.tavrikEditor.imageImported(3, { src: '.tavrik/images/image-c.webp', alt: 'c' });
    window.tavrikEditor.imageImported(99, { src: 'x.png', alt: '' });
  });
  await waitFor(editor, 'error');
  await settled(editor);
  assert.deepEqual(await errors(editor), ['Error: Invalid image']);
  assert.equal(await editor.markdown(), note);

  // All arrive: inserted at the paste point, the sources encoded.
  await editor.clear();
  await pasteFiles(editor, [['a b.png', 'image/png', 3]]);
  uploads = (await waitFor(editor, 'image-upload')).filter((m) => m.type === 'image-upload');
  await editor.page.evaluate((id) => window.tavrikEditor.imageImported(id, { src: '.tavrik/images/image a#1.png', alt: 'a b' }), uploads[0].request_id);
  await editor.page.waitForFunction((t) => window.tavrikEditor.getMarkdown() !== t, note);
  assert.equal(await editor.markdown(), 'Before the picture.![a b](.tavrik/images/image%20a%231.png)\n\nAfter.\n');

  // Only the pasted-into block changes.
  await checkEdit(editor, note, { at: 'picture.', then: async (e) => {
    await pasteFiles(e, [['e.png', 'image/png', 2]]);
    await e.page.waitForFunction(() => window.__posted.some((t) => JSON.parse(t).name === 'e.png'));
    const [upload] = (await e.messages()).filter((m) => m.type === 'image-upload' && m.name === 'e.png');
    await e.page.evaluate((id) => window.tavrikEditor.imageImported(id, { src: 'e.png', alt: 'e' }), upload.request_id);
  } });

  // Another document while one waits: "Document changed".
  await edit(editor, note, { at: 'picture.', unchanged: true });
  await editor.clear();
  await pasteFiles(editor, [['d.gif', 'image/gif', 4]]);
  await waitFor(editor, 'image-upload');
  await editor.load(4242, 'Other note.\n', `${BASE}other`);
  await waitFor(editor, 'error');
  assert.deepEqual(await errors(editor), ['Error: Document changed']);
  assert.equal(await editor.markdown(), 'Other note.\n');
  assert.deepEqual(editor.errors, []);

  // Outside notes pictures are refused.
  const task = await openPage(browser.browser, { scope: 'task' });
  await task.load(1, 'Description.\n');
  await placeCaret(task, 'Description.');
  await pasteFiles(task, [['a.png', 'image/png', 3]]);
  await waitFor(task, 'error');
  assert.deepEqual(await errors(task), ['Error: Images can be added to documents only.']);
  await task.close();
});

test('a picture shows its layout and its options change only its title', async () => {
  const pictures = [
    ['zero', '0px center', 'max-width:100%;height:auto'],
    ['huge', '4097px right', 'max-width:100%;height:auto'],
    ['autocenter', 'auto center', 'display:block;width:auto;max-width:100%;height:auto;margin-left:auto;margin-right:auto'],
    ['autoleft', 'auto left', 'max-width:100%;height:auto'],
    ['half', '50% right', 'display:block;width:50%;max-width:100%;height:auto;margin-left:auto;margin-right:0'],
    // Without a suffix: the whole column's width, on the left.
    ['plain', null, 'display:block;width:100%;max-width:100%;height:auto;margin-left:0;margin-right:auto'],
  ];
  const note = `${pictures.map(([name, layout]) => {
    const [width, align] = (layout ?? '').split(' ');
    return `Picture ${name} ![${name}](${name}.png${layout ? ` "Title [tavrik:image width=${width} align=${align}]"` : ''})`;
  }).join('\n\n')}\n`;
  await edit(editor, note, { unchanged: true });
  const styles = await editor.page.$$eval('.ProseMirror img:not(.ProseMirror-separator)', (images) => images.map((img) => img.style.cssText));
  const expected = await editor.page.evaluate((list) => list.map((style) => {
    const probe = document.createElement('img');
    probe.setAttribute('style', style);
    return probe.style.cssText;
  }), pictures.map(([, , style]) => style));
  assert.deepEqual(styles, expected);

  // A click posts the options; setting 100% and left removes the suffix.
  await editor.clear();
  await editor.page.click('img[alt="half"]');
  const options = (await waitFor(editor, 'image-options')).filter((m) => m.type === 'image-options');
  assert.deepEqual(options.map(({ src, width, align, alt }) => ({ src, width, align, alt })), [{ src: 'half.png', width: '50%', align: 'right', alt: 'half' }]);
  const { position } = options[0];
  const set = (args) => editor.page.evaluate((a) => window.tavrikEditor.setImageOptions(...a), args);
  // Invalid arguments change nothing.
  for (const args of [[position, 'other.png', '100%', 'left', 'x'], [position, 'half.png', '0px', 'left', 'x'], [position, 'half.png', '10%', 'middle', 'x'], [-1, 'half.png', '10%', 'left', 'x'], [position + 0.5, 'half.png', '10%', 'left', 'x']]) await set(args);
  assert.equal(await editor.markdown(), note);
  await set([position, 'half.png', '100%', 'left', 'Half']);
  await editor.page.waitForFunction((t) => window.tavrikEditor.getMarkdown() !== t, note, { timeout: 3000 }).catch(async () => assert.fail(JSON.stringify([position, await editor.markdown(), await editor.messages()])));
  assert.ok((await editor.markdown()).includes('Picture half ![Half](half.png "Title")\n'));
  await set([position, 'half.png', '320px', 'center', 'Half']);
  // (The kit escapes the bracket; the title reads back the same.)
  await editor.page.waitForFunction(() => window.tavrikEditor.getMarkdown().includes('"Title \\[tavrik:image width=320px align=center]"'));
  assert.equal(await editor.page.$eval('img[alt="Half"]', (img) => img.style.width), '320px');
  await editor.page.evaluate(() => window.tavrikEditor.insertImage('.tavrik/images/new one.png', 'New'));
  await editor.page.waitForFunction(() => window.tavrikEditor.getMarkdown().includes('![New](.tavrik/images/new%20one.png)'));
  assert.deepEqual(editor.errors, []);
});

test('text typed before the headings posts their new places once the typing pauses', async () => {
  const fresh = await openPage(browser.browser);
  const sections = Array.from({ length: 40 }, (_, i) => `## Part ${i}\n\nText of part ${i}.`).join('\n\n');
  await fresh.load(1, `Opening line.\n\n${sections}\n`);
  const outlines = async () => (await fresh.messages()).filter((m) => m.type === 'outline');
  await fresh.page.waitForFunction(() => window.__posted.some((t) => JSON.parse(t).type === 'outline' && JSON.parse(t).headings.length === 40));
  await settled(fresh);
  const given = (await outlines()).at(-1).headings;
  const count = (await outlines()).length;
  await placeCaret(fresh, 'Opening');
  for (const key of 'abcde') {
    await fresh.page.keyboard.type(key);
    await fresh.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  }
  assert.equal((await outlines()).length, count, 'no outline while the keys come');
  // The host's places, from before the typing, still reach their headings.
  assert.equal(await fresh.page.evaluate((at) => window.tavrikEditor.scrollToHeading(at), given[30].position), true);
  await settled(fresh);
  const moved = (await outlines()).slice(count);
  assert.equal(moved.length, 1, 'one outline once the typing paused');
  assert.deepEqual(moved[0].headings, given.map((heading) => ({ ...heading, position: heading.position + 5 })));
  assert.deepEqual(JSON.parse(await fresh.page.evaluate(() => window.tavrikEditor.getOutline())), moved[0].headings);
  assert.deepEqual(fresh.errors, []);
  await fresh.close();
});

// Each case types into the note, keys with a frame between them, in
// several places; the outline then must be the one a page given the
// resulting text works out afresh, posted and asked for alike.
const OUTLINE_EDITS = [
  ['keys in one block, then taken back', [['Opening', 'abc'], ['Opening', 'Backspace', 3]]],
  ['keys before the headings, then between them', [['Opening', 'ab'], ['part 12.', 'xyz'], ['Opening', 'c']]],
  ['a block split before the headings', [['Open', 'Enter'], ['Open', 'ed'], ['ing line', 'Enter']]],
  ['keys taken back between headings, then before them', [['part 5.', 'Backspace', 5], ['Opening', 'Backspace']]],
  ['keys after moves, then into a heading', [['Opening', 'ab'], ['part 20.', 'c'], ['Part 30', 'd']]],
];

test('the outline after keys in several places is the resulting text\'s', async () => {
  const sections = Array.from({ length: 40 }, (_, i) => `## Part ${i}\n\nText of part ${i}.`).join('\n\n');
  const note = `Opening line.\n\n${sections}\n`;
  const fresh = await openPage(browser.browser);
  const check = await openPage(browser.browser);
  const lastOutline = async (page) => (await page.messages()).filter((m) => m.type === 'outline').at(-1)?.headings;
  for (const [name, steps] of OUTLINE_EDITS) {
    await fresh.load(1, note);
    await settled(fresh);
    for (const [at, keys, times = 1] of steps) {
      await placeCaret(fresh, at);
      for (let i = 0; i < times; i++) {
        if (keys === 'Backspace' || keys === 'Enter') await fresh.page.keyboard.press(keys);
        else await fresh.page.keyboard.type(keys);
        await fresh.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
      }
    }
    await settled(fresh);
    const text = await fresh.markdown();
    await check.load(1, text);
    await settled(check);
    const expected = JSON.parse(await check.page.evaluate(() => window.tavrikEditor.getOutline()));
    assert.equal(expected.length, 40, name);
    assert.deepEqual(await lastOutline(fresh), expected, `${name}: posted`);
    assert.deepEqual(JSON.parse(await fresh.page.evaluate(() => window.tavrikEditor.getOutline())), expected, `${name}: asked for`);
  }
  assert.deepEqual(fresh.errors, []);
  await fresh.close();
  await check.close();
});

test('selection, focus and outline are reported when they change', async () => {
  const fresh = await openPage(browser.browser);
  const long = Array.from({ length: 60 }, (_, i) => `Line ${i} of the note.`).join('\n\n');
  await fresh.load(1, `# Top\n\nSome **bold** words.\n\n## Part two\n\n${long}\n`);
  const outlines = async () => (await fresh.messages()).filter((m) => m.type === 'outline');
  await fresh.page.waitForFunction(() => window.__posted.some((t) => JSON.parse(t).type === 'outline' && JSON.parse(t).headings.length === 2));
  assert.deepEqual((await outlines()).at(-1).headings.map(({ level, text }) => [level, text]), [[1, 'Top'], [2, 'Part two']]);
  assert.deepEqual(JSON.parse(await fresh.page.evaluate(() => window.tavrikEditor.getOutline())), (await outlines()).at(-1).headings);
  // Typing outside headings does not repeat it.
  const count = (await outlines()).length;
  await placeCaret(fresh, 'Line 7');
  await fresh.page.keyboard.type('x');
  await settled(fresh);
  assert.equal((await outlines()).length, count);
  await placeCaret(fresh, 'two');
  await fresh.page.keyboard.type('!');
  await fresh.page.waitForFunction(() => window.__posted.map((t) => JSON.parse(t)).filter((m) => m.type === 'outline').at(-1).headings[1]?.text === 'Part two!');

  // A selected word is reported with its rectangle and its formatting.
  await fresh.clear();
  await placeCaret(fresh, 'bold', 'start', ['bold', 'end']);
  await fresh.page.waitForFunction(() => window.__posted.some((t) => { const m = JSON.parse(t); return m.type === 'selection' && m.active; }));
  const report = (await fresh.messages()).filter((m) => m.type === 'selection').at(-1);
  assert.equal(report.focused, true);
  assert.equal(report.task_title, false);
  assert.ok(report.selection_width > 0 && report.height > 0);
  assert.deepEqual(report.formatting, { bold: true, italic: false });
  // A scroll that keeps the rectangle posts nothing new.
  await fresh.page.evaluate(() => window.dispatchEvent(new Event('resize')));
  await fresh.page.evaluate(() => document.dispatchEvent(new Event('scroll')));
  await fresh.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal((await fresh.messages()).filter((m) => m.type === 'selection').length, 1);
  // A real scroll moves it: a new report.
  await fresh.page.evaluate(() => window.scrollBy(0, 40));
  await fresh.page.waitForFunction(() => window.__posted.filter((t) => JSON.parse(t).type === 'selection').length === 2);
  const rect = await fresh.page.evaluate(() => window.tavrikEditor.selectionRect());
  assert.ok(Number.isFinite(rect.top) && rect.bottom > rect.top);

  // Focus leaving and coming back.
  await fresh.clear();
  await fresh.page.evaluate(() => document.querySelector('.ProseMirror').blur());
  await fresh.page.waitForFunction(() => window.__posted.some((t) => { const m = JSON.parse(t); return m.type === 'focus' && m.active === false; }));

  // Scrolling to a heading.
  const { headings } = JSON.parse(await fresh.page.evaluate(() => JSON.stringify({ headings: JSON.parse(window.tavrikEditor.getOutline()) })));
  assert.equal(await fresh.page.evaluate((p) => window.tavrikEditor.scrollToHeading(p), headings[1].position), true);
  assert.equal(await fresh.page.evaluate((p) => window.tavrikEditor.scrollToHeading(p + 1), headings[1].position), false);
  assert.equal(await fresh.page.evaluate(() => window.tavrikEditor.scrollToHeading('3')), false);
  assert.deepEqual(fresh.errors, []);
  await fresh.close();
});
