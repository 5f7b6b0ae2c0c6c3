// Which of a long note's blocks the engine lays out and paints: those near
// the view, near the selection's ends and at the note's two ends. The rest
// keep their place at their last laid-out height (content-visibility:
// hidden, page.css). The engine checks each block under
// content-visibility: auto against the view on every frame, a cost of the
// whole note on every key; these blocks are chosen at most once a frame, on
// scrolling and selection changes, by a rule of a few ranges of positions
// among the editable root's children.
const AROUND_VIEW = 50; // blocks shown before and after those in view
const AROUND_SELECTION = 20;
const AT_ENDS = 20; // Ctrl+Home and Ctrl+End land in shown blocks
const MOST_IN_VIEW = 400;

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

export function nearBlocksRule(ranges) {
  if (!ranges.length) return '';
  const selectors = ranges.map(([from, to]) =>
    `html[data-long-note] .milkdown .ProseMirror > :nth-child(n+${from}):nth-child(-n+${to})`);
  return `${selectors.join(',\n')} { content-visibility: visible; }\n`;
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
    const moved = () => {
      this.viewMoved = true;
      this.schedule();
    };
    window.addEventListener('scroll', moved, { capture: true, passive: true });
    window.addEventListener('resize', moved, { passive: true });
    document.addEventListener('selectionchange', () => this.schedule());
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

  update() {
    const root = this.editable();
    if (!root || !document.documentElement.hasAttribute('data-long-note')) {
      this.view = null;
      this.cached.clear();
      this.write('');
      return;
    }
    const count = root.childElementCount;
    // Not on screen (the Markdown mode): the blocks have no place to tell
    // the view by; the view's range is chosen again once they have.
    const placed = root.getClientRects().length > 0;
    if (!placed) this.view ??= [1, Math.min(count, AROUND_VIEW)];
    if (placed && (this.viewMoved || !this.view)) {
      this.viewMoved = false;
      const [first, last] = this.inView(root, count);
      // Moved only once the view comes near the shown range's edge: each move
      // restyles every block.
      const kept = this.view && first >= this.view[0] && last <= this.view[1]
        && (first - this.view[0] >= AROUND_VIEW / 3 || this.view[0] === 1)
        && (this.view[1] - last >= AROUND_VIEW / 3 || this.view[1] >= count);
      if (!kept) this.view = [Math.max(1, first - AROUND_VIEW), Math.min(count, last + AROUND_VIEW)];
    }
    const ranges = [[1, AT_ENDS], [count - AT_ENDS + 1, count], this.view];
    // A selection's blocks are all shown, as the engine showed blocks under
    // content-visibility: auto: its own editing over a selection reaches only
    // blocks laid out.
    const selection = getSelection();
    const anchor = this.position(root, selection?.anchorNode, selection?.anchorOffset);
    const focus = this.position(root, selection?.focusNode, selection?.focusOffset);
    if (anchor || focus) {
      const ends = [anchor ?? focus, focus ?? anchor];
      ranges.push([Math.min(...ends) - AROUND_SELECTION, Math.max(...ends) + AROUND_SELECTION]);
    }
    this.write(nearBlocksRule(mergedRanges(ranges.map(([from, to]) => [Math.max(1, from), Math.min(count, to)]))));
  }

  write(rule) {
    if (rule === this.rule) return;
    this.rule = rule;
    this.style.textContent = rule;
  }

  // The 1-based positions of the first and last blocks in the view: the
  // blocks lie one under another, so by halving.
  inView(root, count) {
    if (count === 0) return [1, 1];
    const children = root.children;
    const below = (limit) => {
      let low = 0;
      let high = count;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (children[middle].getBoundingClientRect().bottom < limit) low = middle + 1;
        else high = middle;
      }
      return Math.min(low, count - 1);
    };
    const first = below(0);
    // Blocks of no height (hidden ones) would make a view of the whole note.
    const last = Math.min(Math.max(first, below(window.innerHeight)), first + MOST_IN_VIEW);
    return [first + 1, last + 1];
  }

  // The 1-based position of the block that holds the point (`node`,
  // `offset`), or null.
  position(root, node, offset) {
    if (!node || !root.contains(node)) return null;
    if (node === root) return Math.max(1, Math.min(root.childElementCount, offset));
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
