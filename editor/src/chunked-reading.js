// Reading a long text in pieces. The kit's Markdown reader takes time that
// grows with the square of the number of blocks in one text (a 1 MB note:
// most of a minute). A text is cut where the reader would start afresh
// anyway, each piece read alone and the pieces' trees joined: the same tree,
// in time that grows with the text.
//
// A cut goes before a line at the margin that follows a blank line and
// cannot continue a list: there every container has ended. Only a fenced
// code block or a comment-like HTML block still open could go on past it;
// a piece whose last block is one of those is not cut there. Link and
// footnote definitions reach across the whole text: a text with any is read
// whole.

export const PIECE = 16 * 1024;

// A line that ends every container when it follows a blank line: not
// indented, no list marker, no lazy continuation.
const MARGIN = /^[^\s\-+*0-9]/;
const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;

// Whether `node`, the last block of `piece` or the last inside it, ran to
// the piece's end still open: a text that went on could have continued it,
// or ended it elsewhere (a container's end closes it before the blank lines).
function stillOpen(node, piece) {
  if (!node?.position) return true;
  if (Array.isArray(node.children) && node.children.length && stillOpen(node.children.at(-1), piece)) return true;
  const source = piece.slice(node.position.start.offset, node.position.end.offset);
  if (node.type === 'code') {
    const lines = source.split(/\r?\n/);
    const open = FENCE.exec(lines[0]);
    if (!open) return false; // indented code ends at the margin
    if (lines.length < 2) return true;
    const close = new RegExp(`^ {0,3}${open[1][0] === '`' ? '`' : '~'}{${open[1].length},}[ \\t]*$`);
    return !close.test(lines.at(-1));
  }
  if (node.type === 'html') {
    const start = source.trimStart().toLowerCase();
    if (start.startsWith('<!--')) return !start.includes('-->', 2);
    if (start.startsWith('<?')) return !start.includes('?>', 2);
    if (start.startsWith('<![cdata[')) return !start.includes(']]>');
    if (/^<![a-z]/.test(start)) return !start.includes('>');
    const raw = /^<(script|pre|style|textarea)(?=[\s>]|$)/.exec(start);
    if (raw) return !start.includes(`</${raw[1]}>`);
  }
  return false;
}

function shift(tree, offset, lines) {
  const moved = new Set();
  const move = (point) => {
    if (!point || moved.has(point)) return;
    moved.add(point);
    if (Number.isInteger(point.offset)) point.offset += offset;
    if (Number.isInteger(point.line)) point.line += lines;
  };
  const visit = (node) => {
    move(node.position?.start);
    move(node.position?.end);
    if (Array.isArray(node.children)) node.children.forEach(visit);
  };
  visit(tree);
}

// The places from `from` on where a text may be cut, each with the number of
// its line (counted from `from`): lines at the margin after a blank line,
// outside a fence or a comment-like HTML block open at the margin. `from` is
// the start of the text or such a place.
function* cuts(text, from = 0) {
  let fence = null; // a fence at the margin that is open
  let comment = false; // a comment that is open
  let blank = false;
  let line = 0;
  for (let at = from; at < text.length; line++) {
    const lineEnd = text.indexOf('\n', at);
    const next = lineEnd < 0 ? text.length : lineEnd + 1;
    const content = text.slice(at, lineEnd < 0 ? text.length : lineEnd).replace(/\r$/, '');
    if (blank && !fence && !comment && MARGIN.test(content)) yield { at, line };
    if (fence) {
      if (fence.test(content)) fence = null;
    } else if (comment) {
      comment = !content.includes('-->');
    } else {
      const open = FENCE.exec(content);
      if (open && !(open[1][0] === '`' && open[2].includes('`'))) {
        fence = new RegExp(`^ {0,3}${open[1][0] === '`' ? '`' : '~'}{${open[1].length},}[ \\t]*$`);
      } else if (/^ {0,3}<!--/.test(content)) {
        comment = !content.includes('-->', content.indexOf('<!--') + 2);
      }
    }
    blank = /^[ \t]*$/.test(content);
    at = next;
  }
}

// Whether `text` may be read a piece at a time at all.
export const readableInPieces = (text) => !text.includes(']:') && !/\r(?!\n)/.test(text);

// The first place at least `size` characters after `from` where `text` may
// be cut, or the text's end.
export function nextCut(text, from, size) {
  for (const { at } of cuts(text, from)) if (at - from >= size) return at;
  return text.length;
}

// Whether a piece read alone, whose tree is `tree`, could go on in the text
// that follows it.
export const endsOpen = (tree, piece) => stillOpen((tree.children ?? []).at(-1), piece);

// The tree `parse` (the kit's reader) gives for `text`, read in pieces of
// about `size` characters.
export function readInPieces(parse, text, size = PIECE) {
  if (text.length < 2 * size || !readableInPieces(text)) return parse(text);
  const children = [];
  let start = 0; // where the piece being read starts
  let startLine = 0; // the lines before it
  let wanted = size; // its length before it is cut
  let last = null;
  const take = (end, line, final) => {
    const piece = text.slice(start, end);
    const tree = parse(piece);
    const top = tree.children ?? [];
    if (!final && stillOpen(top.at(-1), piece)) return false;
    shift(tree, start, startLine);
    for (const child of top) children.push(child);
    last = tree;
    start = end;
    startLine = line;
    return true;
  };
  for (const { at, line } of cuts(text)) {
    // A piece that ends inside a block is read again, longer.
    if (at - start >= wanted) wanted = take(at, line, false) ? size : 2 * (at - start);
  }
  take(text.length, 0, true);
  return { ...last, children, position: { start: { line: 1, column: 1, offset: 0 }, end: last.position?.end } };
}
