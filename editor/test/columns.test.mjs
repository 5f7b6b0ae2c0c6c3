// Column blocks: their comment-line form, reading, writing, resizing and the
// drop target.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled } from './helpers.mjs';
import { checkEdit, edit } from './edits.mjs';

let browser;
let editor;
before(async () => {
  browser = await launch();
  editor = await openPage(browser.browser);
});
after(async () => {
  await editor.close();
  await browser.close();
});

const columns = (...cols) => ['<!-- tavrik:columns -->', ...cols.flatMap(([width, ...blocks]) => [`<!-- tavrik:column width=${width} -->`, ...blocks]), '<!-- tavrik:columns-end -->'];
const shown = (e) => e.page.evaluate(() => [...document.querySelectorAll('.ProseMirror .tavrik-columns')].map((block) => [...block.children]
  .filter((c) => c.classList.contains('tavrik-column'))
  .map((c) => [c.dataset.width, c.style.flexBasis, [...c.querySelectorAll('p')].map((p) => p.innerText.trim()).join('|')])));

test('a column block is read from its comment lines and written back exactly', async () => {
  const note = ['Before the block.', '', ...columns([60, 'Left words.', '', '- [ ] Left task <!-- tavrik:task {"v":3,"id":"tsk_l1"} -->'], [40, 'Right words.']), '', 'After the block.', ''].join('\n');
  await edit(editor, note, { unchanged: true });
  assert.deepEqual(await shown(editor), [[['60', '60%', 'Left words.|Left task'], ['40', '40%', 'Right words.']]]);
  // An edit outside leaves the block's bytes; one inside writes the block.
  await checkEdit(editor, note, { at: 'After', type: 'Q' });
  const text = await checkEdit(editor, note, { at: 'Right', type: 'Q' });
  assert.equal(text, note.replace('Right words.', 'RightQ words.'));
  // A new column block is written by the kit: each marker a block of its own.
  const made = await checkEdit(editor, note, { at: 'After', then: (e) => e.page.evaluate(() => window.tavrikEditor.runCommand('columns')) });
  assert.ok(made.endsWith('<!-- tavrik:columns -->\n\n<!-- tavrik:column width=50 -->\n\nAfter the block.\n\n<!-- tavrik:column width=50 -->\n\n<!-- tavrik:columns-end -->\n'), made);
  // Reading what was written gives the same block.
  await edit(editor, text, { unchanged: true });
  assert.deepEqual(await shown(editor), [[['60', '60%', 'Left words.|Left task'], ['40', '40%', 'RightQ words.']]]);
  assert.deepEqual(editor.errors, []);
});

test('groups that are not column blocks stay as written', async () => {
  const cases = [
    // One column only.
    ['Intro.', '', ...columns([100, 'Alone here.']), '', 'Outro.', ''],
    // A block before the first column marker.
    ['<!-- tavrik:columns -->', 'Stray words.', '', '<!-- tavrik:column width=50 -->', 'One.', '', '<!-- tavrik:column width=50 -->', 'Two.', '<!-- tavrik:columns-end -->', '', 'Outro.', ''],
    // No closing marker.
    ['<!-- tavrik:columns -->', '<!-- tavrik:column width=50 -->', 'One.', '', '<!-- tavrik:column width=50 -->', 'Two.', '', 'Outro.', ''],
  ];
  for (const lines of cases) {
    const note = lines.join('\n');
    await edit(editor, note, { unchanged: true });
    assert.deepEqual(await shown(editor), [], note);
    await checkEdit(editor, note, { at: 'Outro', type: 'Q' });
  }
});

test('widths default to 50, empty columns get a paragraph, and blocks nest', async () => {
  const note = [
    '<!-- tavrik:columns -->',
    '<!-- tavrik:column width=0 -->',
    'Zero width.',
    '<!-- tavrik:column -->',
    ...columns([70, 'Inner left.'], [30, 'Inner right.']),
    '<!-- tavrik:column width=25 -->',
    '<!-- tavrik:columns-end -->',
    '',
  ].join('\n');
  await edit(editor, note, { unchanged: true });
  assert.deepEqual(await shown(editor), [
    [['50', '50%', 'Zero width.'], ['50', '50%', 'Inner left.|Inner right.'], ['25', '25%', '']],
    [['70', '70%', 'Inner left.'], ['30', '30%', 'Inner right.']],
  ]);
  assert.equal(await editor.page.evaluate(() => document.querySelector('.tavrik-columns .tavrik-columns').closest('.tavrik-column').dataset.width), '50');
  // Written back after an edit: both blocks with their markers.
  const text = await edit(editor, note, { at: 'Inner', type: 'Q', loaded: true });
  assert.deepEqual(text.split('\n').filter((line) => line.startsWith('<!--')), [
    // (The markers keep their bytes.)
    '<!-- tavrik:columns -->', '<!-- tavrik:column width=0 -->', '<!-- tavrik:column -->', '<!-- tavrik:columns -->',
    '<!-- tavrik:column width=70 -->', '<!-- tavrik:column width=30 -->', '<!-- tavrik:columns-end -->', '<!-- tavrik:column width=25 -->', '<!-- tavrik:columns-end -->',
  ]);
  await edit(editor, text, { unchanged: true });
  assert.equal((await shown(editor)).length, 2, JSON.stringify(text));
});

