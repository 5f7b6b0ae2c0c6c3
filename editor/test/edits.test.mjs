// An edit rewrites only what was edited, and identity lines and task markers
// stay with their blocks and lines.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled, BASE } from './helpers.mjs';
import { FIXTURES, checkEdit, clipboard, edit, paste, placeCaret, withoutPauseMarkers } from './edits.mjs';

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

test('typing in one block rewrites that block alone', async () => {
  const words = {
    meeting: ['notes', 'kettle', 'Coffee', 'harbour', 'projector', 'lunch', 'minutes', 'Budget', 'Lanterns', 'crossing', 'ferryman'],
    windows: ['Packing', 'socks', 'scarf', 'tent', 'wake', 'walk', 'north', 'south', 'tabs', 'wisdom', 'spans', 'Last'],
    code: ['Intro', 'tilde', 'indented', 'fenced', 'marks', 'first', 'loose'],
    identified: ['Garden', 'tulips', 'Buy', 'Rake', 'apples', 'pears', 'water', 'weed', 'soil', 'weather'],
    vault: ['Reading', 'Started', 'jacket', 'Key', 'chapter', 'Remember', 'Finish', 'Lend', 'see', 'Quoted', 'Title', 'top'],
  };
  for (const [name, list] of Object.entries(words)) {
    for (const word of list) await checkEdit(editor, FIXTURES[name], { at: word, type: 'Q' }, `${name}: ${word}`);
  }
  // An empty note ends with a line break once it has text.
  await edit(editor, '', { unchanged: true });
  await editor.page.focus('.ProseMirror');
  await editor.page.keyboard.type('Hello');
  await editor.page.waitForFunction(() => window.tavrikEditor.getMarkdown() === 'Hello\n');
  assert.deepEqual(editor.errors, []);
});

test('an edit keeps the syntax of other applications in its block as written', async () => {
  const note = FIXTURES.vault;
  // Typing, deleting and replacing in each block that holds such syntax:
  // only the edited characters change.
  const cases = [
    [{ at: 'Reading', type: 'Q' }, ['Reading', 'ReadingQ']],
    [{ at: 'jacket', type: ' Q' }, ['jacket.', 'jacket Q.']],
    [{ at: 'Started', where: 'start', type: 'Q ' }, ['Started', 'Q Started']],
    [{ at: 'chapter', keys: ['Backspace', 'Backspace'] }, ['chapter one', 'chapt one']],
    [{ at: 'Remember', where: 'start', to: ['Remember', 'end'], type: 'Do' }, ['Remember', 'Do']],
    [{ at: 'Finish', type: 'Q' }, ['Finish', 'FinishQ']],
    [{ at: 'Lend', type: 'Q' }, ['Lend', 'LendQ']],
    [{ at: 'see', type: 'Q' }, ['- see', '- seeQ']],
    [{ at: 'Quoted', type: 'Q' }, ['Quoted', 'QuotedQ']],
    [{ at: 'top', type: 'Q' }, ['==top==', '==topQ==']],
  ];
  // Reference links read with the note's definitions, and a hard break of
  // trailing spaces, stay as written too.
  const meeting = [[{ at: 'Coffee', where: 'start', type: 'Q' }, ['Coffee was', 'QCoffee was']]];
  for (const [text, list] of [[note, cases], [FIXTURES.meeting, meeting]]) {
    for (const [action, [from, to]] of list) {
      const after = await checkEdit(editor, text, action);
      assert.equal(after, text.replace(from, to), JSON.stringify(action));
    }
  }
  // Kept bytes never change what the block says: literal asterisks do not
  // turn into emphasis when the space after the first one goes.
  const literal = 'Keep a * b* here.\n';
  const text = await checkEdit(editor, literal, { at: 'b*', where: 'start', keys: ['Backspace'] });
  assert.notEqual(text, 'Keep a *b* here.\n');
  await edit(editor, text, { unchanged: true });
  assert.deepEqual(await editor.page.evaluate(() => [document.querySelector('.ProseMirror p').textContent, document.querySelectorAll('.ProseMirror em').length]), ['Keep a *b* here.', 0]);
  assert.deepEqual(editor.errors, []);
});

