// Moving blocks: the handle beside the block under the pointer (the kit's
// block plugin drags it), its "+" button, the overlay of places that the
// "move-block" command opens, and reordering by a long press on touch
// screens.
import { editorViewCtx } from '@milkdown/kit/core';
import { block, blockConfig, BlockProvider } from '@milkdown/kit/plugin/block';
import { Plugin, PluginKey, Selection, TextSelection } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';
import { closeHistory } from '@milkdown/kit/prose/history';
import { post, text } from './host.js';

const root = document.documentElement;
const SVG = 'http://www.w3.org/2000/svg';

// ----- Block ranges and moves.

// The unit that moves for a position: the innermost list item of a list with
// more than one item, else the top-level block.
export function blockRange(doc, pos) {
  const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
  let depth = 0;
  for (let d = $pos.depth; d >= 2; d--) {
    if ($pos.node(d).type.name === 'list_item' && $pos.node(d - 1).childCount > 1) {
      depth = d;
      break;
    }
  }
  let from;
  let to;
  let parentStart;
  let parent;
  if (depth) {
    from = $pos.before(depth);
    to = $pos.after(depth);
    parent = $pos.node(depth - 1);
    parentStart = $pos.start(depth - 1);
  } else if ($pos.depth >= 1) {
    from = $pos.before(1);
    to = $pos.after(1);
    parent = doc;
    parentStart = 0;
  } else {
    const node = doc.nodeAt(pos);
    if (!node) return null;
    from = pos;
    to = pos + node.nodeSize;
    parent = doc;
    parentStart = 0;
  }
  const node = doc.nodeAt(from);
  if (!node || !node.isBlock) return null;
  const boundaries = [];
  let at = parentStart;
  const push = (position) => { if (position !== from && position !== to) boundaries.push(position); };
  push(at);
  parent.forEach((child) => {
    at += child.nodeSize;
    push(at);
  });
  return { from, to, boundaries };
}

// Moves the block at from..to to `target` as one undo step; false when the
// move is not possible.
export function moveBlock(view, from, to, target) {
  if (target >= from && target <= to) return false;
  const { state } = view;
  const node = state.doc.nodeAt(from);
  if (!node || !node.isBlock || from + node.nodeSize !== to) return false;
  const $from = state.doc.resolve(from);
  const $target = state.doc.resolve(target);
  if ($from.depth !== $target.depth || $from.parent !== $target.parent) return false;
  const parent = $from.parent;
  const index = $from.index();
  const rest = parent.copy(parent.content.cut(0, $from.parentOffset).append(parent.content.cut($from.parentOffset + node.nodeSize)));
  const targetIndex = $target.index() > index ? $target.index() - 1 : $target.index();
  if (!parent.canReplace(index, index + 1) || !rest.canReplaceWith(targetIndex, targetIndex, node.type)) return false;
  const tr = state.tr.delete(from, to);
  const mapped = tr.mapping.map(target);
  tr.insert(mapped, node);
  tr.setSelection(Selection.near(tr.doc.resolve(Math.min(mapped + 1, tr.doc.content.size))));
  tr.scrollIntoView();
  // A step of its own in the undo history, merged neither with the typing
  // before it nor with what follows.
  view.dispatch(closeHistory(tr));
  view.dispatch(closeHistory(view.state.tr));
  return true;
}

// ----- The handle.

const lastVisible = (element, editorDom) => {
  for (let node = element; node && node !== editorDom; node = node.parentElement) {
    for (let next = node.nextElementSibling; next; next = next.nextElementSibling) {
      const style = getComputedStyle(next);
      if (style.display === 'none' || next.getBoundingClientRect().height <= 0) continue;
      const emptyLast = next.tagName === 'P' && !next.nextElementSibling && next.textContent.trim() === '' && !next.querySelector('img');
      if (emptyLast) continue;
      return false;
    }
  }
  return true;
};

function firstLine(element) {
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.data.trim() === '' || node.parentElement?.closest('[data-type="html"]')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) if (rect.width > 0 && rect.height > 0) return rect;
  }
  return null;
}

