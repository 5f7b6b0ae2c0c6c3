// Task lines: titles kept plain text with the marker at their end, markers
// for new tasks, empty tasks removed when editing ends, the task cards with
// their pills and buttons, opening a task in the host, its context menu, and
// the check and delete animations.
import { Fragment, Slice } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, TextSelection } from '@milkdown/kit/prose/state';
import { Mapping } from '@milkdown/kit/prose/transform';
import { closeHistory } from '@milkdown/kit/prose/history';
import { splitListItem } from '@milkdown/kit/prose/schema-list';
import { listItemSchema } from '@milkdown/kit/preset/commonmark';
import { $prose, $shortcut } from '@milkdown/kit/utils';
import { newTaskId, plainTitle, plainTitleEnd, taskMarker, taskMarkerRecord, taskRecords } from './markdown.js';
import { HOST_TEXT, TITLES_KEPT } from './keep-lines.js';
import { unreferencedTasksOf } from './unreferenced-tasks.js';
import { post, scope, text, polish } from './host.js';

export { TITLES_KEPT };

export const isTaskItem = (node) => node.type.name === 'list_item' && node.attrs.checked != null;
const isMarkerNode = (node) => node.type.name === 'html' && taskMarkerRecord(node.attrs.value) !== null;

// Every task item with its position, in document order.
export function taskItems(doc) {
  const items = [];
  doc.descendants((node, pos) => {
    if (isTaskItem(node)) items.push({ node, pos });
    return !node.isTextblock;
  });
  return items;
}

// The task items at or next to one of `ranges` (positions of `doc`), in
// document order: what a change or a caret can have touched, found without
// walking the whole note.
function taskItemsNear(doc, ranges) {
  const found = new Map();
  const size = doc.content.size;
  for (const [from, to] of ranges) {
    const start = Math.max(0, Math.min(from, to) - 1);
    const end = Math.min(size, Math.max(from, to) + 1);
    if (end <= start) continue;
    doc.nodesBetween(start, end, (node, pos) => {
      if (isTaskItem(node)) found.set(pos, { node, pos });
      return !node.isTextblock;
    });
  }
  return [...found.values()].sort((a, b) => a.pos - b.pos);
}

const titleOf = (item) => (item.firstChild?.type.name === 'paragraph' ? item.firstChild : null);
const isEmptyTask = (item) => {
  const title = titleOf(item);
  return !title || plainTitle(title.textContent, { literal: true }) === '';
};

export function caretInTaskTitle(state) {
  const $from = state.selection.$from;
  if ($from.depth < 2 || $from.parent.type.name !== 'paragraph') return false;
  const item = $from.node($from.depth - 1);
  return isTaskItem(item) && $from.index($from.depth - 1) === 0;
}

// Enter in the title of a done task splits it as in any list, but the task
// it makes starts open: the part that keeps the title's beginning (and so
// the marker) is the task that was there; the other part, below it, or above
// it when Enter is pressed at the start of the title, is new.
function splitDoneTask(itemType, state, dispatch) {
  if (!state.selection.empty || !caretInTaskTitle(state)) return false;
  const { $from } = state.selection;
  const depth = $from.depth - 1;
  if ($from.node(depth).attrs.checked !== true) return false;
  const itemPos = $from.before(depth);
  const newAbove = $from.parentOffset === 0 && $from.parent.content.size > 0;
  return splitListItem(itemType)(state, dispatch && ((tr) => {
    const first = tr.doc.nodeAt(itemPos);
    const at = first && (newAbove ? itemPos : itemPos + first.nodeSize);
    const made = first ? tr.doc.nodeAt(at) : null;
    if (made && made.type === itemType && made.attrs.checked === true) tr.setNodeMarkup(at, null, { ...made.attrs, checked: false });
    dispatch(tr);
  }));
}

// Before the kit's own Enter in lists.
export const doneTaskEnter = $shortcut((ctx) => ({
  Enter: { key: 'Enter', priority: 100, onRun: () => (state, dispatch) => splitDoneTask(listItemSchema.type(ctx), state, dispatch) },
}));

