// Benchmark, run by hand: how long the visual editor takes to take in one
// key typed into the Markdown source pane, at the start, the middle and the
// end of a note of 8 KB, 1 MB and 5 MB (the take-in the page makes before a
// host call reads the editor, and until the next frame after it). With
// --edited a key is typed into the visual editor before each round (in the
// split mode), so that its document is no longer the blocks it read. With
// --host the key comes in the host's text of the open note instead (an
// outside change, or the host's text after a save), given through
// setSession: the time of that call, and until the next frame.
//
//   node editor/bench/take-in.mjs [--rounds N] [--sizes 8K,1M,5M] [--mode markdown] [--edited] [--host]
import { launch, openPage, BASE } from '../test/helpers.mjs';
import { mixedNote } from './note.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const rounds = Number(option('--rounds', 5));
const edited = args.includes('--edited');
const host = args.includes('--host');
const mode = edited ? 'split' : option('--mode', 'markdown');
const unit = { K: 1024, M: 1024 * 1024 };
const sizes = option('--sizes', '8K,1M,5M').split(',').map((size) => {
  const match = /^(\d+)([KM])$/.exec(size);
  return { name: `${match[1]} ${match[2]}B`, bytes: Number(match[1]) * unit[match[2]] };
});

const browser = await launch();
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const typed = host ? 'one key in the host\'s text of the open note' : 'one key typed into the source pane';
console.log(`${typed} (${mode} mode${edited ? ', after one typed into the visual editor' : ''}), then taken in: median of ${rounds} and longest, per place`);
for (const { name, bytes } of sizes) {
  const { page, context } = await openPage(browser.browser);
  await page.evaluate(([t, b]) => window.tavrikEditor.setSession(1, t, b, '', null), [mixedNote(bytes), BASE]);
  await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, { timeout: 0, polling: 100 });
  await page.evaluate((m) => window.tavrikEditor.setSettings({ editor_mode: m }), mode);
  await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, { timeout: 0, polling: 100 });
  const line = [];
  let generation = 1;
  for (const place of ['start', 'middle', 'end']) {
    const taken = [];
    const painted = [];
    for (let i = 0; i < rounds; i++) {
      if (edited) {
        await page.evaluate(() => {
          const editor = document.querySelector('#editor .ProseMirror');
          editor.focus();
          const range = document.createRange();
          range.selectNodeContents(editor.querySelector('p'));
          range.collapse(false);
          getSelection().removeAllRanges();
          getSelection().addRange(range);
          document.execCommand('insertText', false, 'b');
        });
        await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, { timeout: 0, polling: 100 });
      }
      generation += 1;
      const [take, paint] = await page.evaluate(async ([where, fromHost, g, base]) => {
        const view = document.querySelector('.cm-content').cmTile.root.view;
        const text = fromHost ? window.tavrikEditor.getMarkdown(false) : view.state.doc.toString();
        let at = where === 'start' ? text.indexOf('Paragraph') : where === 'end' ? text.lastIndexOf('Paragraph') : text.indexOf('Paragraph', text.length >> 1);
        at = text.indexOf(' ', at) + 1;
        const next = text.slice(0, at) + 'a' + text.slice(at);
        if (!fromHost) view.dispatch({ changes: { from: at, insert: 'a' }, userEvent: 'input.type' });
        const started = performance.now();
        if (fromHost) window.tavrikEditor.setSession(g, next, base, '', null);
        else window.tavrikEditor.selectionRect();
        const take = performance.now() - started;
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        if (fromHost && window.tavrikEditor.getMarkdown(false) !== next) throw new Error('the text taken in is not the one given');
        return [take, performance.now() - started];
      }, [place, host, generation, BASE]);
      taken.push(take);
      painted.push(paint);
      if (host) await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, { timeout: 0, polling: 100 });
    }
    line.push(`${place} ${median(taken).toFixed(1)} ms (longest ${Math.max(...taken).toFixed(1)}), to the frame ${median(painted).toFixed(1)} ms`);
  }
  console.log(`${name.padEnd(7)} ${line.join('; ')}`);
  await context.close();
}
await browser.close();