class HandleView {
  constructor(ctx) {
    this.ctx = ctx;
    const handle = document.createElement('div');
    handle.className = 'tavrik-block-handle';
    handle.setAttribute('aria-label', text('Drag paragraph', 'Przeciągnij akapit'));
    handle.dataset.last = 'false';
    const icon = document.createElementNS(SVG, 'svg');
    icon.setAttribute('viewBox', '0 0 16 16');
    icon.setAttribute('aria-hidden', 'true');
    for (const [cx, cy] of [[5, 5], [11, 5], [5, 11], [11, 11]]) {
      const dot = document.createElementNS(SVG, 'circle');
      dot.setAttribute('cx', cx);
      dot.setAttribute('cy', cy);
      dot.setAttribute('r', '1.5');
      icon.append(dot);
    }
    const add = document.createElement('button');
    add.type = 'button';
    add.className = 'tavrik-block-add';
    add.textContent = '+';
    add.draggable = false;
    add.setAttribute('aria-label', text('Add element at the end', 'Dodaj element na końcu'));
    add.addEventListener('pointerdown', (event) => { event.preventDefault(); event.stopPropagation(); });
    add.addEventListener('mousedown', (event) => event.stopPropagation());
    add.addEventListener('click', (event) => { event.preventDefault(); event.stopPropagation(); this.addAtEnd(); });
    handle.append(icon, add);
    this.handle = handle;
    this.provider = new BlockProvider({
      ctx,
      content: handle,
      getOffset: () => 4,
      getPlacement: () => 'left',
      getPosition: ({ active, editorDom }) => this.position(active.el, editorDom),
    });
    const hide = () => this.provider.hide();
    this.hide = hide;
    this.onLeave = (event) => {
      const to = event.relatedTarget;
      const view = ctx.get(editorViewCtx);
      if (to instanceof Node && (view.dom.contains(to) || handle.contains(to))) return;
      hide();
    };
    this.attached = null;
    window.addEventListener('blur', hide);
    window.addEventListener('scroll', hide, true);
    window.addEventListener('resize', hide);
    handle.addEventListener('mouseleave', this.onLeave);
    this.provider.update();
  }

  position(element, editorDom) {
    const last = lastVisible(element, editorDom) ? 'true' : 'false';
    if (this.handle.dataset.last !== last) this.handle.dataset.last = last;
    const line = firstLine(element);
    const style = getComputedStyle(element);
    const fontSize = parseFloat(style.fontSize) || 16;
    const lineHeight = parseFloat(style.lineHeight) || fontSize * 1.4;
    const item = element.closest('.milkdown-list-item-block') ?? element;
    const checkbox = item.querySelector('.label-wrapper');
    const box = element.getBoundingClientRect();
    const anchor = checkbox?.getBoundingClientRect() ?? line ?? box;
    const editorLeft = editorDom.getBoundingClientRect().left;
    const x = Math.max(editorLeft + 36, anchor.left - 6);
    const y = line ? line.top : box.top;
    const height = line ? line.height : lineHeight;
    return { x, y, left: x, top: y, right: x, bottom: y + height, width: 0, height };
  }

  update() {
    const view = this.ctx.get(editorViewCtx);
    if (this.attached !== view.dom) {
      this.attached?.removeEventListener('mouseleave', this.onLeave);
      view.dom.addEventListener('mouseleave', this.onLeave);
      this.attached = view.dom;
    }
    this.provider.update();
  }

  addAtEnd() {
    const view = this.ctx.get(editorViewCtx);
    if (!view.editable) return;
    const { state } = view;
    const paragraph = state.schema.nodes.paragraph;
    const last = state.doc.lastChild;
    const tr = state.tr;
    let caret;
    if (!last || last.type !== paragraph || last.content.size > 0) {
      const at = state.doc.content.size;
      tr.insert(at, paragraph.create());
      caret = at + 1;
    } else {
      caret = Math.max(1, state.doc.content.size - 1);
    }
    tr.setSelection(TextSelection.create(tr.doc, caret)).scrollIntoView();
    view.dispatch(tr);
    view.focus();
    this.provider.hide();
    requestAnimationFrame(() => {
      const element = view.dom.lastElementChild;
      const rect = (element ?? view.dom).getBoundingClientRect();
      post('menu', { menu: 'insert', x: rect.left, y: rect.bottom });
    });
  }

