// Benchmark, run by hand: Ctrl+A then Ctrl+C in the assembled page over a
// 1 MB note (about 5,000 blocks), all of it shown. Times how long the page
// stays busy from the key to the end of the copy (what a host waiting on the
// page sees as silence) and how much of it is the copy event's handling
// (the kit's serialisations of the selection for text/plain and text/html).
//
//   node editor/bench/copy.mjs [--runs N]
import { launch, openPage } from '../test/helpers.mjs';
import { mixedNote } from './note.mjs';

const args = process.argv.slice(2);
const runs = Number(args.includes('--runs') ? args[args.indexOf('--runs') + 1] : 5);

const text = mixedNote(1024 * 1024);
const browser = await launch();
const editor = await openPage(browser.browser);
await editor.load(1, text);
// The rest of the note is shown a piece at a time: the copy is timed over
// the whole of it.
await editor.page.waitForFunction(() => window.__pendingTimeouts() === 0);
await editor.page.click('.ProseMirror');
await editor.page.keyboard.press('Control+a');
await editor.page.evaluate(() => {
  window.__copies = [];
  // First and last of the copy event's listeners: the page's own handling
  // runs between them.
  document.addEventListener('copy', () => { window.__copyStart = performance.now(); }, true);
  window.addEventListener('copy', (event) => {
    window.__copies.push({
      startMs: window.__copyStart - window.__keyAt,
      handlerMs: performance.now() - window.__copyStart,
      plain: event.clipboardData.getData('text/plain').length,
      html: event.clipboardData.getData('text/html').length,
    });
    setTimeout(() => { window.__copies[window.__copies.length - 1].busyMs = performance.now() - window.__keyAt; }, 0);
  });
  window.addEventListener('keydown', (event) => { if (event.key === 'c') window.__keyAt = performance.now(); }, true);
});

const results = [];
for (let run = 0; run < runs + 1; run++) {
  await editor.page.keyboard.press('Control+c');
  await editor.page.waitForFunction((n) => window.__copies.length === n && window.__copies[n - 1].busyMs !== undefined, run + 1);
  if (run > 0) results.push(await editor.page.evaluate(() => window.__copies[window.__copies.length - 1]));
}
await browser.close();

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const last = results[results.length - 1];
console.log(`note: ${(text.length / 1024 / 1024).toFixed(2)} MB, ${runs} copies of the whole note`);
console.log(`copied: text/plain ${last.plain} characters, text/html ${last.html} characters`);
console.log(`page busy from the key to the copy's end: ${median(results.map((r) => r.busyMs)).toFixed(0)} ms (median)`);
console.log(`  key to the copy event:                ${median(results.map((r) => r.startMs)).toFixed(0)} ms`);
console.log(`  the copy event's handling:            ${median(results.map((r) => r.handlerMs)).toFixed(0)} ms`);
