// The work of a key, done once while the page is idle after a note is shown.
// In this engine a loop that runs long in code not yet optimised is
// optimised on the spot, on the page's thread: the first key typed into a
// long note paid for every per-key loop over its blocks (the documents'
// difference from both ends, the table check, the near blocks' span, the
// write's kept ends) being compiled then, several times its later keys.
// Here those loops run over the note itself and edits of it made aside (a
// character typed into its first, middle and last blocks, then another),
// which no view or plugin sees, and the view walks its blocks for an update
// that changes nothing; a few rounds of it, since a loop optimised on the
// spot has its function optimised at its next call. What they leave behind
// are caches of the same documents' values, and the compiled code.
import { EditorState, PluginKey } from '@milkdown/kit/prose/state';
import { Transform } from '@milkdown/kit/prose/transform';
import { fixTables } from '@milkdown/kit/prose/tables';
import { changedBlocks } from './changed-blocks.js';
import { changedSpan } from './near-blocks.js';

// A view update that changes nothing on the page but an attribute of the
// editable root: the view walks every top-level block for it, as it does for
// a key. Its own transactions only, never an edit or an undo step.
export const WARM_VIEW = new PluginKey('TAVRIK_WARM_VIEW');
export const warmViewSpec = {
  key: WARM_VIEW,
  state: { init: () => false, apply: (tr, on) => tr.getMeta(WARM_VIEW) ?? on },
  props: { attributes: (state) => (WARM_VIEW.getState(state) ? { 'data-warm-keys': '' } : {}) },
};

export function walkedAside(view) {
  for (const on of [true, false]) view.dispatch(view.state.tr.setMeta(WARM_VIEW, on).setMeta('addToHistory', false));
}

// Where a key may be typed aside: the first textblock in `doc`'s top-level
// block `index` or a few after it, as a position inside it; -1 where none.
function typingPlace(doc, index) {
  let pos = 0;
  for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
  for (let i = index; i < doc.childCount && i < index + 8; i++) {
    const block = doc.child(i);
    let at = block.isTextblock ? pos + 1 : -1;
    if (at < 0) {
      block.descendants((node, offset) => {
        if (at < 0 && node.isTextblock) at = pos + 1 + offset + 1;
        return at < 0;
      });
    }
    if (at >= 0 && !doc.resolve(at).parent.type.spec.code) return at;
    pos += block.nodeSize;
  }
  return -1;
}

// `doc` with `text` typed at the start of a textblock in its first, middle
// or last top-level block (`where`: 0, 0.5 or 1), or null where there is
// none to type in.
export function typedAside(doc, text, where) {
  const index = Math.min(doc.childCount - 1, Math.floor(where * doc.childCount));
  const at = typingPlace(doc, Math.max(0, index - (where === 1 ? 7 : 0)));
  if (at < 0) return null;
  try {
    return new Transform(doc).insert(at, doc.type.schema.text(text)).doc;
  } catch {
    return null;
  }
}

// The per-key passes over `before` and `after` that do not need the view.
export function comparedAside(before, after) {
  changedBlocks(before, after);
  changedSpan(before, after);
  fixTables(EditorState.create({ doc: after }), { doc: before });
}

export class KeyWarmer {
  // `steps(doc)`: the work for the document shown, as functions run one an
  // idle turn; `current()`: the document shown now, or null while it may
  // not be worked on (a load or an application under way).
  constructor(steps, current) {
    this.steps = steps;
    this.current = current;
    this.handle = 0;
    this.warmed = null; // the document last worked on
  }

  // After a note was shown: its keys' work, once the page is idle.
  soon() {
    if (this.handle || typeof window.requestIdleCallback !== 'function') return;
    this.handle = window.requestIdleCallback(() => this.run());
  }

  run() {
    this.handle = 0;
    const doc = this.current();
    if (!doc || doc === this.warmed) return;
    this.warmed = doc;
    const queue = this.steps(doc);
    const next = () => {
      // A key typed meanwhile has done the work itself.
      if (!queue.length || this.current() !== doc) return;
      try {
        queue.shift()();
      } catch {
        // Only a warm-up: a key does the same work and reports its own errors.
        return;
      }
      window.requestIdleCallback(next);
    };
    next();
  }
}
