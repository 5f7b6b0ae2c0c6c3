// The texts a window shows for a document or folder of a notebook: its title
// (tabs, header, sidebar rows, search results) and its path label (tab
// tooltips, search result locations). Pure functions of the path; no Qt.
// Any thread.
#pragma once

#include "tavrik_notebook/path.h"

#include <string>

namespace tavrik_desktop::workspace {

// The file stem of a note or canvas ("Plan.canvas" → "Plan", "archive.tar.md"
// → "archive.tar"); the whole name of a folder or any other file; empty for
// the root. Bytes that are not UTF-8 become U+FFFD.
std::string note_title(const tavrik_notebook::NotebookPath& path);

// The parent folders, joined and ended by the platform's separator, then
// note_title ("Projekty/Plan.md" → "Projekty/Plan" here). Lossy UTF-8 as
// note_title.
std::string note_path_label(const tavrik_notebook::NotebookPath& path);

} // namespace tavrik_desktop::workspace
