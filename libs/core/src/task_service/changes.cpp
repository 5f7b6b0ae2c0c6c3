#include "tavrik_core/task_service.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

namespace tavrik_core::task_service {

bool same_reference(const TaskReference& a, const TaskReference& b)
{
    // The identifier first, as it differs soonest; paths compared as paths
    // would take two spellings of a root for one.
    return a.id == b.id && a.title == b.title && a.completed == b.completed && a.due == b.due && a.index == b.index
        && a.subtask == b.subtask && a.remind_minutes == b.remind_minutes && a.source == b.source
        && a.root.native() == b.root.native() && a.document == b.document && a.notes == b.notes
        && a.properties == b.properties;
}

ListChange list_change(const std::shared_ptr<const std::vector<TaskReference>>& base,
    std::span<const TaskReference> next)
{
    ListChange change;
    if (!base)
        return change;
    change.base = base;
    const std::size_t n = base->size();
    const std::size_t m = next.size();
    // Two lists of equal tasks are compared field by field, which waits on
    // memory more than it compares: the pairs a few places on are fetched
    // first.
    const auto same = [&](std::size_t old_at, std::size_t new_at, std::ptrdiff_t step) {
        const auto ahead = [&](std::ptrdiff_t places, void (*fetch)(const TaskReference&)) {
            const auto o = std::ptrdiff_t(old_at) + places * step;
            const auto w = std::ptrdiff_t(new_at) + places * step;
            if (o >= 0 && w >= 0 && std::size_t(o) < n && std::size_t(w) < m) {
                fetch((*base)[std::size_t(o)]);
                fetch(next[std::size_t(w)]);
            }
        };
        ahead(24, fetch_reference);
        ahead(12, fetch_reference_fields);
        return same_reference((*base)[old_at], next[new_at]);
    };
    while (change.head < std::min(n, m) && same(change.head, change.head, 1))
        ++change.head;
    while (change.tail < std::min(n, m) - change.head && same(n - 1 - change.tail, m - 1 - change.tail, -1))
        ++change.tail;
    return change;
}

namespace {

using Run = ListChange::Run;

// A change from a list of `from` tasks to one of `to` as the runs it keeps,
// in order: its head, the runs between that stand where they may (a run
// out of order or bounds is left out: its tasks then count as changed),
// its tail.
std::vector<Run> kept_runs(const ListChange& change, std::size_t from, std::size_t to)
{
    std::vector<Run> kept;
    if (change.head > 0)
        kept.push_back({ 0, 0, change.head });
    std::size_t from_end = change.head;
    std::size_t to_end = change.head;
    for (const Run& run : change.runs) {
        if (run.count == 0 || run.base_at < from_end || run.at < to_end || run.base_at + run.count > from - change.tail
            || run.at + run.count > to - change.tail)
            continue;
        kept.push_back(run);
        from_end = run.base_at + run.count;
        to_end = run.at + run.count;
    }
    if (change.tail > 0)
        kept.push_back({ from - change.tail, to - change.tail, change.tail });
    return kept;
}

} // namespace

ListChange compose(const ListChange& first, const std::shared_ptr<const std::vector<TaskReference>>& between,
    const ListChange& second, std::size_t next_size)
{
    const auto base = first.base.lock();
    if (!base || !between || second.base.lock() != between)
        return {};
    const std::size_t n = base->size();
    const std::size_t k = between->size();
    if (first.head + first.tail > std::min(n, k) || second.head + second.tail > std::min(k, next_size))
        return {};
    // A task is kept from the base to `next` where a run of the first step
    // and one of the second meet in `between`.
    const std::vector<Run> a = kept_runs(first, n, k);
    const std::vector<Run> b = kept_runs(second, k, next_size);
    std::vector<Run> kept;
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        const std::size_t a_end = a[i].at + a[i].count;
        const std::size_t b_end = b[j].base_at + b[j].count;
        const std::size_t low = std::max(a[i].at, b[j].base_at);
        const std::size_t high = std::min(a_end, b_end);
        if (low < high) {
            const Run met { a[i].base_at + (low - a[i].at), b[j].at + (low - b[j].base_at), high - low };
            // Runs that meet end to end in both lists are one.
            if (!kept.empty() && kept.back().base_at + kept.back().count == met.base_at
                && kept.back().at + kept.back().count == met.at)
                kept.back().count += met.count;
            else
                kept.push_back(met);
        }
        if (a_end < b_end)
            ++i;
        else
            ++j;
    }
    ListChange change;
    change.base = base;
    auto from = kept.begin();
    auto to = kept.end();
    if (from != to && from->base_at == 0 && from->at == 0)
        change.head = (from++)->count;
    if (from != to && std::prev(to)->base_at + std::prev(to)->count == n && std::prev(to)->at + std::prev(to)->count == next_size)
        change.tail = (--to)->count;
    // (A run over both lists whole is the head alone: the ends never overlap.)
    change.runs.assign(from, to);
    if (change.runs.size() > MAX_LIST_CHANGE_RUNS) {
        std::stable_sort(change.runs.begin(), change.runs.end(),
            [](const Run& x, const Run& y) { return x.count > y.count; });
        change.runs.resize(MAX_LIST_CHANGE_RUNS);
        std::sort(change.runs.begin(), change.runs.end(), [](const Run& x, const Run& y) { return x.at < y.at; });
    }
    return change;
}

