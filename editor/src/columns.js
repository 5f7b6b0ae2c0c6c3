// Column blocks: blocks side by side, stored in the note as comment lines
// around ordinary blocks (any Markdown reader still sees the content), shown
// as a node of their own with resizable columns.
import { $node, $remark, $view } from '@milkdown/kit/utils';
import { TextSelection } from '@milkdown/kit/prose/state';
import { text } from './host.js';

export const COLUMNS_OPEN = '<!-- tavrik:columns -->';
export const COLUMNS_CLOSE = '<!-- tavrik:columns-end -->';
const COLUMN = /^<!-- tavrik:column(?: width=(\d+))? -->$/;
export const columnMarker = (width) => `<!-- tavrik:column width=${width} -->`;

const widthOf = (value) => {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 50;
};

// The comment a block stands for: a raw HTML node, or a paragraph that holds
// only raw HTML or text.
function markerValue(node) {
  if (node.type === 'html') return String(node.value).trim();
  if (node.type === 'paragraph' && node.children?.length === 1 && ['html', 'text'].includes(node.children[0].type)) return String(node.children[0].value).trim();
  return null;
}

function span(first, last) {
  if (!first?.position || !last?.position) return undefined;
  return { start: first.position.start, end: last.position.end };
}

// Reads column blocks among the children of `node`, depth first. A group
// that does not close, has fewer than two columns or holds a block before
// its first column marker stays as it was written.
function readColumns(node) {
  if (!Array.isArray(node.children)) return;
  const children = node.children;
  const out = [];
  for (let i = 0; i < children.length;) {
    const child = children[i];
    if (markerValue(child) !== COLUMNS_OPEN) {
      readColumns(child);
      out.push(child);
      i++;
      continue;
    }
    const columns = [];
    let close = -1;
    let depth = 0;
    for (let j = i + 1; j < children.length; j++) {
      const value = markerValue(children[j]);
      if (depth === 0 && value === COLUMNS_CLOSE) {
        close = j;
        break;
      }
      const column = depth === 0 && value != null ? COLUMN.exec(value) : null;
      if (column) {
        columns.push({ width: widthOf(column[1]), marker: children[j], children: [] });
        continue;
      }
      if (!columns.length) break;
      if (value === COLUMNS_OPEN) depth++;
      else if (value === COLUMNS_CLOSE) depth--;
      columns.at(-1).children.push(children[j]);
    }
    if (close < 0 || columns.length < 2) {
      out.push(child);
      i++;
      continue;
    }
    out.push({
      type: 'tavrikColumns',
      position: span(child, children[close]),
      children: columns.map((column) => {
        const made = {
          type: 'tavrikColumn',
          width: column.width,
          position: span(column.marker, column.children.at(-1) ?? column.marker),
          // Where the column's marker line ends: its blocks follow.
          markerEnd: column.marker.position?.end?.offset,
          children: column.children.length ? column.children : [{ type: 'paragraph', children: [] }],
        };
        readColumns(made);
        return made;
      }),
    });
    i = close + 1;
  }
  node.children = out;
}

export const columnsRemark = $remark('tavrik-columns', () => () => (tree) => {
  readColumns(tree);
});

