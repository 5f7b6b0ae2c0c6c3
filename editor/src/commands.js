// What the host drives besides loading text: editor commands by id, the
// insert menu, links to notes, opened links, pictures pasted or dropped
// (uploaded to the host) with their layout, and the focus, selection and
// outline reports.
import { parserCtx } from '@milkdown/kit/core';
import { Plugin, PluginKey, Selection, TextSelection } from '@milkdown/kit/prose/state';
import { Slice } from '@milkdown/kit/prose/model';
import { $prose, callCommand } from '@milkdown/kit/utils';
import {
  createCodeBlockCommand, imageAttr, insertHrCommand, toggleEmphasisCommand, toggleInlineCodeCommand, toggleStrongCommand,
  turnIntoTextCommand, wrapInBlockquoteCommand, wrapInBulletListCommand, wrapInHeadingCommand, wrapInOrderedListCommand,
} from '@milkdown/kit/preset/commonmark';
import { createTable, toggleStrikethroughCommand } from '@milkdown/kit/preset/gfm';
import { uploadConfig } from '@milkdown/kit/plugin/upload';
import { newTaskId, taskMarker } from './markdown.js';
import { TITLES_KEPT, caretInTaskTitle, selectionTouchesTaskTitle } from './tasks.js';
import { createColumns } from './columns.js';
import { changedBlocks, changeTouches, isHeading } from './changed-blocks.js';
import { messageGeneration, post, reportError, scope, text } from './host.js';
import { domSelectionEnds, sameSelectionEnds } from './selection-ends.js';
import { WHOLE_SELECTED } from './whole-selection.js';

export const IMAGE_LIMIT = 52428800;

// ----- The image layout suffix of a title.

const SUFFIX = /\s*\[tavrik:image width=(auto|\d{1,4}(?:px|%)) align=(left|center|right)\]$/;

export function imageLayout(title) {
  const value = typeof title === 'string' ? title : '';
  const match = SUFFIX.exec(value);
  if (!match) return { title: value, width: '100%', align: 'left' };
  return { title: value.slice(0, match.index), width: match[1], align: match[2] };
}

export function validWidth(width) {
  if (width === 'auto') return true;
  const match = /^(\d{1,4})(px|%)$/.exec(typeof width === 'string' ? width : '');
  if (!match) return false;
  const number = Number(match[1]);
  return match[2] === 'px' ? number >= 1 && number <= 4096 : number >= 1 && number <= 100;
}

export function imageStyle(title) {
  const { width, align } = imageLayout(title);
  if (!validWidth(width) || (width === 'auto' && align === 'left')) return 'max-width:100%;height:auto';
  const left = align === 'left' ? '0' : 'auto';
  const right = align === 'right' ? '0' : 'auto';
  return `display:block;width:${width};max-width:100%;height:auto;margin-left:${left};margin-right:${right}`;
}

export function layoutTitle(title, width, align) {
  const base = imageLayout(title).title;
  if (width === '100%' && align === 'left') return base;
  return `${base}${base ? ' ' : ''}[tavrik:image width=${width} align=${align}]`;
}

export const encodeSrc = (src) => String(src).split('/').map(encodeURIComponent).join('/');

function base64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 8192) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(binary);
}

const isImageFile = (file) => (typeof file.type === 'string' && file.type.startsWith('image/')) || /\.(png|jpe?g|gif|webp)$/i.test(file.name ?? '');

const COMMANDS = {
  paragraph: [turnIntoTextCommand],
  heading1: [wrapInHeadingCommand, 1],
  heading2: [wrapInHeadingCommand, 2],
  heading3: [wrapInHeadingCommand, 3],
  bulletList: [wrapInBulletListCommand],
  orderedList: [wrapInOrderedListCommand],
  quote: [wrapInBlockquoteCommand],
  codeBlock: [createCodeBlockCommand, ''],
  rule: [insertHrCommand],
  bold: [toggleStrongCommand],
  italic: [toggleEmphasisCommand],
  strike: [toggleStrikethroughCommand],
  inlineCode: [toggleInlineCodeCommand],
};
const COLUMN_COUNTS = { columns: 2, columns3: 3, columns4: 4 };
// How long the typing pauses before headings that only moved are posted.
const OUTLINE_PAUSE = 400;

