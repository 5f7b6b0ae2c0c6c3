// Opens the assembled editor page in Debian's chromium with a fake host.
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import * as esbuild from 'esbuild';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundlePatches } from '../bundle-patches.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const bundle = process.env.TAVRIK_EDITOR_BUNDLE ?? path.join(repo, 'build/src/workspace/web_editor/bundle/dist');
const tool = process.env.TAVRIK_EDITOR_PAGE_TOOL ?? path.join(repo, 'build/src/workspace/web_editor/bundle/tavrik_editor_page');
const executablePath = process.env.TAVRIK_CHROMIUM || '/usr/bin/chromium';

export const EDITOR = 'https://tavrik-editor.localhost';
export const ASSET = 'https://tavrik-asset.localhost';
export const BASE = `${ASSET}/notebook-0123456789abcdef/Notes/Plan%2Emd`;

// How long a wait may last before the page counts as stuck.
const STUCK_MS = 5 * 60 * 1000;

const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGP4DwABAQEANl9ngAAAAABJRU5ErkJggg==', 'base64');

// Every posted text as the host reads it: the texts the host would drop.
export function unread(texts) {
  if (!texts.length) return [];
  const answers = execFileSync(tool, ['read'], { input: `${texts.join('\n')}\n`, encoding: 'utf8' }).split('\n');
  return texts.map((text, i) => [text, answers[i]]).filter(([, answer]) => answer !== 'ok');
}

const pages = new Map();
function assembled(scope, language) {
  const key = `${scope} ${language}`;
  if (!pages.has(key)) pages.set(key, execFileSync(tool, [scope, language, 'secure'], { encoding: 'utf8' }));
  return pages.get(key);
}
const files = {
  '/editor.js': ['text/javascript; charset=utf-8', () => readFileSync(path.join(bundle, 'editor.js'))],
  '/editor.css': ['text/css; charset=utf-8', () => readFileSync(path.join(bundle, 'editor.css'))],
};

