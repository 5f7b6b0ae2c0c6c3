// A Markdown note of a given size for the editor benchmarks.
#pragma once

#include <QtCore/QString>

// About `bytes` of a note made of a repeating section with headings,
// emphasis, links, tasks, quotes and code.
inline QString mixed_markdown_note(qsizetype bytes)
{
    const QString section = QStringLiteral(
        "## Section\n\nSome **bold** text, some _emphasis_, a [link](notes/other.md) and `code`.\n"
        "A second line of the paragraph with more words in it, to make it a realistic length.\n\n"
        "- [ ] an open task\n- [x] a finished task\n- a plain item\n\n> a quote\n\n"
        "```js\nconst x = 1;\n```\n\n");
    QString text = QStringLiteral("# Note\n\n");
    text.reserve(bytes + section.size());
    while (text.size() < bytes)
        text += section;
    return text;
}
