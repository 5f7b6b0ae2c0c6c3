// A plain text search over the documents of one notebook folder: the first
// line of each note or canvas (its raw text, metadata comments and Markdown
// syntax included, a canvas in its JSON form) that contains the query, or
// else the document's path. The query is trimmed and lower-cased (full
// Unicode mappings); a line matches when its lower-cased form contains it.
//
// Synchronous; only notes() touches the disk, on the caller's thread,
// without a lock.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_notebook/path.h"

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_core::search {

using tavrik_common::Result;
using tavrik_notebook::NotebookPath;

// Characters of the matching line kept in a snippet, without any "…".
inline constexpr std::size_t SNIPPET_CHARACTERS = 180;

struct NoteMatch {
    NotebookPath path;
    // The first matching line, trimmed and cut to SNIPPET_CHARACTERS; none
    // when only the path matched.
    std::optional<std::string> snippet;

    friend bool operator==(const NoteMatch&, const NoteMatch&) = default;
};

std::ostream& operator<<(std::ostream& out, const NoteMatch& match);

// The matches among the notebook's documents, in scan order, at most
// `limit`. A limit of zero or a blank query gives an empty list without
// touching the disk. Documents are read whole, without a size limit; one
// that cannot be read (a link in its place, not UTF-8, ...) can still match
// by its path. Fails only with the errors of Notebook::open and scan.
Result<std::vector<NoteMatch>> notes(const std::filesystem::path& folder, std::string_view query, std::size_t limit);

// The match of one document: its first line that holds the query, else its
// path (the display form, "Journal/2024-01.md"); none for neither and for a
// blank query.
std::optional<NoteMatch> matches_text(const NotebookPath& path, std::string_view text, std::string_view query);

} // namespace tavrik_core::search
