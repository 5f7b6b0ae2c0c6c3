// Lines the note format reads by their place: a hidden identity comment stays
// a paragraph of its own, and a task marker stays at the end of its task's
// line, whatever the user deletes, joins, splits, cuts or pastes. A block
// deleted as a whole takes them with it.
import { joinForward } from '@milkdown/kit/prose/commands';
import { Fragment, Slice } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, Selection, TextSelection } from '@milkdown/kit/prose/state';
import { Mapping } from '@milkdown/kit/prose/transform';
import { $prose } from '@milkdown/kit/utils';
import { isIdentityComment, taskMarkerRecord } from './markdown.js';
import { NOTE_FORMAT } from './note-format.js';

// Transaction meta of a host text being applied: that text holds.
export const HOST_TEXT = 'tavrik-host-text';
// Transaction meta of markers given to tasks that had none (new tasks, or
// missing markers added): those markers hold, and the titles' text stays.
export const TITLES_KEPT = 'tavrik-titles-kept';

const isIdentityAtom = (node) => node.type.name === 'html' && isIdentityComment(node.attrs.value);
export const isHiddenLine = (node) => node.type.name === 'paragraph' && node.childCount === 1 && isIdentityAtom(node.firstChild);
// Only a marker that reads as one: anything else is title text (HTML the
// plain-title rule removes).
const markers = new Map();
const isMarker = (node) => {
  if (node.type.name !== 'html') return false;
  const value = String(node.attrs.value);
  if (!value.startsWith(NOTE_FORMAT.taskMarkerPrefix)) return false;
  let valid = markers.get(value);
  if (valid === undefined) {
    valid = taskMarkerRecord(value) !== null;
    if (markers.size > 4096) markers.clear();
    markers.set(value, valid);
  }
  return valid;
};

// The title paragraph of a task item.
function isTaskTitle($inside) {
  const depth = $inside.depth;
  if (depth < 2) return false;
  const item = $inside.node(depth - 1);
  return item.type.name === 'list_item' && item.attrs.checked != null && $inside.index(depth - 1) === 0;
}

function markerId(value) {
  const json = value.slice(NOTE_FORMAT.taskMarkerPrefix.length, value.lastIndexOf('-->')).trim();
  try {
    const record = JSON.parse(json);
    return typeof record?.id === 'string' ? record.id : value;
  } catch {
    return value;
  }
}

// The range the steps of `transactions` touched, in the first and in the last
// document, and the mapping between them.
function touched(transactions) {
  const mapping = new Mapping();
  let low = null;
  let high = null;
  for (const tr of transactions) {
    tr.steps.forEach((step, i) => {
      const map = step.getMap();
      const size = tr.docs[i].content.size;
      if (low !== null) {
        low = map.map(low, -1);
        high = map.map(high, 1);
      }
      const from = Math.min(step.from ?? step.pos ?? 0, size);
      const to = Math.min(step.to ?? (step.pos != null ? step.pos + 1 : size), size);
      const start = map.map(from, -1);
      const end = map.map(to, 1);
      low = low === null ? start : Math.min(low, start);
      high = high === null ? end : Math.max(high, end);
      mapping.appendMap(map);
    });
  }
  if (low === null) return null;
  const back = mapping.invert();
  return { mapping, newFrom: low, newTo: high, oldFrom: back.map(low, -1), oldTo: back.map(high, 1) };
}

// Every textblock that overlaps or touches from..to.
function textblocks(doc, from, to, visit) {
  doc.nodesBetween(Math.max(0, from - 1), Math.min(doc.content.size, to + 1), (node, pos, parent, index) => {
    if (!node.isTextblock) return true;
    visit(node, pos, parent, index);
    return false;
  });
}

