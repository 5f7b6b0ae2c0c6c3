// Link preview cards: which paragraphs get one, the requests to the host,
// what is kept of the answers, and editing around cards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { entryPage, launch, openPage, settled } from './helpers.mjs';
import { checkEdit, edit, paste } from './edits.mjs';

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

const requests = async (e) => (await e.messages()).filter((m) => m.type === 'link-preview');
const cards = (e) => e.page.evaluate(() => [...document.querySelectorAll('.tavrik-link-card')].map((card) => ({
  href: card.querySelector('a.tavrik-link-content').getAttribute('href'),
  site: card.querySelector('.tavrik-link-site')?.textContent,
  title: card.querySelector('strong')?.textContent,
  description: card.querySelector('.tavrik-link-description')?.textContent ?? null,
  image: card.querySelector('.tavrik-link-media img')?.getAttribute('src') ?? null,
  remove: !!card.querySelector('.tavrik-link-actions button'),
})));
const answer = (e, request, record, generation = request.generation) => e.page.evaluate(
  ([id, g, r]) => window.tavrikEditor.linkPreviewReceived(id, g, r), [request.request_id, generation, record]);

test('only paragraphs that hold nothing but a web address get a card', async () => {
  const note = [
    'https://cards.example/plain',
    '',
    'https://someone@cards.example/user',
    '',
    'http://',
    '',
    'See https://cards.example/words for more.',
    '',
    '[The plan](https://cards.example/plan)',
    '',
    'mailto:someone@cards.example',
    '',
    'https://youtu.be/dQw4w9WgXcQ',
    '',
  ].join('\n');
  await editor.clear();
  await edit(editor, note, { unchanged: true });
  await editor.page.waitForFunction(() => document.querySelectorAll('.tavrik-link-card').length === 3);
  const shown = await cards(editor);
  assert.deepEqual(shown.map((c) => [c.href, c.site, c.title, c.description]), [
    ['https://cards.example/plain', 'cards.example', 'cards.example', 'Loading preview…'],
    ['https://cards.example/plan', 'cards.example', 'The plan', 'Loading preview…'],
    ['https://youtu.be/dQw4w9WgXcQ', 'YouTube', 'youtu.be', 'Loading preview…'],
  ]);
  // A video link asks for the service's oEmbed record instead of the page.
  assert.deepEqual((await requests(editor)).map((m) => [m.href, m.name]), [
    ['https://cards.example/plain', 'page'], ['https://cards.example/plan', 'page'],
    [`https://www.youtube.com/oembed?format=json&url=${encodeURIComponent('https://www.youtube.com/watch?v=dQw4w9WgXcQ')}`, 'page'],
  ]);
  assert.equal(await editor.page.evaluate(() => document.querySelector('.tavrik-link-video') !== null), true);
  // The cards are drawn beside the text, never in it.
  assert.equal(await editor.markdown(), note);
  // Answered, so that settling does not wait out each request's time limit,
  // which a loaded machine stretches past the test's own.
  for (const request of await requests(editor)) await answer(editor, request, {});
  await settled(editor);
});

test('at most 100 link paragraphs get cards and at most 4 requests are outstanding', async () => {
  const many = Array.from({ length: 101 }, (_, i) => `https://many.example/${i}`).join('\n\n') + '\n';
  await editor.clear();
  await edit(editor, many, { unchanged: true });
  await editor.page.waitForFunction(() => document.querySelectorAll('.tavrik-link-card').length === 100);
  assert.equal(await editor.page.evaluate(() => [...document.querySelectorAll('.tavrik-link-card')].some((c) => c.querySelector('a').getAttribute('href').endsWith('/100'))), false);

  const twelve = Array.from({ length: 12 }, (_, i) => `https://twelve.example/${i}`).join('\n\n') + '\n';
  await editor.clear();
  await edit(editor, twelve, { unchanged: true });
  await editor.page.waitForFunction(() => window.__posted.filter((t) => JSON.parse(t).type === 'link-preview').length === 4);
  let answered = 0;
  for (;;) {
    const sent = await requests(editor);
    assert.ok(sent.length - answered <= 4, `${sent.length - answered} outstanding`);
    if (answered === 12) break;
    await answer(editor, sent[answered], {});
    answered += 1;
    await editor.page.waitForFunction((n) => window.__posted.filter((t) => JSON.parse(t).type === 'link-preview').length >= Math.min(12, n + 4), answered);
  }
  await editor.page.waitForFunction(() => [...document.querySelectorAll('.tavrik-link-description')].filter((d) => d.textContent === 'Open website').length === 12);
});

