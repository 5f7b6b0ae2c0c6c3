// Markdown in and out of the visual editor: front matter, tags, task-line
// normalisation and identity comments. Pure text functions.
import { NOTE_FORMAT } from './note-format.js';

// A front-matter block at the very start, or null. The header is the whole
// block including the closing line's line break; the body is the rest.
export function splitFrontMatter(markdown) {
  const open = /^---[ \t]*(\r\n|\n|$)/.exec(markdown);
  if (!open) return null;
  let at = open[0].length;
  const lines = [];
  while (at <= markdown.length) {
    const end = markdown.indexOf('\n', at);
    const lineEnd = end === -1 ? markdown.length : end + 1;
    const line = markdown.slice(at, lineEnd).replace(/\r?\n$/, '');
    if (/^---[ \t]*$/.test(line)) {
      const content = lines.join('\n');
      if (content.trim() !== '' && !lines.some((l) => /^[\w-]+[ \t]*:/.test(l))) return null;
      return { header: markdown.slice(0, lineEnd), body: markdown.slice(lineEnd), lines };
    }
    lines.push(line);
    if (end === -1) break;
    at = lineEnd;
  }
  return null;
}

// The note's leading cover and icon lines, with the blank lines among and
// after them, or null when the note does not begin with one. The page keeps
// them out of the editor and writes them back first, as front matter: shown
// in the editor they stood before the caret's first place, so a link or a
// word typed there pushed them below text, where they are no cover or icon.
export function splitHeaderLines(markdown) {
  let at = 0;
  let found = false;
  while (at < markdown.length) {
    const end = markdown.indexOf('\n', at);
    const lineEnd = end === -1 ? markdown.length : end + 1;
    // White space is trimmed; a byte-order mark is not white space here.
    const line = markdown.slice(at, lineEnd).replace(/^[^\S\uFEFF]+|[^\S\uFEFF]+$/g, '');
    // "<!-- tavrik:icon -->" counts: the name's space and the end's may be one.
    const metadata = line.endsWith(' -->') && NOTE_FORMAT.commentPrefixes.some((prefix) =>
      line.startsWith(`${prefix}cover `) || line.startsWith(`${prefix}icon `));
    if (!metadata && line !== '') break;
    found ||= metadata;
    at = lineEnd;
  }
  if (!found) return null;
  return { header: markdown.slice(0, at), body: markdown.slice(at) };
}

