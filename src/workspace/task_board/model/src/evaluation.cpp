/*
 * Filters, orders and labels tasks for a view. A FactsBuilder turns each task into the facts the
 * prepared filter reads, and the filter judges them against day bounds computed once per
 * evaluation. Both forms of shown() run one template that collects the kept tasks and then sorts
 * them, while TaskJudge offers the same build-and-match step for single tasks. The builder refills
 * one TaskFacts, so its facts must be used before the next task is built.
 */
#include "tavrik_desktop/workspace/task_board/evaluation.h"

#include "tavrik_common/local_time.h"
#include "tavrik_common/unicode.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/workspace/titles.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tavrik_desktop::workspace::task_board {

namespace local_time = tavrik_common::local_time;
namespace unicode = tavrik_common::unicode;
using tavrik_markdown::task_filters::PreparedFilter;

std::string document_text(const tavrik_notebook::NotebookPath& document)
{
    std::string text;
    for (auto component : document.components()) {
        if (!text.empty())
            text += '/';
        text += component;
    }
    // Bad bytes are replaced after joining; components "a" and "b.md" give "a/b.md".
    return unicode::lossy_utf8(text);
}

std::string root_text(const std::filesystem::path& root) { return unicode::lossy_utf8(root.native()); }

namespace {

std::string folder_name(const std::filesystem::path& root)
{
    // A root written with a trailing separator still names its folder.
    std::filesystem::path name = root.filename();
    // For "/home/notes/" filename() is empty, but the parent path is "/home/notes", which gives
    // "notes". The root "/" has no name either way and gives an empty text.
    if (name.empty())
        name = root.parent_path().filename();
    return unicode::lossy_utf8(name.native());
}

std::optional<std::int64_t> due_text(const std::optional<std::string>& text, const local_time::Zone& zone)
{
    if (!text)
        return std::nullopt;
    // Milliseconds to seconds, rounded down on both sides of zero: -1500 gives -(2499 / 1000) =
    // -2, where plain division would give -1.
    if (auto instant = local_time::parse_instant(*text))
        return *instant >= 0 ? *instant / 1000 : -((-*instant + 999) / 1000);
    if (auto date = local_time::parse_date(*text))
        return local_time::earliest_instant({ *date, 23, 59, 59 }, zone);
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> due(const TaskReference& task, const local_time::Zone& zone)
{
    return due_text(task.due, zone);
}

// Works on calendar dates and asks the zone where each begins, because a day on which the clock
// changes does not last 24 hours. `now` is in seconds, while at() takes milliseconds.
TimeBounds time_bounds(std::int64_t now, const local_time::Zone& zone)
{
    const local_time::Date today = local_time::at(now * 1000, zone).date;
    auto midnight = [&](int days) {
        // A day for which the zone yields no start falls back to `now`, so each bound has a value.
        return local_time::start_of_day(today.add_days(days), zone).value_or(now);
    };
    TimeBounds bounds;
    bounds.now = now;
    bounds.today_start = midnight(0);
    bounds.tomorrow_start = midnight(1);
    bounds.day_after_start = midnight(2);
    // Weekdays count from Monday as 0: a Thursday (3) looks 4 days ahead, a Sunday (6) one, a
    // Monday the full 7.
    bounds.next_monday_start = midnight(7 - today.weekday());
    bounds.week_ahead_start = midnight(7);
    return bounds;
}

namespace {

// Fills one TaskFacts after another, reusing its buffers, and remembers the
// texts of each notebook and document met and the instants of date-only
// deadlines: a list of tens of thousands of tasks has a few notebooks and
// some hundreds of notes, not always one after another.
class FactsBuilder {
public:
    // Fills only what `reads` names beside the deadline and the flags: the
    // other facts are left as they were, which the filter does not read.
    FactsBuilder(const local_time::Zone& zone, const PreparedFilter::Reads& reads) : m_zone(zone), m_reads(reads) { }

    // The result refers to m_facts and is overwritten by the next call. Facts the filter does not
    // read may still hold an earlier task's values.
    const TaskFacts& build(const TaskReference& task)
    {
        // The location is made of the folder name and the document text, so it needs this lookup
        // and the next even when neither is read by itself.
        if (m_reads.root || m_reads.location) {
            // Roots by their bytes: two spellings of one folder are two texts.
            if (!m_root || m_root->first != task.root.native()) {
                auto found = m_roots.find(task.root.native());
                if (found == m_roots.end())
                    found = m_roots.emplace(task.root.native(), RootTexts { root_text(task.root), folder_name(task.root) }).first;
                // Keeping a pointer is sound because an unordered_map does not move its elements
                // when it grows. A following task from the same notebook then skips the lookup.
                m_root = &*found;
            }
            if (m_reads.root)
                m_facts.root = m_root->second.root;
        }
        if (m_reads.document || m_reads.location) {
            if (!m_document || m_document->first != task.document.text()) {
                auto found = m_documents.find(task.document.text());
                if (found == m_documents.end())
                    found = m_documents.emplace(task.document.text(), document_text(task.document)).first;
                m_document = &*found;
            }
            if (m_reads.document)
                m_facts.document = m_document->second;
        }
        // Both pointers are set by now, since each block above also runs for the location.
        // Assigning in place reuses the buffer; the text must match the one task_facts() builds.
        if (m_reads.location)
            m_facts.location.assign(m_root->second.folder).append("/").append(m_document->second);
        // Filled whatever the filter reads, because callers also sort by it.
        m_facts.due = deadline(task.due);
        if (m_reads.title)
            m_facts.title = task.title;
        if (m_reads.notes)
            m_facts.notes = task.notes;
        if (m_reads.properties)
            m_facts.properties = task.properties;
        m_facts.completed = task.completed;
        m_facts.subtask = task.subtask;
        return m_facts;
    }

private:
    // Gives the same answers as due_text() and must be changed together with it. Only plain dates
    // are remembered, since only they need the zone; a date whose last second is skipped is
    // remembered too, as an empty value.
    std::optional<std::int64_t> deadline(const std::optional<std::string>& text)
    {
        if (!text)
            return std::nullopt;
        if (auto instant = local_time::parse_instant(*text))
            return *instant >= 0 ? *instant / 1000 : -((-*instant + 999) / 1000);
        auto date = local_time::parse_date(*text);
        if (!date)
            return std::nullopt;
        const std::int64_t day = date->days_since_epoch();
        auto found = m_dates.find(day);
        if (found == m_dates.end())
            found = m_dates.emplace(day, local_time::earliest_instant({ *date, 23, 59, 59 }, m_zone)).first;
        return found->second;
    }

    struct RootTexts {
        std::string root;
        std::string folder;
    };
    // Held by reference, so the zone must outlive the builder.
    const local_time::Zone& m_zone;
    const PreparedFilter::Reads m_reads;
    TaskFacts m_facts;
    std::unordered_map<std::filesystem::path::string_type, RootTexts> m_roots;
    std::unordered_map<std::string, std::string> m_documents;
    const std::pair<const std::filesystem::path::string_type, RootTexts>* m_root = nullptr;
    const std::pair<const std::string, std::string>* m_document = nullptr;
    std::unordered_map<std::int64_t, std::optional<std::int64_t>> m_dates;
};

} // namespace

// Fills each fact whatever a filter reads, and keeps no texts between calls.
TaskFacts task_facts(const TaskReference& task, const local_time::Zone& zone)
{
    TaskFacts facts;
    facts.due = due(task, zone);
    facts.title = task.title;
    facts.document = document_text(task.document);
    // Uses facts.document, so it must follow the line that sets it.
    facts.location = folder_name(task.root) + "/" + facts.document;
    facts.root = root_text(task.root);
    facts.notes = task.notes;
    facts.properties = task.properties;
    facts.completed = task.completed;
    facts.subtask = task.subtask;
    return facts;
}

struct TaskJudge::State {
    State(const TaskView& view, std::int64_t now, const local_time::Zone& zone)
        : bounds(time_bounds(now, zone)), prepared(view.filter), builder(zone, prepared.reads())
    {
    }
    // The order of these members matters: `builder` is constructed from prepared.reads(), so
    // `prepared` must be declared before it.
    TimeBounds bounds;
    PreparedFilter prepared;
    FactsBuilder builder;
};

// The bounds are fixed here. When the day changes, a filter for which reads_clock() is true needs
// a new judge.
TaskJudge::TaskJudge(const TaskView& view, std::int64_t now, const local_time::Zone& zone)
    : m_state(std::make_unique<State>(view, now, zone))
{
}

TaskJudge::~TaskJudge() = default;

TaskJudge::Verdict TaskJudge::judge(const TaskReference& task)
{
    const TaskFacts& facts = m_state->builder.build(task);
    // The deadline is returned for a task that is not kept as well.
    return { m_state->prepared.matches(facts, m_state->bounds), facts.due.value_or(UNDATED) };
}

TaskJudge::Verdict TaskJudge::judge(const TaskReference& task, tavrik_markdown::task_filters::QueryText& text)
{
    const TaskFacts& facts = m_state->builder.build(task);
    return { m_state->prepared.matches(facts, m_state->bounds, text), facts.due.value_or(UNDATED) };
}

const TimeBounds& TaskJudge::bounds() const { return m_state->bounds; }

// A non-empty query counts whatever it says; its text is not examined here.
bool reads_clock(const TaskFilter& filter) { return !filter.deadline.empty() || !filter.query.empty(); }

namespace {

// These overloads let one template walk tasks or pointers to tasks. The pointers must not be null.
const TaskReference& task_of(const TaskReference& task)
{
    return task;
}
const TaskReference& task_of(const TaskReference* task)
{
    return *task;
}

} // namespace

// The evaluation over tasks or pointers to them.
template<typename List>
static std::vector<const TaskReference*> shown_in(const TaskView& view, const List& tasks, std::int64_t now,
    const local_time::Zone& zone)
{
    const auto& filter = view.filter;
    const Sort sort = view.sort;
    const TimeBounds bounds = time_bounds(now, zone);
    const PreparedFilter prepared(filter);
    struct Kept {
        const TaskReference* task;
        std::int64_t due;
    };
    std::vector<Kept> kept;
    kept.reserve(tasks.size());
    FactsBuilder builder(zone, prepared.reads());
    for (const auto& item : tasks) {
        // Has to stay a reference into the caller's list: its address is kept and returned, and a
        // copy made in the loop would be gone by then.
        const TaskReference& task = task_of(item);
        const TaskFacts& facts = builder.build(task);
        if (prepared.matches(facts, bounds))
            kept.push_back({ &task, facts.due.value_or(UNDATED) });
    }

    switch (sort) {
    case Sort::Source:
        break;
    case Sort::Deadline:
        // UNDATED is the largest value, so tasks without a deadline come last without a special
        // case. Equal deadlines keep the source order.
        std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.due < b.due; });
        break;
    case Sort::LatestDeadline:
        std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
            // Plain descending order would put UNDATED first. With deadlines 100, none and 300
            // this check gives 300, 100, none.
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
        // The position makes each pair distinct, so an unstable sort is enough. Only the title
        // comparison is reversed: "b", "a", "B" come out as "b", "B", "a".
        std::sort(keys.begin(), keys.end(), [reverse](const auto& a, const auto& b) {
            if (a.first != b.first)
                return reverse ? a.first > b.first : a.first < b.first;
            return a.second < b.second;
        });
        std::vector<const TaskReference*> ordered;
        ordered.reserve(keys.size());
        for (const auto& key : keys)
            ordered.push_back(kept[key.second].task);
        // Returns from here because the order is held in `keys`; `kept` is still in source order.
        return ordered;
    }
    case Sort::IncompleteFirst:
        // Open tasks move ahead of completed ones, and both parts keep the source order.
        std::stable_partition(kept.begin(), kept.end(), [](const Kept& k) { return !k.task->completed; });
        break;
    }
    std::vector<const TaskReference*> ordered;
    ordered.reserve(kept.size());
    for (const auto& k : kept)
        ordered.push_back(k.task);
    return ordered;
}

std::vector<const TaskReference*> TaskView::shown(std::span<const TaskReference> tasks, std::int64_t now,
    const local_time::Zone& zone) const
{
    return shown_in(*this, tasks, now, zone);
}

std::vector<const TaskReference*> shown(const TaskView& view, std::span<const TaskReference* const> tasks,
    std::int64_t now, const local_time::Zone& zone)
{
    return shown_in(view, tasks, now, zone);
}

std::string group(const TaskView& view, const TaskReference& task)
{
    switch (view.group) {
    case Group::Status:
        return {};
    case Group::Notebook:
        return folder_name(task.root);
    case Group::Note:
        return folder_name(task.root) + " / " + note_path_label(task.document);
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

} // namespace tavrik_desktop::workspace::task_board
