// The visual editor: the editor kit with the features the page uses, the
// identity comments, the serialisation (which copies what was not edited
// from the loaded text, see source-text.js) and host-text applications.
import { CrepeBuilder } from '@milkdown/crepe/builder';
import { cursor } from '@milkdown/crepe/feature/cursor';
import { listItem } from '@milkdown/crepe/feature/list-item';
import { placeholder } from '@milkdown/crepe/feature/placeholder';
import { editorViewCtx, editorViewOptionsCtx, parserCtx, remarkCtx, serializerCtx, schemaCtx } from '@milkdown/kit/core';
import { $prose, $remark, $view } from '@milkdown/kit/utils';
import { AllSelection, Plugin, PluginKey, TextSelection } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';
import { Fragment, Slice } from '@milkdown/kit/prose/model';
import { sinkListItem } from '@milkdown/kit/prose/schema-list';
import {
  blockContainerTypes, bulletListSchema, headingIdGenerator, headingSchema, listItemSchema, orderedListSchema, syncHeadingIdPlugin, syncListOrderPlugin,
} from '@milkdown/kit/preset/commonmark';
import { keepTableAlignPlugin } from '@milkdown/kit/preset/gfm';
import { listItemBlockConfig } from '@milkdown/kit/component/list-item-block';
import DOMPurify from 'dompurify';
import { isIdentityComment, listMetadataRuns, normalizeTaskLines } from './markdown.js';
import { columnNode, columnView, columnsNode, columnsRemark } from './columns.js';
import { SourceText, sameNode, shiftedBlocks } from './source-text.js';
import { changedSpan, commonPrefix, commonSuffix, cutsAt, spanWith, widened } from './changed-span.js';
import { endsOpen, nextCut, readInPieces, readableInPieces } from './chunked-reading.js';
import { parserState } from './parser-state.js';
import { HOST_TEXT, keepLines, visibleStart, withoutIdentity } from './keep-lines.js';
import { changedBlocks, changeTouches, isHeading } from './changed-blocks.js';
import { scope, text } from './host.js';
import { alignedCells, stepsRange } from './table-align.js';

// Paragraphs that hold nothing but an identity comment come back as raw HTML,
// which the editor keeps as an atom and writes back verbatim.
const identityRemark = $remark('tavrikIdentityComments', () => () => (tree) => {
  const visit = (node) => {
    // The kit's image schema wants a text title; Markdown images often have none.
    if ((node.type === 'image' || node.type === 'imageReference') && node.title == null) node.title = '';
    if (!Array.isArray(node.children)) return;
    node.children = node.children.map((child) => {
      if (child.type === 'paragraph' && child.children?.length === 1 && child.children[0].type === 'text' && isIdentityComment(child.children[0].value)) {
        return { type: 'paragraph', position: child.position, children: [{ type: 'html', value: child.children[0].value.trim() }] };
      }
      visit(child);
      return child;
    });
  };
  visit(tree);
});

const identityKey = new PluginKey('TAVRIK_IDENTITY');
const isIdentityLine = (node) => node.childCount === 1 && node.firstChild.type.name === 'html' && isIdentityComment(node.firstChild.attrs.value);

// The decorations of the identity lines between `from` and `to`.
function identityLines(doc, from, to) {
  const found = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (node.type.name !== 'paragraph') return true;
    if (isIdentityLine(node)) found.push(Decoration.node(pos, pos + node.nodeSize, { class: 'tavrik-identity-metadata' }));
    return false;
  });
  return found;
}

// Found once per document and after a change only in the top-level blocks it
// touched: a long note has thousands, and the view asks on every update.
const identityDecorations = $prose(() => new Plugin({
  key: identityKey,
  state: {
    init: (_, state) => DecorationSet.create(state.doc, identityLines(state.doc, 0, state.doc.content.size)),
    apply: (tr, set) => {
      if (!tr.docChanged) return set;
      const { doc } = tr;
      let next = set.map(tr.mapping, doc);
      tr.mapping.maps.forEach((map, i) => map.forEach((_oldFrom, _oldTo, changedFrom, changedTo) => {
        const later = tr.mapping.slice(i + 1);
        const from = Math.min(later.map(changedFrom, -1), doc.content.size);
        const to = Math.min(Math.max(later.map(changedTo, 1), from), doc.content.size);
        const $from = doc.resolve(from);
        const $to = doc.resolve(to);
        const start = $from.depth > 0 ? $from.before(1) : from;
        const end = $to.depth > 0 ? $to.after(1) : to;
        next = next.remove(next.find(start, end).filter((d) => d.from >= start && d.to <= end));
        next = next.add(doc, identityLines(doc, start, end));
      }));
      return next;
    },
  },
  props: {
    decorations: (state) => identityKey.getState(state),
  },
}));

// A bullet list keeps the marker it was typed with ("- ", "+ " or "* "),
// which its lines are written with while the list is new (see kit below).
const bulletListMarker = bulletListSchema.extendSchema((previous) => (ctx) => {
  const schema = previous(ctx);
  return { ...schema, attrs: { ...schema.attrs, marker: { default: null } } };
});

const TYPED_BULLET = /^\s*([-+*])\s$/;

// A list made by the kit's input rule from "- ", "+ " or "* " learns its
// marker, in the rule's own undo step.
const typedBullet = $prose(() => new Plugin({
  key: new PluginKey('TAVRIK_TYPED_BULLET'),
  appendTransaction(transactions, oldState, newState) {
    const rules = newState.plugins.find((plugin) => plugin.spec.isInputRules);
    const ruled = rules ? transactions.find((tr) => tr.getMeta(rules)) : null;
    if (!ruled) return null;
    const { from, text: typed } = ruled.getMeta(rules);
    const $typed = ruled.before.resolve(from);
    const bullet = TYPED_BULLET.exec($typed.parent.textBetween(0, $typed.parentOffset, null, '\ufffc') + typed);
    if (!bullet) return null;
    const $caret = newState.selection.$from;
    for (let depth = $caret.depth; depth > 0; depth--) {
      const list = $caret.node(depth);
      if (list.type.name !== 'bullet_list') continue;
      if (list.childCount !== 1 || list.attrs.marker === bullet[1]) return null;
      return newState.tr.setNodeMarkup($caret.before(depth), null, { ...list.attrs, marker: bullet[1] });
    }
    return null;
  },
}));

// The undo history groups edits by their time: one within its delay of the
// edit before joins that edit's step. A transaction's own time is when the
// page got to the input, which in a long note or on a busy machine can be
// long after the key was pressed: every key of a word typed while the page
// caught up became a step of its own, and Ctrl+Z took back letters rather
// than edits. The first edit after a press takes the press's time instead
// (keys that waited together share one), so that the history sees the keys
// as they were pressed; an edit with no press since the last one (a command
// of the host's, a second transaction of the same key) keeps its own. Only
// the press's own events count: the `beforeinput` and `input` that follow a
// key carry the time they were sent.
const INPUT_EVENTS = ['keydown', 'keypress', 'paste', 'cut', 'drop'];
const inputTimes = $prose(() => {
  let pressed = 0; // the last press's time
  let fresh = false; // whether no edit came since that press
  const seen = (_view, event) => {
    // On the clock of the transactions' times: how long ago the press was.
    const ago = performance.now() - event.timeStamp;
    if (event.timeStamp > 0 && ago >= 0) {
      pressed = Date.now() - ago;
      fresh = true;
    }
    return false;
  };
  return new Plugin({
    key: new PluginKey('TAVRIK_INPUT_TIMES'),
    props: { handleDOMEvents: Object.fromEntries(INPUT_EVENTS.map((name) => [name, seen])) },
    filterTransaction: (tr) => {
      if (!tr.docChanged || tr.getMeta('addToHistory') === false || tr.getMeta(HOST_TEXT) === true || tr.getMeta('appendedTransaction')) return true;
      if (fresh && pressed < tr.time) tr.setTime(pressed);
      fresh = false;
      return true;
    },
  });
});

