// The editor page script: start-up, the host API (window.tavrikEditor), the
// document session, change reporting, settings, read-only state, the note
// header and the source pane.
import { $prose } from '@milkdown/kit/utils';
import { serializerCtx } from '@milkdown/kit/core';
import { AllSelection, Plugin, PluginKey, Selection, TextSelection } from '@milkdown/kit/prose/state';
import { LONG_TEXT, VisualEditor } from './editor.js';
import { TaskController, doneTaskEnter, plainTaskTitle } from './tasks.js';
import { PageCommands } from './commands.js';
import { ColumnResizer } from './columns.js';
import { SourcePane } from './source-pane.js';
import { PageCaret } from './caret.js';
import { applyTheme, updateColourMixes } from './theme.js';
import { frontMatterTags, lineEnding, newTaskId, normalizeTaskLines, plainTitleEnd, referenceTaskLines, splitFrontMatter, splitHeaderLines, taskMarker } from './markdown.js';
import { messageGeneration, post, postFor, postQuoted, reportError, scope, setMessageGeneration, text } from './host.js';
import { SyncRebase } from './sync.js';
import { TouchController, configureBlockHandle, dragDecorations } from './block.js';
import { LinkPreviews } from './links.js';
import { changedBlocks, changeTouches, isList, isTaskItem } from './changed-blocks.js';
import { NearBlocks, nearBlocksPluginSpec } from './near-blocks.js';
import { shapedReport } from './reported-text.js';
import { TypedReports } from './typed-report.js';
import { KeyWarmer, comparedAside, typedAside, walkedAside, warmViewSpec } from './warm-keys.js';
import { unreferencedTasksOf, unreferencedTasksPlugin } from './unreferenced-tasks.js';
import { longCopyPlugin } from './long-copy.js';
import { wholeSelectionPlugin } from './whole-selection.js';

const root = document.documentElement;
const $ = (id) => document.getElementById(id);
const CACHE_LIMIT = 64;
const LONG_NOTE = 48 * 1024; // editor positions

const state = {
  sessionGeneration: null,
  documentKey: null,
  initialised: false,
  applying: false,
  applications: 0,
  applicationEnd: null, // ends the last application, see application()
  textAfterApplication: null,
  reportedText: null, // the text of the last change report since the last application
  editedSinceLoad: false,
  lastLoadedText: '',
  held: null, // { text, header, rendered }
  // What the last session left while the page holds exactly its text (the
  // held record and the document then): the host needs no copy of it back.
  given: null, // { held, doc }
  settings: {
    page_size: 'default',
    editor_mode: 'visual',
    task_mode: 'advanced',
    task_add_hint: true,
    font_family: 'default',
    font_size: 16,
    note_header: false,
  },
  readonly: false,
  snapshotHold: false,
  // Which editor had the focus when a snapshot's hold began ('visual', the
  // source pane's 'pane', or false), and the keys typed since into the note
  // shown: { documentKey, keys, paneState } (the pane's state of a note
  // left, see setSession).
  heldFocus: false,
  heldKeys: null,
  // The notes left during the hold, with the keys typed into them after
  // their answer; and the last request each note answered in the hold:
  // document key -> { generation, token }.
  leftKeys: [],
  heldAnswers: new Map(),
  // The session switched to during the hold, until its first frame is
  // drawn (keys typed until then were typed into the note left), and the
  // host's end of the hold waiting for it (setReadonly's flag).
  drawing: null,
  release: null,
  // The page's own edits that came due during the hold (the pause's report,
  // which gives task lines their references, and the focus leaving the
  // editor, and a long note's last piece shown), kept for its end:
  // { documentKey, pause, focusOut, references } or null.
  heldWork: null,
  // Where the change the host's last text of the shown note made ends: in
  // the visual editor's document and in the source pane's text (null where
  // nothing changed), until focusAtChange() takes it or the next text comes.
  hostChange: null, // { visual, pane }
  syncing: false,
  cache: new Map(), // document key -> { editorState, source, load, text, scroll }
  title: '',
  cover: null,
  tags: [],
};

let visual = null;
let pane = null;
let caret = null;
let nearBlocks = null;
let tasks = null;
let commands = null;
const sync = new SyncRebase();
let touch = null;
let keyWarmer = null;
const WARM_MOST = 2 * 1024 * 1024; // the largest document whose keys' work is done aside
const links = new LinkPreviews({ post, generation: messageGeneration });

const isDocumentScope = () => scope() === 'document';

// The engine has no container queries: a list item at most 340px wide gets a
// class of its own, which stacks a task card's pills under its title.
const narrowItems = typeof ResizeObserver === 'function'
  ? new ResizeObserver((entries) => {
    // On the next frame: changing the layout inside the observer's own
    // callback would report the item again in the same frame.
    const sizes = entries.map((entry) => [entry.target, entry.contentRect.width <= 340]);
    requestAnimationFrame(() => {
      for (const [item, narrow] of sizes) {
        if (item.classList.contains('tavrik-narrow') !== narrow) item.classList.toggle('tavrik-narrow', narrow);
      }
    });
  })
  : null;
const watchedItems = new WeakSet();
// The list items of the whole page, or of the blocks `view` shows from
// `from` to `to` (the blocks a change touched).
function watchListItems(view = null, from = 0, to = 0) {
  if (!narrowItems) return;
  const scopes = [];
  if (view) {
    view.state.doc.nodesBetween(from, to, (node, pos) => {
      const dom = view.nodeDOM(pos);
      if (dom instanceof Element) scopes.push(dom);
      return false;
    });
  } else {
    scopes.push(document);
  }
  const watch = (item) => {
    if (watchedItems.has(item)) return;
    watchedItems.add(item);
    narrowItems.observe(item);
  };
  for (const scope of scopes) {
    if (scope instanceof Element && scope.matches('.milkdown-list-item-block')) watch(scope);
    for (const item of scope.querySelectorAll('.milkdown-list-item-block')) watch(item);
  }
}
// Each pass over the task cards reads the whole note: while a long note's
// pieces arrive, or while a task of a long note is typed into, a pass waits
// at least four times as long as the last took.
let tasksTimer = 0;
let tasksPass = 0;
function refreshTasksSoon() {
  if (tasksTimer) return;
  tasksTimer = setTimeout(() => {
    tasksTimer = 0;
    const started = performance.now();
    tasks?.decorateNow();
    tasksPass = performance.now() - started;
  }, Math.max(400, 4 * tasksPass));
}

// Scopes with a source pane keep the host's exact text (the held text).
const sourceAllowed = () => isDocumentScope() || (scope() === 'task' && window.TAVRIK_TASK_SOURCE === true);

function bodyOf(markdown) {
  if (!isDocumentScope()) return { header: '', body: markdown, lines: [] };
  const covered = splitHeaderLines(markdown);
  if (covered) return { ...covered, lines: [] };
  const front = splitFrontMatter(markdown);
  return front ? front : { header: '', body: markdown, lines: [] };
}

// The current text: the held text while the editor still shows exactly what
// it showed when that text was taken, otherwise the serialisation (behind
// the held front matter) with its task lines normalised. The serialisation
// copies every block that was not edited from the applied text.
function currentText() {
  // The pane's newest text is the page's text: once taken in, the editor
  // would give back exactly it.
  if (sourceText !== null) return sourceText;
  const serialized = visual.serialize();
  if (state.held && serialized === state.held.rendered) return state.held.text;
  return (state.held ? state.held.header : '') + normalizeTaskLines(serialized);
}