test('undo after an edit gives back the loaded bytes', async () => {
  for (const [name, word] of [['meeting', 'Lanterns'], ['windows', 'walk'], ['code', 'tilde'], ['identified', 'Rake']]) {
    await edit(editor, FIXTURES[name], { at: word, type: 'x' });
    await editor.page.keyboard.press('Control+z');
    // The markers the page gives task lines after a pause are not undone,
    // and the pause may come before the undo or after it.
    await settled(editor);
    assert.equal(withoutPauseMarkers(FIXTURES[name], await editor.markdown()), FIXTURES[name], name);
  }
});

test('an item added to a list takes its marker and indentation', async () => {
  const cases = [
    ['windows', 'scarf', '* scarf\r\n* gloves\r\n+ tent'],
    ['windows', 'walk', '11. walk\r\n12. run\r\n'],
    ['windows', 'south', '4) south\r\n5) east\r\n'],
    ['meeting', 'lunch', '  - [ ] Order   lunch\n  - [ ] run\n- [x] Send'],
    // The identity line of a run of plain items follows the run's last line.
    ['identified', 'pears', '- pears\n- run\n<!-- tavrik:block {"v":1,"id":"blk_l1"} -->\n\n1. water'],
    ['identified', 'apples', '- apples\n- run\n- pears\n<!-- tavrik:block {"v":1,"id":"blk_l1"} -->\n\n1. water'],
  ];
  for (const [name, word, expected] of cases) {
    const typed = { scarf: 'gloves', south: 'east' }[word] ?? 'run';
    const text = await checkEdit(editor, FIXTURES[name], { at: word, keys: ['Enter'], type: typed });
    assert.ok(text.includes(expected), `${word}: ${JSON.stringify(text)}`);
  }
});

test('a new list takes the marker most of the note\'s lists have', async () => {
  const run = (id) => (e) => e.page.evaluate((c) => window.tavrikEditor.runCommand(c), id);
  const cases = [
    // Made from a paragraph, by the list and task commands.
    ['- one\n- two\n\nLater words.\n', { at: 'Later', then: run('bulletList') }, '- Later words.\n'],
    ['- one\n- two\n\nLater words.\n', { at: 'words.', then: run('task') }, 'Later words.\n\n- [ ] <!-- tavrik:task'],
    ['+ one\n+ two\n\n* three\n\nLater words.\n', { at: 'Later', then: run('bulletList') }, '+ Later words.\n'],
    ['1) one\n2) two\n\nLater words.\n', { at: 'Later', then: run('orderedList') }, '1) Later words.\n'],
    // A list typed with its own marker keeps it.
    ['- one\n- two\n\nLater words.\n', { at: 'words.', keys: ['Enter'], type: '* typed' }, 'Later words.\n\n* typed\n'],
  ];
  for (const [note, action, expected] of cases) {
    const text = await checkEdit(editor, note, action);
    assert.ok(text.includes(expected), `${JSON.stringify(action)}: ${JSON.stringify(text)}`);
  }
});