struct TaskListMaker::Spare {
    std::mutex mutex;
    // Which list may come back to be kept: the one before the last, while
    // the last one's run is known (the next splice can bring only that one
    // up to date); 0 for none. Any other list is freed as it comes back.
    std::uint64_t wanted = 0;
    // That list, once it came back.
    std::unique_ptr<List> list;
};

namespace {

// `count` tasks of `list` from `at` replaced by those from `first` to
// `last`: assigned over where both have tasks, the rest inserted or erased.
template <class Iterator>
void list_maker_replace(TaskListMaker::List& list, std::size_t at, std::size_t count, Iterator first, Iterator last)
{
    const auto given = std::size_t(std::distance(first, last));
    const std::size_t common = std::min(count, given);
    const auto into = list.begin() + std::ptrdiff_t(at);
    std::copy(first, std::next(first, std::ptrdiff_t(common)), into);
    if (given > common)
        list.insert(into + std::ptrdiff_t(common), std::next(first, std::ptrdiff_t(common)), last);
    else
        list.erase(into + std::ptrdiff_t(common), into + std::ptrdiff_t(count));
}

} // namespace

TaskListMaker::TaskListMaker() : m_spare(std::make_shared<Spare>()) {}

TaskListMaker::~TaskListMaker() = default;

std::shared_ptr<const TaskListMaker::List> TaskListMaker::share(std::unique_ptr<List> tasks)
{
    const std::uint64_t version = ++m_version;
    // The list before this one is wanted back while this one's run is
    // known; a list kept that is no longer wanted is freed, outside the lock.
    std::unique_ptr<List> unwanted;
    {
        std::lock_guard lock(m_spare->mutex);
        m_spare->wanted = m_run ? version - 1 : 0;
        unwanted = std::move(m_spare->list);
    }
    // The last holder hands the list back instead of freeing it when it is
    // the one wanted.
    return std::shared_ptr<const List>(tasks.release(), [spare = m_spare, version](const List* list) {
        std::unique_ptr<List> gone(const_cast<List*>(list));
        std::lock_guard lock(spare->mutex);
        if (spare->wanted == version)
            std::swap(spare->list, gone);
    });
}

std::shared_ptr<const TaskListMaker::List> TaskListMaker::take(List tasks, const ListChange& change)
{
    m_run.reset();
    if (m_last && change.base.lock() == m_last && change.head + change.tail <= std::min(m_last->size(), tasks.size()))
        m_run = Run { change.head, m_last->size() - change.head - change.tail,
            tasks.size() - change.head - change.tail };
    m_reused = false;
    m_last = share(std::make_unique<List>(std::move(tasks)));
    return m_last;
}

std::shared_ptr<const TaskListMaker::List> TaskListMaker::splice(std::size_t begin, std::size_t end, List tasks)
{
    const List none;
    const List& last = m_last ? *m_last : none;
    // The list before the last one, when it came back: it differs from the
    // last only in the last one's run.
    std::unique_ptr<List> made;
    {
        std::lock_guard lock(m_spare->mutex);
        if (m_spare->list && m_run && m_spare->list->size() == last.size() - m_run->new_count + m_run->old_count)
            made = std::move(m_spare->list);
    }
    m_reused = bool(made);
    if (made) {
        const auto from = last.begin() + std::ptrdiff_t(m_run->head);
        list_maker_replace(*made, m_run->head, m_run->old_count, from, from + std::ptrdiff_t(m_run->new_count));
        list_maker_replace(*made, begin, end - begin, std::make_move_iterator(tasks.begin()),
            std::make_move_iterator(tasks.end()));
    } else {
        made = std::make_unique<List>();
        made->reserve(last.size() - (end - begin) + tasks.size());
        made->insert(made->end(), last.begin(), last.begin() + std::ptrdiff_t(begin));
        made->insert(made->end(), std::make_move_iterator(tasks.begin()), std::make_move_iterator(tasks.end()));
        made->insert(made->end(), last.begin() + std::ptrdiff_t(end), last.end());
    }
    m_run = Run { begin, end - begin, made->size() - (last.size() - (end - begin)) };
    m_last = share(std::move(made));
    return m_last;
}

} // namespace tavrik_core::task_service
