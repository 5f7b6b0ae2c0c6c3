// The Markdown form of a note: the line scanner that turns note text into a
// Document, its line recognisers, the one-line metadata comments that carry
// document, block and task identifiers, and the writer that adds the missing
// ones while copying every other byte.
//
// Pure text work: no errors, no shared state, callable from any thread. Texts
// are UTF-8 and every offset is a byte offset. "Whitespace" is the Unicode
// White_Space property unless ASCII is said.
#pragma once

#include "tavrik_document/document.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_markdown {

// One line of a note. `text` leaves out the "\n" and a "\r" before it (or a
// lone "\r" ending the text); `start`..`end` covers the terminator.
struct Line {
    std::string_view text;
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const Line&, const Line&) = default;
};

// Lines are contiguous; an empty text has none, and a final "\n" makes no
// empty last line.
std::vector<Line> lines(std::string_view text);

// The comment prefix of every line the note format writes for its own use,
// and the former prefix that readers still accept (both 12 bytes).
inline constexpr std::string_view COMMENT_PREFIX = "<!-- tavrik:";
inline constexpr std::string_view LEGACY_COMMENT_PREFIX = "<!-- bexand:";

// The former comment prefix: every "<!-- bexand:" becomes "<!-- tavrik:".
// Both are 12 bytes, so no offset moves. In place:
void normalize_legacy_metadata(std::string& text);
// For read-only callers: `text` itself when it holds no former prefix,
// otherwise a rewritten copy kept in `storage`.
std::string_view normalize_legacy_metadata(std::string_view text, std::string& storage);

// ----- Line recognisers; each takes a line's text without its terminator.

// "<", ">", "|" or ":::" after leading whitespace.
bool raw_syntax(std::string_view line);

struct HeadingLine {
    std::uint8_t level = 1;
    std::string_view text; // trimmed, trailing "#" run removed

    friend bool operator==(const HeadingLine&, const HeadingLine&) = default;
};
std::optional<HeadingLine> heading(std::string_view line);

enum class ListMarker { Bullet, Ordered };
struct ListContent {
    ListMarker marker = ListMarker::Bullet;
    std::string_view content; // after the marker, leading whitespace removed

    friend bool operator==(const ListContent&, const ListContent&) = default;
};
std::optional<ListContent> list_content(std::string_view line);
bool is_list_item(std::string_view line);

// A checkbox item's task ("[ ] ", "[x] " or "[X] " first), with an inline task
// marker split off the title; without identifier. Takes list-item content.
std::optional<tavrik_document::Task> task(std::string_view content);

struct Fence {
    std::string_view fence; // the run of three or more "`" or "~"
    std::string_view info;  // the rest, trimmed

    friend bool operator==(const Fence&, const Fence&) = default;
};
std::optional<Fence> opening_fence(std::string_view line);
// Exactly the fence's run, then whitespace only.
bool closes_fence(std::string_view line, std::string_view fence);

// ----- Metadata lines: "<!-- tavrik:<kind> {"v":1,"id":"..."} -->".

enum class MetadataKind { Document, Block, Task };
// "document", "block", "task".
std::string_view kind_word(MetadataKind kind);

struct Metadata {
    std::string id;
    MetadataKind kind = MetadataKind::Block;

    friend bool operator==(const Metadata&, const Metadata&) = default;
};

// Reads one metadata line (surrounding whitespace allowed); nothing when the
// line is not one.
std::optional<Metadata> parse_metadata(std::string_view line);

// Attaches a block or task line that starts where the last block ends (no
// blank line between): sets the identifier unless one is there, sets
// `has_marker` and extends the span to `end`. A task line attaches to a Task
// block only; a document line never attaches. True when attached.
bool attach_metadata(std::vector<tavrik_document::Block>& blocks, const Metadata& metadata, std::size_t start,
    std::size_t end);

// The metadata line's text, without line terminator.
std::string marker(MetadataKind kind, std::string_view id);

// The exact text to insert at `offset` so that `lines` stand as whole lines:
// "\r\n" when `text` holds one anywhere, "\n" otherwise.
std::string metadata_insertion(std::string_view text, std::size_t offset, const std::vector<std::string>& lines);

// ----- The note form.

// Scans the note into blocks; never fails.
tavrik_document::Document parse(std::string text);
// Gives the document, every block and every task block lacking an identifier
// a fresh one; `has_marker` flags stay, so `serialize` writes exactly those.
void assign_missing_ids(tavrik_document::Document& document);
// `original` with the missing metadata lines inserted; byte for byte
// `original` when nothing is missing.
std::string serialize(const tavrik_document::Document& document);

// The note without its metadata, cover, icon and task-list lines, for
// read-only previews; fenced content is kept.
std::string preview_source(std::string_view text);

} // namespace tavrik_markdown
