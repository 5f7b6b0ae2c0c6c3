// Copying a long selection. The editor's own copy writes the selection's
// HTML and its Markdown text in the copy event, at once: over a 1 MB note
// that held the page for seconds, long enough for the host to give the page
// up. A long selection's copy is made here instead: the same HTML and the
// same text, written a run of blocks at a time between the page's turns, and
// handed to the host, which puts them on the clipboard. A short one is left
// to the editor.
import { Plugin, PluginKey, AllSelection } from '@milkdown/kit/prose/state';
import { DOMSerializer, Fragment } from '@milkdown/kit/prose/model';

// The selection size (in editor positions) from which a copy is made here.
export const LONG_COPY = 32 * 1024;
// How long one turn of the work may run.
const TURN_MS = 16;

// The elements the editor's copy wraps in their table parents when the
// copied HTML starts with one: such a copy is written in one go.
const WRAPPERS = {
  thead: ['table'], tbody: ['table'], tfoot: ['table'], caption: ['table'], colgroup: ['table'], col: ['table', 'colgroup'],
  tr: ['table', 'tbody'], td: ['table', 'tbody', 'tr'], th: ['table', 'tbody', 'tr'],
};

// The editor's copy takes the slice's content out of single wrappers that
// both of its ends are open in, and names them in the HTML's first element.
function unwrapped(slice) {
  const context = [];
  let { content, openStart, openEnd } = slice;
  while (openStart > 1 && openEnd > 1 && content.childCount === 1 && content.firstChild.childCount === 1) {
    openStart--;
    openEnd--;
    const node = content.firstChild;
    context.push(node.type.name, node.attrs !== node.type.defaultAttrs ? node.attrs : null);
    content = node.content;
  }
  return { content, openStart, openEnd, context };
}

const blocksOnly = (fragment) => {
  let blocks = fragment.childCount > 1;
  fragment.forEach((node) => { blocks = blocks && node.isBlock; });
  return blocks;
};

const unmarked = (fragment) => {
  let none = true;
  fragment.forEach((node) => { none = none && node.marks.length === 0; });
  return none;
};

const blocksOf = (fragment, from, to) => {
  const nodes = [];
  for (let i = from; i < to; i++) nodes.push(fragment.child(i));
  return nodes;
};

// What copies wrote of blocks, for the next copies of the same blocks (a
// block is a value: the same object is the same block): by the writer
// that wrote it, the HTML of each block and the Markdown text of each run
// of blocks by its first block.
const htmlByWriter = new WeakMap();
const textByWriter = new WeakMap();
const kept = (byWriter, writer) => {
  let blocks = byWriter.get(writer);
  if (!blocks) {
    blocks = new WeakMap();
    byWriter.set(writer, blocks);
  }
  return blocks;
};
const keptHtml = (serializer) => kept(htmlByWriter, serializer);
const keptText = (serialize) => kept(textByWriter, serialize);

// A block the Markdown text may be cut after or before: the kit writes a
// paragraph or heading with text the same wherever it stands, a blank line
// between it and its neighbours, and lists after it start their markers
// afresh (an empty paragraph at the end of a run would be left out, a list
// or code block beside a cut could be written otherwise).
const cuttable = (node) => (node.type.name === 'paragraph' || node.type.name === 'heading') && node.content.size > 0;

