// The CommonMark scanner behind the link functions. It parses the blocks a
// link can live in (block quotes with lazy lines, list items, paragraphs,
// headings) and those that hold no links (code, HTML, and with the
// extensions on metadata blocks, math and footnote definitions), collects
// the link reference definitions (first label wins), then parses the inline
// text of each paragraph, heading and table cell and reports every link
// element with its source range and the source range of its destination.
//
// Ranges come straight from the parse: a paragraph's text is the sequence
// of its lines' contents after the container markers, and every position in
// it maps back to the note.
#pragma once

#include "tavrik_core/links/links.h"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_core::links::detail {

enum class Syntax {
    // CommonMark with the note format's extensions.
    Extended,
    // CommonMark alone.
    Plain,
};

enum class Kind {
    InlineLink,
    InlineImage,
    // Full, collapsed or shortcut reference.
    ReferenceLink,
    ReferenceImage,
    Definition,
    Autolink,
    EmailAutolink,
    // "[[page]]" or "[[page|text]]", extensions only.
    WikiLink,
};

struct Element {
    Kind kind = Kind::InlineLink;
    // The whole element: "[" or "![" to the closing ")" or "]", a definition
    // from its "[" to the end of its destination or title, an autolink with
    // its angle brackets.
    ByteRange source;
    // Inline links, images and definitions: the destination as written.
    // References: the range of their definition's destination.
    ByteRange destination;
    // The destination with escapes and entities resolved (autolinks: the
    // address, "mailto:" before an e-mail address; wiki links: the page).
    std::string_view text;
    // Definitions: the label between the brackets, as written.
    std::string_view label;
};

// Receives the elements: every definition that counts first (in document
// order), then the inline elements in document order. Returning false stops
// the scan.
using Sink = std::function<bool(const Element&)>;

void scan(std::string_view text, Syntax syntax, const Sink& sink);

// Where the suffix of a destination written as `raw` begins in `raw`: the
// escape, character reference or byte that gives the first "?" or "#" of
// the unescaped destination; raw.size() when there is none.
std::size_t raw_suffix_start(std::string_view raw);

// For each line of the text that belongs to a paragraph, heading or table,
// the pair (line start, start of its inline text), in text order: what the
// container markers and indentation before the text are.
std::vector<std::pair<std::size_t, std::size_t>> inline_line_starts(std::string_view text, Syntax syntax);

} // namespace tavrik_core::links::detail
