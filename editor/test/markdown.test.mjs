// The page's text functions, run directly in node.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.TAVRIK_NOTE_FORMAT = { commentPrefixes: ['<!-- tavrik:', '<!-- bexand:'], taskMarkerPrefix: '<!-- tavrik:task ' };
const { splitFrontMatter, splitHeaderLines, frontMatterTags, normalizeTaskLines, isIdentityComment, metadataLine, lineEnding, taskRecords, taskMarker, taskMarkerRecord, plainTitle, newTaskId, listMetadataRuns, referenceTaskLines } = await import('../src/markdown.js');

test('front matter is split off only when it looks like front matter', () => {
  const cases = [
    ['---\ntitle: A\n---\nbody\n', '---\ntitle: A\n---\n', 'body\n'],
    ['---  \r\ntitle: A\r\n---\r\nbody', '---  \r\ntitle: A\r\n---\r\n', 'body'],
    ['---\n---\nbody', '---\n---\n', 'body'],
    ['---\ntags: [a]\n---', '---\ntags: [a]\n---', ''],
    ['---\njust words\n---\nbody', null, null],
    ['--- \nkey: v\nno closing line', null, null],
    ['text\n---\nkey: v\n---\n', null, null],
  ];
  for (const [markdown, header, body] of cases) {
    const front = splitFrontMatter(markdown);
    if (header === null) assert.equal(front, null, markdown);
    else assert.deepEqual([front.header, front.body], [header, body], markdown);
  }
});

test('the leading cover and icon lines are split off with the blank lines among and after them', () => {
  const cover = '<!-- tavrik:cover {"v":1,"image":"p.png"} -->';
  const icon = '<!-- tavrik:icon {"v":1,"emoji":"x"} -->';
  const cases = [
    [`${cover}\n# Title\n`, `${cover}\n`, '# Title\n'],
    [`${cover}\r\n${icon}\r\n\r\nText`, `${cover}\r\n${icon}\r\n\r\n`, 'Text'],
    [`  ${icon}  \n\n${cover}\nText`, `  ${icon}  \n\n${cover}\n`, 'Text'],
    ['<!-- tavrik:icon -->\nText', '<!-- tavrik:icon -->\n', 'Text'],
    ['<!-- bexand:cover {} -->\nText', '<!-- bexand:cover {} -->\n', 'Text'],
    [cover, cover, ''],
    // Not at the top, not one of these two, or behind a byte-order mark.
    [`Text\n${cover}\n`, null, null],
    ['\n\nText', null, null],
    ['<!-- tavrik:document {"v":1,"id":"doc_1"} -->\nText', null, null],
    ['<!-- tavrik:covers x -->\nText', null, null],
    [`\uFEFF${cover}\nText`, null, null],
    ['---\ntitle: A\n---\nbody', null, null],
  ];
  for (const [markdown, header, body] of cases) {
    const split = splitHeaderLines(markdown);
    if (header === null) assert.equal(split, null, markdown);
    else assert.deepEqual([split.header, split.body], [header, body], markdown);
  }
});

test('tags come from a bracketed list or a list of lines', () => {
  assert.deepEqual(frontMatterTags(['tags: [a, "b", \' c \', ]']), ['a', 'b', 'c']);
  assert.deepEqual(frontMatterTags(['title: x', 'tags:', '  - one', '\t- "#two"', 'other: 1', '- no']), ['one', '#two']);
  assert.deepEqual(frontMatterTags(['title: x']), []);
});

test('task lines are normalised and nothing else', () => {
  const marker = '<!-- tavrik:task {"v":3,"id":"tsk_1"} -->';
  const cases = [
    [`- [ ] <br> ${marker}\n`, `- [ ] ${marker}\n`],
    [`- [x] <BR/>\n`, '- [x] \n'],
    [`- [ ] Title${marker}\r\n`, `- [ ] Title ${marker}\r\n`],
    [`1. [ ] Title ${marker}`, `1. [ ] Title ${marker}`],
    [`\`\`\`\n- [ ] Title${marker}\n\`\`\`\n`, `\`\`\`\n- [ ] Title${marker}\n\`\`\`\n`],
    ['- [ ] <br> text\n', '- [ ] <br> text\n'],
    ['plain <br>\n', 'plain <br>\n'],
  ];
  for (const [input, output] of cases) assert.equal(normalizeTaskLines(input), output, input);
});

