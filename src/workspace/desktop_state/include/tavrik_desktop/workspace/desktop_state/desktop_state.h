// The desktop layout kept in "workspace.json": the sidebar's notebooks with
// their tabs, the last notebook or file, the user's order of entries inside
// folders and the canvas cameras. Plain C++: the reminder scan reads the
// file outside any window.
//
// Notebook roots and `last` are file-system paths; everything inside a
// notebook is a NotebookPath. Paths compare component by component
// (paths.h). Every operation here works on the window's own copy and never
// fails; a missing record, list or path makes it do nothing.
#pragma once

#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/section.h"

#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrik_desktop::workspace::desktop_state {

using tavrik_notebook::NotebookPath;

// The stored form of a tab: a document of the notebook, or a section.
struct SavedTab {
    struct Document {
        NotebookPath path;
        friend bool operator==(const Document&, const Document&) = default;
    };
    struct Section {
        workspace::Section section = workspace::Section::Tasks;
        friend bool operator==(const Section&, const Section&) = default;
    };

    std::variant<Document, Section> value;

    static SavedTab document(NotebookPath path) { return SavedTab { Document { std::move(path) } }; }
    static SavedTab section(workspace::Section section) { return SavedTab { Section { section } }; }
    // The document's path; null for a section tab.
    const NotebookPath* document_path() const;

    friend bool operator==(const SavedTab&, const SavedTab&) = default;
};

// One notebook of the sidebar.
struct NotebookState {
    // The notebook's canonical folder path.
    std::filesystem::path root;
    // In tab-strip order.
    std::vector<SavedTab> tabs;
    // The document open in the editor; none when a section was shown.
    std::optional<NotebookPath> active;
    // Shown when no document is active.
    Section section = Section::Tasks;

    friend bool operator==(const NotebookState&, const NotebookState&) = default;
};

// Horizontal offset, vertical offset, zoom.
using Camera = std::array<float, 3>;
// Canvas path → camera, in path order.
using CanvasViews = std::map<NotebookPath, Camera>;
// Notebook root → one flat list holding, for each folder the user ordered,
// that folder's children as a contiguous run.
using EntryOrder = std::map<std::filesystem::path, std::vector<NotebookPath>, PathLess>;
// Notebook root → its canvases' cameras.
using CanvasCameras = std::map<std::filesystem::path, CanvasViews, PathLess>;
// An old and a new document path, of a document that moved.
using PathPair = std::pair<NotebookPath, NotebookPath>;

// The error text of a path that cannot be written.
inline constexpr std::string_view INVALID_UTF8_PATH = "path contains invalid UTF-8 characters";

struct DesktopState {
    // The notebook root, or the full path of the Markdown file, open when
    // the state was last recorded.
    std::optional<std::filesystem::path> last;
    // In sidebar order; at most one record per root in normal use.
    std::vector<NotebookState> notebooks;
    EntryOrder entry_order;
    CanvasCameras canvas_views;

    // The record in `file`: the empty state when it does not exist; the
    // platform's error when it cannot be read, invalid data (from parse)
    // when it does not hold a record.
    [[nodiscard]] static tavrik_common::Result<DesktopState> load(const std::filesystem::path& file);
    // One strict pass over the text. Unknown keys are skipped at every level;
    // "last" and a notebook's "active" may be absent or null, "entry_order"
    // and "canvas_views" absent. Invalid data for: no "notebooks", a notebook
    // without "root", "tabs" or "section", a field given twice in the record
    // or in a notebook (a key repeated inside the two maps keeps its later
    // value), a tab that is neither a path string nor an object with a
    // "section" word, another section word, a notebook-relative path that
    // NotebookPath::make refuses, a camera that is not exactly three numbers,
    // anything but white space after the value. The record may also be an
    // array of last, notebooks[, entry_order[, canvas_views]].
    [[nodiscard]] static tavrik_common::Result<DesktopState> parse(std::string_view text);

    // The file's text, in the state files' pretty form (as
    // tavrik_common::write_pretty lays it out): keys "last", "notebooks",
    // then "entry_order" and "canvas_views" only when not empty; "last" and
    // "active" as null when empty; notebook-relative paths with "/"; cameras
    // in the shortest digits of their 32-bit values, and a camera with a
    // value that is not finite left out (it could not be read back). Invalid
    // data INVALID_UTF8_PATH when a path is not UTF-8.
    [[nodiscard]] tavrik_common::Result<std::string> serialise() const;
    // The text written as the state files are (preferences::save_json: the
    // folder made, a ".tmp" file beside the target flushed and renamed over
    // it; a read-only file refused); on any error the file is unchanged.
    [[nodiscard]] tavrik_common::VoidResult save(const std::filesystem::path& file) const;

    // The first record of `root`; null when there is none.
    NotebookState* find_notebook(const std::filesystem::path& root);
    const NotebookState* find_notebook(const std::filesystem::path& root) const;

    // Appends a record with no tabs, nothing active and the tasks section,
    // unless `root` already has one (which stays as it is).
    void register_root(const std::filesystem::path& root);
    // Moves the record of `moving` directly before (or after) the record of
    // `target`, as reorder does. True when the list changed.
    bool reorder_notebook(const std::filesystem::path& moving, const std::filesystem::path& target, bool after);
    // The tree's entries in display order: still a pre-order, with each
    // folder's children in the user's order (listed children first, the rest
    // after them in scan order). Without a list for the tree's root, the
    // scan order.
    std::vector<tavrik_notebook::Entry> ordered_entries(const tavrik_notebook::Snapshot& tree) const;
    // Replaces the order of `folder`'s children in the root's list: drops
    // every listed child of `folder` and appends `children` in order.
    void set_sibling_order(const std::filesystem::path& root, const NotebookPath& folder,
        std::span<const NotebookPath> children);
    // After a rename or move of an entry. A rename inside the same folder
    // rewrites the entry and everything below it in place; a move drops the
    // entry's own position and carries the positions below it, rewritten, to
    // the end of the destination root's list. Canvas cameras stay where they
    // are.
    void relocate_entry_order(const std::filesystem::path& source_root, const NotebookPath& source,
        const std::filesystem::path& destination_root, const NotebookPath& destination);
    // After documents moved to another notebook: removes the source record's
    // document tabs of every old path (clearing a matching `active`), appends
    // their new paths to the destination record when it exists (no tab
    // twice), and returns the new paths of the removed tabs in tab order.
    std::vector<NotebookPath> transfer_tabs(const std::filesystem::path& source_root,
        const std::filesystem::path& destination_root, std::span<const PathPair> moved);

    friend bool operator==(const DesktopState&, const DesktopState&) = default;
};

// Moves the first `moving` of `paths` directly before the first `target`,
// or directly after it when `after`. False, with nothing changed, when
// either is missing, they are the same element, or the list would not
// change.
bool reorder(std::vector<NotebookPath>& paths, const NotebookPath& moving, const NotebookPath& target, bool after);

} // namespace tavrik_desktop::workspace::desktop_state
