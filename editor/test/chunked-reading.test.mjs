// A long text read in pieces gives the tree the kit's reader gives for the
// whole text, positions included. Run directly in node with the reader the
// kit uses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { unified } from 'unified';
import remarkParse from 'remark-parse';
import remarkGfm from 'remark-gfm';
import { readInPieces } from '../src/chunked-reading.js';

const reader = unified().use(remarkParse).use(remarkGfm);

// Reads `text` both ways (pieces as short as they can be, so that every
// place a cut could go is tried) and says how many pieces were read.
function both(text) {
  let pieces = 0;
  const tree = readInPieces((piece) => {
    pieces++;
    return reader.parse(piece);
  }, text, 1);
  assert.deepEqual(tree, reader.parse(text), JSON.stringify(text));
  return pieces;
}

// Blocks that a cut before a line at the margin after a blank line would
// break, each between ordinary blocks.
const blocks = [
  ['a fence with a blank line and a line at the margin', '```\ncode\n\nX at the margin\n\n```'],
  ['a longer fence around a shorter one', '~~~~\n~~~\n\nY\n~~~~'],
  ['a fence with backticks in its info (a paragraph)', '```a`b\n\nZ\n```\ninside\n\nW\n```'],
  ['a fence in a list item, closed by the margin', '- item\n  ```\n\nV\n```\n\ninside the top-level fence\n```'],
  ['a comment over blank lines', '<!-- comment\n\nstill the comment\n-->'],
  ['an empty comment', '<!-->\n\nafter it'],
  ['raw HTML over blank lines', '<pre>\n\nQ\n</pre>\n\n<script>\n\nS\n</script>\n\n<style>\n\nT\n</style>'],
  ['processing instructions, declarations, CDATA', '<?php\n\nP\n?>\n\n<!DOCTYPE x\n\nD\n>\n\n<![CDATA[\n\nC\n]]>'],
  ['a loose list of each kind', '- a\n\n- b\n\n* c\n\n* d\n\n+ e\n\n+ f\n\n1. g\n\n2. h\n\n3) i'],
  ['a list followed by a paragraph', '- a\n- b\n\nafter the list\n\n  - indented item'],
  ['block quotes and lazy lines', '> quote\nlazy line\n\n> another quote'],
  ['indented code over blank lines', '    code\n\n    more code\n\nafter'],
  ['a table, a rule, a setext heading', '| a | b |\n|---|--:|\n| 1 | 2 |\n\n---\n\nSetext\n===\n\n***'],
  ['identity and task lines', '- [ ] task <!-- tavrik:task {"v":3,"id":"tsk_1"} -->\n<!-- tavrik:block {"v":1,"id":"blk_1"} -->'],
];
const around = (block) => `# Before\n\nA paragraph with *emphasis*.\n\n${block}\n\nAfter it.\n\n## Last\n`;

test('a text read in pieces reads as the whole text', () => {
  for (const [name, block] of blocks) {
    for (const text of [around(block), around(block).replace(/\n/g, '\r\n'), `${block}\n\n${block}`]) {
      assert.ok(both(text) >= 1, name);
    }
  }
  // Every block above in one text: cut where that is safe.
  const all = blocks.map(([, block]) => around(block)).join('\n');
  assert.ok(both(all) > blocks.length, 'the text is read in more than one piece');
  // The blocks in random orders (the same ones each run), one after another
  // with one line break, a blank line or two between them.
  let seed = 7;
  const next = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  for (let round = 0; round < 150; round++) {
    const parts = Array.from({ length: 2 + next(12) }, () => blocks[next(blocks.length)][1]);
    both(parts.join(['\n', '\n\n', '\n\n\n'][next(3)]));
  }
});

test('a piece that ends inside an unclosed block is read again, longer', () => {
  const text = `# Head\n\n\`\`\`\n${'line\n\nAt the margin\n\n'.repeat(40)}\`\`\`\n\nAfter\n\n${'Para\n\n'.repeat(20)}`;
  assert.ok(both(text) > 1);
  // Never closed: the rest of the text is the code block.
  both(`# Head\n\n~~~\n${'code\n\nmargin\n\n'.repeat(40)}`);
  both(`# Head\n\n<!-- open\n${'text\n\nmargin\n\n'.repeat(40)}`);
});

test('texts with definitions, which reach across the text, are read whole', () => {
  const definitions = `[a link][ref] and a note[^1]\n\n${'Para\n\n'.repeat(20)}[ref]: https://example.com\n\n[^1]: The note.\n`;
  assert.equal(both(definitions), 1);
  // Bare carriage returns end lines too; such a text is read whole.
  assert.equal(both(`# A\r\rB\r\r${'C\r\r'.repeat(20)}`), 1);
});
