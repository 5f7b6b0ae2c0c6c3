// Which of a long note's blocks the engine lays out and paints: those near
// the view, near the selection's ends and at the note's two ends. The rest
// are taken out of layout (display: none), each run of them replaced by a
// margin of their summed remembered heights on the shown block after it, so
// the note keeps its height and every shown block its place. The engine
// walks every laid-out block on every frame, and each block under
// content-visibility is a box of its own: a cost of the whole note on every
// key. The blocks are chosen at most once a frame, on scrolling and
// selection changes, and right after each view update for the selection (a
// scroll to the selection and the selection set into the page land on shown
// blocks), by a rule of a few ranges of positions among the editable root's
// children.
import { domSelectionEnds, sameSelectionEnds } from './selection-ends.js';

const AROUND_VIEW = 50; // blocks shown before and after those in view
const AROUND_SELECTION = 20;
const AT_ENDS = 20; // Ctrl+Home and Ctrl+End land in shown blocks
// A run of blocks changed at once from which they are taken out of layout
// before the view puts them in the page (see prepare).
const LONG_RUN = 2 * AROUND_VIEW;
const MOST_IN_VIEW = 400;
const ESTIMATE_EM = 2.5; // the height of a kind of block never laid out
const ROOT_SELECTOR = 'html[data-long-note] .milkdown .ProseMirror >';

// Merged, sorted ranges [from, to] of 1-based child positions.
export function mergedRanges(ranges) {
  const sorted = ranges.filter(([from, to]) => to >= from).sort((a, b) => a[0] - b[0]);
  const merged = [];
  for (const [from, to] of sorted) {
    const last = merged[merged.length - 1];
    if (last && from <= last[1] + 1) last[1] = Math.max(last[1], to);
    else merged.push([from, to]);
  }
  return merged;
}

// The runs of positions in 1..count outside the merged ranges `shown`.
export function hiddenRanges(shown, count) {
  const hidden = [];
  let next = 1;
  for (const [from, to] of shown) {
    if (from > next) hidden.push([next, Math.min(from - 1, count)]);
    next = Math.max(next, to + 1);
  }
  if (next <= count) hidden.push([next, count]);
  return hidden.filter(([from, to]) => to >= from);
}

// The rule for the shown ranges, the hidden runs and the margins standing
// for them (`spacers`: [position, px]). Screen only: a printed note is laid
// out whole.
export function nearBlocksRule(shown, hidden = [], spacers = []) {
  if (!shown.length) return '';
  const nth = ([from, to]) => `${ROOT_SELECTOR} :nth-child(n+${from}):nth-child(-n+${to})`;
  let rule = `${shown.map(nth).join(',\n')} { content-visibility: visible; }\n`;
  if (hidden.length) rule += `${hidden.map(nth).join(',\n')} { display: none !important; }\n`;
  for (const [at, px] of spacers) rule += `${ROOT_SELECTOR} :nth-child(${at}) { margin-top: ${px.toFixed(2)}px !important; }\n`;
  return `@media screen {\n${rule}}\n`;
}

// Two adjoining vertical margins as the engine collapses them.
export function collapsed(a, b) {
  return Math.max(a, b, 0) + Math.min(a, b, 0);
}

// Where two documents' top-level nodes differ, by identity from both ends:
// `start` nodes kept before, the changed run [start, oldEnd) of the old
// list became [start, newEnd) of the new one. Once a key in a long note: on
// the fragments' arrays.
export function changedSpan(before, after) {
  const a = before.content.content;
  const b = after.content.content;
  const shorter = Math.min(a.length, b.length);
  let start = 0;
  while (start < shorter && a[start] === b[start]) start++;
  let end = 0;
  while (end < shorter - start && a[a.length - 1 - end] === b[b.length - 1 - end]) end++;
  return { start, oldEnd: a.length - end, newEnd: b.length - end };
}

// A 1-based position of the old list in the new one: one in the changed run
// stays in what replaced it.
export function mappedPosition(position, span) {
  if (position <= span.start) return position;
  if (position > span.oldEnd) return position + span.newEnd - span.oldEnd;
  return Math.min(Math.max(position, span.start + 1), Math.max(span.start + 1, span.newEnd));
}

