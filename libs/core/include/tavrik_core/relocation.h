// A rename or move of a notebook entry in three steps, so that its slow part
// (reading every note for the links to rewrite) runs off the thread that owns
// the session:
//
//     auto request = session.begin_relocation(operation);      // owner's thread, no disk access
//     auto prepared = prepare_relocation(std::move(*request));  // any thread, reads only
//     auto report = session.commit_relocation(std::move(*prepared)); // owner's thread, I/O lock held
//
// Nothing is written before the commit, so a preparation that fails or is
// dropped leaves the notebook as it was. The commit writes what
// NotebookSession::apply of the same operation writes, in one call.
#pragma once

#include "tavrik_common/local_io.h"
#include "tavrik_core/links/pending.h"
#include "tavrik_core/links/rewrite.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrik_core {

using tavrik_common::Result;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;
using tavrik_notebook::Snapshot;

// `path` carried from under `from` to under `to`; none when it does not lie
// at or under `from` or its new path is refused.
std::optional<NotebookPath> carried(const NotebookPath& path, const NotebookPath& from, const NotebookPath& to);

// A rename or move the session accepted: where the entry is and where it
// goes, the notebook, and the session's tree when it was begun.
struct RelocationRequest {
    enum class Kind {
        Rename,
        Move,
    };
    Notebook notebook;
    NotebookPath entry;
    NotebookPath target;
    Kind kind = Kind::Rename;
    std::shared_ptr<const Snapshot> tree;
};

// The link patches a commit leaves to its caller, to be written after the
// move off the session's thread (write_deferred_patches), and the record of
// the move that lets the next opening finish them should the process end
// before they are written.
struct DeferredPatches {
    std::optional<Notebook> notebook;
    // The move's entry and target.
    NotebookPath entry;
    NotebookPath target;
    std::vector<links::Patch> patches;
    std::optional<links::PendingPatches> pending;
};

// A request with its link patches and what the window needs after the move.
struct PreparedRelocation {
    RelocationRequest request;
    // links::prepare_inner of the move, every moved note patched too.
    std::vector<links::Patch> patches;
    // The request's tree with the entry at its new place.
    std::shared_ptr<const Snapshot> moved_tree;
    // Every document of the request's tree at or under the entry, with its
    // path after the move, in the tree's order.
    std::vector<std::pair<NotebookPath, NotebookPath>> moved_documents;
    // Set by the caller before the commit: the commit then writes only the
    // open note's patch, and leaves the others, with their record, here.
    std::shared_ptr<DeferredPatches> deferred;
};

// Reads the notebook's notes and task files for the links to rewrite and
// computes the tree after the move. Any thread; takes no lock and writes
// nothing. The errors of links::prepare_inner; the move is then refused.
Result<PreparedRelocation> prepare_relocation(RelocationRequest request);

// Writes the deferred patches one at a time, each with the notebook I/O lock
// of `io` held around it, so that a writer waiting for the lock waits for one
// note at most; a note that stayed where it was, or a task file, changed
// since its preparation is rewritten again from its current text first, as
// the commit does (a moved note's save merges the change, or reports its
// conflict). Then the record goes. The warning as links::commit gives it for all of them; none
// when every patch was written. Any thread.
std::optional<std::string> write_deferred_patches(DeferredPatches& deferred, tavrik_common::LocalIo& io);

// `tree` with the entry at `from` and its subtree carried to `to`, placed
// among its new siblings as Notebook::scan orders them (folders before
// documents, each group by name bytes); `unreadable` folders follow too.
// The tree itself unchanged when `from` is not listed or `to` is refused
// for one of the carried entries.
Snapshot relocated_tree(const Snapshot& tree, const NotebookPath& from, const NotebookPath& to);

} // namespace tavrik_core
