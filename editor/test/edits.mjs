// The shared check for page edits: load a note, apply one action to one
// block, and require that every other block comes back with its exact bytes
// and that every identity line still belongs to its block, as the note
// format reads it.
//
//   import { FIXTURES, checkEdit } from './edits.mjs';
//   await checkEdit(editor, FIXTURES.meeting, { at: 'kettle', type: ' ok' });
//
// An action names a word of the note (`at`, unique in the note and shown by
// the editor as written) and where in it the caret goes (`where`: 'end',
// 'start', 'line-end' or an offset into the word; `to`: [word, where] makes
// it a selection up to there); then `keys` are pressed, `type` is typed and
// `then(editor)` runs, in that order. `also` names words of further blocks the action
// may change (a join touches two); `removed` lists identifiers that must be
// gone afterwards (a block deleted as a whole).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { settled } from './helpers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const tool = process.env.TAVRIK_NOTE_BLOCKS_TOOL ?? path.resolve(here, '../../build/src/workspace/web_editor/bundle/tavrik_note_blocks');

const block = (id) => `<!-- tavrik:block {"v":1,"id":"blk_${id}"} -->`;
const task = (id) => `<!-- tavrik:task {"v":3,"id":"tsk_${id}"} -->`;

// Notes as people write them. Every block holds a word of its own.
export const FIXTURES = {
  // Front matter, setext headings, a hard break and trailing spaces, nested
  // task lists, an aligned table, reference links, footnotes, HTML.
  meeting: [
    '---',
    'title: Weekly   meeting',
    'tags:',
    '  - work',
    '  - "team"',
    '---',
    '',
    'Weekly notes',
    '============',
    '',
    'We met in the kitchen by the kettle.  ',
    'Coffee was *fine*; see [the plan][plan] and [wiki].   ',
    '',
    '- [ ] Book the harbour room',
    '  - [x] Ask about projector',
    '  - [ ] Order   lunch',
    '- [x] Send the minutes',
    '',
    'Budget',
    '------',
    '',
    '| Item     | Cost |',
    '|:---------|-----:|',
    '| Lanterns |   12 |',
    '| Rope     |  3.5 |',
    '',
    'The river crossing needs a permit[^permit].',
    '',
    '<details>',
    '<summary>Old agenda</summary>',
    '',
    'Nothing left.',
    '',
    '</details>',
    '',
    '[plan]: https://example.com/plan "The plan"',
    '[wiki]: <https://example.com/wiki page>',
    '',
    '[^permit]: Ask the ferryman first.',
    '',
  ].join('\n'),

  // CRLF line endings, tabs, other bullets and delimiters, numbers that do
  // not count from one, no final line break.
  windows: [
    '# Packing\tlist',
    '',
    '* socks',
    '* scarf',
    '+ tent',
    '',
    '10. wake',
    '11. walk',
    '',
    '3) north',
    '4) south',
    '',
    'A paragraph with\ttabs and a \\# hash and an_underscore_word.',
    '',
    '> Quoted wisdom',
    '> spans lines',
    '',
    '***',
    '',
    'Last line without a break',
  ].join('\r\n'),

  // Code in every form the note format and CommonMark know.
  code: [
    'Intro paragraph',
    '',
    '~~~python',
    'print("tilde")',
    '~~~',
    '',
    '    indented = "code"',
    '    other = 2',
    '',
    '```js title="x"',
    'const fenced = 1;',
    '```',
    '',
    'Between *marks* and `inline code` and <kbd>Ctrl</kbd>.',
    '',
    '1. first',
    '',
    '   loose continuation',
    '',
    '2. second',
    '',
  ].join('\n'),

  // A notebook of another application: wiki links and embeds, highlights,
  // comments and block ids, which this editor does not know, in every kind
  // of block that holds text.
  vault: [
    '## Reading from [[Index]]',
    '',
    'Started [[Books/Dune|Dune]] after [[Foundation]]; ![[cover scan.png]] is the jacket.',
    '',
    'Key quote ==the spice must flow== from chapter one. ^quote-1',
    '',
    '%%draft: check the_page*number%% Remember to return it_soon.',
    '',
    `- [ ] Finish [[Dune]] by Friday ${task('v1')}`,
    `- [x] Lend ![[Foundation#Part one]] to Anna ${task('v2')}`,
    '- see [[Herbert]] and ==notes==',
    '',
    '> Quoted from [[Herbert]]: ==fear is the mind-killer== %%p. 8%%',
    '',
    '| Title | Shelf |',
    '|------|-------|',
    '| [[Dune]] | ==top== |',
    '',
  ].join('\n'),

  // After an identifier pass: a document line, and a block line below every
  // block (and a task line below a task), as the note format writes them.
  identified: [
    '<!-- tavrik:document {"v":1,"id":"doc_note"} -->',
    '# Garden plan',
    block('h1'),
    '',
    'Plant the tulips in spring.',
    block('p1'),
    '',
    `- [ ] Buy compost ${task('t1')}`,
    block('t1'),
    `- [x] Rake leaves ${task('t2')}`,
    block('t2'),
    '<!-- tavrik:task {"v":1,"id":"tsk_line2"} -->',
    '',
    '- apples',
    '- pears',
    block('l1'),
    '',
    '1. water',
    '2. weed',
    block('l2'),
    '',
    '```',
    'soil ph 6.5',
    '```',
    block('c1'),
    '',
    'Closing thoughts about weather.',
    block('p2'),
    '',
  ].join('\n'),
};

