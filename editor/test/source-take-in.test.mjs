// The visual editor takes in the source pane's text by reading again only
// the blocks a change touched. Whatever the change, what it then shows must
// be exactly what the whole text reads as when opened afresh, and the note
// it writes back after a further edit in the visual editor must be the same
// as well (the blocks it kept are written from the right bytes).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settled } from './helpers.mjs';
import { NOTE, FRONT, block, task, replaced, docJSON, typeAtEnd, notePath, splitPageForTests } from './take-in.mjs';

let editor;
splitPageForTests((page) => {
  editor = page;
});

let generation = 1;
const note = () => notePath(generation);

// [name, note before, note after]
const CASES = [
  ['a heading at the start', NOTE, replaced('# Garden plan', '# Garden plans')],
  ['a paragraph put before the first block', NOTE, `New first words.\n\n${NOTE}`],
  ['typing inside a paragraph', NOTE, replaced('with *emphasis*', 'with more *emphasis*')],
  ['splitting a paragraph', NOTE, replaced('of the note, with', 'of the note.\n\nAnd with')],
  ['joining two paragraphs', NOTE, replaced('paragraph.\n\nSecond', 'paragraph.\nSecond')],
  ['joining two paragraphs into one line', NOTE, replaced('paragraph.\n\nSecond', 'paragraph. Second')],
  ['typing inside a list item', NOTE, replaced('winter pears', 'early winter pears')],
  ['adding a list item', NOTE, replaced('- pears\n', '- pears\n- plums\n')],
  ['joining two lists', NOTE, replaced(`${block('l1')}\n\n- [ ]`, '- [ ]')],
  ['a paragraph made a list item', NOTE, replaced('Closing paragraph', '- Closing paragraph')],
  ['a paragraph indented into the list above', NOTE, replaced('2. second step\n\nClosing', '2. second step\n\n   Closing')],
  ['typing inside a code fence', NOTE, replaced('let x = 1', 'let x = 2')],
  ['opening a fence that is not closed', NOTE, replaced('## Soil', '```\n## Soil')],
  ['removing the closing fence', NOTE, replaced('let x = 1\n~~~', 'let x = 1')],
  ['an HTML comment left open', NOTE, replaced('Second middle', '<!-- open\n\nSecond middle')],
  ['a table cell', NOTE, replaced('| beans | north |', '| peas | north |')],
  ['a table row added', NOTE, replaced('| beans | north |', '| beans | north |\n| kale | south |')],
  ['a heading level', NOTE, replaced('## Soil', '### Soil')],
  ['a setext underline under a paragraph', NOTE, replaced('Second middle paragraph.', 'Second middle paragraph.\n---')],
  ['ticking a task line', NOTE, replaced('- [ ] Water', '- [x] Water')],
  ['a task line added', NOTE, replaced(`path ${task('t2')}\n`, `path ${task('t2')}\n- [ ] Sow the peas ${task('t3')}\n`)],
  ['typing in the quote', NOTE, replaced('and its second line', 'and its third line')],
  ['a lazy line after the quote', NOTE, replaced('and its second line\n', 'and its second line\nlazy line\n')],
  ['an ordered item added', NOTE, replaced('2. second step', '2. second step\n3. third step')],
  ['an identity line changed', NOTE, replaced(block('p1'), block('p9'))],
  ['a link reference definition added', NOTE, replaced('[link](https://example.com).', '[link][home].\n\n[home]: https://example.com/home')],
  ['an emoji changed', NOTE, replaced('🙂', '🙃')],
  ['Polish letters typed', NOTE, replaced('Zażółć', 'Żółw zażółć')],
  ['typing at the end', NOTE, replaced('example.com).\n', 'example.com). Więcej.\n')],
  ['the last block deleted', NOTE, replaced('\n\nClosing paragraph with a [link](https://example.com).\n', '\n')],
  ['a block added at the end', NOTE, `${NOTE}\nA new last paragraph.\n`],
  ['the note emptied', NOTE, ''],
  ['a note typed into an empty one', '', 'First words.\n'],
  ['the front matter edited', FRONT + NOTE, replaced('title: Plan', 'title: Plans', FRONT + NOTE)],
  ['the front matter left open', FRONT + NOTE, replaced('[garden]\n---\n', '[garden]\n', FRONT + NOTE)],
  ['a note with Windows line ends', NOTE.replaceAll('\n', '\r\n'), replaced('with *emphasis*', 'with more *emphasis*', NOTE.replaceAll('\n', '\r\n'))],
];

test('a source pane edit taken in shows and writes what the whole text reads as', async (t) => {
  for (const [name, start, edited] of CASES) {
    await t.test(name, async () => {
      await editor.load(generation, start, note());
      await settled(editor);
      // The pane's text replaced: the page finds what changed itself.
      await editor.page.evaluate((text) => {
        const view = document.querySelector('.cm-content').cmTile.root.view;
        view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, userEvent: 'input.type' });
        window.tavrikEditor.selectionRect();
      }, edited);
      const taken = await docJSON(editor);
      const typed = await typeAtEnd(editor);
      generation += 1;
      await editor.load(generation, edited, note());
      await settled(editor);
      assert.equal(taken, await docJSON(editor), 'the document taken in is the one the whole text reads as');
      assert.equal(typed, await typeAtEnd(editor), 'the text written after an edit is the same');
      generation += 1;
    });
  }
});