// The plugin of the editor that tells the blocks each view update.
export function nearBlocksPluginSpec(nearBlocks) {
  return { view: () => ({ update: (view, previous) => nearBlocks()?.settle(view, previous) }) };
}

export class NearBlocks {
  // `editable`: the editable root, read when the blocks are chosen.
  constructor(editable) {
    this.editable = editable;
    this.style = document.createElement('style');
    this.style.id = 'tavrik-near-blocks';
    document.head.appendChild(this.style);
    this.frame = 0;
    this.viewMoved = true;
    this.view = null; // [from, to] of the blocks shown around the view
    this.cached = new Map(); // block element -> its last known position
    this.rule = '';
    this.editor = null; // the editor view, as last told by settle
    this.estimate = 40;
    this.reset();
    // Block element -> { height, measured, kind }: the height it had when
    // last laid out, or the estimate it was first given.
    this.blocks = new WeakMap();
    this.kinds = new Map(); // kind -> { top, bottom, heights, measured }
    this.runs = new Map(); // first hidden block -> the run's place model
    const moved = () => {
      this.viewMoved = true;
      this.schedule();
    };
    window.addEventListener('scroll', moved, { capture: true, passive: true });
    window.addEventListener('resize', moved, { passive: true });
    this.seen = undefined; // the selection's ends when the blocks were last chosen
    document.addEventListener('selectionchange', () => {
      if (!sameSelectionEnds(this.seen, domSelectionEnds())) this.schedule();
    });
  }

  reset() {
    this.shown = null; // the merged ranges of the rule written
    this.count = 0; // the number of blocks it was written for
    this.hidden = []; // its hidden runs: { from, to, tops, heights, span }
    this.spacerBlocks = new Set();
    this.stale = false;
    this.kept = false;
  }