// ----- The note format's reading of a text.

export function noteBlocks(text) {
  return JSON.parse(execFileSync(tool, { input: text, encoding: 'utf8' }));
}

const METADATA = /^[ \t]*<!-- (?:tavrik|bexand):(?:document|block|task) /;

// A block's own text, without its identity lines.
function content(text, span) {
  return text.slice(span.start, span.end).split(/(?<=\n)/).filter((line) => !METADATA.test(line)).join('').replace(/\r?\n$/, '');
}

const taskIds = (text) => [...text.matchAll(/<!-- tavrik:task \{"v":[23],"id":"(tsk_\w+)"/g)].map((m) => m[1]).sort();

// After a pause in the typing the page gives every task line without a
// marker one, except the line under a focused caret (tasks.test.mjs tests
// that step). `after` with those markers taken out again: a line that is a
// marker-less task line of `before` plus a marker new to `before`, put as the
// page puts it (after one space unless the line ends in one), goes back to
// that line. Each such line of `before` accounts for one line of `after`.
const TASK_START = /^[ \t>]*(?:[-+*]|\d{1,9}[.)])[ \t]+\[[ xX]\]/;
const TRAILING_MARKER = /^(.*)<!-- tavrik:task \{"v":3,"id":"(tsk_\w+)"\} -->(\r?\n)?$/;
const unmarkedTaskLine = (line) => TASK_START.test(line) && !line.includes('<!-- tavrik:task ');
export function withoutPauseMarkers(before, after) {
  const known = new Set(taskIds(before));
  const unmarked = new Map();
  for (const line of splitLines(before)) {
    if (!unmarkedTaskLine(line)) continue;
    const body = line.replace(/\r?\n$/, '');
    const key = `${body}${/\s$/.test(body) ? '' : ' '}${line.slice(body.length)}`;
    unmarked.set(key, [...(unmarked.get(key) ?? []), line]);
  }
  return splitLines(after).map((line) => {
    const found = line.match(TRAILING_MARKER);
    if (!found || known.has(found[2])) return line;
    const lines = unmarked.get(`${found[1]}${found[3] ?? ''}`);
    return lines?.length ? lines.shift() : line;
  }).join('');
}

// ----- Line differences.

const splitLines = (text) => text.split(/(?<=\n)/).filter((line) => line !== '');

