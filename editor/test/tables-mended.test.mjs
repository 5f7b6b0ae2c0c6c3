// The tables package mends the tables a transaction changed (a row short of
// cells gets them). The page's bundle looks for them only in the blocks the
// change touched (see bundle-patches.mjs): every transaction ends as it does
// with the package as published, each built into a module of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as esbuild from 'esbuild';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundlePatches } from '../bundle-patches.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

const ENTRY = `export { Schema } from 'prosemirror-model';
export { EditorState } from 'prosemirror-state';
export { tableEditing, tableNodes } from 'prosemirror-tables';
`;

async function load(plugins) {
  const built = await esbuild.build({
    stdin: { contents: ENTRY, resolveDir: here, loader: 'js' },
    bundle: true,
    format: 'esm',
    platform: 'node',
    write: false,
    plugins,
    logLevel: 'warning',
  });
  return import(`data:text/javascript;base64,${Buffer.from(built.outputFiles[0].text).toString('base64')}`);
}

const page = await load(bundlePatches);
const published = await load(bundlePatches.filter((plugin) => plugin.name !== 'tavrik-tables-where-changed'));

// A schema with tables, quotes (to hold a table below the top level) and
// paragraphs, and its node builders.
function kit(pm) {
  const schema = new pm.Schema({
    nodes: {
      doc: { content: 'block+' },
      paragraph: { group: 'block', content: 'text*', toDOM: () => ['p', 0] },
      blockquote: { group: 'block', content: 'block+', toDOM: () => ['blockquote', 0] },
      ...pm.tableNodes({ tableGroup: 'block', cellContent: 'paragraph+', cellAttributes: {} }),
      text: {},
    },
  });
  const p = (text = '') => schema.node('paragraph', null, text ? [schema.text(text)] : []);
  const cell = (text) => schema.node('table_cell', null, [p(text)]);
  const row = (...texts) => schema.node('table_row', null, texts.map(cell));
  const table = (...rows) => schema.node('table', null, rows.map((texts) => row(...texts)));
  const quote = (...blocks) => schema.node('blockquote', null, blocks);
  // A note as the page shows it: put into an empty document by a
  // transaction, as every text the page takes is, so that its tables are
  // mended already.
  const loaded = (...blocks) => {
    const blank = pm.EditorState.create({ schema, plugins: [pm.tableEditing()] });
    return blank.apply(blank.tr.replaceWith(0, blank.doc.content.size, blocks));
  };
  return { schema, p, cell, row, table, quote, loaded };
}

// Where the document's first table begins.
const tablePos = (doc) => {
  let found = -1;
  doc.descendants((node, pos) => {
    if (found < 0 && node.type.name === 'table') found = pos;
    return found < 0;
  });
  return found;
};

const many = (k) => Array.from({ length: 40 }, (_, i) => k.p(`paragraph ${i}`));

// Each case: the note, and the transaction applied to it.
const CASES = [
  ['a letter typed far from any table', (k) => [k.loaded(k.p('alpha'), k.table(['a', 'b']), ...many(k)), (s) => s.tr.insertText('x', s.doc.content.size - 2)]],
  ['a table with a short row put in', (k) => [k.loaded(...many(k)), (s) => s.tr.insert(0, k.table(['a', 'b', 'c'], ['d']))]],
  ['a short row put into a table', (k) => [k.loaded(k.p('alpha'), k.table(['a', 'b'], ['c', 'd'])), (s) => s.tr.insert(tablePos(s.doc) + 1, k.row('e'))]],
  ['a cell taken out of a row', (k) => [k.loaded(k.table(['a', 'b'], ['c', 'd']), k.p('after')), (s) => {
    const first = tablePos(s.doc) + 1;
    const cell = first + s.doc.nodeAt(first).nodeSize + 1; // the second row's first cell
    return s.tr.delete(cell, cell + s.doc.nodeAt(cell).nodeSize);
  }]],
  ['a table with a short row put into a quote', (k) => [k.loaded(k.quote(k.p('quoted')), ...many(k)), (s) => s.tr.insert(1, k.table(['a', 'b'], ['c']))]],
  ['many blocks put in before a table', (k) => [k.loaded(k.p('start'), k.table(['a', 'b'], ['c', 'd']), k.p('end')), (s) => s.tr.insert(0, many(k))]],
  ['a letter typed into a cell', (k) => [k.loaded(...many(k), k.table(['a', 'b'], ['c', 'd'])), (s) => s.tr.insertText('x', tablePos(s.doc) + 4)]],
  ['the whole note replaced by one with a short row', (k) => [k.loaded(k.p('old')), (s) => s.tr.replaceWith(0, s.doc.content.size, [k.p('new'), k.table(['a', 'b'], ['c'])])]],
];

test('every transaction leaves the note as the published tables package does', () => {
  for (const [label, make] of CASES) {
    const results = [page, published].map((pm) => {
      const [state, edit] = make(kit(pm));
      return state.apply(edit(state)).doc.toJSON();
    });
    assert.deepEqual(results[0], results[1], label);
  }
});

test('a table the change put in or changed is mended: its short rows get their cells', () => {
  const widths = (doc) => {
    const found = [];
    doc.descendants((node) => {
      if (node.type.name === 'table_row') found.push(node.childCount);
    });
    return found;
  };
  const expected = {
    'a table with a short row put in': [3, 3],
    'a short row put into a table': [2, 2, 2],
    'a cell taken out of a row': [2, 2],
    'a table with a short row put into a quote': [2, 2],
    'the whole note replaced by one with a short row': [2, 2],
  };
  for (const [label, make] of CASES.filter(([name]) => name in expected)) {
    const [state, edit] = make(kit(page));
    assert.deepEqual(widths(state.apply(edit(state)).doc), expected[label], label);
  }
});
