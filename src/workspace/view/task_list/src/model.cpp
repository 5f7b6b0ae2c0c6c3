#include "tavrik_desktop/workspace/view/task_list/board.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/workspace/task_fields/values.h"

#include <QtCore/QThreadPool>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <functional>
#include <unordered_map>

namespace tavrik_desktop::workspace::view::task_list {

namespace {

using Key = BoardModel::Key;

struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept { return std::size_t(key.a ^ (key.b * 0x9e3779b97f4a7c15ull)); }
};

// Past this many removals, insertions and moves the change is taken as a
// new list.
constexpr std::size_t MAX_STEPS = 512;

// From this many rows, rows let go of (and the lists they may be the last
// to hold) are freed on the thread pool rather than between two frames.
constexpr std::size_t FREE_ON_POOL_FROM = 2000;

// A few keys, asked after for every row: a bit per slot turns most rows
// away before the sorted keys are searched.
class FewKeys {
public:
    explicit FewKeys(std::vector<Key> keys) : m_keys(std::move(keys))
    {
        std::sort(m_keys.begin(), m_keys.end(), less);
        m_keys.erase(std::unique(m_keys.begin(), m_keys.end()), m_keys.end());
        for (const Key& key : m_keys)
            m_slots[slot(key)] = true;
    }
    bool contains(const Key& key) const
    {
        return m_slots[slot(key)] && std::binary_search(m_keys.begin(), m_keys.end(), key, less);
    }

private:
    static bool less(const Key& x, const Key& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; }
    static std::size_t slot(const Key& key) { return std::size_t(key.a ^ (key.b >> 11)) % SLOTS; }
    static constexpr std::size_t SLOTS = 4096;
    std::vector<Key> m_keys;
    std::bitset<SLOTS> m_slots;
};

void let_go(BoardRows rows)
{
    if (rows.rows.size() < FREE_ON_POOL_FROM && rows.held.empty())
        return;
    background::pool().start([rows = std::make_shared<BoardRows>(std::move(rows))]() mutable { rows.reset(); });
}

} // namespace

BoardModel::BoardModel(QObject* parent) : QAbstractListModel(parent) {}
// A board's rows of tens of thousands of tasks, when its window ends, are
// freed on the pool as replaced rows are.
BoardModel::~BoardModel() { let_go(std::move(m_rows)); }

int BoardModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.rows.size());
}

QVariant BoardModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const BoardRow& r = row(index.row());
    if (role == ID_ROLE)
        return QString::fromStdString(row_id(r));
    if (role == Qt::DisplayRole && r.task)
        return QString::fromStdString(r.task->title);
    return {};
}