// Tab in a list item indents the item when it can be; otherwise it does
// nothing (the kit's indentation would type four spaces into the item).
const listTab = $prose((ctx) => new Plugin({
  key: new PluginKey('TAVRIK_LIST_TAB'),
  props: {
    handleDOMEvents: {
      keydown(view, event) {
        if (event.key !== 'Tab' || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return false;
        const { $from } = view.state.selection;
        if ($from.parent.type.spec.code) return false;
        let inItem = false;
        for (let depth = $from.depth; depth > 0 && !inItem; depth--) inItem = $from.node(depth).type.name === 'list_item';
        if (!inItem) return false;
        event.preventDefault();
        sinkListItem(listItemSchema.type(ctx))(view.state, view.dispatch);
        return true;
      },
    },
  },
}));

// List items are drawn as the kit's list item view draws them (the same
// elements and classes, the label from the kit's label setting), without
// the kit's component framework, which costs a component per item.
//
// The kit's view puts the caret back, on the next animation frame, where it
// was when an item appeared (moving the item's content into place loses the
// page's selection). Keys typed before that frame (a new list from "- ", a
// split item, a slow frame) would then land behind the caret, and the caret
// would go back in front of them: the restore is only made while nothing
// has changed since, and once for all the items that appeared together.
// Each label is sanitised and parsed once; items get copies.
const icons = new Map(); // label text -> a template of its sanitised markup
function iconContent(icon) {
  let template = icons.get(icon);
  if (template === undefined) {
    template = document.createElement('template');
    template.innerHTML = DOMPurify.sanitize(icon.trim());
    if (icons.size > 1024) icons.clear();
    icons.set(icon, template);
  }
  return template.content.cloneNode(true);
}

const restores = new WeakMap(); // view -> { doc, selection, frame }
function restoreCaretLater(view) {
  const { doc, selection } = view.state;
  const pending = restores.get(view);
  if (pending && pending.doc === doc && pending.selection.eq(selection)) return;
  if (pending) window.cancelAnimationFrame(pending.frame);
  const entry = { doc, selection, frame: 0 };
  entry.frame = window.requestAnimationFrame(() => {
    if (restores.get(view) === entry) restores.delete(view);
    if (view.isDestroyed || view.state.doc !== doc || !view.state.selection.eq(selection)) return;
    // Another kind of selection (all of the note, whose later pieces it
    // takes in) is put back as it is: its ends as a text selection would
    // hold only the blocks shown so far.
    if (!(selection instanceof TextSelection)) {
      view.dispatch(view.state.tr.setSelection(selection));
      return;
    }
    const { anchor, head } = selection;
    const size = doc.content.size;
    if (anchor > size || head > size) return;
    view.dispatch(view.state.tr.setSelection(TextSelection.between(doc.resolve(anchor), doc.resolve(head))));
  });
  restores.set(view, entry);
}

// The kit's list labels without their clip paths (a clip to the whole
// 24 × 24 box, which the icon's own box makes anyway). Every label had a
// copy of one id: each label put in or taken out of the page made the
// engine look again at every reference to that id, so checking the 5,000
// tasks of a note from outside cost seconds.
const iconOf = (shape) => `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">${shape}</svg>`;
const LIST_ICONS = {
  bulletIcon: iconOf('<circle cx="12" cy="12" r="3" />'),
  checkBoxCheckedIcon: iconOf('<path d="M19 3H5C3.9 3 3 3.9 3 5V19C3 20.1 3.9 21 5 21H19C20.1 21 21 20.1 21 19V5C21 3.9 20.1 3 19 3ZM10.71 16.29C10.32 16.68 9.69 16.68 9.3 16.29L5.71 12.7C5.32 12.31 5.32 11.68 5.71 11.29C6.1 10.9 6.73 10.9 7.12 11.29L10 14.17L16.88 7.29C17.27 6.9 17.9 6.9 18.29 7.29C18.68 7.68 18.68 8.31 18.29 8.7L10.71 16.29Z" />'),
  checkBoxUncheckedIcon: iconOf('<path d="M18 19H6C5.45 19 5 18.55 5 18V6C5 5.45 5.45 5 6 5H18C18.55 5 19 5.45 19 6V18C19 18.55 18.55 19 18 19ZM19 3H5C3.9 3 3 3.9 3 5V19C3 20.1 3.9 21 5 21H19C20.1 21 21 20.1 21 19V5C21 3.9 20.1 3 19 3Z" />'),
};

const PAINTED_LABELS = new Set(['bullet', 'checked', 'unchecked']);

const listItemView = $view(listItemSchema.node, (ctx) => (initialNode, view, getPos) => {
  const config = ctx.get(listItemBlockConfig.key);
  const dom = document.createElement('div');
  dom.className = 'milkdown-list-item-block';
  const item = document.createElement('li');
  item.className = 'list-item';
  const wrapper = document.createElement('div');
  wrapper.className = 'label-wrapper';
  wrapper.setAttribute('contenteditable', 'false');
  const label = document.createElement('span');
  wrapper.append(label);
  // The item's content box is its content DOM too (the kit nests one in the
  // other): a note of tasks has tens of thousands of items, and the engine
  // walks every element of the page on each key, those out of layout too.
  const contentDOM = document.createElement('div');
  contentDOM.className = 'children content-dom';
  contentDOM.setAttribute('data-content-dom', 'true');
  item.append(wrapper, contentDOM);
  dom.append(item);

  let node = initialNode;
  let shownIcon = null;
  const draw = () => {
    const { checked, listType } = node.attrs;
    const kind = checked == null ? (listType === 'bullet' ? 'bullet' : 'ordered') : checked ? 'checked' : 'unchecked';
    label.className = `milkdown-icon label${view.editable ? '' : ' readonly'} ${kind}`;
    // Bullets and check boxes are the page's own pictures, drawn by the
    // sheet on the label (the kit's labels held two elements each).
    const icon = PAINTED_LABELS.has(kind) ? '' : config.renderLabel({ label: node.attrs.label, listType, checked, readonly: !view.editable });
    if (icon !== shownIcon) {
      shownIcon = icon;
      if (icon) label.replaceChildren(iconContent(icon)); else label.replaceChildren();
    }
  };
  draw();
  wrapper.addEventListener('pointerdown', (event) => {
    event.stopPropagation();
    event.preventDefault();
    if (node.attrs.checked == null || !view.editable) return;
    const pos = getPos();
    if (pos == null) return;
    if (!view.hasFocus()) view.focus();
    view.dispatch(view.state.tr.setNodeAttribute(pos, 'checked', !node.attrs.checked));
  });
  restoreCaretLater(view);
  return {
    dom,
    contentDOM,
    update: (updated) => {
      if (updated.type !== initialNode.type) return false;
      if (updated.sameMarkup(node) && updated.content.eq(node.content)) return true;
      node = updated;
      draw();
      return true;
    },
    ignoreMutation: (mutation) => {
      if (mutation.type === 'selection') return false;
      if (contentDOM === mutation.target && mutation.type === 'attributes') return true;
      return !contentDOM.contains(mutation.target);
    },
    selectNode: () => {
      dom.classList.add('selected');
      item.classList.add('ProseMirror-selectednode');
    },
    deselectNode: () => {
      dom.classList.remove('selected');
      item.classList.remove('ProseMirror-selectednode');
    },
    // No destroy that takes its elements out of the page: the view removes
    // them with their block, and an item taking itself out of the live page
    // made leaving a note of thousands of items cost seconds.
  };
});

// `node` without the spaces and tabs at the start of its paragraphs and
// headings, which Markdown does not keep (the kit would write them as
// "&#x20;", an escape nobody typed: a paragraph split before a space).
function unpadded(node) {
  if (node.isTextblock) {
    const first = node.firstChild;
    if (node.type.spec.code || !first?.isText || !/^[ \t]/.test(first.text)) return node;
    const rest = first.text.replace(/^[ \t]+/, '');
    return node.copy(rest ? node.content.replaceChild(0, first.type.schema.text(rest, first.marks)) : node.content.cut(first.nodeSize));
  }
  if (node.isLeaf) return node;
  const children = [];
  let changed = false;
  node.forEach((child) => {
    const next = unpadded(child);
    changed ||= next !== child;
    children.push(next);
  });
  return changed ? node.copy(Fragment.from(children)) : node;
}

// `node` without the empty paragraphs of its columns: an empty paragraph is
// a blank line there as at the top level, not the kit's "<br />" (a column
// written with no block reads back holding one empty paragraph).
function withoutEmptyColumnParagraphs(node) {
  if (node.isTextblock || node.isLeaf) return node;
  const column = node.type.name === 'tavrik_column';
  const children = [];
  let changed = false;
  node.forEach((child) => {
    if (column && child.type.name === 'paragraph' && child.content.size === 0) {
      changed = true;
      return;
    }
    const next = withoutEmptyColumnParagraphs(child);
    changed ||= next !== child;
    children.push(next);
  });
  return changed ? node.copy(Fragment.from(children)) : node;
}

// The kit's text of a list with its items' first lines (the lines that
// start at the margin, in item order) as the page writes them: a typed
// bullet for the kit's, and a plain item whose first paragraph is empty as
// its bare marker rather than the kit's "<br />".
function itemLines(written, list, style = null) {
  const ordered = list.type.name === 'ordered_list';
  const marker = ordered ? null : list.attrs.marker ?? style?.bullet ?? null;
  const delimiter = ordered ? style?.delimiter ?? null : null;
  let index = 0;
  return written.split('\n').map((line) => {
    if (line === '' || /^\s/.test(line)) return line;
    const item = index < list.childCount ? list.child(index) : null;
    index += 1;
    const first = item?.firstChild;
    let out = line;
    // ("- ---" would read as a rule: the kit's other bullet stays there.)
    if (marker && first?.type.name !== 'hr') out = out.replace(/^[*+-](?=[ \t]|$)/, marker);
    if (delimiter) out = out.replace(/^(\d{1,9})[.)](?=[ \t]|$)/, `$1${delimiter}`);
    if (item && item.attrs.checked == null && first?.type.name === 'paragraph' && first.content.size === 0) out = out.replace(/[ \t]+<br \/>$/, '');
    return out;
  }).join('\n');
}