export const columnsNode = $node('tavrik_columns', () => ({
  group: 'block',
  content: 'tavrik_column{2,}',
  isolating: true,
  defining: true,
  parseDOM: [{ tag: '.tavrik-columns' }],
  toDOM: () => ['div', { class: 'tavrik-columns' }, 0],
  parseMarkdown: {
    match: (node) => node.type === 'tavrikColumns',
    runner: (state, node, type) => {
      state.openNode(type);
      state.next(node.children);
      state.closeNode();
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === 'tavrik_columns',
    runner: (state, node) => {
      state.addNode('html', undefined, COLUMNS_OPEN);
      state.next(node.content);
      state.addNode('html', undefined, COLUMNS_CLOSE);
    },
  },
}));

export const columnNode = $node('tavrik_column', () => ({
  content: 'block+',
  isolating: true,
  attrs: { width: { default: 50 } },
  parseDOM: [{
    tag: '.tavrik-column',
    getAttrs: (dom) => ({ width: widthOf(dom.getAttribute('data-width')) }),
  }],
  toDOM: (node) => ['div', { class: 'tavrik-column', 'data-width': String(node.attrs.width), style: `flex-basis:${node.attrs.width}%` }, 0],
  parseMarkdown: {
    match: (node) => node.type === 'tavrikColumn',
    runner: (state, node, type) => {
      state.openNode(type, { width: widthOf(node.width) });
      state.next(node.children);
      state.closeNode();
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === 'tavrik_column',
    runner: (state, node) => {
      state.addNode('html', undefined, columnMarker(node.attrs.width));
      state.next(node.content);
    },
  },
}));

// A column's element: its drop-target mark is the page's, not the
// document's.
export const columnView = $view(columnNode, () => (initial) => {
  const dom = document.createElement('div');
  const show = (node) => {
    dom.className = dom.classList.contains('tavrik-column-drop-target') ? 'tavrik-column tavrik-column-drop-target' : 'tavrik-column';
    dom.dataset.width = String(node.attrs.width);
    dom.style.flexBasis = `${node.attrs.width}%`;
  };
  show(initial);
  return {
    dom,
    contentDOM: dom,
    update: (node) => {
      if (node.type !== initial.type) return false;
      show(node);
      return true;
    },
    ignoreMutation: (mutation) => mutation.type === 'attributes' && mutation.target === dom,
  };
});

// Puts the top-level block at the selection's start into a column block of
// `count` columns, with the caret in the second column. False when nothing
// was done.
export function createColumns(view, count) {
  if (![2, 3, 4].includes(count)) return false;
  const { state } = view;
  const $from = state.selection.$from;
  if ($from.depth < 1) return false;
  const block = $from.node(1);
  const pos = $from.before(1);
  const { tavrik_columns: columns, tavrik_column: column, paragraph } = state.schema.nodes;
  if (block.type === columns) return false;
  const widths = Array.from({ length: count }, (_, i) => Math.floor(100 / count) + (i < 100 % count ? 1 : 0));
  const made = columns.create(null, widths.map((width, i) => column.create({ width }, i === 0 ? block : paragraph.create())));
  const tr = state.tr.replaceWith(pos, pos + block.nodeSize, made);
  const second = pos + 1 + made.firstChild.nodeSize + 1 + 1;
  tr.setSelection(TextSelection.create(tr.doc, second)).scrollIntoView();
  view.dispatch(tr);
  view.focus();
  return true;
}

// The divider between two columns under the pointer, and the drop-target
// mark of the column a drag is over.
export class ColumnResizer {
  constructor(view) {
    this.view = view;
    this.divider = null;
    this.block = null;
    this.pair = 0;
    this.resize = null;
    this.target = null;
    document.addEventListener('pointermove', (event) => this.onMove(event), true);
    document.addEventListener('scroll', () => { if (!this.resize) this.hide(); }, true);
    document.addEventListener('dragover', (event) => this.onDragOver(event), true);
    document.addEventListener('drop', () => this.mark(null), true);
    document.addEventListener('dragend', () => this.mark(null), true);
    document.addEventListener('dragleave', (event) => { if (!event.relatedTarget) this.mark(null); }, true);
  }

  editor() {
    return this.view().dom;
  }

  hide() {
    if (this.divider) this.divider.hidden = true;
    this.block = null;
  }

  onMove(event) {
    if (this.resize) {
      this.drag(event);
      return;
    }
    if (this.divider && event.target === this.divider) return;
    const target = event.target instanceof Element ? event.target : null;
    if (target && this.editor().contains(target)) this.update(target, event.clientX);
    else this.hide();
  }

  update(element, x) {
    const view = this.view();
    const block = element.closest('.tavrik-columns');
    const columns = block ? [...block.children].filter((child) => child.classList.contains('tavrik-column')) : [];
    if (!view.editable || window.innerWidth < 620 || !block || !this.editor().contains(block) || columns.length < 2) {
      if (!this.resize) this.hide();
      return;
    }
    let pair = 0;
    if (this.resize) {
      pair = this.resize.pair;
    } else if (x != null) {
      let best = Infinity;
      for (let i = 0; i + 1 < columns.length; i++) {
        const middle = (columns[i].getBoundingClientRect().right + columns[i + 1].getBoundingClientRect().left) / 2;
        if (Math.abs(middle - x) < best) {
          best = Math.abs(middle - x);
          pair = i;
        }
      }
    }
    pair = Math.min(pair, columns.length - 2);
    this.block = block;
    this.pair = pair;
    const divider = this.ensureDivider();
    const box = block.getBoundingClientRect();
    const middle = (columns[pair].getBoundingClientRect().right + columns[pair + 1].getBoundingClientRect().left) / 2;
    Object.assign(divider.style, { left: `${middle - 5}px`, top: `${box.top}px`, height: `${box.height}px` });
    divider.hidden = false;
  }

  ensureDivider() {
    if (this.divider) return this.divider;
    const divider = document.createElement('div');
    divider.className = 'tavrik-column-divider';
    divider.setAttribute('role', 'separator');
    divider.setAttribute('aria-label', text('Resize columns', 'Zmień szerokość kolumn'));
    divider.setAttribute('aria-orientation', 'vertical');
    divider.hidden = true;
    divider.addEventListener('pointerdown', (event) => this.start(event));
    divider.addEventListener('pointerup', () => this.end());
    divider.addEventListener('lostpointercapture', () => this.end());
    document.body.append(divider);
    this.divider = divider;
    return divider;
  }

  start(event) {
    event.preventDefault();
    const view = this.view();
    if (!this.block || !view.editable) return;
    let pos;
    try {
      pos = view.posAtDOM(this.block, 0) - 1;
    } catch {
      return;
    }
    const node = pos >= 0 ? view.state.doc.nodeAt(pos) : null;
    if (!node || node.type.name !== 'tavrik_columns') return;
    const left = node.child(this.pair).attrs.width;
    const right = node.child(this.pair + 1).attrs.width;
    this.resize = { pos, pair: this.pair, x: event.clientX, width: this.block.getBoundingClientRect().width || 1, left, total: left + right };
    this.divider.setPointerCapture?.(event.pointerId);
  }

  drag(event) {
    const view = this.view();
    const { pos, pair, x, width, left, total } = this.resize;
    const node = view.state.doc.nodeAt(pos);
    if (!node || node.type.name !== 'tavrik_columns' || pair + 1 >= node.childCount) return;
    // Narrow pairs (40 or less together) may go down to 5.
    const minimum = total > 40 ? 10 : 5;
    const next = Math.min(total - minimum, Math.max(minimum, Math.round(left + ((event.clientX - x) / width) * 100)));
    const tr = view.state.tr;
    node.forEach((column, offset, index) => {
      if (index === pair) tr.setNodeMarkup(pos + 1 + offset, null, { ...column.attrs, width: next });
      if (index === pair + 1) tr.setNodeMarkup(pos + 1 + offset, null, { ...column.attrs, width: total - next });
    });
    if (tr.docChanged) view.dispatch(tr);
    const block = view.nodeDOM(pos);
    if (block instanceof Element) {
      this.block = block;
      this.update(block, null);
    }
  }

  end() {
    if (!this.resize) return;
    this.resize = null;
    this.hide();
  }

  onDragOver(event) {
    const target = event.target instanceof Element ? event.target : null;
    const column = this.view().editable ? target?.closest('.tavrik-column') : null;
    this.mark(column && this.editor().contains(column) ? column : null);
  }

  mark(element) {
    if (this.target === element) return;
    this.target?.classList.remove('tavrik-column-drop-target');
    this.target = element;
    element?.classList.add('tavrik-column-drop-target');
  }
}
