// The text a document was loaded from, cut into the blocks the editor shows.
// Writing a document back copies the exact bytes of every block that is as it
// was loaded (line endings, bullets, padding, escapes and the blank lines
// around it) and asks the editor kit only for the blocks that changed, so that
// an edit rewrites what was edited and nothing else: a line merge against the
// file on disk, and any other tool the user runs on the notebook, then see
// only the user's edit.
//
// Lists are written item by item and items child by child, so that editing
// one task rewrites only its line, and an item added to a list takes that
// list's bullet or number style and its indentation.
//
// Identity lines ("<!-- tavrik:block ... -->" and task lines of the note
// format) that stand directly below a block belong to it: the note format
// reads them only there. They are kept out of the editor document and written
// right after their block's last line, whatever the block became; a block
// deleted as a whole takes them with it.
import { metadataLine } from './markdown.js';
import { keepUntouched, keepUntouchedLines } from './kept-bytes.js';

const LISTS = new Set(['bullet_list', 'ordered_list']);
const ITEM = 'list_item';
// Attributes the editor derives from a block's text or place (a heading's
// anchor, an ordered item's number label): they do not make a block changed.
const DERIVED = { heading: new Set(['id']), list_item: new Set(['label']) };
// A list item's first line up to its content: marker, spacing, checkbox.
const ITEM_START = /^([*+-]|\d{1,9}[.)])([ \t]*)(?:\[([ xX])\]([ \t]+))?/;
const LINE_BREAKS = /\r?\n/g;

function sameMarks(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!a[i].eq(b[i])) return false;
  return true;
}

function sameAttrs(a, b) {
  const derived = DERIVED[a.type.name];
  for (const key of Object.keys(a.attrs)) {
    if (derived?.has(key)) continue;
    const x = a.attrs[key];
    const y = b.attrs[key];
    if (x !== y && !(x && y && typeof x === 'object' && JSON.stringify(x) === JSON.stringify(y))) return false;
  }
  return true;
}

// Node equality that ignores derived attributes.
export function sameNode(a, b) {
  if (a === b) return true;
  if (a.type !== b.type || a.nodeSize !== b.nodeSize || a.childCount !== b.childCount) return false;
  if (!sameMarks(a.marks, b.marks)) return false;
  if (a.isText) return a.text === b.text;
  if (!sameAttrs(a, b)) return false;
  for (let i = 0; i < a.childCount; i++) if (!sameNode(a.child(i), b.child(i))) return false;
  return true;
}

// How many times a top-level block has had a node stand for it: a count
// that has not moved since a write says that every block's node is still
// the one that write left (blocks are shared between sources).
let standIns = 0;

const children = (node) => {
  const list = [];
  node.forEach((child) => list.push(child));
  return list;
};

// Whether `node`, equal to the loaded node `was`, may stand for its block:
// it is that node, or that node is no longer among `present` (a function
// giving the set of the container's current nodes, asked only when needed).
// A pasted copy of a block is another node equal to it; while the block's own
// node is still there, the copy is new and takes none of its identity lines.
function mayStandFor(node, was, present) {
  return node === was || (sameNode(node, was) && !present().has(was));
}

// The set of `items()`, made when first asked for.
const lazySet = (items) => {
  let set = null;
  return () => (set ??= new Set(items()));
};

// The map of the pairs `entries()`, made when first asked for.
const lazyMap = (entries) => {
  let map = null;
  return () => (map ??= new Map(entries()));
};

const hasPosition = (node) => Number.isInteger(node.position?.start?.offset) && Number.isInteger(node.position?.end?.offset);
const startOf = (node) => node.position.start.offset;
const endOf = (node) => node.position.end.offset;

// The value of an mdast node that is one raw HTML line (as parsed, or already
// wrapped in a paragraph by the kit).
function htmlValue(node) {
  if (node.type === 'html') return node.value;
  if (node.type === 'paragraph' && node.children?.length === 1 && ['html', 'text'].includes(node.children[0].type)) return node.children[0].value;
  return null;
}

// A block or task line of the note format (not a document line, which
// belongs to no block).
function belongsBelow(node) {
  const value = htmlValue(node);
  const line = value == null ? null : metadataLine(value);
  return line !== null && line.kind !== 'document';
}

const isMetadata = (node) => {
  const value = htmlValue(node);
  return value != null && metadataLine(value) !== null;
};

class Block {
  constructor(node, start, end) {
    this.node = node; // the editor node as loaded; null for bytes the editor does not show
    this.start = start;
    this.end = end;
    this.glueEnd = end; // the identity lines right after the block end here
    this.outer = end; // the end of the block with the identity lines of its last line
    this.children = null; // the blocks of a list or list item, when they are known
    this.index = 0; // in the parent's blocks
    this.hidden = false; // bytes that the editor shows as other nodes: never copied
    // Set here, not first when asked: the loops over a long note's blocks
    // then meet one kind of object, not two.
    this.shownIndex = undefined; // see SourceText.shownIndexOf
  }
}

// The source of a line: the text between its start and `offset` as blanks
// (tabs kept, so that columns stay where they were).
function blanksBefore(text, offset) {
  const lineStart = text.lastIndexOf('\n', offset - 1) + 1;
  return text.slice(lineStart, offset).replace(/[^\t]/g, ' ');
}

const isParagraph = (node) => node?.type.name === 'paragraph';
const isComment = (node) => node.childCount === 1 && node.firstChild.type.name === 'html' && /^<!--[^]*-->$/.test(node.firstChild.attrs.value.trim());
const blankLine = (separator) => (separator.match(LINE_BREAKS) ?? []).length >= 2;

export class SourceText {
  constructor(text, eol, root) {
    this.text = text;
    this.eol = eol;
    this.root = root;
    this.written = new WeakMap(); // document -> text
    this.shapes = new WeakMap(); // document -> the shape of its text, see shapeOf
    this.style = undefined; // see listStyle
    this.kept = new WeakMap(); // changed node -> its text, see Writer.keep
    this.loadedTexts = new Map(); // block -> the kit's text of its loaded node
    this.newTexts = new WeakMap(); // new top-level node -> its text, see Writer.document
    this.shown = null; // the top-level blocks the editor shows, see shownBlocks
    this.copied = null; // see copiedRun
    this.sized = new WeakMap(); // a container's blocks -> its loaded blocks by kind and size, see Writer.copyOfKept
    this.ends = null; // the ends the last write kept, see Writer.keptEnds
  }

  // The top-level blocks that stand for one editor node each, in order.
  shownBlocks() {
    this.shown ??= (this.root?.children ?? []).filter((block) => block.node && !block.hidden);
    return this.shown;
  }

  // The index (in shownBlocks) of the block whose node is `node` itself, or
  // -1; undefined when two blocks may have the one node (then no answer).
  shownIndexOf(node) {
    if (!this.byShownNode) {
      this.byShownNode = new Map();
      this.sharedNodes = false;
      this.shownBlocks().forEach((block, i) => {
        block.shownIndex = i;
        this.noteShown(block);
      });
    }
    if (this.sharedNodes) return undefined;
    const block = this.byShownNode.get(node);
    return block && block.node === node ? block.shownIndex : -1;
  }

