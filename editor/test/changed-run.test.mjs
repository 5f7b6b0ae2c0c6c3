// The run a new text differs from the old one in: replacing it turns the old
// text into the new one, and it never cuts a "\r\n" line ending in two. Run
// directly in node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { changedRun } from '../src/changed-span.js';

// [name, before, after, the run as { from, to, insert }]
const CASES = [
  ['a key typed in the middle', 'one two', 'one xtwo', { from: 4, to: 4, insert: 'x' }],
  ['a word deleted', 'one two three', 'one three', { from: 5, to: 9, insert: '' }],
  ['a repeated letter typed', 'aa', 'aaa', { from: 2, to: 2, insert: 'a' }],
  ['the start changed', 'abc', 'xbc', { from: 0, to: 1, insert: 'x' }],
  ['the end changed', 'abc', 'abx', { from: 2, to: 3, insert: 'x' }],
  ['everything replaced', 'abc', 'xyz', { from: 0, to: 3, insert: 'xyz' }],
  ['from empty', '', 'new', { from: 0, to: 0, insert: 'new' }],
  ['to empty', 'old', '', { from: 0, to: 3, insert: '' }],
  ['a line added between Windows line ends', 'a\r\nb\r\n', 'a\r\nx\r\nb\r\n', { from: 3, to: 3, insert: 'x\r\n' }],
  ['a carriage return put before a line end', 'x\r\ny', 'x\r\r\ny', { from: 1, to: 1, insert: '\r' }],
  ['a line end that loses its carriage return', 'x\r\ny', 'x\ny', { from: 1, to: 3, insert: '\n' }],
  ['a line end that gets a carriage return', 'x\ny', 'x\r\ny', { from: 1, to: 2, insert: '\r\n' }],
];

test('the changed run of two texts', () => {
  for (const [name, before, after, expected] of CASES) {
    const run = changedRun(before, after);
    assert.deepEqual(run, expected, name);
    assert.equal(before.slice(0, run.from) + run.insert + before.slice(run.to), after, name);
    for (const [text, at] of [[before, run.from], [before, run.to], [after, run.from], [after, run.from + run.insert.length]]) {
      assert.ok(!(text[at - 1] === '\r' && text[at] === '\n'), `${name}: a line end cut at ${at}`);
    }
  }
});