// Playwright gives every launch a fresh profile folder of its own.
export async function launch() {
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

// A blank page at https://`name`.localhost/ running `entry` (a module
// source resolved from this folder, bundled as the page's own bundle is),
// for tests that drive the page's modules without the host.
export async function entryPage(browser, entry, name) {
  const built = await esbuild.build({
    stdin: { contents: entry, resolveDir: here, loader: 'js' },
    bundle: true,
    format: 'iife',
    target: ['chrome102'],
    define: { TAVRIK_NOTE_FORMAT: JSON.stringify({ commentPrefixes: ['<!-- tavrik:', '<!-- bexand:'], taskMarkerPrefix: '<!-- tavrik:task ' }) },
    write: false,
    plugins: bundlePatches,
    logLevel: 'warning',
  });
  const context = await browser.newContext();
  const opened = await context.newPage();
  await opened.route(`https://${name}.localhost/**`, (route) => route.fulfill({
    status: 200,
    contentType: 'text/html; charset=utf-8',
    body: '<!doctype html><html><body><div id="editor"></div></body></html>',
  }));
  await opened.goto(`https://${name}.localhost/`);
  await opened.addScriptTag({ content: built.outputFiles[0].text });
  return { context, opened };
}

// A fresh page of `scope` that has posted "ready". Every posted text is kept
// as posted in window.__posted.
export async function openPage(browser, { scope = 'document', language = 'en', init } = {}) {
  const context = await browser.newContext();
  const html = assembled(scope, language);
  await context.route(`${EDITOR}/**`, (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/index.html') return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
    const file = files[url.pathname];
    if (file) return route.fulfill({ status: 200, contentType: file[0], body: file[1]() });
    return route.fulfill({ status: 404, body: '' });
  });
  // Every picture of the fake notebook is one white pixel.
  await context.route(`${ASSET}/**`, (route) => (route.request().url().endsWith('.png')
    ? route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL })
    : route.fulfill({ status: 404, body: '' })));
  const page = await context.newPage();
  // The waits are for the page's own conditions (a long note all shown, a
  // pause after the typing), which a loaded machine can take well past
  // Playwright's 30 s to reach; the limit only names a wait that never ends.
  page.setDefaultTimeout(STUCK_MS);
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.addInitScript(() => {
    // Every text the page hands the channel, as handed (__sent), and the
    // messages as the host takes them (__posted): a long one's parts joined.
    // A part that does not continue the message coming is kept as it is,
    // for the host's reader to refuse.
    // A report made as an edit ("typed") is taken as the host takes it:
    // made over the text the host holds, and kept in __posted as the
    // "change" of the whole text it gives (the edits themselves in
    // __typed). An edit over another text is refused (counted in
    // __refusedEdits) and the page asked for the whole text.
    window.__posted = [];
    window.__sent = [];
    window.__typed = [];
    window.__refusedEdits = 0;
    let held = null; // { revision, text }
    // The host's text set by other means than the page's reports, and the
    // text of a session given, which the page's reports number 0.
    window.__hostTextSet = () => { held = null; };
    window.__hostTextGiven = (text) => { held = { revision: 0, text }; };
    const taken = (text) => {
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        return text;
      }
      if (message.type === 'change' || message.type === 'save') {
        held = message.type === 'change' && Number.isInteger(message.revision) && typeof message.text === 'string'
          ? { revision: message.revision, text: message.text } : null;
        return text;
      }
      if (message.type !== 'typed') return text;
      window.__typed.push(text);
      const { base, revision, length, from, to, text: insert, ...rest } = message;
      if (!held || held.revision !== base || held.text.length !== length || !(from >= 0 && from <= to && to <= length)) {
        held = null;
        window.__refusedEdits += 1;
        queueMicrotask(() => window.tavrikEditor.resendText(message.generation));
        return null;
      }
      held = { revision, text: held.text.slice(0, from) + insert + held.text.slice(to) };
      return JSON.stringify({ ...rest, type: 'change', text: held.text, revision });
    };
    const take = (text) => {
      const message = taken(text);
      if (message !== null) window.__posted.push(message);
    };
    let coming = null; // { id, count, stretches }
    window.__partsComing = () => coming !== null;
    window.ipc = {
      postMessage: (text) => {
        window.__sent.push(text);
        const part = /^tavrik-part (\d+) (\d+) (\d+)\n/.exec(text);
        if (!part) {
          if (coming) window.__posted.push('unfinished parts');
          coming = null;
          take(text);
          return;
        }
        const [header, id, index, count] = part;
        if (index === '0') coming = { id, count: Number(count), stretches: [] };
        if (!coming || coming.id !== id || coming.stretches.length !== Number(index)) {
          coming = null;
          window.__posted.push(text);
          return;
        }
        coming.stretches.push(text.slice(header.length));
        if (coming.stretches.length === coming.count) {
          take(coming.stretches.join(''));
          coming = null;
        }
      },
    };
    // The timeouts the page has pending, so that a test can wait until the
    // page has nothing left to do (see settled below).
    const pending = new Set();
    const setTimer = window.setTimeout.bind(window);
    const clearTimer = window.clearTimeout.bind(window);
    window.setTimeout = (handler, delay, ...args) => {
      const id = setTimer((...values) => {
        pending.delete(id);
        if (typeof handler === 'function') handler(...values);
      }, delay, ...args);
      pending.add(id);
      return id;
    };
    window.clearTimeout = (id) => {
      pending.delete(id);
      clearTimer(id);
    };
    window.__pendingTimeouts = () => pending.size;
  });
  if (init) await page.addInitScript(init);
  await page.goto(`${EDITOR}/index.html`);
  await page.waitForFunction(() => window.__posted.some((text) => JSON.parse(text).type === 'ready'));
  return {
    page,
    context,
    errors,
    posted: () => page.evaluate(() => window.__posted.slice()),
    messages: async () => (await page.evaluate(() => window.__posted.slice())).map((text) => JSON.parse(text)),
    clear: () => page.evaluate(() => {
      window.__earlier = (window.__earlier ?? []).concat(window.__posted);
      window.__posted.length = 0;
      window.__sent.length = 0;
    }),
    session: (generation, markdown, base = BASE, title = '', cover = null, expected) => page.evaluate(
      ([g, m, b, t, c, e]) => {
        const accepted = e === null ? window.tavrikEditor.setSession(g, m, b, t, c) : window.tavrikEditor.setSession(g, m, b, t, c, e);
        if (accepted) window.__hostTextGiven(m);
        return accepted;
      },
      [generation, markdown, base, title, cover, expected ?? null]),
    // A session that the page accepts, once it is on screen.
    async load(generation, markdown, base = BASE) {
      await page.evaluate(([g, m, b]) => {
        if (window.tavrikEditor.setSession(g, m, b, '', null)) window.__hostTextGiven(m);
      }, [generation, markdown, base]);
      await page.waitForFunction((g) => window.__posted.some((text) => { const m = JSON.parse(text); return m.type === 'rendered' && m.generation === g; }), generation);
    },
    markdown: (finish = false) => page.evaluate((f) => window.tavrikEditor.getMarkdown(f), finish),
    // Closing checks that the host reads every message the page posted.
    async close() {
      const texts = page.isClosed() ? [] : await page.evaluate(() => window.__posted.slice().concat(window.__earlier ?? [], window.__typed));
      const unfinished = !page.isClosed() && await page.evaluate(() => window.__partsComing());
      await context.close();
      assert.equal(unfinished, false, 'no message of the page is left in parts');
      assert.deepEqual(unread(texts), [], 'every message the page posts is read by the host');
    },
  };
}

// The reports the page posts on its own whenever the selection, the focus or
// the heading list changes, or key presses come: tests of other messages
// leave them out.
const REPORTS = new Set(['selection', 'focus', 'outline', 'keys']);
export const notReport = (message) => !REPORTS.has((typeof message === 'string' ? JSON.parse(message) : message).type);

// Waits until `count` messages of `type` have been posted; returns them all.
export async function waitFor(editor, type, count = 1) {
  await editor.page.waitForFunction(([t, n]) => window.__posted.filter((text) => JSON.parse(text).type === t).length >= n, [type, count]);
  return editor.messages();
}

// Waits until the page has no timeout pending: whatever it was going to post
// on its own (a change report, which waits for a pause in the typing, a late
// "rendered") has been posted.
export async function settled(editor) {
  await editor.page.waitForFunction(() => window.__pendingTimeouts() === 0);
}

// The page's last "change" once the page has settled: the one that carries
// the page's current text. A test that types waits for this, never for the
// first change, which a busy machine may post before the typing has ended.
export async function settledChange(editor) {
  await settled(editor);
  await editor.page.waitForFunction(() => {
    const changes = window.__posted.map((text) => JSON.parse(text)).filter((m) => m.type === 'change');
    return changes.length > 0 && changes.at(-1).text === window.tavrikEditor.getMarkdown(false);
  });
  return (await editor.messages()).filter((m) => m.type === 'change').at(-1);
}
