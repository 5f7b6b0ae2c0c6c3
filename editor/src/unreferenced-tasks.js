// The task items whose title has no reference marker yet, read after every
// pause in the typing. A plugin keeps them with the editor's state: the top-
// level blocks that held such items when they were last read, and since
// then the transactions' position maps and the ranges their steps touched.
// Reading them again looks only at the blocks in those ranges, so a pause
// in a long note costs the blocks its keys changed, not a walk of the note.
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { DocAttrStep } from '@milkdown/kit/prose/transform';
import { isTaskItem } from './changed-blocks.js';
import { taskMarkerRecord } from './markdown.js';

const isMarkerNode = (node) => node.type.name === 'html' && taskMarkerRecord(node.attrs.value) !== null;

// The unreferenced task items of one top-level block, at positions inside
// it. Worked out once per block (nodes never change).
const inBlock = new WeakMap();
function unreferencedInBlock(block) {
  let found = inBlock.get(block);
  if (found) return found;
  found = [];
  block.descendants((node, pos) => {
    const title = isTaskItem(node) ? node.firstChild : null;
    if (title?.type.name === 'paragraph') {
      let has = false;
      title.forEach((child) => { if (isMarkerNode(child)) has = true; });
      if (!has) found.push({ node, pos });
    }
    return !node.isTextblock;
  });
  inBlock.set(block, found);
  return found;
}

function itemsOf(blocks) {
  const items = [];
  for (const { node, offset } of blocks) {
    for (const { node: item, pos } of unreferencedInBlock(node)) items.push({ node: item, pos: offset + 1 + pos });
  }
  return items;
}

// The unreferenced task items of `doc` with their positions, in document
// order, from a walk of all its top-level blocks.
export function unreferencedTasks(doc) {
  return itemsOf(holdingBlocks(doc));
}

function holdingBlocks(doc) {
  const blocks = [];
  doc.forEach((node, offset) => {
    if (unreferencedInBlock(node).length) blocks.push({ node, offset });
  });
  return blocks;
}

// Past this many ranges a transaction's touched ranges are kept as one span;
// past this many maps the blocks are mapped at once (see Tracked.after).
const MOST_RANGES = 32;
const MOST_MAPS = 256;

const mapped = (maps, pos, assoc) => {
  for (const map of maps) pos = map.map(pos, assoc);
  return pos;
};

// The ranges of the document after `tr` that its steps changed, or null
// when a step changed the document in a way its map and positions do not
// tell. Each step's ranges are carried through the steps after it.
function touchedRanges(tr) {
  let ranges = [];
  const maps = tr.mapping.maps;
  for (let i = 0; i < tr.steps.length; i++) {
    const step = tr.steps[i];
    const map = maps[i];
    ranges = ranges.map(([from, to]) => [map.map(from, -1), map.map(to, 1)]);
    let told = false;
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      ranges.push([newStart, newEnd]);
      told = true;
    });
    // Marks and attributes change nodes without moving a position; the
    // document's own attributes hold no task.
    if (!told && !(step instanceof DocAttrStep)) {
      if (typeof step.from === 'number' && typeof step.to === 'number') ranges.push([step.from, step.to]);
      else if (typeof step.pos === 'number') ranges.push([step.pos, step.pos + 1]);
      else return null;
    }
    ranges = joined(ranges);
  }
  return ranges;
}

// Sorted, with overlapping and adjacent ranges joined; past MOST_RANGES
// one span over all of them.
function joined(ranges) {
  if (ranges.length < 2) return ranges;
  ranges.sort((a, b) => a[0] - b[0]);
  const out = [];
  for (const [from, to] of ranges) {
    const last = out.at(-1);
    if (last && from <= last[1]) last[1] = Math.max(last[1], to);
    else out.push([from, to]);
  }
  if (out.length <= MOST_RANGES) return out;
  let end = 0;
  for (const [, to] of out) end = Math.max(end, to);
  return [[out[0][0], end]];
}

// What the plugin keeps for one state: `blocks`, the top-level blocks that
// held unreferenced items ({ node, offset }) in the document they were read
// from (null: never read); `maps`, the position maps from that document to
// this state's; `dirty`, the ranges of this state's document changed since.
class Tracked {
  constructor(blocks, maps, dirty) {
    this.blocks = blocks;
    this.maps = maps;
    this.dirty = dirty;
  }

  after(tr) {
    if (!tr.docChanged) return this;
    // (Never this state's own object: reading it keeps its document's blocks.)
    if (this.blocks === null) return new Tracked(null, [], []);
    const touched = touchedRanges(tr);
    if (touched === null) return new Tracked(null, [], []);
    const moved = tr.mapping.maps;
    const dirty = joined([...this.dirty.map(([from, to]) => [mapped(moved, from, -1), mapped(moved, to, 1)]), ...touched]);
    if (this.maps.length + moved.length <= MOST_MAPS) return new Tracked(this.blocks, this.maps.concat(moved), dirty);
    return new Tracked(this.moved(this.maps.concat(moved)), [], dirty);
  }

  // The blocks at their positions through `maps`, those deleted left out.
  moved(maps) {
    const blocks = [];
    for (const { node, offset } of this.blocks) {
      let pos = offset;
      let deleted = false;
      for (const map of maps) {
        const result = map.mapResult(pos, 1);
        deleted ||= result.deleted;
        pos = result.pos;
      }
      if (!deleted) blocks.push({ node, offset: pos });
    }
    return blocks;
  }

  // The unreferenced task items of `doc`, this state's document. Keeps what
  // it read, so that the next state starts from there.
  items(doc) {
    if (this.blocks === null) {
      this.blocks = holdingBlocks(doc);
    } else if (this.maps.length || this.dirty.length) {
      const size = doc.content.size;
      // The blocks a range touches, or that end or begin at its edges; the
      // same test for the blocks kept and those read again.
      const spans = this.dirty.map(([from, to]) => [Math.max(0, from - 1), Math.min(size, to + 1)]);
      const touches = (start, end) => spans.some(([from, to]) => end > from && start < to);
      const blocks = this.moved(this.maps).filter(({ node, offset }) => !touches(offset, offset + node.nodeSize));
      const read = new Set();
      for (const [from, to] of spans) {
        if (to <= from) continue;
        doc.nodesBetween(from, to, (node, offset) => {
          if (!read.has(offset) && unreferencedInBlock(node).length) blocks.push({ node, offset });
          read.add(offset);
          return false;
        });
      }
      this.blocks = blocks.sort((a, b) => a.offset - b.offset);
    }
    this.maps = [];
    this.dirty = [];
    return itemsOf(this.blocks);
  }
}

export const UNREFERENCED_TASKS = new PluginKey('TAVRIK_UNREFERENCED_TASKS');

export function unreferencedTasksPlugin() {
  return new Plugin({
    key: UNREFERENCED_TASKS,
    state: {
      init: () => new Tracked(null, [], []),
      apply: (tr, tracked) => tracked.after(tr),
    },
  });
}

// The unreferenced task items of `state`'s document: from the plugin where
// the state has it, else from a walk of the document.
export function unreferencedTasksOf(state) {
  const tracked = UNREFERENCED_TASKS.getState(state);
  return tracked ? tracked.items(state.doc) : unreferencedTasks(state.doc);
}