// Whether the page still holds exactly the text of its last session: the
// same document object and held record, so nothing was typed, rewritten or
// taken from the source pane since.
function holdsGivenText() {
  if (sourceText !== null) return false;
  return state.given !== null && state.held === state.given.held && visual.view.state.doc === state.given.doc;
}

function noteGiven(markdown) {
  state.given = isDocumentScope() && state.held && state.held.text === markdown ? { held: state.held, doc: visual.view.state.doc } : null;
}

function takeHeld(markdown) {
  if (!sourceAllowed()) {
    state.held = null;
    return;
  }
  const { header, lines } = bodyOf(markdown);
  state.held = { text: markdown, header, rendered: visual.serialize() };
  showTags(header ? frontMatterTags(lines) : []);
}

function showTags(tags) {
  if (tags.length === state.tags.length && tags.every((tag, i) => tag === state.tags[i])) return;
  state.tags = tags;
  const row = $('note-tags');
  if (!row) return;
  row.replaceChildren(...tags.map((tag) => {
    const chip = document.createElement('span');
    chip.textContent = `#${tag.replace(/^#/, '')}`;
    return chip;
  }));
  row.hidden = tags.length === 0;
}

// One application of a host-supplied (or source-pane) text.
function application(apply, { initialise = true } = {}) {
  const counter = ++state.applications;
  state.reportedText = null;
  typingReported = null;
  typedReports.forget();
  state.applying = true;
  try {
    apply();
  } finally {
    // A long note's blocks off screen are laid out when they come into view
    // (a shorter note's first frame would cost more so than its whole layout).
    root.toggleAttribute('data-long-note', visual.loadingLong || visual.view.state.doc.content.size >= LONG_NOTE);
    nearBlocks?.changed();
    state.textAfterApplication = visual.serialize();
    tasks?.refresh();
    state.applicationEnd = () => {
      if (state.applications !== counter) return;
      state.applying = false;
      if (initialise) state.initialised = true;
    };
    setTimeout(state.applicationEnd, 0);
  }
}

// The user's input ends the application at once: the browser may handle a
// key before the timer that ends it, and the edit it makes would be taken
// as part of the text the page was given, never reported as typed.
function endApplicationForInput() {
  if (state.applying) state.applicationEnd?.();
}

function setDocument(markdown) {
  try {
    application(() => visual.replaceAll(normalizeTaskLines(bodyOf(markdown).body), lineEnding(markdown)));
  } catch (error) {
    reportError(error);
  }
}

function showTitleAndCover(title, cover) {
  state.title = typeof title === 'string' ? title : '';
  state.cover = typeof cover === 'string' && cover !== '' ? cover : null;
  const field = $('note-title');
  if (field) field.value = state.title;
  const box = $('note-cover');
  const image = $('note-cover-image');
  const add = $('note-cover-add');
  if (box && image) {
    box.hidden = !state.cover;
    if (state.cover) image.src = state.cover; else image.removeAttribute('src');
  }
  if (add) add.hidden = !!state.cover;
  updateHeader();
}

function updateHeader() {
  const header = $('note-header');
  if (header) {
    header.hidden = !(isDocumentScope() && state.settings.note_header === true);
    // Read by the desktop sheet, which shows the header only with a cover.
    header.dataset.cover = state.cover ? 'set' : 'none';
  }
  for (const id of ['note-title', 'note-cover-add', 'note-cover-change', 'note-cover-remove']) {
    const element = $(id);
    if (element) element.disabled = state.readonly;
  }
}

function scheduleRendered(generation) {
  let done = false;
  let fallback = null;
  const fire = () => {
    if (done) return;
    done = true;
    // The frames came first: the page keeps no timer that has nothing left to do.
    clearTimeout(fallback);
    if (state.sessionGeneration !== generation) return;
    post('rendered');
    commands.requestSelection();
    commands.requestOutline();
  };
  requestAnimationFrame(() => requestAnimationFrame(fire));
  fallback = setTimeout(fire, 1000);
}

function scrollTo(offset) {
  window.scrollTo(0, offset);
  requestAnimationFrame(() => window.scrollTo(0, offset));
}

function setSession(generation, markdown, baseUrl, title, cover, expected = null) {
  const switching = baseUrl !== state.documentKey;
  // The same note again is compared with the editor's document: it takes the
  // pane's text first. Another note replaces the document: the pane's text
  // (the host has it) is only read.
  if (!switching) applySourceText();
  const current = state.initialised ? currentText() : '';
  const accepted = switching || expected == null || current === expected
    || (!state.editedSinceLoad && current === state.lastLoadedText);
  if (!accepted) {
    typedReports.forget();
    post('change', { text: current });
    return false;
  }
  state.hostChange = null;
  if (!switching && state.initialised && markdown === current) {
    // The host's text is the page's again.
    state.given = null;
    if (state.held && visual.serialize() === state.held.rendered) noteGiven(markdown);
    state.sessionGeneration = generation;
    setMessageGeneration(generation);
    typedReports.given(markdown);
    showTitleAndCover(title, cover);
    post('rendered');
    return true;
  }
  // Not kept for a return to the note: the document lacks the pane's text.
  const unapplied = sourceText !== null;
  dropSourceText();
  commands.rejectUploads();
  touch?.cancel();
  const generationChanged = generation !== state.sessionGeneration;
  state.sessionGeneration = generation;
  setMessageGeneration(generation);
  if (switching) {
    if (state.snapshotHold && state.heldKeys) leaveHeldNote(generation);
    if (state.syncing) endSync();
    if (state.documentKey !== null) state.cache.delete(state.documentKey);
    // A note still being shown a piece at a time keeps the rest of its load,
    // taken up again when it comes back.
    if (state.documentKey !== null && !unapplied) {
      state.cache.set(state.documentKey, { editorState: visual.view.state, source: visual.source, load: visual.suspendLoad(), text: current, scroll: window.scrollY });
      while (state.cache.size > CACHE_LIMIT) state.cache.delete(state.cache.keys().next().value);
    }
  }
  state.documentKey = baseUrl;
  state.heldWork = null;
  links.setSession(baseUrl);
  const base = $('tavrik-base');
  if (base) base.href = baseUrl;
  showTitleAndCover(title, cover);

  let restoredScroll = null;
  const cached = switching ? state.cache.get(baseUrl) : undefined;
  if (cached && cached.text === markdown) {
    // Laid out as a note of its length from the start: the view may lay the
    // blocks out while it puts them in, and a long note's blocks laid out
    // whole once cost seconds to take down when the note is left.
    root.toggleAttribute('data-long-note', cached.editorState.doc.content.size >= LONG_NOTE || (cached.load?.text.length ?? 0) >= LONG_TEXT);
    nearBlocks?.changed();
    application(() => visual.restore(cached.editorState, cached.source, cached.load));
    restoredScroll = cached.scroll;
  } else if (!switching && state.initialised) {
    application(() => visual.applyDifference(normalizeTaskLines(bodyOf(markdown).body), lineEnding(markdown)));
    state.hostChange = { visual: visual.readEnd, pane: null };
  } else if (switching) {
    try {
      application(() => visual.showNew(normalizeTaskLines(bodyOf(markdown).body), lineEnding(markdown)));
    } catch (error) {
      reportError(error);
    }
  } else {
    setDocument(markdown);
  }
  scheduleRendered(generation);
  if (generationChanged) scrollTo(restoredScroll ?? 0);
  takeHeld(markdown);
  showInPane(markdown, switching);
  if (state.hostChange && pane) state.hostChange.pane = pane.changeEnd;
  state.lastLoadedText = currentText();
  state.editedSinceLoad = false;
  typedReports.given(markdown);
  noteGiven(markdown);
  keyWarmer?.soon();
  return true;
}

