// The style sheets where the desktop's engine cannot be asked: print, the
// headings' sizes in every scope, and the source pane's active line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, BASE } from './helpers.mjs';
import { edit } from './edits.mjs';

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

test('print is black on white without handles, divider or overlays', async () => {
  const note = ['# Title words', '', 'Some **bold** text.', '', '<!-- tavrik:columns -->', '<!-- tavrik:column width=50 -->', 'Left.', '', '<!-- tavrik:column width=50 -->', 'Right.', '<!-- tavrik:columns-end -->', ''].join('\n');
  await edit(editor, note, { at: 'bold', unchanged: true, then: (e) => e.page.evaluate(() => window.tavrikEditor.runCommand('move-block')) });
  await editor.page.waitForFunction(() => !!document.querySelector('.tavrik-block-move-overlay'));
  await editor.page.evaluate(() => window.tavrikEditor.setTheme({ dark: true, background: '#101010', foreground: '#eeeeee', surface: '#202020', accent: '#3366ff' }));
  await editor.page.emulateMedia({ media: 'print' });
  try {
    const printed = await editor.page.evaluate(() => {
      const style = (selector) => (document.querySelector(selector) ? getComputedStyle(document.querySelector(selector)) : null);
      return {
        body: [style('body').backgroundColor, style('body').color],
        milkdown: [style('.milkdown').backgroundColor, style('.milkdown').color],
        hidden: ['.tavrik-block-handle', '.tavrik-block-move-overlay'].map((s) => style(s)?.display ?? 'absent'),
        padding: style('.milkdown .ProseMirror').paddingLeft,
        marks: getComputedStyle(document.querySelector('.ProseMirror strong'), '::before').content,
      };
    });
    assert.deepEqual(printed, {
      body: ['rgb(255, 255, 255)', 'rgb(0, 0, 0)'],
      milkdown: ['rgb(255, 255, 255)', 'rgb(0, 0, 0)'],
      hidden: ['none', 'none'],
      padding: '0px',
      marks: 'none',
    });
  } finally {
    await editor.page.emulateMedia({ media: 'screen' });
    await editor.page.keyboard.press('Escape');
  }
});

// In a dark theme the labels, boxes and code take the theme's light colours
// on screen; on white paper they must still be dark enough to be seen.
test('a dark theme prints bullets, numbers, task boxes, code and table lines dark on white', async () => {
  const note = '- a bullet\n\n1. first\n\n- [ ] an open task\n- [x] a done task\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode\n```\n';
  await editor.load(901, note);
  await editor.page.evaluate(() => window.tavrikEditor.setTheme({ dark: true, background: '#101010', foreground: '#eeeeee', surface: '#202020', accent: '#3366ff' }));
  const printed = [
    ['bullet', '.label.bullet', '::before', 'backgroundColor'],
    ['number', '.label.ordered', null, 'color'],
    ['check box', '.label.unchecked', null, 'borderTopColor'],
    ['code', '.ProseMirror pre', null, 'color'],
    ['table line', '.ProseMirror td', null, 'borderTopColor'],
  ];
  await editor.page.emulateMedia({ media: 'print' });
  try {
    const colours = await editor.page.evaluate((rows) => rows.map(([name, selector, pseudo, property]) => {
      const element = document.querySelector(selector);
      return [name, element ? getComputedStyle(element, pseudo)[property] : 'absent'];
    }), printed);
    for (const [name, colour] of colours) {
      const [r, g, b, a = 1] = (/rgba?\(([^)]+)\)/.exec(colour)?.[1] ?? '255, 255, 255, 0').split(/[\s,/]+/).map(Number);
      // What the colour shows on white: darker than a light grey.
      const shown = [r, g, b].map((c) => c * a + 255 * (1 - a));
      assert.ok(Math.max(...shown) < 230 && a >= 0.1, `${name} prints as ${colour}`);
    }
  } finally {
    await editor.page.emulateMedia({ media: 'screen' });
    await editor.page.evaluate(() => window.tavrikEditor.setTheme({ dark: false, background: '#ffffff', foreground: '#1a1a1a', surface: '#f4f4f4', accent: '#2f6fde' }));
  }
});