// Drags the divider of the first pair of the first column block by dx.
async function dragDivider(e, dx) {
  const block = await e.page.$eval('.tavrik-columns', (b) => {
    const [left, right] = b.querySelectorAll(':scope > .tavrik-column');
    const l = left.getBoundingClientRect();
    const r = right.getBoundingClientRect();
    return { x: (l.right + r.left) / 2, y: l.top + 5 };
  });
  await e.page.mouse.move(block.x - 30, block.y);
  await e.page.mouse.move(block.x, block.y);
  await e.page.waitForFunction(() => {
    const d = document.querySelector('.tavrik-column-divider');
    return d && !d.hidden;
  });
  await e.page.mouse.down();
  await e.page.mouse.move(block.x + dx / 2, block.y);
  await e.page.mouse.move(block.x + dx, block.y);
  await e.page.mouse.up();
}

test('the divider resizes the columns within their limits', async () => {
  await editor.page.setViewportSize({ width: 1000, height: 700 });
  const widths = () => editor.page.$$eval('.tavrik-columns > .tavrik-column', (cols) => cols.map((c) => Number(c.dataset.width)));
  for (const [left, right, dx, expected] of [[30, 10, -2000, [5, 35]], [30, 10, 2000, [35, 5]], [50, 50, 2000, [90, 10]], [50, 50, -2000, [10, 90]]]) {
    const note = [...columns([left, 'Left side.'], [right, 'Right side.']), ''].join('\n');
    await edit(editor, note, { unchanged: true });
    await dragDivider(editor, dx);
    await editor.page.waitForFunction((w) => JSON.stringify([...document.querySelectorAll('.tavrik-columns > .tavrik-column')].map((c) => Number(c.dataset.width))) === JSON.stringify(w), expected, { timeout: 5000 })
      .catch(async () => assert.deepEqual(await widths(), expected, `${left}/${right} by ${dx}`));
    await settled(editor);
    assert.ok((await editor.markdown()).includes(`<!-- tavrik:column width=${expected[0]} -->`));
    assert.ok((await editor.markdown()).includes(`<!-- tavrik:column width=${expected[1]} -->`));
  }
  // Hidden in a narrow window and while read-only.
  const note = [...columns([50, 'Left side.'], [50, 'Right side.']), ''].join('\n');
  await edit(editor, note, { unchanged: true });
  const hover = async () => {
    const point = await editor.page.$eval('.tavrik-columns > .tavrik-column', (c) => {
      const r = c.getBoundingClientRect();
      return { x: r.right + 4, y: r.top + 5 };
    });
    await editor.page.mouse.move(point.x, point.y);
    return editor.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
      const d = document.querySelector('.tavrik-column-divider');
      resolve(!!d && !d.hidden);
    })));
  };
  assert.equal(await hover(), true);
  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(true));
  assert.equal(await hover(), false, 'read-only');
  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(false));
  await editor.page.setViewportSize({ width: 600, height: 700 });
  assert.equal(await hover(), false, 'narrow');
  await editor.page.setViewportSize({ width: 1000, height: 700 });
  assert.equal(await editor.page.$eval('.tavrik-column-divider', (d) => d.getAttribute('aria-label')), 'Resize columns');
});

test('a column under a drag is marked as the drop target', async () => {
  const note = [...columns([50, 'Left side.'], [50, 'Right side.']), ''].join('\n');
  await edit(editor, note, { unchanged: true });
  const marked = () => editor.page.$$eval('.tavrik-column-drop-target', (els) => els.map((el) => el.textContent.trim()));
  await editor.page.evaluate(() => {
    const right = document.querySelectorAll('.tavrik-column')[1].querySelector('p');
    right.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() }));
  });
  assert.deepEqual(await marked(), ['Right side.']);
  await editor.page.evaluate(() => document.dispatchEvent(new DragEvent('dragleave', { bubbles: true, relatedTarget: null })));
  assert.deepEqual(await marked(), []);
  await editor.page.evaluate(() => {
    document.querySelectorAll('.tavrik-column')[0].dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() }));
    document.dispatchEvent(new DragEvent('dragend', { bubbles: true }));
  });
  assert.deepEqual(await marked(), []);
});
