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

function difference(before, after) {
  const start = before.content.findDiffStart(after.content);
  if (start == null) return null;
  let { a: endBefore, b: endAfter } = before.content.findDiffEnd(after.content);
  // A repeated run (typing "aa" after "a") lets the end pass the start.
  const overlap = start - Math.min(endBefore, endAfter);
  if (overlap > 0) {
    endBefore += overlap;
    endAfter += overlap;
  }
  return { before: blockSpan(before, start, endBefore), after: blockSpan(after, start, endAfter) };
}

function blockSpan(doc, from, to) {
  const $from = doc.resolve(Math.min(from, doc.content.size));
  const $to = doc.resolve(Math.min(Math.max(from, to), doc.content.size));
  return { from: $from.depth > 0 ? $from.before(1) : $from.pos, to: $to.depth > 0 ? $to.after(1) : $to.pos };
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