  noteShown(block) {
    const other = this.byShownNode.get(block.node);
    if (other && other !== block && other.node === block.node) this.sharedNodes = true;
    this.byShownNode.set(block.node, block);
  }

  // For a document shown as loaded: when its top-level nodes stand for the
  // shown blocks one by one (and after them, maybe, the empty paragraph the
  // editor keeps to type in), the next write begins from both its ends, as
  // from a write's (see Writer.keptEnds), instead of comparing every block:
  // a note's first key then costs what its later keys do. Equal nodes stand
  // for their blocks from now on, as a write makes them. Whether it does.
  knowShown(doc) {
    const nodes = children(doc);
    const loaded = this.shownBlocks();
    const last = nodes.at(-1);
    const place = nodes.length === loaded.length + 1 && last.type.name === 'paragraph' && last.content.size === 0 ? 1 : 0;
    if (!loaded.length || nodes.length !== loaded.length + place) return false;
    const present = lazySet(() => nodes);
    for (let i = 0; i < loaded.length; i++) if (!mayStandFor(nodes[i], loaded[i].node, present)) return false;
    for (let i = 0; i < loaded.length; i++) if (loaded[i].node !== nodes[i]) this.standIn(loaded[i], nodes[i]);
    this.ends = { head: loaded.length, tail: loaded.length, dropped: place, nodes, standIns };
    return true;
  }

  // `node`, equal to the node top-level `block` was loaded as (derived
  // attributes aside), stands for the block from now on.
  standIn(block, node) {
    standIns++;
    block.node = node;
    if (this.byShownNode && block.shownIndex !== undefined) this.noteShown(block);
  }

  // Whether the top-level blocks first..last (indices, both in) are written,
  // when none of them changed, as the text from the first one's start to the
  // last one's end: each is copied, none is empty and none runs into the next.
  copiedRun(first, last) {
    const blocks = this.root.children;
    if (!this.copied) {
      // Counts before each index of the blocks that cannot be in a run, and
      // of those that run into the next one.
      const alone = new Int32Array(blocks.length + 1);
      const overlapping = new Int32Array(blocks.length + 1);
      blocks.forEach((block, i) => {
        alone[i + 1] = alone[i] + (block.hidden || block.start >= block.outer ? 1 : 0);
        overlapping[i + 1] = overlapping[i] + (i + 1 < blocks.length && block.outer > blocks[i + 1].start ? 1 : 0);
      });
      this.copied = { alone, overlapping };
    }
    const { alone, overlapping } = this.copied;
    return alone[last + 1] === alone[first] && overlapping[last] === overlapping[first];
  }