// The work of one copy: yields between steps and returns { text, html }.
// `serialize` is the kit's Markdown serialiser of a document node; `view`
// gives the editor's schema and clipboard props. `runBlocks`: the
// blocks written in one step.
export function* copyWork(view, slice, { serialize, runBlocks = 64 }) {
  view.someProp('transformCopied', (f) => { slice = f(slice, view); });
  const { schema } = view.state;
  const serializer = view.someProp('clipboardSerializer') || DOMSerializer.fromSchema(schema);
  const { content, openStart, openEnd, context } = unwrapped(slice);
  const doc = document.implementation.createHTMLDocument('title');
  const sliceAttribute = (first, wrappers = 0) => first.setAttribute('data-pm-slice', `${openStart} ${openEnd}${wrappers ? ` -${wrappers}` : ''} ${JSON.stringify(context)}`);

  let html = null;
  const runs = [];
  if (blocksOnly(content)) {
    // Blocks without marks are written each alone, as the editor writes them
    // one after another, and a block's HTML is kept for the next copy of it
    // (not the first block's, which names the slice).
    const alone = unmarked(content) ? keptHtml(serializer) : null;
    const written = (nodes) => {
      const wrap = doc.createElement('div');
      wrap.appendChild(serializer.serializeFragment(Fragment.from(nodes), { document: doc }));
      return wrap;
    };
    for (let at = 0; at < content.childCount; at += runBlocks) {
      const end = Math.min(at + runBlocks, content.childCount);
      let from = at;
      let part = '';
      if (at === 0) {
        const wrap = written(alone ? [content.child(0)] : blocksOf(content, 0, end));
        const first = wrap.firstChild;
        if (first && first.nodeType === 1 && WRAPPERS[first.nodeName.toLowerCase()]) break;
        if (first && first.nodeType === 1) sliceAttribute(first);
        part = wrap.innerHTML;
        from = alone ? 1 : end;
      }
      if (!alone && from < end) part = written(blocksOf(content, from, end)).innerHTML;
      for (let i = from; alone && i < end; i++) {
        const node = content.child(i);
        let block = alone.get(node);
        if (block === undefined) {
          block = written([node]).innerHTML;
          alone.set(node, block);
        }
        part += block;
      }
      runs.push(part);
      yield;
    }
    if (runs.length * runBlocks >= content.childCount) html = runs.join('');
  }
  if (html === null) html = wholeHtml(serializer, doc, content, sliceAttribute);
  yield;

  const text = yield* markdownText(view, slice, serialize, runBlocks);
  return { text, html };
}

// The editor's HTML of `content` in one go, wrapped as the editor wraps it.
function wholeHtml(serializer, doc, content, sliceAttribute) {
  const wrap = doc.createElement('div');
  wrap.appendChild(serializer.serializeFragment(content, { document: doc }));
  let first = wrap.firstChild;
  let wrappers = 0;
  let needs;
  while (first && first.nodeType === 1 && (needs = WRAPPERS[first.nodeName.toLowerCase()])) {
    for (let i = needs.length - 1; i >= 0; i--) {
      const wrapper = doc.createElement(needs[i]);
      while (wrap.firstChild) wrapper.appendChild(wrap.firstChild);
      wrap.appendChild(wrapper);
      wrappers++;
    }
    first = wrap.firstChild;
  }
  if (first && first.nodeType === 1) sliceAttribute(first, wrappers);
  return wrap.innerHTML;
}

// How many blocks of `content` from `at` are the kept run `nodes`, where a
// run written now would be those blocks (cut after them, or the last run
// when `last` may be): else 0. A run is cut at the first cuttable pair
// after runBlocks blocks, which the same blocks have where they had.
function sameRun(content, at, nodes, runBlocks, last) {
  const count = nodes.length;
  if (at + count > content.childCount) return 0;
  for (let i = 0; i < count; i++) if (content.child(at + i) !== nodes[i]) return 0;
  if (at + count === content.childCount) return last ? count : 0;
  return count >= runBlocks && cuttable(nodes[count - 1]) && cuttable(content.child(at + count)) ? count : 0;
}

// The text the editor's copy gives (the kit's Markdown of the slice's
// content as a document), written a run of blocks at a time where the runs
// can be cut (see cuttable), the runs joined by a blank line.
function* markdownText(view, slice, serialize, runBlocks) {
  const content = slice.content;
  const { schema } = view.state;
  const kitText = view.someProp('clipboardTextSerializer', (f) => f);
  if (content.childCount < 2 || !kitText) {
    return (kitText && kitText(slice, view)) || content.textBetween(0, content.size, '\n\n');
  }
  const written = (nodes) => {
    const node = schema.topNodeType.createAndFill(undefined, Fragment.from(nodes));
    return node ? serialize(node) : null;
  };
  const known = keptText(serialize);
  const parts = [];
  let run = [];
  for (let i = 0; i < content.childCount; i++) {
    if (!run.length) {
      const taken = known.get(content.child(i));
      const count = taken && taken.runBlocks === runBlocks ? sameRun(content, i, taken.nodes, runBlocks, parts.length > 0) : 0;
      if (count) {
        parts.push(taken.text);
        i += count - 1;
        continue;
      }
    }
    const node = content.child(i);
    run.push(node);
    const next = i + 1 < content.childCount ? content.child(i + 1) : null;
    if (next && run.length >= runBlocks && cuttable(node) && cuttable(next)) {
      const part = written(run);
      if (part === null) return kitText(slice, view);
      parts.push(part.replace(/\n$/, ''));
      known.set(run[0], { runBlocks, nodes: run, text: parts[parts.length - 1] });
      run = [];
      yield;
    }
  }
  if (!parts.length) return kitText(slice, view);
  // The last run is never cut off, so it is there unless it was kept.
  if (run.length) {
    const last = written(run);
    if (last === null) return kitText(slice, view);
    parts.push(last.replace(/\n$/, ''));
    known.set(run[0], { runBlocks, nodes: run, text: parts[parts.length - 1] });
  }
  return `${parts.join('\n\n')}\n`;
}