// `text` without the ranges `runs` ([start, end), in order).
function without(text, runs) {
  let out = '';
  let at = 0;
  for (const [start, end] of runs) {
    out += text.slice(at, start);
    at = end;
  }
  return out + text.slice(at);
}

// Moves the offsets of an mdast tree read from the text without `runs`
// onto the full text: an offset at or past a removed run moves past it.
function shiftOffsets(tree, runs) {
  // cuts[k]: where run k was in the shorter text, and the bytes removed up
  // to and including it.
  const cuts = [];
  let removed = 0;
  for (const [start, end] of runs) {
    cuts.push({ at: start - removed, total: removed + end - start });
    removed += end - start;
  }
  const moved = new Set();
  const shift = (point) => {
    if (!point || moved.has(point) || !Number.isInteger(point.offset)) return;
    moved.add(point);
    let low = 0;
    let high = cuts.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (cuts[mid].at <= point.offset) low = mid + 1; else high = mid;
    }
    if (low > 0) point.offset += cuts[low - 1].total;
  };
  const visit = (node) => {
    shift(node.position?.start);
    shift(node.position?.end);
    if (Array.isArray(node.children)) node.children.forEach(visit);
  };
  visit(tree);
}

// The textblocks of `node` (at `at`), itself or inside it, with their
// positions, in order.
function textblocks(node, at) {
  if (node.isTextblock) return [{ node, pos: at }];
  const found = [];
  node.descendants((child, pos) => {
    if (!child.isTextblock) return true;
    found.push({ node: child, pos: at + 1 + pos });
    return false;
  });
  return found;
}

// Where an empty selection inside the range from..to of `doc` is: its
// top-level block, its textblock among that block's textblocks and its
// offset. `in(next, end)` finds the same place in `next`, in which the
// range ends at `end`: the block at the same index (counted from the end
// of the range when blocks were added or removed nearer that end), the
// same textblock or the block's last, the same offset or the block's end;
// null when that is no longer the caret's block: a block of another kind,
// or, when no block outside the range was kept, a text with nothing in
// common at either end (a document replaced as a whole).
// The caret's place at the end of the text a change put in between `start`
// and `end`: where a change ends at the start of a block (the blocks it put
// in end just before), the end of the block before it.
function endOfChange(doc, start, end) {
  const $end = doc.resolve(Math.min(end, doc.content.size));
  if (end > start && $end.depth > 0 && $end.parent.isTextblock && $end.parentOffset === 0) {
    return TextSelection.near(doc.resolve($end.before()), -1).head;
  }
  return TextSelection.near($end, -1).head;
}

function caretInBlock(doc, selection, from, to) {
  if (!selection.empty || selection.from < from || selection.from > to) return null;
  const $caret = selection.$from;
  if ($caret.depth === 0 || !$caret.parent.isTextblock) return null;
  const index = $caret.index(0);
  const blocks = textblocks(doc.child(index), $caret.before(1));
  const ordinal = blocks.findIndex((block) => block.pos === $caret.before());
  const offset = $caret.parentOffset;
  const first = doc.resolve(from).index(0);
  const last = doc.resolve(to).index(0);
  const kept = first > 0 || last < doc.childCount - 1;
  const top = doc.child(index);
  const text = $caret.parent.textContent;
  return {
    in(next, end) {
      const nextLast = next.resolve(Math.min(end, next.content.size)).index(0);
      let at = index;
      if (nextLast - first !== last - first && last - index < index - first) at = index + (nextLast - last);
      at = Math.max(0, Math.min(at, next.childCount - 1));
      // A block the change left as it was (the range only runs over it) has
      // the same text there: the nearest such block of its kind, if any,
      // rather than the one the count gives (blocks added right before it).
      if (next.child(at).textContent !== top.textContent) {
        let same = -1;
        for (let i = first; i <= Math.min(nextLast, next.childCount - 1); i++) {
          const child = next.child(i);
          if (child.type === top.type && child.textContent === top.textContent && (same < 0 || Math.abs(i - at) < Math.abs(same - at))) same = i;
        }
        if (same >= 0) at = same;
      }
      let pos = 0;
      for (let i = 0; i < at; i++) pos += next.child(i).nodeSize;
      if (next.child(at).type !== top.type) return null;
      const found = textblocks(next.child(at), pos);
      if (!found.length) return null;
      const { node, pos: start } = found[Math.min(Math.max(ordinal, 0), found.length - 1)];
      const now = node.textContent;
      const common = text !== '' && now !== '' && (text[0] === now[0] || text[text.length - 1] === now[now.length - 1]);
      if (node.type !== $caret.parent.type || !(kept || common)) return null;
      return TextSelection.create(next, start + 1 + Math.min(offset, node.content.size));
    },
  };
}

