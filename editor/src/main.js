// The editor page script: start-up, the host API (window.tavrikEditor), the
// document session, change reporting, settings, read-only state, the note
// header and the source pane.
import { VisualEditor } from './editor.js';
import { SourcePane } from './source-pane.js';
import { PageCaret } from './caret.js';
import { applyTheme, updateColourMixes } from './theme.js';
import { frontMatterTags, lineEnding, normalizeTaskLines, splitFrontMatter } from './markdown.js';
import { post, reportError, scope, setMessageGeneration, text } from './host.js';

const root = document.documentElement;
const $ = (id) => document.getElementById(id);
const CACHE_LIMIT = 64;

const state = {
  sessionGeneration: null,
  documentKey: null,
  initialised: false,
  applying: false,
  applications: 0,
  textAfterApplication: null,
  editedSinceLoad: false,
  lastLoadedText: '',
  held: null, // { text, header, rendered }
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
  syncing: false,
  cache: new Map(), // document key -> { editorState, source, text, scroll }
  title: '',
  cover: null,
  tags: [],
};

let visual = null;
let pane = null;
let caret = null;

const isDocumentScope = () => scope() === 'document';
// Scopes with a source pane keep the host's exact text (the held text).
const sourceAllowed = () => isDocumentScope() || (scope() === 'task' && window.TAVRIK_TASK_SOURCE === true);

function bodyOf(markdown) {
  if (!isDocumentScope()) return { header: '', body: markdown, lines: [] };
  const front = splitFrontMatter(markdown);
  return front ? front : { header: '', body: markdown, lines: [] };
}

// The current text: the held text while the editor still shows exactly what
// it showed when that text was taken, otherwise the serialisation (behind
// the held front matter) with its task lines normalised. The serialisation
// copies every block that was not edited from the applied text.
function currentText() {
  const serialized = visual.serialize();
  if (state.held && serialized === state.held.rendered) return state.held.text;
  return (state.held ? state.held.header : '') + normalizeTaskLines(serialized);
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
  state.applying = true;
  try {
    apply();
  } finally {
    state.textAfterApplication = visual.serialize();
    setTimeout(() => {
      if (state.applications !== counter) return;
      state.applying = false;
      if (initialise) state.initialised = true;
    }, 0);
  }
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
  if (header) header.hidden = !(isDocumentScope() && state.settings.note_header === true);
  for (const id of ['note-title', 'note-cover-add', 'note-cover-change', 'note-cover-remove']) {
    const element = $(id);
    if (element) element.disabled = state.readonly;
  }
}

function scheduleRendered(generation) {
  let done = false;
  const fire = () => {
    if (done) return;
    done = true;
    if (state.sessionGeneration === generation) post('rendered');
  };
  requestAnimationFrame(() => requestAnimationFrame(fire));
  setTimeout(fire, 1000);
}

function scrollTo(offset) {
  window.scrollTo(0, offset);
  requestAnimationFrame(() => window.scrollTo(0, offset));
}

function setSession(generation, markdown, baseUrl, title, cover, expected = null) {
  const switching = baseUrl !== state.documentKey;
  const current = state.initialised ? currentText() : '';
  const accepted = switching || expected == null || current === expected
    || (!state.editedSinceLoad && current === state.lastLoadedText);
  if (!accepted) {
    post('change', { text: current });
    return false;
  }
  if (!switching && state.initialised && markdown === current) {
    state.sessionGeneration = generation;
    setMessageGeneration(generation);
    showTitleAndCover(title, cover);
    post('rendered');
    return true;
  }
  const generationChanged = generation !== state.sessionGeneration;
  state.sessionGeneration = generation;
  setMessageGeneration(generation);
  if (switching) {
    state.syncing = false;
    if (state.documentKey !== null) {
      state.cache.delete(state.documentKey);
      state.cache.set(state.documentKey, { editorState: visual.view.state, source: visual.source, text: current, scroll: window.scrollY });
      while (state.cache.size > CACHE_LIMIT) state.cache.delete(state.cache.keys().next().value);
    }
  }
  state.documentKey = baseUrl;
  const base = $('tavrik-base');
  if (base) base.href = baseUrl;
  showTitleAndCover(title, cover);

  let restoredScroll = null;
  const cached = switching ? state.cache.get(baseUrl) : undefined;
  if (cached && cached.text === markdown) {
    application(() => visual.restore(cached.editorState, cached.source));
    restoredScroll = cached.scroll;
  } else if (!switching && state.initialised) {
    application(() => visual.applyDifference(normalizeTaskLines(bodyOf(markdown).body), lineEnding(markdown)));
  } else {
    setDocument(markdown);
    if (switching) visual.resetState();
  }
  scheduleRendered(generation);
  if (generationChanged) scrollTo(restoredScroll ?? 0);
  takeHeld(markdown);
  pane?.update(markdown, switching);
  state.lastLoadedText = currentText();
  state.editedSinceLoad = false;
  return true;
}

