// An esbuild plugin for the page bundle.
import { readFile } from 'node:fs/promises';
import path from 'node:path';

// The Markdown tree walker names each visit's function after its node, for
// stack traces, with a property definition per node and walk: most of the
// time of walking a note's tree (each note read walks it several times).
// The walk is the same without the names; a version whose code differs fails
// the build rather than going unchanged.
const NAMED_VISIT = /^( *)Object\.defineProperty\(visit, 'name', \{\n\s*value:\n\s*'node \(' \+ color\(node\.type \+ \(name \? '<' \+ name \+ '>' : ''\)\) \+ '\)'\n\s*\}\)\n/m;
export const unnamedVisits = {
  name: 'tavrik-unnamed-visits',
  setup(build) {
    build.onLoad({ filter: /[\\/]unist-util-visit-parents[\\/]lib[\\/]index\.js$/ }, async (args) => {
      const source = await readFile(args.path, 'utf8');
      if (!NAMED_VISIT.test(source)) throw new Error(`${args.path}: the visit naming to leave out was not found`);
      return { contents: source.replace(NAMED_VISIT, ''), loader: 'js', resolveDir: path.dirname(args.path) };
    });
  },
};