test('ticking a task and indenting an item rewrite only their lines', async () => {
  const tick = (word) => async (e) => {
    const box = await e.page.evaluate((w) => {
      const line = [...document.querySelectorAll('.ProseMirror li p')].find((p) => p.textContent.includes(w));
      const rect = line.closest('li').querySelector(':scope > .label-wrapper').getBoundingClientRect();
      return { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
    }, word);
    await e.page.mouse.click(box.x, box.y);
  };
  const cases = [
    [{ at: 'harbour', then: tick('harbour') }, '- [x] Book the harbour room\n  - [x] Ask about projector\n'],
    [{ at: 'projector', then: tick('projector') }, '- [ ] Book the harbour room\n  - [ ] Ask about projector\n  - [ ] Order   lunch\n'],
    [{ at: 'minutes', keys: ['Tab'], also: ['harbour'] }, '  - [ ] Order   lunch\n  - [x] Send the minutes\n\nBudget'],
  ];
  for (const [action, expected] of cases) {
    const text = await checkEdit(editor, FIXTURES.meeting, action);
    assert.ok(text.includes(expected), `${JSON.stringify(action)}: ${JSON.stringify(text)}`);
  }
});

test('identity lines stay with their blocks through splits, joins and deletions', async () => {
  const note = FIXTURES.identified;
  const cases = [
    // A split keeps the identity with the part that keeps the beginning.
    [{ at: 'tulips', keys: ['Enter'] }, (text) => text.includes('Plant the tulips\n<!-- tavrik:block {"v":1,"id":"blk_p1"} -->\n\nin spring.\n\n- [ ] Buy')],
    // The empty paragraph above is a blank line.
    [{ at: 'Plant', where: 'start', keys: ['Enter'], unchanged: true }, (text) => text === note],
    // Joining two paragraphs keeps the first one's identity.
    [{ at: 'Closing', where: 'start', keys: ['Backspace'], also: ['soil'], removed: ['blk_p2'] }, (text) => text.includes('soil ph 6.5Closing thoughts about weather.\n```\n<!-- tavrik:block {"v":1,"id":"blk_c1"} -->\n')],
    // A block deleted as a whole takes its identity line with it.
    [{ at: 'weather.', keys: ['Shift+Home', 'Backspace', 'Backspace'], removed: ['blk_p2'] }, (text) => text.endsWith('```\n<!-- tavrik:block {"v":1,"id":"blk_c1"} -->\n')],
    [{ at: 'spring.', keys: ['Shift+Home', 'Backspace', 'Backspace'], removed: ['blk_p1'], also: ['Garden'] }, (text) => text.startsWith('<!-- tavrik:document {"v":1,"id":"doc_note"} -->\n# Garden plan\n<!-- tavrik:block {"v":1,"id":"blk_h1"} -->\n\n- [ ] Buy')],
    // Delete at the end of a task title, before its hidden marker: the
    // marker stays (the two one-item lists become one list).
    [{ at: 'compost ', keys: ['Delete'], type: 'Z' }, (text) => text.includes('- [ ] Buy compost Z <!-- tavrik:task {"v":3,"id":"tsk_t1"} -->\n<!-- tavrik:block {"v":1,"id":"blk_t1"} -->\n- [x] Rake')],
    // Backspace at the start of a heading makes it a paragraph, which keeps
    // the heading's identity; the hidden document line above stays.
    [{ at: 'Garden', where: 'start', keys: ['Backspace'] }, (text) => text.startsWith('<!-- tavrik:document {"v":1,"id":"doc_note"} -->\nGarden plan\n<!-- tavrik:block {"v":1,"id":"blk_h1"} -->\n\nPlant')],
  ];
  for (const [action, expect] of cases) {
    const text = action.unchanged ? await edit(editor, note, action) : await checkEdit(editor, note, action);
    if (expect) assert.ok(expect(text), `${JSON.stringify(action)}: ${JSON.stringify(text)}`);
  }
});

test('task markers stay at the end of their lines', async () => {
  const note = FIXTURES.identified;
  const marker = (id) => `<!-- tavrik:task {"v":3,"id":"tsk_${id}"} -->`;
  const cases = [
    // Enter just before the marker: the new task has none.
    [{ at: 'compost', keys: ['Enter'], type: 'Mulch' }, [`- [ ] Buy compost ${marker('t1')}\n<!-- tavrik:block {"v":1,"id":"blk_t1"} -->\n- [ ] Mulch\n- [x] Rake`]],
    // Enter in the middle: the marker stays with the beginning.
    [{ at: 'Buy', keys: ['Enter'] }, [`- [ ] Buy ${marker('t1')}\n<!-- tavrik:block {"v":1,"id":"blk_t1"} -->\n- [ ] compost \n- [x] Rake`]],
    // Enter at the start: the title moves down with its marker.
    [{ at: 'Buy', where: 'start', keys: ['Enter'] }, [`- [ ] Buy compost ${marker('t1')}`]],
    // Selecting the whole title and typing over it keeps the task's marker.
    [{ at: 'compost', keys: ['Shift+Home'], type: 'Sift sand' }, [`- [ ] Sift sand ${marker('t1')}`]],
    // Backspace right after the marker deletes the text before it.
    [{ at: 'compost', where: 'line-end', keys: ['Backspace', 'Backspace'] }, [`- [ ] Buy compos ${marker('t1')}\n`]],
  ];
  for (const [action, expected] of cases) {
    const text = await checkEdit(editor, note, action);
    for (const part of expected) assert.ok(text.includes(part), `${JSON.stringify(action)}: ${JSON.stringify(text)}`);
  }
});

test('Delete and Backspace next to a hidden line leave it alone', async () => {
  const line = '<!-- tavrik:block {"v":1,"id":"blk_apart"} -->';
  // A block line below a blank line belongs to no block: it stays a hidden
  // paragraph between the two.
  const note = `First paragraph\n\n${line}\n\nSecond paragraph\n`;
  const top = '<!-- tavrik:document {"v":1,"id":"doc_top"} -->\nSecond paragraph\n';
  for (const [text, action] of [[note, { at: 'First paragraph', keys: ['Delete'] }], [note, { at: 'Second', where: 'start', keys: ['Backspace'] }], [top, { at: 'Second', where: 'start', keys: ['Backspace'] }]]) {
    const left = await edit(editor, text, { ...action, unchanged: true });
    await editor.page.keyboard.type('Z');
    await editor.page.waitForFunction((loaded) => window.tavrikEditor.getMarkdown() !== loaded, text);
    const typed = await editor.markdown();
    assert.equal(left, text, JSON.stringify(action));
    const expected = text === top ? '<!-- tavrik:document {"v":1,"id":"doc_top"} -->\nZSecond paragraph\n'
      : action.keys[0] === 'Delete' ? `First paragraphZ\n\n${line}\n\nSecond paragraph\n` : `First paragraph\n\n${line}\n\nZSecond paragraph\n`;
    assert.equal(typed, expected, JSON.stringify(action));
  }
  // The caret of a freshly loaded note starts in its first visible block.
  await edit(editor, top, { unchanged: true });
  await editor.page.focus('.ProseMirror');
  await editor.page.keyboard.type('Y');
  await editor.page.waitForFunction((loaded) => window.tavrikEditor.getMarkdown() !== loaded, top);
  assert.equal(await editor.markdown(), '<!-- tavrik:document {"v":1,"id":"doc_top"} -->\nYSecond paragraph\n');
  // Joining the two blocks around an attached line keeps it below the first.
  const attached = `First paragraph\n${line}\n\nSecond paragraph\n`;
  const joined = await checkEdit(editor, attached, { at: 'First paragraph', keys: ['Delete'], also: ['Second'] });
  assert.equal(joined, `First paragraphSecond paragraph\n${line}\n`);
});

test('copies and pastes bring no second task marker or identity comment', async () => {
  const note = FIXTURES.identified;
  const count = (text, what) => text.split(what).length - 1;
  const copyThenPaste = (from, to, at) => async (e) => {
    await placeCaret(e, from, 'start', to);
    const copied = await clipboard(e, 'copy');
    await placeCaret(e, ...at);
    await paste(e, copied);
  };
  const cases = [
    // A task's title copied into a paragraph.
    [{ then: copyThenPaste('Buy', ['compost', 'line-end'], ['weather.']), also: ['weather.'] }, (text) => text.includes('weather.Buy compost') && count(text, 'tsk_t1') === 1],
    // Both tasks copied below the last paragraph.
    [{ at: 'weather.', keys: ['Enter'], then: copyThenPaste('Buy', ['leaves', 'line-end'], ['weather.', 'end']), also: ['weather.'] },
      (text) => count(text, 'Buy compost') === 2 && count(text, 'Rake leaves') === 2 && count(text, 'tsk_t1') === 1 && count(text, 'tsk_t2') === 1],
    // Text that carries another block's identity comment.
    [{ at: 'weather.', then: (e) => paste(e, { text: ' Pasted words\n\n<!-- tavrik:block {"v":1,"id":"blk_p1"} -->\n\nMore words' }) },
      (text) => text.includes('Pasted words') && text.includes('More words') && count(text, 'blk_p1') === 1],
  ];
  for (const [action, expect] of cases) {
    const text = await checkEdit(editor, note, { at: action.at ?? 'weather.', ...action });
    assert.ok(expect(text), `${JSON.stringify(action)}: ${JSON.stringify(text)}`);
  }
});

test('later texts from the host and the source pane become the source', async () => {
  const noteBase = `${BASE.replace('Plan%2Emd', '')}Source%2Emd`;
  // The host gives the text back with identity lines added (the identifier
  // pass): the page takes them without changing the document and keeps them
  // through the next edit.
  const plain = FIXTURES.code;
  const identified = plain.replace('Intro paragraph\n', 'Intro paragraph\n<!-- tavrik:block {"v":1,"id":"blk_intro"} -->\n')
    .replace('2. second\n', '2. second\n<!-- tavrik:block {"v":1,"id":"blk_list"} -->\n');
  await editor.load(2001, plain, noteBase);
  assert.equal(await editor.session(2002, identified, noteBase, '', null, plain), true);
  assert.equal(await editor.markdown(), identified);
  await checkEdit(editor, identified, { loaded: true, at: 'tilde', type: 'Q' });

  // Away and back with the page's text: the stored state keeps its source.
  const edited = await checkEdit(editor, FIXTURES.meeting, { at: 'kettle', type: 'Q' });
  const meetingBase = editor.page.evaluate(() => document.getElementById('tavrik-base').href);
  const base = await meetingBase;
  await editor.load(2003, 'Another note\n', noteBase);
  await editor.load(2004, edited, base);
  await checkEdit(editor, edited, { loaded: true, at: 'Lanterns', type: 'Q' });

  // A block written in the source pane keeps the pane's bytes through an
  // edit in the visual editor.
  await editor.load(2005, plain, `${noteBase}x`);
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
  await editor.page.click('.cm-content');
  await editor.page.keyboard.press('Control+End');
  await editor.page.keyboard.type('\n*   pane   item*');
  const paneText = `${plain}\n*   pane   item*`;
  assert.equal(await editor.markdown(), paneText);
  const after = await checkEdit(editor, paneText, { loaded: true, at: 'Intro', type: 'Q' });
  assert.ok(after.endsWith('\n\n*   pane   item*'), JSON.stringify(after));
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'visual' }));
});

