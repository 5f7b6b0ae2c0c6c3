// The visual editor takes in a new text of the open note from the host by
// reading again only the blocks a change touched, and the caret stays where
// it was. What it then shows must be exactly what the whole text reads as
// when opened afresh, and the note it writes back after a further edit must
// be the same as well (the blocks it kept are written from the right bytes).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settledChange, settled } from './helpers.mjs';
import { NOTE, FRONT, CRLF, block, task, replaced, docJSON, typeAtEnd, notePath, splitPageForTests } from './take-in.mjs';

let editor;
splitPageForTests((page) => {
  editor = page;
});

let generation = 1;
const note = () => notePath(generation);

// Where the caret waits in a block that the host's text leaves as it was:
// the end of a word, in the last text holding it. The block's element is
// marked: a block redrawn loses the mark.
async function caretAfter(word) {
  await editor.page.evaluate((w) => {
    const root = document.querySelector('.ProseMirror');
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const texts = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node);
    for (const node of texts.reverse()) {
      const found = node.data.indexOf(w);
      if (found < 0) continue;
      let block = node.parentElement;
      while (block.parentElement !== root) block = block.parentElement;
      for (const other of root.children) delete other.tavrikKept;
      block.tavrikKept = true;
      root.focus();
      window.getSelection().setBaseAndExtent(node, found + w.length, node, found + w.length);
      document.dispatchEvent(new Event('selectionchange'));
      return;
    }
    throw new Error(`no text holds ${w}`);
  }, word);
  await settled(editor);
}

const SOIL = `## Soil\n${block('h2')}\n`;
const TWO_SOILS = replaced('# Garden plan', '## Soil');
// [name, note before, the host's text, a word of a block the text leaves as
// it was (the caret waits after it), or null]
const HOST_CASES = [
  ['typing at the start', NOTE, replaced('Garden plan', 'Garden plans'), 'Second middle'],
  ['typing in the middle', NOTE, replaced('Zażółć gęślą', 'Zażółć bardzo gęślą'), 'Closing paragraph'],
  ['typing at the end', NOTE, replaced('example.com).\n', 'example.com). More.\n'), 'Opening words'],
  ['a block added at the end', NOTE, `${NOTE}\nA new last paragraph.\n`, 'Second middle'],
  ['a heading renamed', NOTE, replaced('## Soil', '## Soil and water'), 'Zażółć'],
  ['typing at the start of the block after a heading', NOTE, replaced('Zażółć gęślą', 'Tak, zażółć gęślą'), 'Soil'],
  ['the same after a heading of a repeated name', TWO_SOILS, replaced('Zażółć gęślą', 'Tak, zażółć gęślą', TWO_SOILS), 'Soil'],
  ['a heading of the same name added before another', NOTE, replaced(SOIL, `## Soil\n\nNew words.\n\n${SOIL}`), 'Closing paragraph'],
  ['a heading removed before one of the same name', TWO_SOILS, NOTE, 'Second middle'],
  ['a list item added', NOTE, replaced('- pears\n', '- pears\n- plums\n'), 'Zażółć'],
  ['a nested item changed', NOTE, replaced('winter pears', 'early winter pears'), 'Opening words'],
  ['a task line given its identity', NOTE, replaced('- [ ] Water the beans', `- [ ] Water the beans ${task('t0')}`), 'Second middle'],
  ['a task ticked', NOTE, replaced('- [ ] Water', '- [x] Water'), 'Closing paragraph'],
  ['typing in a fence', NOTE, replaced('let x = 1', 'let x = 1\nlet y = 2'), 'Second middle'],
  ['a fence left open', NOTE, replaced('let x = 1\n~~~', 'let x = 1'), 'Opening words'],
  ['a table cell', NOTE, replaced('| beans | north |', '| peas | north |'), 'Zażółć'],
  ['a table row added', NOTE, replaced('| beans | north |', '| beans | north |\n| kale | south |'), 'Closing paragraph'],
  ['identity lines added', NOTE, replaced('Second middle paragraph.\n', `Second middle paragraph.\n${block('p2')}\n`), 'Zażółć'],
  ['the front matter edited', FRONT + NOTE, replaced('title: Plan', 'title: Plans', FRONT + NOTE), 'Second middle'],
  ['the front matter and a paragraph edited', FRONT + NOTE, replaced('Second middle', 'Second, middle', replaced('tags: [garden]', 'tags: [garden, soil]', FRONT + NOTE)), 'Zażółć'],
  ['Windows line ends', CRLF, replaced('with *emphasis*', 'with more *emphasis*', CRLF), 'Second middle'],
  ['Windows line ends given to the note', NOTE, CRLF, null],
  ['a link reference definition added', NOTE, replaced('[link](https://example.com).', '[link][home].\n\n[home]: https://example.com/home'), 'Second middle'],
  ['several places changed at once', NOTE, replaced('winter pears', 'pears of winter', replaced('let x = 1', 'let x = 3', replaced('example.com)', 'example.org)'))), 'Zażółć'],
  ['the whole text replaced', NOTE, '# Another note\n\nNothing in common.\n\n- at all\n', null],
  ['the note emptied', NOTE, '', null],
];