test('identity comments need version 1 and an identifier of their kind', () => {
  assert.equal(isIdentityComment('<!-- tavrik:document {"v":1,"id":"doc_a"} -->'), true);
  assert.equal(isIdentityComment('  <!-- tavrik:block {"v":1,"id":"blk_9"} -->  '), true);
  assert.equal(isIdentityComment('<!-- bexand:block {"v":1,"id":"blk_9"} -->'), true);
  for (const text of ['<!-- tavrik:document {"v":2,"id":"doc_a"} -->', '<!-- tavrik:document {"v":1,"id":"blk_a"} -->',
    '<!-- tavrik:block {"v":1,"id":"blk_"} -->', '<!-- tavrik:task {"v":1,"id":"tsk_a"} -->', '<!-- tavrik:block {oops} -->']) {
    assert.equal(isIdentityComment(text), false, text);
  }
});

test('metadata lines are read as the note format reads them', () => {
  const cases = [
    ['<!-- tavrik:block {"v":1,"id":"blk_a"} -->', { kind: 'block', id: 'blk_a' }],
    ['  <!-- tavrik:task {"id":"tsk_9","v":1,"x":[1]} -->\t', { kind: 'task', id: 'tsk_9' }],
    ['<!-- bexand:document {"v":1,"id":"doc_\\u002d\\u002d"} -->', { kind: 'document', id: 'doc_--' }],
    ['<!-- tavrik:block {"v":1.0,"id":"blk_a"} -->', null],
    ['<!-- tavrik:block {"v":"1","id":"blk_a"} -->', null],
    ['<!-- tavrik:block {"v":1,"id":"blk_"} -->', null],
    ['<!-- tavrik:block {"v":1,"id":"tsk_a"} -->', null],
    ['<!-- tavrik:block {"v":1,"id":"blk_a"}-->', null],
    ['<!-- tavrik:blocks {"v":1,"id":"blk_a"} -->', null],
    ['<!-- tavrik:block {"v":1,"id":"blk_a"} --> text', null],
    ['<!-- tavrik:task {"v":3,"id":"tsk_a"} -->', null],
    ['<!-- tavrik:block [1] -->', null],
  ];
  for (const [line, expected] of cases) assert.deepEqual(metadataLine(line), expected, line);
  assert.deepEqual([lineEnding('a\nb'), lineEnding('a\r\nb\n'), lineEnding('')], ['\n', '\r\n', '\n']);
});

test('task records skip fenced code and keep invalid markers as title text', () => {
  const text = [
    '- [ ] First <!-- tavrik:task {"v":3,"id":"tsk_a","due":"2026-01-02"} -->',
    '```',
    '- [ ] Not a task <!-- tavrik:task {"v":3,"id":"tsk_fence"} -->',
    '```',
    '  * [X] Nested  <!-- tavrik:task {"v":2,"id":"tsk_b","remind_minutes":5} -->  \r',
    '1. [ ] Bad json <!-- tavrik:task {"v":3,"id":tsk_c} -->',
    '- [ ] Old version <!-- tavrik:task {"v":1,"id":"tsk_d"} -->',
    '- [ ] Wrong id <!-- tavrik:task {"v":3,"id":"task-e"} -->',
    '- [ ] <br />',
    '- [ ] <BR> <!-- tavrik:task {"v":3,"id":"tsk_f"} -->',
    '- [ ] Plain',
  ].join('\n');
  const { lines, records } = taskRecords(text);
  assert.equal(lines.length, 11);
  assert.deepEqual(records.map((r) => [r.lineIndex, r.title, r.meta?.id ?? null, r.completed]), [
    [0, 'First', 'tsk_a', false],
    [4, 'Nested', 'tsk_b', true],
    [5, 'Bad json <!-- tavrik:task {"v":3,"id":tsk_c} -->', null, false],
    [6, 'Old version <!-- tavrik:task {"v":1,"id":"tsk_d"} -->', null, false],
    [7, 'Wrong id <!-- tavrik:task {"v":3,"id":"task-e"} -->', null, false],
    [8, '', null, false],
    [9, '', 'tsk_f', false],
    [10, 'Plain', null, false],
  ]);
  assert.deepEqual([records[1].prefix, records[1].ending, records[0].ending, records[7].ending], ['  * [X] ', '\r\n', '\n', '']);
  assert.deepEqual(records[0].meta, { v: 3, id: 'tsk_a', due: '2026-01-02' });
});

