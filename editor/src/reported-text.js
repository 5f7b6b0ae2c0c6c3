// The text a change report carries, and that text as JSON, worked out from
// the run the edits changed. A written note's text is its loaded text but
// for a run in the middle (see SourceText.shapeOf): whether its task lines
// need normalising is told by the places in that run and those the loaded
// text had (see rewriteCandidates), and its JSON is made of the loaded
// text's, kept a stretch at a time, and the run's. A key in a long note
// then costs what the run costs, not a pass over the whole text.
import { CANDIDATE_REACH, isTaskLine, rewriteCandidates } from './markdown.js';

const STRETCH = 16 * 1024; // of the loaded text, as JSON
const MOST_CHANGED = 256 * 1024; // a longer run is not worth the bookkeeping

const isHigh = (code) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code) => code >= 0xdc00 && code <= 0xdfff;
const escaped = (text) => JSON.stringify(text).slice(1, -1);

// What is kept of a loaded text (by the object that holds it).
const kept = new WeakMap();

function keptOf(holder, text) {
  let entry = kept.get(holder);
  if (entry?.text !== text) {
    entry = { text, stretches: new Map(), candidates: null, onTaskLines: null };
    kept.set(holder, entry);
  }
  return entry;
}

// The line of `text` around offset `at`, without its line ending.
function lineAround(text, at) {
  const start = text.lastIndexOf('\n', at - 1) + 1;
  const breakAt = text.indexOf('\n', at);
  const line = text.slice(at > 0 ? start : 0, breakAt < 0 ? text.length : breakAt);
  return line.endsWith('\r') ? line.slice(0, -1) : line;
}

// The loaded text's candidates, and how many of the first i lie on a task
// line of that text.
function candidatesOf(entry) {
  if (!entry.candidates) {
    entry.candidates = rewriteCandidates(entry.text);
    entry.onTaskLines = new Int32Array(entry.candidates.length + 1);
    entry.candidates.forEach((at, i) => {
      entry.onTaskLines[i + 1] = entry.onTaskLines[i] + (isTaskLine(lineAround(entry.text, at)) ? 1 : 0);
    });
  }
  return entry;
}

// The first index of `sorted` whose value is at least `value`.
function firstAtLeast(sorted, value) {
  let low = 0;
  let high = sorted.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (sorted[mid] < value) low = mid + 1; else high = mid;
  }
  return low;
}

// The text of a shape, read without joining it: its length, a slice and
// the line around an offset.
function shapeView(loaded, { head, middle, tail }) {
  const end = head + middle.length; // where the loaded text's tail begins in it
  const length = end + loaded.length - tail;
  const slice = (from, to) => {
    let out = '';
    if (from < head) out += loaded.slice(from, Math.min(to, head));
    if (to > head && from < end) out += middle.slice(Math.max(from, head) - head, Math.min(to, end) - head);
    if (to > end) out += loaded.slice(Math.max(from, end) - end + tail, to - end + tail);
    return out;
  };
  // The last line break before `at`, or -1.
  const breakBefore = (at) => {
    if (at > end) {
      const found = loaded.lastIndexOf('\n', at - 1 - end + tail);
      if (found >= tail) return found - tail + end;
      at = end;
    }
    if (at > head) {
      const found = middle.lastIndexOf('\n', at - 1 - head);
      if (found >= 0) return found + head;
      at = head;
    }
    return at > 0 ? loaded.lastIndexOf('\n', at - 1) : -1;
  };
  // The first line break from `at` on, or the length.
  const breakFrom = (at) => {
    if (at < head) {
      const found = loaded.indexOf('\n', at);
      if (found >= 0 && found < head) return found;
      at = head;
    }
    if (at < end) {
      const found = middle.indexOf('\n', at - head);
      if (found >= 0) return found + head;
      at = end;
    }
    const found = loaded.indexOf('\n', at - end + tail);
    return found >= 0 ? found - tail + end : length;
  };
  const line = (at) => {
    const text = slice(breakBefore(at) + 1, breakFrom(at));
    return text.endsWith('\r') ? text.slice(0, -1) : text;
  };
  return { length, end, slice, line };
}

