// Links from a note to another document: the target a document dragged
// onto the note gets (a relative link inside one notebook, a "file:" address
// across notebooks), its Markdown text, and which document of a listed
// notebook a followed "file:" address names. Pure functions; any thread.
#pragma once

#include "tavrik_notebook/path.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class QUrl;

namespace tavrik_desktop::workspace::web_editor {

using tavrik_notebook::NotebookPath;

// The link target for `dragged` of the notebook at `dragged_root` dropped
// onto `document` of the notebook at `root`. None for the document itself
// (same absolute path); inside one notebook (roots equal component by
// component) the relative link from the document's folder; otherwise
// file_address of the dragged document's absolute path. None when no link
// can be formed (a component that is not UTF-8).
std::optional<std::string> dropped_document_href(const std::filesystem::path& root, const NotebookPath& document,
    const std::filesystem::path& dragged_root, const NotebookPath& dragged);

// The "file:" address of an absolute path, with "(" and ")" written "%28"
// and "%29" so that the address can stand inside a Markdown link. None for a
// path that is not absolute or not valid UTF-8.
std::optional<std::string> file_address(const std::filesystem::path& absolute);

// "[" + `title` with each of \ [ ] * _ ` ~ < > & escaped by a backslash +
// "](" + `target` + ")".
std::string markdown_document_link(std::string_view title, std::string_view target);

// The document a followed "file:" address names inside the notebook at
// `root`: the same host as the root's directory address, a path that begins
// with the root's encoded path byte for byte, and a rest that decodes as
// UTF-8 into a valid notebook path. None otherwise. Whether the notebook
// holds that document is the caller's question.
std::optional<NotebookPath> linked_document_path(const std::filesystem::path& root, const QUrl& address);

} // namespace tavrik_desktop::workspace::web_editor
