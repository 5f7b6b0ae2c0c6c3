// A table's body cells take their column's alignment from its header cell
// after each change, as the kit's own rule does; the tables looked at are
// those in the part of the document the change's steps touched, read from
// the steps. The kit's rule found that part by comparing the two documents
// from both ends, a pass over every top-level block of a long note on each
// key, run unoptimised by the first key after a pause.
import { changeTouches } from './changed-blocks.js';

const isTable = (node) => node.type.spec.tableRole === 'table';

// Whether no table is in the blocks that changed from `before` to `after`:
// then the tables package's mending of tables after a transaction has
// nothing to mend (the tables of `before` were mended when they changed).
export function tablesUntouched(before, after) {
  return !changeTouches(before, after, isTable);
}

// The part of the document after `transactions` that their steps changed,
// as [from, to], or null when no step changed anything. Steps that map no
// positions (marks, attributes) count by the places they name.
export function stepsRange(transactions) {
  let from = null;
  let to = null;
  const add = (start, end) => {
    from = from === null ? start : Math.min(from, start);
    to = to === null ? end : Math.max(to, end);
  };
  for (const tr of transactions) {
    for (const step of tr.steps) {
      const map = step.getMap();
      if (from !== null) {
        from = map.map(from, -1);
        to = Math.max(from, map.map(to, 1));
      }
      let mapped = false;
      map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
        mapped = true;
        add(newStart, newEnd);
      });
      if (mapped) continue;
      if (typeof step.from === 'number' && typeof step.to === 'number') add(step.from, step.to);
      else if (typeof step.pos === 'number') add(step.pos, step.pos + 1);
    }
  }
  return from === null ? null : [from, Math.max(from, to)];
}

function columnOf(cell, row) {
  let index = 0;
  row.forEach((child, _offset, i) => {
    if (child === cell) index = i;
  });
  return index;
}

// The transaction that aligns the cells of the tables in [from, to] of
// `state`'s document with their header cells, or undefined when they are.
export function alignedCells(state, [from, to]) {
  const { doc } = state;
  let tr;
  const check = (node, pos) => {
    if (node.type.name !== 'table_cell') return;
    const $pos = doc.resolve(pos);
    const row = $pos.node($pos.depth);
    const header = $pos.node($pos.depth - 1).firstChild;
    const headerCell = header?.maybeChild(columnOf(node, row));
    if (!headerCell || headerCell.attrs.alignment === node.attrs.alignment) return;
    tr ??= state.tr;
    tr.setNodeMarkup(pos, undefined, { ...node.attrs, alignment: headerCell.attrs.alignment });
  };
  // The range's ancestors are reported too, so an edit inside a cell reaches
  // its table; a table is checked whole, since its header is outside the
  // range of an edit in its body.
  doc.nodesBetween(from, Math.min(to, doc.content.size), (node, pos) => {
    if (node.type.name !== 'table') return true;
    doc.nodesBetween(pos, pos + node.nodeSize, check);
    return false;
  });
  return tr;
}
