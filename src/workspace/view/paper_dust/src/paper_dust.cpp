/*
 * Holds the fading items in five separate lists, each item carrying its own Dust. The push methods
 * append and do not ask for a frame, so the caller must see to it that frame runs afterwards. From
 * then on frame keeps itself going: it drops what has ended and asks for another frame until the
 * lists are empty.
 */
#include "tavrik_paper_dust/paper_dust.h"

#include "tavrik_common/random.h"

#include <utility>

namespace tavrik_desktop::workspace::view::paper_dust {

namespace {

template<typename Record>
void drop_finished(std::vector<Record>& records, Instant now)
{
    // Needs nothing of a record but a dust member, and std::erase_if keeps the order of those that
    // stay.
    std::erase_if(records, [now](const Record& record) { return record.dust.finished(now); });
}

} // namespace

void PaperDust::push_task(const TaskReference& task, std::size_t index, std::optional<std::size_t> document_index,
                          Dust dust)
{
    push_ghost(ghost_of(task), index, document_index, dust);
}

TaskReference PaperDust::ghost_of(const TaskReference& task)
{
    TaskReference ghost = task;
    // Only the identifier changes; it is new on each call, so two ghosts of one task differ. No
    // member is touched, which lets this run away from the lists' thread.
    ghost.id = std::string(GHOST_ID_PREFIX) + tavrik_common::uuid_v4();
    return ghost;
}

void PaperDust::push_ghost(TaskReference ghost, std::size_t index, std::optional<std::size_t> document_index,
                           Dust dust)
{
    m_tasks.push_back({std::move(ghost), index, document_index, dust});
}

void PaperDust::push_entry(std::filesystem::path root, std::size_t index, tavrik_notebook::Entry entry, Dust dust)
{
    m_entries.push_back({std::move(root), index, std::move(entry), dust});
}

void PaperDust::push_tab(std::filesystem::path root, std::size_t index, Tab tab, Dust dust)
{
    m_tabs.push_back({std::move(root), index, std::move(tab), dust});
}

void PaperDust::push_restored(std::filesystem::path root, tavrik_notebook::NotebookPath path, Dust dust)
{
    m_paths.push_back({std::move(root), std::move(path), dust});
}

void PaperDust::push_trash(std::filesystem::path root, std::size_t index, std::string name,
                           tavrik_notebook::NotebookPath former_path, Dust dust)
{
    m_trash.push_back({std::move(root), index, std::move(name), std::move(former_path), dust});
}

bool PaperDust::empty() const
{
    return m_tasks.empty() && m_entries.empty() && m_tabs.empty() && m_paths.empty() && m_trash.empty();
}

void PaperDust::frame(Instant now, AnimationFrames& window)
{
    drop_finished(m_tasks, now);
    drop_finished(m_entries, now);
    drop_finished(m_tabs, now);
    drop_finished(m_paths, now);
    drop_finished(m_trash, now);
    // Checked after the five lists are pruned, so the frame that drops the last item asks for no
    // further one.
    if (!empty())
        window.request_frame();
}

} // namespace tavrik_desktop::workspace::view::paper_dust
