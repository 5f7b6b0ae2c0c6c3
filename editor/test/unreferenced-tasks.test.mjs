// The task items without a reference marker, as the pause reads them from
// the blocks its transactions touched: always those a walk of the whole
// note finds, at the same positions, whatever the edits were.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { entryPage, launch } from './helpers.mjs';

const ENTRY = `import { VisualEditor } from '../src/editor.js';
import { lineEnding, normalizeTaskLines } from '../src/markdown.js';
import { unreferencedTasks, unreferencedTasksOf, unreferencedTasksPlugin } from '../src/unreferenced-tasks.js';
import { undo, redo } from '@milkdown/kit/prose/history';
import { $prose } from '@milkdown/kit/utils';

let visual = null;
const MARKS = 8; // the index of the marks' edit below

// A small generator of its own, so that a failing seed fails again.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const described = (items) => items.map(({ node, pos }) => pos + ' ' + JSON.stringify(node.textContent));

// The edits, each a change a user or the page makes: typing, deleting,
// splitting and joining blocks, a marker put in or taken out, a list item
// made a task or not (as a step of the item's markup and as an attribute
// step), marks, a top-level block copied elsewhere, several at once, undo
// and redo. Each gives a transaction, or null where it does not apply.
function edits(rand, marker) {
  const pick = (n) => Math.floor(rand() * n);
  const anyPos = (doc) => pick(doc.content.size + 1);
  const textPos = (doc) => {
    for (let tries = 0; tries < 20; tries++) {
      const pos = anyPos(doc);
      if (doc.resolve(pos).parent.inlineContent) return pos;
    }
    return -1;
  };
  const nodeOf = (doc, test) => {
    const found = [];
    doc.descendants((node, pos) => {
      if (test(node)) found.push({ node, pos });
    });
    return found.length ? found[pick(found.length)] : null;
  };
  const item = (node) => node.type.name === 'list_item';
  const html = (node) => node.type.name === 'html';
  return [
    (tr) => {
      const at = textPos(tr.doc);
      return at < 0 ? null : tr.insertText(['a', 'word ', ' '][pick(3)], at);
    },
    (tr) => {
      const from = anyPos(tr.doc);
      return tr.delete(from, Math.min(tr.doc.content.size, from + 1 + pick(rand() < 0.8 ? 4 : 80)));
    },
    (tr) => {
      const at = textPos(tr.doc);
      return at < 0 ? null : tr.split(at, 1 + pick(Math.min(2, tr.doc.resolve(at).depth)));
    },
    (tr) => {
      const at = anyPos(tr.doc);
      return tr.join(at);
    },
    (tr) => {
      const found = nodeOf(tr.doc, item);
      if (!found) return null;
      const $in = tr.doc.resolve(found.pos + 2);
      if (!$in.parent.inlineContent) return null;
      const end = found.pos + 1 + found.node.firstChild.nodeSize - 1;
      return tr.insert(end, tr.doc.type.schema.nodes.html.create({ value: marker() }));
    },
    (tr) => {
      const found = nodeOf(tr.doc, html);
      return found ? tr.delete(found.pos, found.pos + found.node.nodeSize) : null;
    },
    (tr) => {
      const found = nodeOf(tr.doc, html);
      return found ? tr.setNodeMarkup(found.pos, null, { ...found.node.attrs, value: 'x' + found.node.attrs.value }) : null;
    },
    (tr) => {
      const found = nodeOf(tr.doc, item);
      if (!found) return null;
      const checked = found.node.attrs.checked == null ? rand() < 0.5 : null;
      return rand() < 0.5
        ? tr.setNodeMarkup(found.pos, null, { ...found.node.attrs, checked })
        : tr.setNodeAttribute(found.pos, 'checked', checked);
    },
    // (At MARKS.)
    (tr) => {
      const from = textPos(tr.doc);
      if (from < 0) return null;
      const to = Math.min(tr.doc.content.size, from + 1 + pick(30));
      const strong = tr.doc.type.schema.marks.strong;
      return rand() < 0.5 ? tr.addMark(from, to, strong.create()) : tr.removeMark(from, to, strong);
    },
    (tr) => {
      const doc = tr.doc;
      const copied = doc.child(pick(doc.childCount));
      let at = 0;
      for (let i = 0, to = pick(doc.childCount + 1); i < to; i++) at += doc.child(i).nodeSize;
      return tr.insert(at, copied);
    },
  ];
}

window.unreferenced = {
  async create() {
    visual = new VisualEditor(document.getElementById('editor'), { plugins: [$prose(() => unreferencedTasksPlugin())] });
    await visual.create();
  },
  // Loads \`text\`, then makes \`count\` random edits from \`seed\`, reading the
  // unreferenced tasks at random pauses (and after the last edit) both ways.
  // Gives the first difference, or null, and how many edits applied.
  run(text, seed, count) {
    visual.replaceAll(normalizeTaskLines(text), lineEnding(text));
    visual.finishLoad();
    visual.resetState();
    const rand = random(seed);
    let id = 0;
    const marker = () => '<!-- tavrik:task {"v":3,"id":"tsk_' + (id++).toString(16).padStart(32, '0') + '"} -->';
    const made = edits(rand, marker);
    const view = visual.view;
    let applied = 0;
    const compare = (step) => {
      const tracked = described(unreferencedTasksOf(view.state));
      const walked = described(unreferencedTasks(view.state.doc));
      return JSON.stringify(tracked) === JSON.stringify(walked) ? null : { step, seed, tracked, walked };
    };
    for (let step = 0; step < count; step++) {
      const roll = rand();
      if (roll < 0.05) undo(view.state, view.dispatch);
      else if (roll < 0.08) redo(view.state, view.dispatch);
      else {
        const tr = view.state.tr;
        // Now and then several edits in one transaction (marks alone: the
        // kit's hard break rule reads a first mark step's positions in the
        // document after the whole transaction).
        const several = rand() < 0.2;
        for (let n = several ? 2 + Math.floor(rand() * 3) : 1; n > 0; n--) {
          const edit = made[Math.floor(rand() * made.length)];
          if (several && edit === made[MARKS]) continue;
          try {
            edit(tr);
          } catch {
            // An edit that does not fit there.
          }
        }
        if (!tr.docChanged) continue;
        view.dispatch(tr);
      }
      applied++;
      if (rand() < 0.3) {
        const difference = compare(step);
        if (difference) return { difference, applied };
      }
    }
    return { difference: compare(count), applied };
  },
};
`;