// Whether a textblock, the `index`th child of `parent`, is a task item's
// title paragraph: isTaskTitle from the walk's own parent, where a resolve
// per line would walk the note's blocks from its start for each (a cut or an
// undo of all of a long note took seconds there).
function isTitleIn(parent, index) {
  return parent !== null && parent.type.name === 'list_item' && parent.attrs.checked != null && index === 0;
}

// Refuses an edit that would merge a hidden identity line with text, or
// change it without deleting it as a whole.
function keepsHiddenLines(tr, doc) {
  const range = touched([tr]);
  if (!range) return true;
  let kept = true;
  textblocks(doc, range.oldFrom, range.oldTo, (node, pos) => {
    if (!kept || !isHiddenLine(node)) return;
    const from = tr.mapping.map(pos, 1);
    const to = tr.mapping.map(pos + node.nodeSize, -1);
    if (from >= to) return;
    const now = tr.doc.nodeAt(from);
    if (!now || from + now.nodeSize !== to || !isHiddenLine(now) || now.firstChild.attrs.value !== node.firstChild.attrs.value) kept = false;
  });
  if (!kept) return false;
  textblocks(tr.doc, range.newFrom, range.newTo, (node) => {
    if (kept && !isHiddenLine(node)) node.forEach((child) => { if (isIdentityAtom(child)) kept = false; });
  });
  return kept;
}