  // The note's reference definitions ("[plan]: https://…"), which the editor
  // folds into its links: a block's text reads as it does in the note only
  // with them.
  definitions() {
    if (this.defined === undefined) {
      const found = [];
      let size = 0;
      for (const block of this.root?.children ?? []) {
        if (block.node || block.hidden) continue;
        const text = this.text.slice(block.start, block.end);
        if (!/^ {0,3}\[/.test(text) || size + text.length > 16 * 1024) continue;
        found.push(text);
        size += text.length;
      }
      this.defined = found.join(this.eol + this.eol);
    }
    return this.defined;
  }

  // How the note writes its lists, for a list it does not have yet: the
  // bullet and the delimiter most of its items have (null for a kind it has
  // none of; the first one met wins a tie).
  listStyle() {
    if (this.style !== undefined) return this.style;
    const counts = { bullet: new Map(), delimiter: new Map() };
    const visit = (blocks) => {
      for (const block of blocks ?? []) {
        const name = block.node?.type.name;
        if (LISTS.has(name) && block.children) {
          for (const item of block.children) {
            const start = item.node ? ITEM_START.exec(this.text.slice(item.start, item.end)) : null;
            if (!start) continue;
            const kind = name === 'bullet_list' ? 'bullet' : 'delimiter';
            const mark = kind === 'bullet' ? start[1] : start[1].slice(-1);
            counts[kind].set(mark, (counts[kind].get(mark) ?? 0) + 1);
          }
        }
        visit(block.children);
      }
    };
    visit(this.root?.children);
    const most = (map) => {
      let best = null;
      for (const [mark, count] of map) if (best === null || count > map.get(best)) best = mark;
      return best;
    };
    this.style = { bullet: most(counts.bullet), delimiter: most(counts.delimiter) };
    return this.style;
  }

  // Cuts `text` along the top-level children of `tree` (the kit's parsed and
  // transformed tree). `toDoc(children)` makes the editor document of the
  // given top-level children and says how many editor nodes each one gave.
  // Without positions there is nothing to copy from: the source is null.
  static read(text, tree, toDoc, eol) {
    const top = tree.children ?? [];
    if (!top.every(hasPosition)) return { doc: toDoc(top).doc, source: null };
    const shown = [];
    const glued = new Map(); // shown child -> end of its identity lines
    for (const child of top) {
      const before = shown.at(-1);
      if (before && !isMetadata(before) && belongsBelow(child)) {
        const end = glued.get(before) ?? endOf(before);
        if (/^[ \t]*\r?\n[ \t]*$/.test(text.slice(end, startOf(child)))) {
          glued.set(before, endOf(child));
          continue;
        }
      }
      shown.push(child);
    }
    const { doc, counts } = toDoc(shown);
    const nodes = children(doc);
    const root = new Block(doc, 0, text.length);
    root.outer = text.length;
    const blocks = [];
    let at = 0;
    shown.forEach((child, i) => {
      const made = nodes.slice(at, at + counts[i]);
      at += counts[i];
      const block = new Block(made.length === 1 ? made[0] : null, startOf(child), endOf(child));
      // Several editor nodes from one source block: written by the kit.
      block.hidden = made.length > 1;
      if (made.length === 1) block.children = nested(text, child, made[0]);
      const glueEnd = glued.get(child);
      if (glueEnd !== undefined && !block.hidden) {
        let last = block;
        const path = [block];
        while (last.children?.length) {
          last = last.children.at(-1);
          path.push(last);
        }
        last.glueEnd = glueEnd;
        for (const on of path) on.outer = glueEnd;
      }
      blocks.push(block);
    });
    root.children = carve(text, blocks, 0, text.length);
    return { doc, source: new SourceText(text, eol, root) };
  }

  // The source of a text read a piece at a time: `blocks`, the top-level
  // blocks of the pieces read so far at the text's offsets (see `moved`),
  // and, when `loaded` is short of the text's end, the rest as one block the
  // editor does not show yet, copied as it stands.
  static pieces(text, eol, blocks, loaded) {
    const root = new Block(null, 0, text.length);
    root.outer = text.length;
    root.children = blocks.slice();
    if (loaded < text.length) {
      const rest = new Block(null, loaded, text.length);
      rest.outer = text.length;
      root.children.push(rest);
    }
    root.children.forEach((block, i) => { block.index = i; });
    return new SourceText(text, eol, root);
  }

  // This source's top-level blocks, read from a piece that starts `offset`
  // characters into a longer text, at that text's offsets.
  moved(offset) {
    const move = (blocks) => {
      for (const block of blocks ?? []) {
        block.start += offset;
        block.end += offset;
        block.glueEnd += offset;
        block.outer += offset;
        if (Number.isInteger(block.markerEnd)) block.markerEnd += offset;
        move(block.children);
      }
    };
    const blocks = this.root.children;
    move(blocks);
    this.root = null; // its offsets are not this text's any more
    return blocks;
  }

  // Whether `doc` holds exactly the loaded top-level blocks, each as it was
  // read (derived attributes aside): { typingPlace }, the empty paragraph the
  // kit keeps to type in after a last block of another kind (not the text's),
  // or null. Nodes equal to the loaded ones stand for them from now on, so
  // the next look costs one comparison a block.
  loadedIn(doc) {
    const blocks = this.root?.children;
    if (!blocks?.length) return null;
    const last = doc.lastChild;
    const typingPlace = doc.childCount === blocks.length + 1 && last.type.name === 'paragraph' && last.content.size === 0 ? last : null;
    if (doc.childCount !== blocks.length + (typingPlace ? 1 : 0)) return null;
    const present = lazySet(() => children(doc));
    for (let i = 0; i < blocks.length; i++) {
      const block = blocks[i];
      const node = doc.child(i);
      if (!block.node || block.hidden || block.start >= block.outer) return null;
      if (node === block.node) continue;
      if (!mayStandFor(node, block.node, present)) return null;
      this.standIn(block, node);
    }
    return { typingPlace };
  }

  // Where `doc`, a later state of the loaded document, differs from the
  // loaded top-level blocks: { first, last, shift, typingPlace }, where the
  // blocks first..last-1 gave way to the document's nodes first..last-1+shift
  // and every other node is its block's as read (derived attributes aside);
  // `typingPlace` as in loadedIn. Null when a block does not stand for one
  // node. Found from both ends, one comparison a block the edit left alone;
  // equal nodes stand for their blocks from now on, as in loadedIn.
  editedIn(doc) {
    const blocks = this.root?.children;
    if (!blocks?.length) return null;
    for (const block of blocks) if (!block.node || block.hidden || block.start >= block.outer) return null;
    const last = doc.lastChild;
    const typingPlace = last && last.type.name === 'paragraph' && last.content.size === 0 && !sameNode(last, blocks.at(-1).node) ? last : null;
    const count = doc.childCount - (typingPlace ? 1 : 0);
    const present = lazySet(() => children(doc));
    const same = (index, node) => {
      const block = blocks[index];
      if (node === block.node) return true;
      if (!mayStandFor(node, block.node, present)) return false;
      this.standIn(block, node);
      return true;
    };
    const both = Math.min(blocks.length, count);
    let first = 0;
    while (first < both && same(first, doc.child(first))) first++;
    let after = 0;
    while (after < both - first && same(blocks.length - 1 - after, doc.child(count - 1 - after))) after++;
    return { first, last: blocks.length - after, shift: count - blocks.length, typingPlace };
  }

  // Notes that `doc` is written as the text itself (every block and the bytes
  // between them copied as they stand), when it holds exactly its blocks.
  writtenAsText(doc) {
    if (!this.loadedIn(doc)) return false;
    this.written.set(doc, this.text);
    this.shapes.set(doc, { head: this.text.length, middle: '', tail: this.text.length });
    return true;
  }

  // The text of `doc`, a later state of the loaded document. The blocks
  // before the first and after the last that changed since the load are
  // copied as one run each, without a look at every one of them.
  write(doc, kit) {
    let text = this.written.get(doc);
    if (text === undefined) {
      const writer = new Writer(this, kit);
      text = writer.document(doc);
      this.written.set(doc, text);
      if (writer.shape) this.shapes.set(doc, writer.shape);
    }
    return text;
  }

  // How the text `write` gave for `doc` is made of this text:
  // { head, middle, tail }, this text's first `head` characters, `middle`
  // and this text from `tail` on. Null when it is not known.
  shapeOf(doc) {
    return this.shapes.get(doc) ?? null;
  }

  // The same text, every block looked at: what `write` must give.
  writeWhole(doc, kit) {
    return new Writer(this, kit, { whole: true }).document(doc);
  }
}

// Copies of top-level `blocks` `offset` characters on, for a text edited
// before them: the blocks of the text they came from stay as they are (a
// source made of them numbers them anew).
export function shiftedBlocks(blocks, offset) {
  const copy = (block) => {
    const moved = new Block(block.node, block.start + offset, block.end + offset);
    moved.glueEnd = block.glueEnd + offset;
    moved.outer = block.outer + offset;
    moved.hidden = block.hidden;
    moved.index = block.index;
    if (Number.isInteger(block.markerEnd)) moved.markerEnd = block.markerEnd + offset;
    moved.children = block.children ? block.children.map(copy) : null;
    return moved;
  };
  return blocks.map(copy);
}

// The blocks of a list (its items) or of a list item (its children), when
// the kit's nodes correspond one to one with the source's.
function nested(text, source, node) {
  if (node.type.name === 'tavrik_columns' && source.type === 'tavrikColumns') return columnBlocks(text, source, node);
  const isList = LISTS.has(node.type.name) && source.type === 'list';
  const isItem = node.type.name === ITEM && source.type === 'listItem';
  if (!isList && !isItem) return null;
  const parts = source.children ?? [];
  if (parts.length === 0 || parts.length !== node.childCount || !parts.every(hasPosition)) return null;
  const blocks = parts.map((part, i) => {
    const block = new Block(node.child(i), startOf(part), endOf(part));
    block.children = nested(text, part, node.child(i));
    return block;
  });
  // A task whose title starts with HTML (an empty task: only its marker)
  // has its title's position at the checkbox: the checkbox is the item's.
  if (isItem && node.attrs.checked != null) {
    const box = /^\[[ xX]\][ \t]+/.exec(text.slice(blocks[0].start, blocks[0].end));
    if (box) blocks[0].start += box[0].length;
  }
  // An item's marker and checkbox are written apart from its children.
  return carve(text, blocks, isItem ? blocks[0].start : startOf(source), endOf(source));
}

// The columns of a column block, each with its marker's end and its
// blocks, when they correspond one to one with the source's.
function columnBlocks(text, source, node) {
  const parts = source.children ?? [];
  if (parts.length !== node.childCount || !parts.every((part) => hasPosition(part) && Number.isInteger(part.markerEnd))) return null;
  return parts.map((part, i) => {
    const column = node.child(i);
    const block = new Block(column, startOf(part), endOf(part));
    block.markerEnd = part.markerEnd;
    const inner = part.children ?? [];
    if (inner.length && inner.length === column.childCount && inner.every(hasPosition)) {
      block.children = carve(text, inner.map((child, k) => {
        const made = new Block(column.child(k), startOf(child), endOf(child));
        made.children = nested(text, child, column.child(k));
        return made;
      }), part.markerEnd, endOf(part));
    }
    block.index = i;
    return block;
  });
}

// Source bytes between blocks that the editor does not show (reference
// definitions, which the kit folds into the links) become blocks of their
// own that are always copied; what stays between blocks is blank.
function carve(text, blocks, from, to) {
  const all = [];
  let at = from;
  const gap = (end) => {
    const between = text.slice(at, end);
    const first = between.search(/\S/);
    if (first >= 0) {
      const last = between.length - between.match(/\s*$/)[0].length;
      all.push(new Block(null, at + first, at + last));
    }
  };
  for (const block of blocks) {
    gap(block.start);
    all.push(block);
    at = Math.max(at, block.outer);
  }
  gap(to);
  all.forEach((block, i) => { block.index = i; });
  return all;
}

// ----- Matching the current document's nodes with the loaded ones.

const key = (node) => `${node.type.name}:${node.nodeSize}:${node.textBetween(0, Math.min(node.content.size, 64), ' ', ' ')}`;

// Whether `nodes[i]` is the very node before it (not before `first`): a node
// pasted as it stands next to itself. The first of such a row stands for the
// block, however the row came about.
const repeated = (nodes, i, first = 0) => i > first && nodes[i - 1] === nodes[i];

// How many of `a` from index `i` and of `b` from `j` on are the very same
// nodes, at most `most`, going forward (`step` 1) or backward (-1).
function sameFrom(a, b, i, j, most, step = 1) {
  let count = 0;
  while (count < most && i >= 0 && j >= 0 && i < a.length && j < b.length && a[i] === b[j]) {
    count++;
    i += step;
    j += step;
  }
  return count;
}

// Indices (into `pairs`) of a longest run of pairs increasing in `.b`; of
// pairs with one `.b` (one very node in several places), the first.
function increasing(pairs) {
  const tails = [];
  const previous = new Array(pairs.length);
  pairs.forEach((pair, i) => {
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (pairs[tails[mid]].b < pair.b) low = mid + 1; else high = mid;
    }
    if (low < tails.length && pairs[tails[low]].b === pair.b) return;
    previous[i] = low > 0 ? tails[low - 1] : -1;
    tails[low] = i;
  });
  const result = [];
  for (let i = tails.at(-1) ?? -1; i >= 0; i = previous[i]) result.push(pairs[i]);
  return result.reverse();
}