// The next turn of a work: a task of its own, as soon as the page has
// handled what came meanwhile (input, a frame due). A timer would be held
// back a few milliseconds each time once its chain is a few turns deep.
function nextTurn(turn) {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    turn();
  };
  channel.port2.postMessage(null);
}

// Runs `work` (a generator) a turn of about TURN_MS at a time, each turn a
// task of its own: the first one too, so that the task that began the work
// stays short, and the handing over of the result, which the caller does
// in the task that resolves it. Resolves with the work's result, or null
// when `cancelled()` turns true between turns.
export function runInTurns(work, cancelled = () => false) {
  return new Promise((resolve, reject) => {
    const turn = () => {
      if (cancelled()) {
        resolve(null);
        return;
      }
      const started = performance.now();
      try {
        for (;;) {
          const step = work.next();
          if (step.done) {
            nextTurn(() => resolve(cancelled() ? null : step.value));
            return;
          }
          if (performance.now() - started >= TURN_MS) break;
        }
      } catch (error) {
        reject(error);
        return;
      }
      nextTurn(turn);
    };
    nextTurn(turn);
  });
}

// The plugin that makes long copies and cuts. `serialize()` gives the kit's
// serialiser; `selectsAll(selection)` tells whether the selection stands for
// all of a note still being shown a piece at a time, and `whenShown()`
// resolves once it is all there; `begun()` is told when a copy is taken on,
// `copied(result)` takes { text, html }; `failed(error)` an error of the
// work. `longCopy()` gives the size from which a copy is made here,
// `runBlocks` the blocks written in one step.
//
// The host holds the clipboard for a copy begun and fills it when the copy
// comes: a paste meanwhile in another program waits for it. A paste into
// this page meanwhile takes the copy once it is made, as a paste of it
// (the page reading the clipboard would wait on the host, which waits on
// the page).
export function longCopyPlugin({ serialize, selectsAll, whenShown, begun = () => {}, copied, failed, longCopy = () => LONG_COPY, runBlocks }) {
  let current = 0; // the copy last begun: an earlier one still at work is dropped
  let making = null; // the promise of the copy at work, or null
  const take = (view, event, cut) => {
    const { selection } = view.state;
    if (selection.empty || !event.clipboardData || (cut && !view.editable)) return false;
    // All of a note still being shown is all of it: the copy waits for
    // the rest.
    const whole = selectsAll(selection);
    if (whole && cut) return false;
    if (!whole && selection.to - selection.from < longCopy()) return false;
    event.preventDefault();
    const copy = ++current;
    const cancelled = () => copy !== current || view.isDestroyed;
    const slice = whole ? null : selection.content();
    begun();
    if (cut) view.dispatch(view.state.tr.deleteSelection().scrollIntoView().setMeta('uiEvent', 'cut'));
    // A cut's copy is the user's even when the page has moved on since.
    const dropped = cut ? () => copy !== current : cancelled;
    const made = (whole ? whenShown() : Promise.resolve())
      .then(() => {
        if (dropped()) return null;
        const taken = slice ?? new AllSelection(view.state.doc).content();
        return runInTurns(copyWork(view, taken, { serialize: serialize(), runBlocks }), dropped);
      });
    making = made;
    made.then((result) => { if (result) copied(result); }, failed)
      .finally(() => { if (making === made) making = null; });
    return true;
  };
  return new Plugin({
    key: new PluginKey('TAVRIK_LONG_COPY'),
    props: {
      handleDOMEvents: {
        // A cut takes the selection out at once, as the editor's own cut
        // does (one step to undo), and makes the copy of what it took in
        // turns. All of a note still being shown is left to the editor: the
        // rest is not there to take out.
        copy: (view, event) => take(view, event, false),
        cut: (view, event) => take(view, event, true),
        paste(view, event) {
          if (!making) return false;
          event.preventDefault();
          const made = making;
          made.then((result) => {
            if (!result || view.isDestroyed) return;
            if (result.html) view.pasteHTML(result.html);
            else view.pasteText(result.text);
          }, () => {});
          return true;
        },
      },
    },
  });
}