let browser;
let page;
before(async () => {
  browser = await launch();
  const { context, opened } = await entryPage(browser.browser, ENTRY, 'unreferenced');
  await opened.evaluate(() => window.unreferenced.create());
  page = { close: () => context.close(), run: (text, seed, count) => opened.evaluate(([t, s, c]) => window.unreferenced.run(t, s, c), [text, seed, count]) };
});
after(async () => {
  await page.close();
  await browser.close();
});

const task = (n) => `<!-- tavrik:task {"v":3,"id":"tsk_${String(n).padStart(32, 'a')}"} -->`;
// Tasks with and without markers, at the top level, nested, in a quote,
// beside plain items, paragraphs, a heading and code.
const NOTE = [
  '# Plan',
  '',
  'Some **bold** words before the lists.',
  '',
  `- [ ] Book the room ${task(1)}`,
  '- [ ] Order lunch',
  '  - [x] Ask about the projector',
  `  - [ ] Print the agenda ${task(2)}`,
  '- a plain item',
  '',
  '> - [ ] A task in a quote',
  '',
  '```',
  '- [ ] not a task',
  '```',
  '',
  '1. [ ] Numbered task',
  `2. [x] Numbered done ${task(3)}`,
  '',
  'The end.',
  '',
].join('\n');

test('the tracked unreferenced tasks are those a walk of the note finds, over random edits', async () => {
  // Long runs of edits between pauses, and a note of many blocks, where
  // positions move far from the blocks changed.
  const long = Array.from({ length: 12 }, () => NOTE).join('\n');
  for (const [text, seeds, count] of [[NOTE, 40, 150], [long, 10, 400]]) {
    let applied = 0;
    for (let seed = 1; seed <= seeds; seed++) {
      const result = await page.run(text, seed, count);
      assert.equal(result.difference, null, JSON.stringify(result.difference));
      applied += result.applied;
    }
    // (The edits applied, not thrown away as not fitting.)
    assert.ok(applied > seeds * count * 0.5, `${applied} edits applied`);
  }
});
