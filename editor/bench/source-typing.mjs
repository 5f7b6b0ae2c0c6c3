// Benchmark, run by hand: typing into the Markdown source pane of a long
// note, in the "split" and "markdown" modes. Each keystroke's time from the
// key press until the page has drawn the next frame after it, at 8 KB and
// 1 MB (the 8 KB note is the baseline: mostly the driver's own round trip),
// the time until the visual editor shows the last key once the typing
// stops, and the note's texts the page posted to the host while the keys
// came.
//
//   node editor/bench/source-typing.mjs [--keys N] [--sizes 8K,1M] [--modes split,markdown]
import { launch, openPage, BASE } from '../test/helpers.mjs';
import { mixedNote } from './note.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const keys = Number(option('--keys', 30));
const modes = option('--modes', 'split,markdown').split(',');
const unit = { K: 1024, M: 1024 * 1024 };
const sizes = option('--sizes', '8K,1M').split(',').map((size) => {
  const match = /^(\d+)([KM])$/.exec(size);
  return { name: `${match[1]} ${match[2]}B`, bytes: Number(match[1]) * unit[match[2]] };
});

const browser = await launch();
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(`${keys} keys typed into the source pane, per key until the next frame: median and longest`);
for (const mode of modes) {
  for (const { name, bytes } of sizes) {
    const { page, context } = await openPage(browser.browser);
    await page.evaluate(([t, b]) => window.tavrikEditor.setSession(1, t, b, '', null), [mixedNote(bytes), BASE]);
    await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, { timeout: 0, polling: 50 });
    await page.evaluate((m) => window.tavrikEditor.setSettings({ editor_mode: m }), mode);
    await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, { timeout: 0, polling: 50 });
    await page.click('.cm-content');
    await page.keyboard.press('Control+Home');
    await page.waitForTimeout(300);
    const posted = () => page.evaluate(() => window.__posted.filter((text) => text.startsWith('{"type":"change"')).length);
    const before = await posted();
    const typingStarted = Date.now();
    const times = [];
    for (let i = 0; i < keys; i++) {
      const start = Date.now();
      await page.keyboard.press('a');
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
      times.push(Date.now() - start);
    }
    const stopped = Date.now();
    const reports = (await posted()) - before;
    const perSecond = (reports * 1000) / (stopped - typingStarted);
    await page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'split' }));
    await page.waitForFunction((n) => document.querySelector('.ProseMirror').textContent.includes('a'.repeat(n)), keys, { timeout: 0, polling: 20 });
    const shown = Date.now() - stopped;
    console.log(`${mode.padEnd(8)} ${name.padEnd(7)} median ${median(times)} ms, longest key ${Math.max(...times)} ms, visual editor ${shown} ms after the last key, ${reports} texts posted (${perSecond.toFixed(1)} a second)`);
    await context.close();
  }
}
await browser.close();
