// The page-drawn caret ("host" and "composited" caret modes): one element
// placed over the native caret, repositioned at most once per frame.
import { domSelectionEnds, sameSelectionEnds } from './selection-ends.js';

// How long the caret stays solid after its last move before it blinks.
const SOLID_AFTER_MOVE_MS = 500;

export class PageCaret {
  constructor(mode, position) {
    this.mode = mode;
    this.position = position;
    this.hostFocus = false;
    this.frame = 0;
    this.element = document.createElement('div');
    this.element.id = 'tavrik-caret';
    this.element.hidden = true;
    this.element.setAttribute('aria-hidden', 'true');
    document.body.appendChild(this.element);
    const schedule = () => this.schedule();
    for (const type of ['focus', 'blur', 'input', 'scroll', 'resize']) {
      window.addEventListener(type, schedule, true);
    }
    const moved = () => {
      if (!sameSelectionEnds(this.seen, domSelectionEnds())) this.schedule();
    };
    window.addEventListener('selectionchange', moved, true);
    document.addEventListener('selectionchange', moved, true);
    this.last = null;
    this.seen = undefined; // the selection's ends when last placed
    this.solidTimer = 0;
  }

  setHostFocus(focused) {
    this.hostFocus = focused === true;
    this.schedule();
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.place();
    });
  }

  hide() {
    this.element.hidden = true;
    delete document.documentElement.dataset.caret;
    this.last = null;
  }

  place() {
    this.seen = domSelectionEnds();
    const focused = document.hasFocus() || (this.mode === 'host' && this.hostFocus);
    const position = focused ? this.position() : null;
    if (!position) return this.hide();
    const { rect, viewport } = position;
    const top = Math.max(rect.top, viewport.top, 0);
    const bottom = Math.min(rect.bottom, viewport.bottom, window.innerHeight);
    if (bottom <= top || rect.left < Math.max(viewport.left, 0) || rect.left >= Math.min(viewport.right, window.innerWidth)) return this.hide();
    const style = this.element.style;
    const moved = !this.last || this.last.left !== rect.left || this.last.top !== top || this.last.height !== bottom - top;
    style.left = `${rect.left}px`;
    style.top = `${top}px`;
    style.height = `${bottom - top}px`;
    document.documentElement.dataset.caret = 'composited';
    const wasHidden = this.element.hidden;
    this.element.hidden = false;
    if (wasHidden || moved) this.holdSolid();
    this.last = { left: rect.left, top, height: bottom - top };
  }

  // Solid right after a move and while the moves keep coming (typing): the
  // blink starts over once they pause. Restarting the blink on every move
  // cost the engine a frame of its own per key (an animation's start is
  // told back on the next frame), and each frame reads the whole editing
  // host's text for the input method.
  holdSolid() {
    if (!('solid' in this.element.dataset)) this.element.dataset.solid = '';
    clearTimeout(this.solidTimer);
    this.solidTimer = setTimeout(() => delete this.element.dataset.solid, SOLID_AFTER_MOVE_MS);
  }
}