// The changed runs between two texts' lines: [a0, a1) of `a` became [b0, b1)
// of `b`.
export function lineHunks(a, b) {
  const x = splitLines(a);
  const y = splitLines(b);
  const n = x.length;
  const m = y.length;
  const lcs = Array.from({ length: n + 1 }, () => new Int32Array(m + 1));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) lcs[i][j] = x[i] === y[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
  }
  const hunks = [];
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && x[i] === y[j]) {
      i++;
      j++;
      continue;
    }
    const hunk = { a0: i, b0: j };
    while ((i < n || j < m) && !(i < n && j < m && x[i] === y[j])) {
      if (j < m && (i === n || lcs[i][j + 1] >= lcs[i + 1][j])) j++; else i++;
    }
    hunks.push({ ...hunk, a1: i, b1: j });
  }
  return hunks;
}

// The index of the line that holds `offset`.
const lineOf = (text, offset) => (text.slice(0, offset).match(/\n/g) ?? []).length;

// ----- Acting on the page.

// Puts the editor's caret in `word` (the first text node holding it), or at
// the very end of its line ('line-end', after any hidden marker); with `to`,
// selects from there to the place in `to`. The selection is set in the page
// and the editor reads it at once.
export async function placeCaret(editor, word, where = 'end', to = null) {
  await editor.page.evaluate(([from, to]) => {
    const root = document.querySelector('.ProseMirror');
    const point = ([w, at]) => {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const found = node.data.indexOf(w);
        if (found < 0) continue;
        if (at === 'line-end') {
          const line = node.parentElement.closest('p, h1, h2, h3, h4, h5, h6, pre, td, th');
          return [line, line.childNodes.length];
        }
        return [node, found + (at === 'end' ? w.length : at === 'start' ? 0 : at)];
      }
      throw new Error(`"${w}" is not shown by the editor`);
    };
    const [node, offset] = point(from);
    const [endNode, endOffset] = to ? point(to) : [node, offset];
    root.focus();
    window.getSelection().setBaseAndExtent(node, offset, endNode, endOffset);
    document.dispatchEvent(new Event('selectionchange'));
  }, [[word, where], to]);
}

// The editor's copy or cut of its selection, as the clipboard gets it.
export async function clipboard(editor, kind) {
  return editor.page.evaluate((type) => {
    const data = new DataTransfer();
    document.querySelector('.ProseMirror').dispatchEvent(new ClipboardEvent(type, { clipboardData: data, bubbles: true, cancelable: true }));
    return { html: data.getData('text/html'), text: data.getData('text/plain') };
  }, kind);
}

// Pastes `data` ({ html, text }) at the selection.
export async function paste(editor, data) {
  await editor.page.evaluate(({ html, text }) => {
    const transfer = new DataTransfer();
    if (html) transfer.setData('text/html', html);
    if (text) transfer.setData('text/plain', text);
    document.querySelector('.ProseMirror').dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
  }, data);
}

// Two frames after the keys: the kit's list item view puts the caret back
// into a new item on the frame after the item appears, and text typed before
// that would land behind the caret.
const drawn = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

export async function act(editor, action) {
  if (action.at) await placeCaret(editor, action.at, action.where ?? 'end', action.to ?? null);
  for (const key of action.keys ?? []) await editor.page.keyboard.press(key);
  if (action.keys?.length) await drawn(editor.page);
  if (action.type) await editor.page.keyboard.type(action.type);
  if (action.then) await action.then(editor);
}

let documents = 0;

// Loads `text` as a document of its own, applies `action` and returns the
// page's text once it differs from the loaded one (or at once, when the
// action is not meant to change it: `unchanged`).
// With `action.loaded` the note is already in the page.
export async function edit(editor, text, action) {
  if (!action.loaded) {
    documents += 1;
    const base = `https://tavrik-asset.localhost/notebook-0123456789abcdef/Edits/Note${documents}%2Emd`;
    await editor.load(1000 + documents, text, base);
  }
  assert.equal(await editor.markdown(), text, 'an unchanged note comes back byte for byte');
  await act(editor, action);
  if (!action.unchanged) {
    await editor.page.waitForFunction((loaded) => window.tavrikEditor.getMarkdown() !== loaded, text, { timeout: 5000 })
      .catch(() => assert.fail(`${JSON.stringify(action)} left the note as it was`));
  }
  return editor.markdown();
}

