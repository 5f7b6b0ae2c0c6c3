// Benchmark, run by hand: a note switch away from a note of 8 KB, 1 MB and
// 5 MB (the benchmarks' mixed note) to a short one: the setSession call,
// which takes the long note's document down, and until the next frame;
// for a note opened afresh, and for one come back to from the page's cache.
//
//   node editor/bench/leave.mjs [--rounds N] [--sizes 8K,1M,5M]
import { launch, openPage, BASE } from '../test/helpers.mjs';
import { mixedNote } from './note.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const rounds = Number(option('--rounds', 3));
const unit = { K: 1024, M: 1024 * 1024 };
const sizes = option('--sizes', '8K,1M,5M').split(',').map((size) => {
  const match = /^(\d+)([KM])$/.exec(size);
  return { name: `${match[1]} ${match[2]}B`, bytes: Number(match[1]) * unit[match[2]] };
});
const other = BASE.replace('Plan%2Emd', 'Short%2Emd');

const browser = await launch();
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(`a switch from the note to a short one: median of ${rounds} and longest`);
for (const { name, bytes } of sizes) for (const cached of [false, true]) {
  const { page, context } = await openPage(browser.browser);
  const taken = [];
  const painted = [];
  for (let i = 0; i < rounds; i++) {
    const base = cached ? BASE : `${BASE}?${i}`;
    await page.evaluate(([t, b, g]) => window.tavrikEditor.setSession(g, t, b, '', null), [mixedNote(bytes), base, 2 * i + 1]);
    await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, { timeout: 0, polling: 100 });
    const [take, paint] = await page.evaluate(async ([b, g]) => {
      const started = performance.now();
      window.tavrikEditor.setSession(g, '# Short\n\nA short note.\n', b, '', null);
      const take = performance.now() - started;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return [take, performance.now() - started];
    }, [other, 2 * i + 2]);
    taken.push(take);
    painted.push(paint);
    await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, { timeout: 0, polling: 100 });
  }
  console.log(`${name.padEnd(7)} ${cached ? 'come back to' : 'opened'} ${median(taken).toFixed(1)} ms (longest ${Math.max(...taken).toFixed(1)}), to the frame ${median(painted).toFixed(1)} ms`);
  await context.close();
}
await browser.close();