  destroy() {
    window.removeEventListener('blur', this.hide);
    window.removeEventListener('scroll', this.hide, true);
    window.removeEventListener('resize', this.hide);
    this.attached?.removeEventListener('mouseleave', this.onLeave);
    this.provider.destroy();
    this.handle.remove();
  }
}

// The kit's block plugin with the page's handle; blocks inside tables and
// quotes are dragged with their table or quote.
export function configureBlockHandle(editor) {
  // The kit finds the block from a point in the middle of the editor. A
  // block that does not reach the pointer's height gives way to the block
  // around it (a task card's open area stands for the end of its item, in
  // its nested list), and so does a block beside the checkbox the pointer is
  // on: its handle would cover that checkbox.
  let pointer = null;
  document.addEventListener('pointermove', (event) => { pointer = { x: event.clientX, y: event.clientY }; }, true);
  const underPointer = (ctx, pos) => {
    if (pointer === null) return true;
    const element = ctx.get(editorViewCtx).nodeDOM(pos.pos);
    if (!(element instanceof HTMLElement)) return true;
    const box = element.getBoundingClientRect();
    if (box.height > 0 && (pointer.y < box.top || pointer.y > box.bottom)) return false;
    const checkbox = document.elementFromPoint(pointer.x, pointer.y)?.closest('.label-wrapper');
    return !checkbox || element.contains(checkbox);
  };
  editor.config((ctx) => {
    ctx.set(blockConfig.key, {
      filterNodes: (pos) => {
        for (let d = pos.depth; d > 0; d--) if (['table', 'blockquote'].includes(pos.node(d).type.name)) return false;
        return pos.depth === 0 || underPointer(ctx, pos);
      },
    });
    ctx.set(block.key, { view: () => new HandleView(ctx) });
  });
  editor.use(block);
}

// ----- Touch reordering and the place overlay.

const DRAG_KEY = new PluginKey('tavrik-touch-drag');
const CONTROLS = 'button, a, input, select, textarea, [contenteditable="false"], .tavrik-column-divider';

// The drag source and the block being placed are marked by decorations, so
// that a redraw of the block keeps its class.
const MARKS = { 'touch-drag-decoration': 'tavrik-touch-drag-source', 'tavrik-moving-block': 'tavrik-moving-block' };

export const dragDecorations = new Plugin({
  key: DRAG_KEY,
  state: {
    init: () => ({}),
    apply(tr, marks) {
      let next = marks;
      for (const [meta, className] of Object.entries(MARKS)) {
        const range = tr.getMeta(meta);
        if (range === undefined) {
          if (next[className]) next = { ...next, [className]: { from: tr.mapping.map(next[className].from, 1), to: tr.mapping.map(next[className].to, -1) } };
          continue;
        }
        next = { ...next, [className]: range };
      }
      return next;
    },
  },
  props: {
    decorations(state) {
      const marks = DRAG_KEY.getState(state);
      const decorations = Object.entries(marks)
        .filter(([, range]) => range && range.to > range.from)
        .map(([className, range]) => Decoration.node(range.from, range.to, { class: className }));
      return decorations.length ? DecorationSet.create(state.doc, decorations) : DecorationSet.empty;
    },
  },
});

// A decoration change only: kept out of the undo history.
const mark = (view, meta, range) => view.dispatch(view.state.tr.setMeta(meta, range).setMeta('addToHistory', false));

const coarse = window.matchMedia ? window.matchMedia('(pointer: coarse)') : null;

export class TouchController {
  constructor(view) {
    this.view = view; // () => EditorView
    this.enabled = true;
    this.overlay = null;
    this.press = null;
    this.drag = null;
    this.timer = null;
    this.frame = null;
    this.suppressUntil = 0;
    this.pointerTouch = coarse?.matches === true;
    coarse?.addEventListener?.('change', () => { this.pointerTouch = coarse.matches; this.updateMode(); });
    document.addEventListener('pointerdown', (event) => {
      this.pointerTouch = event.pointerType === 'touch' || event.pointerType === 'pen';
      this.updateMode();
    }, true);
    this.updateMode();
  }

  get touchMode() {
    if (window.TAVRIK_TOUCH !== undefined && window.TAVRIK_TOUCH !== null) return window.TAVRIK_TOUCH === true;
    return this.pointerTouch;
  }

