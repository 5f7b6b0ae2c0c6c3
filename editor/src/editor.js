// The visual editor: the editor kit with the features the page uses, the
// identity comments, the serialisation cache and host-text applications.
import { CrepeBuilder } from '@milkdown/crepe/builder';
import { cursor } from '@milkdown/crepe/feature/cursor';
import { listItem } from '@milkdown/crepe/feature/list-item';
import { placeholder } from '@milkdown/crepe/feature/placeholder';
import { editorViewCtx, parserCtx, serializerCtx, editorStateOptionsCtx, prosePluginsCtx, schemaCtx } from '@milkdown/kit/core';
import { $prose, $remark } from '@milkdown/kit/utils';
import { EditorState, Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';
import { Slice } from '@milkdown/kit/prose/model';
import { isIdentityComment } from './markdown.js';
import { scope, text } from './host.js';

// Paragraphs that hold nothing but an identity comment come back as raw HTML,
// which the editor keeps as an atom and writes back verbatim.
const identityRemark = $remark('tavrikIdentityComments', () => () => (tree) => {
  const visit = (node) => {
    // The kit's image schema wants a text title; Markdown images often have none.
    if ((node.type === 'image' || node.type === 'imageReference') && node.title == null) node.title = '';
    if (!Array.isArray(node.children)) return;
    node.children = node.children.map((child) => {
      if (child.type === 'paragraph' && child.children?.length === 1 && child.children[0].type === 'text' && isIdentityComment(child.children[0].value)) {
        return { type: 'paragraph', children: [{ type: 'html', value: child.children[0].value.trim() }] };
      }
      visit(child);
      return child;
    });
  };
  visit(tree);
});

const identityKey = new PluginKey('TAVRIK_IDENTITY');
const identityDecorations = $prose(() => new Plugin({
  key: identityKey,
  props: {
    decorations(state) {
      const decorations = [];
      state.doc.descendants((node, pos) => {
        if (node.type.name !== 'paragraph') return true;
        if (node.childCount === 1 && node.firstChild.type.name === 'html' && isIdentityComment(node.firstChild.attrs.value)) {
          decorations.push(Decoration.node(pos, pos + node.nodeSize, { class: 'tavrik-identity-metadata' }));
        }
        return false;
      });
      return DecorationSet.create(state.doc, decorations);
    },
  },
}));

export class VisualEditor {
  constructor(root, { onTransaction }) {
    this.serialized = new WeakMap();
    this.onTransaction = onTransaction;
    const placeholderText = scope() === 'task'
      ? text('Add a task description…', 'Dodaj opis zadania…')
      : text('Start writing or press / to insert an element', 'Zacznij pisać lub naciśnij /, aby dodać element');
    this.builder = new CrepeBuilder({ root, defaultValue: '' });
    this.builder
      .addFeature(cursor, { virtual: false })
      .addFeature(listItem, {})
      .addFeature(placeholder, { text: placeholderText, mode: 'block' });
    const watch = $prose(() => new Plugin({
      key: new PluginKey('TAVRIK_TRANSACTIONS'),
      appendTransaction: (transactions, oldState, newState) => {
        if (transactions.some((tr) => tr.docChanged)) this.onTransaction?.(transactions, oldState, newState);
        return null;
      },
    }));
    this.builder.editor.use(identityRemark).use(identityDecorations).use(watch);
  }

  async create() {
    await this.builder.create();
  }

  get editor() {
    return this.builder.editor;
  }

  action(fn) {
    return this.builder.editor.action(fn);
  }

  get view() {
    return this.action((ctx) => ctx.get(editorViewCtx));
  }

  // Serialised once per document object.
  serialize(doc = this.view.state.doc) {
    let markdown = this.serialized.get(doc);
    if (markdown === undefined) {
      markdown = this.action((ctx) => ctx.get(serializerCtx))(doc);
      this.serialized.set(doc, markdown);
    }
    return markdown;
  }

  parse(markdown) {
    return this.action((ctx) => ctx.get(parserCtx))(markdown);
  }

  // Replaces the whole content in one transaction.
  replaceAll(markdown) {
    const doc = this.parse(markdown);
    if (!doc) throw new Error('The text could not be read');
    const view = this.view;
    view.dispatch(view.state.tr.replace(0, view.state.doc.content.size, new Slice(doc.content, 0, 0)));
  }

  // A new state with the same document and plugins: the undo history starts
  // empty.
  resetState() {
    this.action((ctx) => {
      const view = ctx.get(editorViewCtx);
      const options = ctx.get(editorStateOptionsCtx)({ schema: ctx.get(schemaCtx), doc: view.state.doc, plugins: ctx.get(prosePluginsCtx) });
      view.updateState(EditorState.create(options));
    });
  }

  // The smallest replacement that turns the content into the parsed text,
  // kept out of the undo history.
  applyDifference(markdown) {
    const view = this.view;
    const next = this.parse(markdown);
    if (!next) throw new Error('The text could not be read');
    const current = view.state.doc;
    const start = current.content.findDiffStart(next.content);
    if (start == null) return false;
    let { a: endA, b: endB } = current.content.findDiffEnd(next.content);
    const overlap = start - Math.min(endA, endB);
    if (overlap > 0) {
      endA += overlap;
      endB += overlap;
    }
    const tr = view.state.tr.replace(start, endA, next.slice(start, endB));
    tr.setMeta('addToHistory', false);
    view.dispatch(tr);
    return true;
  }

  setEditable(editable) {
    this.builder.setReadonly(!editable);
  }
}