export function frontMatterTags(lines) {
  const tags = [];
  for (let i = 0; i < lines.length; i++) {
    const inline = /^tags:\s*\[(.*)\]\s*$/.exec(lines[i]);
    if (inline) {
      tags.push(...inline[1].split(','));
      continue;
    }
    if (/^tags:\s*$/.test(lines[i])) {
      for (let j = i + 1; j < lines.length; j++) {
        const item = /^[ \t]*- (.*)$/.exec(lines[j]);
        if (!item) break;
        tags.push(item[1]);
      }
    }
  }
  return tags
    .map((tag) => tag.trim().replace(/^['"]/, '').replace(/['"]$/, '').trim())
    .filter((tag) => tag !== '');
}

const TASK_LINE = /^([ \t]*(?:[-+*]|\d+[.)])[ \t]+\[[ xX]\][ \t]+)(.*)$/;
// Whether `line` (without its line ending) is a task line, fences aside.
export const isTaskLine = (line) => TASK_LINE.test(line);
// How far back from a candidate (see rewriteCandidates) the text it depends
// on reaches.
export const CANDIDATE_REACH = Math.max('<br'.length, NOTE_FORMAT.taskMarkerPrefix.length) + 1;
const FENCE = /^[ \t]*(`{3,}|~{3,})/;
const BR_ONLY = /^<br\s*\/?\s*>/i;

// Visits the task lines outside fenced code, in order: `visit(start, end,
// prefix, content)` with the line's offsets (end past its line break), its
// prefix (up to the whitespace after the checkbox) and its content. Lines
// for which `wanted(start, end)` is false are only looked at for fences.
function eachTaskLine(markdown, visit, wanted = () => true) {
  let fence = null;
  for (let start = 0; start < markdown.length;) {
    const breakAt = markdown.indexOf('\n', start);
    const next = breakAt < 0 ? markdown.length : breakAt + 1;
    // Most lines are neither fences nor list items: their first character
    // says so.
    let first = start;
    let c = markdown.charCodeAt(first);
    while (first < next && (c === 32 || c === 9)) c = markdown.charCodeAt(++first);
    if (c === 96 || c === 126) { // ` ~
      const line = markdown.slice(start, next).replace(/\r?\n$/, '');
      if (fence) {
        const trimmed = line.trim();
        const run = /^([`~]+)/.exec(trimmed);
        if (run && run[1][0] === fence[0] && run[1].length >= fence.length && new Set(run[1]).size === 1 && trimmed.slice(run[1].length).trim() === '') fence = null;
      } else {
        const opening = FENCE.exec(line);
        if (opening) fence = opening[1];
      }
    } else if (!fence && (c === 45 || c === 43 || c === 42 || (c >= 48 && c <= 57)) && wanted(start, next)) { // - + * digit
      const task = TASK_LINE.exec(markdown.slice(start, next).replace(/\r?\n$/, ''));
      if (task) visit(start, next, task[1], task[2]);
    }
    start = next;
  }
}

// Task lines outside fenced code: each gives its index in `lines`, its
// prefix (up to the whitespace after the checkbox) and its content.
export function taskLines(markdown) {
  const lines = markdown.split(/(?<=\n)/);
  const starts = new Map();
  let at = 0;
  lines.forEach((line, index) => {
    starts.set(at, index);
    at += line.length;
  });
  const found = [];
  eachTaskLine(markdown, (start, end, prefix, content) => found.push({ index: starts.get(start), prefix, content }));
  return { lines, found };
}

// The offsets, in order, of what could make a task line need rewriting: a
// line-break tag, or a task marker right after a non-space character.
export function rewriteCandidates(markdown) {
  const found = [];
  for (const match of markdown.matchAll(/<br/gi)) found.push(match.index);
  const marker = NOTE_FORMAT.taskMarkerPrefix;
  for (let at = markdown.indexOf(marker); at >= 0; at = markdown.indexOf(marker, at + marker.length)) {
    if (at > 0 && !/\s/.test(markdown[at - 1])) found.push(at);
  }
  return found.sort((a, b) => a - b);
}

// The last text normalised and what it gave: a change report and the
// pause's report after it normalise the same text of a long note.
let lastNormalized = { markdown: '', normalized: '' };

// A title that is only a line-break tag loses it (and the whitespace after
// it); a task marker right after a non-space character gets one space.
export function normalizeTaskLines(markdown) {
  if (markdown === lastNormalized.markdown) return lastNormalized.normalized;
  const normalized = normalizedTaskLines(markdown);
  lastNormalized = { markdown, normalized };
  return normalized;
}

function normalizedTaskLines(markdown) {
  const candidates = rewriteCandidates(markdown);
  if (candidates.length === 0) return markdown;
  let next = 0;
  const wanted = (start, end) => {
    while (next < candidates.length && candidates[next] < start) next++;
    return next < candidates.length && candidates[next] < end;
  };
  const marker = NOTE_FORMAT.taskMarkerPrefix;
  let out = '';
  let copied = 0;
  eachTaskLine(markdown, (start, end, prefix, original) => {
    let content = original;
    const br = BR_ONLY.exec(content);
    if (br) {
      const rest = content.slice(br[0].length);
      if (rest.trim() === '' || rest.trimStart().startsWith(marker)) content = rest.trimStart();
    }
    const at = content.indexOf(marker);
    if (at > 0 && !/\s/.test(content[at - 1])) content = `${content.slice(0, at)} ${content.slice(at)}`;
    if (content === original) return;
    const ending = /\r?\n$/.exec(markdown.slice(start, end))?.[0] ?? '';
    out += markdown.slice(copied, start) + prefix + content + ending;
    copied = end;
  }, wanted);
  return copied === 0 ? markdown : out + markdown.slice(copied);
}

// "<!-- tavrik:document {...} -->" or "<!-- tavrik:block {...} -->" (or the
// former prefix) whose record has v 1 and an id of its kind.
export function isIdentityComment(value) {
  const trimmed = String(value).trim();
  for (const prefix of NOTE_FORMAT.commentPrefixes) {
    for (const [kind, idPrefix] of [['document', 'doc_'], ['block', 'blk_']]) {
      const start = `${prefix}${kind} `;
      if (!trimmed.startsWith(start) || !trimmed.endsWith(' -->')) continue;
      try {
        const record = JSON.parse(trimmed.slice(start.length, -4));
        if (record && record.v === 1 && typeof record.id === 'string' && record.id.startsWith(idPrefix) && record.id.length > idPrefix.length) return true;
      } catch {
        return false;
      }
    }
  }
  return false;
}

const METADATA_KINDS = [['document', 'doc_'], ['block', 'blk_'], ['task', 'tsk_']];

// A metadata line of the note format ("<!-- tavrik:block {"v":1,"id":"blk_…"} -->",
// or of kind document or task), read as the note format reads it: the kind
// and the identifier, or null.
export function metadataLine(value) {
  const trimmed = String(value).trim();
  if (!trimmed.endsWith(' -->')) return null;
  for (const prefix of NOTE_FORMAT.commentPrefixes) {
    for (const [kind, idPrefix] of METADATA_KINDS) {
      const start = `${prefix}${kind} `;
      if (!trimmed.startsWith(start) || trimmed.length < start.length + 4) continue;
      const json = trimmed.slice(start.length, -4);
      let record;
      try {
        record = JSON.parse(json);
      } catch {
        return null;
      }
      // "v" must be written as the integer 1, not 1.0 or "1".
      if (!record || typeof record !== 'object' || record.v !== 1 || !/"v"\s*:\s*1(?![.\deE])/.test(json)) return null;
      if (typeof record.id !== 'string' || !record.id.startsWith(idPrefix) || record.id.length <= idPrefix.length) return null;
      return { kind, id: record.id };
    }
  }
  return null;
}

// The runs of block and task lines (as `metadataLine` reads them) that the
// note format writes at the margin below an item of a list when a more
// deeply indented item follows: read as they stand, they would end the list
// there and turn the deeper items into code. Each run is [start, end) with
// its line breaks. Lines inside fenced code are not looked at.
const LIST_ITEM = /^[ \t]*(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
const INDENTED_ITEM = /^[ \t]+(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
const LOOKS_METADATA = /^[ \t]*<!-- (?:tavrik|bexand):(?:block|task) /;
export function listMetadataRuns(markdown) {
  if (!markdown.includes('<!-- ')) return [];
  // Only fence lines and comment lines need a look.
  const starts = new Set();
  for (const token of ['<!-- ', '```', '~~~']) {
    for (let at = markdown.indexOf(token); at >= 0; at = markdown.indexOf(token, at + token.length)) {
      const start = markdown.lastIndexOf('\n', at - 1) + 1;
      if (/^[ \t]*$/.test(markdown.slice(start, at))) starts.add(start);
    }
  }
  const lineAt = (start) => {
    const end = markdown.indexOf('\n', start);
    const next = end < 0 ? markdown.length : end + 1;
    return { start, next, text: markdown.slice(start, next).replace(/\r?\n$/, '') };
  };
  const isMetadata = (text) => {
    const read = metadataLine(text);
    return read !== null && read.kind !== 'document';
  };
  const runs = [];
  let fence = null;
  let done = 0; // the lines before this offset belong to a run looked at
  for (const start of [...starts].sort((a, b) => a - b)) {
    if (start < done) continue;
    const line = lineAt(start);
    const trimmed = line.text.trim();
    if (fence) {
      const run = /^([`~]+)\s*$/.exec(trimmed);
      if (run && run[1][0] === fence[0] && run[1].length >= fence.length && new Set(run[1]).size === 1) fence = null;
      continue;
    }
    const opening = /^(`{3,}|~{3,})/.exec(trimmed);
    if (opening) {
      fence = opening[1];
      continue;
    }
    if (start === 0 || !LOOKS_METADATA.test(line.text)) continue;
    const before = lineAt(start >= 2 ? markdown.lastIndexOf('\n', start - 2) + 1 : 0).text;
    if (before.trim() === '' || LOOKS_METADATA.test(before) || !(LIST_ITEM.test(before) || /^[ \t]/.test(before))) continue;
    const lines = [];
    let after = line;
    while (after.start < markdown.length && LOOKS_METADATA.test(after.text)) {
      lines.push(after.text);
      after = lineAt(after.next);
    }
    done = after.start;
    if (after.start < markdown.length && INDENTED_ITEM.test(after.text) && lines.every(isMetadata)) runs.push([start, after.start]);
  }
  return runs;
}

// The line ending a text's written blocks use: CRLF when it has one.
export const lineEnding = (text) => (text.includes('\r\n') ? '\r\n' : '\n');

// ----- Task lines, markers and titles.

const MARKER_ID = /^tsk_[A-Za-z0-9_]+$/;

// The record of a task marker's JSON ("<!-- tavrik:task {…} -->"), or null
// when it is not a marker: JSON that does not parse, another version, an id
// of another form.
export function taskMarkerRecord(value) {
  const trimmed = String(value).trim();
  const prefix = NOTE_FORMAT.taskMarkerPrefix;
  if (!trimmed.startsWith(prefix) || !trimmed.endsWith('-->')) return null;
  let record;
  try {
    record = JSON.parse(trimmed.slice(prefix.length, -3).trim());
  } catch {
    return null;
  }
  if (!record || typeof record !== 'object' || Array.isArray(record)) return null;
  if (record.v !== 2 && record.v !== 3) return null;
  if (typeof record.id !== 'string' || !MARKER_ID.test(record.id)) return null;
  return record;
}

// A marker as the page writes it: keys v, id, then due and remind_minutes
// when given; "--" inside the JSON is escaped so that the comment cannot end
// early.
export function taskMarker({ id, due, remind_minutes: remind }) {
  const record = { v: 3, id };
  if (due !== undefined && due !== null) record.due = due;
  if (remind !== undefined && remind !== null) record.remind_minutes = remind;
  return `${NOTE_FORMAT.taskMarkerPrefix}${JSON.stringify(record).replace(/--/g, '\\u002d\\u002d')} -->`;
}

export function newTaskId() {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return `tsk_${crypto.randomUUID().replace(/-/g, '')}`;
  return `tsk_${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`;
}

const LONE_BR = /^<br\s*\/?\s*>$/i;

// `markdown` with a marker from `marker()` at the end of each task line
// outside fenced code that has a title and no marker of its own, as the
// editor gives a task item its reference; every other byte as it was.
export function referenceTaskLines(markdown, marker) {
  const prefix = NOTE_FORMAT.taskMarkerPrefix;
  const pieces = [];
  let copied = 0;
  eachTaskLine(markdown, (start, end, _prefix, content) => {
    const body = content.replace(/\r$/, '');
    const at = body.lastIndexOf(prefix);
    if (at >= 0 && /-->\s*$/.test(body) && taskMarkerRecord(body.slice(at))) return;
    if (LONE_BR.test(body.trim()) || plainTitle(body) === '') return;
    const bodyEnd = start + markdown.slice(start, end).search(/\r?\n?$/);
    pieces.push(markdown.slice(copied, bodyEnd), /\s$/.test(body) ? '' : ' ', marker());
    copied = bodyEnd;
  });
  if (!pieces.length) return markdown;
  pieces.push(markdown.slice(copied));
  return pieces.join('');
}

// The task records of a text, in order: lineIndex, prefix, ending,
// completed, title and meta (the marker record or null), with the text's
// lines (each with its line break).
export function taskRecords(markdown) {
  const { lines, found } = taskLines(markdown);
  const prefix = NOTE_FORMAT.taskMarkerPrefix;
  const records = found.map(({ index, prefix: linePrefix, content }) => {
    const ending = /\r?\n$/.exec(lines[index])?.[0] ?? '';
    const body = content.replace(/\r$/, '');
    const completed = /\[[xX]\]/.test(linePrefix);
    let title = body.trim();
    let meta = null;
    if (LONE_BR.test(title)) {
      title = '';
    } else {
      const at = body.lastIndexOf(prefix);
      if (at >= 0 && /-->\s*$/.test(body)) {
        const record = taskMarkerRecord(body.slice(at));
        if (record) {
          meta = record;
          title = body.slice(0, at).trim();
          if (LONE_BR.test(title)) title = '';
        }
      }
    }
    return { lineIndex: index, prefix: linePrefix, ending, completed, title, meta };
  });
  return { lines, records };
}

// The text a task title may hold: no list or heading syntax at its start,
// no HTML, no marks, links or images as their text, no control characters,
// whitespace collapsed. With `literal`, `value` is the editor's own text,
// in which "*", "_", "~", "`", "\\" and brackets are characters the user
// typed, not Markdown (the writer escapes them): they stay.
export function plainTitle(value, { literal = false } = {}) {
  return plainTitleEnd(value, { literal }).trim();
}

// The plain title before its end is trimmed.
export function plainTitleEnd(value, { literal = false } = {}) {
  let text = String(value ?? '');
  for (let again = true; again;) {
    const before = text;
    text = text.replace(/^\s*(?:[-+*]|\d+[.)])\s+\[[ xX]\]\s+/, '')
      .replace(/^\s*\[[ xX]\]\s+/, '')
      .replace(/^\s*#{1,3}\s+/, '')
      .replace(/^\s*>\s+/, '');
    again = text !== before;
  }
  text = text.replace(/<!--[^]*?(?:-->|$)/g, '')
    .replace(/<\/?[A-Za-z][^<>]*>/g, '')
    .replace(/<![^<>]*>/g, '')
    .replace(/<[A-Za-z/!][^<>]*$/, '');
  if (!literal) text = markdownToText(text);
  // eslint-disable-next-line no-control-regex
  text = text.replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/g, '');
  return text.replace(/\s+/g, ' ').replace(/^ /, '');
}

// Link and image syntax as their text, escapes resolved, emphasis and code
// characters dropped; an underscore between two letters or digits stays.
function markdownToText(text) {
  return text.replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\\([!-/:-@[-`{-~])/g, '$1')
    .replace(/[*~`]/g, '')
    .replace(/_/g, (match, at, all) => (/[\p{L}\p{N}]/u.test(all[at - 1] ?? '') && /[\p{L}\p{N}]/u.test(all[at + 1] ?? '') ? '_' : ''));
}
