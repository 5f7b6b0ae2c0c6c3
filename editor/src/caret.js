// The page-drawn caret ("host" and "composited" caret modes): one element
// placed over the native caret, repositioned at most once per frame.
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
    for (const type of ['focus', 'blur', 'selectionchange', 'input', 'scroll', 'resize']) {
      window.addEventListener(type, schedule, true);
    }
    document.addEventListener('selectionchange', schedule, true);
    this.last = null;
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
    if (wasHidden || moved) {
      // Solid right after a move: restart the blink.
      for (const animation of this.element.getAnimations()) {
        animation.cancel();
        animation.play();
      }
    }
    this.last = { left: rect.left, top, height: bottom - top };
  }
}