test('each heading level is drawn smaller than the level above, in every scope', async () => {
  const note = '# One\n\n## Two\n\n### Three\n\n#### Four\n\n##### Five\n\n###### Six\n\nText.\n';
  for (const scope of ['document', 'task', 'canvas']) {
    const page = scope === 'document' ? editor : await openPage(browser.browser, { scope });
    await page.load(900, note);
    const sizes = await page.page.evaluate(() => ['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p'].map((tag) => parseFloat(getComputedStyle(document.querySelector(`.ProseMirror ${tag}`)).fontSize)));
    for (let level = 1; level < 6; level++) {
      assert.ok(sizes[level] < sizes[level - 1], `${scope}: level ${level + 1} (${sizes[level]}px) is smaller than level ${level} (${sizes[level - 1]}px)`);
    }
    assert.ok(sizes[5] >= sizes[6], `${scope}: level 6 is not smaller than the text`);
    if (page !== editor) await page.close();
  }
});

test('horizontal rules are drawn in the theme\'s colours, light and dark', async () => {
  const themes = {
    light: { dark: false, background: '#ffffff', foreground: '#1a1a1a', surface: '#f4f4f4', accent: '#2f6fde' },
    dark: { dark: true, background: '#1b1b1b', foreground: '#ececec', surface: '#262626', accent: '#78aeed' },
  };
  const note = 'Above the line.\n\n---\n\nBetween.\n\n***\n\nBelow the line.\n';
  const seen = {};
  // As the host does it: the theme, then a note (the kit makes its element
  // anew for it); twice each, so that the colours follow the theme now in
  // force, not the last one.
  let documents = 0;
  for (const name of ['light', 'dark', 'light', 'dark']) {
    await editor.page.evaluate((theme) => window.tavrikEditor.setTheme(theme), themes[name]);
    documents += 1;
    await editor.load(910 + documents, note, `${BASE.replace('Plan%2Emd', '')}Rules${documents}.md`);
    const rules = await editor.page.evaluate(() => [...document.querySelectorAll('.ProseMirror hr')].map((hr) => {
      const style = getComputedStyle(hr);
      return { colour: style.backgroundColor, height: hr.getBoundingClientRect().height, hidden: style.display === 'none' || style.visibility !== 'visible' };
    }));
    assert.equal(rules.length, 2, name);
    for (const rule of rules) {
      const alpha = /^rgba?\((?:[^,]+,){3}\s*([\d.]+)\)$/.exec(rule.colour)?.[1] ?? (rule.colour.startsWith('rgb(') ? '1' : '0');
      assert.ok(Number(alpha) > 0 && !rule.hidden && rule.height > 0, `${name}: a rule is drawn (${JSON.stringify(rule)})`);
    }
    if (seen[name]) assert.deepEqual(rules, seen[name], `${name}: the same colours every time`);
    seen[name] = rules;
  }
  assert.notEqual(seen.light[0].colour, seen.dark[0].colour, 'the rule follows the theme');
});

// The active line's number is drawn in the line's own band, in a light and
// in a dark theme: the editor's default for it is a pale blue.
test('the source pane marks the active line and its number with one band of the theme', async () => {
  await editor.load(902, '# Title\n\nFirst line.\n\nSecond line.\n');
  await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'markdown' }));
  try {
    for (const theme of [
      { dark: true, background: '#101010', foreground: '#eeeeee', surface: '#202020', accent: '#3366ff' },
      { dark: false, background: '#ffffff', foreground: '#1a1a1a', surface: '#f4f4f4', accent: '#2f6fde' },
    ]) {
      await editor.page.evaluate((t) => window.tavrikEditor.setTheme(t), theme);
      await editor.page.click('#markdown-source .cm-content');
      await editor.page.waitForFunction(() => !!document.querySelector('#markdown-source .cm-activeLineGutter'));
      const bands = await editor.page.evaluate(() => ['.cm-activeLine', '.cm-activeLineGutter'].map((s) => getComputedStyle(document.querySelector(`#markdown-source ${s}`)).backgroundColor));
      assert.equal(bands[1], bands[0], `dark ${theme.dark}: the number's band ${bands[1]}, the line's ${bands[0]}`);
      assert.notEqual(bands[0], 'rgba(0, 0, 0, 0)');
    }
  } finally {
    await editor.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'visual' }));
  }
});
