// The parser state that turns the kit's Markdown tree into editor nodes.
// The kit's own finds each Markdown node's editor type by copying
// every node and mark type of the schema into a new list and testing them in
// turn, for every node of the tree: a good part of reading a note. The same
// search, in the same order, over a list made once per schema; a node no
// type takes goes to the kit's own step, which reports it.
import { ParserState } from '@milkdown/kit/transformer';

const parserTypes = new WeakMap();
export function parserState(schema) {
  let types = parserTypes.get(schema);
  if (!types) {
    types = Object.values({ ...schema.nodes, ...schema.marks });
    parserTypes.set(schema, types);
  }
  const state = new ParserState(schema);
  const next = state.next;
  state.next = (nodes = []) => {
    for (const node of [nodes].flat()) {
      const type = types.find((x) => x.spec.parseMarkdown.match(node));
      if (type) type.spec.parseMarkdown.runner(state, node, type);
      else next(node);
    }
    return state;
  };
  return state;
}