  updateMode() {
    root.classList.toggle('tavrik-touch-editor', this.touchMode);
  }

  attach() {
    const dom = this.view().dom;
    dom.addEventListener('touchstart', (event) => this.onTouchStart(event), { passive: true });
    window.addEventListener('touchmove', (event) => this.onTouchMove(event), { capture: true, passive: false });
    window.addEventListener('touchend', (event) => this.onTouchEnd(event), { capture: true, passive: false });
    window.addEventListener('touchcancel', () => this.cancelDrag(), true);
    window.addEventListener('blur', () => this.cancelDrag());
    document.addEventListener('visibilitychange', () => { if (document.hidden) this.cancelDrag(); });
    document.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      if (this.drag || this.press) this.cancelDrag();
    });
    dom.addEventListener('dragstart', (event) => { if (this.touchMode) event.preventDefault(); });
    dom.addEventListener('contextmenu', (event) => { if (this.drag) event.preventDefault(); });
    dom.addEventListener('click', (event) => {
      if (performance.now() < this.suppressUntil) {
        event.preventDefault();
        event.stopPropagation();
      }
    }, true);
  }

  // Seen by the editor for every new state: a change of the document or of
  // editability ends a drag.
  viewUpdated() {
    const view = this.view();
    const running = this.drag ?? this.press;
    if (running && (view.state.doc !== running.doc || !view.editable)) this.cancelDrag();
    if (this.overlay && !view.editable) this.closeOverlay();
  }

  setEnabled(flag) {
    this.enabled = flag !== false;
    if (!this.enabled) this.cancel();
  }

  cancel() {
    this.closeOverlay();
    this.cancelDrag();
  }

  // ----- Choosing a place.

  start() {
    this.cancel();
    const view = this.view();
    if (!view.editable) return;
    const range = blockRange(view.state.doc, view.state.selection.from);
    if (!range) return;
    const doc = view.state.doc;
    const overlay = document.createElement('div');
    overlay.className = 'tavrik-block-move-overlay';
    const bar = document.createElement('div');
    bar.className = 'tavrik-block-move-bar';
    bar.setAttribute('role', 'status');
    const message = document.createElement('span');
    message.textContent = range.boundaries.length
      ? text('Choose where to move this block', 'Wybierz miejsce dla tego bloku')
      : text('There is no other place for this block', 'Nie ma innego miejsca dla tego bloku');
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.textContent = text('Cancel', 'Anuluj');
    cancel.addEventListener('click', () => this.closeOverlay());
    bar.append(message, cancel);
    overlay.append(bar);
    const targets = range.boundaries.map((boundary, i) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'tavrik-block-move-target';
      button.setAttribute('aria-label', text(`Move here (${i + 1})`, `Przenieś tutaj (${i + 1})`));
      const label = document.createElement('span');
      label.textContent = text('Move here', 'Przenieś tutaj');
      button.append(label);
      button.addEventListener('click', () => {
        const current = this.view();
        const stale = !current.editable || current.state.doc !== doc;
        this.closeOverlay();
        if (stale) return;
        moveBlock(current, range.from, range.to, boundary);
        current.focus();
      });
      overlay.append(button);
      return { button, boundary };
    });
    overlay.addEventListener('pointerdown', (event) => event.preventDefault());
    // Again once the blocks come into view are laid out, in the frame.
    const layout = () => {
      this.layout(bar, targets);
      requestAnimationFrame(() => this.layout(bar, targets));
    };
    const onKey = (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      this.closeOverlay();
    };
    window.addEventListener('scroll', layout, true);
    window.addEventListener('resize', layout);
    document.addEventListener('keydown', onKey, true);
    mark(view, 'tavrik-moving-block', { from: range.from, to: range.to });
    root.classList.add('tavrik-block-moving');
    document.body.append(overlay);
    view.dom.blur();
    this.overlay = {
      element: overlay,
      close: () => {
        window.removeEventListener('scroll', layout, true);
        window.removeEventListener('resize', layout);
        document.removeEventListener('keydown', onKey, true);
        mark(this.view(), 'tavrik-moving-block', null);
        root.classList.remove('tavrik-block-moving');
        root.style.removeProperty('--tavrik-move-bar-height');
        overlay.remove();
      },
    };
    requestAnimationFrame(layout);
  }

  layout(bar, targets) {
    if (!this.overlay) return;
    const view = this.view();
    root.style.setProperty('--tavrik-move-bar-height', `${Math.ceil(bar.getBoundingClientRect().height) + 16}px`);
    const editor = view.dom.getBoundingClientRect();
    const size = view.state.doc.content.size;
    for (const { button, boundary } of targets) {
      // Beside a long note's far blocks, out of layout: offered once they
      // are laid out (the view scrolled there), not at a place they are not.
      const { before, after } = besidePlace(view, boundary);
      button.hidden = before?.getClientRects().length === 0 && after?.getClientRects().length === 0;
      if (button.hidden) continue;
      let top;
      try {
        top = after?.getClientRects().length === 0 ? before.getBoundingClientRect().bottom
          : view.coordsAtPos(boundary, boundary >= size ? -1 : 1).top;
      } catch {
        continue;
      }
      button.style.top = `${top + window.scrollY - 22}px`;
      button.style.left = `${editor.left + window.scrollX + 8}px`;
      button.style.width = `${Math.max(44, editor.width - 16)}px`;
    }
  }

  closeOverlay() {
    const overlay = this.overlay;
    this.overlay = null;
    overlay?.close();
  }

  // ----- Long-press drag.

  onTouchStart(event) {
    this.cancelDrag();
    const view = this.view();
    if (window.TAVRIK_NATIVE_TOUCH_DRAG != null || !this.touchMode || !this.enabled) return;
    if (event.touches.length !== 1 || !view.editable || view.composing) return;
    const touch = event.touches[0];
    if (event.target instanceof Element && event.target.closest(CONTROLS)) return;
    if (!view.state.selection.empty) return;
    const found = view.posAtCoords({ left: touch.clientX, top: touch.clientY });
    if (!found) return;
    this.press = { id: touch.identifier, x: touch.clientX, y: touch.clientY, pos: found.pos, doc: view.state.doc };
    this.timer = setTimeout(() => { this.timer = null; this.begin(false); }, 380);
  }

  onTouchMove(event) {
    if (this.drag) {
      if (this.drag.host) return;
      const touch = [...event.touches].find((t) => t.identifier === this.drag.id);
      if (event.touches.length !== 1 || !touch || !event.cancelable) {
        this.cancelDrag();
        return;
      }
      event.preventDefault();
      this.drag.x = touch.clientX;
      this.drag.y = touch.clientY;
      return;
    }
    if (!this.press) return;
    const touch = [...event.touches].find((t) => t.identifier === this.press.id);
    if (event.touches.length !== 1 || !touch || Math.hypot(touch.clientX - this.press.x, touch.clientY - this.press.y) > 8) this.cancelDrag();
  }

  onTouchEnd(event) {
    if (!this.drag) {
      this.cancelDrag();
      return;
    }
    if (this.drag.host) return;
    const touch = [...event.changedTouches].find((t) => t.identifier === this.drag.id);
    if (!touch) return;
    event.preventDefault();
    this.finish(touch.clientX, touch.clientY);
  }

  // Starts the drag of the block under the press (or the host's point).
  begin(host) {
    const view = this.view();
    const press = this.press;
    if (!press || !view.editable || view.composing || view.state.doc !== press.doc) {
      this.cancelDrag();
      return false;
    }
    const range = blockRange(view.state.doc, press.pos);
    const element = range ? view.nodeDOM(range.from) : null;
    if (!range || !range.boundaries.length || !(element instanceof HTMLElement)) {
      this.cancelDrag();
      return false;
    }
    this.closeOverlay();
    const box = element.getBoundingClientRect();
    const preview = element.cloneNode(true);
    preview.removeAttribute('id');
    for (const withId of preview.querySelectorAll('[id]')) withId.removeAttribute('id');
    preview.classList.add('tavrik-touch-drag-preview');
    preview.contentEditable = 'false';
    preview.style.width = `${box.width}px`;
    preview.style.maxHeight = `${Math.min(180, window.innerHeight / 3)}px`;
    const inner = document.createElement('div');
    inner.className = 'ProseMirror';
    inner.contentEditable = 'false';
    inner.append(preview);
    const surface = document.createElement('div');
    surface.className = 'tavrik-touch-drag-surface milkdown';
    surface.style.width = `${box.width}px`;
    surface.setAttribute('aria-hidden', 'true');
    surface.append(inner);
    const indicator = document.createElement('div');
    indicator.className = 'tavrik-touch-drop-indicator';
    indicator.hidden = true;
    document.body.append(surface, indicator);
    root.classList.add('tavrik-touch-dragging');
    this.press = null;
    this.drag = {
      ...press, host, range, element, preview, surface, indicator, target: null, nearest: null, last: 0,
      offsetX: Math.min(box.width, Math.max(0, press.x - box.left)),
      offsetY: Math.min(50, Math.max(12, press.y - box.top)),
    };
    mark(view, 'touch-drag-decoration', { from: range.from, to: range.to });
    window.getSelection()?.removeAllRanges();
    this.suppressUntil = performance.now() + 800;
    const loop = () => {
      if (!this.drag) return;
      this.step();
      this.frame = requestAnimationFrame(loop);
    };
    this.frame = requestAnimationFrame(loop);
    return true;
  }

  band() {
    const view = this.view();
    let container = null;
    for (let node = view.dom.parentElement; node; node = node.parentElement) {
      const overflow = getComputedStyle(node).overflowY;
      if ((overflow === 'auto' || overflow === 'scroll') && node.scrollHeight > node.clientHeight) {
        container = node;
        break;
      }
    }
    const scroller = container ?? document.scrollingElement;
    const viewport = window.visualViewport;
    let top = viewport ? viewport.offsetTop : 0;
    let bottom = top + (viewport ? viewport.height : window.innerHeight);
    if (container) {
      const box = container.getBoundingClientRect();
      top = Math.max(top, box.top);
      bottom = Math.min(bottom, box.bottom);
    }
    return { scroller, top, bottom };
  }

  step() {
    const drag = this.drag;
    const view = this.view();
    const now = performance.now();
    const dt = Math.min(32, drag.last ? now - drag.last : 16) || 16;
    drag.last = now;
    const band = this.band();
    const speed = scrollSpeed(drag.y, band.top, band.bottom);
    if (speed) band.scroller.scrollTop += speed * dt;
    drag.preview.style.transform = `translate3d(${drag.x - drag.offsetX}px, ${drag.y - drag.offsetY - 12}px, 0) scale(1.02)`;
    const places = [drag.range.from, drag.range.to, ...drag.range.boundaries];
    const editor = view.dom.getBoundingClientRect();
    const candidates = places.map((place) => ({ place, y: placeY(view, place) }));
    drag.nearest = nearestCandidate(candidates, drag.x, drag.y, editor, band, drag.nearest);
    drag.target = drag.nearest && drag.range.boundaries.includes(drag.nearest.place) ? drag.nearest.place : null;
    drag.indicator.hidden = drag.target === null;
    if (drag.target !== null) {
      Object.assign(drag.indicator.style, { left: `${editor.left + 4}px`, top: `${drag.nearest.y}px`, width: `${Math.max(0, editor.width - 8)}px` });
    }
  }

  finish(x, y) {
    const drag = this.drag;
    const view = this.view();
    drag.x = x;
    drag.y = y;
    this.step();
    this.suppressUntil = performance.now() + 500;
    const { range, target, preview } = drag;
    const unchanged = view.state.doc === drag.doc;
    drag.surface.remove();
    drag.indicator.remove();
    const move = view.editable && unchanged && target !== null;
    // The preview stays in the body for its landing.
    Object.assign(preview.style, { position: 'fixed', left: '0', top: '0', zIndex: '1000', pointerEvents: 'none' });
    document.body.append(preview);
    this.drag = { ...drag, surface: { remove() {} }, preview: { remove() {} } };
    this.cancelDrag();
    if (move) moveBlock(view, range.from, range.to, target);
    const place = move ? (target > range.from ? target - (range.to - range.from) : target) : range.from;
    const element = view.nodeDOM(place);
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    if (element instanceof HTMLElement && !reduced && preview.animate) {
      const box = element.getBoundingClientRect();
      const animation = preview.animate([
        { transform: preview.style.transform, opacity: 1 },
        { transform: `translate3d(${box.left}px, ${box.top}px, 0) scale(1)`, opacity: 0 },
      ], { duration: 180, easing: 'cubic-bezier(.2,.8,.2,1)', fill: 'forwards' });
      animation.onfinish = () => preview.remove();
      animation.oncancel = () => preview.remove();
    } else {
      preview.remove();
    }
  }

  cancelDrag() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = null;
    this.press = null;
    const drag = this.drag;
    if (!drag) return;
    this.drag = null;
    drag.preview.remove();
    drag.surface.remove();
    drag.indicator.remove();
    root.classList.remove('tavrik-touch-dragging');
    const view = this.view();
    if (view.state.doc === drag.doc) mark(view, 'touch-drag-decoration', null);
  }

  // The host's own gesture entry (a drag the host recognised).
  gesture(phase, x, y) {
    if (!this.enabled) return false;
    if (phase === 'start') {
      this.cancelDrag();
      const view = this.view();
      if (!view.editable || view.composing || !view.state.selection.empty) return false;
      const element = document.elementFromPoint(x, y);
      if (!element || !view.dom.contains(element) || element.closest(CONTROLS)) return false;
      const found = view.posAtCoords({ left: x, top: y });
      if (!found) return false;
      this.press = { id: null, x, y, pos: found.pos, doc: view.state.doc };
      return this.begin(true);
    }
    if (!this.drag?.host) return false;
    if (phase === 'move') {
      this.drag.x = x;
      this.drag.y = y;
      return true;
    }
    if (phase === 'end') {
      this.finish(x, y);
      return true;
    }
    this.cancelDrag();
    return true;
  }
}