// The text a change report gives for the visual editor's `markdown` (its
// serialisation now): behind the held front matter, its task lines
// normalised; and that text as JSON and how it is made of the loaded text
// when the run the edits changed tells it (see reported-text.js), else null.
function changeReport(markdown) {
  const header = state.held ? state.held.header : '';
  const source = visual.source;
  const shape = source ? source.shapeOf(visual.view.state.doc) : null;
  const shaped = source ? shapedReport(source, source.text, shape, header, markdown) : null;
  if (shaped) return { ...shaped, shape: { loaded: source.text, header, ...shape } };
  return { text: header + normalizeTaskLines(markdown), quoted: null, shape: null };
}

// The note's change reports, each as the edit of the one before it when
// the host holds that (see typed-report.js).
const typedReports = new TypedReports();

function postChange({ text: current, quoted, shape }) {
  if (!isDocumentScope()) {
    if (quoted !== null) postQuoted('change', 'text', quoted);
    else post('change', { text: current });
    return;
  }
  const [type, fields] = typedReports.report(current, shape);
  if (type === 'change' && quoted !== null) postQuoted(type, 'text', quoted, { revision: fields.revision });
  else post(type, fields);
}

// The host holds another text than the last report's and asks for it whole.
function resendText(generation) {
  if (generation !== messageGeneration()) return;
  const message = typedReports.resend();
  if (message) post(...message);
}

// A change of the visual editor's Markdown, reported to the host.
function reportChange() {
  state.textAfterApplication = null;
  const report = changeReport(visual.serialize());
  const current = report.text;
  takeHeld(current);
  showInPane(current);
  state.reportedText = current;
  // The typing report may have posted this very text already (the pause
  // after a key comes just after it): the host has it, and a long note's
  // text would be copied and read twice for every key.
  const known = typingReported === current;
  typingReported = null;
  if (!known) postChange(report);
}

// The kit's listener reports only after a pause of 200 ms, which steady
// typing never makes: while keys keep coming, the text is reported at least
// every CHANGE_MAX_WAIT as well, so the host can keep it safe long before
// the pause. The first key after a quiet spell is reported as soon as its
// frame is drawn and shown (see reportWhileTyping), the keys after it at
// most once per CHANGE_MAX_WAIT (a long note's text costs its reading): a
// crash loses what the host has not heard.
// Only posted: the pause's report stays as it was (it gives task lines their
// references, which changes the document under the typing). The source
// pane's keys are reported the same way, its own text (see onSourceEdit).
const CHANGE_MAX_WAIT = 150;
let typingReport = null;
let typingReported = null;
// When the typing report last read the text, and which report is the
// current one (a frame's call for an older one does nothing).
let typingRead = -Infinity;
let typingTurn = 0;
// Whether the host's text is the one the typing report posted last, not the
// one of the last application or report: then a text typed and undone since
// (back to the applied or reported one) is new to the host and is reported,
// or the host would keep the undone text.
function typedSinceReport() {
  return typingReported !== null;
}

function reportWhileTyping() {
  if (typingReport !== null) return;
  const turn = ++typingTurn;
  const fire = () => {
    if (turn === typingTurn && typingReport !== null) reportTyping();
  };
  const wait = typingRead + CHANGE_MAX_WAIT - performance.now();
  if (wait > 0) {
    typingReport = setTimeout(fire, wait);
    return;
  }
  // No frame comes while the page is hidden: then the wait ends it.
  typingReport = setTimeout(fire, CHANGE_MAX_WAIT);
  // Once the next frame begins: the key's own frame is on its way to the
  // screen by then. The host's window shows the page's frames on the thread
  // that takes in its reports, and a long note's whole text posted right
  // behind the key's frame kept the character off the screen until the host
  // had read the text.
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(fire, 0)));
}

function reportTyping() {
  clearTimeout(typingReport);
  typingReport = null;
  // The editor's text is older than the pane's until it takes it in.
  if (reportPaneText() || sourceText !== null) return;
  if (!state.initialised || state.applying || (visual.loading && !state.editedSinceLoad)) return;
  typingRead = performance.now();
  const markdown = visual.serialize();
  if (!typedSinceReport() && (markdown === state.textAfterApplication || markdown === state.reportedText)) return;
  const report = changeReport(markdown);
  const current = report.text;
  if (current === typingReported) return;
  typingReported = current;
  postChange(report);
}

function onMarkdownUpdated(markdown) {
  commands.requestSelection();
  if (!state.initialised || state.applying) return;
  // The pane's text, typed since, is newer than the editor's: the pause
  // comes again once the editor has taken it in.
  if (sourceText !== null) return;
  const typedSince = typedSinceReport();
  if (markdown === state.textAfterApplication && !typedSince) return;
  // A piece of a long note shown after an edit changes the document, not the text.
  if (markdown === state.reportedText && !typedSince) return;
  if (holdWork('pause')) return;
  tasks.ensureReferences();
  reportChange();
}

// While the snapshot's hold lasts the page itself changes the note no more
// than the user's input does: the text handed over is the note until the
// host has dealt with it. Its own edits wait for the hold's end.
function holdWork(kind) {
  if (!state.snapshotHold) return false;
  if (state.heldWork?.documentKey !== state.documentKey) state.heldWork = { documentKey: state.documentKey, pause: false, focusOut: false, references: false };
  state.heldWork[kind] = true;
  return true;
}

// Once the note can be edited again: the focus leaving it ends its tasks'
// editing unless the hold's end gave the focus back, and the pause's report
// reads the text as it is now.
function runHeldWork() {
  const work = state.heldWork;
  if (!work || state.snapshotHold || state.readonly) return;
  state.heldWork = null;
  if (work.documentKey !== state.documentKey || !state.initialised) return;
  if (work.focusOut && !visual.view.hasFocus()) onEditorFocusOut();
  if (work.pause) onMarkdownUpdated(visual.serialize());
  if (work.references) referenceShownTasks();
}

// Typing into a long note still being shown gives references only to the
// task lines shown then: the rest get theirs once all of it is there, and
// the host hears of them without waiting for another key. Not while a sync
// has the document, nor in another note; the snapshot's hold puts it off
// until its end.
function referenceShownTasksSoon() {
  const key = state.documentKey;
  setTimeout(() => {
    if (state.documentKey !== key || !state.initialised) return;
    if (holdWork('references')) return;
    referenceShownTasks();
  }, 0);
}

function referenceShownTasks() {
  if (state.applying || state.syncing || state.readonly) return;
  if (tasks.ensureReferences()) reportChange();
}

// Focus leaving the editor ends the editing of its tasks.
function onEditorFocusOut() {
  queueMicrotask(() => {
    if (!state.initialised || state.applying) return;
    if (holdWork('focusOut')) return;
    const finished = tasks.finishEditing();
    const referenced = tasks.ensureReferences();
    if (finished || referenced) reportChange();
  });
}

// A task line rewritten by the page (opened, or updated by the host).
function applyRewritten(body) {
  try {
    const eol = lineEnding(currentText());
    application(() => visual.applyDifference(normalizeTaskLines(body), eol));
    state.editedSinceLoad = true;
    reportChange();
  } catch (error) {
    reportError(error);
  }
}