void BoardModel::set_rows(Keyed next)
{
    ++m_version;
    BoardRows rows = std::move(next.rows);
    std::vector<Key> keys = std::move(next.keys);
    std::vector<std::uint64_t> content = std::move(next.content);
    const bool changed_only = next.changed_only;
    std::vector<Key> changed_keys = std::move(next.changed);

    const std::vector<Key>& old_keys = m_keys;
    const std::size_t n = old_keys.size();
    const std::size_t m = keys.size();
    // The heights laid out before follow their rows (Placement::heights).
    std::vector<int>& heights = m_placement.heights;
    if (heights.size() != n)
        heights.clear();
    const bool follow = !heights.empty();
    // The common ends need no lookup.
    std::size_t head = 0;
    while (head < n && head < m && old_keys[head] == keys[head])
        ++head;
    std::size_t tail = 0;
    while (tail < n - head && tail < m - head && old_keys[n - 1 - tail] == keys[m - 1 - tail])
        ++tail;

    const auto reset = [&] {
        beginResetModel();
        heights.clear();
        let_go(std::exchange(m_rows, std::move(rows)));
        m_keys = std::move(keys);
        m_content = std::move(content);
        endResetModel();
    };
    // The rows take the new evaluation, and those drawn differently say so.
    const auto take = [&] {
        std::vector<std::uint64_t> old_content = std::move(m_content);
        let_go(std::exchange(m_rows, std::move(rows)));
        m_keys = std::move(keys);
        m_content = std::move(content);
        if (heights.size() != m_content.size())
            heights.clear();
        for (std::size_t i = 0; i < m_content.size();) {
            if (i < old_content.size() && old_content[i] == m_content[i]) {
                ++i;
                continue;
            }
            std::size_t last = i;
            while (last + 1 < m_content.size()
                && !(last + 1 < old_content.size() && old_content[last + 1] == m_content[last + 1]))
                ++last;
            if (!heights.empty())
                std::fill(heights.begin() + std::ptrdiff_t(i), heights.begin() + std::ptrdiff_t(last) + 1, -1);
            emit dataChanged(index(int(i)), index(int(last)));
            i = last + 1;
        }
    };

    // More rows in or out of the middle than steps allowed (the first
    // evaluation of an empty model among them): a new list, found without a
    // lookup per row.
    const std::size_t old_middle = n - head - tail;
    const std::size_t new_middle = m - head - tail;
    if ((old_middle > new_middle ? old_middle - new_middle : new_middle - old_middle) > MAX_STEPS) {
        reset();
        return;
    }
    // One row moved from one end of the middle to the other, as a
    // completion moves a task between the groups: that one move, found by
    // comparing the keys in order.
    if (old_middle == new_middle && old_middle >= 2) {
        const auto from_old = old_keys.begin() + std::ptrdiff_t(head);
        const auto from_new = keys.begin() + std::ptrdiff_t(head);
        const auto count = std::ptrdiff_t(old_middle);
        const auto first = std::ptrdiff_t(head);
        const auto last = std::ptrdiff_t(head + old_middle - 1);
        const bool down = std::equal(from_old + 1, from_old + count, from_new);
        const bool up = !down && std::equal(from_old, from_old + count - 1, from_new + 1);
        if (down || up) {
            // Qt's destination is the index before which the row goes.
            if (down)
                beginMoveRows({}, int(first), int(first), {}, int(last + 1));
            else
                beginMoveRows({}, int(last), int(last), {}, int(first));
            const auto shift = [&](auto& v) {
                if (down)
                    std::rotate(v.begin() + first, v.begin() + first + 1, v.begin() + last + 1);
                else
                    std::rotate(v.begin() + first, v.begin() + last, v.begin() + last + 1);
            };
            shift(m_keys);
            shift(m_content);
            shift(m_rows.rows);
            if (follow)
                shift(heights);
            endMoveRows();
            take();
            return;
        }
    }

    // Which rows go, which move and which come: the removals (old
    // positions, in order), the rows that may move, whether a new row is one
    // the view holds already, and the new positions of the rows that may
    // move or come, in order.
    std::vector<std::size_t> removed;
    std::unordered_map<Key, bool, KeyHash> moving;
    std::function<bool(const Key&)> held_before;
    std::vector<std::size_t> candidates;

    // The evaluator's word: only the rows under its keys may have changed,
    // when every other row of the middle stands in the same order on both
    // sides (the rows shown may be of another evaluation than its last one:
    // then the rows are compared below). Only those rows are looked up.
    bool followed = false;
    std::unordered_map<Key, bool, KeyHash> old_changed;
    std::unordered_map<Key, bool, KeyHash> new_changed;
    if (changed_only && changed_keys.size() <= MAX_STEPS) {
        const FewKeys few(std::move(changed_keys));
        std::vector<std::size_t> old_at;
        std::size_t i = head;
        std::size_t j = head;
        bool same = true;
        while (same) {
            while (i < n - tail && few.contains(old_keys[i]))
                old_at.push_back(i++);
            while (j < m - tail && few.contains(keys[j]))
                candidates.push_back(j++);
            if (i == n - tail || j == m - tail)
                break;
            same = old_keys[i] == keys[j];
            ++i;
            ++j;
        }
        if (same && i == n - tail && j == m - tail) {
            followed = true;
            for (std::size_t at : candidates)
                new_changed.emplace(keys[at], true);
            for (std::size_t at : old_at) {
                old_changed.emplace(old_keys[at], true);
                if (new_changed.contains(old_keys[at]))
                    moving.emplace(old_keys[at], true);
                else
                    removed.push_back(at);
            }
            held_before = [&](const Key& key) { return !new_changed.contains(key) || old_changed.contains(key); };
        } else {
            candidates.clear();
        }
    }

    std::unordered_map<Key, std::size_t, KeyHash> new_index;
    std::unordered_map<Key, bool, KeyHash> held;
    if (!followed) {
        // The middle: where each old row goes.
        new_index.reserve(m - head - tail);
        for (std::size_t j = head; j < m - tail; ++j)
            new_index.emplace(keys[j], j);
        std::vector<Key> cur; // the middle as the view holds it while it changes
        std::vector<std::size_t> kept_targets;
        for (std::size_t i = head; i < n - tail; ++i) {
            const auto found = new_index.find(old_keys[i]);
            if (found == new_index.end())
                removed.push_back(i);
            else {
                cur.push_back(old_keys[i]);
                kept_targets.push_back(found->second);
            }
        }
        // The rows that keep their order: a longest increasing run of targets.
        std::vector<bool> stays(kept_targets.size(), false);
        {
            std::vector<std::size_t> tails, tails_at, previous(kept_targets.size(), SIZE_MAX);
            for (std::size_t k = 0; k < kept_targets.size(); ++k) {
                const auto at = std::lower_bound(tails.begin(), tails.end(), kept_targets[k]) - tails.begin();
                if (std::size_t(at) == tails.size()) {
                    tails.push_back(kept_targets[k]);
                    tails_at.push_back(k);
                } else {
                    tails[std::size_t(at)] = kept_targets[k];
                    tails_at[std::size_t(at)] = k;
                }
                previous[k] = at > 0 ? tails_at[std::size_t(at) - 1] : SIZE_MAX;
            }
            for (std::size_t k = tails_at.empty() ? SIZE_MAX : tails_at.back(); k != SIZE_MAX; k = previous[k])
                stays[k] = true;
        }
        for (std::size_t k = 0; k < kept_targets.size(); ++k)
            if (!stays[k])
                moving.emplace(cur[k], true);
        const std::size_t inserted = (m - head - tail) - cur.size();
        const bool wholesale = removed.size() + moving.size() + inserted > MAX_STEPS;
        if (wholesale) {
            reset();
            return;
        }
        held.reserve(cur.size());
        for (const Key& key : cur)
            held.emplace(key, true);
        held_before = [&](const Key& key) { return held.contains(key); };
        for (std::size_t j = head; j < m - tail; ++j)
            candidates.push_back(j);
    }

    // Removals, last first, in runs.
    for (std::size_t r = removed.size(); r > 0;) {
        std::size_t last = removed[r - 1];
        std::size_t first = last;
        --r;
        while (r > 0 && removed[r - 1] == first - 1) {
            first = removed[--r];
        }
        beginRemoveRows({}, int(first), int(last));
        m_keys.erase(m_keys.begin() + std::ptrdiff_t(first), m_keys.begin() + std::ptrdiff_t(last) + 1);
        m_content.erase(m_content.begin() + std::ptrdiff_t(first), m_content.begin() + std::ptrdiff_t(last) + 1);
        m_rows.rows.erase(m_rows.rows.begin() + std::ptrdiff_t(first), m_rows.rows.begin() + std::ptrdiff_t(last) + 1);
        if (follow)
            heights.erase(heights.begin() + std::ptrdiff_t(first), heights.begin() + std::ptrdiff_t(last) + 1);
        endRemoveRows();
    }
    // Moves, in the new order: each after the nearest row before it in the
    // new order that the view already holds.
    const auto position_of = [&](const Key& key) -> std::size_t {
        for (std::size_t p = head; p < m_keys.size(); ++p)
            if (m_keys[p] == key)
                return p;
        return SIZE_MAX;
    };
    for (std::size_t c = 0; c < candidates.size() && !moving.empty(); ++c) {
        const std::size_t j = candidates[c];
        if (!moving.erase(keys[j]))
            continue;
        const std::size_t from = position_of(keys[j]);
        std::size_t to = head;
        for (std::size_t p = j; p > head; --p) {
            if (!moving.contains(keys[p - 1])) {
                const std::size_t anchor = position_of(keys[p - 1]);
                if (anchor != SIZE_MAX && anchor != from) {
                    to = anchor + 1;
                    break;
                }
            }
        }
        // Qt's destination is the index before which the row goes.
        if (to == from || to == from + 1)
            continue;
        beginMoveRows({}, int(from), int(from), {}, int(to));
        const std::size_t dest = to > from ? to - 1 : to;
        // Only the rows between the two places shift.
        auto shift = [&](auto& v) {
            const auto at = v.begin() + std::ptrdiff_t(from);
            if (dest > from)
                std::rotate(at, at + 1, v.begin() + std::ptrdiff_t(dest) + 1);
            else
                std::rotate(v.begin() + std::ptrdiff_t(dest), at, at + 1);
        };
        shift(m_keys);
        shift(m_content);
        shift(m_rows.rows);
        if (follow)
            shift(heights);
        endMoveRows();
    }
    // The new rows go in at their places, in runs; then the rows take the
    // new evaluation, and those drawn differently say so.
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const std::size_t j = candidates[c];
        if (held_before(keys[j]))
            continue;
        std::size_t last = j;
        while (c + 1 < candidates.size() && candidates[c + 1] == last + 1 && !held_before(keys[last + 1])) {
            ++last;
            ++c;
        }
        beginInsertRows({}, int(j), int(last));
        const auto from = std::ptrdiff_t(j);
        const auto to = std::ptrdiff_t(last) + 1;
        m_keys.insert(m_keys.begin() + from, keys.begin() + from, keys.begin() + to);
        m_content.insert(m_content.begin() + from, content.begin() + from, content.begin() + to);
        m_rows.rows.insert(m_rows.rows.begin() + from, rows.rows.begin() + from, rows.rows.begin() + to);
        if (follow)
            heights.insert(heights.begin() + from, std::size_t(to - from), -1);
        endInsertRows();
    }
    // The evaluator's word followed is checked: rows it failed to name
    // would leave the view holding another order than the rows'.
    if (followed && m_keys != keys) {
        reset();
        return;
    }

    take();
}

} // namespace tavrik_desktop::workspace::view::task_list