// The id the kit gives a heading with text: its generator's, numbered when
// repeated. `seen` counts the ids given before it in the document.
function headingId(generate, seen, node) {
  let value = generate(node);
  if (seen[value]) {
    seen[value] += 1;
    value += `-#${seen[value]}`;
  } else {
    seen[value] = 1;
  }
  return value;
}

const isNamedHeading = (node, heading) => node.type === heading && node.textContent.trim().length > 0;

function holdsNamedHeading(node, heading) {
  if (isNamedHeading(node, heading)) return true;
  if (node.isTextblock) return false;
  let found = false;
  node.descendants((child) => {
    if (found) return false;
    found = isNamedHeading(child, heading);
    return !found && !child.isTextblock;
  });
  return found;
}

// `node` with the ids its headings get after those `seen`.
function withHeadingIds(node, heading, generate, seen) {
  if (isNamedHeading(node, heading)) {
    const id = headingId(generate, seen, node);
    return id === node.attrs.id ? node : node.type.create({ ...node.attrs, id }, node.content, node.marks);
  }
  if (node.isTextblock || node.childCount === 0) return node;
  const children = [];
  let changed = false;
  node.forEach((child) => {
    const given = withHeadingIds(child, heading, generate, seen);
    changed ||= given !== child;
    children.push(given);
  });
  return changed ? node.copy(Fragment.from(children)) : node;
}

// The kit's heading anchors, by its rule, except while a long note is still
// being shown: its pieces come with theirs (walking the whole document for
// each piece would take ever longer).
const headingIds = (editor) => $prose((ctx) => {
  const key = new PluginKey('TAVRIK_HEADING_IDS');
  const update = (view) => {
    if (view.composing || editor.loading) return;
    const generate = ctx.get(headingIdGenerator.key);
    const heading = headingSchema.type(ctx);
    const tr = view.state.tr.setMeta('addToHistory', false);
    const seen = {};
    view.state.doc.descendants((node, pos) => {
      if (!isNamedHeading(node, heading)) return;
      const id = headingId(generate, seen, node);
      if (node.attrs.id !== id) tr.setMeta(key, true).setNodeMarkup(pos, undefined, { ...node.attrs, id });
    });
    if (tr.docChanged) view.dispatch(tr);
  };
  return new Plugin({
    key,
    view: (view) => {
      update(view);
      // Ids depend on the headings alone: a change that touched none keeps them.
      return { update: (next, previous) => { if (changeTouches(previous.doc, next.state.doc, isHeading)) update(next); } };
    },
  });
});

// The kit's numbering of ordered lists (a bullet list whose first item is
// ordered becomes an ordered list; each item of an ordered list is labelled
// by its place), over the blocks a change touched rather than the whole note
// on every transaction.
const listOrder = $prose((ctx) => new Plugin({
  key: new PluginKey('TAVRIK_LIST_ORDER'),
  appendTransaction: (transactions, before, after) => {
    if (!after.selection || transactions.some((tr) => tr.getMeta('addToHistory') === false || !tr.isGeneric)) return null;
    const changed = changedBlocks(before.doc, after.doc);
    if (!changed || changed.after.to <= changed.after.from) return null;
    const orderedList = orderedListSchema.type(ctx);
    const bulletList = bulletListSchema.type(ctx);
    const item = listItemSchema.type(ctx);
    const label = (attrs, index, order = 1) => {
      const expected = `${index + order}.`;
      if (attrs.label === expected) return false;
      attrs.label = expected;
      return true;
    };
    let tr = after.tr;
    let dispatch = false;
    after.doc.nodesBetween(changed.after.from, changed.after.to, (node, pos, parent, index) => {
      if (node.type === bulletList) {
        const first = node.maybeChild(0);
        if (first?.type === item && first.attrs.listType === 'ordered') {
          dispatch = true;
          tr.setNodeMarkup(pos, orderedList, { spread: true });
          node.descendants((child, at, _parent, place) => {
            if (child.type === item) {
              const attrs = { ...child.attrs };
              if (label(attrs, place)) tr = tr.setNodeMarkup(at, undefined, attrs);
            }
            return false;
          });
        }
      } else if (node.type === item && parent?.type === orderedList) {
        const attrs = { ...node.attrs };
        let relabel = false;
        if (attrs.listType !== 'ordered') {
          attrs.listType = 'ordered';
          relabel = true;
        }
        if (parent.maybeChild(0)) relabel = label(attrs, index, parent.attrs.order ?? 1);
        if (relabel) {
          tr = tr.setNodeMarkup(pos, undefined, attrs);
          dispatch = true;
        }
      }
      return true;
    });
    return dispatch ? tr.setMeta('addToHistory', false) : null;
  },
}));

// The top-level ranges read anew ({ first, count }, in order) once the
// nodes first..last-1 gave way to `count` nodes read at `first`: the ranges
// read `before` move with their nodes, and those it overlaps join it.
function readRanges(before, first, last, count) {
  const shift = count - (last - first);
  let start = first;
  let end = first + count;
  const earlier = [];
  const later = [];
  for (const range of before) {
    const rangeEnd = range.first + range.count;
    if (rangeEnd <= first) earlier.push(range);
    else if (range.first >= last) later.push({ first: range.first + shift, count: range.count });
    else {
      start = Math.min(start, range.first);
      end = Math.max(end, rangeEnd + shift);
    }
  }
  return [...earlier, { first: start, count: end - start }, ...later];
}

// Whether the editor changed any of the loaded blocks (see SourceText.editedIn).
const isEdited = (held) => held.first < held.last || held.shift !== 0;

// The last blocks after which the kit keeps no empty paragraph to type in.
const TYPED_AFTER = new Set(['heading', 'paragraph']);

// A text this long is shown a piece at a time: the first piece (about a
// screen and more) at once, then pieces for about PIECE_TIME ms a turn (at
// least one piece).
export const LONG_TEXT = 64 * 1024;
const FIRST_PIECE = 12 * 1024;
// A new note shorter than a long text but longer than a screen is shown so
// too, its first MEDIUM_FIRST_PIECE (a screen) at once: reading it whole is
// most of the time a switch to it takes.
const MEDIUM_TEXT = 8 * 1024;
const MEDIUM_FIRST_PIECE = 4 * 1024;
const PIECE = 8 * 1024;
const PIECE_TIME = 40;

