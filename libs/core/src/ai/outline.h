// The heading outline of a note, as get_document_info reports it. Pure text
// work, callable from any thread. Built into the note preview's cmark-gfm
// bundle (see preview.cmake).
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_core::ai::outline {

struct Heading {
    // 1 to 6.
    unsigned level = 1;
    // Where the heading starts in the note, in UTF-8 bytes: its "#" or the
    // first character of its first line (a setext heading).
    std::size_t offset = 0;
    // The text of its text runs and inline code, a blank for each line break.
    std::string text;

    friend bool operator==(const Heading&, const Heading&) = default;
};

std::ostream& operator<<(std::ostream& out, const Heading& heading);

// The headings in document order, as CommonMark with tables,
// strikethrough, task lists, footnotes and smart punctuation
// reads them, together with the note format's other extensions: a leading
// "---" or "+++" metadata block holds no heading; a trailing attribute block
// ("# A {#id}"), "$…$" and "$$…$$" math, footnote references and HTML give
// no text; "^x^" gives "x"; a wiki link "[[page]]" gives "page" and
// "[[page|text]]" gives "text". Never fails.
std::vector<Heading> headings(std::string_view markdown);

} // namespace tavrik_core::ai::outline