// After an edit, every task line keeps its marker at its end: a line's marker
// goes where the line's beginning went (a split keeps it in the part that
// keeps the beginning; a join keeps the first line's and drops the markers of
// the lines joined into it), and comes back when only part of the line was
// deleted. A line deleted from its beginning on loses it. A pasted marker
// whose task is still elsewhere in the note is dropped, so that no two tasks
// share an identifier. Outside task titles markers are only ever removed
// (those of task lines joined into the line), never moved.
function keepMarkers(transactions, oldState, newState) {
  const range = touched(transactions);
  if (!range) return null;
  const { mapping } = range;
  const doc = newState.doc;
  const oldLines = [];
  let anyMarker = false;
  textblocks(oldState.doc, range.oldFrom, range.oldTo, (node, pos, parent, index) => {
    let marker = null;
    node.forEach((child) => { if (isMarker(child)) marker = child.attrs.value; });
    anyMarker ||= marker !== null;
    oldLines.push({ pos, marker, title: isTitleIn(parent === oldState.doc ? null : parent, index) });
  });
  const lines = new Map();
  const titles = new Map(); // line position -> whether it is a task title
  textblocks(doc, range.newFrom, range.newTo, (node, pos, parent, index) => {
    lines.set(pos, node);
    titles.set(pos, isTitleIn(parent === doc ? null : parent, index));
    if (!anyMarker) node.forEach((child) => { anyMarker ||= isMarker(child); });
  });
  if (!anyMarker) return null;
  const owners = new Map(); // line position -> the old line it continues
  const fromTitle = new Map(); // marker -> whether its line was a task title
  const living = new Set(); // markers whose line is still there
  for (const line of oldLines) {
    if (line.marker) fromTitle.set(line.marker, line.title);
    const mapped = mapping.mapResult(line.pos + 1, 1);
    if (mapped.deletedAcross) continue;
    const $pos = doc.resolve(mapped.pos);
    if (!$pos.parent.isTextblock || $pos.depth === 0) continue;
    const at = $pos.before();
    if (owners.has(at)) continue;
    owners.set(at, line);
    if (line.marker) living.add(line.marker);
    if (!lines.has(at)) lines.set(at, $pos.parent);
  }

  const plans = [];
  let foreign = false;
  for (const [pos, node] of lines) {
    const markers = [];
    node.forEach((child, offset) => { if (isMarker(child)) markers.push({ value: child.attrs.value, pos: pos + 1 + offset }); });
    const owner = owners.get(pos);
    if (!owner?.marker && markers.length === 0) continue;
    const title = owner ? owner.title : (titles.get(pos) ?? isTaskTitle(doc.resolve(pos + 1)));
    if (!title) {
      // Markers of task lines joined into this one go; pasted ones go when
      // their task is elsewhere.
      const joined = markers.filter((marker) => marker.value !== owner?.marker && fromTitle.get(marker.value) === true);
      const pasted = markers.filter((marker) => marker.value !== owner?.marker && !fromTitle.has(marker.value));
      if (pasted.length) foreign = true;
      if (joined.length || pasted.length) plans.push({ pos, node, markers: joined, want: null, pasted: false, fine: !joined.length, joined, strays: pasted });
      continue;
    }
    let want = owner?.marker ?? null;
    let pasted = false;
    if (!want && !owner) {
      const free = markers.find((marker) => !living.has(marker.value));
      if (free) {
        want = free.value;
        pasted = true;
        foreign = true;
      }
    }
    const last = node.lastChild;
    const fine = want ? markers.length === 1 && last && isMarker(last) && last.attrs.value === want : markers.length === 0;
    plans.push({ pos, node, markers, want, pasted, fine });
  }
  if (foreign) {
    // Identifiers of the markers that stay: outside the lines looked at, and
    // of the lines' owners.
    const taken = new Set();
    doc.descendants((node, pos) => {
      if (node.isTextblock) {
        if (!lines.has(pos)) node.forEach((child) => { if (isMarker(child)) taken.add(markerId(child.attrs.value)); });
        return false;
      }
      return true;
    });
    for (const plan of plans) if (plan.want && !plan.pasted) taken.add(markerId(plan.want));
    for (const plan of plans) {
      if (plan.strays) {
        // Kept where they are unless their task is elsewhere.
        const doubles = plan.strays.filter((marker) => {
          const id = markerId(marker.value);
          if (taken.has(id)) return true;
          taken.add(id);
          return false;
        });
        plan.markers = [...plan.joined, ...doubles].sort((a, b) => a.pos - b.pos);
        plan.fine = plan.markers.length === 0;
        continue;
      }
      if (!plan.pasted) continue;
      const id = markerId(plan.want);
      if (taken.has(id)) {
        plan.want = null;
        plan.fine = plan.markers.length === 0;
      } else {
        taken.add(id);
      }
    }
  }
  const changes = plans.filter((plan) => !plan.fine).sort((a, b) => b.pos - a.pos);
  if (!changes.length) return null;
  const tr = newState.tr;
  const html = newState.schema.nodes.html;
  const caret = newState.selection.empty ? newState.selection.head : -1;
  let caretBefore = -1;
  let caretStep = 0;
  for (const plan of changes) {
    let end = plan.pos + plan.node.nodeSize - 1;
    for (const marker of plan.markers.slice().reverse()) {
      tr.delete(marker.pos, marker.pos + 1);
      end -= 1;
    }
    if (plan.want) {
      tr.insert(end, html.create({ value: plan.want }));
      // The caret at the end of the title stays before the marker.
      if (caret >= 0 && tr.mapping.map(caret) === end + 1) {
        caretBefore = end;
        caretStep = tr.steps.length;
      }
    }
  }
  if (caretBefore >= 0) tr.setSelection(TextSelection.create(tr.doc, tr.mapping.slice(caretStep).map(caretBefore)));
  return tr;
}

// A selection inside a hidden line moves on to the nearest visible text in
// the direction it was moving.
function leaveHiddenLines(selection, doc, previousHead) {
  const inHidden = (sel) => {
    const $from = sel.$from;
    for (let depth = $from.depth; depth > 0; depth--) {
      if (isHiddenLine($from.node(depth))) return { pos: $from.before(depth), node: $from.node(depth) };
    }
    if (sel.node && isHiddenLine(sel.node)) return { pos: sel.from, node: sel.node };
    return null;
  };
  let hidden = inHidden(selection);
  if (!hidden) return null;
  const dir = previousHead != null && selection.head < previousHead ? -1 : 1;
  for (const direction of [dir, -dir]) {
    let at = hidden;
    for (let guard = 0; guard < 1000 && at; guard++) {
      const $edge = doc.resolve(direction < 0 ? at.pos : at.pos + at.node.nodeSize);
      const next = Selection.findFrom($edge, direction, true);
      if (!next) break;
      at = inHidden(next);
      if (!at) return next;
    }
    hidden = inHidden(selection);
  }
  return null;
}

