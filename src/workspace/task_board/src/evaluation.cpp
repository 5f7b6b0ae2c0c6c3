/*
 * Decides which tasks a view shows, in what order and under which group label. `shown` works out
 * the day bounds and prepares the filter once, then makes the facts of each task, keeps those that
 * match and sorts what is left. Times are in seconds since the epoch, while the local_time
 * functions that read an instant work in milliseconds. The result points into the caller's tasks,
 * so it is good only as long as they stay in place.
 */
#include "tavrik_desktop/workspace/task_board/evaluation.h"

#include "tavrik_common/local_time.h"
#include "tavrik_common/unicode.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/view/titles.h"

#include <algorithm>
#include <limits>

namespace tavrik_desktop::workspace::task_board {

namespace local_time = tavrik_common::local_time;
namespace unicode = tavrik_common::unicode;
using tavrik_markdown::task_filters::PreparedFilter;

// Joins the components with '/', so "Projekty" and "Plan.md" give "Projekty/Plan.md". Invalid
// UTF-8 is replaced only at the end, over the joined text.
std::string document_text(const tavrik_notebook::NotebookPath& document)
{
    std::string text;
    for (auto component : document.components()) {
        if (!text.empty())
            text += '/';
        text += component;
    }
    return unicode::lossy_utf8(text);
}

std::string root_text(const std::filesystem::path& root) { return unicode::lossy_utf8(root.native()); }

namespace {

std::string folder_name(const std::filesystem::path& root)
{
    // A root written with a trailing separator still names its folder.
    std::filesystem::path name = root.filename();
    // For "/b/Notes/" filename() is empty and parent_path() is "/b/Notes", which gives "Notes".
    if (name.empty())
        name = root.parent_path().filename();
    return unicode::lossy_utf8(name.native());
}

std::optional<std::int64_t> due_text(const std::optional<std::string>& text, const local_time::Zone& zone)
{
    if (!text)
        return std::nullopt;
    // Milliseconds are rounded down, also before the epoch: -1 gives -((1 + 999) / 1000) = -1,
    // where plain division would give 0.
    if (auto instant = local_time::parse_instant(*text))
        return *instant >= 0 ? *instant / 1000 : -((-*instant + 999) / 1000);
    // A bare date lasts to the end of its local day, so a task due today is not overdue until the
    // day is over.
    if (auto date = local_time::parse_date(*text))
        return local_time::earliest_instant({ *date, 23, 59, 59 }, zone);
    // Text that is neither an instant nor a date counts as no deadline, not as an error.
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> due(const TaskReference& task, const local_time::Zone& zone)
{
    return due_text(task.due, zone);
}

TimeBounds time_bounds(std::int64_t now, const local_time::Zone& zone)
{
    const local_time::Date today = local_time::at(now * 1000, zone).date;
    // Days are added on the calendar and only then turned into an instant, so a 23 or 25 hour day
    // still gives the right midnight. Adding 86400 seconds would drift by an hour.
    auto midnight = [&](int days) {
        return local_time::earliest_instant({ today.add_days(days), 0, 0, 0 }, zone).value_or(now);
    };
    TimeBounds bounds;
    bounds.now = now;
    bounds.today_start = midnight(0);
    bounds.tomorrow_start = midnight(1);
    bounds.day_after_start = midnight(2);
    // weekday() is 0 on Monday, so this is 7 days ahead on a Monday and 1 on a Sunday, never
    // today.
    bounds.next_monday_start = midnight(7 - today.weekday());
    bounds.week_ahead_start = midnight(7);
    return bounds;
}

TaskFacts task_facts(const TaskReference& task, const local_time::Zone& zone)
{
    TaskFacts facts;
    facts.due = due(task, zone);
    facts.title = task.title;
    facts.document = document_text(task.document);
    // Uses the document text set just above, so that line must come first.
    facts.location = folder_name(task.root) + "/" + facts.document;
    facts.root = root_text(task.root);
    facts.notes = task.notes;
    facts.properties = task.properties;
    facts.completed = task.completed;
    facts.subtask = task.subtask;
    return facts;
}

std::vector<const TaskReference*> TaskView::shown(std::span<const TaskReference> tasks, std::int64_t now,
    const local_time::Zone& zone) const
{
    const TimeBounds bounds = time_bounds(now, zone);
    const PreparedFilter prepared(filter);
    struct Kept {
        const TaskReference* task;
        std::int64_t due;
    };
    // The largest value puts undated tasks last in an ascending sort without a special case.
    constexpr std::int64_t UNDATED = std::numeric_limits<std::int64_t>::max();
    std::vector<Kept> kept;
    kept.reserve(tasks.size());
    for (const auto& task : tasks) {
        TaskFacts facts = task_facts(task, zone);
        if (prepared.matches(facts, bounds))
            kept.push_back({ &task, facts.due.value_or(UNDATED) });
    }

    switch (sort) {
    case Sort::Source:
        break;
    case Sort::Deadline:
        std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.due < b.due; });
        break;
    case Sort::LatestDeadline:
        std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
            // Descending order alone would put undated tasks first. When just one of the two is
            // undated, the dated one goes ahead; two undated ones compare as equal and keep their
            // order.
            if ((a.due == UNDATED) != (b.due == UNDATED))
                return b.due == UNDATED;
            return a.due > b.due;
        });
        break;
    case Sort::Title:
    case Sort::ReverseTitle: {
        // One lowered key per task, paired with its position: equal keys keep
        // their order in both directions.
        std::vector<std::pair<std::string, std::size_t>> keys;
        keys.reserve(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i)
            keys.emplace_back(unicode::to_lower(kept[i].task->title), i);
        const bool reverse = sort == Sort::ReverseTitle;
        // The position breaks ties, so no two keys are equal and a plain sort gives a fixed order.
        // Reversing turns only the text comparison round, not the positions.
        std::sort(keys.begin(), keys.end(), [reverse](const auto& a, const auto& b) {
            if (a.first != b.first)
                return reverse ? a.first > b.first : a.first < b.first;
            return a.second < b.second;
        });
        std::vector<const TaskReference*> ordered;
        ordered.reserve(keys.size());
        for (const auto& key : keys)
            ordered.push_back(kept[key.second].task);
        return ordered;
    }
    case Sort::IncompleteFirst:
        // Both halves keep the order of the list, so the open tasks and the completed ones each
        // stay as they were given.
        std::stable_partition(kept.begin(), kept.end(), [](const Kept& k) { return !k.task->completed; });
        break;
    }
    std::vector<const TaskReference*> ordered;
    ordered.reserve(kept.size());
    for (const auto& k : kept)
        ordered.push_back(k.task);
    return ordered;
}

// The label is made from names, not from full paths. Grouping by status gives an empty label, and
// so does a value outside the enum.
std::string group(const TaskView& view, const TaskReference& task)
{
    switch (view.group) {
    case Group::Status:
        return {};
    case Group::Notebook:
        return folder_name(task.root);
    case Group::Note:
        return folder_name(task.root) + " / " + view::note_path_label(task.document);
    }
    return {};
}

} // namespace tavrik_desktop::workspace::task_board
