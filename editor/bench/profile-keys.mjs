// Measurement, run by hand: where the page script's time goes while keys are
// typed into the end of the first paragraph of a long note, in Debian's
// chromium (not the program's engine: the script's share, not the frame's).
// The note is rich_typing_bench's: its mixed section repeated to the size.
// Prints each key's time to the frame after it and the script's self time
// per key by function. With --pause MS each key comes MS after the one
// before (every key the first after a pause in the typing: the pause's own
// work is not profiled, the key's report to the host is).
//
//   node editor/bench/profile-keys.mjs [--size 1M] [--keys 20] [--top 40] [--pause 1000]
import { launch, openPage, BASE } from '../test/helpers.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const keys = Number(option('--keys', 20));
const pause = Number(option('--pause', 0));
const top = Number(option('--top', 40));
const size = /^(\d+)([KM])$/.exec(option('--size', '1M'));
const bytes = Number(size[1]) * (size[2] === 'K' ? 1024 : 1024 * 1024);

function benchNote(length) {
  const section = '## Section\n\nSome **bold** text, some _emphasis_, a [link](notes/other.md) and `code`.\n'
    + 'A second line of the paragraph with more words in it, to make it a realistic length.\n\n'
    + '- an open task\n- a finished task\n- a plain item\n\n> a quote\n\n```js\nconst x = 1;\n```\n\n';
  let text = '# Note\n\n';
  while (text.length < length) text += section;
  return text;
}

const browser = await launch();
const editor = await openPage(browser.browser);
const { page } = editor;
await page.evaluate(([t, b]) => window.tavrikEditor.setSession(1, t, b, '', null), [benchNote(bytes), BASE]);
await page.waitForFunction(() => window.__pendingTimeouts() === 0, null, { timeout: 0, polling: 100 });
await page.click('.ProseMirror > p');
await page.keyboard.press('End');
await page.waitForTimeout(1000);
const cdp = await page.context().newCDPSession(page);
await cdp.send('Profiler.enable');
await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
const frame = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
const times = [];
const profiles = [];
if (!pause) await cdp.send('Profiler.start');
for (let i = 0; i < keys; i++) {
  if (pause) {
    await page.waitForTimeout(pause);
    await cdp.send('Profiler.start');
  }
  const start = performance.now();
  await page.keyboard.press('a');
  await frame();
  times.push(performance.now() - start);
  if (pause) profiles.push((await cdp.send('Profiler.stop')).profile);
}
if (!pause) profiles.push((await cdp.send('Profiler.stop')).profile);
// The keys' profiles as one: node ids made apart per profile.
const profile = { nodes: [], samples: [], timeDeltas: [] };
profiles.forEach((one, k) => {
  const id = (n) => `${k}:${n}`;
  for (const node of one.nodes) profile.nodes.push({ ...node, id: id(node.id), children: node.children?.map(id) });
  profile.samples.push(...one.samples.map(id));
  // The first delta is the time before the profile's first sample.
  profile.timeDeltas.push(...one.timeDeltas.map((delta, i) => (i === 0 ? 0 : delta)));
});
await page.waitForTimeout(500);
const sorted = times.slice().sort((a, b) => a - b);
console.log(`${keys} keys at ${option('--size', '1M')}B: median ${sorted[keys >> 1].toFixed(1)} ms, longest ${sorted[keys - 1].toFixed(1)} ms`);

const byId = new Map(profile.nodes.map((node) => [node.id, node]));
const self = new Map();
for (let i = 0; i < profile.samples.length; i++) {
  const { callFrame: f } = byId.get(profile.samples[i]);
  const name = `${f.functionName || '(anonymous)'} ${f.url ? `${f.url.split('/').pop()}:${f.lineNumber + 1}` : ''}`;
  self.set(name, (self.get(name) ?? 0) + (profile.timeDeltas[i + 1] ?? 0));
}
console.log('self time per key (ms) by function');
for (const [name, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`${(us / keys / 1000).toFixed(2).padStart(8)}  ${name}`);

// Total time by function: each sample once for every function on its stack.
const parent = new Map();
for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
const total = new Map();
for (let i = 0; i < profile.samples.length; i++) {
  const names = new Set();
  for (let id = profile.samples[i]; id !== undefined; id = parent.get(id)) {
    const f = byId.get(id).callFrame;
    if (f.url) names.add(`${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`);
  }
  for (const name of names) total.set(name, (total.get(name) ?? 0) + (profile.timeDeltas[i + 1] ?? 0));
}
console.log('total time per key (ms) by function');
for (const [name, us] of [...total].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`${(us / keys / 1000).toFixed(2).padStart(8)}  ${name}`);


// With --lines NAME: the self time of the functions called NAME by line.
const lines = option('--lines', null);
if (lines) {
  const ticks = new Map();
  for (const node of profile.nodes) {
    if (node.callFrame.functionName !== lines) continue;
    for (const { line, ticks: n } of node.positionTicks ?? []) ticks.set(line, (ticks.get(line) ?? 0) + n);
  }
  console.log(`${lines}: samples by line`);
  for (const [line, n] of [...ticks].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`${String(n).padStart(6)}  line ${line}`);
}

// With --callers NAME: the time of the functions called NAME by their callers.
const callers = option('--callers', null);
if (callers) {
  const by = new Map();
  for (let i = 0; i < profile.samples.length; i++) {
    for (let id = profile.samples[i]; id !== undefined; id = parent.get(id)) {
      if (byId.get(id).callFrame.functionName !== callers) continue;
      const chain = [];
      for (let up = parent.get(id); up !== undefined && chain.length < 3; up = parent.get(up)) {
        const f = byId.get(up).callFrame;
        chain.push(`${f.functionName || '(anonymous)'}:${f.lineNumber + 1}`);
      }
      by.set(chain.join(' < '), (by.get(chain.join(' < ')) ?? 0) + (profile.timeDeltas[i + 1] ?? 0));
      break;
    }
  }
  console.log(`${callers}: time per key (ms) by caller`);
  for (const [chain, us] of [...by].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`${(us / keys / 1000).toFixed(2).padStart(8)}  ${chain}`);
}
await browser.close();
