// The bytes of an edited block that the edit did not touch. The kit writes a
// changed block in its own dialect: it escapes brackets ("[[Note]]" becomes
// "\[\[Note]]"), picks its own emphasis and fence characters, and knows
// nothing of other applications' inline syntax ("![[embed]]", "==mark==",
// "%%comment%%", "^block-id"). The kit's text of the block as it was loaded
// and as it is now differ only where the user edited: that part is taken
// from the kit, the rest stays as the note had it. Pure text functions.

const MAX_LENGTH = 64 * 1024; // of the two texts of a loaded block together
const MAX_EDITS = 512; // characters that differ between them

// The runs the two texts have in common, in order: [aStart, bStart, length],
// or null when they differ in more than `maxEdits` characters (Myers'
// difference algorithm).
export function commonRuns(a, b, maxEdits = MAX_EDITS) {
  const n = a.length;
  const m = b.length;
  const limit = Math.min(maxEdits, n + m);
  const size = 2 * limit + 3;
  const centre = limit + 1;
  let v = new Int32Array(size);
  const trace = [];
  let found = -1;
  for (let d = 0; d <= limit && found < 0; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[centre + k - 1] < v[centre + k + 1]) ? v[centre + k + 1] : v[centre + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a.charCodeAt(x) === b.charCodeAt(y)) {
        x++;
        y++;
      }
      v[centre + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return null;
  // Back from the end: each step's snake is a common run.
  const runs = [];
  let x = n;
  let y = m;
  for (let d = found; d >= 0; d--) {
    v = trace[d];
    const k = x - y;
    const down = k === -d || (k !== d && v[centre + k - 1] < v[centre + k + 1]);
    const previousK = down ? k + 1 : k - 1;
    const previousX = d === 0 ? 0 : v[centre + previousK];
    const previousY = d === 0 ? 0 : previousX - previousK;
    const startX = d === 0 ? 0 : down ? previousX : previousX + 1;
    const length = x - startX;
    if (length > 0) runs.push([startX, y - length, length]);
    x = previousX;
    y = previousY;
  }
  return runs.reverse();
}

// Where `at` (an offset into `a`) lies in `b`, by the common runs:
// [offset into a, offset into b]. Inside a run it is exact. At the edge of a
// run, bytes only `b` has (an underline, an escape the kit leaves out) may
// lie between the run before and the run after: what changes at `at` goes
// in front of them. Between runs, the change is widened to the nearest edge
// outside it: the end of the run before for a start (`side` -1), the start
// of the run after for an end (+1).
function anchor(runs, at, side, aLength, bLength) {
  const points = [[0, 0], [aLength, bLength]];
  for (const [x, y, length] of runs) {
    if (x < at && at < x + length) return [at, y + at - x];
    points.push([x, y], [x + length, y + length]);
  }
  let best = null;
  for (const point of points) {
    if (point[0] === at) {
      if (!best || best[0] !== at || point[1] < best[1]) best = point;
      continue;
    }
    if (best && best[0] === at) continue;
    const outside = side < 0 ? point[0] < at : point[0] > at;
    if (!outside) continue;
    if (!best) best = point;
    else if (side < 0 ? point[0] > best[0] || (point[0] === best[0] && point[1] > best[1]) : point[0] < best[0] || (point[0] === best[0] && point[1] < best[1])) best = point;
  }
  return best;
}

// `written` (the kit's text of a block now) with the bytes of `source` (the
// block's text as loaded) wherever the edit left the block as it was;
// `loaded` is the kit's text of the block as loaded. Null when nothing is
// kept that the kit would not write itself, or the texts are too far apart.
export function keepUntouched(source, loaded, written) {
  if (source === loaded || loaded === written) return null;
  if (source.length + loaded.length > MAX_LENGTH) return null;
  let head = 0;
  const most = Math.min(loaded.length, written.length);
  while (head < most && loaded.charCodeAt(head) === written.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < most - head && loaded.charCodeAt(loaded.length - 1 - tail) === written.charCodeAt(written.length - 1 - tail)) tail++;
  const runs = commonRuns(loaded, source);
  if (!runs) return null;
  const [from, sourceFrom] = anchor(runs, head, -1, loaded.length, source.length);
  const [to, sourceTo] = anchor(runs, loaded.length - tail, +1, loaded.length, source.length);
  if (sourceFrom > sourceTo || from > to) return null;
  const text = source.slice(0, sourceFrom) + written.slice(from, written.length - (loaded.length - to)) + source.slice(sourceTo);
  return text === written ? null : text;
}

// Two of the kit's table rows that differ only in the padding of their cells
// (the kit pads a whole column to its widest cell).
const TABLE_ROW = /^\s*\|/;
const unpadded = (row) => row.replace(/ +/g, ' ').replace(/-+/g, '-');
const samePadding = (a, b) => TABLE_ROW.test(a) && TABLE_ROW.test(b) && unpadded(a) === unpadded(b);

// The same, line by line, for a block whose three texts have the same lines
// (a table, a quote): a line the edit did not touch keeps its bytes whole,
// also where the kit would only pad it anew. Null when the lines do not
// pair or nothing is kept.
export function keepUntouchedLines(source, loaded, written) {
  const lines = (text) => text.split(/(?<=\n)/);
  const s = lines(source);
  const l = lines(loaded);
  const w = lines(written);
  if (s.length < 2 || s.length !== l.length || l.length !== w.length) return null;
  const ending = (line) => /\r?\n$/.exec(line)?.[0] ?? '';
  const bare = (line) => line.slice(0, line.length - ending(line).length);
  const text = w.map((line, i) => {
    if (l[i] === line || samePadding(bare(l[i]), bare(line))) return s[i];
    return (keepUntouched(bare(s[i]), bare(l[i]), bare(line)) ?? bare(line)) + ending(s[i]);
  }).join('');
  return text === written ? null : text;
}