export function selectionTouchesTaskTitle(state) {
  if (caretInTaskTitle(state)) return true;
  const { from, to, empty } = state.selection;
  if (empty) return false;
  let touches = false;
  state.doc.nodesBetween(from, to, (node, pos) => {
    if (touches) return false;
    if (!isTaskItem(node)) return !node.isTextblock;
    const title = titleOf(node);
    if (title) {
      const start = pos + 2;
      const end = start + title.content.size;
      if (from <= end && to >= start) touches = true;
    }
    return true;
  });
  return touches;
}

// The one space a title keeps at its end, so that the next word typed
// follows it: what remains of the text's end once marks and HTML are gone.
const endsWithSpace = (collected) => /\s$/.test(plainTitleEnd(collected, { literal: true }));

// The title content the rule allows: one plain text node, then the marker.
function plainContent(schema, paragraph) {
  let collected = '';
  let marker = null;
  paragraph.forEach((child) => {
    if (child.isText) collected += child.text;
    else if (child.type.name === 'image') collected += child.attrs.alt || '';
    else if (child.type.name === 'hardbreak') collected += ' ';
    else if (!marker && isMarkerNode(child)) marker = child;
  });
  const plain = plainTitle(collected, { literal: true });
  const nodes = [];
  if (plain) nodes.push(schema.text(plain + (endsWithSpace(collected) ? ' ' : '')));
  if (marker) nodes.push(schema.nodes.html.create({ value: marker.attrs.value }));
  return Fragment.from(nodes);
}

const withoutMarkers = (fragment) => {
  const nodes = [];
  fragment.forEach((node) => { if (!isMarkerNode(node)) nodes.push(node); });
  return Fragment.from(nodes);
};

// The edits that remove empty tasks, applied last to first in one
// transaction (null: none). With `exempt`, the task holding the selection's
// start is spared; `only` limits the removal to tasks at those positions.
export function removeEmptyTasks(state, { exempt = false, only = null } = {}) {
  const head = state.selection.from;
  const edits = [];
  const lists = new Map(); // list position -> { node, deleted }
  state.doc.descendants((node, pos, parent, index) => {
    if (!isTaskItem(node)) return !node.isTextblock;
    if (only && !only.has(pos)) return true;
    if (!isEmptyTask(node)) return true;
    if (exempt && head >= pos && head <= pos + node.nodeSize) return true;
    if (node.childCount > 1) {
      edits.push({ kind: 'plain', pos });
      return true;
    }
    const listPos = state.doc.resolve(pos).before();
    const entry = lists.get(listPos) ?? { node: parent, deleted: [] };
    entry.deleted.push({ pos, size: node.nodeSize, index });
    lists.set(listPos, entry);
    return false;
  });
  for (const [listPos, { node, deleted }] of lists) {
    if (deleted.length === node.childCount) edits.push({ kind: 'delete', from: listPos, to: listPos + node.nodeSize });
    else for (const item of deleted) edits.push({ kind: 'delete', from: item.pos, to: item.pos + item.size });
  }
  if (!edits.length) return null;
  const at = (edit) => (edit.kind === 'plain' ? edit.pos : edit.from);
  edits.sort((a, b) => at(b) - at(a));
  const tr = state.tr;
  for (const edit of edits) {
    // A removed outer item may already have taken an inner one.
    if (edit.kind === 'plain') {
      const node = tr.doc.nodeAt(edit.pos);
      if (node && isTaskItem(node)) tr.setNodeMarkup(edit.pos, null, { ...node.attrs, checked: null });
    } else {
      tr.delete(edit.from, edit.to);
    }
  }
  return tr.docChanged ? tr : null;
}

function mappingOf(transactions) {
  const mapping = new Mapping();
  for (const tr of transactions) for (const map of tr.mapping.maps) mapping.appendMap(map);
  return mapping;
}

// The ranges of the last document that the transactions changed.
function changedRanges(transactions) {
  const ranges = [];
  for (const tr of transactions) {
    tr.mapping.maps.forEach((map) => {
      for (let k = 0; k < ranges.length; k++) {
        ranges[k] = [map.map(ranges[k][0], -1), map.map(ranges[k][1], 1)];
      }
      map.forEach((oldStart, oldEnd, newStart, newEnd) => ranges.push([newStart, newEnd]));
    });
  }
  return ranges;
}

