// What a document change touched, found without walking the whole note:
// unchanged blocks are shared between the document before and after (the
// editor's documents are persistent), so the first and the last difference
// cost one comparison a top-level block. A pass that depends only on some
// kinds of block (headings, tasks, lists) runs when a changed block holds
// one, instead of on every keystroke over a note of thousands of blocks.

// The top-level blocks from the first to the last difference, as a range
// of each document; null when the two hold the same content.
export function changedBlocks(before, after) {
  if (before === after) return null;
  // Several passes ask about the same change in one update (the documents
  // are values): it is found once.
  const known = lastChanges.get(before);
  if (known?.after === after) return known.changed;
  const changed = difference(before, after);
  lastChanges.set(before, { after, changed });
  return changed;
}

// The last change asked about from each document: its later document and
// what changed.
const lastChanges = new WeakMap();

// The blocks both documents share are the same objects: the run between
// the shared ones at each end is found by comparing references, and only
// that run is compared by value and measured. (Comparing the two documents
// whole by value walked every block of a long note, each key; the first keys
// of a note ran that walk unoptimised, tens of milliseconds.)
function difference(before, after) {
  const a = before.content.content;
  const b = after.content.content;
  const shorter = Math.min(a.length, b.length);
  let first = 0;
  while (first < shorter && a[first] === b[first]) first++;
  let last = 0;
  while (last < shorter - first && a[a.length - 1 - last] === b[b.length - 1 - last]) last++;
  const Fragment = before.content.constructor;
  const runBefore = Fragment.from(a.slice(first, a.length - last));
  const runAfter = Fragment.from(b.slice(first, b.length - last));
  // Where the run begins, from the nearer end of the note.
  const at = first <= last ? sizeOf(a, 0, first) : before.content.size - sizeOf(a, a.length - last, a.length) - runBefore.size;
  const start = runBefore.findDiffStart(runAfter, at);
  if (start == null) return null;
  let { a: endBefore, b: endAfter } = runBefore.findDiffEnd(runAfter, at + runBefore.size, at + runAfter.size);
  // A repeated run (typing "aa" after "a") lets the end pass the start.
  const overlap = start - Math.min(endBefore, endAfter);
  if (overlap > 0) {
    endBefore += overlap;
    endAfter += overlap;
  }
  return {
    before: blockSpan(a, first, a.length - last, at, start, endBefore),
    after: blockSpan(b, first, b.length - last, at, start, endAfter),
  };
}

function sizeOf(blocks, from, to) {
  let size = 0;
  for (let i = from; i < to; i++) size += blocks[i].nodeSize;
  return size;
}

// The top-level blocks holding positions `from` and `to` of a document
// whose blocks [first, last) begin at `at` and hold both: from the start of
// the one `from` is inside to the end of the one `to` is inside (a position
// between two blocks stays as it is).
function blockSpan(blocks, first, last, at, from, to) {
  to = Math.max(from, to);
  let spanFrom = from;
  let spanTo = to;
  for (let i = first, pos = at; i < last && pos < to; i++) {
    const end = pos + blocks[i].nodeSize;
    if (from > pos && from < end) spanFrom = pos;
    if (to > pos && to < end) spanTo = end;
    pos = end;
  }
  return { from: spanFrom, to: spanTo };
}

// Whether a node for which `test` holds is in the changed blocks of either
// document (a block removed counts as much as one added). `before` and
// `after` are the two documents; true when the difference cannot be told.
export function changeTouches(before, after, test) {
  let changed;
  try {
    changed = changedBlocks(before, after);
  } catch {
    return true;
  }
  if (!changed) return false;
  return holds(before, changed.before, test) || holds(after, changed.after, test);
}

function holds(doc, { from, to }, test) {
  let found = false;
  if (to <= from) return false;
  doc.nodesBetween(from, to, (node) => {
    if (found) return false;
    if (test(node)) found = true;
    return !found;
  });
  return found;
}

export const isTaskItem = (node) => node.type.name === 'list_item' && node.attrs.checked != null;
export const isList = (node) => node.type.name === 'bullet_list' || node.type.name === 'ordered_list' || node.type.name === 'list_item';
export const isHeading = (node) => node.type.name === 'heading';
