// The change report's text and JSON worked out from the run an edit changed
// must be the whole text's: JSON.stringify's very text, and the text with
// its task lines normalised. Run directly in node.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.TAVRIK_NOTE_FORMAT = { commentPrefixes: ['<!-- tavrik:', '<!-- bexand:'], taskMarkerPrefix: '<!-- tavrik:task ' };
const { normalizeTaskLines } = await import('../src/markdown.js');
const { shapedReport } = await import('../src/reported-text.js');

const MARKER = '<!-- tavrik:task {"v":3,"id":"tsk_1"} -->';
// Pieces of notes that JSON escapes or that task lines are made of.
const PIECES = ['words ', '"quoted" ', 'back\\slash ', '\t', '\n', '\r\n', '\u0001', '\u2028', '😀', '\ud83d', '\ude00',
  '- [ ] task ', `- [ ] title ${MARKER}`, `- [x] title${MARKER}`, '<br>', '<BR/>', 'x<', 'br', '```\n', '- [ ] ', ' ', 'é'];

const seeded = (seed) => () => {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};

function textOf(random, length, pieces) {
  let text = '';
  while (text.length < length) text += pieces[Math.floor(random() * pieces.length)];
  return text;
}

// Checks one shape over `loaded` (kept in `holder`); whether the run's way
// told the report.
function check(holder, loaded, shape, header, label) {
  const markdown = loaded.slice(0, shape.head) + shape.middle + loaded.slice(shape.tail);
  const report = shapedReport(holder, loaded, shape, header, markdown);
  if (report === null) return false;
  assert.equal(normalizeTaskLines(markdown), markdown, `${label}: told although the task lines change`);
  assert.equal(report.text, header + markdown, label);
  assert.equal(report.quoted, JSON.stringify(header + markdown), label);
  return true;
}

test('the report worked out from the changed run is the whole text\'s', () => {
  // Plain prose, prose with every kind of piece, and a note long enough to
  // be kept in several stretches (cut inside surrogate pairs too).
  const kinds = [
    ['prose', 3000, ['words ', 'more words\n', '\n\n', '"q" ']],
    ['every piece', 3000, PIECES],
    ['long, with pairs', 40000, ['😀', 'ab', '\n', '"', ...PIECES]],
  ];
  for (const [name, length, pieces] of kinds) {
    let told = 0;
    for (let seed = 1; seed <= 60; seed++) {
      const random = seeded(seed);
      const loaded = textOf(random, length, pieces);
      const holder = {};
      // Several edits of one loaded text: its kept parts are used again.
      for (let edit = 0; edit < 8; edit++) {
        const head = Math.floor(random() * (loaded.length + 1));
        const tail = Math.min(loaded.length, head + Math.floor(random() * 40));
        const middle = textOf(random, Math.floor(random() * 30), pieces).slice(0, Math.floor(random() * 30));
        const header = random() < 0.3 ? '---\ntitle: "A"\n---\n' : '';
        if (check(holder, loaded, { head, middle, tail }, header, `${name}, seed ${seed}, edit ${edit}`)) told += 1;
      }
    }
    // Prose has no place a task line could change at: every report is told.
    if (name === 'prose') assert.equal(told, 60 * 8, name);
  }
});

test('a task line the edit makes or joins is left to the whole text\'s normalising', () => {
  const loaded = `Intro line.\n\n- [ ] first task\n- [ ] second ${MARKER}\n\nClosing <br> words.\n`;
  const at = (word) => loaded.indexOf(word);
  const cases = [
    // [label, shape, told]
    ['typing in the intro', { head: at('line.'), middle: 'X', tail: at('line.') }, true],
    ['a marker typed right after a title', { head: at('first task') + 10, middle: MARKER, tail: at('first task') + 10 }, false],
    ['a line break before a marker', { head: at('second') + 6, middle: '<br>', tail: at('second') + 6 }, false],
    ['a task line made of the closing line', { head: at('Closing'), middle: '- [ ] Closing', tail: at('Closing') + 7 }, false],
    ['typing after the closing line break tag', { head: loaded.length - 2, middle: 'Y', tail: loaded.length - 2 }, true],
    ['the space before a marker deleted', { head: at(MARKER) - 1, middle: '', tail: at(MARKER) }, false],
  ];
  for (const [label, shape, told] of cases) assert.equal(check({}, loaded, shape, '', label), told, label);
  // Lines that run across the edit: the loaded text's line is not the line
  // the text now has.
  const across = [
    ['a line separator deleted after a marker', `- [ ] title${MARKER}\u2028 more\n\nwords\n`, (text) => ({ head: text.indexOf('\u2028'), middle: '', tail: text.indexOf('\u2028') + 1 })],
    ['a task made of a line ending in a line break tag', `x${' '.repeat(24)}<br>\n\nmore\n`, () => ({ head: 0, middle: '- [ ]', tail: 1 })],
  ];
  for (const [label, text, shape] of across) assert.equal(check({}, text, shape(text), '', label), false, label);
  // A task line of the loaded text that normalising changes is never told.
  const needing = `- [ ] title${MARKER}\n\n${'words '.repeat(50)}\n`;
  assert.equal(check({}, needing, { head: needing.length - 3, middle: 'Z', tail: needing.length - 3 }, '', 'needing'), false);
});

test('a surrogate pair is escaped whole wherever the text is cut', () => {
  // A pair across the end of the first stretch kept, and pairs the edit
  // joins or parts: [label, loaded, shape, header].
  const long = `${'a'.repeat(16 * 1024 - 1)}😀${'b'.repeat(20000)}\n`;
  const cases = [
    ['a pair across a stretch\'s end', long, { head: 30000, middle: 'x', tail: 30000 }, ''],
    ['a pair across the header\'s end', '\ude00 words\n', { head: 8, middle: 'x', tail: 8 }, '\ud83d'],
    ['a pair the edit joins before the tail', 'ab\ude00 words\n', { head: 1, middle: '\ud83d', tail: 2 }, ''],
    ['a pair the edit joins after the head', 'a\ud83dcd\n', { head: 2, middle: '\ude00', tail: 3 }, ''],
    ['a pair the edit parts', 'a😀b\n', { head: 2, middle: 'x', tail: 3 }, ''],
  ];
  for (const [label, loaded, shape, header] of cases) check({}, loaded, shape, header, label);
  assert.equal(check({}, long, { head: 30000, middle: 'x', tail: 30000 }, '', 'long'), true);
});