// An edit in the source pane reaches the host as the visual editor's do
// (see reportWhileTyping): a long note's whole text posted for every key
// would be copied and read by the host for every key. The visual editor
// takes the pane's text later. Taking a text in reads again the blocks the
// edit touched (the whole note only when a block cannot be read alone, see
// VisualEditor.readChange) and writes the note back: for a long note that
// can still cost more than the time between keys. The editor takes the
// newest text after a pause in the typing (longer when a taking costs
// longer), or at once before anything reads or edits it (see
// applySourceText's callers); until then the pane's text is the page's text.
const SOURCE_PAUSE = 300;
let sourceText = null;
let sourceTimer = 0;
let sourceCost = 0;
// The pane's newest text while the host has not been sent it, else null.
let paneUnreported = null;

function onSourceEdit(paneText) {
  if (state.syncing || state.readonly) return;
  state.editedSinceLoad = true;
  typingReported = null;
  sourceText = paneText;
  paneUnreported = paneText;
  clearTimeout(sourceTimer);
  sourceTimer = setTimeout(() => {
    sourceTimer = 0;
    applySourceText();
  }, Math.max(SOURCE_PAUSE, 4 * sourceCost));
  reportWhileTyping();
}

// Posts the pane's text the host has not been sent yet; whether there was one.
function reportPaneText() {
  if (paneUnreported === null) return false;
  const paneText = paneUnreported;
  cancelPaneReport();
  typingRead = performance.now();
  typedReports.forget();
  post('change', { text: paneText });
  return true;
}

// The host has just been sent `sent` as the note's text by other means.
function paneTextSent(sent) {
  if (paneUnreported === sent) cancelPaneReport();
}

// The report waiting for the pane's text is not needed any more. While the
// pane holds a text not taken in, no edit of the editor waits for a report
// (the editor takes the pane's text before any input reaches it): the
// report would only read the editor's long text to find nothing new.
function cancelPaneReport() {
  if (paneUnreported === null) return;
  paneUnreported = null;
  clearTimeout(typingReport);
  typingReport = null;
}

// The pane's text is gone: the note is left (the host asked for its text
// first) or the host's text replaces it.
function dropSourceText() {
  sourceText = null;
  cancelPaneReport();
  clearTimeout(sourceTimer);
  sourceTimer = 0;
}

// Input anywhere but in the pane may act on the editor's document; input
// in the pane edits the text the editor shows.
const PAGE_INPUT = ['pointerdown', 'mousedown', 'touchstart', 'keydown', 'beforeinput', 'focusin', 'paste', 'drop', 'dragstart'];
function onPageInput(event) {
  if (event.target instanceof Node && $('markdown-source')?.contains(event.target)) {
    followEditorInPane();
    return;
  }
  if (sourceText === null) return;
  applySourceText();
}

// Whether the editor was edited since the pane was last given its text: the
// pane follows the editor at the pause after the typing (see reportChange).
let paneBehind = false;

function showInPane(markdown, reset = false) {
  if (!pane) return;
  pane.update(markdown, reset);
  paneBehind = false;
}

// Keys typed into the pane before it has followed the editor's last edits
// would make a text without them, and the pause's report would then give
// the pane the editor's text without the keys: the pane takes the editor's
// text first.
function followEditorInPane() {
  if (!paneBehind || sourceText !== null || !state.initialised || state.applying) return;
  showInPane(currentText());
}

// The visual editor takes the pane's newest text, if it has not yet.
function applySourceText() {
  if (sourceText === null) return;
  // The report that waits would read the editor's text, which once taken in
  // is the one applied: the host would never hear of the pane's.
  reportPaneText();
  const paneText = sourceText;
  dropSourceText();
  const started = performance.now();
  const counter = ++state.applications;
  state.applying = true;
  try {
    visual.applyEdit(normalizeTaskLines(bodyOf(paneText).body), lineEnding(paneText));
    state.textAfterApplication = visual.serialize();
  } catch {
    // The pane's text stays the page's text even when the editor cannot show it.
  }
  takeHeld(paneText);
  // The task cards follow the document's change (see refreshTasks in start).
  state.applicationEnd = () => {
    if (state.applications === counter) state.applying = false;
  };
  setTimeout(state.applicationEnd, 0);
  sourceCost = performance.now() - started;
}

// ----- Synchronising the open note (the page's own API; see sync.js).

function endSync() {
  sync.cancel();
  state.syncing = false;
  pane?.setReadOnly(state.readonly);
}

function beginSync() {
  if (pane?.composing) throw new Error(text('Finish entering text before syncing', 'Zakończ wpisywanie tekstu przed synchronizacją'));
  applySourceText();
  visual.finishLoad();
  const current = currentText();
  const canonical = visual.parse(normalizeTaskLines(bodyOf(current).body), lineEnding(current)).doc;
  sync.begin(visual.view.state.doc, canonical);
  state.syncing = true;
  pane?.setReadOnly(true);
  return current;
}

function cancelSync() {
  endSync();
  return currentText();
}

function applySync(generation, markdown) {
  applySourceText();
  if (generation !== messageGeneration() || typeof markdown !== 'string') return JSON.stringify({ applied: false, text: currentText() });
  const noted = currentText();
  const composing = visual.view.composing === true;
  let applied = false;
  let same = false;
  let parsed = null;
  if (!composing) {
    try {
      parsed = visual.parse(normalizeTaskLines(bodyOf(markdown).body), lineEnding(markdown));
      application(() => { applied = sync.rebase(visual.view, parsed.doc); });
      same = visual.view.state.doc.eq(parsed.doc);
    } catch (error) {
      reportError(error);
    }
    state.syncing = false;
    pane?.setReadOnly(state.readonly);
  }
  if (applied) {
    // The blocks that came unchanged from the synchronised text keep its bytes.
    visual.source = parsed.source;
    state.textAfterApplication = visual.serialize();
    const held = same ? markdown : bodyOf(markdown).header + normalizeTaskLines(visual.serialize());
    takeHeld(held);
    showInPane(held);
    state.lastLoadedText = currentText();
    if (state.lastLoadedText !== noted) tasks.refresh();
  }
  return JSON.stringify({ applied, composing, text: currentText() });
}

function setSettings(partial) {
  if (partial && typeof partial === 'object') Object.assign(state.settings, partial);
  const settings = state.settings;
  if (typeof settings.language === 'string') window.TAVRIK_LANGUAGE = settings.language;
  const mode = ['visual', 'split', 'markdown'].includes(settings.editor_mode) ? settings.editor_mode : 'visual';
  // The visual editor shown shows the pane's text.
  if (mode !== 'markdown') applySourceText();
  const source = $('markdown-source');
  if (sourceAllowed() && (mode === 'split' || mode === 'markdown')) {
    if (!pane) pane = new SourcePane(source, { onEdit: onSourceEdit });
    pane.setReadOnly(state.readonly || state.syncing);
    showInPane(state.initialised || state.documentKey !== null ? currentText() : '', true);
    source.hidden = false;
  } else if (source) {
    source.hidden = true;
  }
  root.dataset.pageSize = scope() === 'task' ? 'default' : String(settings.page_size);
  root.dataset.taskMode = String(settings.task_mode);
  root.dataset.editorMode = mode;
  touch?.setEnabled(settings.touch_reordering !== false && mode !== 'markdown');
  links.setEnabled(mode !== 'markdown');
  root.dataset.fontFamily = ['sans', 'serif', 'mono'].includes(settings.font_family) ? settings.font_family : 'default';
  const size = Number(settings.font_size);
  root.style.setProperty('--tavrik-editor-font-size', Number.isFinite(size) ? `${Math.min(36, Math.max(10, size))}px` : '16px');
  updateHeader();
  tasks?.refresh();
  caret?.schedule();
}