// Titles hold plain text with the marker at the end: pasted, dropped or
// typed marks, links, code and images become their text, Ctrl+B and Ctrl+I
// do nothing there, and a task that was already empty goes when the caret
// leaves it.
export const plainTaskTitle = (isActive) => $prose(() => new Plugin({
  key: new PluginKey('tavrik-plain-task-title'),
  props: {
    handlePaste(view, event, slice) {
      if (!isActive() || !selectionTouchesTaskTitle(view.state)) return false;
      const clip = event.clipboardData?.getData('text/plain');
      const pasted = plainTitle(clip || slice.content.textBetween(0, slice.content.size, ' ', ' '));
      view.dispatch(view.state.tr.insertText(pasted).scrollIntoView());
      return true;
    },
    // A drop into a title, before the editor's own drop handling (which
    // would put the dropped blocks between the blocks).
    handleDOMEvents: {
      drop(view, event) {
        if (!isActive() || !event.dataTransfer || event.dataTransfer.files?.length) return false;
        const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
        if (!at) return false;
        const probe = view.state.apply(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(at.pos))));
        if (!caretInTaskTitle(probe)) return false;
        const dragged = view.dragging?.slice;
        let dropped = dragged ? dragged.content.textBetween(0, dragged.content.size, ' ', ' ') : event.dataTransfer.getData('text/plain');
        if (!dropped) {
          const html = event.dataTransfer.getData('text/html');
          dropped = html ? new DOMParser().parseFromString(html, 'text/html').body.textContent ?? '' : '';
        }
        event.preventDefault();
        const tr = view.state.tr.setSelection(probe.selection).setStoredMarks([]);
        tr.insertText(plainTitle(dropped));
        view.dispatch(tr);
        view.dragging = null;
        return true;
      },
    },
    handleKeyDown(view, event) {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || typeof event.key !== 'string') return false;
      const key = event.key.toLowerCase();
      if (key !== 'b' && key !== 'i') return false;
      if (!isActive() || !caretInTaskTitle(view.state)) return false;
      event.preventDefault();
      return true;
    },
  },
  appendTransaction(transactions, oldState, newState) {
    // An undo or redo puts back what was there: a title it brings back is
    // not one typed.
    if (!isActive() || transactions.some((tr) => tr.getMeta(HOST_TEXT) === true || tr.getMeta('history$'))) return null;
    const mapping = mappingOf(transactions);
    // (The list item view sets the selection it already has when an item
    // appears: that moves nothing.)
    const moved = transactions.some((tr) => tr.selectionSet) && !oldState.selection.map(newState.doc, mapping).eq(newState.selection);
    if (moved) {
      // Only the empty task the caret was in goes: a load, a click or the
      // list item view's own selection elsewhere leaves other tasks alone.
      const only = new Set();
      const was = oldState.selection.from;
      for (const { node, pos } of taskItemsNear(oldState.doc, [[was, was]])) {
        if (!isEmptyTask(node) || was < pos || was > pos + node.nodeSize) continue;
        const mapped = mapping.mapResult(pos, 1);
        if (!mapped.deleted) only.add(mapped.pos);
      }
      const tr = only.size ? removeEmptyTasks(newState, { exempt: true, only }) : null;
      if (tr) return tr;
    }
    if (!transactions.some((tr) => tr.docChanged && tr.getMeta(TITLES_KEPT) !== true)) return null;
    const ranges = changedRanges(transactions);
    if (!ranges.length) return null;
    const back = mapping.invert();
    const tr = newState.tr;
    const rebuilt = [];
    for (const { node, pos } of taskItemsNear(newState.doc, ranges)) {
      const title = titleOf(node);
      if (!title) continue;
      const start = pos + 1;
      const end = start + title.nodeSize;
      if (!ranges.some(([from, to]) => from <= end && to >= start)) continue;
      const old = oldState.doc.nodeAt(back.map(start, 1));
      if (old && old.type === title.type && withoutMarkers(old.content).eq(withoutMarkers(title.content))) continue;
      const content = plainContent(newState.schema, title);
      if (content.eq(title.content)) continue;
      rebuilt.push({ start, title, content });
    }
    for (const { start, title, content } of rebuilt.reverse()) {
      const from = title.content.findDiffStart(content);
      if (from == null) continue;
      let { a, b } = title.content.findDiffEnd(content);
      const overlap = from - Math.min(a, b);
      if (overlap > 0) {
        a += overlap;
        b += overlap;
      }
      tr.replace(start + 1 + from, start + 1 + a, new Slice(content.cut(from, b), 0, 0));
    }
    return tr.docChanged ? tr : null;
  },
}));


