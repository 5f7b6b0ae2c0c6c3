// All of a note selected (Ctrl+A) is drawn by the page. The engine works out
// the bounds of a page selection on every frame, walking every block it
// spans: over a 1 MB note that is a frame of 150 ms or more, on scrolling and
// between the turns of a long copy. While the editor's selection is all of
// the note, the page's own selection is collapsed at the note's start (its
// caret not shown) and the note drawn selected by a class on the editable
// root. The copy, the cut, a paste and the editor's commands read the
// editor's selection, not the page's; the engine's own keys (arrows, with
// Shift or not, typing over, Backspace), a composition, a pointer press and
// an input event act on the page's, which is put back as the editor would
// set it before they are handled.
import { AllSelection, Plugin, PluginKey } from '@milkdown/kit/prose/state';

export const WHOLE_SELECTED = 'tavrik-whole-selected';

const LONE_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'CapsLock', 'NumLock']);

// Whether the engine's handling of `event` reads the page's selection: a
// shortcut of a modifier and a character (copy, cut, paste, undo, the
// editor's commands) and a lone modifier do not.
export function readsPageSelection(event) {
  if (LONE_KEYS.has(event.key)) return false;
  return !((event.ctrlKey || event.metaKey) && !event.altKey && event.key.length === 1);
}

class WholeSelection {
  constructor(view) {
    this.view = view;
    this.drawn = false; // the page's selection collapsed and the class set
    this.putBack = null; // the editor's selection whose page selection was put back
    const putBack = () => this.putBackPageSelection();
    this.listeners = [
      ['keydown', (event) => { if (readsPageSelection(event)) putBack(); }],
      ['mousedown', putBack],
      ['touchstart', putBack],
      ['compositionstart', putBack],
      ['beforeinput', putBack],
      ['dragstart', putBack],
    ];
    for (const [type, listener] of this.listeners) view.dom.addEventListener(type, listener, { capture: true, passive: true });
    // The editor puts its selection back into the page itself on some
    // roads (focus, a change of the note): it is collapsed again.
    this.onSelectionChange = () => this.update();
    document.addEventListener('selectionchange', this.onSelectionChange);
  }

  destroy() {
    for (const [type, listener] of this.listeners) this.view.dom.removeEventListener(type, listener, true);
    document.removeEventListener('selectionchange', this.onSelectionChange);
  }

  // The editor's own record of the page's selection, which it reads to tell
  // a selection the user made from one it set; without it (another version
  // of the editor) the engine keeps drawing the selection.
  get tracked() {
    const tracked = this.view.domSel;
    return tracked && typeof tracked.sync === 'function' && typeof tracked.ignore === 'function' ? tracked : null;
  }

  collapsedHere(selection) {
    return selection && selection.isCollapsed && selection.anchorNode === this.view.dom && selection.anchorOffset === 0;
  }

  undraw() {
    if (!this.drawn) return;
    this.drawn = false;
    this.view.dom.classList.remove(WHOLE_SELECTED);
  }

  update() {
    const { view } = this;
    const { selection } = view.state;
    if (!(selection instanceof AllSelection) || selection === this.putBack || !this.tracked || view.isDestroyed) {
      this.undraw();
      return;
    }
    const page = document.getSelection();
    if (this.drawn && this.collapsedHere(page)) return;
    if (!view.hasFocus()) {
      this.undraw();
      return;
    }
    page.collapse(view.dom, 0);
    this.tracked.ignore();
    this.drawn = true;
    view.dom.classList.add(WHOLE_SELECTED);
  }

  putBackPageSelection() {
    if (!this.drawn) return;
    this.undraw();
    this.putBack = this.view.state.selection;
    this.tracked.sync(true);
  }
}

export function wholeSelectionPlugin() {
  return new Plugin({
    key: new PluginKey('TAVRIK_WHOLE_SELECTION'),
    view(view) {
      const drawn = new WholeSelection(view);
      drawn.update();
      return { update: () => drawn.update(), destroy: () => drawn.destroy() };
    },
  });
}