// A word typed after the last `word` of `text`.
const typedAfter = (text, word, typed) => {
  const at = text.lastIndexOf(word) + word.length;
  return text.slice(0, at) + typed + text.slice(at);
};

test('a host\'s text of the open note taken in shows and writes what the whole text reads as', async (t) => {
  for (const [name, start, given, word] of HOST_CASES) {
    await t.test(name, async () => {
      const open = note();
      await editor.load(generation, start, open);
      await settled(editor);
      if (word) await caretAfter(word);
      generation += 1;
      // The host's text of the same note: the page finds what changed itself.
      await editor.load(generation, given, open);
      await settled(editor);
      assert.equal(await editor.markdown(), given);
      const taken = await docJSON(editor);
      let typed;
      if (word) {
        const redrawn = await editor.page.$$eval('.ProseMirror > *', (blocks) => !blocks.some((b) => b.tavrikKept));
        assert.equal(redrawn, false, 'the caret\'s block is not drawn again');
        await editor.page.keyboard.type('Z');
        typed = (await settledChange(editor)).text;
        assert.equal(typed, typedAfter(given, word, 'Z'), 'the caret stayed where it was, and the text is written as given');
      } else {
        typed = await typeAtEnd(editor);
      }
      generation += 1;
      await editor.load(generation, given, note());
      await settled(editor);
      assert.equal(taken, await docJSON(editor), 'the document taken in is the one the whole text reads as');
      if (!word) assert.equal(typed, await typeAtEnd(editor), 'the text written after an edit is the same');
      generation += 1;
    });
  }
  assert.deepEqual(editor.errors, []);
});

// [name, note before, the host's text, a word after which the caret waits
// in the Markdown pane, outside the run the text changed]
const PANE_CASES = [
  ['a change after the caret', NOTE, replaced('Closing paragraph', 'Final paragraph'), 'emphasis* kept.'],
  ['a change before the caret', NOTE, replaced('# Garden plan', '# The garden plan'), 'Second middle paragraph.'],
  ['a change right after the caret', NOTE, replaced('Zażółć gęślą', 'Zażółć bardzo gęślą'), 'Zażółć'],
  ['Windows line ends', CRLF, replaced('# Garden plan', '# The garden plan', CRLF), 'Second middle paragraph.'],
];

