// How a view turns the window's tasks into what the board draws: the facts
// a filter sees of a task, a deadline as an instant, the day bounds of the
// filter's deadline words, and the group a task falls into (TaskView::shown
// orders them).
//
// Pure functions; the clock and the zone are passed in. Any thread.
#pragma once

#include "tavrik_desktop/workspace/task_board/board.h"
#include "tavrik_notebook/path.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tavrik_desktop::workspace::task_board {

using TimeBounds = tavrik_markdown::task_filters::FilterClock;
using tavrik_markdown::task_filters::TaskFacts;

// A document path as criteria and labels write it: components joined by "/",
// bytes that are not UTF-8 replaced.
std::string document_text(const tavrik_notebook::NotebookPath& document);
// A notebook root as criteria write it: its bytes, those that are not UTF-8
// replaced.
std::string root_text(const std::filesystem::path& root);

// The deadline as Unix seconds: an RFC 3339 date-time as written; a date
// alone at 23:59:59 local time (the earlier instant when that time occurs
// twice, none when it is skipped); none for anything else.
std::optional<std::int64_t> due(const TaskReference& task, const tavrik_common::local_time::Zone& zone);

// now, and the first instants of today, tomorrow, the day after, the next
// Monday (7 days ahead on a Monday) and the day seven days ahead: local
// midnight, or where the clock skips midnight the instant the day begins.
TimeBounds time_bounds(std::int64_t now, const tavrik_common::local_time::Zone& zone);

// TaskView::shown over a list of tasks given by pointers (a list with a few
// tasks replaced, without copying the others): the same tasks in the same
// order, as those pointers.
std::vector<const TaskReference*> shown(const TaskView& view, std::span<const TaskReference* const> tasks,
    std::int64_t now, const tavrik_common::local_time::Zone& zone);

// The sort key of a task without a deadline.
inline constexpr std::int64_t UNDATED = std::numeric_limits<std::int64_t>::max();

// Judges tasks one at a time as TaskView::shown does: whether the view keeps
// a task, and the deadline it sorts by (UNDATED for none). For a caller that
// evaluates a view again over a list with a few tasks changed. One thread at
// a time; the zone must outlive it.
class TaskJudge {
public:
    TaskJudge(const TaskView& view, std::int64_t now, const tavrik_common::local_time::Zone& zone);
    ~TaskJudge();
    TaskJudge(const TaskJudge&) = delete;
    TaskJudge& operator=(const TaskJudge&) = delete;

    struct Verdict {
        bool kept = false;
        std::int64_t due = UNDATED;
    };
    Verdict judge(const TaskReference& task);
    // The same, with the query text of this very task (unchanged since)
    // kept by the caller from earlier verdicts, and extended as needed.
    Verdict judge(const TaskReference& task, tavrik_markdown::task_filters::QueryText& text);

    // The day bounds the verdicts were made at.
    const TimeBounds& bounds() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Whether a filter's verdicts depend on the instants of TimeBounds: its
// deadline words and its query read them; the other criteria do not.
bool reads_clock(const TaskFilter& filter);

// What the filter sees of a task.
TaskFacts task_facts(const TaskReference& task, const tavrik_common::local_time::Zone& zone);

// The key of the group the task falls into: "" under status; the notebook's
// folder name under notebook; that name, " / " and the document's label
// (its folders and title) under note.
std::string group(const TaskView& view, const TaskReference& task);

} // namespace tavrik_desktop::workspace::task_board
