// Benchmark, run by hand: the page's text after one edit in a 1 MB note
// (about 5,000 blocks), beside the editor kit's plain serialisation of the
// same document in the same run. Goal: at most 1.5 times the kit's time, and
// under 50 ms.
//
//   node editor/bench/get-markdown.mjs [--note-format FILE] [--runs N]
import * as esbuild from 'esbuild';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from '../test/helpers.mjs';
import { mixedNote } from './note.mjs';
import { blankPage } from './blank-page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const noteFormat = option('--note-format', path.resolve(here, '../../build/src/workspace/web_editor/bundle/note-format.json'));
const runs = Number(option('--runs', 15));

const built = await esbuild.build({
  entryPoints: [path.join(here, 'page.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['chrome102'],
  write: false,
  define: { TAVRIK_NOTE_FORMAT: await readFile(noteFormat, 'utf8') },
  logLevel: 'warning',
});
const script = built.outputFiles[0].text;

const text = mixedNote(1024 * 1024);
const browser = await launch();
const { page } = await blankPage(browser.browser);
await page.addScriptTag({ content: script });
const blocks = await page.evaluate((t) => window.bench.load(t), text);

// Each run types one more character into another block (the first runs warm
// the engine up and are not counted) and times both serialisations of the
// document right after it.
const warmUp = 5;
const results = [];
for (let run = 0; run < warmUp + runs; run++) {
  await page.evaluate((index) => window.bench.edit(index), Math.floor(((run + 1) * blocks) / (warmUp + runs + 2)));
  const result = await page.evaluate(() => window.bench.time());
  if (run >= warmUp) results.push(result);
}
await browser.close();

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ours = median(results.map((r) => r.oursMs));
const kit = median(results.map((r) => r.kitMs));
console.log(`note: ${(text.length / 1024 / 1024).toFixed(2)} MB, ${blocks} top-level blocks, ${runs} edits`);
console.log(`getMarkdown after one edit: ${ours.toFixed(1)} ms (median; goal under 50 ms)`);
console.log(`  of which writing ${median(results.map((r) => r.writeMs)).toFixed(1)} ms, task lines ${median(results.map((r) => r.normalizeMs)).toFixed(1)} ms`);
console.log(`kit serialisation:          ${kit.toFixed(1)} ms (median)`);
console.log(`ratio:                      ${(ours / kit).toFixed(2)} (goal at most 1.5)`);