const commonPrefix = (a, b) => {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  return i;
};

// Whether `text` keeps most of `was` at its ends (an edit in its middle, or
// at one end).
function keeps(text, was) {
  const prefix = commonPrefix(text, was);
  const n = Math.min(text.length, was.length) - prefix;
  let suffix = 0;
  while (suffix < n && text.charCodeAt(text.length - 1 - suffix) === was.charCodeAt(was.length - 1 - suffix)) suffix++;
  return was.length > 0 && 2 * (prefix + suffix) >= was.length;
}

// How much a changed node looks like a loaded one: the text it begins with
// counts most (a split keeps the block's identity in the part that keeps its
// beginning), then the kind of node.
const likeness = (a, b) => 2 * commonPrefix(a.textContent, b.textContent) + (a.type === b.type ? 1 : 0);

// Pairs current nodes with loaded nodes: `pair[i]` is the loaded index of
// current node i (or -1, a new node), `exact[i]` tells an unchanged node
// (bytes copied) from a changed one (written by the kit in the loaded node's
// place, keeping its identity lines). `isCopy(node)` tells a node that is a
// copy of a loaded node still in the container: it is new, never another
// block's. A loaded node's very object found in more than one place was
// pasted as it stands: the one in the block's place is the block, the others
// are copies; with none in its place, the node that took the block's place
// (the block edited, or made anew by an undo) is the block, and only
// without one does the first of them stand for it.
export function align(current, loaded, isCopy = () => false) {
  const pair = new Int32Array(current.length).fill(-1);
  const exact = new Uint8Array(current.length);
  const inOrder = new Uint8Array(current.length);
  const taken = new Uint8Array(loaded.length);
  const present = lazySet(() => current);
  const same = (i, j) => mayStandFor(current[i], loaded[j], present);
  const match = (i, j) => {
    pair[i] = j;
    exact[i] = 1;
    inOrder[i] = 1;
    taken[j] = 1;
  };
  const range = (a0, a1, b0, b1) => {
    while (a0 < a1 && b0 < b1 && same(a0, b0)) match(a0++, b0++);
    // The first of a row of one very node is the block (see repeated).
    while (a1 > a0 && b1 > b0 && same(a1 - 1, b1 - 1) && !repeated(current, a1 - 1, a0)) match(--a1, --b1);
    if (a0 === a1 || b0 === b1) return;
    // Anchors: nodes that are the very same object, or whose key is unique on
    // both sides; the longest increasing run of them splits the range.
    const byObject = new Map();
    for (let j = b0; j < b1; j++) byObject.set(loaded[j], j);
    const keys = new Map();
    const candidates = [];
    const found = new Set();
    for (let i = a0; i < a1; i++) {
      const j = byObject.get(current[i]);
      if (j !== undefined) {
        candidates.push({ a: i, b: j });
        found.add(j);
        continue;
      }
      const k = key(current[i]);
      const entry = keys.get(k);
      if (entry) entry.a = -2; else keys.set(k, { a: i, b: -1 });
    }
    if (keys.size) {
      for (let j = b0; j < b1; j++) {
        if (found.has(j)) continue;
        const entry = keys.get(key(loaded[j]));
        if (entry) entry.b = entry.b === -1 ? j : -2;
      }
      for (const { a, b } of keys.values()) {
        if (a >= 0 && b >= 0 && same(a, b)) candidates.push({ a, b });
      }
      candidates.sort((x, y) => x.a - y.a);
    }
    const anchors = increasing(candidates);
    let pa = a0;
    let pb = b0;
    for (const { a, b } of anchors) {
      range(pa, a, pb, b);
      match(a, b);
      pa = a + 1;
      pb = b + 1;
    }
    if (anchors.length) range(pa, a1, pb, b1);
  };
  range(0, current.length, 0, loaded.length);

  // An unpaired node in loaded node `j`'s place (between the nodes paired in
  // order around it), no loaded node's own object, that is `j` as loaded or
  // edited (of its kind, most of its text kept at its ends); an equal one
  // first. Or -1.
  let ordered = null; // the nodes paired in order, whose loaded indices increase with theirs
  const standsInPlace = (j) => {
    ordered ??= current.map((_, i) => i).filter((i) => inOrder[i]);
    let low = 0;
    let high = ordered.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (pair[ordered[mid]] < j) low = mid + 1; else high = mid;
    }
    const from = low > 0 ? ordered[low - 1] + 1 : 0;
    const to = low < ordered.length ? ordered[low] : current.length;
    const free = [];
    for (let i = from; i < to; i++) if (pair[i] < 0 && !loadedAt().has(current[i])) free.push(i);
    const equal = free.find((i) => sameNode(current[i], loaded[j]));
    if (equal !== undefined) return equal;
    const was = loaded[j].textContent;
    const edited = free.find((i) => current[i].type === loaded[j].type && keeps(current[i].textContent, was));
    return edited ?? -1;
  };

  // A loaded node that found no place while its very object stands
  // elsewhere: a node in its own place that is it as loaded (made anew by an
  // undo) or edited is the block, and the object a copy pasted; otherwise
  // the object found in one place was moved, its bytes going with it, and
  // one found in several was pasted.
  const loadedAt = lazyMap(() => loaded.map((node, j) => [node, j]));
  const unplaced = new Map();
  loaded.forEach((node, j) => { if (!taken[j]) unplaced.set(node, j); });
  // Loaded index -> the current indices of its very object; in the end
  // those pasted alone.
  const pasted = new Map();
  if (unplaced.size) {
    current.forEach((node, i) => {
      const j = pair[i] < 0 ? unplaced.get(node) : undefined;
      if (j !== undefined) pasted.set(j, [...(pasted.get(j) ?? []), i]);
    });
    for (const [j, at] of pasted) {
      const i = standsInPlace(j);
      const stands = i >= 0 ? i : at.length === 1 ? at[0] : -1;
      if (stands < 0) continue;
      pair[stands] = j;
      exact[stands] = i < 0 || sameNode(current[i], loaded[j]) ? 1 : 0;
      taken[j] = 1;
      pasted.delete(j);
    }
  }
  // The very object of a loaded node that is placed (or pasted) is a copy of
  // it; a node equal to a pasted one may be the block made anew.
  const equalsPasted = (node) => pasted.size > 0 && [...pasted.keys()].some((j) => sameNode(node, loaded[j]));
  const copy = (node) => loadedAt().has(node) || (isCopy(node) && !equalsPasted(node));

  // Between unchanged nodes, changed ones take the places of the loaded ones
  // they look most like, in order.
  let i = 0;
  let lastB = -1;
  while (i < current.length) {
    if (pair[i] >= 0) {
      if (inOrder[i]) lastB = pair[i];
      i++;
      continue;
    }
    const gapA = [];
    for (; i < current.length && pair[i] < 0; i++) if (!copy(current[i])) gapA.push(i);
    let nextB = loaded.length;
    for (let k = i; k < current.length; k++) {
      if (inOrder[k]) {
        nextB = pair[k];
        break;
      }
    }
    const gapB = [];
    for (let j = lastB + 1; j < nextB; j++) if (!taken[j]) gapB.push(j);
    for (const [a, b] of pairGap(gapA, gapB, current, loaded)) {
      pair[a] = b;
      taken[b] = 1;
      // A pasted block made anew in its place is as it was loaded.
      if (pasted.has(b) && sameNode(current[a], loaded[b])) exact[a] = 1;
    }
  }
  for (const [j, at] of pasted) {
    if (taken[j]) continue;
    pair[at[0]] = j;
    exact[at[0]] = 1;
    taken[j] = 1;
  }
  return { pair, exact };
}

