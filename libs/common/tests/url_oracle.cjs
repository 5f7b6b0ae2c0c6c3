// Reads a JSON array of [input, base-or-null] pairs on standard input and
// writes, for each, the href that node's URL gives, or null when it refuses.
'use strict';
let text = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { text += chunk; });
process.stdin.on('end', () => {
  const out = JSON.parse(text).map(([input, base]) => {
    try {
      return base === null ? new URL(input).href : new URL(input, base).href;
    } catch (e) {
      return null;
    }
  });
  process.stdout.write(JSON.stringify(out));
});
