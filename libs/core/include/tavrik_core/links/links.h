// Relative links between notes: finding the link destinations of a note with
// their exact byte ranges, percent-encoding, resolving a destination against
// the linking note, building the link text from one note to another, and
// listing the backlinks of a note.
//
// A link between notes is an ordinary relative Markdown link: the path from
// the linking note's folder to the target, steps joined with "/", ".." for
// each level up, every byte other than ASCII letters, digits and "-", ".",
// "/", "_", "~" percent-encoded. Only a *local* destination is ever resolved:
// its path part (before the first "?" or "#") is not empty, holds no ":" and
// does not start with "/". Web and mail addresses, anchors and absolute paths
// are left alone by everything here and in rewrite.h.
//
// Markdown is read by the module's own CommonMark scanner with the note
// format's extensions on (metadata blocks, math, wiki links, footnotes,
// tables): text in code spans, code blocks, HTML, math and metadata holds no
// links. Everything but backlinks() is pure text and path work: no disk, no
// lock, callable from any thread.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_core::links {

using tavrik_common::Result;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;

// Bytes [start, end) of a note's text.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - start; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One link destination of a note: where it is written (without angle
// brackets and title, backslash escapes included) and what it says
// (escapes resolved, entities decoded).
struct Destination {
    ByteRange range;
    std::string text;

    friend bool operator==(const Destination&, const Destination&) = default;
};

std::ostream& operator<<(std::ostream& out, const ByteRange& range);
std::ostream& operator<<(std::ostream& out, const Destination& destination);

// The destinations of inline links and images ("[a](b.md)", "![a](b.png)")
// and of link reference definitions ("[r]: other.md"; for a label defined
// twice only the first), sorted by range start, each range once. Reference
// links, autolinks and wiki links carry no destination of their own. Ranges
// are on character boundaries of valid UTF-8 text. Never fails.
std::vector<Destination> destinations(std::string_view text);

enum class ElementKind {
    // A link or image with its destination in parentheses.
    Inline,
    // A link reference definition.
    Definition,
};

// The destination inside one element whose source range is `element`: for a
// definition the first destination after its label's "]:"; for an inline
// link or image the destination after the "](" that a plain CommonMark parse
// of "[x](" + the rest of the element accepts as giving `destination` (so in
// "[![logo](img.png)](b.md)" the image's "](" is passed over for b.md).
// Container markers at the start of the element's later lines (block quote
// ">" and list indentation) are not part of the element's text. None when
// nothing fits; agrees with destinations() on every element it reports.
std::optional<ByteRange> destination_span(std::string_view text, ByteRange element, ElementKind kind,
    std::string_view destination);

// A destination split at its first "?" or "#": the path part before it and
// the suffix from it on (empty when there is none). Views into `destination`.
struct DestinationParts {
    std::string_view path;
    std::string_view suffix;
};
DestinationParts split(std::string_view destination);
// Whether the destination is local (see above).
bool is_local(std::string_view destination);

// Percent-encodes every byte but ASCII letters, digits and "-./_~":
// "My Note.md" -> "My%20Note.md", "ł" -> "%C5%82".
std::string encode(std::string_view text);
// "%" and two hexadecimal digits (either case) stand for that byte; "+"
// stays "+". None for a "%" without two hexadecimal digits after it, and
// for a result that is not valid UTF-8.
std::optional<std::string> decode(std::string_view text);
// Drops "." components and lets ".." remove the component before it; none
// when ".." would climb above the start (or above a root). Names, roots and
// drive prefixes are kept as they are. No file-system access.
std::optional<std::filesystem::path> normalize(const std::filesystem::path& path);

// The link text from the note at `from` to `target` (both notebook-relative
// or both absolute): ".." for each folder of the note's parent after the
// shared start, then the target's remaining components, joined with "/" and
// percent-encoded. a/b/n.md -> a/c/t.md gives "../c/t.md"; a/n.md -> a
// gives "". None when `from` has no parent or a component is not UTF-8.
std::optional<std::string> relative(const std::filesystem::path& from, const std::filesystem::path& target);

// What a local destination in the note at `note` points at: the note's
// folder joined with the decoded path part, normalised. None for a
// destination that is not local, not decodable or climbs too high.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& note, std::string_view destination);

// Whether some link of the note (inline, reference, autolink or wiki link
// "[[page]]"; images do not count) resolves to `target`. The note's path and
// the target are of one kind, as for relative(). Names compare byte for byte.
bool references_note(std::string_view text, const std::filesystem::path& note, const std::filesystem::path& target);

// The notes of the notebook that link to `target` (never `target` itself), as
// notebook-relative paths with "/" ("a/z.md"), sorted by bytes. Reads every
// note from disk; unsaved editor text is not seen. Fails with the first error:
// the scan's, a note that cannot be resolved (a link: "Symlinks cannot be used
// for notebook operations") or read, or invalid data for a note that is not
// UTF-8. Nothing partial is returned.
Result<std::vector<std::string>> backlinks(const Notebook& notebook, const NotebookPath& target);

} // namespace tavrik_core::links