// The snapshot's hold: the page takes no input from the moment it hands its
// text over until the host has dealt with it. It lasts one exchange, so only
// the editor and the source pane stop: links, task cards and the header are
// not redrawn for it. The host ends it with setReadonly.
// The editor stays editable and keeps the focus (making it non-editable
// would restyle the whole note twice, at the hold and at its end, the
// longest part of a note switch): the user's input into it is dropped
// while the hold lasts (see onHeldInput, and the editor's events in start).
// Keys typed during the hold change nothing then; they are kept and typed
// into the note once it ends, so that a user typing on loses no letter.
// `generation` and `token` name the request answered: keys typed into a note
// the page leaves during the hold go to the host as that note's, after its
// answer (see handOverLeftKeys).
function holdForSnapshot(generation = null, token = null) {
  const request = Number.isInteger(generation) && Number.isInteger(token) ? { generation, token } : null;
  if (state.snapshotHold) {
    if (request) state.heldAnswers.set(state.documentKey, request);
    return;
  }
  if (state.readonly) return;
  takeTyping();
  state.snapshotHold = true;
  state.heldFocus = visual.view.hasFocus() ? 'visual' : paneHasFocus() ? 'pane' : false;
  state.heldKeys = state.heldFocus ? { documentKey: state.documentKey, keys: [], paneState: null } : null;
  state.leftKeys = [];
  state.heldAnswers = new Map(request ? [[state.documentKey, request]] : []);
  touch?.cancel();
  pane?.setReadOnly(true);
}

// The hold's note is left for the session of `generation`. Until that note
// is drawn the user still sees the note left: the keys that come meanwhile
// are its own, and the hold lasts (see setReadonly). The pane's state of the
// note left is kept for the keys typed into the pane.
function leaveHeldNote(generation) {
  const held = state.heldKeys;
  if (held.documentKey === state.documentKey && state.heldFocus === 'pane' && pane) held.paneState = pane.view.state;
  state.drawing = generation;
  const drawn = () => {
    if (state.drawing !== generation) return;
    state.drawing = null;
    sealLeftKeys();
    if (state.release !== null) {
      const flag = state.release;
      state.release = null;
      setReadonly(flag);
    }
  };
  // Drawn on the frame after the one that takes the new note in (the moment
  // the host is told it is rendered); a hidden page draws nothing.
  if (document.hidden) setTimeout(drawn, 0);
  else requestAnimationFrame(() => requestAnimationFrame(drawn));
}

// The keys held for a note no longer shown are put aside as that note's;
// the keys from now on are the note shown's.
function sealLeftKeys() {
  const held = state.heldKeys;
  if (!state.snapshotHold || !held || held.documentKey === state.documentKey) return;
  if (held.keys.length) state.leftKeys.push(held);
  state.heldKeys = { documentKey: state.documentKey, keys: [], paneState: null };
}

// At the hold's end the keys typed into notes left are typed into what the
// page keeps of each (its state in the cache, or the pane's), and the text
// goes to the host as a late answer of the request the note answered last
// ("held-keys"): the host saves it as the note's. The undo history of a
// cached note holds them as if typed there.
function handOverLeftKeys() {
  sealLeftKeys();
  const lists = state.leftKeys;
  const answers = state.heldAnswers;
  state.leftKeys = [];
  state.heldAnswers = new Map();
  for (const held of lists) {
    const request = answers.get(held.documentKey);
    if (!request) continue;
    try {
      const typed = held.paneState ? pane.typedInto(held.paneState, held.keys) : typedIntoCached(held);
      if (typed === null) reportError(new Error(text('The keys typed into a note left could not be kept', 'Nie udało się zachować znaków wpisanych w opuszczoną notatkę')));
      else postFor(request.generation, 'held-keys', { token: request.token, text: typed });
    } catch (error) {
      reportError(error);
    }
  }
}

// The keys typed into the cached state of a note left; its text after them,
// or null when the page no longer keeps the note.
function typedIntoCached(held) {
  const cached = state.cache.get(held.documentKey);
  if (!cached) return null;
  const view = stateView(cached.editorState);
  typingAside = true;
  try {
    for (const key of held.keys) typeHeldKey(view, key);
  } finally {
    typingAside = false;
  }
  const typed = bodyOf(cached.text).header + normalizeTaskLines(visual.serialize(view.state.doc, cached.source));
  cached.editorState = view.state;
  cached.text = typed;
  return typed;
}

// While keys are typed into a state no view shows: its transactions are
// not the session's edits.
let typingAside = false;

// What typeHeldKey and the plugins' key and text handlers ask of a view,
// over a state that no view shows: dispatching applies the transaction to
// it, with every plugin's filters and appended transactions.
function stateView(editorState) {
  const view = {
    state: editorState,
    composing: false,
    editable: true,
    dom: document.createElement('div'),
    root: document,
    hasFocus: () => false,
    dispatch(tr) {
      view.state = view.state.apply(tr);
    },
    someProp(name, apply) {
      for (const plugin of view.state.plugins) {
        const prop = plugin.props[name];
        if (prop == null) continue;
        const value = apply ? apply(prop) : prop;
        if (value) return value;
      }
      return undefined;
    },
    // A collapsed caret at its block's start or end: the keys held are no
    // arrows, so no line wrapping counts.
    endOfTextblock(direction, at = view.state) {
      const { $head } = at.selection;
      return direction === 'backward' || direction === 'left' || direction === 'up'
        ? $head.parentOffset === 0
        : $head.parentOffset === $head.parent.content.size;
    },
  };
  return view;
}

// The input that would edit the note or act on its blocks, dropped at the
// document while the hold lasts: presses, drags, pastes and the engine's
// own editing (beforeinput). Keys go on to the page's shortcuts; the
// editor's own handling of them stops in its held events (see start).
const HELD_INPUT = ['beforeinput', 'paste', 'cut', 'drop', 'dragstart', 'dragover', 'pointerdown', 'mousedown', 'mouseup', 'click', 'dblclick', 'touchstart'];
function onHeldInput(event) {
  if (!state.snapshotHold || !(event.target instanceof Node) || !$('editor')?.contains(event.target)) return;
  if (event.cancelable) event.preventDefault();
  event.stopPropagation();
}

// The keys that edit text: characters, Enter, Backspace and Delete. The
// shortcuts go on to their own handlers. A character is taken when it
// arrives as one (keypress): the engine may deliver a key's press and its
// character apart, with the hold's start between them.
const HELD_KEYS = new Set(['Enter', 'Backspace', 'Delete']);
function heldKeyEvent(event) {
  return state.snapshotHold && state.heldKeys && !event.isComposing && !event.ctrlKey && !event.metaKey && !event.altKey;
}
function onHeldKey(event) {
  if (!heldKeyEvent(event) || !HELD_KEYS.has(event.key)) return;
  event.preventDefault();
  state.heldKeys.keys.push({ key: event.key, code: event.code, shiftKey: event.shiftKey });
}
function onHeldCharacter(event) {
  if (!heldKeyEvent(event) || event.key.length !== 1) return;
  event.preventDefault();
  state.heldKeys.keys.push({ key: event.key, code: event.code, shiftKey: event.shiftKey });
}