export class VisualEditor {
  // `plugins` are used after the column blocks and the identity comments;
  // `domEvents` handlers see the view's events before every plugin does;
  // `beforeUpdate(view, state)` is told of each state a transaction makes
  // before the view puts it in the page.
  constructor(root, { onTransaction, plugins = [], domEvents = {}, beforeUpdate = () => {} }) {
    this.serialized = new WeakMap();
    this.source = null; // the text of the last application, cut into blocks
    this.pending = null; // the rest of a text being shown, see startLoad
    this.appending = false; // while a piece of it is being shown
    this.onTransaction = onTransaction;
    const placeholderText = scope() === 'task'
      ? text('Add a task description…', 'Dodaj opis zadania…')
      : text('Start writing or press / to insert an element', 'Zacznij pisać lub naciśnij /, aby dodać element');
    this.builder = new CrepeBuilder({ root, defaultValue: '' });
    this.builder
      .addFeature(cursor, { virtual: false })
      .addFeature(listItem, LIST_ICONS)
      .addFeature(placeholder, { text: placeholderText, mode: 'block' });
    const watch = $prose(() => new Plugin({
      key: new PluginKey('TAVRIK_TRANSACTIONS'),
      appendTransaction: (transactions, oldState, newState) => {
        if (transactions.some((tr) => tr.docChanged)) this.onTransaction?.(transactions, oldState, newState);
        return null;
      },
    }));
    const editor = this.builder.editor;
    // Columns hold blocks, as list items do.
    editor.config((ctx) => ctx.update(blockContainerTypes.key, (types) => [...types, 'tavrikColumn']));
    editor.config((ctx) => ctx.update(editorViewOptionsCtx, (options) => ({
      ...options,
      handleDOMEvents: { ...options.handleDOMEvents, ...domEvents },
      dispatchTransaction(tr) {
        const state = this.state.apply(tr);
        beforeUpdate(this, state);
        this.updateState(state);
      },
    })));
    editor.use(columnsRemark).use(columnsNode).use(columnNode).use(columnView).use(identityRemark).use(identityDecorations).use(listItemView)
      .use(bulletListMarker).use(typedBullet).use(listTab).use(inputTimes);
    for (const plugin of plugins) editor.use(plugin);
    editor.use(watch).use(keepLines).use(this.wholeNoteSelection());
  }

  // Ctrl+A while a long note is still being shown a piece at a time selects
  // what is shown and, once the rest is there, all of it, unless the
  // selection or the note was changed meanwhile. Until then `selectsAll`
  // says that the selection stands for all of the note. (All of it selected
  // at once would take every later piece into the selection, and the page
  // lays out every selected block: the rest would be shown slower and
  // slower.)
  wholeNoteSelection() {
    this.allWanted = false;
    const WANTS_ALL = 'tavrikWantsAll';
    return $prose(() => new Plugin({
      key: new PluginKey('TAVRIK_WHOLE_NOTE_SELECTION'),
      props: {
        handleDOMEvents: {
          keydown: (view, event) => {
            const mod = event.ctrlKey || event.metaKey;
            if (!mod || event.altKey || event.shiftKey || event.key.toLowerCase() !== 'a' || !this.loading || view.composing) return false;
            event.preventDefault();
            const { doc } = view.state;
            view.dispatch(view.state.tr.setSelection(TextSelection.between(doc.resolve(0), doc.resolve(doc.content.size))).setMeta(WANTS_ALL, true));
            this.allWanted = true;
            return true;
          },
        },
      },
      appendTransaction: (transactions, oldState) => {
        // The editor's own follow-ups of a piece shown (a place to type at
        // the end, heading ids) are no change of the user's.
        if (!this.allWanted) return null;
        for (const tr of transactions) {
          if (tr.getMeta(WANTS_ALL) || tr.getMeta('appendedTransaction')) continue;
          if ((tr.selectionSet && !tr.selection.eq(oldState.selection)) || (tr.docChanged && tr.getMeta(HOST_TEXT) !== true)) this.allWanted = false;
        }
        return null;
      },
    }));
  }

  get selectsAll() {
    return this.allWanted && this.loading;
  }

  async create() {
    await this.editor.remove(syncHeadingIdPlugin);
    await this.editor.remove(syncListOrderPlugin);
    // The kit's rule compares the whole documents on every change (see
    // table-align.js).
    await this.editor.remove(keepTableAlignPlugin);
    this.editor.use(headingIds(this)).use(listOrder).use($prose(() => new Plugin({
      key: new PluginKey('TAVRIK_KEEP_TABLE_ALIGN'),
      appendTransaction: (transactions, oldState, state) => {
        if (oldState.doc === state.doc) return undefined;
        const range = stepsRange(transactions);
        return range ? alignedCells(state, range) : undefined;
      },
    })));
    await this.builder.create();
    // The empty document's first state, which every new document's state is
    // made from (see freshState).
    this.blank = this.view.state;
    // The kit parses pasted plain text with its own parser: what that gives
    // carries no identity comments either. (The page parses host texts
    // itself, see parse.)
    this.action((ctx) => {
      const parse = ctx.get(parserCtx);
      ctx.set(parserCtx, (text) => {
        const doc = parse(text);
        if (!doc || typeof doc === 'string') return doc;
        const content = withoutIdentity(doc.content);
        return content === doc.content ? doc : doc.type.createAndFill(doc.attrs, content);
      });
    });
  }

  get editor() {
    return this.builder.editor;
  }

  action(fn) {
    return this.builder.editor.action(fn);
  }

  get view() {
    return this.action((ctx) => ctx.get(editorViewCtx));
  }

  // The document's Markdown: the loaded text's bytes for what was not edited,
  // the kit's for the rest. Written once per document object. `source` is
  // the text the document was loaded from (a note left keeps its own).
  serialize(doc = this.view.state.doc, source = this.source) {
    if (source) return source.write(doc, this.kit());
    return this.kitSerialize(doc);
  }

  // The kit's own serialisation of a whole document.
  kitSerialize(doc) {
    let markdown = this.serialized.get(doc);
    if (markdown === undefined) {
      markdown = this.action((ctx) => ctx.get(serializerCtx))(doc);
      this.serialized.set(doc, markdown);
    }
    return markdown;
  }

  // The kit's text of single blocks, as it writes them inside a document.
  kit() {
    if (!this.writers) {
      this.writers = this.action((ctx) => {
        const serializer = ctx.get(serializerCtx);
        const schema = ctx.get(schemaCtx);
        // The kit leaves out an empty last paragraph; a block that is not the
        // last is followed by one so that it is written as in the middle.
        const text = (nodes) => serializer(schema.topNodeType.create(null, nodes)).replace(/\n$/, '');
        return {
          // `style` ({ bullet, delimiter }): how a new list that has no
          // marker of its own is written (one made by indenting an item of
          // a list written so).
          block: (node, last, style = null) => {
            const block = withoutEmptyColumnParagraphs(unpadded(node));
            // An empty paragraph is a blank line, not the kit's "<br />".
            if (block.type.name === 'paragraph' && block.content.size === 0) return '';
            const written = text(last ? [block] : [block, schema.nodes.paragraph.create()]);
            return block.type.name === 'bullet_list' || block.type.name === 'ordered_list' ? itemLines(written, block, style) : written;
          },
          // Whether `markdown` reads as the one block `node`, followed by
          // the note's reference `definitions`.
          reads: (markdown, node, definitions = '') => {
            const eol = markdown.includes('\r\n') ? '\r\n' : '\n';
            try {
              const { doc } = this.parse(definitions ? markdown + eol + eol + definitions : markdown, eol);
              return doc.childCount === 1 && sameNode(doc.firstChild, node);
            } catch {
              return false;
            }
          },
          item: (item, list) => itemLines(text([list.type.create(list.attrs, [unpadded(item)]), schema.nodes.paragraph.create()]), list.type.create(list.attrs, [item])),
        };
      });
    }
    return this.writers;
  }

  // The editor document of `markdown` and its source blocks; `eol` is the
  // line ending that written blocks use.
  parse(markdown, eol) {
    return this.action((ctx) => this.build(ctx, markdown, this.read(ctx, markdown), eol));
  }

  // The kit's tree of `markdown`, not yet transformed.
  read(ctx, markdown) {
    const remark = ctx.get(remarkCtx);
    // The note format's lines between nested list items are read as if
    // they were not there (the items stay nested); their bytes are kept
    // between the items' blocks.
    const runs = listMetadataRuns(markdown);
    const parsed = readInPieces((piece) => remark.parse(piece), runs.length ? without(markdown, runs) : markdown);
    if (runs.length) shiftOffsets(parsed, runs);
    return parsed;
  }