// The blocks of `text` (as the note format reads it) that hold the words.
function blocksAt(text, words) {
  const { blocks } = noteBlocks(text);
  return words.map((word) => {
    const at = text.indexOf(word);
    assert.ok(at >= 0 && text.indexOf(word, at + 1) < 0, `"${word}" must occur once in the note`);
    const found = blocks.find((b) => b.start <= at && at < b.end);
    assert.ok(found, `"${word}" is in no block`);
    return found;
  });
}

// Every changed line of `after` lies in the target blocks' lines or the blank
// lines around them (where a line added next to them goes).
export function assertOnlyTargets(before, after, targets, label) {
  const beforeLines = splitLines(before);
  const blank = (i) => /^[ \t]*\r?\n?$/.test(beforeLines[i]);
  const ranges = targets.map((span) => {
    let from = lineOf(before, span.start);
    let to = lineOf(before, span.end - 1) + 1;
    while (from > 0 && blank(from - 1)) from--;
    while (to < beforeLines.length && blank(to)) to++;
    return [from, to];
  });
  const inside = (a0, a1) => ranges.some(([from, to]) => (a0 === a1 ? a0 >= from && a0 <= to : a0 >= from && a1 <= to));
  const afterLines = splitLines(after);
  for (const { a0, a1, b0, b1 } of lineHunks(before, after)) {
    assert.ok(inside(a0, a1), `${label}: the edit changed other lines:\n-${beforeLines.slice(a0, a1).join('-')}\n+${afterLines.slice(b0, b1).join('+')}`);
  }
}

// Identity lines still attach to their blocks; blocks outside the targets
// kept their text; the removed identifiers are gone.
export function assertIdentity(before, after, targets, removed, label) {
  const was = noteBlocks(before);
  const now = noteBlocks(after);
  assert.equal(now.id, was.id, `${label}: the document identifier`);
  const byId = new Map(now.blocks.filter((b) => b.id).map((b) => [b.id, b]));
  for (const old of was.blocks.filter((b) => b.id)) {
    if (removed.includes(old.id)) {
      assert.ok(!after.includes(old.id), `${label}: ${old.id} should be gone`);
      continue;
    }
    const found = byId.get(old.id);
    assert.ok(found, `${label}: ${old.id} no longer belongs to a block`);
    if (!targets.some((t) => t.start === old.start)) assert.equal(content(after, found), content(before, old), `${label}: the block of ${old.id}`);
  }
  const tasks = taskIds(before).filter((id) => !removed.includes(id));
  assert.deepEqual(taskIds(after).filter((id) => tasks.includes(id)), tasks, `${label}: task markers`);
}

// The whole check: returns the page's text after the action. In a note with
// task lines without a marker the check waits until the page has settled, so
// that the markers it gives them after a pause in the typing are in, on a
// busy machine or not; they are the only change allowed outside the targets,
// and the text returned is without them.
export async function checkEdit(editor, text, action, label = `${action.at} ${JSON.stringify(action.keys ?? [])} ${JSON.stringify(action.type ?? '')}`) {
  let after = await edit(editor, text, action);
  if (splitLines(text).some(unmarkedTaskLine)) {
    await settled(editor);
    after = withoutPauseMarkers(text, await editor.markdown());
  }
  const targets = blocksAt(text, [action.at, ...(action.also ?? [])].filter(Boolean));
  assertOnlyTargets(text, after, targets, label);
  assertIdentity(text, after, targets, action.removed ?? [], label);
  const eol = text.includes('\r\n') ? '\r\n' : '\n';
  if (eol === '\r\n') assert.doesNotMatch(after, /(?<!\r)\n/, `${label}: every line keeps CRLF`);
  return after;
}