export function scrollSpeed(y, top, bottom) {
  const zone = Math.min(64, Math.max(0, bottom - top) / 4);
  if (zone === 0 || y < top || y > bottom) return 0;
  let depth = 0;
  if (y < top + zone) depth = -(top + zone - y) / zone;
  else if (y > bottom - zone) depth = (y - bottom + zone) / zone;
  return Math.sign(depth) * Math.min(1, Math.abs(depth)) ** 2 * 0.65;
}

function placeY(view, place) {
  const $place = view.state.doc.resolve(place);
  const before = $place.nodeBefore ? view.nodeDOM(place - $place.nodeBefore.nodeSize) : null;
  const after = $place.nodeAfter ? view.nodeDOM(place) : null;
  const boxOf = (node) => (node instanceof HTMLElement ? node.getBoundingClientRect() : null);
  const a = boxOf(before);
  const b = boxOf(after);
  if (a?.height && b?.height) return (a.bottom + b.top) / 2;
  if (b?.height) return b.top;
  if (a?.height) return a.bottom;
  if (!laidOutAt(view, place)) return NaN;
  try {
    return view.coordsAtPos(place).top;
  } catch {
    return NaN;
  }
}

// Whether a block beside the place between two blocks is laid out: a long
// note's far blocks are not (near-blocks.js), and the engine tells no place
// in them.
function laidOutAt(view, place) {
  const { before, after } = besidePlace(view, place);
  return (!before && !after) || before?.getClientRects().length > 0 || after?.getClientRects().length > 0;
}

// The elements of the blocks before and after a place between blocks.
function besidePlace(view, place) {
  const $place = view.state.doc.resolve(place);
  const element = (node) => (node instanceof Element ? node : null);
  return {
    before: $place.nodeBefore ? element(view.nodeDOM(place - $place.nodeBefore.nodeSize)) : null,
    after: $place.nodeAfter ? element(view.nodeDOM(place)) : null,
  };
}

export function nearestCandidate(candidates, x, y, editor, band, previous) {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  if (x < editor.left - 24 || x > editor.right || y < band.top || y > band.bottom) return null;
  let best = null;
  for (const candidate of candidates) {
    if (!Number.isFinite(candidate.y)) continue;
    const distance = Math.abs(candidate.y - y);
    if (!best || distance < best.distance) best = { ...candidate, distance };
  }
  if (best && previous) {
    const kept = candidates.find((c) => c.place === previous.place);
    if (kept && Number.isFinite(kept.y) && Math.abs(kept.y - y) <= best.distance + 8) return { ...kept, distance: Math.abs(kept.y - y) };
  }
  return best;
}
