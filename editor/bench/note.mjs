// The benchmarks' note: about `bytes` of Markdown in the forms notes hold
// (headings, task lines, nested lists, tables, code, prose with links), each
// block with its identity line.
export function mixedNote(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const id = `blk_${i.toString(16).padStart(32, '0')}`;
    const line = `<!-- tavrik:block {"v":1,"id":"${id}"} -->`;
    let block;
    switch (i % 8) {
      case 0: block = `## Section ${i}`; break;
      case 1: block = `- [ ] Task number ${i} with a *title* <!-- tavrik:task {"v":3,"id":"tsk_${i.toString(16).padStart(32, '0')}"} -->`; break;
      case 2: block = `- item ${i}\n- another item\n  - nested item`; break;
      case 3: block = `| a | b |\n|---|--:|\n| ${i} | two |`; break;
      case 4: block = `~~~\ncode line ${i}\n~~~`; break;
      default: block = `Paragraph ${i}: ${'words of ordinary prose, '.repeat(5)}and a [link](https://example.com/${i}).`;
    }
    const text = `${block}\n${line}\n\n`;
    parts.push(text);
    size += text.length;
  }
  return parts.join('');
}
