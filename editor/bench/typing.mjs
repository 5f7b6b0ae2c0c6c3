// Benchmark, run by hand: typing into a long note. Each keystroke's time
// from the key press until the page has handled it (its next task runs),
// into a paragraph and into a task's title, at 8 KB, 100 KB and 1 MB: the
// 8 KB note is the baseline (mostly the driver's own round trip).
//
//   node editor/bench/typing.mjs [--keys N] [--sizes 8K,100K,1M]
import { launch, openPage, BASE } from '../test/helpers.mjs';
import { mixedNote } from './note.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const keys = Number(option('--keys', 30));
const unit = { K: 1024, M: 1024 * 1024 };
const sizes = option('--sizes', '8K,100K,1M').split(',').map((size) => {
  const match = /^(\d+)([KM])$/.exec(size);
  return { name: `${match[1]} ${match[2]}B`, bytes: Number(match[1]) * unit[match[2]] };
});

const browser = await launch();
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(`${keys} keys typed, per key: median and longest, and the page's longest turn`);
for (const { name, bytes } of sizes) {
  const { page, context } = await openPage(browser.browser, {
    init: () => {
      window.__longest = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
      }).observe({ entryTypes: ['longtask'] });
    },
  });
  await page.evaluate(([t, b]) => window.tavrikEditor.setSession(1, t, b, '', null), [mixedNote(bytes), BASE]);
  await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, { timeout: 0, polling: 50 });
  for (const [where, selector] of [['paragraph', '.ProseMirror > p'], ['task', '.ProseMirror li.tavrik-task-card p']]) {
    await page.click(selector);
    await page.keyboard.press('End');
    await page.waitForTimeout(300);
    await page.evaluate(() => { window.__longest = 0; });
    const times = [];
    for (let i = 0; i < keys; i++) {
      const start = Date.now();
      await page.keyboard.press('a');
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      times.push(Date.now() - start);
    }
    await page.waitForTimeout(500);
    const longest = await page.evaluate(() => window.__longest);
    console.log(`${name.padEnd(7)} ${where.padEnd(9)} median ${median(times)} ms, longest key ${Math.max(...times)} ms, longest turn ${longest.toFixed(0)} ms`);
  }
  await context.close();
}
await browser.close();
