// Measurement, run by hand beside bench/rich_typing_bench: where a key's time
// goes in the program's own engine. The bench runs with
// QTWEBENGINE_REMOTE_DEBUGGING=<port>; from its first key painted (the page's
// title "painted K") until key K + N is, this script traces the engine from
// the browser's end and prints the renderer main thread's time per key by
// the engine's own event names (self time, and for the heaviest the events
// they ran under), with the elements restyled and laid out, and how often
// and how long the engine read the input method's state. --profile samples
// the page's script instead and prints its self time by function. --sheet CSS
// puts a style sheet into the page before the keys, to time a rule in this
// engine, --eval JS runs a script there first; with --sheet-only nothing is
// traced, the bench's figures tell. --first traces from before the first key
// (what a note's first key pays that later ones do not), the engine's script
// compiles among the events.
//
//   QTWEBENGINE_REMOTE_DEBUGGING=9333 xvfb-run -a -s "-screen 0 1920x1200x24" \
//     build/bench/rich_typing_bench --benchmark_filter='BM_RichTyping/1MB' &
//   node --experimental-websocket editor/bench/trace-keys.mjs --port 9333 --keys 15 [--out trace.json]
//   node editor/bench/trace-keys.mjs --in trace.json --keys 15
// The bench types 20 keys: N is at most 18.
import { readFileSync, writeFileSync } from 'node:fs';

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const port = Number(option('--port', 9333));
const keys = Number(option('--keys', 20));
const out = option('--out', null);
const sheet = option('--sheet', '');
const script = option('--eval', '');
const profile = args.includes('--profile');
const sheetOnly = args.includes('--sheet-only');
const fromFirst = args.includes('--first');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function targets() {
  for (;;) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const pages = list.filter((t) => t.type === 'page' && t.webSocketDebuggerUrl);
      if (pages.length) return pages;
    } catch {
      // The program is not up yet.
    }
    await sleep(250);
  }
}

function connect(url) {
  const socket = new WebSocket(url);
  let next = 0;
  const waiting = new Map();
  const listeners = [];
  socket.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    if (message.id !== undefined && waiting.has(message.id)) {
      const { resolve, reject } = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error) reject(new Error(message.error.message));
      else resolve(message.result);
    } else if (message.method) {
      for (const listener of listeners) listener(message);
    }
  });
  const opened = new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve);
    socket.addEventListener('error', reject);
  });
  return opened.then(() => ({
    send(method, params = {}) {
      const id = ++next;
      socket.send(JSON.stringify({ id, method, params }));
      return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
    },
    on(listener) { listeners.push(listener); },
    close() { socket.close(); },
  }));
}

const input = option('--in', null);
const events = input ? JSON.parse(readFileSync(input, 'utf8')).traceEvents : await traced();

async function traced() {
  // The note page: the one whose script has the bench's watcher. One
  // connection per page, kept: the engine takes badly to many in a row.
  const clients = new Map();
  let page = null;
  while (!page) {
    for (const target of await targets()) {
      if (!clients.has(target.id)) clients.set(target.id, await connect(target.webSocketDebuggerUrl));
      const client = clients.get(target.id);
      const { result } = await client.send('Runtime.evaluate', { expression: 'typeof window.__benchExpect' });
      if (result.value === 'function') page = client;
    }
    if (!page) await sleep(250);
  }
  for (const client of clients.values()) if (client !== page) client.close();
  if (sheet) {
    await page.send('Runtime.evaluate', { expression: `(() => { const s = document.createElement('style');
      s.textContent = ${JSON.stringify(sheet)}; document.head.append(s); })()` });
  }
  if (script) await page.send('Runtime.evaluate', { expression: script });
  if (sheetOnly) {
    page.close();
    process.exit(0);
  }

  // Traced from the browser's end: the page's own Tracing domain, and some
  // categories (the compositor's, frames'), take the program down.
  const browser = await connect((await (await fetch(`http://127.0.0.1:${port}/json/version`)).json()).webSocketDebuggerUrl);
  const events = [];
  browser.on((message) => {
    if (message.method === 'Tracing.dataCollected') events.push(...message.params.value);
  });
  const complete = new Promise((resolve) => browser.on((message) => {
    if (message.method === 'Tracing.tracingComplete') resolve();
  }));
  const categories = [
    'devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'blink_style', 'input', 'benchmark',
    'latencyInfo', 'v8.execute', 'toplevel', 'renderer',
    ...(fromFirst ? ['v8', 'disabled-by-default-v8.compile'] : []),
  ];
  // The keys painted so far, by the page's title.
  const painted = async () => {
    const { result } = await page.send('Runtime.evaluate', { expression: 'document.title' });
    return Number(/^painted (\d+)$/.exec(result.value)?.[1] ?? 0);
  };
  // Past the caret's placing (a click and End) and a first key; or from
  // here, before the first key.
  let from = 0;
  if (!fromFirst) while (!(from = await painted())) await sleep(20);
  if (profile) {
    await page.send('Profiler.enable');
    await page.send('Profiler.setSamplingInterval', { interval: 200 });
    await page.send('Profiler.start');
  } else {
    await browser.send('Tracing.start', { traceConfig: { includedCategories: categories }, transferMode: 'ReportEvents' });
  }
  while (await painted() < from + keys) await sleep(50);
  if (profile) {
    const { profile: samples } = await page.send('Profiler.stop');
    browser.close();
    page.close();
    printProfile(samples);
    process.exit(0);
  }
  await browser.send('Tracing.end');
  await complete;
  browser.close();
  page.close();
  if (out) writeFileSync(out, JSON.stringify({ traceEvents: events }));

  return events;
}

