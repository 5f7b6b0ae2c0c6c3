// The tree of a notebook brought up to date after one entry changed, without
// walking the rest of the notebook.
#pragma once

#include "tavrik_notebook/notebook.h"

#include <optional>

namespace tavrik_notebook {

// `tree`, the notebook's scan from before the entry at `path` appeared,
// vanished or was replaced (a trash, a restore), as Notebook::scan would give
// it now, looking only at that entry and what lies under it: the entry and
// its subtree leave the tree, and what the scan lists there now takes their
// place among its siblings. The rest of the tree is copied as it is. None
// when the tree cannot place what is there (the path is the root, or the
// entry's folder is not listed or could not be read): the caller scans the
// notebook. Errors: reading the entry fails otherwise than with not found
// (the errors of Notebook::resolve_existing and, below a folder, of scan).
// Takes no lock; a caller holds the notebook I/O lock as for scan.
Result<std::optional<Snapshot>> rescan_entry(const Notebook& notebook, const Snapshot& tree, const NotebookPath& path);

// Whether `tree` lists an entry of `kind` at `path`. A tree in the scan's
// order (Snapshot::entries) answers in logarithmic time; an entry not found
// so is looked for in the whole tree before the answer is no, so a tree in
// any other order is answered rightly too, only slower.
bool lists(const Snapshot& tree, const NotebookPath& path, EntryKind kind);

} // namespace tavrik_notebook
