// The page reads a note into the editor kit's document through a faster
// road than the kit's own (its parser state's type lookup, the Markdown
// libraries' patches of bundle-patches.mjs): the same document and source
// blocks, byte for byte, as the kit's road gives for every note, each road
// built into a page of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as esbuild from 'esbuild';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from './helpers.mjs';
import { FIXTURES } from './edits.mjs';
import { mixedNote } from '../bench/note.mjs';
import { bundlePatches } from '../bundle-patches.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// The page's reading of a note into the editor's document and its source
// blocks, in a page of its own.
const ENTRY = `import { VisualEditor } from '../src/editor.js';
import { lineEnding, normalizeTaskLines, splitFrontMatter } from '../src/markdown.js';

let visual = null;

const blocks = (block) => block && {
  node: block.node?.toJSON() ?? null,
  start: block.start,
  end: block.end,
  glueEnd: block.glueEnd,
  outer: block.outer,
  hidden: block.hidden,
  children: block.children?.map(blocks) ?? null,
};

window.parseRoad = {
  async create() {
    visual = new VisualEditor(document.getElementById('editor'), {});
    await visual.create();
  },
  // What a note's text reads as, as the page reads a host's text.
  read(text) {
    const body = splitFrontMatter(text)?.body ?? text;
    const { doc, source } = visual.parse(normalizeTaskLines(body), lineEnding(text));
    return JSON.stringify({ doc: doc.toJSON(), blocks: blocks(source?.root) });
  },
};
`;

// The kit's own parser state in place of the page's.
const kitParserState = {
  name: 'kit-parser-state',
  setup(build) {
    build.onResolve({ filter: /[\\/]parser-state\.js$/ }, () => ({ path: 'parser-state', namespace: 'kit' }));
    build.onLoad({ filter: /.*/, namespace: 'kit' }, () => ({
      contents: "import { ParserState } from '@milkdown/kit/transformer';\nexport const parserState = (schema) => new ParserState(schema);\n",
      loader: 'js',
      resolveDir: here,
    }));
  },
};

async function bundle(plugins) {
  const built = await esbuild.build({
    stdin: { contents: ENTRY, resolveDir: here, loader: 'js' },
    bundle: true,
    format: 'iife',
    target: ['chrome102'],
    define: { TAVRIK_NOTE_FORMAT: JSON.stringify({ commentPrefixes: ['<!-- tavrik:', '<!-- bexand:'], taskMarkerPrefix: '<!-- tavrik:task ' }) },
    write: false,
    plugins,
    logLevel: 'warning',
  });
  return built.outputFiles[0].text;
}

async function page(browser, script) {
  const context = await browser.newContext();
  const opened = await context.newPage();
  await opened.route('https://road.localhost/**', (route) => route.fulfill({
    status: 200,
    contentType: 'text/html; charset=utf-8',
    body: '<!doctype html><html><body><div id="editor"></div></body></html>',
  }));
  await opened.goto('https://road.localhost/');
  await opened.addScriptTag({ content: script });
  await opened.evaluate(() => window.parseRoad.create());
  return { context, read: (text) => opened.evaluate((t) => window.parseRoad.read(t), text) };
}

const crlf = (text) => text.replace(/\r?\n/g, '\r\n');
const NOTES = [
  ...Object.entries(FIXTURES).flatMap(([name, text]) => [[name, text], [`${name}, CRLF`, crlf(text)]]),
  ['the benchmarks\' note, 8 KB', mixedNote(8 * 1024)],
  ['the benchmarks\' note, 40 KB (read in pieces)', mixedNote(40 * 1024)],
  ['an empty note', ''],
  ['inline marks in every nesting', '**bold _both ~~all~~_** `code` [link *em*](x.md) <span>html</span> ![pic](a.png "t")\n\n> - [x] done\n>   1. one\n>      ```\n>      code\n>      ```\n'],
  ['a table, a rule and footnotes', '| a | b |\n|:-|-:|\n| *1* | [x] |\n\n---\n\nText[^n] and https://example.com/auto.\n\n[^n]: The note.\n'],
];

test('the page reads every note into the document the kit\'s road gives', async () => {
  const [fast, kit] = await Promise.all([bundle(bundlePatches), bundle([kitParserState])]);
  const { browser, close } = await launch();
  try {
    const [ours, theirs] = await Promise.all([page(browser, fast), page(browser, kit)]);
    for (const [name, text] of NOTES) {
      const [a, b] = await Promise.all([ours.read(text), theirs.read(text)]);
      assert.equal(a, b, name);
    }
  } finally {
    await close();
  }
});
