// Internal to the notebook library: the steps of the tree scan, shared by
// Notebook::scan and rescan_entry.
#pragma once

#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/fs.h"

#include <string_view>
#include <vector>

namespace tavrik_notebook::detail {

// Whether the scan lists a child of this name and type: no hidden name, a
// folder or a regular note or canvas.
bool listed_kind(std::string_view name, tavrik_platform::FileType type);
// The order of one folder's children in the scan: folders first, each group
// by name bytes.
bool listed_before(const Entry& a, const Entry& b);
// Lists the entries of `stack` (the last one first) and everything below its
// folders into `into`, in the scan's order; a folder that may not be read is
// named in `into.unreadable`. Any other failure to list a folder is returned.
VoidResult walk_listed(const Notebook& notebook, std::vector<Entry> stack, Snapshot& into);

} // namespace tavrik_notebook::detail
