// Benchmark, run by hand: a note of thousands of tasks that an outside
// change checks all at once (the task board's command for a section). The
// time from the page taking the changed text to its answer with it, the
// time until it has nothing left to do, then each key's time typed at the
// end of the last task (from the press until the page's next task runs).
// TAVRIK_EDITOR_BUNDLE picks the bundle, to time another build of the page
// in the same run.
//
//   node editor/bench/checked-section.mjs [--tasks N] [--keys N]
import { launch, openPage, BASE } from '../test/helpers.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const count = Number(option('--tasks', 5000));
const keys = Number(option('--keys', 20));
const id = (t) => `tsk_${t.toString(16).padStart(32, '0')}`;
const open = `# Section of ${count}\n\n${Array.from({ length: count }, (_, t) => `- [ ] Section task ${t}\n`).join('')}`;
const done = `# Section of ${count}\n\n${Array.from({ length: count }, (_, t) => `- [x] Section task ${t} <!-- tavrik:task {"v":3,"id":"${id(t)}"} -->\n`).join('')}`;
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

const browser = await launch();
const { page, context } = await openPage(browser.browser);
const idle = () => page.waitForFunction(() => window.__pendingTimeouts() === 0, null, { timeout: 0, polling: 50 });
let start = Date.now();
await page.evaluate(([t, b]) => window.tavrikEditor.setSession(1, t, b, '', null), [open, BASE]);
await page.evaluate(() => window.tavrikEditor.getMarkdown(false));
const opened = Date.now() - start;
await idle();
start = Date.now();
await page.evaluate(([t, b]) => window.tavrikEditor.setSession(2, t, b, '', null), [done, BASE]);
const answer = await page.evaluate(() => window.tavrikEditor.getMarkdown(false));
const answered = Date.now() - start;
if (answer !== done) throw new Error('the page does not hold the checked text');
await idle();
const quiet = Date.now() - start;
await page.click('.ProseMirror li:last-of-type p');
await page.keyboard.press('End');
await idle();
const times = [];
for (let i = 0; i < keys; i++) {
  const at = Date.now();
  await page.keyboard.press('a');
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  times.push(Date.now() - at);
}
await idle();
console.log(`${count} tasks: opened ${opened} ms; checked from outside: answer ${answered} ms, quiet ${quiet} ms; key median ${median(times)} ms, longest ${Math.max(...times)} ms`);
await context.close();
await browser.close();