// A change of the visual editor's Markdown, reported to the host.
function reportChange() {
  state.textAfterApplication = null;
  const current = (state.held ? state.held.header : '') + normalizeTaskLines(visual.serialize());
  takeHeld(current);
  pane?.update(current);
  post('change', { text: current });
}

function onMarkdownUpdated(markdown) {
  if (!state.initialised || state.applying || markdown === state.textAfterApplication) return;
  reportChange();
}

function onSourceEdit(paneText) {
  if (state.syncing || state.readonly) return;
  const counter = ++state.applications;
  state.applying = true;
  try {
    visual.applyDifference(normalizeTaskLines(bodyOf(paneText).body), lineEnding(paneText));
    state.textAfterApplication = visual.serialize();
  } catch {
    // The pane's text stays the page's text even when the editor cannot show it.
  }
  state.editedSinceLoad = true;
  takeHeld(paneText);
  post('change', { text: paneText });
  setTimeout(() => {
    if (state.applications === counter) state.applying = false;
  }, 0);
}

function setSettings(partial) {
  if (partial && typeof partial === 'object') Object.assign(state.settings, partial);
  const settings = state.settings;
  if (typeof settings.language === 'string') window.TAVRIK_LANGUAGE = settings.language;
  const mode = ['visual', 'split', 'markdown'].includes(settings.editor_mode) ? settings.editor_mode : 'visual';
  const source = $('markdown-source');
  if (sourceAllowed() && (mode === 'split' || mode === 'markdown')) {
    if (!pane) pane = new SourcePane(source, { onEdit: onSourceEdit });
    pane.setReadOnly(state.readonly || state.syncing);
    pane.update(state.initialised || state.documentKey !== null ? currentText() : '', true);
    source.hidden = false;
  } else if (source) {
    source.hidden = true;
  }
  root.dataset.pageSize = scope() === 'task' ? 'default' : String(settings.page_size);
  root.dataset.taskMode = String(settings.task_mode);
  root.dataset.editorMode = mode;
  root.dataset.fontFamily = ['sans', 'serif', 'mono'].includes(settings.font_family) ? settings.font_family : 'default';
  const size = Number(settings.font_size);
  root.style.setProperty('--tavrik-editor-font-size', Number.isFinite(size) ? `${Math.min(36, Math.max(10, size))}px` : '16px');
  updateHeader();
  caret?.schedule();
}

function setReadonly(readonly) {
  const flag = readonly === true;
  if (flag === state.readonly) return;
  visual.setEditable(!flag);
  state.readonly = flag;
  pane?.setReadOnly(state.readonly || state.syncing);
  updateHeader();
}

function getMarkdown() {
  return currentText();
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
  visual = new VisualEditor($('editor'), {
    onTransaction: (transactions) => {
      if (state.initialised && !state.applying) state.editedSinceLoad = true;
      caret?.schedule();
      return transactions;
    },
  });
  // The kit's update listener (at most once per 200 ms), with the page's own
  // serialisation rather than the kit's.
  visual.builder.on((listener) => listener.updated((ctx, doc) => onMarkdownUpdated(visual.serialize(doc))));

  window.tavrikEditor = {
    setHostFocus: (focused) => caret?.setHostFocus(focused),
    setTheme: (theme) => applyTheme(theme),
    setSettings,
    setDocument,
    setSession,
    setReadonly,
    getMarkdown,
    exportMarkdown: () => post('export-markdown', { text: currentText() }),
    setCover: (cover) => showTitleAndCover(state.title, cover),
    setNoteTitle: (title) => showTitleAndCover(title, state.cover),
  };

  document.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && typeof event.key === 'string' && event.key.toLowerCase() === 's') {
      event.preventDefault();
      post('save', { text: currentText() });
    }
  });
  document.addEventListener('click', onLinkClick, true);
  document.addEventListener('auxclick', onLinkClick, true);

  try {
    await visual.create();
  } catch (error) {
    reportError(error);
    return;
  }
  updateColourMixes();
  if (window.TAVRIK_CARET === 'host' || window.TAVRIK_CARET === 'composited') {
    caret = new PageCaret(window.TAVRIK_CARET, editorCaret);
  }
  setSettings({});
  post('ready');
}

start().catch(reportError);