export function visibleStart(doc) {
  const start = Selection.atStart(doc);
  return leaveHiddenLines(start, doc, null) ?? start;
}

// Pasted identity comments would give a second block the identifier of the
// block they were copied from: they are not pasted (see also the editor's
// parser of pasted text).
export function withoutIdentity(fragment) {
  const nodes = [];
  let changed = false;
  fragment.forEach((node) => {
    if (isHiddenLine(node) || isIdentityAtom(node)) {
      changed = true;
      return;
    }
    const content = node.isLeaf ? node.content : withoutIdentity(node.content);
    if (content === node.content) {
      nodes.push(node);
    } else {
      changed = true;
      nodes.push(node.copy(content));
    }
  });
  return changed ? Fragment.fromArray(nodes) : fragment;
}

function pastable(slice) {
  const content = withoutIdentity(slice.content);
  if (content === slice.content) return slice;
  if (!content.size) return Slice.empty;
  const openStart = content.firstChild === slice.content.firstChild ? slice.openStart : 0;
  const openEnd = content.lastChild === slice.content.lastChild ? slice.openEnd : 0;
  return new Slice(content, openStart, openEnd);
}

// Delete just before a title's marker joins the next line (as at the end of
// the line); Backspace just after it deletes the text before it.
function handleKey(view, event) {
  if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey || event.isComposing) return false;
  if (event.key !== 'Delete' && event.key !== 'Backspace') return false;
  const { selection } = view.state;
  if (!selection.empty || !selection.$from.parent.isTextblock) return false;
  const $cursor = selection.$from;
  const parent = $cursor.parent;
  if (event.key === 'Delete') {
    let markers = 0;
    let other = false;
    parent.forEach((child, offset) => {
      if (offset + child.nodeSize <= $cursor.parentOffset) return;
      if (isMarker(child)) markers++; else other = true;
    });
    if (!markers || other) return false;
    const atEnd = view.state.apply(view.state.tr.setSelection(TextSelection.create(view.state.doc, $cursor.end())));
    joinForward(atEnd, (tr) => view.dispatch(tr));
    return true;
  }
  const before = $cursor.nodeBefore;
  if (!before || !isMarker(before)) return false;
  let at = $cursor.pos;
  while (at > $cursor.start() && isMarker(view.state.doc.resolve(at).nodeBefore)) at -= 1;
  if (at === $cursor.start()) return false;
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
  return false;
}

export const keepLines = $prose(() => new Plugin({
  key: new PluginKey('TAVRIK_KEEP_LINES'),
  filterTransaction: (tr, state) => !tr.docChanged || tr.getMeta(HOST_TEXT) === true || keepsHiddenLines(tr, state.doc),
  appendTransaction: (transactions, oldState, newState) => {
    const host = transactions.some((tr) => tr.getMeta(HOST_TEXT) === true) || transactions.every((tr) => tr.getMeta(TITLES_KEPT) === true);
    let tr = !host && transactions.some((t) => t.docChanged) ? keepMarkers(transactions, oldState, newState) : null;
    const state = tr ? null : newState;
    const selection = tr ? tr.selection : state.selection;
    const moved = leaveHiddenLines(selection, tr ? tr.doc : state.doc, oldState.selection.head);
    if (moved) tr = (tr ?? newState.tr).setSelection(moved);
    return tr;
  },
  props: {
    handleKeyDown: handleKey,
    transformPasted: pastable,
  },
}));
