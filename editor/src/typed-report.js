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
    this.held = { revision: 0, text };
  }

  // The message for a report of `text`: [type, fields].
  report(text) {
    const held = this.held;
    const revision = ++this.revision;
    this.held = { revision, text };
    if (held !== null) {
      const edit = textEdit(held.text, text);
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