test('new blocks are written as they were typed', async () => {
  const note = FIXTURES.identified;
  const last = 'Closing thoughts about weather.\n<!-- tavrik:block {"v":1,"id":"blk_p2"} -->\n';
  const typeMore = (...steps) => async (e) => {
    for (const step of steps) {
      if (step.startsWith('key:')) await e.page.keyboard.press(step.slice(4));
      else await e.page.keyboard.type(step);
    }
  };
  const cases = [
    // A paragraph left empty is a blank line, not a "<br />" line.
    [{ keys: ['Enter', 'Enter'], type: 'Added' }, `${last}\nAdded\n`],
    [{ keys: ['Enter'], type: 'Added', then: typeMore('key:Enter', 'key:Enter', 'More') }, `${last}\nAdded\n\nMore\n`],
    // A new list takes the marker typed.
    [{ keys: ['Enter'], type: '- new item' }, `${last}\n- new item\n`],
    [{ keys: ['Enter'], type: '+ new item' }, `${last}\n+ new item\n`],
    [{ keys: ['Enter'], type: '* new item' }, `${last}\n* new item\n`],
    [{ keys: ['Enter'], type: '- one', then: typeMore('key:Enter', 'two') }, `${last}\n- one\n- two\n`],
    [{ keys: ['Enter'], type: '- [ ] new task' }, `${last}\n- [ ] new task\n`],
    // An item left empty is its bare marker.
    [{ keys: ['Enter'], type: '- one', then: typeMore('key:Enter') }, `${last}\n- one\n-\n`],
  ];
  for (const [action, ending] of cases) {
    const text = await checkEdit(editor, note, { at: 'weather.', ...action });
    assert.ok(text.endsWith(ending), `${JSON.stringify(action)}: ${JSON.stringify(text)}`);
    assert.doesNotMatch(text, /<br \/>/);
  }
  // Undo gives back each earlier text exactly: the empty task with its
  // checkbox, then the note as loaded. The title's letters are one undo step
  // unless a busy machine lets the history's grouping time pass between two
  // of them: then each step takes letters off the end.
  for (const delay of [0, 60]) {
    await edit(editor, note, { at: 'weather.', keys: ['Enter'], unchanged: true });
    await editor.page.keyboard.type('- [ ] abc', { delay });
    await editor.page.waitForFunction((t) => window.tavrikEditor.getMarkdown() === t, `${note}\n- [ ] abc\n`);
    let title = 'abc';
    while (title !== '') {
      await editor.page.keyboard.press('Control+z');
      const text = await editor.markdown();
      const left = ['ab', 'a', ''].find((t) => t.length < title.length && text === `${note}\n- [ ] ${t}\n`);
      assert.ok(left !== undefined, `${delay} ms: the empty task: ${JSON.stringify(text)}`);
      title = left;
    }
    for (let i = 0; i < 6 && (await editor.markdown()) !== note; i++) await editor.page.keyboard.press('Control+z');
    assert.equal(await editor.markdown(), note, `${delay} ms: the note as loaded`);
  }
});

