// A long message crosses the host's channel in parts (see the host's
// message_parts.h): each part small, the parts of one message back to back,
// their stretches together the message's text; a short message goes whole.
// A long text from the host comes in parts too, and is taken only whole.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, settled, settledChange, waitFor } from './helpers.mjs';
import { mixedNote } from '../bench/note.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const PART = 65536;
const HEADER = /^tavrik-part (\d+) (\d+) (\d+)\n/;

// The texts handed to the channel since `from`, as messages: each whole one
// as it is, each parted one with its parts' headers and stretches.
function sentMessages(sent) {
  const messages = [];
  for (const text of sent) {
    const header = HEADER.exec(text);
    if (!header) {
      messages.push({ text, parts: [] });
      continue;
    }
    const [head, id, index, count] = header;
    const part = { id: Number(id), index: Number(index), count: Number(count), stretch: text.slice(head.length) };
    if (part.index === 0) messages.push({ text: '', parts: [] });
    const message = messages.at(-1);
    message.parts.push(part);
    message.text += part.stretch;
  }
  return messages;
}

const highSurrogate = (code) => code >= 0xd800 && code <= 0xdbff;
const lowSurrogate = (code) => code >= 0xdc00 && code <= 0xdfff;

test('a long message goes in parts that give it back whole, a short one whole', async () => {
  const editor = await openPage(browser.browser);
  const smile = '\u{1F600}';
  const cases = [
    ['as long as a part', 'a'.repeat(PART), 0],
    ['one longer', 'b'.repeat(PART + 1), 2],
    // The cut would fall between a surrogate pair's halves: the pair stays whole.
    ['a pair across the cut', `${'c'.repeat(PART - 1)}${smile}${'d'.repeat(PART)}`, 3],
    ['pairs throughout', smile.repeat(PART + 7), 3],
    ['a message of a few parts', JSON.stringify({ type: 'change', generation: 3, text: `é"\n\\${'e'.repeat(3 * PART)}` }), 4],
  ];
  for (const [name, text, parts] of cases) {
    await editor.clear();
    // A short message right after: it comes after every part.
    await editor.page.evaluate((t) => {
      window.tavrikHost.postMessage(t);
      window.tavrikHost.postMessage(JSON.stringify({ type: 'after' }));
    }, text);
    const sent = await editor.page.evaluate(() => window.__sent.slice());
    const messages = sentMessages(sent);
    assert.equal(messages.length, 2, name);
    assert.equal(messages[0].text, text, name);
    assert.equal(messages[0].parts.length, parts, name);
    assert.deepEqual(messages[1], { text: '{"type":"after"}', parts: [] }, name);
    for (const [i, part] of messages[0].parts.entries()) {
      assert.deepEqual([part.index, part.count, part.id], [i, parts, messages[0].parts[0].id], name);
      assert.ok(part.stretch.length <= PART && part.stretch.length > 0, `${name}: part ${i} of ${part.stretch.length}`);
      assert.ok(!highSurrogate(part.stretch.charCodeAt(part.stretch.length - 1)), `${name}: part ${i} ends in half a pair`);
      assert.ok(!lowSurrogate(part.stretch.charCodeAt(0)), `${name}: part ${i} begins with half a pair`);
    }
  }
  // Each parted message has an id of its own.
  await editor.clear();
  await editor.page.evaluate(() => {
    window.tavrikHost.postMessage('f'.repeat(65537));
    window.tavrikHost.postMessage('g'.repeat(65537));
  });
  const ids = sentMessages(await editor.page.evaluate(() => window.__sent.slice())).map((m) => m.parts[0].id);
  assert.equal(ids.length, 2);
  assert.ok(ids[1] > ids[0], String(ids));
  // The texts of the cases are no messages: the host would refuse them.
  await editor.page.evaluate(() => { window.__posted.length = 0; window.__earlier = []; });
  await editor.close();
});

test('a long note\'s edits, save and snapshot reply reach the host whole, with their fields', async () => {
  const editor = await openPage(browser.browser);
  const note = `${mixedNote(200 * 1024)}Last words\n`;
  await editor.load(4, note);
  await settled(editor);
  await editor.clear();
  await editor.page.evaluate(() => document.querySelector('.ProseMirror').focus());
  await editor.page.keyboard.press('Control+End');
  await editor.page.keyboard.type('Z');
  const change = await settledChange(editor);
  assert.ok(change.text.endsWith('Last wordsZ\n'), JSON.stringify(change.text.slice(-20)));
  assert.deepEqual([change.generation, change.scope, typeof change.keys], [4, 'document', 'number']);
  const parted = (messages) => messages.filter((m) => m.parts.length >= 3);
  // The key's report is an edit of the text the host holds; the save
  // gives the whole text, in parts.
  await editor.clear();
  await editor.page.keyboard.press('Control+s');
  const save = (await waitFor(editor, 'save')).filter((m) => m.type === 'save').at(-1);
  assert.equal(save.text, change.text);
  assert.deepEqual([save.generation, save.scope, typeof save.keys], [4, 'document', 'number']);
  assert.ok(parted(sentMessages(await editor.page.evaluate(() => window.__sent.slice()))).length > 0, 'the save came in parts');

  await editor.clear();
  const reply = await editor.page.evaluate(() => {
    window.tavrikDesktopSnapshot(4, 9, true, 0);
    return JSON.parse(window.__posted.filter((t) => JSON.parse(t).type === 'snapshot').at(-1));
  });
  const sent = parted(sentMessages(await editor.page.evaluate(() => window.__sent.slice())));
  assert.equal(sent.length, 1, 'the reply came in parts');
  assert.deepEqual(JSON.parse(sent[0].text), reply);
  assert.equal(reply.text, await editor.markdown());
  assert.deepEqual([reply.generation, reply.token, reply.keys > 0], [4, 9, true]);
  await editor.page.evaluate(() => window.tavrikEditor.setReadonly(false));
  await editor.close();
});

test('a text from the host in parts is taken only when every part came in order', async () => {
  const editor = await openPage(browser.browser);
  await editor.clear();
  const taken = await editor.page.evaluate(() => {
    const out = [];
    const take = (name) => (text) => out.push([name, text]);
    const give = (name, parts, id = 1) => {
      for (const [i, n, stretch, partId = id] of parts) window.tavrikHostText(partId, i, n, stretch);
      window.tavrikHostText(id, take(name));
    };
    give('whole', [[0, 3, 'ab'], [1, 3, '\u{1F600}'], [2, 3, 'c']]);
    give('one part', [[0, 1, 'd']], 2);
    give('a part missing', [[0, 3, 'a'], [2, 3, 'c']], 3);
    give('the last missing', [[0, 2, 'a']], 4);
    give('another text between', [[0, 2, 'a'], [0, 2, 'x', 9], [1, 2, 'b']], 5);
    give('a count that changes', [[0, 2, 'a'], [1, 3, 'b']], 6);
    give('nothing given', [], 7);
    give('whole again', [[0, 2, 'e'], [1, 2, 'f']], 8);
    return out;
  });
  assert.deepEqual(taken, [['whole', 'ab\u{1F600}c'], ['one part', 'd'], ['whole again', 'ef']]);
  const errors = (await editor.messages()).filter((m) => m.type === 'error');
  assert.equal(errors.length, 5);
  assert.ok(errors.every((m) => /did not come whole/.test(m.message)), JSON.stringify(errors));
  await editor.close();
});