test('a host\'s text of the open note leaves the Markdown pane\'s caret where it was', async (t) => {
  for (const [name, start, given, word] of PANE_CASES) {
    await t.test(name, async () => {
      const open = note();
      await editor.load(generation, start, open);
      await settled(editor);
      await editor.page.evaluate((w) => {
        const view = document.querySelector('.cm-content').cmTile.root.view;
        view.focus();
        view.dispatch({ selection: { anchor: view.state.doc.toString().lastIndexOf(w) + w.length } });
      }, word);
      generation += 1;
      await editor.load(generation, given, open);
      await settled(editor);
      await editor.page.keyboard.type('Z');
      assert.equal((await settledChange(editor)).text, typedAfter(given, word, 'Z'));
      generation += 1;
    });
  }
  assert.deepEqual(editor.errors, []);
});

// [name, note, the word after which keys are typed in the visual editor, the
// keys (a name of one pressed, or a text typed), the host's text made from
// the page's text after them]
const PRESSED = new Set(['Enter', 'Backspace', 'Home', 'End']);
const TYPED_CASES = [
  ['the typed text given back', NOTE, 'Opening words', [' and more'], (typed) => typed],
  ['the loaded text given back', NOTE, 'Opening words', [' and more'], () => NOTE],
  ['a change far after the typing', NOTE, 'Opening words', [' and more'], (typed) => replaced('Closing paragraph', 'Final paragraph', typed)],
  ['a change far before the typing', NOTE, 'Second middle', ['ly'], (typed) => replaced('# Garden plan', '# The garden plan', typed)],
  ['a change in the typed block', NOTE, 'Second middle', [' words'], (typed) => replaced('Second middle words', 'Second middle words and more', typed)],
  ['a change in the block after the typed one', NOTE, 'Zażółć', ['!'], (typed) => replaced('Second middle', 'Second, middle', typed)],
  ['a paragraph split', NOTE, 'of the note,', ['Enter', 'And'], (typed) => replaced('let x = 1', 'let x = 2', typed)],
  ['two paragraphs joined', NOTE, 'Second', ['Home', 'Backspace', 'Backspace'], (typed) => replaced('Closing paragraph', 'Final paragraph', typed)],
  ['a paragraph added at the end', NOTE, 'link', ['End', 'Enter', 'New last words'], (typed) => replaced('Garden plan', 'Garden plans', typed)],
  ['typing in a list item, the list changed', NOTE, 'winter pears', [' too'], (typed) => replaced('- apples\n', '- apples\n- plums\n', typed)],
  ['typing in a heading, one of the same name added', NOTE, 'Soil', ['s'], (typed) => replaced('Second middle paragraph.', '## Soils\n\nSecond middle paragraph.', typed)],
  ['typing in a task title, another task ticked', NOTE, 'Water the beans', [' daily'], (typed) => replaced('- [x] Weed', '- [ ] Weed', typed)],
  ['a fence left open after the typing', NOTE, 'Opening words', [' and more'], (typed) => replaced('let x = 1\n~~~', 'let x = 1', typed)],
  ['Windows line ends', CRLF, 'Opening words', [' and more'], (typed) => replaced('Closing paragraph', 'Final paragraph', typed)],
];

test('a host\'s text of a note typed into in the visual editor shows and writes what the whole text reads as', async (t) => {
  for (const [name, start, word, keys, host] of TYPED_CASES) {
    await t.test(name, async () => {
      const open = note();
      await editor.load(generation, start, open);
      await settled(editor);
      await caretAfter(word);
      for (const key of keys) {
        if (PRESSED.has(key)) await editor.page.keyboard.press(key);
        else await editor.page.keyboard.type(key);
      }
      const typedText = (await settledChange(editor)).text;
      const given = host(typedText);
      generation += 1;
      await editor.load(generation, given, open);
      await settled(editor);
      assert.equal(await editor.markdown(), given);
      const taken = await docJSON(editor);
      const written = await typeAtEnd(editor);
      generation += 1;
      await editor.load(generation, given, note());
      await settled(editor);
      assert.equal(taken, await docJSON(editor), 'the document taken in is the one the whole text reads as');
      assert.equal(written, await typeAtEnd(editor), 'the text written after an edit is the same');
      generation += 1;
    });
  }
  assert.deepEqual(editor.errors, []);
});
