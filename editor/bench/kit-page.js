// The load benchmark's baseline page: the editor kit with its CommonMark and
// GFM presets and nothing of the page's, replacing its document with a text
// the kit's own way.
import { Editor, rootCtx } from '@milkdown/kit/core';
import { commonmark } from '@milkdown/kit/preset/commonmark';
import { gfm } from '@milkdown/kit/preset/gfm';
import { replaceAll } from '@milkdown/kit/utils';

let editor = null;

window.kitBench = {
  async create() {
    editor = await Editor.make()
      .config((ctx) => ctx.set(rootCtx, document.getElementById('editor')))
      .use(commonmark)
      .use(gfm)
      .create();
  },
  // Milliseconds from the replacement to the second frame after it (when
  // the page posts "rendered").
  load(text) {
    const start = performance.now();
    editor.action(replaceAll(text));
    const applied = performance.now() - start;
    return new Promise((resolve) => {
      requestAnimationFrame(() => requestAnimationFrame(() => resolve({ applied, rendered: performance.now() - start })));
    });
  },
};
