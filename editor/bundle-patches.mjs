// esbuild plugins for the page bundle that take out work the Markdown
// libraries do for every node of every note they read, without changing what
// they read. Each names the code it replaces exactly: a version whose code
// differs fails the build rather than going unchanged.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

function patch(name, file, edits) {
  return {
    name,
    setup(build) {
      build.onLoad({ filter: file }, async (args) => {
        let source = await readFile(args.path, 'utf8');
        for (const [pattern, replacement] of edits) {
          if (!pattern.test(source)) throw new Error(`${args.path}: the code ${name} replaces was not found`);
          source = source.replace(pattern, replacement);
        }
        return { contents: source, loader: 'js', resolveDir: path.dirname(args.path) };
      });
    },
  };
}

const here = path.dirname(fileURLToPath(import.meta.url));

export const bundlePatches = [
  // The tree walker names each visit's function after its node, for stack
  // traces, with a property definition per node and walk; each note read is
  // walked several times.
  patch('tavrik-unnamed-visits', /[\\/]unist-util-visit-parents[\\/]lib[\\/]index\.js$/, [
    [/^ *Object\.defineProperty\(visit, 'name', \{\n\s*value:\n\s*'node \(' \+ color\(node\.type \+ \(name \? '<' \+ name \+ '>' : ''\)\) \+ '\)'\n\s*\}\)\n/m, ''],
  ]),
  // The tree builder hands each of a note's thousands of reader events a new
  // copy of its context; one context, whose text reader is that of the event
  // at hand, does the same (no handler keeps or adds to it).
  patch('tavrik-one-compile-context', /[\\/]mdast-util-from-markdown[\\/]lib[\\/]index\.js$/, [
    [/(\n *)events = prepared;\n/, '$1events = prepared;$1const shared = { ...context, sliceSerialize: undefined };\n'],
    [/\n( *)\/\/ Note: spread first, V8 has optimizations for object shape cloning\.\n *handler\[events\[index\]\[1\]\.type\]\.call\(\{\n *\.\.\.context,\n *sliceSerialize: events\[index\]\[2\]\.sliceSerialize\n *\}, events\[index\]\[1\]\);\n/,
      '\n$1shared.sliceSerialize = events[index][2].sliceSerialize;\n$1handler[events[index][1].type].call(shared, events[index][1]);\n'],
  ]),
  // After every transaction the tables package looks for tables to mend in
  // what changed, walking every top-level block of the note to find it (a
  // pass over a long note's blocks on each key). A change whose blocks hold
  // no table has no table to mend: the walk is left out for it.
  patch('tavrik-tables-where-changed', /[\\/]prosemirror-tables[\\/]dist[\\/]index\.js$/, [
    [/^/, `import { tablesUntouched } from ${JSON.stringify(path.join(here, 'src/table-align.js'))};\n`],
    [/\n(\s*)else if \(oldState\.doc != state\.doc\) changedDescendants\(oldState\.doc, state\.doc, 0, check\);\n/,
      '\n$1else if (oldState.doc != state.doc && !tablesUntouched(oldState.doc, state.doc)) changedDescendants(oldState.doc, state.doc, 0, check);\n'],
  ]),
  // The Markdown writer looks up the writer of every node and mark it
  // writes in a list of the schema's types that it builds afresh for each
  // lookup: a copy of all of them per node of the note written. The schema's
  // types do not change, so the list is built once; the lookup is the same.
  patch('tavrik-one-writer-list', /[\\/]@milkdown[\\/]transformer[\\/]lib[\\/]index\.js$/, [
    [/(\n\t*)const result = Object\.values\(\{\n\t*\.\.\.this\.schema\.nodes,\n\t*\.\.\.this\.schema\.marks\n\t*\}\)\.find\(\(x\) => \{\n(\t*)return x\.spec\.toMarkdown\.match\(node\);/,
      '$1this.tavrikTypes ??= Object.values({ ...this.schema.nodes, ...this.schema.marks });$1const result = this.tavrikTypes.find((x) => {\n$2return x.spec.toMarkdown.match(node);'],
  ]),
  // Before writing a text the Markdown writer goes through each of its
  // forty-odd patterns of characters to escape: whether the pattern applies
  // where the text stands (the constructs it is in, the nodes beside it),
  // then its expression over the text. Which patterns apply is kept for each
  // such place while one text of Markdown is written (the writer's state is
  // that text's), and an expression, which holds its one character, is not
  // run over a text without that character: it would find nothing there.
  patch('tavrik-escapes-where-they-apply', /[\\/]mdast-util-to-markdown[\\/]lib[\\/]util[\\/]safe\.js$/, [
    [/\n( *)while \(\+\+index < state\.unsafe\.length\) \{\n *const pattern = state\.unsafe\[index\]\n\n *if \(\n *!patternInScope\(state\.stack, pattern\) \|\|\n *!nodeInScope\(pattern\.beforeNode, config\.beforeNode\) \|\|\n *!nodeInScope\(pattern\.afterNode, config\.afterNode\)\n *\) \{\n *continue\n *\}\n/,
      `
$1const applying = tavrikApplyingPatterns(state, config)

$1while (++index < applying.length) {
$1  const pattern = applying[index]

$1  if (pattern.character.length === 1 && !value.includes(pattern.character)) {
$1    continue
$1  }
`],
    [/$/, `
function tavrikApplyingPatterns(state, config) {
  let kept = state.tavrikApplying
  if (!kept || kept.unsafe !== state.unsafe || kept.length !== state.unsafe.length) {
    kept = {unsafe: state.unsafe, length: state.unsafe.length, lists: new Map()}
    state.tavrikApplying = kept
  }
  const key = state.stack.join(',') + '|' + (config.beforeNode ? config.beforeNode.type : '') + '|' + (config.afterNode ? config.afterNode.type : '')
  let list = kept.lists.get(key)
  if (!list) {
    list = state.unsafe.filter((pattern) =>
      patternInScope(state.stack, pattern) &&
      nodeInScope(pattern.beforeNode, config.beforeNode) &&
      nodeInScope(pattern.afterNode, config.afterNode))
    kept.lists.set(key, list)
  }
  return list
}
`],
  ]),
  // The view matches a node's children from the end before each update, a
  // map entry for each child after the change: on every key, an entry for
  // each block of a long note after the caret. A mark on each matched child,
  // new for each matching, tells the same.
  patch('tavrik-marked-pre-matches', /[\\/]prosemirror-view[\\/]dist[\\/]index\.js$/, [
    [/\n(function preMatch\(frag, parentDesc\) \{\n *let curDesc = parentDesc, descI = curDesc\.children\.length, stack = \[\];\n *let fI = frag\.childCount, )matched = new Map, /,
      `
// The children preMatch matched, each marked with this matching's own token.
class PreMatched {
    constructor() { this.token = {}; }
    set(desc, index) { desc.tavrikPreMatch = this.token; desc.tavrikPreMatchIndex = index; }
    has(desc) { return desc.tavrikPreMatch === this.token; }
    get(desc) { return desc.tavrikPreMatch === this.token ? desc.tavrikPreMatchIndex : undefined; }
}
$1matched = new PreMatched, `],
  ]),
];