  build(ctx, markdown, parsed, eol) {
    const remark = ctx.get(remarkCtx);
    const schema = ctx.get(schemaCtx);
    const tree = remark.runSync(parsed, markdown);
    const toDoc = (children) => {
      const state = parserState(schema);
      state.openNode(schema.topNodeType);
      const counts = children.map((child) => {
        const top = state.top();
        const before = top.content.length;
        state.next(child);
        return top.content.length - before;
      });
      return { doc: state.toDoc(), counts };
    };
    const read = SourceText.read(markdown, tree, toDoc, eol);
    if (!read.doc) throw new Error('The text could not be read');
    return read;
  }

  // The piece of `text` from `from` (a place it may be cut) to the next such
  // place at least `size` characters on, read: its editor nodes, its blocks
  // at the text's offsets and where it ends. A piece whose last block could
  // go on past it is read again, longer.
  readPiece(text, from, size, eol) {
    return this.action((ctx) => {
      for (let wanted = size; ; wanted *= 2) {
        const end = nextCut(text, from, wanted);
        const piece = text.slice(from, end);
        const parsed = this.read(ctx, piece);
        if (end < text.length && endsOpen(parsed, piece)) continue;
        const { doc, source } = this.build(ctx, piece, parsed, eol);
        if (!source) throw new Error('The text could not be read');
        return { nodes: doc.content, blocks: source.moved(from), end };
      }
    });
  }

  headingRule() {
    return this.action((ctx) => ({ heading: headingSchema.type(ctx), generate: ctx.get(headingIdGenerator.key) }));
  }

  // Whether a load is still reading the rest of its text.
  get loading() {
    return this.pending !== null;
  }

  // Whether that text is a long one.
  get loadingLong() {
    return this.pending !== null && this.pending.text.length >= LONG_TEXT;
  }

  // Shows a text a piece at a time, so that its first screen is there at
  // once and the page answers while the rest is read. Until the whole text is
  // shown, the part not shown yet is written back as it was given (see
  // SourceText.pieces), so the page's text is always the whole note. The
  // pieces join to the document and blocks the whole text reads as.
  // `edit`: the text is an edit of the one shown (see applyEdit), kept out
  // of the undo history, the caret left where it was as near as the first
  // piece allows. `fresh`: the first piece is a new document with a state of
  // its own (see showNew). `firstPiece`: the first piece's least length.
  startLoad(markdown, eol, { edit = false, fresh = false, firstPiece = FIRST_PIECE } = {}) {
    this.allWanted = false;
    const first = this.readPiece(markdown, 0, firstPiece, eol);
    const view = this.view;
    const blocks = first.blocks;
    this.source = SourceText.pieces(markdown, eol, blocks, first.end);
    const { heading, generate } = this.headingRule();
    const seen = {};
    if (fresh) {
      // With its headings' ids, as showNew gives a whole document's.
      const nodes = [];
      first.nodes.forEach((node) => nodes.push(withHeadingIds(node, heading, generate, seen)));
      view.updateState(this.freshState(view.state.doc.type.create(null, Fragment.from(nodes))));
      if (first.end >= markdown.length) return;
    } else {
      const head = view.state.selection.head;
      const tr = view.state.tr.replace(0, view.state.doc.content.size, new Slice(first.nodes, 0, 0)).setMeta(HOST_TEXT, true);
      if (edit) tr.setSelection(TextSelection.near(tr.doc.resolve(Math.min(head, tr.doc.content.size)))).setMeta('addToHistory', false);
      view.dispatch(tr);
      if (first.end >= markdown.length) return;
      view.state.doc.descendants((node) => {
        if (isNamedHeading(node, heading)) headingId(generate, seen, node);
      });
    }
    this.pending = { text: markdown, eol, blocks, at: first.end, seen, timer: 0 };
    // The first turn after the frame that draws the first piece has begun:
    // the page tells the host its switch is drawn at that frame (see
    // scheduleRendered), and the rest read before it would hold that back.
    this.schedulePiece(0, 2);
  }

  schedulePiece(delay = 0, frames = 1) {
    const pending = this.pending;
    // Only the turn scheduled last runs: a load put aside and taken up again
    // (see suspendLoad) may still have an earlier one waiting for a frame.
    const turn = {};
    pending.turn = turn;
    pending.timer = setTimeout(() => {
      // Each piece after a frame, so that blocks scrolled into view are
      // drawn between pieces; a hidden page draws none, so at most 100 ms.
      let ran = false;
      const run = () => {
        if (ran || pending.turn !== turn) return;
        ran = true;
        this.showNextPieces(pending);
      };
      const wait = (left) => requestAnimationFrame(() => (left > 1 ? wait(left - 1) : setTimeout(run, 0)));
      wait(frames);
      pending.timer = setTimeout(run, 100);
    }, delay);
  }

  showNextPieces(pending) {
    if (this.pending !== pending) return;
    let taken = true;
    try {
      taken = this.showPieces(PIECE_TIME);
    } catch (error) {
      // What is not shown stays in the text, copied as it was given.
      this.pending = null;
      this.onLoadError?.(error);
      return;
    }
    // A pause between pieces: the host's calls wait behind a page that
    // always has a timer due (a snapshot would time out).
    if (this.pending === pending) this.schedulePiece(taken ? 10 : 50);
  }

  // Reads pieces for about `budget` ms (all of them with Infinity) and shows
  // them in one transaction; false when the document did not take them.
  showPieces(budget) {
    // A caret moved or a key typed that the editor has not read yet (it reads
    // them on the page's next turn) is read first: the transaction below
    // would otherwise put the caret it knows back on the page.
    const pending = this.pending;
    this.view.domObserver?.forceFlush?.(true);
    if (this.pending !== pending) return true;
    const started = performance.now();
    const nodes = [];
    let { at } = pending;
    const blocks = pending.blocks.slice();
    const seen = { ...pending.seen };
    const { heading, generate } = this.headingRule();
    // Each turn also costs what showing a piece costs the view, which grows
    // with the note: reading goes on at least as long as that took last.
    const reading = Math.max(budget, pending.showing ?? 0);
    while (at < pending.text.length && performance.now() - started < reading) {
      const piece = this.readPiece(pending.text, at, PIECE, pending.eol);
      piece.nodes.forEach((node) => nodes.push(withHeadingIds(node, heading, generate, seen)));
      for (const block of piece.blocks) blocks.push(block);
      at = piece.end;
    }
    const view = this.view;
    const before = view.state.doc;
    const previous = this.source;
    this.source = SourceText.pieces(pending.text, pending.eol, blocks, at);
    const done = at >= pending.text.length;
    if (done) this.pending = null;
    // The rest goes at the end, after anything typed there meanwhile. An empty
    // last paragraph the caret is not in is the place to type that the kit
    // keeps after a last table or code block: it moves to the end.
    const { doc } = view.state;
    let from = doc.content.size;
    const last = doc.lastChild;
    if (last?.type.name === 'paragraph' && last.content.size === 0 && view.state.selection.to < from - last.nodeSize) from -= last.nodeSize;
    this.appending = true;
    const showing = performance.now();
    try {
      view.dispatch(view.state.tr.replaceWith(from, doc.content.size, nodes).setMeta(HOST_TEXT, true).setMeta('addToHistory', false));
    } finally {
      this.appending = false;
    }
    pending.showing = performance.now() - showing;
    if (view.state.doc === before) {
      // Not taken (a filter refused it): the same pieces are read again.
      this.source = previous;
      this.pending = pending;
      return false;
    }
    pending.blocks = blocks;
    pending.at = at;
    pending.seen = seen;
    if (done && this.allWanted) {
      this.allWanted = false;
      view.dispatch(view.state.tr.setSelection(new AllSelection(view.state.doc)));
    }
    this.onPiecesShown?.(before, view.state.doc, done);
    return true;
  }

