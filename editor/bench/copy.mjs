// Benchmark, run by hand: Ctrl+A then Ctrl+C in the assembled page over a
// 1 MB note (about 5,000 blocks), all of it shown. Times how long the copy
// takes from the key to its content being ready for the clipboard (in the
// copy event's data, or handed to the host), and the page's longest turn
// meanwhile: what a host or a pointer waiting on the page sees as silence.
// The waits poll on a timer, not on frames: a frame over a note all of
// which is selected (so laid out) is itself long. The first copy writes all
// of the note; the copies after it find its blocks written already.
//
//   node editor/bench/copy.mjs [--runs N]
//
// TAVRIK_EDITOR_BUNDLE picks the bundle, so that two of them can be
// measured back to back.
import { launch, openPage } from '../test/helpers.mjs';
import { mixedNote } from './note.mjs';

const args = process.argv.slice(2);
const runs = Number(args.includes('--runs') ? args[args.indexOf('--runs') + 1] : 5);
const POLL = { polling: 50 };

const text = mixedNote(1024 * 1024);
const browser = await launch();
const editor = await openPage(browser.browser);
await editor.load(1, text);
// The rest of the note is shown a piece at a time: the copy is timed over
// the whole of it, once the page's idle work after it is done.
await editor.page.waitForFunction(() => window.__pendingTimeouts() === 0, null, POLL);
await editor.page.waitForTimeout(5000);
await editor.page.click('.ProseMirror');
await editor.page.keyboard.press('Control+a');
await editor.page.waitForTimeout(3000);
await editor.page.evaluate(() => {
  window.__copies = [];
  // The copy event's own data when the editor filled it; otherwise the
  // page's "copy" message to the host.
  window.addEventListener('copy', (event) => {
    const plain = event.clipboardData.getData('text/plain');
    if (plain) window.__copies.push({ readyMs: performance.now() - window.__keyAt, plain: plain.length, html: event.clipboardData.getData('text/html').length });
  });
  const post = window.ipc.postMessage;
  window.ipc.postMessage = (message) => {
    const before = window.__posted.length;
    post(message);
    const copied = window.__posted.length > before ? window.__posted.at(-1) : null;
    if (copied?.startsWith('{"type":"copy"')) {
      const { text: plain, data } = JSON.parse(copied);
      window.__copies.push({ readyMs: performance.now() - window.__keyAt, plain: plain.length, html: data.length });
    }
  };
  window.addEventListener('keydown', (event) => {
    if (event.key !== 'c') return;
    window.__keyAt = performance.now();
    // The longest gap between turns of a timer chain: the page's longest turn.
    window.__longest = 0;
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      window.__longest = Math.max(window.__longest, now - last);
      last = now;
      if (window.__copies.length < window.__wanted) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
  }, true);
});

const results = [];
let first = null;
for (let run = 0; run < runs + 1; run++) {
  await editor.page.evaluate((n) => { window.__wanted = n; }, run + 1);
  await editor.page.keyboard.press('Control+c');
  await editor.page.waitForFunction((n) => window.__copies.length === n, run + 1, POLL);
  await editor.page.waitForTimeout(200);
  const copy = await editor.page.evaluate(() => ({ ...window.__copies.at(-1), longestMs: window.__longest }));
  if (run > 0) results.push(copy);
  else first = copy;
}
await browser.close();

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const last = results[results.length - 1];
console.log(`note: ${(text.length / 1024 / 1024).toFixed(2)} MB, ${runs} copies of the whole note`);
console.log(`copied: text/plain ${last.plain} characters, text/html ${last.html} characters`);
console.log(`key to the first copy's content ready: ${first.readyMs.toFixed(0)} ms, the page's longest turn meanwhile ${first.longestMs.toFixed(0)} ms`);
console.log(`key to the copy's content ready, copied again: ${median(results.map((r) => r.readyMs)).toFixed(0)} ms (median)`);
console.log(`the page's longest turn meanwhile: ${median(results.map((r) => r.longestMs)).toFixed(0)} ms (median), ${Math.max(...results.map((r) => r.longestMs)).toFixed(0)} ms (longest)`);
