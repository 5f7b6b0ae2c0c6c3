// Where an edit of a note's Markdown can be read again alone. A text that
// differs from the loaded one only in the middle is read again from a place
// before the edit to a place after it, both places where the kit's reader
// starts afresh (see chunked-reading.js): the blocks before and after stay
// as they were read, and reading the edited run alone gives the blocks the
// whole text would give there. The run is widened to whole top-level
// blocks of the loaded text, so a change inside a list, a table, a quote or
// a fenced code block reads that whole block again.

// A line that ends every container when it follows a blank line (as in
// chunked-reading.js): not indented, no list marker, no lazy continuation.
const MARGIN = /^[^\s\-+*0-9]/;

// Whether `text` may be cut before `at`: its start or end, or the start of
// a line at the margin that follows a blank line.
export function cutsAt(text, at) {
  if (at <= 0 || at >= text.length) return true;
  if (text[at - 1] !== '\n' || !MARGIN.test(text[at])) return false;
  const lineStart = text.lastIndexOf('\n', at - 2) + 1;
  return /^[ \t]*\r?\n$/.test(text.slice(lineStart, at));
}

// Compared a run of characters at a time (the engine compares strings far
// faster than a loop over their characters), then one at a time.
const RUN = 1024;

export const commonPrefix = (a, b) => {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i + RUN <= n && a.substring(i, i + RUN) === b.substring(i, i + RUN)) i += RUN;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  return i;
};

// At most `limit` characters.
export const commonSuffix = (a, b, limit) => {
  let i = 0;
  while (i + RUN <= limit && a.substring(a.length - i - RUN, a.length - i) === b.substring(b.length - i - RUN, b.length - i)) i += RUN;
  while (i < limit && a.charCodeAt(a.length - 1 - i) === b.charCodeAt(b.length - 1 - i)) i++;
  return i;
};

// The run of `before` that `after` differs in: its characters from..to give
// way to `insert`. A line ending "\r\n" is not cut in two (an editor that
// takes either character as a line break would see one more line).
export function changedRun(before, after) {
  let prefix = commonPrefix(before, after);
  if (prefix > 0 && before[prefix - 1] === '\r' && (before[prefix] === '\n' || after[prefix] === '\n')) prefix--;
  let suffix = commonSuffix(before, after, Math.min(before.length, after.length) - prefix);
  const end = before.length - suffix;
  const afterEnd = after.length - suffix;
  if (suffix > 0 && before[end] === '\n' && (before[end - 1] === '\r' || after[afterEnd - 1] === '\r')) suffix--;
  return { from: prefix, to: before.length - suffix, insert: after.slice(prefix, after.length - suffix) };
}

// The first index of `blocks` (in text order) whose `key` is at least `at`.
function firstAtLeast(blocks, key, at) {
  let low = 0;
  let high = blocks.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (blocks[mid][key] < at) low = mid + 1; else high = mid;
  }
  return low;
}

// The run of `after` to read again in place of part of `before`, the text
// whose top-level `blocks` ({ start, outer } offsets, in order) are known:
// { first, last, from, beforeTo, afterTo }, where the blocks first..last-1
// of `before` (its text from..beforeTo) give way to what `after`'s text
// from..afterTo reads as. Null when the texts are the same.
export function changedSpan(before, after, blocks) {
  if (before === after) return null;
  const prefix = commonPrefix(before, after);
  const suffix = commonSuffix(before, after, Math.min(before.length, after.length) - prefix);
  const beforeEnd = before.length - suffix;
  const shift = after.length - before.length;
  // From the start of the block the edit begins in, or of the block before
  // when the edit begins at a block's start or between blocks (its end may
  // now run on into the edit).
  let first = Math.min(firstAtLeast(blocks, 'outer', prefix), blocks.length - 1);
  while (first > 0 && (blocks[first].start >= prefix || !cutsAt(before, blocks[first].start) || !cutsAt(after, blocks[first].start))) first--;
  if (first < 0) return { first: 0, last: 0, from: 0, beforeTo: before.length, afterTo: after.length };
  const from = first === 0 ? 0 : blocks[first].start;
  return spanTo(before, after, blocks, first, from, firstAtLeast(blocks, 'start', Math.max(beforeEnd, from + 1)), shift);
}

// The span from `from` to the start of the first block from `last` on that
// both texts may be cut before (the text's end without one).
function spanTo(before, after, blocks, first, from, last, shift) {
  let end = last;
  while (end < blocks.length && !(cutsAt(before, blocks[end].start) && cutsAt(after, blocks[end].start + shift))) end++;
  if (end >= blocks.length) return { first, last: blocks.length, from, beforeTo: before.length, afterTo: after.length };
  return { first, last: end, from, beforeTo: blocks[end].start, afterTo: blocks[end].start + shift };
}

// `span` (of `changedSpan`, or null when the texts are the same) widened to
// hold the blocks first..last-1 of `before` as well (those the editor
// changed since it read them), from and to places both texts may be cut.
export function spanWith(before, after, blocks, span, first, last) {
  let start = Math.min(span ? span.first : first, first, blocks.length - 1);
  // Before the change of the text both texts are the same.
  while (start > 0 && !cutsAt(before, blocks[start].start)) start--;
  const from = start === 0 ? 0 : blocks[start].start;
  return spanTo(before, after, blocks, start, from, Math.max(span ? span.last : last, last, start), after.length - before.length);
}

// The same span, ending one block further on (the run read alone ended
// inside an open block: a fence or a comment the rest could close).
export function widened(before, after, blocks, span) {
  if (span.last >= blocks.length) return null;
  return spanTo(before, after, blocks, span.first, span.from, span.last + 1, after.length - before.length);
}