test('task lines without a marker get one at their end, every other byte kept', () => {
  const m = (n) => `<!-- tavrik:task {"v":3,"id":"tsk_${n}"} -->`;
  const cases = [
    ['a task line', '- [ ] Call Ann\n', `- [ ] Call Ann ${m(1)}\n`],
    ['done, numbered and nested', '1. [x] Done\n  * [ ] Inner\n', `1. [x] Done ${m(1)}\n  * [ ] Inner ${m(2)}\n`],
    ['the last line without a break', 'Words\n\n- [ ] Last', `Words\n\n- [ ] Last ${m(1)}`],
    ['CRLF kept', '- [ ] One\r\n- [ ] Two\r\n', `- [ ] One ${m(1)}\r\n- [ ] Two ${m(2)}\r\n`],
    ['a trailing blank kept, none added', '- [ ] Spaced \n', `- [ ] Spaced ${m(1)}\n`],
    ['a marker kept', `- [ ] Has ${m('old')}\n- [ ] New\n`, `- [ ] Has ${m('old')}\n- [ ] New ${m(1)}\n`],
    ['an invalid marker is title text', '- [ ] Bad <!-- tavrik:task {"v":1,"id":"tsk_b"} -->\n', `- [ ] Bad <!-- tavrik:task {"v":1,"id":"tsk_b"} --> ${m(1)}\n`],
    ['empty tasks have no title to name', '- [ ]\n- [ ] <br>\n- [ ]   \n', '- [ ]\n- [ ] <br>\n- [ ]   \n'],
    ['fenced code and plain lists stay', '```\n- [ ] code\n```\n- not a task\n', '```\n- [ ] code\n```\n- not a task\n'],
  ];
  for (const [name, markdown, expected] of cases) {
    let n = 0;
    assert.equal(referenceTaskLines(markdown, () => m(++n)), expected, name);
  }
});

test('markers are written with v and id first and no "--" inside', () => {
  assert.equal(taskMarker({ id: 'tsk_1' }), '<!-- tavrik:task {"v":3,"id":"tsk_1"} -->');
  assert.equal(taskMarker({ id: 'tsk_1', remind_minutes: 10, due: '2026--01' }), '<!-- tavrik:task {"v":3,"id":"tsk_1","due":"2026\\u002d\\u002d01","remind_minutes":10} -->');
  assert.deepEqual(taskMarkerRecord(taskMarker({ id: 'tsk_1', due: 'a--b' })), { v: 3, id: 'tsk_1', due: 'a--b' });
  assert.equal(taskMarkerRecord('<!-- tavrik:task {"v":3,"id":"tsk_x"} extra -->'), null);
  assert.match(newTaskId(), /^tsk_[0-9a-f]{32}$/);
});

test('plain titles hold only plain text', () => {
  const cases = [
    ['**word**', 'word'],
    ['- [ ] [x] ## > Title', 'Title'],
    ['a [link](https://x) and ![pic](p.png)', 'a link and pic'],
    ['snake_case _under_ \\*star\\*', 'snake_case under star'],
    ['x <b>bold</b> <!-- note --> y', 'x bold y'],
    ['open <!-- never closed', 'open'],
    ['cut <span', 'cut'],
    ['tab\tand\u0007bell  \n spaces', 'tab andbell spaces'],
    ['`code` ~~gone~~', 'code gone'],
  ];
  for (const [input, expected] of cases) assert.equal(plainTitle(input), expected, input);
});

test('the note format\'s lines between an item and a deeper item are found', () => {
  const block = '<!-- tavrik:block {"v":1,"id":"blk_a"} -->';
  const task = '<!-- tavrik:task {"v":1,"id":"tsk_a"} -->';
  const runs = (lines) => {
    const text = lines.join('\n');
    return listMetadataRuns(text).map(([start, end]) => text.slice(start, end));
  };
  const cases = [
    // Below an item, above a deeper one: read as if not there.
    [['- [ ] Top', block, task, '  - [ ] Deeper', ''], [`${block}\n${task}\n`]],
    [['  - [ ] Deeper', block, '    - Deepest', '  - [ ] Back', block, '- Top again', ''], [`${block}\n`]],
    [['1. one', block, '   1. inner'], [`${block}\n`]],
    // Above an item at the margin, below a paragraph, after a blank line,
    // a document line, a line of another kind, inside fenced code: left.
    [['- [ ] Top', block, '- [ ] Next'], []],
    [['Paragraph', block, '  - item'], []],
    [['- [ ] Top', '', block, '  - item'], []],
    [['- [ ] Top', '<!-- tavrik:document {"v":1,"id":"doc_a"} -->', '  - item'], []],
    [['- [ ] Top', '<!-- tavrik:column width=50 -->', '  - item'], []],
    [['```', '- [ ] Top', block, '  - item', '```'], []],
  ];
  for (const [lines, expected] of cases) assert.deepEqual(runs(lines), expected, lines.join(' / '));
  assert.deepEqual(listMetadataRuns(`- a\r\n${block}\r\n  - b\r\n`), [[5, 5 + block.length + 2]]);
});