test('answers fill the card as data only, and a wrong generation waits for the limit', async () => {
  await editor.page.clock.install();
  const note = 'https://news.example/story\n\nAfter the link.\n';
  await editor.clear();
  await edit(editor, note, { unchanged: true });
  await editor.page.waitForFunction(() => window.__posted.some((t) => JSON.parse(t).type === 'link-preview'));
  let [request] = await requests(editor);
  // Another generation is ignored; the request ends by its 15 s limit.
  await answer(editor, request, { html: '<title>Wrong</title>' }, request.generation + 1);
  await editor.page.clock.runFor(14000);
  assert.equal((await cards(editor))[0].description, 'Loading preview…');
  await editor.page.clock.runFor(1500);
  await editor.page.waitForFunction(() => document.querySelector('.tavrik-link-description')?.textContent === 'Open website');

  // A page with metadata: texts go in as text, the picture is asked for.
  const html = [
    '<html><head><title>Ignored</title>',
    '<meta property="og:title" content="&lt;img src=x onerror=alert(1)&gt; Big   news">',
    '<meta name="description" content="What   happened.">',
    '<meta property="og:site_name" content="News">',
    '<meta property="og:image" content="/pic.png">',
    '<meta property="og:image:secure_url" content="javascript:alert(1)">',
    '</head><body><script>window.__ran = true</script></body></html>',
  ].join('');
  const other = 'https://news.example/other\n\nAfter the link.\n';
  await editor.clear();
  await edit(editor, other, { unchanged: true });
  await editor.page.waitForFunction(() => window.__posted.some((t) => JSON.parse(t).type === 'link-preview'));
  [request] = await requests(editor);
  await answer(editor, request, { html, url: 'https://news.example/other' });
  await editor.page.waitForFunction(() => window.__posted.filter((t) => JSON.parse(t).type === 'link-preview').length === 2);
  const image = (await requests(editor))[1];
  assert.deepEqual([image.href, image.name], ['https://news.example/pic.png', 'image']);
  let shown = (await cards(editor))[0];
  assert.deepEqual([shown.title, shown.description, shown.site], ['<img src=x onerror=alert(1)> Big news', 'What happened.', 'News']);
  assert.equal(await editor.page.evaluate(() => document.querySelector('.tavrik-link-card img') === null && window.__ran === undefined), true);
  // A picture that is not a data URL of a picture is dropped.
  await answer(editor, image, { image: 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=' });
  await editor.page.waitForFunction(() => !document.querySelector('.tavrik-link-card img'));
  shown = (await cards(editor))[0];
  assert.equal(shown.image, null);
  await editor.page.clock.runFor(16000);
});

test('a picture arrives as a data URL', async () => {
  const note = 'https://pics.example/a\n';
  await editor.clear();
  await edit(editor, note, { unchanged: true });
  await editor.page.waitForFunction(() => window.__posted.some((t) => JSON.parse(t).type === 'link-preview'));
  const [request] = await requests(editor);
  await answer(editor, request, { oembed: { title: 'A photo', type: 'photo', url: 'https://pics.example/a.png', author_name: 'Ann' } });
  await editor.page.waitForFunction(() => window.__posted.filter((t) => JSON.parse(t).type === 'link-preview').length === 2);
  const picture = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGP4DwABAQEANl9ngAAAAABJRU5ErkJggg==';
  await answer(editor, (await requests(editor))[1], { image: picture });
  await editor.page.waitForFunction(() => !!document.querySelector('.tavrik-link-media img'));
  const shown = (await cards(editor))[0];
  assert.deepEqual([shown.title, shown.image], ['A photo', picture]);
});

test('Backspace after a card removes the link paragraph, and a pasted address adds two paragraphs', async () => {
  const note = 'Intro words.\n\nhttps://cards.example/gone\n\nNext words here.\n\nTail words.\n';
  await edit(editor, note, { unchanged: true });
  await editor.page.waitForFunction(() => document.querySelectorAll('.tavrik-link-card').length === 1);
  const text = await checkEdit(editor, note, { at: 'Next', where: 'start', keys: ['Backspace'], also: ['cards.example'] });
  assert.equal(text, 'Intro words.\n\nNext words here.\n\nTail words.\n');
  assert.equal(await editor.page.evaluate(() => document.querySelectorAll('.tavrik-link-card').length), 0);

  const pasted = await checkEdit(editor, 'Intro words.\n\nReplace me.\n\nTail words.\n', {
    at: 'Replace', where: 'start', to: ['me.', 'end'],
    then: (e) => paste(e, { text: '  https://paste.example/page  ' }),
  });
  assert.equal(pasted, 'Intro words.\n\n<https://paste.example/page>\n\nTail words.\n');
  await editor.page.waitForFunction(() => document.querySelectorAll('.tavrik-link-card').length === 1);
  // The caret waits in the new empty paragraph.
  await editor.page.keyboard.type('Z');
  await editor.page.waitForFunction(() => window.tavrikEditor.getMarkdown() === 'Intro words.\n\n<https://paste.example/page>\n\nZ\n\nTail words.\n');
});

test('markdown mode draws no cards and leaves Backspace alone; a read-only page has no delete button', async () => {
  const note = 'https://cards.example/mode\n\nNext words here.\n';
  await edit(editor, note, { unchanged: true });
  await editor.page.waitForFunction(() => document.querySelectorAll('.tavrik-link-card').length === 1);
  assert.equal((await cards(editor))[0].remove, true);
  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(true));
  await editor.page.waitForFunction(() => document.querySelectorAll('.tavrik-link-card').length === 1 && !document.querySelector('.tavrik-link-actions'));
  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(false));

  // A canvas card keeps its visual editor in markdown mode.
  const card = await openPage(browser.browser, { scope: 'canvas' });
  try {
    await card.page.evaluate(() => window.tavrikEditor.setSettings({ editor_mode: 'markdown' }));
    await card.load(3, note);
    await settled(card);
    assert.equal(await card.page.evaluate(() => document.querySelectorAll('.tavrik-link-card').length), 0);
    assert.deepEqual(await requests(card), []);
    const text = await edit(card, note, { loaded: true, at: 'Next', where: 'start', keys: ['Backspace'] });
    // The usual join (the kit writes the address it finds as an autolink).
    assert.match(text, /^<?https:\/\/cards\.example\/mode>?Next words here\.\n$/);
    const pasted = await edit(card, 'Replace me.\n', { at: 'Replace', where: 'start', to: ['me.', 'end'], then: (e) => paste(e, { text: 'https://paste.example/x' }) });
    assert.match(pasted, /^<?https:\/\/paste\.example\/x>?\n$/, 'no second paragraph');
  } finally {
    await card.close();
  }
});

