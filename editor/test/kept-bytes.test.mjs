// Keeping a changed block's untouched bytes: the common runs of two texts,
// and the text made of the note's bytes and the kit's, run directly in node.
// (What the page keeps in real notes is checked by edits.test.mjs.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { commonRuns, keepUntouched, keepUntouchedLines } from '../src/kept-bytes.js';

// The length of a longest common subsequence, the slow way.
function lcs(a, b) {
  const row = new Array(b.length + 1).fill(0);
  for (let i = 1; i <= a.length; i++) {
    let diagonal = 0;
    for (let j = 1; j <= b.length; j++) {
      const up = row[j];
      row[j] = a[i - 1] === b[j - 1] ? diagonal + 1 : Math.max(row[j], row[j - 1]);
      diagonal = up;
    }
  }
  return row[b.length];
}

test('the common runs are common, in order, and as long as a longest common subsequence', () => {
  let seed = 7;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const word = (n) => Array.from({ length: n }, () => 'ab\\[*_ '[Math.floor(random() * 7)]).join('');
  const pairs = [['', ''], ['', 'x'], ['x', ''], ['same', 'same'], ['abcabba', 'cbabac']];
  for (let i = 0; i < 300; i++) pairs.push([word(Math.floor(random() * 24)), word(Math.floor(random() * 24))]);
  for (const [a, b] of pairs) {
    const runs = commonRuns(a, b, a.length + b.length);
    let [endA, endB, total] = [0, 0, 0];
    for (const [x, y, length] of runs) {
      assert.ok(length > 0 && x >= endA && y >= endB, JSON.stringify([a, b, runs]));
      assert.equal(a.slice(x, x + length), b.slice(y, y + length));
      [endA, endB, total] = [x + length, y + length, total + length];
    }
    assert.equal(total, lcs(a, b), JSON.stringify([a, b]));
  }
  // Too far apart for the limit.
  assert.equal(commonRuns('aaaa', 'bbbb', 3), null);
});

test('the note\'s bytes are kept around what the kit writes anew', () => {
  const cases = [
    // [as in the note, the kit's text as loaded, the kit's text now, expected]
    ['See [[Note]] here', 'See \\[\\[Note]] here', 'See \\[\\[Note]] hereQ', 'See [[Note]] hereQ'],
    ['See [[Note]] here', 'See \\[\\[Note]] here', 'Q See \\[\\[Note]] here', 'Q See [[Note]] here'],
    ['a ==x== b %%c*d%%', 'a ==x== b %%c\\*d%%', 'a ==x== bb %%c\\*d%%', 'a ==x== bb %%c*d%%'],
    // What goes at an underline the kit does not write goes before it.
    ['Title\n=====', '# Title', '# TitleQ', 'TitleQ\n====='],
    ['Title\n=====', '# Title', '# Titl', 'Titl\n====='],
    // An escape the kit leaves out goes with the character it escapes.
    ['foo \\# bar', 'foo # bar', 'foo# bar', 'foo\\# bar'],
    // Nothing to keep: the kit's text as it is.
    ['plain words', 'plain words', 'plain wordsQ', null],
    ['See [[Note]]', 'See \\[\\[Note]]', 'See \\[\\[Note]]', null],
  ];
  for (const [source, loaded, written, expected] of cases) {
    assert.equal(keepUntouched(source, loaded, written), expected, JSON.stringify([source, written]));
  }
});

test('the lines of a table that an edit did not touch keep their bytes, padding and all', () => {
  const source = '| Title | Shelf |\n|------|-------|\n| [[Dune]] | ==top== |\n| [[Emma]] | low |';
  const loaded = '| Title      | Shelf   |\n| ---------- | ------- |\n| \\[\\[Dune]] | ==top== |\n| \\[\\[Emma]] | low     |';
  const written = '| Title      | Shelf    |\n| ---------- | -------- |\n| \\[\\[Dune]] | ==topQ== |\n| \\[\\[Emma]] | low      |';
  assert.equal(keepUntouchedLines(source, loaded, written), '| Title | Shelf |\n|------|-------|\n| [[Dune]] | ==topQ== |\n| [[Emma]] | low |');
  // Lines that do not pair: nothing.
  assert.equal(keepUntouchedLines(source, loaded, `${written}\n| new | row |`), null);
  assert.equal(keepUntouchedLines('one line', 'one line', 'one lineQ'), null);
});
