// Benchmark, run by hand: a note switch to a note of 8 KB, 100 KB, 1 MB and
// 10 MB (setSession until the page posts "rendered", in the assembled page)
// beside the editor kit's plain replacement of its document by the same text
// (the kit and its presets alone, the page's style sheet) in the same run.
// Goal: at most 2 times the kit's time, and under 1 s at 1 MB. A load that
// takes longer than the limit is reported as such and its page closed. For
// a long note, shown a piece at a time, also the time until all of it is
// shown and the page's longest turn meanwhile.
//
//   node editor/bench/load.mjs [--note-format FILE] [--runs N] [--limit SECONDS] [--sizes 8K,100K,1M,10M]
import * as esbuild from 'esbuild';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage, BASE } from '../test/helpers.mjs';
import { mixedNote } from './note.mjs';
import { blankPage } from './blank-page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const build = path.resolve(here, '../../build/src/workspace/web_editor/bundle');
const noteFormat = option('--note-format', path.join(build, 'note-format.json'));
const sheet = path.join(process.env.TAVRIK_EDITOR_BUNDLE ?? path.join(build, 'dist'), 'editor.css');
const runs = Number(option('--runs', 5));
const limit = Number(option('--limit', 60)) * 1000;
const unit = { K: 1024, M: 1024 * 1024 };
const sizes = option('--sizes', '8K,100K,1M,10M').split(',').map((size) => {
  const match = /^(\d+)([KM])$/.exec(size);
  if (!match) throw new Error(`load.mjs: size "${size}" is not like 8K or 1M`);
  return { name: `${match[1]} ${match[2]}B`, bytes: Number(match[1]) * unit[match[2]] };
});

const kitScript = (await esbuild.build({
  entryPoints: [path.join(here, 'kit-page.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['chrome102'],
  write: false,
  logLevel: 'warning',
})).outputFiles[0].text;
const css = await readFile(sheet, 'utf8');
await readFile(noteFormat, 'utf8'); // the page bundle was built

const browser = await launch();
const note = (n) => `${BASE.replace('Plan%2Emd', '')}Bench${n}%2Emd`;

// `work(page)` on a fresh page, given `limit` ms; null when it takes longer
// (the page is closed: a page busy in a script answers nothing).
// `work` may leave a partial result in `so.far`, given when it is late.
async function bounded(open, work) {
  const target = await open();
  let timer;
  const so = { far: null };
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(so.far), limit); });
  try {
    return await Promise.race([work(target.page, so), late]);
  } finally {
    clearTimeout(timer);
    await target.context.close().catch(() => {});
  }
}

// The page's note switch: a small note first (the page as the user has it),
// then `text` as another note, to the page's "rendered".
const openOurs = () => openPage(browser.browser, {
  init: () => {
    const post = window.ipc.postMessage;
    window.ipc.postMessage = (text) => {
      if (text.includes('"type":"rendered"')) window.__renderedAt = performance.now();
      post(text);
    };
    // The page's longest turn: how long it kept the user waiting at most.
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ entryTypes: ['longtask'] });
  },
});
const ours = (text) => bounded(openOurs, async (page, so) => {
  await page.evaluate(([b]) => window.tavrikEditor.setSession(1, '# Small\n\nA first note.\n', b, '', null), [note(0)]);
  await page.waitForFunction(() => window.__renderedAt !== undefined);
  return page.evaluate(([t, b]) => new Promise((resolve) => {
    window.__renderedAt = undefined;
    const start = performance.now();
    window.__start = start;
    window.tavrikEditor.setSession(2, t, b, '', null);
    const applied = performance.now() - start;
    const wait = () => (window.__renderedAt === undefined ? setTimeout(wait, 1) : resolve({ applied, rendered: window.__renderedAt - start }));
    wait();
  }), [text, note(1)]).then(async (result) => {
    // A long note goes on being shown after its first piece: until the page
    // has nothing left to do, and the longest turn after "rendered".
    so.far = { ...result, whole: null, longest: null };
    await page.evaluate(() => { window.__longest = 0; });
    await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, { timeout: 0, polling: 50 });
    return { ...result, ...await page.evaluate(() => ({ whole: performance.now() - window.__start, longest: window.__longest })) };
  });
});

const openKit = async () => {
  const { context, page } = await blankPage(browser.browser);
  await page.addStyleTag({ content: css });
  await page.addScriptTag({ content: kitScript });
  await page.evaluate(() => window.kitBench.create());
  return { page, context };
};
const kit = (text) => bounded(openKit, async (page) => {
  await page.evaluate(() => window.kitBench.load('# Small\n\nA first note.\n'));
  return page.evaluate((t) => window.kitBench.load(t), text);
});

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => (value == null ? `over ${limit / 1000} s` : `${value.toFixed(0)} ms`);

console.log(`setSession to "rendered", median of up to ${runs} runs (fewer past 1 MB), limit ${limit / 1000} s a load`);
console.log('note      blocks   ours (applied)         kit (applied)          ratio  ours: all shown, longest turn after "rendered"');
for (const { name, bytes } of sizes) {
  const text = mixedNote(bytes);
  const blocks = (text.match(/^<!-- tavrik:block /gm) ?? []).length;
  const count = bytes > unit.M ? 1 : bytes >= unit.M ? Math.min(runs, 3) : runs;
  const mine = [];
  const theirs = [];
  // Alternated, so that a busy machine weighs on both alike.
  for (let run = 0; run < count; run++) {
    theirs.push(await kit(text));
    mine.push(await ours(text));
  }
  const summary = (results) => (results.some((r) => r === null) ? null : {
    rendered: median(results.map((r) => r.rendered)),
    applied: median(results.map((r) => r.applied)),
    whole: results.some((r) => r.whole === null) ? null : median(results.map((r) => r.whole ?? r.rendered)),
    longest: results.some((r) => r.longest === null) ? null : median(results.map((r) => r.longest ?? 0)),
  });
  const a = summary(mine);
  const b = summary(theirs);
  const cell = (s) => (s ? `${ms(s.rendered)} (${ms(s.applied)})` : ms(null)).padEnd(23);
  const ratio = a && b ? (a.rendered / b.rendered).toFixed(2) : '-';
  const shown = a ? `${ms(a.whole)}, longest turn ${ms(a.longest)}` : '-';
  console.log(`${name.padEnd(9)} ${String(blocks).padStart(6)}   ${cell(a)}${cell(b)}${ratio.padEnd(7)}${shown}`);
}
console.log('goal: ratio at most 2, and under 1000 ms at 1 MB');
await browser.close();
