// The Markdown source pane: a plain-text editor beside or instead of the
// visual editor in the "split" and "markdown" modes.
import { EditorState, Compartment, Transaction } from '@codemirror/state';
import { EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, runScopeHandlers } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { syntaxHighlighting, HighlightStyle } from '@codemirror/language';
import { markdown, markdownLanguage } from '@codemirror/lang-markdown';
import { tags } from '@lezer/highlight';
import { text } from './host.js';
import { changedRun } from './changed-span.js';

const SYNC = 'tavrik.sync';

const theme = EditorView.theme({
  '&': { height: '100%', backgroundColor: 'transparent', color: 'var(--tavrik-foreground)' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': { font: 'max(13px, calc(var(--tavrik-editor-font-size) * .95))/1.72 ui-monospace, monospace' },
  '.cm-content': { padding: '24px 20px 60px 12px', caretColor: 'var(--tavrik-accent)' },
  '.cm-gutters': { border: 'none', paddingInlineStart: 'clamp(12px, 2vw, 24px)', backgroundColor: 'transparent', color: 'var(--tavrik-source-gutter)' },
  // The line's number in the same band as the line: the editor's own
  // colour for it is a pale blue meant for light pages.
  '.cm-activeLine, .cm-activeLineGutter': { backgroundColor: 'var(--tavrik-source-active-line)' },
  '.cm-line': { padding: '0 4px' },
});

const highlight = HighlightStyle.define([
  { tag: [tags.heading, tags.heading1, tags.heading2, tags.heading3, tags.heading4, tags.heading5, tags.heading6], color: 'var(--tavrik-accent)', fontWeight: '600' },
  { tag: [tags.processingInstruction, tags.comment], color: 'var(--tavrik-source-comment)' },
  { tag: [tags.link, tags.url, tags.monospace], color: 'var(--tavrik-source-link)' },
  { tag: tags.strong, color: 'var(--tavrik-source-strong)', fontWeight: '600' },
  { tag: tags.emphasis, fontStyle: 'italic' },
]);

// The pane writes lines back with the note's own line ending: a note whose
// lines all end in CRLF keeps them (the editor's default joins its lines with
// LF, which would rewrite every line of the note). Null for the default.
function lineSeparator(text) {
  return text.includes('\r\n') && !/(?<!\r)\n/.test(text) ? '\r\n' : null;
}

// The "\r\n" line endings in `text` before `offset`: the editor counts each
// as one position.
function separatorsBefore(text, offset) {
  let count = 0;
  for (let at = text.indexOf('\r\n'); at >= 0 && at < offset - 1; at = text.indexOf('\r\n', at + 2)) count++;
  return count;
}

// Types a key kept while the page was held as the pane takes a typed one: a
// character in place of the selection, Enter and the deletions through the
// pane's own key bindings.
function typeKey(view, held) {
  if (held.key.length === 1) {
    view.dispatch(view.state.replaceSelection(held.key), { scrollIntoView: true, userEvent: 'input.type' });
    return;
  }
  runScopeHandlers(view, new KeyboardEvent('keydown', { key: held.key, code: held.code, shiftKey: held.shiftKey }), 'editor');
}

export class SourcePane {
  constructor(parent, { onEdit }) {
    this.readOnly = new Compartment();
    this.readOnlyFlag = false;
    // While keys are typed into a state of a note left (see typedInto):
    // its edits are not the pane's.
    this.aside = false;
    this.onEdit = onEdit;
    this.changeEnd = null;
    this.view = new EditorView({ parent, state: this.createState('') });
  }

  createState(doc) {
    this.separator = lineSeparator(doc);
    return EditorState.create({
      doc,
      extensions: [
        ...(this.separator ? [EditorState.lineSeparator.of(this.separator)] : []),
        theme,
        lineNumbers(),
        highlightActiveLine(),
        highlightActiveLineGutter(),
        EditorView.lineWrapping,
        markdown({ base: markdownLanguage }),
        syntaxHighlighting(highlight),
        history(),
        keymap.of([...defaultKeymap, ...historyKeymap]),
        EditorView.contentAttributes.of({ 'aria-label': text('Markdown source', 'Źródło Markdown'), spellcheck: 'false' }),
        this.readOnly.of(EditorState.readOnly.of(this.readOnlyFlag)),
        EditorView.updateListener.of((update) => {
          if (!update.docChanged || this.aside) return;
          if (update.transactions.some((tr) => tr.docChanged && !tr.isUserEvent(SYNC))) this.onEdit(update.state.sliceDoc());
        }),
      ],
    });
  }

  get text() {
    return this.view.state.sliceDoc();
  }

  // `changeEnd` is then where the replaced run ends in the new text (null
  // when nothing was replaced or the text was set whole).
  update(markdownText, reset = false) {
    this.changeEnd = null;
    if (reset || lineSeparator(markdownText) !== this.separator) {
      this.view.setState(this.createState(markdownText));
      return;
    }
    const shown = this.text;
    if (shown === markdownText) return;
    // Only the run that changed is replaced: the caret and the selection
    // keep their places outside it (a host's text after a save put them at
    // the start of the note), and the rest of the text is not built again.
    const { from, to, insert } = changedRun(shown, markdownText);
    const at = this.separator ? (offset) => offset - separatorsBefore(shown, offset) : (offset) => offset;
    const tr = this.view.state.update({
      changes: { from: at(from), to: at(to), insert },
      annotations: Transaction.addToHistory.of(false),
      userEvent: SYNC,
    });
    this.view.dispatch(tr);
    // The line breaks that close the run are no text of it: the caret goes
    // before them.
    const start = at(from);
    let end = tr.changes.mapPos(at(to), 1);
    while (end > start && this.view.state.doc.sliceString(end - 1, end) === '\n') end--;
    this.changeEnd = end;
  }

  // Focuses the pane with the caret at `offset` (a position of its text), or
  // where it was without one.
  focusAt(offset) {
    if (offset !== null && offset <= this.view.state.doc.length) {
      this.view.dispatch({ selection: { anchor: offset }, scrollIntoView: true });
    }
    this.view.focus();
  }

  setReadOnly(flag) {
    if (flag === this.readOnlyFlag) return;
    this.readOnlyFlag = flag;
    this.view.dispatch({ effects: this.readOnly.reconfigure(EditorState.readOnly.of(flag)) });
  }

  // Inserts `insert` at the viewport point (the main caret without one),
  // with the caret after it.
  insertAtPoint(insert, x, y) {
    if (this.readOnlyFlag || this.view.composing) return;
    const at = this.view.posAtCoords({ x, y }) ?? this.view.state.selection.main.head;
    this.view.dispatch({ changes: { from: at, insert }, selection: { anchor: at + insert.length }, scrollIntoView: true, userEvent: 'input.drop' });
    this.view.focus();
  }

  // Types a key kept while the page was held into the pane.
  typeHeldKey(held) {
    if (this.readOnlyFlag) return;
    typeKey(this.view, held);
  }

  // The text that `keys`, kept while the page was held, make of `state`, a
  // state the pane showed for a note since left: typed as typeHeldKey types
  // them, in a view of its own that no page shows. The pane stays as it is.
  typedInto(state, keys) {
    const view = new EditorView({ state, parent: document.createElement('div') });
    this.aside = true;
    try {
      // The hold made the state read-only; the keys came before it ended.
      view.dispatch({ effects: this.readOnly.reconfigure(EditorState.readOnly.of(false)) });
      for (const key of keys) typeKey(view, key);
      return view.state.sliceDoc();
    } finally {
      this.aside = false;
      view.destroy();
    }
  }

  get composing() {
    return this.view.composing;
  }

  get focused() {
    return this.view.hasFocus;
  }

  // The caret and the pane's visible rectangle, or null without a collapsed,
  // focused, editable caret.
  caret() {
    if (this.readOnlyFlag || !this.view.hasFocus) return null;
    const selection = this.view.state.selection.main;
    if (!selection.empty) return null;
    const rect = this.view.coordsAtPos(selection.head);
    if (!rect) return null;
    return { rect, viewport: this.view.scrollDOM.getBoundingClientRect() };
  }
}