function pairGap(as, bs, current, loaded) {
  if (!as.length || !bs.length) return [];
  if (as.length === bs.length || as.length * bs.length > 4096) {
    const n = Math.min(as.length, bs.length);
    return as.slice(0, n).map((a, k) => [a, bs[k]]);
  }
  // Every node of the shorter side is paired, in order, for the most likeness.
  const shortIsA = as.length < bs.length;
  const short = shortIsA ? as : bs;
  const long = shortIsA ? bs : as;
  const score = (s, l) => (shortIsA ? likeness(current[short[s]], loaded[long[l]]) : likeness(current[long[l]], loaded[short[s]]));
  const rows = short.length + 1;
  const cols = long.length + 1;
  const best = new Float64Array(rows * cols).fill(-Infinity);
  for (let t = 0; t < cols; t++) best[t] = 0;
  for (let s = 1; s < rows; s++) {
    for (let t = s; t < cols; t++) {
      best[s * cols + t] = Math.max(best[s * cols + t - 1], best[(s - 1) * cols + t - 1] + score(s - 1, t - 1));
    }
  }
  const pairs = [];
  let s = short.length;
  let t = long.length;
  while (s > 0) {
    // Skipping when it costs nothing pairs as early as possible.
    if (t > s && best[s * cols + t] === best[s * cols + t - 1]) {
      t--;
      continue;
    }
    pairs.push(shortIsA ? [short[s - 1], long[t - 1]] : [long[t - 1], short[s - 1]]);
    s--;
    t--;
  }
  return pairs;
}

// ----- Writing.

class Writer {
  constructor(source, kit, { whole = false } = {}) {
    this.whole = whole;
    this.ends = null; // see blocks
    this.shape = null; // see SourceText.shapeOf
    this.keptBefore = -1; // the top-level blocks up to this index are copied as one run
    this.keptFrom = Infinity; // and those from this index on
    this.text = source.text;
    this.eol = source.eol;
    this.root = source.root;
    this.kit = kit;
    this.source = source;
    this.placed = new Set(); // blocks written in this pass
    this.byNode = null; // loaded node -> block, for nodes moved to another container
    this.keptAt = null; // see keptEnds
  }

  // The block of a loaded node that an edit moved to another container (two
  // lists joined, an item indented), when its bytes still fit there.
  movedBlock(node, place, paired) {
    if (!this.byNode) {
      this.byNode = new Map();
      const visit = (blocks) => {
        for (const block of blocks ?? []) {
          if (block.node && !block.hidden) this.byNode.set(block.node, block);
          visit(block.children);
        }
      };
      visit(this.root.children);
    }
    const block = this.byNode.get(node);
    // A block the alignment places here or a run copies is where it was: the
    // node is a copy of it (pasted), not the block moved.
    if (!block || this.placed.has(block) || paired.has(block)) return null;
    if ((block.index <= this.keptBefore || block.index >= this.keptFrom) && this.root.children[block.index] === block) return null;
    const oneLine = !/[\r\n]/.test(this.slice(block.start, block.end));
    return oneLine || blanksBefore(this.text, block.start) === place.indent ? block : null;
  }

  slice(from, to) {
    return this.text.slice(from, to);
  }

  // Whether `node` equals one of a container's `loaded` blocks (of its
  // `blocks`) whose own node is still among the container's nodes
  // (`present`), or is that block's own node where `written(block)` (the
  // block is written elsewhere, in a run of unchanged blocks): a copy of
  // that block, pasted.
  copyOfKept(node, blocks, loaded, present, written = () => false) {
    // By kind and size only: cheap to make for a long note, and equal nodes
    // have both.
    const sized = (of) => `${of.type.name}:${of.nodeSize}`;
    let bySize = this.source.sized.get(blocks);
    if (!bySize) {
      bySize = new Map();
      for (const block of loaded) {
        const k = sized(block.node);
        const same = bySize.get(k);
        if (same) same.push(block); else bySize.set(k, [block]);
      }
      this.source.sized.set(blocks, bySize);
    }
    return (bySize.get(sized(node)) ?? []).some((block) => (block.node === node ? written(block) : sameNode(node, block.node) && present().has(block.node)));
  }