// A move of the headings of `base` after the moves `prev` (newest first, or
// null): those from `from` on by `shift`. `last` is where the last heading
// is after it, and `moved` whether any heading is off its place in `base`
// (a move past the last heading leaves them all).
function headingMove(base, prev, from, shift) {
  const before = prev ? prev.last : base.at(-1)?.position ?? -1;
  const moves = shift !== 0 && before >= from;
  return { from, shift, prev, last: moves ? before + shift : before, moved: (prev?.moved ?? false) || moves };
}

export class PageCommands {
  // `page` gives: visual (the editor), tasks (the task controller), state
  // (the page state), pane() (the source pane or null), moveBlock(),
  // reveal(element) (lays out a long note's block before a jump to it).
  constructor(page) {
    this.page = page;
    this.uploads = new Map(); // request id -> { resolve, reject }
    this.nextRequest = 0;
    this.lastSelection = null;
    this.selectionFrame = 0;
    this.lastOutline = null; // { generation, headings } as posted last
    this.outlineTimer = 0;
    this.outlineQueued = false;
    this.outlineView = null;
  }

  get view() {
    return this.page.visual.view;
  }

  // ----- Set-up before the editor is created.

  configure(editor) {
    const commands = this;
    editor.config((ctx) => {
      ctx.set(imageAttr.key, (node) => ({ style: imageStyle(node.attrs.title) }));
      ctx.update(uploadConfig.key, (prev) => ({
        ...prev,
        uploader: (files, schema) => commands.upload(files, schema),
      }));
    });
    editor.use($prose(() => new Plugin({
      key: new PluginKey('TAVRIK_OUTLINE'),
      view: (view) => {
        this.outlineView = view;
        this.requestOutline();
        return {
          update: (updated, previous) => {
            // A long note's pieces: its outline once they are all shown.
            if (updated.state.doc !== previous.doc && !this.page.visual.appending) this.requestOutline();
          },
          destroy: () => { if (this.outlineView === view) this.outlineView = null; },
        };
      },
    })));
  }

  // ----- Listeners once the editor exists.

  attach(root) {
    root.addEventListener('keydown', (event) => this.onKey(event));
    root.addEventListener('click', (event) => this.onImageClick(event));
    root.addEventListener('focusin', () => post('focus', { active: true }));
    root.addEventListener('focusout', () => queueMicrotask(() => post('focus', { active: root.contains(document.activeElement) })));
    const report = () => this.requestSelection();
    document.addEventListener('selectionchange', () => {
      if (!sameSelectionEnds(this.seenSelection, domSelectionEnds())) this.requestSelection();
    });
    document.addEventListener('scroll', report, true);
    window.addEventListener('resize', report);
  }

  // ----- Commands.

  runCommand(id) {
    const key = String(id);
    try {
      if (key === 'move-block') {
        this.page.tasks.finishEditing();
        this.page.tasks.ensureReferences();
        this.page.moveBlock?.();
        return;
      }
      const known = Object.hasOwn(COMMANDS, key) || Object.hasOwn(COLUMN_COUNTS, key) || key === 'task' || key === 'table';
      if (!known) return;
      if (key !== 'task' && selectionTouchesTaskTitle(this.view.state)) {
        post('error', { message: text('Task names accept plain text only. Add rich content in the description.', 'Nazwa zadania może zawierać tylko tekst. Bogatą treść dodaj w opisie.') });
        return;
      }
      if (key === 'task') this.insertTask();
      else if (key === 'table') this.insertTable();
      else if (Object.hasOwn(COLUMN_COUNTS, key)) createColumns(this.view, COLUMN_COUNTS[key]);
      else {
        const [command, payload] = COMMANDS[key];
        this.page.visual.action(callCommand(command.key, payload));
      }
      this.view.focus();
      this.requestSelection();
    } catch (error) {
      reportError(error);
    }
  }

