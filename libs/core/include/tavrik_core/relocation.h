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
#include <cstdint>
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

// A note as the preparation found it before reading it: a note whose size
// or time differ later was written meanwhile.
struct NoteStamp {
    NotebookPath path;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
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
    // The notes outside the entry as the preparation found them.
    std::vector<NoteStamp> stamps;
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
    // Every note of the request's tree outside the entry, stamped before
    // the notes were read.
    std::vector<NoteStamp> stamps;
    // Set by the caller before the commit: the commit then writes only the
    // open note's patch, and leaves the others, with their record, here.
    std::shared_ptr<DeferredPatches> deferred;
};

namespace detail {
struct RelocationInFlight;
}

// The disk part of a relocation the session committed
// (NotebookSession::start_relocation): the open note's unsaved text saved,
// the record of the patches, the move, the open note's patch, the recovery
// data moved along and the open document read at its new place. The other
// patches are left in the request's `deferred`, with their record, for
// write_deferred_patches. NotebookSession::finish_relocation takes its end in.
class RelocationWrite {
public:
    // Writes it all, unless the session ran it already. Any thread, once;
    // the caller holds the notebook I/O lock, so that the session, which
    // takes the write in under that lock, never meets it half done. A
    // process ended anywhere in it leaves the notebook before or after the
    // move, with the record the next opening finishes. Never throws.
    void run();
    // Tells the session's writes apart.
    std::uint64_t number() const;

private:
    friend class NotebookSession;
    explicit RelocationWrite(std::shared_ptr<detail::RelocationInFlight> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::RelocationInFlight> m_state;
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
// conflict). Then the record goes. A note outside the entry written since
// its stamp, which the preparation saw without a link into the move (typed
// in another window, written by the assistant), is read again and gets the
// rewrite too, should its new text point into the move. The warning as
// links::commit gives it for all of them; none when every patch was
// written. Any thread.
std::optional<std::string> write_deferred_patches(DeferredPatches& deferred, tavrik_common::LocalIo& io);

// `tree` with the entry at `from` and its subtree carried to `to`, placed
// among its new siblings as Notebook::scan orders them (folders before
// documents, each group by name bytes); `unreadable` folders follow too.
// The tree itself unchanged when `from` is not listed or `to` is refused
// for one of the carried entries.
Snapshot relocated_tree(const Snapshot& tree, const NotebookPath& from, const NotebookPath& to);

} // namespace tavrik_core