test('indenting a list item and splitting a paragraph change only what they move', async () => {
  const cases = [
    // The first item of a list cannot be indented: Tab leaves it as it was.
    ['windows', { at: 'tent', keys: ['Tab'], unchanged: true }, null],
    ['meeting', { at: 'projector', keys: ['Tab'], unchanged: true }, null],
    ['identified', { at: 'Rake', keys: ['Tab'], unchanged: true }, null],
    // An indented item keeps its list's bullet or delimiter.
    ['identified', { at: 'pears', keys: ['Tab'] }, '- apples\n  - pears\n<!-- tavrik:block {"v":1,"id":"blk_l1"} -->\n'],
    ['meeting', { at: 'lunch', keys: ['Tab'] }, '  - [x] Ask about projector\n    - [ ] Order   lunch\n- [x] Send'],
    ['windows', { at: 'south', keys: ['Tab'] }, '3) north\r\n   1) south\r\n'],
    // A split before a space starts the new paragraph without "&#x20;".
    ['identified', { at: 'Plant', keys: ['Enter'] }, 'Plant\n<!-- tavrik:block {"v":1,"id":"blk_p1"} -->\n\nthe tulips in spring.\n\n- [ ] Buy'],
    ['code', { at: 'Intro', keys: ['Enter'] }, 'Intro\n\nparagraph\n\n~~~python'],
  ];
  for (const [name, action, expected] of cases) {
    const text = action.unchanged ? await edit(editor, FIXTURES[name], action) : await checkEdit(editor, FIXTURES[name], action);
    if (expected === null) assert.equal(text, FIXTURES[name], `${name} ${action.at}`);
    else assert.ok(text.includes(expected), `${name} ${action.at}: ${JSON.stringify(text)}`);
    assert.doesNotMatch(text, /&#x20;/, `${name} ${action.at}`);
  }
  // Typing after a Tab that indented nothing puts no spaces before the text.
  const typed = await checkEdit(editor, FIXTURES.windows, { at: 'tent', keys: ['Tab'], type: 'Q' });
  assert.ok(typed.includes('+ tentQ\r\n'), JSON.stringify(typed));
});
