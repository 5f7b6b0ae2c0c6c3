// The rows that vanished from the lists of one window and are still fading:
// removed tasks, removed tree entries, closed tabs, entries restored from the
// trash (growing back) and purged trash items. The workspace holds one
// PaperDust; file and task operations push items, the list views draw each
// item at its index with paint_dust_row, and every frame drops the items
// whose animation has ended. Nothing is saved. UI thread only.
#pragma once

#include "tavrik_core/task_service.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"
#include "tavrik_paper_dust/dust.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrik_desktop::workspace::view::paper_dust {

// The task of a removed row, as the task service listed it.
using TaskReference = tavrik_core::task_service::TaskReference;

// A closed tab: a document of the open notebook or a section. Stands in for
// the workspace's tab until that lands.
enum class Section { Tasks, Search, Calendar };
struct Tab {
    std::variant<tavrik_notebook::NotebookPath, Section> target;

    friend bool operator==(const Tab&, const Tab&) = default;
};

struct RemovedTask {
    // A copy of the removed task under an identifier of its own, "dust:" and a
    // fresh UUID, so that the ghost never collides with a live row.
    TaskReference task;
    // Its position in the workspace's task list when it was removed.
    std::size_t index = 0;
    // Its position in the open document's task list, if it was there.
    std::optional<std::size_t> document_index;
    Dust dust;
};

struct EntryRecord {
    std::filesystem::path root;
    // Its former position in the notebook's listing.
    std::size_t index = 0;
    tavrik_notebook::Entry entry;
    Dust dust;

    friend bool operator==(const EntryRecord&, const EntryRecord&) = default;
};

struct TabRecord {
    std::filesystem::path root;
    // Its former position in the tab strip.
    std::size_t index = 0;
    Tab tab;
    Dust dust;
};

// An entry restored from the trash: every row of that notebook at or below
// `path` grows into view with this dust.
struct PathRecord {
    std::filesystem::path root;
    tavrik_notebook::NotebookPath path;
    Dust dust;

    friend bool operator==(const PathRecord&, const PathRecord&) = default;
};

struct TrashRecord {
    std::filesystem::path root;
    // Its former position in the notebook's trash list.
    std::size_t index = 0;
    std::string name;
    tavrik_notebook::NotebookPath former_path;
    Dust dust;

    friend bool operator==(const TrashRecord&, const TrashRecord&) = default;
};

// Where a frame asks for the next one: the window's frame driver.
class AnimationFrames {
public:
    virtual void request_frame() = 0;

protected:
    ~AnimationFrames() = default;
};

class PaperDust {
public:
    // The ghost of a deleted task. `task` is the live task; its copy gets a
    // fresh "dust:" identifier, so that deleting a task again while an earlier
    // ghost of it still shows gives a second ghost of its own.
    void push_task(const TaskReference& task, std::size_t index, std::optional<std::size_t> document_index,
                   Dust dust);
    // The copy push_task keeps of a deleted task, made ahead, on any thread:
    // thousands of ghosts at once are not made on the UI thread.
    static TaskReference ghost_of(const TaskReference& task);
    // push_task of a ghost that ghost_of made.
    void push_ghost(TaskReference ghost, std::size_t index, std::optional<std::size_t> document_index, Dust dust);
    void push_entry(std::filesystem::path root, std::size_t index, tavrik_notebook::Entry entry, Dust dust);
    void push_tab(std::filesystem::path root, std::size_t index, Tab tab, Dust dust);
    // `dust` is made with Appearing::Yes: the restored rows grow into view.
    void push_restored(std::filesystem::path root, tavrik_notebook::NotebookPath path, Dust dust);
    void push_trash(std::filesystem::path root, std::size_t index, std::string name,
                    tavrik_notebook::NotebookPath former_path, Dust dust);

    // Each list in the order its items were pushed.
    const std::vector<RemovedTask>& tasks() const { return m_tasks; }
    const std::vector<EntryRecord>& entries() const { return m_entries; }
    const std::vector<TabRecord>& tabs() const { return m_tabs; }
    const std::vector<PathRecord>& paths() const { return m_paths; }
    const std::vector<TrashRecord>& trash() const { return m_trash; }
    bool empty() const;

    // The start of every frame of the window: drops each item whose animation
    // has ended at `now`, keeping the others in order, then asks `window` for
    // another frame while any item is left.
    void frame(Instant now, AnimationFrames& window);

private:
    std::vector<RemovedTask> m_tasks;
    std::vector<EntryRecord> m_entries;
    std::vector<TabRecord> m_tabs;
    std::vector<PathRecord> m_paths;
    std::vector<TrashRecord> m_trash;
};

// The identifier prefix of ghost task rows.
inline constexpr std::string_view GHOST_ID_PREFIX = "dust:";

} // namespace tavrik_desktop::workspace::view::paper_dust