test('a switch draws the cards of the note shown alone, and a note shown again asks for no preview again', async () => {
  const page = await openPage(browser.browser);
  const note = (name) => `https://tavrik-asset.localhost/notebook-0123456789abcdef/Cards/${name}%2Emd`;
  const texts = { a: 'https://a.example/one\n\nNote A.\n', b: 'https://b.example/two\n\nNote B.\n' };
  try {
    await page.page.evaluate(() => {
      window.__drawn = [];
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) {
            if (!(node instanceof Element)) continue;
            const found = node.matches('.tavrik-link-card') ? [node] : [...node.querySelectorAll('.tavrik-link-card')];
            for (const card of found) window.__drawn.push(card.querySelector('a.tavrik-link-content').getAttribute('href'));
          }
        }
      }).observe(document.getElementById('editor'), { childList: true, subtree: true });
    });
    // A, then B and A again: each time its tab is open, then new texts.
    const visits = [['a', 'https://a.example/one'], ['b', 'https://b.example/two'], ['a', 'https://a.example/one'], ['b', 'https://b.example/two']];
    let generation = 1;
    for (const [name, href] of visits) {
      await page.page.evaluate(() => { window.__drawn.length = 0; });
      await page.load(generation++, texts[name], note(name));
      await page.page.waitForFunction((h) => document.querySelector('.tavrik-link-card a')?.getAttribute('href') === h, href);
      const drawn = await page.page.evaluate(() => window.__drawn.slice());
      assert.deepEqual([...new Set(drawn)], [href], `cards drawn for ${name}`);
      // Asked for when first shown, and answered.
      const asked = (await requests(page)).filter((m) => m.href === href);
      assert.equal(asked.length, 1, `requests for ${href}`);
      if (!(await page.page.evaluate(() => document.querySelector('.tavrik-link-description')?.textContent === 'Open website'))) {
        await answer(page, asked[0], {});
        await page.page.waitForFunction(() => document.querySelector('.tavrik-link-description')?.textContent === 'Open website');
      }
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

// An editor of its own, edited by transactions: after each edit, the link
// paragraphs worked out from the document before must be those of a look
// at every block.
const FOLLOWING = `import { VisualEditor } from '../src/editor.js';
import { allLinkParagraphs, linkParagraphs } from '../src/links.js';
import { TextSelection } from '@milkdown/kit/prose/state';

let visual = null;
window.followingLinks = {
  async create() {
    visual = new VisualEditor(document.getElementById('editor'), {});
    await visual.create();
  },
  // Loads \`text\`, then makes each edit ([kind, index of a top-level
  // block]) and gives, after each, the paragraphs found both ways.
  run(text, edits) {
    visual.replaceAll(text, '\\n');
    visual.finishLoad();
    const view = visual.view;
    const start = (doc, index) => {
      let pos = 0;
      for (let i = 0; i < Math.min(index, doc.childCount); i++) pos += doc.child(i).nodeSize;
      return pos;
    };
    const results = [];
    linkParagraphs(view.state.doc);
    for (const [kind, given] of edits) {
      const { doc } = view.state;
      // A place in the document, the first block not joined to what is before it.
      const index = Math.max(kind === 'join' ? 1 : 0, given % doc.childCount);
      const at = start(doc, index);
      const node = doc.child(index);
      const tr = view.state.tr;
      if (kind === 'type') tr.setSelection(TextSelection.create(doc, at + 1)).insertText('x');
      else if (kind === 'delete') tr.delete(at, at + node.nodeSize);
      else if (kind === 'link') tr.insert(at, visual.parse('https://pasted.example/' + index, '\\n').doc.content);
      else if (kind === 'unlink') tr.setSelection(TextSelection.create(doc, at + 1)).insertText('see ');
      else if (kind === 'join') tr.delete(at - 1, at + 1);
      view.dispatch(tr);
      const now = view.state.doc;
      results.push({ kind, index, following: linkParagraphs(now), whole: allLinkParagraphs(now) });
    }
    return results;
  },
};
`;

test('the link paragraphs of an edited document are those of a look at every block', async () => {
  const { browser: own, close } = await launch();
  try {
    const { context, opened } = await entryPage(own, FOLLOWING, 'following-links');
    await opened.evaluate(() => window.followingLinks.create());
    const blocks = (count, link) => Array.from({ length: count }, (_, i) => (link(i) ? `https://site.example/${i}` : `Words of block ${i}.`));
    const column = ['<!-- tavrik:columns -->', '<!-- tavrik:column width=50 -->', 'https://left.example/', '<!-- tavrik:column width=50 -->', 'Right words.', '<!-- tavrik:columns-end -->'].join('\n\n');
    const notes = [
      ['links among words', blocks(40, (i) => i % 3 === 0).join('\n\n')],
      ['a link in a column', [...blocks(10, (i) => i % 2 === 0), column, ...blocks(10, (i) => i % 4 === 1)].join('\n\n')],
      // Near the limit of 100: pasted links pass it; past it nothing is known.
      ['links near the limit', blocks(120, (i) => i < 99 || i > 110).join('\n\n')],
    ];
    const edits = [['type', 3], ['link', 5], ['unlink', 0], ['delete', 9], ['join', 12], ['link', 0], ['link', 30], ['type', 25], ['delete', 0], ['unlink', 6], ['link', 2], ['delete', 1]];
    for (const [name, text] of notes) {
      for (const { kind, index, following, whole } of await opened.evaluate(([t, e]) => window.followingLinks.run(t, e), [text + '\n', edits])) {
        assert.deepEqual(following, whole, `${name}, after ${kind} at ${index}`);
      }
    }
    await context.close();
  } finally {
    await close();
  }
});
