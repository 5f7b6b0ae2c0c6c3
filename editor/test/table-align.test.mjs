// A table's body cells follow their header's alignment after a change: the
// part of the document a change touched, read from its steps, and the cells
// aligned in the tables there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Schema } from 'prosemirror-model';
import { EditorState } from 'prosemirror-state';
import { alignedCells, stepsRange } from '../src/table-align.js';

const cell = { content: 'text*', attrs: { alignment: { default: 'left' } } };
const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'text*' },
    table: { group: 'block', content: 'table_header_row table_row*' },
    table_header_row: { content: 'table_header+' },
    table_row: { content: 'table_cell+' },
    table_header: cell,
    table_cell: cell,
    text: {},
  },
  marks: { strong: {} },
});
const p = (text) => schema.node('paragraph', null, text ? [schema.text(text)] : []);
const cells = (type, aligns) => aligns.map((alignment, i) => schema.node(type, { alignment }, [schema.text(`c${i}`)]));
const table = (header, ...rows) => schema.node('table', null, [
  schema.node('table_header_row', null, cells('table_header', header)),
  ...rows.map((row) => schema.node('table_row', null, cells('table_cell', row))),
]);
const doc = (...blocks) => schema.node('doc', null, blocks);

test('the part a change touched, from its steps, in the document after it', () => {
  const base = doc(p('alpha'), p('beta'), p('gamma'));
  // Block sizes: alpha 7, beta 6, gamma 7.
  const cases = [
    ['no step', () => [], null],
    ['a letter typed', (s) => [s.tr.insertText('x', 8)], [8, 9]],
    ['a letter deleted', (s) => [s.tr.delete(8, 9)], [8, 8]],
    ['two transactions, the later before the earlier', (s) => {
      const first = s.tr.insertText('x', 15);
      return [first, s.apply(first).tr.insertText('yy', 1)];
    }, [1, 18]],
    ['a mark added', (s) => [s.tr.addMark(1, 4, schema.marks.strong.create())], [1, 4]],
    ['a block replaced whole', (s) => [s.tr.replaceWith(7, 13, p('delta'))], [7, 14]],
  ];
  // A cell's attribute set: its table's header cell is at 2, its own at 8.
  cases.push(['an attribute set', (s) => [s.tr.setNodeAttribute(8, 'alignment', 'right')], [8, 9], doc(table(['left'], ['left'])), 8]);
  for (const [label, make, expected, start = base] of cases) {
    const state = EditorState.create({ schema, doc: start });
    const transactions = make(state);
    assert.deepEqual(stepsRange(transactions), expected, label);
  }
});

test('the cells of a table the change touched take their header cell\'s alignment, those of other tables stay', () => {
  const skewed = () => table(['left', 'center', 'right'], ['left', 'left', 'left']);
  const state = EditorState.create({ schema, doc: doc(p('before'), skewed(), p('between'), skewed()) });
  const { doc: start } = state;
  const firstTable = start.child(0).nodeSize; // where the first table begins
  const alignments = (node) => {
    const found = [];
    node.descendants((n) => {
      if (n.type.name === 'table_cell') found.push(n.attrs.alignment);
    });
    return found;
  };

  assert.equal(alignedCells(state, [1, 3]), undefined, 'an edit outside the tables aligns nothing');
  const inCell = alignedCells(state, [firstTable + 20, firstTable + 21]);
  assert.ok(inCell, 'an edit in the first table');
  const after = inCell.doc;
  assert.deepEqual(alignments(after.child(1)), ['left', 'center', 'right']);
  assert.deepEqual(alignments(after.child(3)), ['left', 'left', 'left'], 'the other table is not touched');
  assert.equal(alignedCells(EditorState.create({ schema, doc: after }), [firstTable + 20, firstTable + 21]), undefined,
    'aligned already: no transaction');

  const table2 = firstTable + start.child(1).nodeSize + start.child(2).nodeSize;
  const both = alignedCells(state, [firstTable + 1, table2 + 3]);
  assert.deepEqual(alignments(both.doc.child(1)), ['left', 'center', 'right'], 'a span over both tables');
  assert.deepEqual(alignments(both.doc.child(3)), ['left', 'center', 'right']);
  assert.equal(alignedCells(state, [start.content.size, start.content.size + 40]), undefined, 'a range past the end');
});
