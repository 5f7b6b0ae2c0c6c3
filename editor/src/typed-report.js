// A change report as the edit of the text the host holds: a key in a long
// note then costs the host and the channel what the key changed, not the
// whole text. Each report is numbered (the note a session begins with is
// number 0); an edit names the report whose text it edits and that text's
// length, so that the host takes it only over that very text. A host that holds another text asks for the whole one again
// (see resend), and the page gives it the text of its last report.
import { changedRun } from './changed-span.js';

const isHigh = (code) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code) => code >= 0xdc00 && code <= 0xdfff;

// The run of `before` that `after` differs in ({ from, to, insert }, as
// changedRun gives it), never cutting a surrogate pair in two: each side of
// the edit crosses the channel as text of its own.
export function textEdit(before, after) {
  let { from, to } = changedRun(before, after);
  let end = after.length - (before.length - to);
  if (from > 0 && isHigh(before.charCodeAt(from - 1))) from--;
  if (to < before.length && isLow(before.charCodeAt(to))) {
    to++;
    end++;
  }
  return { from, to, insert: after.slice(from, end) };
}

// The edit from text `held` to text `text`, each given with its shape
// ({ loaded, header, head, middle, tail }: `header`, then `loaded`'s first
// `head` characters, `middle` and `loaded` from `tail` on; see
// SourceText.shapeOf), found in the runs the shapes differ in rather than
// in the whole texts. Null when the shapes are not over one loaded text
// and header, do not make their texts, or the edit would cut a pair.
export function shapedEdit(held, heldShape, text, shape) {
  const { loaded, header } = shape;
  if (heldShape.loaded !== loaded || heldShape.header !== header) return null;
  const lengthOf = (s) => header.length + s.head + s.middle.length + loaded.length - s.tail;
  if (lengthOf(heldShape) !== held.length || lengthOf(shape) !== text.length) return null;
  // Both texts are the loaded text's before `head` and from `tail` on.
  const head = Math.min(heldShape.head, shape.head);
  const tail = Math.max(heldShape.tail, shape.tail);
  const run = (s) => loaded.slice(head, s.head) + s.middle + loaded.slice(s.tail, tail);
  const before = run(heldShape);
  const edit = textEdit(before, run(shape));
  const previous = head > 0 ? loaded.charCodeAt(head - 1) : header.charCodeAt(header.length - 1);
  if (edit.from === 0 && isHigh(previous)) return null;
  if (edit.to === before.length && isLow(loaded.charCodeAt(tail))) return null;
  const offset = header.length + head;
  return { from: offset + edit.from, to: offset + edit.to, insert: edit.insert };
}

// `text` with `edit` made, as the host makes it.
export const applyEdit = (text, { from, to, insert }) => text.slice(0, from) + insert + text.slice(to);

export class TypedReports {
  constructor() {
    this.revision = 0;
    this.held = null; // { revision, text }: the host's text as this page last gave it
  }

  // The host holds a text this page did not report through here (a note
  // loaded, a text posted whole by other means): the next report is whole.
  forget() {
    this.held = null;
  }

  // The host has given the page `text` as a session's note: it holds that
  // text as the session's report 0 (see WebEditor::load_text).
  given(text) {
    this.held = { revision: 0, text, shape: null };
  }

  // The message for a report of `text`: [type, fields]. `shape`, when
  // known, tells how `text` is made (see shapedEdit).
  report(text, shape = null) {
    const held = this.held;
    const revision = ++this.revision;
    this.held = { revision, text, shape };
    if (held !== null) {
      const edit = (shape && held.shape && shapedEdit(held.text, held.shape, text, shape)) || textEdit(held.text, text);
      // An edit about as long as the text is not worth the host's checks.
      if (edit.insert.length < text.length / 2) {
        return ['typed', { base: held.revision, revision, length: held.text.length, from: edit.from, to: edit.to, text: edit.insert }];
      }
    }
    return ['change', { text, revision }];
  }

  // The host could not take an edit over its text: the whole text of the
  // last report, or null when the page has none to give (it has posted a
  // whole text since, which the host takes instead).
  resend() {
    const held = this.held;
    if (held === null) return null;
    this.held = null;
    return this.report(held.text);
  }
}