// ----- The controller.

const TRASH_ICON = '<svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" focusable="false"><path fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" d="M4 7h16M9 7V4.8c0-.4.4-.8.8-.8h4.4c.4 0 .8.4.8.8V7m-8.5 0 .8 12.2c0 .5.5.8 1 .8h5.4c.5 0 1-.3 1-.8L16.5 7M10 11v5.5M14 11v5.5"/></svg>';

const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
const locale = () => (polish() ? 'pl-PL' : 'en-US');

const formats = new Map();
function dateFormat(name, withTime = true) {
  const key = `${name}:${withTime}`;
  if (!formats.has(key)) {
    const fields = withTime ? { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' } : { day: 'numeric', month: 'short' };
    formats.set(key, new Intl.DateTimeFormat(name, fields));
  }
  return formats.get(key);
}

// A deadline as shown: a date-time in the locale's day, month and time; a
// date alone ("2030-03-01") as that local day, without a time (read as a
// date-time it would be midnight UTC, a day early west of Greenwich); any
// other text as it is.
function dueText(due, name) {
  const day = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(String(due));
  if (day) {
    const date = new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
    if (date.getMonth() === Number(day[2]) - 1 && date.getDate() === Number(day[3])) return dateFormat(name, false).format(date);
    return String(due);
  }
  const date = new Date(due);
  return Number.isNaN(date.getTime()) ? String(due) : dateFormat(name).format(date);
}

function fieldValue(value) {
  if (value === true) return text('Yes', 'Tak');
  if (value === false) return text('No', 'Nie');
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

export class TaskController {
  // `view()` gives the editor view, `applyText(body)` applies a rewritten
  // body (and reports it), `serialize()` the editor's Markdown body;
  // `referenceUnshown()` gives references to the task lines of a long note
  // not shown yet (true when it gave any).
  constructor({ view, applyText, taskMode, taskAddHint, serialize, referenceUnshown = () => false }) {
    this.view = view;
    this.referenceUnshown = referenceUnshown;
    this.applyText = applyText;
    this.taskMode = taskMode;
    this.taskAddHint = taskAddHint;
    this.serialize = serialize;
    this.pending = false;
    this.built = new WeakMap(); // task element -> build key of its area
    this.adds = new WeakMap(); // task element -> its add button
  }

  simple() {
    return this.taskMode() === 'simple';
  }

  editorElement() {
    return this.view().dom;
  }

  // The task elements on screen, in document order.
  elements() {
    const root = this.editorElement();
    return [...root.querySelectorAll('li.list-item')].filter((li) => {
      const first = li.firstElementChild;
      return first?.classList.contains('label-wrapper') && first.querySelector('.label.checked, .label.unchecked');
    });
  }

  records() {
    return taskRecords(this.serialize()).records;
  }

  // Decorates at once (refresh waits for the end of the current task).
  decorateNow() {
    try {
      this.decorate();
    } catch {
      // The editor may be between states; the next change decorates again.
    }
  }

  refresh() {
    if (this.pending) return;
    this.pending = true;
    queueMicrotask(() => {
      this.pending = false;
      this.decorateNow();
    });
  }

  decorate() {
    const root = this.editorElement();
    if (!root) return;
    const elements = this.elements();
    if (this.simple()) {
      for (const element of elements) {
        element.classList.remove('tavrik-task-card', 'is-complete');
        element.querySelector(':scope > .tavrik-task-open')?.remove();
      }
      for (const add of root.querySelectorAll('.tavrik-task-add')) add.remove();
      return;
    }
    const records = this.records();
    const editable = this.view().editable;
    const kept = new Set();
    const name = locale();
    const taskSet = new Set(elements);
    elements.forEach((element, index) => {
      const record = records[index];
      element.classList.add('tavrik-task-card');
      element.classList.toggle('is-complete', record?.completed === true);
      let area = element.querySelector(':scope > .tavrik-task-open');
      if (!area) {
        area = document.createElement('div');
        area.className = 'tavrik-task-open';
        area.contentEditable = 'false';
        element.append(area);
      } else if (area !== element.lastElementChild) {
        element.append(area);
      }
      const title = record ? plainTitle(record.title) : '';
      const meta = record?.meta ?? null;
      const key = JSON.stringify([name, editable, title, meta?.due ?? null, meta?.fields ?? null]);
      if (this.built.get(element) !== key) {
        this.built.set(element, key);
        this.buildArea(area, element, title, meta, editable, name);
      }
      this.placeAdd(element, kept, name, taskSet);
    });
    for (const add of root.querySelectorAll('.tavrik-task-add')) if (!kept.has(add)) add.remove();
  }

  buildArea(area, element, title, meta, editable, name) {
    const parts = [];
    const children = [];
    if (meta && meta.due != null) {
      const shown = dueText(meta.due, name);
      const pill = document.createElement('span');
      pill.className = 'tavrik-task-pill tavrik-task-pill-due';
      pill.textContent = `▦ ${shown}`;
      children.push(pill);
      const polishDate = dueText(meta.due, 'pl-PL');
      parts.push(text(`Due ${shown}`, `Termin ${polishDate}`));
    }
    if (meta && Array.isArray(meta.fields)) {
      for (const field of meta.fields) {
        if (!field || typeof field.name !== 'string' || field.value == null || field.value === '') continue;
        const value = `${field.name}: ${fieldValue(field.value)}`;
        const pill = document.createElement('span');
        pill.className = 'tavrik-task-pill tavrik-task-pill-field';
        pill.textContent = value;
        children.push(pill);
        parts.push(value);
      }
    }
    const tooltip = parts.length ? parts.join(' · ') : text('Open task', 'Otwórz zadanie');
    const arrow = document.createElement('button');
    arrow.type = 'button';
    arrow.className = 'tavrik-task-arrow';
    arrow.textContent = '→';
    arrow.title = tooltip;
    arrow.setAttribute('aria-label', `${text('Open task', 'Otwórz zadanie')} ${title}`);
    arrow.addEventListener('pointerdown', (event) => event.stopPropagation());
    arrow.addEventListener('mousedown', (event) => event.stopPropagation());
    arrow.addEventListener('click', (event) => {
      event.preventDefault();
      event.stopPropagation();
      this.openTask(this.elements().indexOf(element), null);
    });
    children.push(arrow);
    if (editable) {
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'tavrik-task-delete';
      remove.innerHTML = TRASH_ICON;
      const label = text('Delete task', 'Usuń zadanie');
      remove.title = label;
      remove.setAttribute('aria-label', `${label} ${title}`);
      remove.addEventListener('pointerdown', (event) => {
        event.preventDefault();
        event.stopPropagation();
      });
      remove.addEventListener('click', (event) => {
        event.preventDefault();
        event.stopPropagation();
        this.deleteTask(this.elements().indexOf(element));
      });
      children.push(remove);
    }
    area.replaceChildren(...children);
  }

  // The add button after the last task of a run of tasks.
  placeAdd(element, kept, name, tasks) {
    if (this.taskAddHint() === false) return;
    const wrapper = element.parentElement?.classList.contains('milkdown-list-item-block') ? element.parentElement : null;
    let next = (wrapper ?? element).nextElementSibling;
    while (next?.classList.contains('tavrik-task-add')) next = next.nextElementSibling;
    if (next && (tasks.has(next) || [...next.querySelectorAll('li.list-item')].some((li) => tasks.has(li)))) return;
    let add = this.adds.get(element);
    const fits = add && add.isConnected && add.lang === name
      && (wrapper ? add.parentElement === wrapper : add.previousElementSibling === element);
    if (!fits) {
      add?.remove();
      add = document.createElement('button');
      add.type = 'button';
      add.className = 'tavrik-task-add';
      add.contentEditable = 'false';
      add.lang = name;
      const label = text('Add task', 'Dodaj zadanie');
      add.textContent = `＋ ${label}`;
      add.setAttribute('aria-label', label);
      add.addEventListener('pointerdown', (event) => event.preventDefault());
      add.addEventListener('mousedown', (event) => event.preventDefault());
      add.addEventListener('click', (event) => {
        event.preventDefault();
        event.stopPropagation();
        const index = this.elements().indexOf(element);
        const item = taskItems(this.view().state.doc)[index];
        if (item) this.insertTaskAfter(item.pos);
      });
      if (wrapper) wrapper.append(add); else element.after(add);
      this.adds.set(element, add);
    }
    kept.add(add);
  }

  // A new task right after the task item at `pos`, with the caret in it.
  insertTaskAfter(pos) {
    const view = this.view();
    const { state } = view;
    const item = state.doc.nodeAt(pos);
    if (!item || item.type.name !== 'list_item') return;
    const schema = state.schema;
    const title = schema.nodes.paragraph.create(null, schema.nodes.html.create({ value: taskMarker({ id: newTaskId() }) }));
    const fresh = item.type.create({ ...item.attrs, checked: false }, title);
    const at = pos + item.nodeSize;
    const tr = state.tr.insert(at, fresh);
    tr.setSelection(TextSelection.create(tr.doc, at + 2)).setMeta(TITLES_KEPT, true).scrollIntoView();
    view.dispatch(tr);
    view.focus();
  }

  finishEditing() {
    const view = this.view();
    const tr = removeEmptyTasks(view.state);
    if (!tr) return false;
    view.dispatch(tr);
    return true;
  }

  ensureReferences() {
    if (this.simple()) return false;
    const view = this.view();
    const { state } = view;
    const head = state.selection.from;
    const focused = view.hasFocus();
    const tr = state.tr;
    const html = state.schema.nodes.html;
    const items = unreferencedTasksOf(state).reverse();
    for (const { node, pos } of items) {
      const title = node.firstChild;
      if (focused && head >= pos && head <= pos + node.nodeSize) continue;
      const end = pos + 1 + title.nodeSize - 1;
      const nodes = [];
      if (title.content.size > 0 && !/\s$/.test(title.textContent)) nodes.push(state.schema.text(' '));
      nodes.push(html.create({ value: taskMarker({ id: newTaskId() }) }));
      tr.insert(end, nodes);
    }
    // The lines of a long note not shown yet take theirs in its text: the
    // page's text has all of them, whenever the note is saved or left.
    const unshown = this.referenceUnshown();
    if (!tr.docChanged) return unshown;
    if (state.selection.empty) tr.setSelection(TextSelection.create(tr.doc, tr.mapping.map(head, -1)));
    tr.setMeta(TITLES_KEPT, true).setMeta('addToHistory', false);
    view.dispatch(tr);
    return true;
  }

  openTask(index, id) {
    const records = this.records();
    const record = (id != null ? records.find((r) => r.meta?.id === id) : undefined) ?? (Number.isInteger(index) ? records[index] : undefined);
    if (!record) return;
    if (plainTitle(record.title) === '') {
      this.finishEditing();
      return;
    }
    const taskId = record.meta?.id ?? newTaskId();
    const message = { id: taskId, title: record.title, completed: record.completed };
    if (record.meta) message.legacy = record.meta;
    post('open-task', message);
    if (record.meta && record.meta.v === 3) return;
    const marker = taskMarker({ id: taskId, due: record.meta?.due, remind_minutes: record.meta?.remind_minutes });
    this.rewriteLine(record.lineIndex, `${record.prefix}${record.title}${record.title ? ' ' : ''}${marker}${record.ending}`);
  }

  updateReference(id, title, completed, extra = {}) {
    const { records } = taskRecords(this.serialize());
    const record = records.find((r) => r.meta?.id === id);
    if (!record) return;
    const more = extra && typeof extra === 'object' ? extra : {};
    const prefix = record.prefix.replace(/\[[ xX]\]/, completed ? '[x]' : '[ ]');
    const marker = taskMarker({ id, due: more.due ?? undefined, remind_minutes: more.remind_minutes ?? undefined });
    this.rewriteLine(record.lineIndex, `${prefix}${String(title ?? '')} ${marker}${record.ending}`);
  }

  rewriteLine(lineIndex, line) {
    const { lines } = taskRecords(this.serialize());
    if (lines[lineIndex] === line) return;
    lines[lineIndex] = line;
    this.applyText(lines.join(''));
  }

  // ----- Pointer input on the cards.

  attach(root) {
    root.addEventListener('contextmenu', (event) => this.onContextMenu(event), true);
    root.addEventListener('click', (event) => this.onClick(event));
    document.addEventListener('pointerdown', (event) => this.onCheckPointer(event), true);
  }

  indexOfElement(target) {
    if (!(target instanceof Element)) return -1;
    const elements = this.elements();
    for (let el = target.closest('li.list-item'); el; el = el.parentElement?.closest('li.list-item')) {
      const index = elements.indexOf(el);
      if (index >= 0) return index;
    }
    return -1;
  }

  onContextMenu(event) {
    if (document.documentElement.dataset.editorScope !== 'document' || scope() !== 'document') return;
    const index = this.indexOfElement(event.target);
    if (index < 0) return;
    const record = this.records()[index];
    if (!record || plainTitle(record.title) === '') return;
    event.preventDefault();
    event.stopPropagation();
    const message = { index, x: event.clientX, y: event.clientY };
    if (record.meta) message.id = record.meta.id;
    post('task-context-menu', message);
  }

  onClick(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const view = this.view();
    if (!this.simple()) {
      const card = target.closest('li.tavrik-task-card');
      if (card && this.editorElement().contains(card)) {
        const inside = (selector) => [...card.querySelectorAll(selector)].some((el) => el.parentElement === card && el.contains(target));
        if (inside('.label-wrapper') || inside('.children') || target.closest('.tavrik-task-arrow, .tavrik-task-add')) return;
        event.preventDefault();
        this.openTask(this.elements().indexOf(card), null);
        return;
      }
    }
    // Below the last task: a place to type after the list.
    if (target !== this.editorElement() && target.id !== 'editor' && !target.classList.contains('milkdown')) return;
    const elements = this.elements();
    const last = elements.at(-1);
    if (!last || event.clientY <= last.getBoundingClientRect().bottom || !view.editable) return;
    const { state } = view;
    const lastBlock = state.doc.lastChild;
    let tr = state.tr;
    if (lastBlock.type.name === 'bullet_list' || lastBlock.type.name === 'ordered_list') {
      tr = tr.insert(state.doc.content.size, state.schema.nodes.paragraph.create());
    } else if (lastBlock.type.name !== 'paragraph' || lastBlock.content.size > 0) {
      return;
    }
    tr.setSelection(TextSelection.atEnd(tr.doc));
    view.dispatch(tr.scrollIntoView());
    view.focus();
  }

  // ----- Delete with dust.

  deleteTask(index) {
    const view = this.view();
    if (!view.editable || index < 0) return;
    const item = taskItems(view.state.doc)[index];
    const element = this.elements()[index];
    if (!item || !element) return;
    const itemView = view.nodeDOM(item.pos);
    const wrapper = element.parentElement?.classList.contains('milkdown-list-item-block') ? element.parentElement : element;
    if (!itemView || !(itemView === wrapper || itemView.contains(element))) return;
    const box = wrapper.getBoundingClientRect();
    const colour = getComputedStyle(element).color;
    const clone = wrapper.cloneNode(true);
    for (const el of [clone, ...clone.querySelectorAll('[id]')]) el.removeAttribute?.('id');
    for (const el of clone.querySelectorAll('.tavrik-task-add, .tavrik-task-delete')) el.remove();
    const following = [];
    const limit = window.innerHeight + box.height;
    collect: for (let el = wrapper; el && el !== this.editorElement(); el = el.parentElement) {
      for (let next = el.nextElementSibling; next; next = next.nextElementSibling) {
        const top = next.getBoundingClientRect().top;
        if (top - box.top > limit) break collect;
        following.push({ el: next, top });
      }
    }
    const before = view.state.doc;
    view.dispatch(closeHistory(view.state.tr.delete(item.pos, item.pos + item.node.nodeSize)));
    if (view.state.doc === before) return;
    dust({ box, clone, colour, following, editor: this.editorElement() });
  }

  // ----- Check and erase ink.

  onCheckPointer(event) {
    const target = event.target instanceof Element ? event.target : null;
    const wrapper = target?.closest('.label-wrapper');
    const item = wrapper?.closest('li.list-item');
    if (!item || !this.editorElement().contains(item) || wrapper.parentElement !== item) return;
    const label = wrapper.querySelector('.label');
    if (!label || label.classList.contains('readonly')) return;
    if (item.dataset.writingCheck) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    const checked = label.classList.contains('checked');
    if ((!checked && !label.classList.contains('unchecked')) || reducedMotion()) return;
    ink(item, label, checked ? 'erase' : 'draw');
  }
}

function dust({ box, clone, colour, following, editor }) {
  const width = Math.ceil(box.width);
  const height = Math.ceil(box.height);
  const overlay = document.createElement('div');
  overlay.className = 'milkdown tavrik-dust-copy';
  overlay.inert = true;
  overlay.setAttribute('aria-hidden', 'true');
  Object.assign(overlay.style, { position: 'fixed', left: `${box.left}px`, top: `${box.top}px`, width: `${width}px`, height: `${height}px`, pointerEvents: 'none', zIndex: '5', minHeight: '0', background: 'transparent' });
  const surface = document.createElement('div');
  surface.className = 'ProseMirror';
  surface.append(clone);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  Object.assign(canvas.style, { position: 'absolute', left: '0', top: '0' });
  overlay.append(surface, canvas);
  document.body.append(overlay);
  if (reducedMotion()) {
    overlay.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 130 }).finished.then(() => overlay.remove(), () => overlay.remove());
    return;
  }
  for (const { el, top } of following) {
    if (!el.isConnected) continue;
    const moved = top - el.getBoundingClientRect().top;
    if (Math.abs(moved) > 1) el.animate([{ transform: `translateY(${moved}px)` }, { transform: 'none' }], { delay: 220, duration: 160, easing: 'ease-out', fill: 'backwards' });
  }
  const scroll0 = window.scrollY;
  const start = performance.now();
  const context = canvas.getContext('2d');
  const frame = (now) => {
    const t = now - start;
    if (t >= 380 || !editor.isConnected) {
      overlay.remove();
      return;
    }
    overlay.style.top = `${box.top + scroll0 - window.scrollY}px`;
    const x = box.width * Math.max(0, 1 - t / 220);
    const points = ['0 0'];
    for (let k = 0; k <= 16; k++) points.push(`${x + Math.min(3, x, box.width - x) * Math.sin(7 * k)}px ${6.25 * k}%`);
    points.push('0 100%');
    surface.style.clipPath = `polygon(${points.join(',')})`;
    if (context) {
      context.clearRect(0, 0, width, height);
      context.fillStyle = colour;
      for (let k = 0; k < 26; k++) {
        const p = (((17 * k) % 29) + 0.5) / 30;
        const s = (t - 220 * p) / 130;
        if (s < 0 || s > 1) continue;
        context.globalAlpha = (1 - s) * 0.75;
        context.fillRect(width * (1 - p) + 8 * s, height * (0.35 + (k % 13) / 50) - 7 * s, 1 + (k % 2), 1);
      }
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

function ink(item, label, mode) {
  item.dataset.writingCheck = mode;
  const layer = document.createElement('div');
  layer.className = 'tavrik-ink-layer';
  layer.setAttribute('aria-hidden', 'true');
  Object.assign(layer.style, { position: 'fixed', inset: '0', pointerEvents: 'none', zIndex: '4' });
  document.body.append(layer);
  const start = performance.now();
  const target = mode === 'draw' ? 'checked' : 'unchecked';
  const end = () => {
    delete item.dataset.writingCheck;
    layer.remove();
  };
  const frame = (now) => {
    const t = now - start;
    if (t >= 380 || !item.isConnected || !label.classList.contains(target)) {
      end();
      return;
    }
    const progress = mode === 'draw' ? t : 380 - t;
    layer.replaceChildren();
    const paragraph = item.querySelector(':scope > .content-dom > p');
    if (progress > 160 && paragraph) {
      const range = document.createRange();
      range.selectNodeContents(paragraph);
      const lines = [];
      for (const rect of range.getClientRects()) {
        if (rect.width === 0) continue;
        const centre = rect.top + rect.height / 2;
        const line = lines.find((l) => Math.abs(l.centre - centre) <= 3);
        if (line) {
          line.left = Math.min(line.left, rect.left);
          line.right = Math.max(line.right, rect.right);
        } else {
          lines.push({ centre, left: rect.left, right: rect.right });
        }
      }
      const colour = getComputedStyle(paragraph).color;
      let length = lines.reduce((sum, l) => sum + (l.right - l.left), 0) * (progress - 160) / 220;
      for (const line of lines) {
        if (length <= 0) break;
        const piece = Math.min(length, line.right - line.left);
        length -= piece;
        const stroke = document.createElement('i');
        Object.assign(stroke.style, { position: 'fixed', left: `${line.left}px`, top: `${Math.round(line.centre)}px`, width: `${piece}px`, height: '1px', background: colour });
        layer.append(stroke);
      }
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
