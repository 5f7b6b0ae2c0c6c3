#include "tavrik_notebook/rescan.h"
#include "detail/resolve.h"
#include "detail/scan.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace tavrik_notebook {

using tavrik_common::ErrorKind;

namespace {

// `tree` with the entry at `path` and its subtree replaced by `found` (what
// a scan lists there now, the entry first, or nothing), placed among the
// siblings in `[begin, end)`, the subtree of the entry's parent.
Snapshot spliced(const Snapshot& tree, const NotebookPath& path, Snapshot found, std::size_t begin, std::size_t end)
{
    const auto& entries = tree.entries;
    const NotebookPath parent = path.parent_path();
    const std::size_t prefix = parent.is_root() ? 0 : parent.text().size() + 1;
    std::size_t cut_begin = end;
    std::size_t cut_end = end;
    std::optional<std::size_t> at;
    for (std::size_t i = begin; i < end; ++i) {
        const Entry& entry = entries[i];
        // Only the parent's own children, not what lies deeper.
        if (entry.path.text().size() != prefix + entry.path.name()->size())
            continue;
        if (entry.path == path) {
            cut_begin = i;
            cut_end = i + 1;
            while (cut_end < end && entries[cut_end].path.starts_with(path))
                ++cut_end;
        }
        if (!at && !found.entries.empty() && detail::listed_before(found.entries.front(), entry))
            at = i;
    }
    if (cut_begin == end)
        cut_begin = cut_end = at.value_or(end);
    const std::size_t place = at.value_or(end);

    Snapshot result { tree.root, {}, {} };
    result.entries.reserve(entries.size() - (cut_end - cut_begin) + found.entries.size());
    auto copy = [&](std::size_t from, std::size_t to) {
        result.entries.insert(result.entries.end(), entries.begin() + from, entries.begin() + to);
    };
    auto insert_found = [&] {
        std::move(found.entries.begin(), found.entries.end(), std::back_inserter(result.entries));
    };
    if (place <= cut_begin) {
        copy(0, place);
        insert_found();
        copy(place, cut_begin);
        copy(cut_end, entries.size());
    } else {
        copy(0, cut_begin);
        copy(cut_end, place);
        insert_found();
        copy(place, entries.size());
    }

    for (const auto& folder : tree.unreadable)
        if (!folder.starts_with(path))
            result.unreadable.push_back(folder);
    if (result.unreadable.empty()) {
        result.unreadable = std::move(found.unreadable);
    } else if (!found.unreadable.empty()) {
        // Both keep the tree's order; joined, they take it from the entries.
        std::set<NotebookPath> unreadable(result.unreadable.begin(), result.unreadable.end());
        unreadable.insert(found.unreadable.begin(), found.unreadable.end());
        result.unreadable.clear();
        for (const auto& entry : result.entries)
            if (entry.is_folder && unreadable.contains(entry.path))
                result.unreadable.push_back(entry.path);
    }
    return result;
}

// Whether `a` comes before `b` in a scan: at the first component where they
// part, a folder (an entry that goes on below it, or a folder entry) before a
// document, then by name bytes; a folder before what lies under it.
bool scanned_before(const NotebookPath& a, bool a_folder, const NotebookPath& b, bool b_folder)
{
    const auto left = a.components();
    const auto right = b.components();
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (left[i] == right[i])
            continue;
        const bool left_folder = i + 1 < left.size() || a_folder;
        const bool right_folder = i + 1 < right.size() || b_folder;
        if (left_folder != right_folder)
            return left_folder;
        return left[i] < right[i];
    }
    return left.size() < right.size();
}

} // namespace

bool lists(const Snapshot& tree, const NotebookPath& path, EntryKind kind)
{
    const bool folder = kind == EntryKind::Folder;
    auto same = [&](const Entry& entry) { return entry.is_folder == folder && entry.path == path; };
    auto at = std::lower_bound(tree.entries.begin(), tree.entries.end(), path, [&](const Entry& entry, const NotebookPath& wanted) {
        return scanned_before(entry.path, entry.is_folder, wanted, folder);
    });
    if (at != tree.entries.end() && same(*at))
        return true;
    return std::any_of(tree.entries.begin(), tree.entries.end(), same);
}

Result<std::optional<Snapshot>> rescan_entry(const Notebook& notebook, const Snapshot& tree, const NotebookPath& path)
{
    const auto name = path.name();
    if (!name)
        return std::optional<Snapshot>();

    // What the scan lists at the path now: the entry itself is read without
    // following it, as the scan reads a folder's children, so that a link
    // there is left out rather than refused.
    Snapshot found { notebook.root(), {}, {} };
    const NotebookPath parent = path.parent_path();
    auto folder = detail::resolve(notebook.root(), parent);
    if (!folder && folder.error().kind != ErrorKind::NotFound)
        return std::move(folder).error();
    if (folder && folder->status.is_directory()) {
        auto status = tavrik_platform::status_no_follow(folder->absolute / *name);
        if (!status && status.error().kind != ErrorKind::NotFound)
            return std::move(status).error();
        if (status && detail::listed_kind(*name, status->type))
            TAVRIK_TRY(detail::walk_listed(notebook, { Entry { status->is_directory(), path } }, found));
    }

    // The parent's subtree, where the entry was and goes.
    std::size_t begin = 0;
    std::size_t end = tree.entries.size();
    if (!parent.is_root()) {
        auto listed = std::find_if(tree.entries.begin(), tree.entries.end(),
            [&](const Entry& entry) { return entry.is_folder && entry.path == parent; });
        const bool unreadable = std::find(tree.unreadable.begin(), tree.unreadable.end(), parent) != tree.unreadable.end();
        if (listed == tree.entries.end() || unreadable) {
            // Nothing of the tree lies there: what vanished was not listed.
            if (found.entries.empty())
                return std::optional<Snapshot>(tree);
            return std::optional<Snapshot>();
        }
        begin = std::size_t(listed - tree.entries.begin()) + 1;
        end = begin;
        while (end < tree.entries.size() && tree.entries[end].path.starts_with(parent))
            ++end;
    }
    return std::optional<Snapshot>(spliced(tree, path, std::move(found), begin, end));
}

} // namespace tavrik_notebook