  // After the document or its length class changed: blocks may have come or
  // gone before the view.
  changed() {
    this.viewMoved = true;
    this.schedule();
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.update();
    });
  }

  long(root) {
    return root && document.documentElement.hasAttribute('data-long-note');
  }

  update() {
    this.seen = domSelectionEnds();
    const root = this.editable();
    if (!this.long(root)) {
      this.view = null;
      this.cached.clear();
      this.runs.clear();
      this.reset();
      this.write('');
      return;
    }
    // The collection keeps its length while the root's own children stay
    // (a key changes text only); childElementCount counts them on each read.
    const count = root.children.length;
    // Not on screen (the Markdown mode): the blocks have no place to tell
    // the view by; the view's range is chosen again once they have.
    const placed = root.getClientRects().length > 0;
    if (!placed) this.view ??= [1, Math.min(count, AROUND_VIEW)];
    let anchor = null;
    if (placed) {
      const [first, last] = this.inView(root, count);
      anchor = first;
      if (this.viewMoved || !this.view) {
        this.viewMoved = false;
        // Moved only once the view comes near the shown range's edge: each
        // move restyles every block.
        const kept = this.view && first.at >= this.view[0] && last.at <= this.view[1]
          && (first.at - this.view[0] >= AROUND_VIEW / 3 || this.view[0] === 1)
          && (this.view[1] - last.at >= AROUND_VIEW / 3 || this.view[1] >= count);
        if (!kept) this.view = [Math.max(1, first.at - AROUND_VIEW), Math.min(count, last.at + AROUND_VIEW)];
      }
    }
    const ranges = this.ranges(root, count);
    this.apply(root, count, ranges, { placed, anchor });
  }

  // The ends, the view's blocks and the selection's: those of the page's
  // selection and of the editor's (the caret stays laid out also while the
  // focus is elsewhere).
  ranges(root, count) {
    const ranges = [[1, AT_ENDS], [count - AT_ENDS + 1, count], this.view];
    // The blocks around a selection's two ends are shown, not those between:
    // a selection of all of a note would lay out every block on every frame.
    // The editor makes the edits over a selection of more than one block
    // itself, on its document, and the engine draws the selection's look on
    // the blocks in view, which are laid out.
    const selection = getSelection();
    const ends = [this.position(root, selection?.anchorNode, selection?.anchorOffset),
      this.position(root, selection?.focusNode, selection?.focusOffset)].filter((end) => end !== null);
    ranges.push(...aroundEnds(ends));
    if (this.editor?.dom === root) ranges.push(...aroundEnds(selectionEnds(this.editor.state.selection)));
    return ranges;
  }

  // Right after the view put a new state in the page, before it scrolls to
  // the selection or anyone reads a place: the blocks keep their ranges
  // across the change and the selection's blocks are shown. Adds only, and
  // reads no layout; the next frame's update chooses again.
  settle(view, previous) {
    const root = view.dom;
    this.editor = view;
    if (!this.long(root) || !this.shown) return;
    const { count, shown, span, mapped } = this.mapped(previous.doc, view.state.doc);
    if (span) {
      if (this.view) this.view = mapped(this.view);
      // A hidden run changed within is summed again.
      for (const [from, to] of hiddenRanges(mergedRanges(shown.map((range) => [...range])), count)) {
        if (from <= span.newEnd && to > span.start && this.runs.delete(root.children[from - 1])) this.stale = true;
      }
    }
    this.apply(root, count, this.settledRanges(shown, count, view.state.selection), { placed: false, anchor: null });
  }

  // Before the view puts `state` in the page: a long run of blocks coming
  // in at once (an undo of a cut of all of the note, a long paste) is
  // taken out of layout but for those settle will show. The view sets the
  // selection into the page before settle is told, and the engine lays
  // out every block in the page to place it: minutes for a note's worth of
  // blocks never chosen for. The rule has no margins for the hidden runs
  // (their blocks are not in the page yet to be summed); settle writes them
  // before the next frame.
  prepare(view, state) {
    const root = view.dom;
    if (!this.long(root) || !this.shown || view.state.doc === state.doc) return;
    const { count, shown, span } = this.mapped(view.state.doc, state.doc);
    if (span.newEnd - span.start <= LONG_RUN) return;
    const ranges = mergedRanges(this.settledRanges(shown, count, state.selection)
      .map(([from, to]) => [Math.max(1, from), Math.min(count, to)]));
    this.write(nearBlocksRule(ranges, hiddenRanges(ranges, count)));
    this.stale = true;
    styleBeforeSelection(view);
  }

  // The shown ranges carried from the document `before` to `after`, and the
  // number of blocks then (the root's children are the document's: counting
  // them in the page walks them all, twice a key); `mapped` carries a range
  // across, `span` is the changed run (null for the same document).
  mapped(before, after) {
    const count = Math.max(0, this.count + after.childCount - before.childCount);
    if (before === after) return { count, shown: this.shown, span: null, mapped: (range) => range };
    const span = changedSpan(before, after);
    const mapped = count === this.count ? (range) => range
      : (range) => range.map((position) => Math.min(count, mappedPosition(position, span)));
    return { count, shown: this.shown.map(mapped), span, mapped };
  }

  settledRanges(shown, count, selection) {
    return [...shown, [1, AT_ENDS], [count - AT_ENDS + 1, count], ...aroundEnds(selectionEnds(selection))];
  }

  // Shows the block that holds `element` and those around it, before a
  // scroll to it.
  reveal(element) {
    const root = this.editable();
    if (!this.long(root) || !root.contains(element)) return;
    const at = this.position(root, element, 0);
    if (at === null) return;
    const count = root.children.length;
    this.view = [Math.max(1, at - AROUND_VIEW), Math.min(count, at + AROUND_VIEW)];
    this.viewMoved = false;
    this.apply(root, count, this.ranges(root, count), { placed: root.getClientRects().length > 0, anchor: null });
  }

  // Writes the rule for `ranges`. Blocks leaving the layout are measured
  // first (`placed`: the editor is laid out); `anchor`, the block at the
  // view's top and where it was, is put back there.
  apply(root, count, ranges, { placed, anchor }) {
    const shown = mergedRanges(ranges.map(([from, to]) => [Math.max(1, from), Math.min(count, to)]));
    // The benchmark's road before: far blocks kept in layout, hidden by
    // content-visibility alone.
    const kept = document.documentElement.hasAttribute('data-far-blocks-kept');
    if (count === this.count && this.shown && sameRanges(shown, this.shown) && !this.stale && kept === this.kept) return;
    this.stale = false;
    this.kept = kept;
    const children = root.children;
    this.estimate = ESTIMATE_EM * (parseFloat(getComputedStyle(document.documentElement).fontSize) || 16);
    if (placed && this.shown && count === this.count) {
      for (const [from, to] of hiddenRanges(shown, count)) {
        for (const [shownFrom, shownTo] of this.shown) {
          for (let at = Math.max(from, shownFrom); at <= Math.min(to, shownTo); at++) this.measure(children[at - 1]);
        }
      }
    }
    const spacerBlocks = new Set();
    const hidden = [];
    const spacers = [];
    for (const [from, to] of kept ? [] : hiddenRanges(shown, count)) {
      const before = children[from - 2];
      const after = children[to];
      // The two ends are always shown: a run has a shown block either side.
      if (!before || !after) continue;
      const run = this.run(children, from, to, before, after);
      hidden.push(run);
      spacers.push([to + 1, run.span]);
      spacerBlocks.add(after);
    }
    this.write(nearBlocksRule(shown, hidden.map((run) => [run.from, run.to]), spacers));
    this.shown = shown;
    this.count = count;
    this.hidden = hidden;
    this.spacerBlocks = spacerBlocks;
    if (anchor) {
      const now = children[anchor.at - 1]?.getBoundingClientRect().top;
      if (now !== undefined && Math.abs(now - anchor.top) > 0.5) window.scrollBy(0, now - anchor.top);
    }
  }

  // The place model of the hidden run [from, to] (1-based) between the shown
  // blocks `before` and `after`: each block's top from the bottom of
  // `before`, and the run's whole span to the top of `after`, margins
  // collapsed as the engine would.
  run(children, from, to, before, after) {
    const first = children[from - 1];
    const known = this.runs.get(first);
    if (known && known.last === children[to - 1] && known.to - known.from === to - from && known.after === after
      && known.before === before) {
      return Object.assign(known, { from, to });
    }
    const length = to - from + 1;
    const tops = new Float64Array(length);
    const heights = new Float64Array(length);
    let y = 0;
    let bottom = this.margins(before).bottom;
    for (let i = 0; i < length; i++) {
      const block = this.block(children[from - 1 + i]);
      y += collapsed(bottom, block.kind.top);
      tops[i] = y;
      heights[i] = block.height;
      y += block.height;
      bottom = block.kind.bottom;
    }
    y += collapsed(bottom, this.margins(after).top);
    const run = { from, to, tops, heights, span: y, last: children[to - 1], before, after };
    if (this.runs.size > 16) this.runs.clear();
    this.runs.set(first, run);
    return run;
  }

  // The kind of a block: its margins (those of its kind's first block not
  // carrying a run's margin) and the heights seen of its kind.
  kindOf(element) {
    const key = `${element.tagName}.${element.className}`;
    let kind = this.kinds.get(key);
    if (!kind) {
      const style = getComputedStyle(element);
      kind = { top: parseFloat(style.marginTop) || 0, bottom: parseFloat(style.marginBottom) || 0, heights: 0, measured: 0 };
      if (this.spacerBlocks.has(element)) kind.top = 0;
      else this.kinds.set(key, kind);
    }
    return kind;
  }

  margins(element) {
    return this.blocks.get(element)?.kind ?? this.kindOf(element);
  }

  // A block's record: its height when last laid out or, never laid out, its
  // kind's mean height then, kept so that the runs' spans hold still.
  block(element) {
    let block = this.blocks.get(element);
    if (!block) {
      const kind = this.kindOf(element);
      block = { height: kind.measured ? kind.heights / kind.measured : this.estimate, measured: false, kind };
      this.blocks.set(element, block);
    }
    return block;
  }

  measure(element) {
    if (!element) return;
    const height = element.getBoundingClientRect().height;
    const block = this.block(element);
    if (!block.measured) {
      block.kind.heights += height;
      block.kind.measured++;
    }
    block.height = height;
    block.measured = true;
  }

  write(rule) {
    if (rule === this.rule) return;
    this.rule = rule;
    this.style.textContent = rule;
  }

  // The first and last blocks in the view, as { at: 1-based position, top }:
  // the blocks lie one under another, the hidden ones where their runs'
  // models put them, so by halving.
  inView(root, count) {
    if (count === 0) return [{ at: 1, top: 0 }, { at: 1, top: 0 }];
    const children = root.children;
    const runs = this.count === count ? this.hidden : [];
    const laidOut = (from, to, limit) => {
      if (to < from) return { at: from, top: children[from - 1]?.getBoundingClientRect().top ?? 0 };
      let low = from - 1;
      let high = to - 1;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (children[middle].getBoundingClientRect().bottom < limit) low = middle + 1;
        else high = middle;
      }
      return { at: low + 1, top: children[low].getBoundingClientRect().top };
    };
    const below = (limit) => {
      let from = 1;
      for (const run of runs) {
        const base = children[run.from - 2].getBoundingClientRect().bottom;
        if (base >= limit) return laidOut(from, run.from - 1, limit);
        let low = 0;
        let high = run.to - run.from + 1;
        while (low < high) {
          const middle = (low + high) >> 1;
          if (base + run.tops[middle] + run.heights[middle] < limit) low = middle + 1;
          else high = middle;
        }
        if (low <= run.to - run.from) return { at: run.from + low, top: base + run.tops[low] };
        from = run.to + 1;
      }
      return laidOut(from, count, limit);
    };
    const first = below(0);
    const last = below(window.innerHeight);
    // Blocks of no height (those not yet chosen) would make a view of the
    // whole note.
    if (last.at < first.at) return [first, first];
    return [first, last.at > first.at + MOST_IN_VIEW ? { at: first.at + MOST_IN_VIEW, top: last.top } : last];
  }

  // The 1-based position of the block that holds the point (`node`,
  // `offset`), or null.
  position(root, node, offset) {
    if (!node || !root.contains(node)) return null;
    if (node === root) return Math.max(1, Math.min(root.children.length, offset));
    let block = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
    while (block && block.parentElement !== root) block = block.parentElement;
    if (!block) return null;
    const children = root.children;
    const known = this.cached.get(block);
    if (known !== undefined && children[known] === block) return known + 1;
    const at = Array.prototype.indexOf.call(children, block);
    if (at < 0) return null;
    if (this.cached.size > 64) this.cached.clear();
    this.cached.set(block, at);
    return at + 1;
  }
}

