// Synchronising an open note without losing what is typed meanwhile: the
// document at the start of a synchronisation is kept with every step made
// since, and the synchronised text is taken in by undoing those steps,
// applying the remote changes and replaying the steps on top.
import { ChangeSet } from '@milkdown/kit/prose/changeset';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { ReplaceStep, Transform } from '@milkdown/kit/prose/transform';
import { Slice } from '@milkdown/kit/prose/model';
import { $prose } from '@milkdown/kit/utils';

// A character is compared with its marks, a node by its type, attributes and
// marks: a change of form alone (a bold run, a heading level) is a change.
const ENCODER = {
  encodeCharacter: (char, marks) => JSON.stringify([char, marks.map((mark) => mark.toJSON())]),
  encodeNodeStart: (node) => JSON.stringify([node.type.name, node.attrs, node.marks.map((mark) => mark.toJSON())]),
  encodeNodeEnd: (node) => `/${node.type.name}`,
  compareTokens: (a, b) => a === b,
};

// The changes that turn document a into b ({fromA, toA, fromB, toB}).
export function tokenDifference(a, b) {
  const step = new ReplaceStep(0, a.content.size, new Slice(b.content, 0, 0));
  return ChangeSet.create(a, undefined, ENCODER).addSteps(b, [step.getMap()], 0).changes;
}

// Applies the changes from a to b to a transform that stands on a, last
// change first so that earlier positions stay valid.
function applyDifference(transform, changes, b) {
  for (let i = changes.length - 1; i >= 0; i--) {
    const change = changes[i];
    transform.replace(change.fromA, change.toA, b.slice(change.fromB, change.toB));
  }
}

export const SYNC_KEY = new PluginKey('TAVRIK_SYNC');

export class SyncRebase {
  constructor() {
    this.pending = null; // { base, canonical, steps: [{ step, inverse }] }
    this.plugin = $prose(() => new Plugin({
      key: SYNC_KEY,
      // The undo history keeps one item per step, so that a rebase can
      // give every recorded step its rebased form there.
      historyPreserveItems: true,
      appendTransaction: (transactions) => {
        if (!this.pending) return null;
        for (const tr of transactions) {
          tr.steps.forEach((step, i) => this.pending.steps.push({ step, inverse: step.invert(tr.docs[i]) }));
        }
        return null;
      },
    }));
  }

  get active() {
    return this.pending !== null;
  }

  begin(base, canonical) {
    this.pending = { base, canonical, steps: [] };
  }

  cancel() {
    this.pending = null;
  }

  // The document that the synchronised one gives once the local changes of
  // form (base against canonical) are kept.
  target(synced) {
    const { base, canonical } = this.pending;
    if (canonical.eq(synced)) return base;
    if (base.eq(canonical)) return synced;
    const toBase = new Transform(canonical);
    applyDifference(toBase, tokenDifference(canonical, base), base);
    const result = new Transform(base);
    const changes = tokenDifference(canonical, synced);
    for (let i = changes.length - 1; i >= 0; i--) {
      const change = changes[i];
      const from = toBase.mapping.map(change.fromA, 1);
      const to = change.fromA === change.toA ? from : Math.max(from, toBase.mapping.map(change.toA, -1));
      result.replace(from, to, synced.slice(change.fromB, change.toB));
    }
    return result.doc;
  }

  // Rebases the recorded steps onto `synced`; true on success. A failure
  // changes nothing and keeps the synchronisation pending.
  rebase(view, synced) {
    if (!this.pending) return false;
    let tr;
    const steps = this.pending.steps;
    try {
      const { base } = this.pending;
      const target = this.target(synced);
      tr = view.state.tr;
      for (let i = steps.length - 1; i >= 0; i--) tr.step(steps[i].inverse);
      if (!tr.doc.eq(base)) return false;
      if (!base.eq(target)) {
        applyDifference(tr, tokenDifference(base, target), target);
        if (!tr.doc.eq(target)) return false;
      }
      for (let i = 0, mapFrom = steps.length; i < steps.length; i++) {
        const mapped = steps[i].step.map(tr.mapping.slice(mapFrom));
        mapFrom--;
        if (!mapped || tr.maybeStep(mapped).failed) return false;
        tr.mapping.setMirror(mapFrom, tr.steps.length - 1);
      }
    } catch {
      return false;
    }
    this.pending = null;
    if (!tr.doc.eq(view.state.doc)) {
      view.dispatch(tr.setMeta('addToHistory', false).setMeta('rebased', steps.length));
    }
    return true;
  }
}