  // Rewrites the part of a load's text not shown yet with `rewrite` (its
  // text in, the new text out), as the editor's own change of it: the page's
  // text has the new part at once, and its pieces are read from it. False
  // when nothing is left to show or the part stays as it was.
  rewriteUnshown(rewrite) {
    const pending = this.pending;
    if (!pending) return false;
    const rest = pending.text.slice(pending.at);
    const rewritten = rewrite(rest);
    if (rewritten === rest) return false;
    pending.text = pending.text.slice(0, pending.at) + rewritten;
    this.source = SourceText.pieces(pending.text, pending.eol, pending.blocks, pending.at);
    return true;
  }

  // Resolves once the load shown is all there (at once when there is none).
  whenShown() {
    return new Promise((resolve) => {
      const check = () => (this.pending ? setTimeout(check, 50) : resolve());
      check();
    });
  }

  // Shows the rest of a load at once (an operation that needs the whole
  // document: a sync, a task opened by its place).
  finishLoad() {
    if (!this.pending) return;
    clearTimeout(this.pending.timer);
    if (!this.showPieces(Infinity)) throw new Error('The rest of the note could not be shown');
  }

  // Drops the rest of a load: the document is replaced as a whole.
  stopLoad() {
    this.allWanted = false;
    if (this.pending) clearTimeout(this.pending.timer);
    this.pending = null;
  }

  // Replaces the whole content: in one transaction, or a long text a piece
  // at a time (see startLoad).
  replaceAll(markdown, eol = '\n') {
    this.stopLoad();
    if (markdown.length >= LONG_TEXT && readableInPieces(markdown)) {
      this.startLoad(markdown, eol);
      return;
    }
    const { doc, source } = this.parse(markdown, eol);
    const view = this.view;
    view.dispatch(view.state.tr.replace(0, view.state.doc.content.size, new Slice(doc.content, 0, 0)).setMeta(HOST_TEXT, true));
    this.source = source;
  }

  // Puts the rest of a load aside, to be taken up again with the state it
  // belongs to (see restore); null when there is none.
  suspendLoad() {
    this.allWanted = false;
    const pending = this.pending;
    if (pending) clearTimeout(pending.timer);
    this.pending = null;
    return pending;
  }

  // Restores a stored editor state with the source it was written against,
  // and the rest of its load when it was left before all of it was shown.
  restore(editorState, source, load = null) {
    this.stopLoad();
    this.view.updateState(editorState);
    this.source = source;
    if (load) {
      this.pending = load;
      this.schedulePiece(0, 2);
    }
  }

  // A new state with the same document and plugins: the undo history starts
  // empty.
  resetState() {
    this.view.updateState(this.freshState(this.view.state.doc));
  }

  // Shows `markdown` as a new document with a state of its own, whose undo
  // history starts empty: one view update, not a transaction over the
  // document shown before and then a new state.
  showNew(markdown, eol = '\n') {
    this.stopLoad();
    if (markdown.length >= MEDIUM_TEXT && readableInPieces(markdown)) {
      this.startLoad(markdown, eol, { fresh: true, firstPiece: markdown.length >= LONG_TEXT ? FIRST_PIECE : MEDIUM_FIRST_PIECE });
      return;
    }
    const { doc, source } = this.parse(markdown, eol);
    // With its headings' ids, which the heading rule would otherwise give
    // them in a second update.
    const { heading, generate } = this.headingRule();
    const seen = {};
    const blocks = [];
    doc.forEach((node) => blocks.push(withHeadingIds(node, heading, generate, seen)));
    this.view.updateState(this.freshState(doc.copy(Fragment.from(blocks))));
    this.source = source;
  }

  // A state of `doc` made from the empty document's first state, so that
  // all share its plugins: a view given a state with other plugins builds
  // every plugin's view again (and the link previews forget what they
  // fetched). The step from the empty document stays out of the history.
  freshState(doc) {
    const blank = this.blank;
    const tr = blank.tr.replaceWith(0, blank.doc.content.size, doc.content);
    tr.setSelection(visibleStart(tr.doc)).setMeta('addToHistory', false).setMeta(HOST_TEXT, true);
    return blank.apply(tr);
  }

  // The document and source of `markdown`, a later text of the loaded one,
  // with only the edited run read again (see changed-span.js): the other
  // top-level nodes are those of `doc`, a later state of the document of the
  // loaded text's blocks. The blocks the editor changed since (typed into,
  // split, joined) are read from the text the document is written as, or
  // with the edited run when that cannot be, as a whole reading would read
  // them; `reads` (ranges { first, count }, in order) say which top-level
  // nodes were read anew. Null when only reading the whole text can tell:
  // reference definitions (they reach every link), column markers in the
  // run (a column block reaches over blank lines), or a document whose
  // blocks are not the loaded text's.
  readChange(doc, markdown, eol) {
    let source = this.source;
    if (!source?.root || source.eol !== eol) return null;
    if (!readableInPieces(source.text) || !readableInPieces(markdown)) return null;
    let held = source.editedIn(doc);
    if (!held) return null;
    // The host's texts have their task lines normalised, as the page's text.
    const written = isEdited(held) ? normalizeTaskLines(this.serialize(doc)) : null;
    return this.action((ctx) => {
      // Against the text the document is written as, only the host's change
      // differs: a change far from the typing is read alone.
      const rebased = written !== null && readableInPieces(written) ? this.rebased(ctx, source, held, written, eol) : null;
      let base = doc;
      const reads = [];
      if (rebased) {
        // The blocks the editor changed as that text reads them, which is
        // what a whole reading gives there when the host's text has them.
        const nodes = rebased.source.root.children.map((block) => block.node);
        if (nodes.some((node) => !node)) return null;
        if (held.typingPlace) nodes.push(held.typingPlace);
        base = doc.type.create(doc.attrs, Fragment.from(nodes), doc.marks);
        source = rebased.source;
        reads.push(rebased.read);
        held = source.editedIn(base);
        if (!held) return null;
      }
      const before = source.text;
      const blocks = source.root.children;
      const edited = isEdited(held);
      let span = changedSpan(before, markdown, blocks);
      if (!span && !edited) return { doc: base, source, reads };
      if (edited) span = spanWith(before, markdown, blocks, span, held.first, held.last);
      for (; span; span = widened(before, markdown, blocks, span)) {
        const piece = markdown.slice(span.from, span.afterTo);
        if (piece.includes('tavrik:column') || before.slice(span.from, span.beforeTo).includes('tavrik:column')) return null;
        let read = Fragment.empty;
        let readBlocks = [];
        if (piece !== '') {
          const parsed = this.read(ctx, piece);
          if (span.afterTo < markdown.length && endsOpen(parsed, piece)) continue;
          const { doc: pieceDoc, source: pieceSource } = this.build(ctx, piece, parsed, eol);
          if (!pieceSource) return null;
          read = pieceDoc.content;
          readBlocks = pieceSource.moved(span.from);
        }
        const nodes = [];
        for (let i = 0; i < span.first; i++) nodes.push(base.child(i));
        read.forEach((node) => nodes.push(node));
        // The blocks after the run are the document's last nodes.
        for (let i = span.last; i < blocks.length; i++) nodes.push(base.child(i + held.shift));
        if (!nodes.length) return null;
        if (held.typingPlace && !TYPED_AFTER.has(nodes.at(-1).type.name)) nodes.push(held.typingPlace);
        const kept = [...blocks.slice(0, span.first), ...readBlocks, ...shiftedBlocks(blocks.slice(span.last), markdown.length - before.length)];
        return {
          doc: base.type.create(base.attrs, Fragment.from(nodes), base.marks),
          source: SourceText.pieces(markdown, eol, kept, markdown.length),
          reads: readRanges(reads, span.first, span.last, read.childCount),
        };
      }
      return null;
    });
  }