// The view writes the blocks coming in, then sets its selection into the
// page. The engine's style pass that setting a selection runs over a long run
// of blocks just come in costs many times the pass run on its own (18,000
// blocks: a minute and more, against a fifth of a second): the pass is run
// first, through the editor's own record of the page's selection, once.
function styleBeforeSelection(view) {
  const tracked = view.domSel;
  if (!tracked || typeof tracked.sync !== 'function' || Object.hasOwn(tracked, 'sync')) return;
  tracked.sync = function sync(...args) {
    delete this.sync;
    if (view.dom.lastElementChild) void getComputedStyle(view.dom.lastElementChild).display;
    void view.dom.offsetHeight;
    return this.sync(...args);
  };
}

// The 1-based positions of the top-level blocks of a selection's two ends.
function selectionEnds(selection) {
  return [selection.$anchor.index(0) + 1, selection.$head.index(0) + 1];
}

// The ranges shown for a selection's ends: around each end or, on the
// benchmark's road before, from the first end to the last.
function aroundEnds(ends) {
  if (!ends.length) return [];
  if (document.documentElement.hasAttribute('data-selected-blocks-shown')) {
    return [[Math.min(...ends) - AROUND_SELECTION, Math.max(...ends) + AROUND_SELECTION]];
  }
  return ends.map((end) => [end - AROUND_SELECTION, end + AROUND_SELECTION]);
}

function sameRanges(a, b) {
  return a.length === b.length && a.every(([from, to], i) => from === b[i][0] && to === b[i][1]);
}