// A held key as the editor takes a typed one: a character through the text
// input rules, a deletion inside a block as the browser makes it, Enter and
// a deletion across blocks through the key bindings.
function typeHeldKey(view, held) {
  const { from, to, empty, $from } = view.state.selection;
  if (held.key.length === 1) {
    if (!view.someProp('handleTextInput', (handle) => handle(view, from, to, held.key))) view.dispatch(view.state.tr.insertText(held.key, from, to).scrollIntoView());
    return;
  }
  if (held.key !== 'Enter' && !empty) {
    view.dispatch(view.state.tr.deleteSelection().scrollIntoView());
    return;
  }
  if (held.key === 'Backspace' && $from.parentOffset > 0) {
    view.dispatch(view.state.tr.delete(from - 1, from).scrollIntoView());
    return;
  }
  if (held.key === 'Delete' && $from.parentOffset < $from.parent.content.size) {
    view.dispatch(view.state.tr.delete(from, from + 1).scrollIntoView());
    return;
  }
  const event = new KeyboardEvent('keydown', { key: held.key, code: held.code, shiftKey: held.shiftKey, bubbles: true, cancelable: true });
  view.someProp('handleKeyDown', (handle) => handle(view, event));
}

// Only where nothing else in the page took the focus meanwhile, and the
// held keys only into the note they were typed in.
function restoreHeldFocus() {
  const held = state.heldFocus;
  const keys = state.heldKeys;
  state.heldFocus = false;
  state.heldKeys = null;
  if (held === 'pane') {
    restorePaneFocus(keys);
    return;
  }
  const active = document.activeElement;
  const view = visual.view;
  const inEditor = active instanceof Node && view.dom.contains(active);
  if (!held || (!inEditor && active && active !== document.body && active !== document.documentElement)) return;
  if (!inEditor) view.focus();
  if (keys?.keys.length) applySourceText();
  if (keys && keys.documentKey === state.documentKey) for (const key of keys.keys) typeHeldKey(view, key);
}

// As restoreHeldFocus, for the source pane: its keys are typed into the pane,
// whose text is the page's text (the editor takes it in later).
function restorePaneFocus(keys) {
  if (!paneShown()) return;
  const active = document.activeElement;
  const inPane = active instanceof Node && pane.view.dom.contains(active);
  if (!inPane && active && active !== document.body && active !== document.documentElement) return;
  if (!inPane) pane.view.focus();
  if (keys && keys.documentKey === state.documentKey) for (const key of keys.keys) pane.typeHeldKey(key);
}

const paneShown = () => pane !== null && $('markdown-source')?.hidden === false;

// The keyboard into the note, in the editor its mode shows, with the caret
// where the change the host's last text of this note made ends (a draft
// taken back, say); where the caret was when that text changed nothing.
function focusAtChange() {
  const change = state.hostChange;
  state.hostChange = null;
  if (root.dataset.editorMode === 'markdown' && paneShown()) {
    pane.focusAt(change?.pane ?? null);
    return;
  }
  const view = visual.view;
  const end = change?.visual;
  if (end != null && end <= view.state.doc.content.size) {
    view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(end), -1)).scrollIntoView());
  }
  view.focus();
}
// The page's focus, as the visual editor's own check reads it: the pane's
// check also asks whether the window has the focus, which the keys that
// reach the page do not wait for.
const paneHasFocus = () => paneShown() && document.activeElement instanceof Node && pane.view.contentDOM.contains(document.activeElement);

function setReadonly(readonly) {
  const flag = readonly === true;
  if (state.snapshotHold) {
    // The note switched to is not on screen yet: the hold, and with it the
    // keys typed into the note left, lasts until it is.
    if (state.drawing !== null) {
      state.release = flag;
      return;
    }
    state.snapshotHold = false;
    handOverLeftKeys();
    if (!flag) {
      pane?.setReadOnly(state.syncing);
      restoreHeldFocus();
      runHeldWork();
      return;
    }
    state.heldFocus = false;
    state.heldKeys = null;
  }
  if (flag === state.readonly) return;
  visual.setEditable(!flag);
  state.readonly = flag;
  touch?.cancel();
  links.refresh();
  pane?.setReadOnly(state.readonly || state.syncing);
  updateHeader();
  tasks.refresh();
  runHeldWork();
}

// The host's end of the hold once the window has left the note shown for
// a view that is no note (the task board, a canvas, a task list, the
// settings) and gives the page no other note: the keys held are still the
// note's, typed into it where they were typed (the visual editor or the
// pane, so they undo as typed ones) without taking the focus back, and its
// text goes to the host as the "held-keys" of the request the note
// answered. In any other state as setReadonly(false).
function releaseLeftNote() {
  const held = state.heldKeys;
  const focus = state.heldFocus;
  const request = held ? state.heldAnswers.get(held.documentKey) : undefined;
  const own = state.snapshotHold && state.drawing === null && held && held.documentKey === state.documentKey && request;
  if (!own) {
    setReadonly(false);
    return;
  }
  state.heldKeys = null;
  state.heldFocus = false;
  // The page's own edits held come after the keys' answer.
  const work = state.heldWork;
  state.heldWork = null;
  setReadonly(false);
  try {
    if (!held.keys.length) return;
    if (focus === 'pane' && pane) {
      for (const key of held.keys) pane.typeHeldKey(key);
    } else {
      applySourceText();
      for (const key of held.keys) typeHeldKey(visual.view, key);
    }
    postFor(request.generation, 'held-keys', { token: request.token, text: currentText() });
  } catch (error) {
    reportError(error);
  } finally {
    state.heldWork = work;
    runHeldWork();
  }
}

// A press in the page's empty area (below the last block, beside the text
// column) puts the caret at the nearest place in the note, as a press on the
// text would: with the note header shown the editor element ends with its
// last block, and the browser would give the focus to nothing.
function onEmptyAreaPress(event) {
  if (event.button !== 0 || !isDocumentScope() || !visual?.view || !visual.view.editable) return;
  const target = event.target;
  const empty = target === document.body || target === root || target === $('editor')
    || (target instanceof Element && target.classList.contains('milkdown'));
  const view = visual.view;
  // Not drawn: the Markdown mode shows the source pane alone.
  if (!empty || !view.dom.getClientRects().length) return;
  const doc = view.state.doc;
  const box = view.dom.getBoundingClientRect();
  let selection;
  if (event.clientY >= box.bottom) selection = Selection.atEnd(doc);
  else if (event.clientY < box.top) selection = Selection.atStart(doc);
  else {
    const left = Math.min(Math.max(event.clientX, box.left + 1), box.right - 1);
    const found = view.posAtCoords({ left, top: event.clientY });
    selection = found ? TextSelection.near(doc.resolve(found.pos)) : Selection.atEnd(doc);
  }
  event.preventDefault();
  view.focus();
  view.dispatch(view.state.tr.setSelection(selection).scrollIntoView());
}

// What was typed last may still be only in the page's text, waiting for
// the editor to read it: taken in before the text is read or held.
function takeTyping() {
  visual?.view?.domObserver?.forceFlush?.(true);
}

function getMarkdown(finishEditing = false) {
  takeTyping();
  if (finishEditing === true && state.initialised) finishTaskEditing();
  return currentText();
}