  // `source` moved onto `written`, the text its later document is written
  // as: the blocks the editor changed (`held`, see SourceText.editedIn) read
  // from that text, the others where that text has them; `read` ({ first,
  // count }) says which top-level blocks were read. Null when they cannot be
  // read alone there.
  rebased(ctx, source, held, written, eol) {
    const before = source.text;
    const blocks = source.root.children;
    const span = spanWith(before, before, blocks, null, held.first, held.last);
    const shift = written.length - before.length;
    const to = span.beforeTo + shift;
    if (to < span.from || commonPrefix(before, written) < span.from) return null;
    if (commonSuffix(before, written, Math.min(before.length - span.from, written.length - span.from)) < before.length - span.beforeTo) return null;
    if (!cutsAt(written, span.from) || !cutsAt(written, to)) return null;
    const piece = written.slice(span.from, to);
    if (piece.includes('tavrik:column') || before.slice(span.from, span.beforeTo).includes('tavrik:column')) return null;
    let read = [];
    if (piece !== '') {
      const parsed = this.read(ctx, piece);
      if (to < written.length && endsOpen(parsed, piece)) return null;
      const { source: pieceSource } = this.build(ctx, piece, parsed, eol);
      if (!pieceSource) return null;
      read = pieceSource.moved(span.from);
    }
    const kept = [...blocks.slice(0, span.first), ...read, ...shiftedBlocks(blocks.slice(span.last), shift)];
    if (!kept.length) return null;
    return { source: SourceText.pieces(written, eol, kept, written.length), read: { first: span.first, count: read.length } };
  }

  // The smallest replacement that turns the content into the parsed text,
  // kept out of the undo history. Only the blocks the new text changed are
  // read again where they can be read alone (see readChange); the whole
  // text otherwise.
  // The source follows the new text even when the document stays as it is
  // (the host added identity lines, say).
  applyDifference(markdown, eol = '\n') {
    const loading = this.loading;
    this.stopLoad();
    const changed = loading ? null : this.readChange(this.view.state.doc, markdown, eol);
    if (changed) return this.applyRead(this.withReadHeadingIds(changed), true);
    return this.applyRead(this.parsedWithIds(markdown, eol), false);
  }

  // `changed` (see readChange) with the ids the heading rule gives the
  // headings read anew (its `reads`), as parsedWithIds gives them: without
  // them a heading the change left as it was would differ from the one
  // shown, and its block would be replaced (the caret in it moved). Counting
  // the headings before them costs a walk over the earlier blocks only when
  // the read ones hold a heading.
  withReadHeadingIds(changed) {
    const { doc, reads } = changed;
    if (!reads?.length) return changed;
    const { heading, generate } = this.headingRule();
    const named = reads.some(({ first, count }) => {
      for (let i = first; i < first + count; i++) if (holdsNamedHeading(doc.child(i), heading)) return true;
      return false;
    });
    if (!named) return changed;
    const seen = {};
    const count = (node) => {
      if (isNamedHeading(node, heading)) headingId(generate, seen, node);
      else if (!node.isTextblock) {
        node.descendants((child) => {
          if (isNamedHeading(child, heading)) headingId(generate, seen, child);
          return !child.isTextblock;
        });
      }
    };
    const nodes = [];
    let range = 0;
    doc.forEach((node, _offset, i) => {
      while (range < reads.length && i >= reads[range].first + reads[range].count) range++;
      const read = range < reads.length && i >= reads[range].first;
      if (read) {
        nodes.push(withHeadingIds(node, heading, generate, seen));
      } else {
        // Only the headings before the last range read count.
        if (range < reads.length) count(node);
        nodes.push(node);
      }
    });
    return { ...changed, doc: doc.copy(Fragment.from(nodes)) };
  }

  // The document and source of `markdown` read whole, its headings with the
  // ids the heading rule gives them: the document shown has them, and a
  // reading without them would differ from it at its first heading, so the
  // whole rest of a long note would be replaced and its ids set again a
  // heading at a time.
  parsedWithIds(markdown, eol) {
    const { doc, source } = this.parse(markdown, eol);
    const { heading, generate } = this.headingRule();
    const seen = {};
    const blocks = [];
    let changed = false;
    doc.forEach((node) => {
      const given = withHeadingIds(node, heading, generate, seen);
      changed ||= given !== node;
      blocks.push(given);
    });
    return { doc: changed ? doc.copy(Fragment.from(blocks)) : doc, source };
  }

  // The source pane's edit of the text, taken in as applyDifference does,
  // reading again only the blocks the edit touched (see readChange).
  //
  // A long text that only a whole reading can take in (the note is still
  // being shown a piece at a time, or its blocks are not the loaded text's:
  // see readChange) is
  // shown again a piece at a time instead, as a note opened: read whole, a
  // long note would hold the page for seconds. Once shown, its blocks are
  // the loaded ones again and the next edit is read alone.
  applyEdit(markdown, eol = '\n') {
    const loading = this.loading;
    this.stopLoad();
    const changed = loading ? null : this.readChange(this.view.state.doc, markdown, eol);
    if (!changed && markdown.length >= LONG_TEXT && readableInPieces(markdown)) {
      this.startLoad(markdown, eol, { edit: true });
      return true;
    }
    return this.applyRead(changed ?? this.parsedWithIds(markdown, eol), changed !== null);
  }

  // Shows the document and source of a new text as the smallest replacement;
  // `fromBlocks`: they were made from the loaded blocks (then the document
  // is that text as written).
  applyRead({ doc: next, source }, fromBlocks) {
    const view = this.view;
    const current = view.state.doc;
    const start = current.content.findDiffStart(next.content);
    this.readEnd = null;
    if (start == null) {
      this.source = source;
      return false;
    }
    let { a: endA, b: endB } = current.content.findDiffEnd(next.content);
    const overlap = start - Math.min(endA, endB);
    if (overlap > 0) {
      endA += overlap;
      endB += overlap;
    }
    const caret = caretInBlock(current, view.state.selection, start, endA);
    const tr = view.state.tr.replace(start, endA, next.slice(start, endB));
    // The caret stays in its block rather than going where the replaced
    // range ends (the last block the outside change touched).
    const kept = caret?.in(tr.doc, endB);
    if (kept) tr.setSelection(kept);
    tr.setMeta('addToHistory', false).setMeta(HOST_TEXT, true);
    view.dispatch(tr);
    // Where the text taken in ends: a caret asked to go to the change goes there.
    this.readEnd = endOfChange(view.state.doc, start, endB);
    this.source = source;
    // Taken in from the text's blocks, the document is that text as written.
    if (fromBlocks) source.writtenAsText(view.state.doc);
    return true;
  }

  setEditable(editable) {
    this.builder.setReadonly(!editable);
  }
}