  // A table of 3 rows and 3 columns where the kit puts one (in place of an
  // empty block, else after the block), with the caret in its first cell:
  // what is typed next goes into the table, not into the block above it.
  insertTable() {
    const view = this.view;
    const table = this.page.visual.action((ctx) => createTable(ctx, 3, 3));
    const tr = view.state.tr.replaceSelectionWith(table);
    let at = -1;
    tr.doc.descendants((node, pos) => {
      if (at >= 0) return false;
      if (node === table) at = pos;
      return !node.isTextblock;
    });
    const caret = at >= 0 ? Selection.findFrom(tr.doc.resolve(at + 1), 1, true) : null;
    if (caret) tr.setSelection(caret);
    view.dispatch(tr.scrollIntoView());
  }

  insertTask() {
    const view = this.view;
    const { state } = view;
    if (caretInTaskTitle(state)) {
      const $from = state.selection.$from;
      this.page.tasks.insertTaskAfter($from.before($from.depth - 1));
      return;
    }
    const id = newTaskId();
    const doc = this.page.visual.action((ctx) => ctx.get(parserCtx))(`- [ ] ${taskMarker({ id })}`);
    if (!doc || typeof doc === 'string' || !doc.content.size) return;
    // A closed list: it splits a paragraph rather than merging into it.
    const tr = state.tr.replaceSelection(new Slice(doc.content, 0, 0));
    let caret = null;
    tr.doc.descendants((node, pos) => {
      if (caret !== null) return false;
      if (node.type.name === 'list_item' && node.attrs.checked != null) {
        const title = node.firstChild;
        let holds = false;
        title?.forEach((child) => { if (child.type.name === 'html' && String(child.attrs.value).includes(id)) holds = true; });
        if (holds) caret = pos + 2;
      }
      return !node.isTextblock;
    });
    if (caret !== null) tr.setSelection(TextSelection.create(tr.doc, caret));
    view.dispatch(tr.setMeta(TITLES_KEPT, true).scrollIntoView());
  }