// Ending the editing of tasks removes the tasks with an empty title. The
// pane's text not taken in yet is read for them instead (taking a long
// note's text in would keep the snapshot waiting): without one, ending the
// editing would leave that text as it is.
function finishTaskEditing() {
  if (sourceText !== null && !mayHoldEmptyTask(sourceText)) return;
  applySourceText();
  tasks.finishEditing();
}

// Whether `markdown` may hold a task with an empty title: a task line whose
// rest shows no letter or digit for certain (in comments, tags, link
// targets and what follows them, reference labels and entities nothing
// shows; pictures and footnotes count as empty).
const TASK_LINE = /^[ \t>]*(?:[-+*]|\d{1,9}[.)])[ \t]+\[[ xX]\](?:[ \t][^\n]*)?$/gm;
const TASK_START = /^[ \t>]*(?:[-+*]|\d{1,9}[.)])[ \t]+\[[ xX]\]/;
function mayHoldEmptyTask(markdown) {
  for (const [line] of markdown.matchAll(TASK_LINE)) {
    const rest = line.replace(TASK_START, '');
    if (/!\[|\[\^/.test(rest)) return true;
    const hidden = rest.replace(/\]\(.*$/, ']').replace(/\]\[[^\]]*\]?/g, ']').replace(/&[#\w]+;/g, '');
    if (!/[\p{L}\p{N}]/u.test(plainTitleEnd(hidden, { literal: true }))) return true;
  }
  return false;
}

// Ends the editing of tasks when asked, as getMarkdown does, then tells
// whether the page still holds exactly the text of its last session: a
// snapshot then needs no text, the host has it.
function snapshotUnchanged(finishEditing = false) {
  takeTyping();
  if (finishEditing === true && state.initialised) finishTaskEditing();
  return holdsGivenText();
}

function editorCaret() {
  if (pane && !$('markdown-source').hidden && pane.focused) return pane.caret();
  const view = visual.view;
  if (!view.editable || !view.hasFocus() || !view.state.selection.empty) return null;
  const coords = view.coordsAtPos(view.state.selection.head);
  return { rect: { left: coords.left, top: coords.top, bottom: coords.bottom }, viewport: $('editor').getBoundingClientRect() };
}

function labelHeader() {
  const title = $('note-title');
  if (title) {
    title.setAttribute('aria-label', text('Note title', 'Tytuł notatki'));
    title.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        title.blur();
      } else if (event.key === 'Escape') {
        title.value = state.title;
        title.blur();
      }
    });
    title.addEventListener('blur', () => {
      const value = title.value.trim();
      if (value === '') {
        title.value = state.title;
        return;
      }
      if (value !== state.title) post('rename-note', { name: value });
    });
  }
  const buttons = [
    ['note-cover-add', text('Add cover', 'Dodaj okładkę'), 'cover-choose'],
    ['note-cover-change', text('Change cover', 'Zmień okładkę'), 'cover-choose'],
    ['note-cover-remove', text('Remove cover', 'Usuń okładkę'), 'cover-remove'],
  ];
  for (const [id, label, type] of buttons) {
    const button = $(id);
    if (!button) continue;
    button.setAttribute('aria-label', label);
    button.title = label;
    button.addEventListener('click', () => post(type));
  }
}

// Links never navigate the page: a modified click, or any click the engine
// would follow (outside editable text), goes to the host instead.
function onLinkClick(event) {
  const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!link) return;
  const modified = event.ctrlKey || event.metaKey;
  const editable = link.isContentEditable && !state.readonly;
  if (editable && !modified && event.type === 'click') return;
  event.preventDefault();
  if (event.type === 'click' && event.button === 0) post('open-note-link', { href: link.href });
}