  // Kit text with the note's line ending and, after its first line, the
  // indentation of the place it goes to.
  fit(text, indent) {
    return text.split(LINE_BREAKS).map((line, i) => (i > 0 && line !== '' ? indent + line : line)).join(this.eol);
  }

  glue(block) {
    return block.glueEnd > block.end ? this.slice(block.end, block.glueEnd) : '';
  }

  document(doc) {
    const blocks = this.root.children;
    const nodes = children(doc);
    // The kit leaves out an empty last paragraph (the place to type in).
    const last = nodes.at(-1);
    const typingPlace = last && last.type.name === 'paragraph' && last.content.size === 0;
    const body = this.blocks(nodes, blocks, {
      isDocument: true,
      indent: '',
      separator: this.eol + this.eol,
      dropLast: typingPlace,
      style: this.source.listStyle(),
      newNode: (node, isLast) => this.newBlock(node, isLast),
    });
    if (this.keptAt) this.source.ends = { ...this.keptAt, nodes, standIns };
    // A note that was blank gets the kit's final line break.
    if (!blocks.length) return body === '' ? this.text : body + this.eol;
    const ends = this.ends ?? { head: blocks[0].start, middle: body, tail: blocks.at(-1).outer };
    this.shape = { head: ends.head, middle: ends.middle, tail: ends.tail };
    return this.slice(0, ends.head) + ends.middle + this.slice(ends.tail, this.text.length);
  }

  // A top-level node the loaded text does not have, written by the kit.
  // Worked out once per node.
  newBlock(node, isLast) {
    const style = this.source.listStyle();
    const cached = this.source.newTexts.get(node);
    if (cached && cached.isLast === isLast && cached.style === style) return cached.text;
    const text = this.fit(this.kit.block(node, isLast, style), '');
    this.source.newTexts.set(node, { isLast, style, text });
    return text;
  }

  // How many of the document's first and last `nodes` are the loaded ones
  // as they stand ({ head, tail, dropped }): the nodes the alignment pairs
  // with their blocks before it looks further (see align), when their
  // blocks are copied as one run (see copiedRun). `dropped` is 1 when the
  // tail ends before the last node, the empty paragraph to type in that the
  // text leaves out (`typingPlace`, see keptBeforeTypingPlace). The head's
  // nodes stand for their blocks from now on, as in `blocks`.
  //
  // The last write's ends tell where to begin: its head's nodes and its
  // tail's are their blocks' very nodes, so the same nodes in this document
  // are looked at as one array, not block by block (a key typed into a long
  // note leaves all but a few of its nodes as they were).
  keptEnds(nodes, loaded, typingPlace) {
    const n = nodes.length;
    const m = loaded.length;
    const present = lazySet(() => nodes);
    const last = this.source.ends?.standIns === standIns ? this.source.ends : null;
    let head = last ? sameFrom(nodes, last.nodes, 0, 0, last.head) : 0;
    while (head < n && head < m && mayStandFor(nodes[head], loaded[head].node, present)) {
      if (loaded[head].node !== nodes[head]) this.source.standIn(loaded[head], nodes[head]);
      head++;
    }
    let tail = last && !last.dropped ? sameFrom(nodes, last.nodes, n - 1, last.nodes.length - 1, last.tail, -1) : 0;
    // (Known as the blocks' own nodes, short of the bounds and of a node repeated.)
    tail = Math.min(tail, n - head, m - head);
    for (let k = 0; k < tail; k++) {
      if (repeated(nodes, n - 1 - k, head)) {
        tail = k;
        break;
      }
    }
    while (tail < n - head && tail < m - head && mayStandFor(nodes[n - 1 - tail], loaded[m - 1 - tail].node, present) && !repeated(nodes, n - 1 - tail, head)) tail++;
    let dropped = 0;
    if (tail === 0 && typingPlace) {
      const known = last?.dropped ? sameFrom(nodes, last.nodes, n - 2, last.nodes.length - 2, last.tail, -1) : 0;
      tail = this.keptBeforeTypingPlace(nodes, loaded, head, known);
      dropped = tail > 0 ? 1 : 0;
    }
    if (head > 0 && !this.source.copiedRun(0, loaded[head - 1].index)) head = 0;
    if (tail > 0 && !this.source.copiedRun(loaded[m - tail].index, this.root.children.length - 1)) tail = dropped = 0;
    // What the next write may begin from (see SourceText.ends): these ends'
    // nodes stand for their blocks once `blocks` has written them, and no
    // other part of the write touches their blocks.
    this.keptAt = { head, tail, dropped };
    return { head, tail, dropped };
  }

  // The loaded nodes the document ends with before the empty paragraph the
  // kit keeps to type in (the place), when the alignment of the whole pairs
  // them with their blocks and leaves the place alone, as it would without
  // the place: they are the very loaded nodes, the changed nodes before
  // them are none of theirs and none looks like the place (see align's
  // anchors), and the place is no loaded node. Zero when that cannot be
  // told.
  // The first `known` nodes before the place are known to be their blocks'
  // very nodes.
  keptBeforeTypingPlace(nodes, loaded, head, known = 0) {
    const n = nodes.length - 1; // without the place
    const m = loaded.length;
    const place = nodes[n];
    let kept = Math.max(0, Math.min(known, n - head, m - head));
    while (kept < n - head && kept < m - head && sameNode(nodes[n - 1 - kept], loaded[m - 1 - kept].node)) {
      if (nodes[n - 1 - kept] !== loaded[m - 1 - kept].node) return 0;
      kept++;
    }
    if (kept === 0 || this.source.shownIndexOf(place) !== -1) return 0;
    const placeKey = key(place);
    for (let i = head; i < n - kept; i++) {
      const at = this.source.shownIndexOf(nodes[i]);
      if (at === undefined || at >= m - kept || key(nodes[i]) === placeKey) return 0;
    }
    return kept;
  }

  // Blocks first..last of this container, as unchanged parts in a row give
  // them (see copiedRun): one part that begins as the first and ends as
  // the last.
  run(blocks, first, last, firstNode, lastNode) {
    const ends = (block, node) => ({ text: '', block, node: block.node ? node : null, changed: false });
    return { text: this.slice(blocks[first].start, blocks[last].outer), head: ends(blocks[first], firstNode), tail: ends(blocks[last], lastNode), changed: false };
  }

