// Bundles the editor page for the desktop's web engine (Chromium 102):
// editor.css (the libraries' sheets and the page's own, fonts as data URLs,
// colour mixes turned into custom properties the script computes) and
// editor.js (one script, no other files).
//
//   node build.mjs --outdir DIR --note-format FILE
import * as esbuild from 'esbuild';
import { readFile, writeFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundlePatches } from './bundle-patches.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const outdir = path.resolve(option('--outdir', path.join(here, 'dist')));
const noteFormatFile = option('--note-format');
if (!noteFormatFile) {
  console.error('build.mjs: --note-format FILE is required');
  process.exit(2);
}
const noteFormat = JSON.parse(await readFile(noteFormatFile, 'utf8'));
const TARGET = ['chrome102'];

// ----- color-mix(in srgb, A [p%], B [q%]) -> var(--tavrik-mix-N)
const mixes = [];
const mixIndex = new Map();

function splitTopLevel(text, separator) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '(') depth++;
    else if (c === ')') depth--;
    else if (c === separator && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((part) => part.trim());
}

function operand(text) {
  const tokens = splitTopLevel(text.replace(/\s+/g, ' '), ' ');
  let percent = null;
  const colour = [];
  for (const token of tokens) {
    const match = /^(\d+(?:\.\d+)?)%$/.exec(token);
    if (match) percent = Number(match[1]);
    else colour.push(token);
  }
  return { colour: colour.join(' '), percent };
}

function replaceMixes(css, file) {
  let out = '';
  let at = 0;
  for (;;) {
    const start = css.indexOf('color-mix(', at);
    if (start < 0) break;
    let depth = 0;
    let end = start + 'color-mix'.length;
    for (; end < css.length; end++) {
      if (css[end] === '(') depth++;
      else if (css[end] === ')' && --depth === 0) break;
    }
    const inner = replaceMixes(css.slice(start + 'color-mix('.length, end), file);
    const [space, first, second, ...rest] = splitTopLevel(inner, ',');
    if (space !== 'in srgb' || !first || !second || rest.length) {
      throw new Error(`${file}: unsupported colour mix "color-mix(${inner})"`);
    }
    const mix = { first: operand(first), second: operand(second) };
    const key = JSON.stringify(mix);
    if (!mixIndex.has(key)) {
      mixIndex.set(key, mixes.length);
      mixes.push(mix);
    }
    out += css.slice(at, start) + `var(--tavrik-mix-${mixIndex.get(key)})`;
    at = end + 1;
  }
  return out + css.slice(at);
}

const colourMixes = {
  name: 'tavrik-colour-mixes',
  setup(build) {
    build.onLoad({ filter: /\.css$/ }, async (args) => {
      const css = await readFile(args.path, 'utf8');
      return { contents: replaceMixes(css, args.path), loader: 'css', resolveDir: path.dirname(args.path) };
    });
    build.onResolve({ filter: /^tavrik:colour-mixes$/ }, () => ({ path: 'colour-mixes', namespace: 'tavrik' }));
    build.onLoad({ filter: /.*/, namespace: 'tavrik' }, () => ({
      contents: `export const MIXES = ${JSON.stringify(mixes)};`,
      loader: 'js',
    }));
  },
};

await mkdir(outdir, { recursive: true });

// The sheet first: the script's table of mixes comes from it.
const css = await esbuild.build({
  entryPoints: [path.join(here, 'styles/index.css')],
  bundle: true,
  minify: true,
  target: TARGET,
  write: false,
  outfile: path.join(outdir, 'editor.css'),
  loader: { '.woff2': 'dataurl', '.woff': 'dataurl', '.ttf': 'dataurl', '.svg': 'dataurl', '.png': 'dataurl' },
  plugins: [colourMixes],
  logLevel: 'warning',
});
const sheet = css.outputFiles[0].text;
for (const unsupported of ['color-mix(', '@container', ':has(']) {
  if (sheet.includes(unsupported)) throw new Error(`editor.css still uses ${unsupported} (not in Chromium 102)`);
}

const js = await esbuild.build({
  entryPoints: [path.join(here, 'src/main.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: TARGET,
  write: false,
  outfile: path.join(outdir, 'editor.js'),
  define: { TAVRIK_NOTE_FORMAT: JSON.stringify(noteFormat) },
  plugins: [colourMixes, ...bundlePatches],
  metafile: true,
  legalComments: 'none',
  logLevel: 'warning',
});

// One copy of each editor state package, or plugins and keys stop matching.
const SINGLE = ['prosemirror-model', 'prosemirror-state', 'prosemirror-view', 'prosemirror-transform', '@codemirror/state', '@codemirror/view', '@codemirror/language'];
const copies = new Map();
for (const input of Object.keys(js.metafile.inputs)) {
  const match = /^(.*node_modules\/((?:@[^/]+\/)?[^/]+))\//.exec(input);
  if (!match || !SINGLE.includes(match[2])) continue;
  if (!copies.has(match[2])) copies.set(match[2], new Set());
  copies.get(match[2]).add(match[1]);
}
for (const [name, roots] of copies) {
  if (roots.size > 1) throw new Error(`${name} is bundled more than once: ${[...roots].join(', ')}`);
}

await writeFile(path.join(outdir, 'editor.css'), sheet);
await writeFile(path.join(outdir, 'editor.js'), js.outputFiles[0].contents);