// Whether normalising the task lines of the shape's text may change it:
// whether a candidate lies on a task line (fences aside, so a yes may be
// wrong, a no never is).
function mayNormalize(entry, shape) {
  const { candidates, onTaskLines } = candidatesOf(entry);
  const loaded = entry.text;
  const view = shapeView(loaded, shape);
  const reach = CANDIDATE_REACH;
  const onTaskLine = (at) => isTaskLine(view.line(at));
  // Before the run: the loaded text's, on lines that end before the run.
  const before = firstAtLeast(candidates, shape.head - reach);
  const crossing = Math.min(before, firstAtLeast(candidates, loaded.lastIndexOf('\n', shape.head - 1) + 1));
  if (onTaskLines[crossing] > 0) return true;
  for (let i = crossing; i < before; i++) if (onTaskLine(candidates[i])) return true;
  // Around the run: found again in its text and the text on either side.
  const from = Math.max(0, shape.head - reach);
  const to = Math.min(view.length, view.end + reach);
  const lead = Math.max(0, from - 1);
  const around = view.slice(lead, Math.min(view.length, to + reach));
  for (const at of rewriteCandidates(around)) {
    const offset = lead + at;
    if (offset >= from && offset < to && onTaskLine(offset)) return true;
  }
  // After the run: the loaded text's, on lines that begin after the run.
  const after = firstAtLeast(candidates, shape.tail + reach);
  const firstBreak = loaded.indexOf('\n', shape.tail);
  const whole = firstBreak < 0 ? candidates.length : Math.max(after, firstAtLeast(candidates, firstBreak + 1));
  if (onTaskLines[candidates.length] - onTaskLines[whole] > 0) return true;
  const shift = view.end - shape.tail;
  for (let i = after; i < whole; i++) if (onTaskLine(candidates[i] + shift)) return true;
  return false;
}

// The loaded text from `from` to `to` as JSON without its quotes: the
// stretches it covers whole as kept, the rest escaped now. A stretch ends
// at a multiple of STRETCH, or one past it to keep a surrogate pair whole.
function escapedRange(entry, from, to) {
  const text = entry.text;
  const boundary = (k) => {
    const at = Math.min(k * STRETCH, text.length);
    return at > 0 && at < text.length && isHigh(text.charCodeAt(at - 1)) && isLow(text.charCodeAt(at)) ? at + 1 : at;
  };
  let out = '';
  let at = from;
  for (let k = Math.floor(from / STRETCH); at < to; k++) {
    const start = boundary(k);
    const end = boundary(k + 1);
    if (end <= at) continue;
    const stop = Math.min(end, to);
    if (at === start && stop === end) {
      let stretch = entry.stretches.get(k);
      if (stretch === undefined) {
        stretch = escaped(text.slice(start, end));
        entry.stretches.set(k, stretch);
      }
      out += stretch;
    } else {
      out += escaped(text.slice(at, stop));
    }
    at = stop;
  }
  return out;
}

// The text `header` + `markdown` and, when it can be told from the shape,
// as JSON (JSON.stringify's very text). `markdown` is the text of `shape`
// over `loaded`, the text held by `holder`. Null when the task lines may
// need normalising or the shape does not tell (the caller normalises the
// whole text).
export function shapedReport(holder, loaded, shape, header, markdown) {
  if (!shape || shape.middle.length > MOST_CHANGED || header.length > MOST_CHANGED) return null;
  const entry = keptOf(holder, loaded);
  if (mayNormalize(entry, shape)) return null;
  // The pieces are escaped apart: none may end with the first half of a
  // surrogate pair whose second half begins the next.
  const pieces = [
    [header.charCodeAt(0), header.charCodeAt(header.length - 1), header.length],
    [loaded.charCodeAt(0), loaded.charCodeAt(shape.head - 1), shape.head],
    [shape.middle.charCodeAt(0), shape.middle.charCodeAt(shape.middle.length - 1), shape.middle.length],
    [loaded.charCodeAt(shape.tail), loaded.charCodeAt(loaded.length - 1), loaded.length - shape.tail],
  ].filter((piece) => piece[2] > 0);
  for (let i = 1; i < pieces.length; i++) if (isHigh(pieces[i - 1][1]) && isLow(pieces[i][0])) return null;
  const quoted = `"${escaped(header)}${escapedRange(entry, 0, shape.head)}${escaped(shape.middle)}${escapedRange(entry, shape.tail, loaded.length)}"`;
  return { text: header + markdown, quoted };
}