// Self time by function over the keys, the time between them too.
function printProfile({ nodes, samples, timeDeltas }) {
  const byId = new Map(nodes.map((node) => [node.id, node]));
  const self = new Map();
  for (let i = 0; i < samples.length; i++) {
    const { callFrame: f } = byId.get(samples[i]);
    const name = `${f.functionName || '(anonymous)'} ${f.url ? `${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}` : ''}`;
    self.set(name, (self.get(name) ?? 0) + (timeDeltas[i + 1] ?? 0));
  }
  console.log(`page script, ${keys} keys: self time per key (ms) by function`);
  for (const [name, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`${(us / keys / 1000).toFixed(2).padStart(9)}  ${name}`);
}

// The renderer main thread: the one that ran the key events. Traced from
// before the first key, the caret's End (a pause after it) is not one.
const pressed = events.filter((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'keydown').sort((a, b) => a.ts - b.ts);
const afterPause = pressed.findIndex((e, i) => i + 1 < pressed.length && pressed[i + 1].ts - e.ts > 1e6);
const keydowns = fromFirst && afterPause >= 0 ? pressed.slice(afterPause + 1) : pressed;
if (!keydowns.length) {
  console.log('no key was traced');
  process.exit(1);
}
// Whole keys only: from the first key traced to the key after the last one
// counted (or the trace's end).
const main = `${keydowns[0].pid}:${keydowns[0].tid}`;
const keysCounted = Math.min(keys, keydowns.length);
const first = keydowns[0].ts;
const last = keydowns[keysCounted]?.ts ?? Infinity;
const onMain = events.filter((e) => `${e.pid}:${e.tid}` === main && e.ts >= first && e.ts < last && (e.ph === 'X' || e.ph === 'B' || e.ph === 'E'));

// Self time per event name: complete events and begin/end pairs nested on one thread.
const spans = [];
const open = [];
for (const e of onMain.sort((a, b) => a.ts - b.ts)) {
  if (e.ph === 'X') spans.push({ name: e.name, start: e.ts, end: e.ts + (e.dur ?? 0), args: e.args });
  else if (e.ph === 'B') open.push(e);
  else if (e.ph === 'E') {
    const begin = open.pop();
    if (begin) spans.push({ name: begin.name, start: begin.ts, end: e.ts, args: { ...begin.args, ...e.args } });
  }
}
spans.sort((a, b) => a.start - b.start || b.end - a.end);
const self = new Map();
const stack = [];
const add = (name, us) => self.set(name, (self.get(name) ?? 0) + us);
let busy = 0;
for (const span of spans) {
  while (stack.length && stack[stack.length - 1].end <= span.start) stack.pop();
  const parent = stack[stack.length - 1];
  if (!parent) busy += span.end - span.start;
  add(span.name, span.end - span.start);
  if (parent) add(parent.name, -(Math.min(span.end, parent.end) - span.start));
  span.parent = parent;
  stack.push(span);
}
const perKey = (us) => (us / keysCounted / 1000).toFixed(2);
console.log(`renderer main thread, ${keysCounted} keys: busy ${perKey(busy)} ms per key; self time per key (ms) by event`);
for (const [name, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`${perKey(us).padStart(9)}  ${name}`);

// Where the heaviest events ran from: their time by the chain of events above them.
for (const [name] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 8)) {
  const by = new Map();
  for (const span of spans.filter((s) => s.name === name)) {
    const chain = [];
    for (let up = span.parent; up && chain.length < 4; up = up.parent) chain.push(up.name + (up.args?.data?.type ? `(${up.args.data.type})` : ''));
    const key = chain.join(' < ') || '(top)';
    by.set(key, (by.get(key) ?? 0) + span.end - span.start);
  }
  console.log(`${name}:`);
  for (const [chain, us] of [...by].sort((a, b) => b[1] - a[1]).slice(0, 4)) console.log(`${perKey(us).padStart(9)}  < ${chain}`);
}

const counted = (name, read) => spans.filter((s) => s.name === name).map(read).filter((v) => v !== undefined);
const style = counted('UpdateLayoutTree', (s) => s.args?.elementCount);
const layout = counted('Layout', (s) => s.args?.endData?.dirtyObjects ?? s.args?.beginData?.dirtyObjects);
const total = counted('Layout', (s) => s.args?.beginData?.totalObjects);
const sum = (values) => values.reduce((a, b) => a + b, 0);
console.log(`style recalcs: ${style.length}, elements restyled per key: ${(sum(style) / keysCounted).toFixed(0)} (most in one: ${Math.max(0, ...style)})`);
console.log(`layouts: ${layout.length}, dirty objects per key: ${(sum(layout) / keysCounted).toFixed(0)}, objects in the tree: ${Math.max(0, ...total)}`);
// The input method's state, which the engine reads after a key changes the
// selection and before each frame: each read walks the whole text of the
// caret's editing host (the note's editable root), laid out or not.
const textInput = spans.filter((s) => s.name === 'WidgetBase::UpdateTextInputStateInternal');
const frames = spans.filter((s) => s.name === 'ThreadProxy::BeginMainFrame');
console.log(`input method state reads: ${(textInput.length / keysCounted).toFixed(1)} per key, ${perKey(sum(textInput.map((s) => s.end - s.start)))} ms per key;`
  + ` frames: ${(frames.length / keysCounted).toFixed(1)} per key`);

// A read after a layout inside the editing host walks the host's text again;
// one with no layout since reuses the engine's cached text and costs little.
// The order of the reads, the layouts and the key's events, for a few keys:
// which layout made each read walk, and what asked for it.
const chainOf = (span) => {
  const chain = [];
  for (let up = span.parent; up && chain.length < 3; up = up.parent) chain.push(up.name + (up.args?.data?.type ? `(${up.args.data.type})` : ''));
  return chain.join(' < ') || '(top)';
};
const walking = (s) => s.end - s.start >= 0.5 * Math.max(...textInput.map((t) => t.end - t.start));
console.log(`input method reads that walked the host's text: ${(textInput.filter(walking).length / keysCounted).toFixed(1)} per key`);
const reads = new Set(textInput);
const marks = spans.filter((s) => s.name === 'Layout' || reads.has(s)
  || (s.name === 'EventDispatch' && ['keydown', 'keypress', 'keyup', 'beforeinput', 'input', 'selectionchange'].includes(s.args?.data?.type))
  || s.name === 'ThreadProxy::BeginMainFrame');
const shownKeys = Math.min(3, keysCounted);
for (let k = 0; k < shownKeys; k++) {
  const from = keydowns[k].ts;
  const to = keydowns[k + 1]?.ts ?? Infinity;
  console.log(`key ${k + 1}:`);
  for (const s of marks.filter((m) => m.start >= from && m.start < to)) {
    const type = s.args?.data?.type ? `(${s.args.data.type})` : '';
    console.log(`  ${((s.start - from) / 1000).toFixed(2).padStart(7)} ms  ${(((s.end - s.start) / 1000).toFixed(2)).padStart(6)} ms  ${s.name}${type}  < ${chainOf(s)}`);
  }
}
