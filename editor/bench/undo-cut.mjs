// Measurement, run by hand: Ctrl+Z after a cut of all of a long note, in
// Debian's chromium. Times the key to the frame after the note is back, and
// the page script's share of it by function (the rest is the engine's
// style, layout and paint).
//
//   node editor/bench/undo-cut.mjs [--size 3M] [--top 25]
import { launch, openPage } from '../test/helpers.mjs';
import { mixedNote } from './note.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const top = Number(option('--top', 25));
const size = /^(\d+)([KM])$/.exec(option('--size', '3M'));
const bytes = Number(size[1]) * (size[2] === 'K' ? 1024 : 1024 * 1024);
const POLL = { polling: 50, timeout: 0 };

const browser = await launch();
const editor = await openPage(browser.browser);
const { page } = editor;
await editor.load(1, mixedNote(bytes));
await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, POLL);
const blocks = () => page.evaluate(() => document.querySelector('.ProseMirror').childElementCount);
const whole = await blocks();
await page.click('.ProseMirror > p');
await page.keyboard.press('Control+a');
await page.keyboard.press('Control+x');
await page.waitForFunction(() => window.__posted.some((t) => JSON.parse(t).type === 'copy'), null, POLL);
await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, POLL);
await page.waitForTimeout(1000);
if (args.includes('--split')) {
  // The first collapse of the page's selection after the key, split into the
  // style pass, the layout and the collapse itself.
  await page.evaluate((noLayout) => {
    const collapse = Selection.prototype.collapse;
    window.__split = null;
    Selection.prototype.collapse = function (...rest) {
      if (!window.__split) {
        const root = document.querySelector('.ProseMirror');
        const t0 = performance.now();
        getComputedStyle(root.lastElementChild).display;
        const t1 = performance.now();
        if (!noLayout) void root.offsetHeight;
        const t2 = performance.now();
        collapse.apply(this, rest);
        const t3 = performance.now();
        window.__split = { styleMs: t1 - t0, layoutMs: t2 - t1, collapseMs: t3 - t2 };
        return undefined;
      }
      return collapse.apply(this, rest);
    };
  }, args.includes('--no-layout'));
}
const cdp = await page.context().newCDPSession(page);
await cdp.send('Profiler.enable');
await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
await cdp.send('Profiler.start');
const start = performance.now();
await page.keyboard.press('Control+z');
await page.waitForFunction((n) => document.querySelector('.ProseMirror').childElementCount >= n, whole, POLL);
const back = performance.now() - start;
await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
const framed = performance.now() - start;
const { profile } = await cdp.send('Profiler.stop');
console.log(`${option('--size', '3M')}B note, ${whole} blocks: Ctrl+Z to the blocks back ${back.toFixed(0)} ms, to the frame after ${framed.toFixed(0)} ms`);
if (args.includes('--split')) console.log(JSON.stringify(await page.evaluate(() => window.__split)));
const byId = new Map(profile.nodes.map((node) => [node.id, node]));
const self = new Map();
let script = 0;
for (let i = 0; i < profile.samples.length; i++) {
  const { callFrame: f } = byId.get(profile.samples[i]);
  const name = `${f.functionName || '(anonymous)'} ${f.url ? `${f.url.split('/').pop()}:${f.lineNumber + 1}` : ''}`;
  const delta = profile.timeDeltas[i + 1] ?? 0;
  self.set(name, (self.get(name) ?? 0) + delta);
  if (f.url || !['(idle)', '(program)'].includes(f.functionName)) script += delta;
}
console.log(`self time by function (ms); script and engine calls from it ${(script / 1000).toFixed(0)} ms`);
for (const [name, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`${(us / 1000).toFixed(1).padStart(9)}  ${name}`);
await browser.close();