  // The text of `nodes` in place of the loaded `blocks` of one container.
  blocks(nodes, blocks, place) {
    const loaded = place.isDocument ? this.source.shownBlocks() : blocks.filter((block) => block.node && !block.hidden);
    // The document's unchanged ends are copied whole; the alignment of the
    // rest is the one of the whole (see keptEnds).
    const { head, tail, dropped } = place.isDocument && !this.whole ? this.keptEnds(nodes, loaded, place.dropLast) : { head: 0, tail: 0, dropped: 0 };
    const to = nodes.length - tail - dropped;
    const present = lazySet(() => nodes);
    // The blocks of the unchanged runs at the document's ends are written there.
    const headEnd = head > 0 ? loaded[head - 1].index : -1;
    const tailStart = tail > 0 ? loaded[loaded.length - tail].index : Infinity;
    const inRun = (block) => block.index <= headEnd || block.index >= tailStart;
    const isCopy = (node) => this.copyOfKept(node, blocks, loaded, present, inRun);
    const { pair: within, exact: exactWithin } = align(nodes.slice(head, to), loaded.slice(head, loaded.length - tail).map((block) => block.node), isCopy);
    const pair = (i) => (within[i - head] < 0 ? -1 : within[i - head] + head);
    const exact = (i) => exactWithin[i - head];
    const paired = new Set();
    for (let i = head; i < to; i++) if (pair(i) >= 0) paired.add(loaded[pair(i)]);
    if (tail > 0) this.keptFrom = loaded[loaded.length - tail].index;
    const parts = [];
    let copied = -1; // every block up to this index has been placed
    const copyUpTo = (index) => {
      for (let i = copied + 1; i < index; i++) {
        const block = blocks[i];
        if (!block.node && !block.hidden) parts.push({ text: this.slice(block.start, block.outer), block, node: null, changed: false });
      }
      copied = Math.max(copied, index);
    };
    if (head > 0) {
      copied = loaded[head - 1].index;
      this.keptBefore = copied;
      parts.push(this.run(blocks, 0, copied, nodes[0], nodes[head - 1]));
    }
    for (let i = head; i < to; i++) {
      const node = nodes[i];
      const isLast = i === nodes.length - 1;
      if (pair(i) < 0) {
        if (isLast && place.dropLast) continue;
        const moved = this.movedBlock(node, place, paired);
        if (moved) {
          this.placed.add(moved);
          parts.push({ text: this.slice(moved.start, moved.outer), block: null, source: moved, node, changed: false });
          place.after?.(parts.at(-1));
        } else {
          parts.push({ text: place.newNode(node, isLast), block: null, node, changed: true });
        }
        continue;
      }
      const block = loaded[pair(i)];
      // An unchanged node that is another object (an attribute the editor
      // derives was set) stands in for the loaded one from now on, so that the
      // next write finds it by identity.
      if (exact(i) && block.node !== node && sameNode(block.node, node)) {
        if (place.isDocument) this.source.standIn(block, node); else block.node = node;
      }
      this.placed.add(block);
      copyUpTo(block.index);
      const text = exact(i) ? this.slice(block.start, block.outer) : this.changed(node, block, place, isLast);
      parts.push({ text, block, node, changed: !exact(i) });
      place.after?.(parts.at(-1));
    }
    if (tail > 0) {
      const first = loaded[loaded.length - tail].index;
      copyUpTo(first);
      for (let k = 1; k <= tail; k++) {
        const block = loaded[loaded.length - k];
        const node = nodes[nodes.length - dropped - k];
        if (block.node !== node) this.source.standIn(block, node);
      }
      parts.push(this.run(blocks, first, blocks.length - 1, nodes[to], nodes[nodes.length - 1 - dropped]));
      copied = blocks.length;
    }
    copyUpTo(blocks.length);
    place.finish?.(parts, blocks);

    // The runs copied at the document's ends stay out of `middle`: the text
    // is the loaded one up to `head`, `middle` and the loaded one from `tail`.
    const headRun = head > 0 ? parts[0] : null;
    const tailRun = tail > 0 ? parts.at(-1) : null;
    let middle = '';
    let previous = null;
    for (const part of parts) {
      if (part.text === '') continue;
      if (previous) middle += this.separator(previous.tail ?? previous, part.head ?? part, blocks, place);
      if (part !== headRun && part !== tailRun) middle += part.text;
      previous = part;
    }
    if (!place.isDocument || !blocks.length) return middle;
    this.ends = {
      head: headRun ? blocks[headRun.tail.block.index].outer : blocks[0].start,
      middle,
      tail: tailRun ? blocks[tailRun.head.block.index].start : blocks.at(-1).outer,
    };
    return (headRun?.text ?? '') + middle + (tailRun?.text ?? '');
  }

  separator(a, b, blocks, place) {
    let between = null;
    if (b.block && b.block.index > 0) between = this.slice(blocks[b.block.index - 1].outer, b.block.start);
    else if (a.block && a.block.index < blocks.length - 1) between = this.slice(a.block.outer, blocks[a.block.index + 1].start);
    if (between === null) return place.separator;
    // Two paragraphs with no blank line between them would read back as one
    // (a comment line ends its own block).
    if ((a.changed || b.changed) && !blankLine(between) && isParagraph(a.node) && !isComment(a.node) && isParagraph(b.node)) {
      return this.eol + this.eol + place.indent;
    }
    return between;
  }

  // A loaded node that changed: lists and items are written part by part,
  // other nodes by the kit, followed by the identity lines of their block.
  changed(node, block, place, isLast) {
    const sameKind = node.type === block.node.type;
    if (sameKind && block.children && node.type.name === 'tavrik_columns' && block.children.length === node.childCount) return this.columns(node, block) + this.glue(block);
    if (sameKind && block.children && LISTS.has(node.type.name)) return this.list(node, block);
    if (place.list) {
      if (sameKind && block.children) return this.item(node, block, place);
      return place.newNode(node, isLast, block);
    }
    const text = this.keep(node, block, isLast && place.isDocument === true, place.style ?? this.source.listStyle(), place.indent);
    return text === '' ? '' : text + this.glue(block);
  }

  // The kit's text of a changed block, with the block's loaded bytes kept
  // wherever the edit left it as it was (see kept-bytes.js), when that text
  // reads back as the block now is. Worked out once per node.
  keep(node, block, last, style, indent) {
    const cached = this.source.kept.get(node);
    if (cached && cached.block === block && cached.last === last && cached.style === style && cached.indent === indent) return cached.text;
    const written = this.fit(this.kit.block(node, last, style), indent);
    let text = written;
    if (written !== '' && node.type === block.node.type && this.kit.reads) {
      const key = `${last}\n${indent}`;
      let loaded = this.source.loadedTexts.get(block);
      if (!loaded || loaded.key !== key || loaded.style !== style) {
        loaded = { key, style, text: this.fit(this.kit.block(block.node, last, style), indent) };
        this.source.loadedTexts.set(block, loaded);
      }
      const source = this.slice(block.start, block.end);
      for (const keep of [keepUntouchedLines, keepUntouched]) {
        const kept = keep(source, loaded.text, written);
        if (kept !== null && this.kit.reads(kept, node, this.source.definitions())) {
          text = kept;
          break;
        }
      }
    }
    this.source.kept.set(node, { block, last, style, indent, text });
    return text;
  }