async function start() {
  root.dataset.editorScope = scope();
  applyTheme(window.TAVRIK_THEME);
  setMessageGeneration(Number.isFinite(window.TAVRIK_GENERATION) ? window.TAVRIK_GENERATION : 0);
  labelHeader();
  const refreshTasks = $prose(() => new Plugin({
    key: new PluginKey('TAVRIK_TASK_CARDS'),
    view: () => {
      tasks?.refresh();
      return {
        update: (view, previous) => {
          if (view.state.doc !== previous.doc) {
            // The pieces of a long note come a turn at a time; their task
            // cards a few times a second (each pass reads the whole note).
            if (visual.appending) refreshTasksSoon();
            // Each pass reads the whole note: a change that touched no task
            // leaves every card as it is, and typing into a task of a long
            // note redraws the cards a few times a second, not every key.
            else if (changeTouches(previous.doc, view.state.doc, isTaskItem)) {
              if (root.hasAttribute('data-long-note')) refreshTasksSoon(); else tasks?.refresh();
            }
            if (visual.appending) requestAnimationFrame(() => watchListItems());
            else if (changeTouches(previous.doc, view.state.doc, isList)) {
              const changed = changedBlocks(previous.doc, view.state.doc);
              requestAnimationFrame(() => {
                // The blocks may have changed again since: then so has the range.
                if (view.state.doc.content.size >= changed.after.to) watchListItems(view, changed.after.from, changed.after.to);
              });
            }
          }
          touch?.viewUpdated();
        },
      };
    },
  }));
  // While the snapshot's hold lasts the editor handles no key (the held
  // ones are typed once it ends) and takes no edit from the engine; Tab,
  // which the editor would have taken, does not move the focus out either.
  const held = () => {
    endApplicationForInput();
    return state.snapshotHold;
  };
  const heldKeyDown = (_view, event) => {
    endApplicationForInput();
    if (state.snapshotHold && event.key === 'Tab') event.preventDefault();
    return state.snapshotHold;
  };
  const composing = () => {
    endApplicationForInput();
    return false;
  };
  // A long selection's copy reaches the clipboard through the host (see
  // long-copy.js): "copying" as it begins, for the host to hold the
  // clipboard until the copy comes, and a copy of nothing when it failed.
  const longCopy = $prose(() => longCopyPlugin({
    serialize: () => visual.action((ctx) => ctx.get(serializerCtx)),
    selectsAll: (selection) => visual.loading && (visual.selectsAll || selection instanceof AllSelection),
    whenShown: () => visual.whenShown(),
    begun: () => post('copying'),
    copied: ({ text: plain, html }) => post('copy', { text: plain, data: html }),
    failed: (error) => {
      post('copy');
      reportError(error);
    },
  }));
  visual = new VisualEditor($('editor'), {
    domEvents: { keydown: heldKeyDown, keypress: held, beforeinput: held, paste: held, cut: held, drop: held, compositionstart: composing },
    beforeUpdate: (view, next) => nearBlocks?.prepare(view, next),
    plugins: [$prose(() => new Plugin(nearBlocksPluginSpec(() => nearBlocks))), $prose(() => new Plugin(warmViewSpec)), $prose(() => unreferencedTasksPlugin()), plainTaskTitle(() => state.initialised && !state.applying), doneTaskEnter, refreshTasks, sync.plugin, $prose(() => dragDecorations), links.plugin, longCopy, $prose(() => wholeSelectionPlugin())],
    onTransaction: (transactions) => {
      if (state.initialised && !state.applying && !visual.appending && !typingAside) {
        state.editedSinceLoad = true;
        paneBehind = true;
        reportWhileTyping();
        commands?.requestSelection();
      }
      // In the frame that draws the change (the selection's report above
      // too): the selectionchange the engine sends after that frame then
      // finds them done (see selection-ends.js).
      caret?.schedule();
      nearBlocks?.changed();
      return transactions;
    },
  });
  nearBlocks = new NearBlocks(() => visual.view?.dom ?? null);
  // A key's passes over the note shown, once while the page is idle (see
  // warm-keys.js): edits typed aside at its start, middle and end compared,
  // written and reported as keys would be, and the view's walk.
  const writtenAside = (doc) => {
    const markdown = visual.serialize(doc);
    const source = visual.source;
    if (source) shapedReport(source, source.text, source.shapeOf(doc), state.held ? state.held.header : '', markdown);
  };
  keyWarmer = new KeyWarmer((doc) => {
    // The pause reads the unreferenced tasks of the blocks changed since
    // they were last read: read here first, the first pause reads only what
    // its keys changed.
    const read = () => {
      if (visual.view.state.doc === doc) unreferencedTasksOf(visual.view.state);
    };
    // Last, after the writes aside: the first key's write begins from the
    // note as shown (see SourceText.knowShown).
    const known = () => visual.source?.knowShown(doc);
    // Past a few megabytes the keys after it measured slower (a 5 MB note's
    // median key 430 ms without it, 500-550 ms with it), the cause not
    // found yet: none there.
    if (doc.content.size > WARM_MOST) return [read, known];
    const steps = [read];
    for (const where of [0, 0.5, 1]) {
      const once = typedAside(doc, 'x', where);
      const twice = once && typedAside(once, 'x', where);
      if (twice) steps.push(() => comparedAside(doc, once), () => comparedAside(once, twice), () => writtenAside(once), () => writtenAside(twice));
    }
    steps.push(() => walkedAside(visual.view));
    return [...steps, ...steps, ...steps, known];
  }, () => (state.initialised && !state.applying && !state.snapshotHold && !visual.loading && !sync.active && sourceText === null && visual.view && !visual.view.composing
    ? visual.view.state.doc : null));
  // A piece of a long note shown is part of the text the page was given.
  visual.onPiecesShown = (before, after, done) => {
    if (state.given?.doc === before) state.given = { ...state.given, doc: after };
    if (done && state.editedSinceLoad) referenceShownTasksSoon();
    if (done) {
      // Laid out as a note of its length is, now that all of it is there.
      root.toggleAttribute('data-long-note', after.content.size >= LONG_NOTE);
      nearBlocks?.changed();
      tasks.refresh();
      commands.requestOutline();
      keyWarmer?.soon();
    }
  };
  visual.onLoadError = reportError;
  // The kit's update listener (at most once per 200 ms), with the page's own
  // serialisation rather than the kit's.
  // The document now, not the one the listener saw: the source may have moved
  // on since (a piece of a long note shown), and the text is what counts.
  // While a long note's pieces arrive untouched the text stays the one given.
  visual.builder.on((listener) => listener.updated(() => {
    if (visual.loading && !state.editedSinceLoad) commands.requestSelection();
    else onMarkdownUpdated(visual.serialize());
  }));
  tasks = new TaskController({
    view: () => visual.view,
    applyText: applyRewritten,
    taskMode: () => state.settings.task_mode,
    taskAddHint: () => state.settings.task_add_hint,
    serialize: () => visual.serialize(),
    referenceUnshown: () => visual.rewriteUnshown((rest) => referenceTaskLines(rest, () => taskMarker({ id: newTaskId() }))),
  });
  configureBlockHandle(visual.editor);
  touch = new TouchController(() => visual.view);
  commands = new PageCommands({ visual, tasks, state, pane: () => pane, moveBlock: () => touch.start(), reveal: (element) => nearBlocks?.reveal(element) });
  commands.configure(visual.editor);

  window.tavrikEditor = {
    setHostFocus: (focused) => caret?.setHostFocus(focused),
    setTheme: (theme) => applyTheme(theme),
    setSettings,
    setDocument,
    setSession,
    focusAtChange,
    setReadonly,
    releaseLeftNote,
    holdForSnapshot,
    getMarkdown,
    snapshotUnchanged,
    resendText,
    exportMarkdown: () => post('export-markdown', { text: currentText() }),
    setCover: (cover) => showTitleAndCover(state.title, cover),
    setNoteTitle: (title) => showTitleAndCover(title, state.cover),
    getOutline: () => JSON.stringify(commands.outline()),
    scrollToHeading: (position) => commands.scrollToHeading(position),
    openTaskAt: (index, id = null) => {
      visual.finishLoad();
      return tasks.openTask(index, id);
    },
    selectionRect: () => commands.selectionRect(),
    insertNoteLink: (title, href) => commands.insertNoteLink(title, href),
    insertDroppedNoteLink: (generation, linkText, href, markdownText, x, y) => commands.insertDroppedNoteLink(generation, linkText, href, markdownText, x, y),
    insertImage: (src, alt) => commands.insertImage(src, alt),
    imageImported: (id, result) => commands.imageImported(id, result),
    setImageOptions: (position, src, width, align, alt) => commands.setImageOptions(position, src, width, align, alt),
    updateTaskReference: (id, title, completed, extra = {}) => {
      visual.finishLoad();
      return tasks.updateReference(id, title, completed, extra);
    },
    runCommand: (id) => commands.runCommand(id),
    touchDrag: (phase, x, y) => touch.gesture(phase, x, y),
    linkPreviewReceived: (id, generation, answer) => links.received(id, generation, answer),
    beginSync,
    cancelSync,
    applySync,
  };
  // The host's calls that read or edit the editor's document.
  for (const name of ['setDocument', 'getOutline', 'scrollToHeading', 'openTaskAt', 'selectionRect', 'insertNoteLink',
    'insertDroppedNoteLink', 'insertImage', 'imageImported', 'setImageOptions', 'updateTaskReference', 'runCommand',
    'touchDrag', 'linkPreviewReceived']) {
    const call = window.tavrikEditor[name];
    window.tavrikEditor[name] = (...args) => {
      applySourceText();
      return call(...args);
    };
  }

  document.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && typeof event.key === 'string' && event.key.toLowerCase() === 's') {
      event.preventDefault();
      const current = currentText();
      typedReports.forget();
      post('save', { text: current });
      paneTextSent(current);
      // The host's text is the saved one now: a text typed and undone back
      // to an earlier report is new to it.
      typingReported = current;
    }
  });
  document.addEventListener('click', onLinkClick, true);
  document.addEventListener('auxclick', onLinkClick, true);
  document.addEventListener('mousedown', onEmptyAreaPress);
  document.addEventListener('keydown', onHeldKey, true);
  document.addEventListener('keypress', onHeldCharacter, true);
  for (const type of PAGE_INPUT) document.addEventListener(type, onPageInput, { capture: true, passive: true });
  for (const type of HELD_INPUT) document.addEventListener(type, onHeldInput, { capture: true, passive: false });

  try {
    await visual.create();
  } catch (error) {
    reportError(error);
    return;
  }
  updateColourMixes();
  new ColumnResizer(() => visual.view);
  tasks.attach($('editor'));
  touch.attach();
  requestAnimationFrame(() => watchListItems());
  commands.attach(visual.view.dom);
  visual.view.dom.addEventListener('focusout', onEditorFocusOut);
  tasks.refresh();
  if (window.TAVRIK_CARET === 'host' || window.TAVRIK_CARET === 'composited') {
    caret = new PageCaret(window.TAVRIK_CARET, editorCaret);
  }
  setSettings({});
  post('ready');
}

start().catch(reportError);