  // "/" in an empty paragraph asks the host for its insert menu.
  onKey(event) {
    if (event.key !== '/' || event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return;
    if (caretInTaskTitle(this.view.state)) return;
    const selection = window.getSelection();
    if (!selection || !selection.isCollapsed || !selection.anchorNode) return;
    const anchor = selection.anchorNode instanceof Element ? selection.anchorNode : selection.anchorNode.parentElement;
    const paragraph = anchor?.closest('p');
    if (!paragraph || !this.view.dom.contains(paragraph) || paragraph.textContent !== '') return;
    event.preventDefault();
    const rect = paragraph.getBoundingClientRect();
    post('menu', { menu: 'insert', x: rect.left, y: rect.bottom });
  }

  // ----- Links.

  insertNoteLink(title, href) {
    try {
      const view = this.view;
      const { state } = view;
      const link = state.schema.marks.link.create({ href: String(href), title: null });
      const { from, to, empty } = state.selection;
      const tr = empty ? state.tr.insert(from, state.schema.text(String(title), [link])) : state.tr.addMark(from, to, link);
      view.dispatch(tr.scrollIntoView());
      view.focus();
    } catch (error) {
      reportError(error);
    }
  }

  insertDroppedNoteLink(generation, linkText, href, markdownText, x, y) {
    const { state: pageState } = this.page;
    if (generation !== messageGeneration() || pageState.readonly || pageState.syncing) return;
    const mode = document.documentElement.dataset.editorMode;
    const pane = this.page.pane();
    const source = document.getElementById('markdown-source');
    if (pane && (mode === 'markdown' || mode === 'split')) {
      const rect = source.getBoundingClientRect();
      if (mode === 'markdown' || (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom)) {
        pane.insertAtPoint(String(markdownText), x, y);
        return;
      }
    }
    try {
      const view = this.view;
      if (!view.editable || view.composing) return;
      const { state } = view;
      const at = view.posAtCoords({ left: x, top: y })?.pos ?? state.doc.content.size;
      const $at = state.doc.resolve(Math.min(at, state.doc.content.size));
      const caret = Selection.findFrom($at, 1, true) ?? Selection.findFrom($at, -1, true);
      if (!caret) return;
      const link = state.schema.marks.link.create({ href: String(href), title: null });
      const tr = state.tr.setSelection(caret).replaceSelectionWith(state.schema.text(String(linkText), [link]), false);
      view.dispatch(tr.scrollIntoView());
      view.focus();
    } catch (error) {
      reportError(error);
    }
  }

  // ----- Pictures.

  async upload(files, schema) {
    const kept = [];
    for (let i = 0; i < files.length; i++) {
      const file = files.item ? files.item(i) : files[i];
      if (file && isImageFile(file)) kept.push(file);
    }
    if (!kept.length) return [];
    try {
      const results = await Promise.all(kept.map((file) => this.uploadOne(file)));
      return results.map((result) => schema.nodes.image.create({ src: encodeSrc(result.src), alt: String(result.alt ?? ''), title: '' }));
    } catch (error) {
      reportError(error);
      return [];
    }
  }

  async uploadOne(file) {
    if (scope() !== 'document') throw new Error(text('Images can be added to documents only.', 'Obrazy można dodać do dokumentu.'));
    const tooLarge = () => new Error(text('Image is too large', 'Obraz jest zbyt duży'));
    if (file.size > IMAGE_LIMIT) throw tooLarge();
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (bytes.length > IMAGE_LIMIT) throw tooLarge();
    const data = base64(bytes);
    const id = ++this.nextRequest;
    const answer = new Promise((resolve, reject) => this.uploads.set(id, { resolve, reject }));
    post('image-upload', { request_id: id, name: file.name, data });
    const result = await answer;
    if (!result || typeof result.src !== 'string') throw new Error('Invalid image');
    return result;
  }

  imageImported(id, result) {
    const upload = this.uploads.get(id);
    if (!upload) return;
    this.uploads.delete(id);
    if (result && typeof result === 'object' && 'error' in result) upload.reject(new Error(String(result.error)));
    else upload.resolve(result);
  }

  // A new session: the uploads waiting for the host go unanswered.
  rejectUploads() {
    const waiting = [...this.uploads.values()];
    this.uploads.clear();
    for (const upload of waiting) upload.reject(new Error(text('Document changed', 'Dokument został zmieniony')));
  }

  insertImage(src, alt) {
    try {
      const view = this.view;
      const { state } = view;
      const image = state.schema.nodes.image.create({ src: encodeSrc(src), alt: String(alt ?? ''), title: '' });
      view.dispatch(state.tr.replaceSelectionWith(image).scrollIntoView());
    } catch (error) {
      reportError(error);
    }
  }

  imageAt(pos) {
    const doc = this.view.state.doc;
    for (const at of [pos, pos - 1, pos + 1]) {
      if (at < 0 || at > doc.content.size) continue;
      const node = doc.nodeAt(at);
      if (node?.type.name === 'image') return { node, pos: at };
    }
    return null;
  }

  onImageClick(event) {
    const image = event.target instanceof Element ? event.target.closest('img') : null;
    if (!image || scope() !== 'document' || !this.view.dom.contains(image)) return;
    try {
      const found = this.imageAt(this.view.posAtDOM(image, 0));
      if (!found) return;
      const { width, align } = imageLayout(found.node.attrs.title);
      post('image-options', { position: found.pos, src: found.node.attrs.src, width, align, alt: found.node.attrs.alt || '' });
    } catch (error) {
      reportError(error);
    }
  }

  setImageOptions(position, src, width, align, alt) {
    if (!Number.isSafeInteger(position) || position < 0 || typeof src !== 'string' || typeof alt !== 'string') return;
    if (!validWidth(width) || !['left', 'center', 'right'].includes(align)) return;
    try {
      const view = this.view;
      const { state } = view;
      if (position > state.doc.content.size) return;
      const node = state.doc.nodeAt(position);
      if (!node || node.type.name !== 'image' || node.attrs.src !== src) return;
      const title = layoutTitle(node.attrs.title, width, align);
      view.dispatch(state.tr.setNodeMarkup(position, null, { ...node.attrs, alt, title }).scrollIntoView());
    } catch (error) {
      reportError(error);
    }
  }

  // ----- Selection, focus and outline.

  requestSelection() {
    if (this.selectionFrame) return;
    this.selectionFrame = requestAnimationFrame(() => {
      this.selectionFrame = 0;
      this.seenSelection = domSelectionEnds();
      try {
        this.reportSelection();
      } catch {
        // A selection between states is reported with the next change.
      }
    });
  }

  selectionReport() {
    const view = this.view;
    const { state } = view;
    const focused = view.hasFocus();
    const taskTitle = selectionTouchesTaskTitle(state);
    // The marks of the selected text's start (a caret: those it types with).
    const { $from: start, empty } = state.selection;
    const marks = state.storedMarks ?? (!empty && start.nodeAfter ? start.nodeAfter.marks : start.marks());
    const formatting = {
      bold: marks.some((mark) => mark.type.name === 'strong'),
      italic: marks.some((mark) => mark.type.name === 'emphasis'),
    };
    const $from = state.selection.$from;
    for (let depth = $from.depth; depth > 0; depth--) {
      const name = $from.node(depth).type.name;
      if (name === 'bullet_list') {
        formatting.bulletList = !taskTitle;
        break;
      }
      if (name === 'ordered_list') {
        formatting.orderedList = true;
        break;
      }
    }
    const report = { focused, task_title: taskTitle, formatting, active: false, x: 0, y: 0, selection_width: 0, height: 0 };
    const pageState = this.page.state;
    if (pageState.initialised && !pageState.applying && focused && !state.selection.empty && !taskTitle) {
      // All of the note drawn selected by the page spans the editable root.
      const dom = window.getSelection();
      const rect = this.view.dom.classList.contains(WHOLE_SELECTED) ? this.view.dom.getBoundingClientRect()
        : dom && dom.rangeCount ? dom.getRangeAt(0).getBoundingClientRect() : null;
      if (rect) Object.assign(report, { active: true, x: rect.left, y: rect.top, selection_width: rect.width, height: rect.height });
    }
    return report;
  }

  reportSelection() {
    const report = this.selectionReport();
    const key = JSON.stringify([messageGeneration(), report]);
    if (key === this.lastSelection) return;
    this.lastSelection = key;
    post('selection', report);
  }

  selectionRect() {
    try {
      const view = this.view;
      const coords = view.coordsAtPos(view.state.selection.head);
      return { top: coords.top, bottom: coords.bottom };
    } catch {
      return null;
    }
  }

  outline() {
    const known = this.knownHeadings();
    if (!known) return [];
    if (!known.headings) {
      const moves = [];
      for (let move = known.moves; move; move = move.prev) moves.push(move);
      let headings = known.base;
      for (const { from, shift } of moves.reverse()) {
        headings = headings.map((heading) => (heading.position >= from ? { ...heading, position: heading.position + shift } : heading));
      }
      known.headings = headings;
    }
    return known.headings;
  }

  // The document's headings: { doc, headings } or, after changes that
  // touched no heading, { doc, headings: null, base, moves }: the list
  // `base` with the moves since, newest first (see headingMove). Typing
  // before the headings of a long note moves every one of them on each key;
  // the move is noted, and the list made only when it is asked for.
  knownHeadings() {
    const view = this.outlineView;
    if (!view) return null;
    const doc = view.state.doc;
    const last = this.lastHeadings;
    if (last?.doc === doc) return last;
    if (last && !changeTouches(last.doc, doc, isHeading)) {
      const changed = changedBlocks(last.doc, doc);
      const shift = changed ? changed.after.to - changed.before.to : 0;
      if (shift === 0) {
        this.lastHeadings = { ...last, doc };
      } else if (!last.headings && last.moves.from + last.moves.shift === changed.before.to) {
        // Keys typed one after another in one block make one move: the
        // headings the first moved are past the second's start, and none
        // lies between the two (they were in the block the first changed).
        const moves = headingMove(last.base, last.moves.prev, last.moves.from, last.moves.shift + shift);
        this.lastHeadings = { doc, headings: null, base: last.base, moves };
      } else {
        const base = last.headings ?? last.base;
        this.lastHeadings = { doc, headings: null, base, moves: headingMove(base, last.headings ? null : last.moves, changed.before.to, shift) };
      }
      return this.lastHeadings;
    }
    const headings = [];
    doc.descendants((node, pos) => {
      if (node.type.name === 'heading') {
        headings.push({ position: pos, level: Number(node.attrs.level) || 1, text: node.textContent || '…' });
        return false;
      }
      return !node.isTextblock;
    });
    this.lastHeadings = { doc, headings, base: null, moves: null };
    return this.lastHeadings;
  }

  requestOutline() {
    if (this.outlineQueued) return;
    this.outlineQueued = true;
    queueMicrotask(() => {
      this.outlineQueued = false;
      this.reportOutline();
    });
  }

  // Text typed before the headings of a long note moves every one of them:
  // posting the whole list again with each key would cost each key time in
  // proportion to the note. Headings that only moved are posted once the
  // typing pauses; until then scrollToHeading finds them by their place in
  // the list posted last.
  reportOutline() {
    const known = this.knownHeadings();
    const generation = messageGeneration();
    const last = this.lastOutline;
    if (known && !known.headings && last !== null && last.generation === generation && known.base === last.headings) {
      // The headings posted last, moved: posted once the keys pause.
      if (!known.moves.moved) return;
      clearTimeout(this.outlineTimer);
      this.outlineTimer = setTimeout(() => this.postOutline(this.outline()), OUTLINE_PAUSE);
      return;
    }
    const headings = this.outline();
    const same = last !== null && last.generation === generation && last.headings.length === headings.length
      && headings.every((heading, i) => heading.level === last.headings[i].level && heading.text === last.headings[i].text);
    if (same && headings.every((heading, i) => heading.position === last.headings[i].position)) return;
    if (same) {
      clearTimeout(this.outlineTimer);
      this.outlineTimer = setTimeout(() => this.postOutline(this.outline()), OUTLINE_PAUSE);
      return;
    }
    this.postOutline(headings);
  }

  postOutline(headings) {
    clearTimeout(this.outlineTimer);
    this.outlineTimer = 0;
    const last = this.lastOutline;
    if (last && last.generation === messageGeneration() && last.headings === headings) return;
    this.lastOutline = { generation: messageGeneration(), headings };
    post('outline', { headings });
  }

  // A heading's position now, from its position in the list posted last.
  headingPosition(position) {
    const last = this.lastOutline;
    const index = last && last.generation === messageGeneration() ? last.headings.findIndex((heading) => heading.position === position) : -1;
    const headings = this.outline();
    if (index < 0 || headings.length !== last.headings.length) return position;
    return headings[index].position;
  }

  scrollToHeading(given) {
    if (!Number.isInteger(given)) return false;
    const position = this.headingPosition(given);
    const view = this.view;
    if (position < 0 || position >= view.state.doc.content.size) return false;
    const node = view.state.doc.nodeAt(position);
    if (!node || node.type.name !== 'heading') return false;
    const element = view.nodeDOM(position);
    if (!(element instanceof Element)) return false;
    // A long note's far blocks are out of layout: the heading's are laid
    // out first, and the view jumps there, as a smooth scroll would pass
    // blocks whose heights are only estimated and land elsewhere.
    this.page.reveal?.(element);
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true
      || document.documentElement.hasAttribute('data-long-note');
    element.scrollIntoView({ block: 'start', behavior: reduced ? 'auto' : 'smooth' });
    return true;
  }
}