  // A column block written column by column: the markers and the blocks
  // that stayed keep their bytes.
  columns(node, block) {
    const columns = block.children;
    let out = this.slice(block.start, columns[0].start);
    // A line of HTML other than a comment (the kit's "<br />" of an empty
    // paragraph) runs on to the next blank line: the next marker needs one.
    const gap = (from, to) => {
      const between = this.slice(from, to);
      const lastLine = out.slice(out.lastIndexOf('\n') + 1);
      return /^\s*<(?!!--)/.test(lastLine) && !blankLine(between) ? this.eol + this.eol : between;
    };
    node.forEach((column, offset, i) => {
      const loaded = columns[i];
      if (i > 0) out += gap(columns[i - 1].end, loaded.start);
      const width = column.attrs.width;
      out += width === loaded.node.attrs.width ? this.slice(loaded.start, loaded.markerEnd) : `<!-- tavrik:column width=${width} -->`;
      if (!loaded.children) {
        const kit = this.fit(this.kit.block(node.type.create(null, [column, column]), false), '');
        // The kit's text of one column, without the block's own markers.
        const lines = kit.split(this.eol);
        const body = lines.slice(lines.indexOf(lines.find((line) => line.startsWith('<!-- tavrik:column '))) + 1);
        const end = body.findIndex((line) => line.startsWith('<!-- tavrik:column '));
        out += this.eol + this.eol + body.slice(0, end).join(this.eol).replace(/^(\r?\n)+|(\r?\n)+$/g, '');
        return;
      }
      const first = columns[i].children.find((child) => child.node) ?? columns[i].children[0];
      out += first ? this.slice(loaded.markerEnd, first.start) : this.eol;
      out += this.blocks(children(column), loaded.children, {
        indent: '',
        separator: this.eol + this.eol,
        newNode: (child) => this.fit(this.kit.block(child, false, this.source.listStyle()), ''),
      });
    });
    const last = columns.at(-1).end;
    const closing = this.slice(last, block.end).replace(/^\s*/, '');
    return out + gap(last, block.end - closing.length) + closing;
  }

  list(node, block) {
    const items = block.children.filter((child) => child.node);
    const first = items.length ? ITEM_START.exec(this.slice(items[0].start, items[0].end)) : null;
    const ordered = node.type.name === 'ordered_list';
    const style = {
      bullet: first && !ordered && /^[*+-]$/.test(first[1]) ? first[1] : '-',
      delimiter: first && ordered && /[.)]$/.test(first[1]) ? first[1].slice(-1) : '.',
      spacing: first && first[2].length >= 1 && first[2].length <= 4 ? first[2] : ' ',
    };
    const indent = blanksBefore(this.text, block.start);
    let number = (node.attrs.order ?? 1) - 1;
    const place = {
      list: node,
      style,
      indent,
      separator: this.eol + (node.attrs.spread ? this.eol : '') + indent,
      after: (part) => {
        const written = /^\d{1,9}/.exec(part.text);
        if (ordered && written) number = Number(written[0]);
      },
      newNode: (item, isLast, loadedItem = null) => {
        number += 1;
        const own = loadedItem ? ITEM_START.exec(this.slice(loadedItem.start, loadedItem.end)) : null;
        const marker = own ? own[1] : ordered ? `${number}${style.delimiter}` : style.bullet;
        const spacing = own && own[2].length >= 1 && own[2].length <= 4 ? own[2] : style.spacing;
        return this.kitItem(item, node, marker + spacing, indent) + (loadedItem ? this.glue(loadedItem) : '');
      },
      finish: (parts, blocks) => this.endRuns(parts, blocks),
    };
    return this.blocks(children(node), block.children, place);
  }

  // The note format reads a run of plain items as one block, whose identity
  // lines follow the run's last line: they move there when items are added
  // after the one that carried them, and stay with the run when that item is
  // deleted. (A task item is a block of its own and keeps its lines.)
  endRuns(parts, blocks) {
    const plain = (part) => part.node?.type.name === ITEM && part.node.attrs.checked == null;
    const placed = new Set(parts.map((part) => part.block ?? part.source));
    const handed = new Map(); // part -> identity lines of deleted items after it
    for (const gone of blocks) {
      if (!gone.node || placed.has(gone) || gone.node.attrs.checked != null) continue;
      const lines = this.identityLines(gone);
      if (!lines) continue;
      let before = null;
      for (const part of parts) if (part.block && part.block.index < gone.index) before = part;
      if (before && plain(before)) handed.set(before, [...(handed.get(before) ?? []), lines]);
    }
    let run = [];
    const close = () => {
      const lines = [];
      for (const part of run) {
        const own = this.identityLines(part.block ?? part.source);
        if (own && part.text.endsWith(own)) {
          part.text = part.text.slice(0, -own.length);
          lines.push(own);
        }
        lines.push(...(handed.get(part) ?? []));
      }
      if (lines.length) run.at(-1).text += lines[0];
      run = [];
    };
    for (const part of parts) {
      if (plain(part)) run.push(part);
      else close();
    }
    close();
  }

  // The identity lines at the end of a block's last line, if any.
  identityLines(block) {
    if (!block) return '';
    let last = block;
    while (last.children?.length) last = last.children.at(-1);
    return this.glue(last);
  }

  item(node, block, listPlace) {
    const parts = block.children;
    const contentStart = parts[0].start;
    let prefix = this.slice(block.start, contentStart);
    const start = ITEM_START.exec(prefix);
    const was = block.node.attrs.checked;
    const now = node.attrs.checked;
    if (now !== was) {
      if (!start || start[0] !== prefix) return listPlace.newNode(node, false, block);
      const box = now ? 'x' : ' ';
      if (now == null) prefix = start[1] + start[2];
      else if (start[3] == null) prefix = `${start[1]}${start[2] || ' '}[${box}] `;
      else prefix = `${start[1]}${start[2]}[${start[3] !== ' ' && now ? start[3] : box}]${start[4]}`;
    }
    const marker = start ? start[1].length + Math.min(Math.max(start[2].length, 1), 4) : 2;
    const indent = blanksBefore(this.text, block.start) + ' '.repeat(marker);
    const body = this.blocks(children(node), parts, {
      indent,
      separator: this.eol + (node.attrs.spread ? this.eol : '') + indent,
      // A list made here by indenting an item keeps the list's bullet.
      style: listPlace.style ?? null,
      newNode: (child) => this.fit(this.kit.block(child, false, listPlace.style ?? null), indent),
    });
    const lastPart = parts.at(-1);
    return prefix + body + (block.end > lastPart.outer ? this.slice(lastPart.outer, block.end) : '');
  }

  // An item written by the kit, with the given marker in place of the kit's.
  kitItem(item, list, marker, indent) {
    const text = this.kit.item(item, list);
    const own = /^(?:[*+-]|\d+[.)])(?:[ \t]+|(?=\r?\n)|$)/.exec(text);
    const width = own ? own[0].length : 0;
    const lines = text.slice(width).split(LINE_BREAKS);
    const rest = lines.slice(1).map((line) => line.replace(new RegExp(`^ {0,${width}}`), ''));
    const body = this.fit([lines[0], ...rest].join('\n'), indent + ' '.repeat(marker.length));
    return (lines[0] === '' ? marker.trimEnd() : marker) + body;
  }
}
