/*
 * Edits the in-memory desktop layout: finds a notebook's record, moves, adds or rewrites what it
 * holds, and turns a scanned tree into display order. Records are found by a linear search with
 * same_path, while the order lists sit in a map keyed by root. Each such list is flat, so siblings
 * are told apart by parent path alone. Pointers from find_notebook point into `notebooks` and hold
 * only until that vector grows or is reordered.
 */
#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"

#include <algorithm>
#include <unordered_map>

namespace tavrik_desktop::workspace::desktop_state {

using tavrik_notebook::Entry;
using tavrik_notebook::Snapshot;

namespace {

// The drag reorder over any list: `equal_moving` and `equal_target` find the
// two elements.
template<typename T, typename Moving, typename Target>
bool reorder_by(std::vector<T>& list, Moving equal_moving, Target equal_target, bool after)
{
    auto source_it = std::find_if(list.begin(), list.end(), equal_moving);
    auto target_it = std::find_if(list.begin(), list.end(), equal_target);
    if (source_it == list.end() || target_it == list.end() || source_it == target_it)
        return false;
    auto source = static_cast<std::size_t>(source_it - list.begin());
    auto target = static_cast<std::size_t>(target_it - list.begin());
    // The index counts in the list as it stands once the moving element is out, so a target behind
    // the source sits one place lower. In [a, b, c, d], a moved after c gives 2 + 1 - 1 = 2, and
    // the insert yields [b, c, a, d]. The subtraction cannot wrap, as source < target means target
    // is at least 1.
    std::size_t insertion = target + (after ? 1 : 0) - (source < target ? 1 : 0);
    if (insertion == source)
        return false;
    T moving = std::move(list[source]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(source));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(insertion), std::move(moving));
    return true;
}

// `path` with its leading `from` part replaced by `to`; `path` must start
// with `from`.
NotebookPath rebase(const NotebookPath& path, const NotebookPath& from, const NotebookPath& to)
{
    auto components = path.components();
    // The components of `path` past the length of `from` are joined on to `to`: a/b/c with from
    // a/b and to x gives x/c. When `path` equals `from` the loop does not run and the result is
    // `to` itself.
    NotebookPath result = to;
    for (std::size_t i = from.components().size(); i < components.size(); ++i)
        // The names were valid in `path` and stay valid under any folder.
        result = result.join_name(components[i]).expect("a valid name stays valid under another folder");
    return result;
}

} // namespace

const NotebookPath* SavedTab::document_path() const
{
    if (auto* document = std::get_if<Document>(&value))
        return &document->path;
    return nullptr;
}

NotebookState* DesktopState::find_notebook(const std::filesystem::path& root)
{
    auto it = std::find_if(notebooks.begin(), notebooks.end(),
        [&](const NotebookState& notebook) { return same_path(notebook.root, root); });
    return it == notebooks.end() ? nullptr : &*it;
}

const NotebookState* DesktopState::find_notebook(const std::filesystem::path& root) const
{
    // The other overload only searches, so casting const away here changes nothing.
    return const_cast<DesktopState*>(this)->find_notebook(root);
}

void DesktopState::register_root(const std::filesystem::path& root)
{
    if (find_notebook(root))
        return;
    notebooks.push_back(NotebookState { root, {}, std::nullopt, Section::Tasks });
}

bool DesktopState::reorder_notebook(const std::filesystem::path& moving, const std::filesystem::path& target, bool after)
{
    return reorder_by(
        notebooks, [&](const NotebookState& n) { return same_path(n.root, moving); },
        [&](const NotebookState& n) { return same_path(n.root, target); }, after);
}

bool reorder(std::vector<NotebookPath>& paths, const NotebookPath& moving, const NotebookPath& target, bool after)
{
    return reorder_by(
        paths, [&](const NotebookPath& p) { return p == moving; }, [&](const NotebookPath& p) { return p == target; },
        after);
}

std::vector<Entry> DesktopState::ordered_entries(const Snapshot& tree) const
{
    auto list = entry_order.find(tree.root);
    if (list == entry_order.end())
        return tree.entries;

    std::unordered_map<NotebookPath, std::size_t> position;
    position.reserve(list->second.size());
    // A path listed twice takes its later index. Indices run through the whole flat list, gaps
    // included, which is enough because ranks are compared between siblings only.
    for (std::size_t i = 0; i < list->second.size(); ++i)
        position.insert_or_assign(list->second[i], i);

    // Each parent's children as indices into the scan, in scan order; the
    // sort below is stable, so unlisted children keep that order.
    std::unordered_map<NotebookPath, std::vector<std::size_t>> groups;
    groups.reserve(tree.entries.size());
    for (std::size_t i = 0; i < tree.entries.size(); ++i)
        groups[tree.entries[i].path.parent_path()].push_back(i);
    // The largest value, so unlisted entries sort behind listed ones. With entries a, a/x, b, c
    // and the list [c, a], the ranks are 1, unlisted, unlisted, 0, and the result is c, a, a/x, b.
    constexpr std::size_t UNLISTED = static_cast<std::size_t>(-1);
    std::vector<std::size_t> rank(tree.entries.size(), UNLISTED);
    for (std::size_t i = 0; i < tree.entries.size(); ++i)
        if (auto it = position.find(tree.entries[i].path); it != position.end())
            rank[i] = it->second;
    for (auto& [parent, children] : groups)
        std::stable_sort(children.begin(), children.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });

    std::vector<Entry> ordered;
    ordered.reserve(tree.entries.size());
    std::vector<bool> emitted(tree.entries.size(), false);
    // Depth-first without recursion: a stack of (group, next child).
    std::vector<std::pair<const std::vector<std::size_t>*, std::size_t>> stack;
    if (auto top = groups.find(NotebookPath()); top != groups.end())
        stack.emplace_back(&top->second, 0);
    while (!stack.empty()) {
        // Both names refer into the top of the stack, so `next` is advanced before the
        // emplace_back below, which may move the pairs. The group pointers hold because `groups`
        // no longer changes.
        auto& [group, next] = stack.back();
        if (next == group->size()) {
            stack.pop_back();
            continue;
        }
        std::size_t index = (*group)[next++];
        // Two entries with the same path would open the same group twice; this keeps its children
        // from being listed again.
        if (emitted[index])
            continue;
        emitted[index] = true;
        ordered.push_back(tree.entries[index]);
        if (auto children = groups.find(tree.entries[index].path); children != groups.end() && !tree.entries[index].path.is_root())
            stack.emplace_back(&children->second, 0);
    }
    // A tree whose entries all have their folders listed leaves nothing
    // here; anything else is still shown rather than lost.
    for (std::size_t i = 0; i < tree.entries.size(); ++i)
        if (!emitted[i])
            ordered.push_back(tree.entries[i]);
    return ordered;
}

void DesktopState::set_sibling_order(const std::filesystem::path& root, const NotebookPath& folder,
    std::span<const NotebookPath> children)
{
    auto& list = entry_order[root];
    // Only direct children go; deeper paths keep their places. With the list [a, a/x, b], setting
    // the top folder's children to [b, a] leaves [a/x, b, a]. `children` must not point into this
    // same list, whose elements shift here.
    std::erase_if(list, [&](const NotebookPath& path) { return !path.is_root() && path.parent_path() == folder; });
    list.insert(list.end(), children.begin(), children.end());
}

void DesktopState::relocate_entry_order(const std::filesystem::path& source_root, const NotebookPath& source,
    const std::filesystem::path& destination_root, const NotebookPath& destination)
{
    auto source_list = entry_order.find(source_root);
    if (source_list == entry_order.end())
        return;
    bool in_place = same_path(source_root, destination_root) && source.parent_path() == destination.parent_path();
    if (in_place) {
        // Renaming n/a to n/b turns n/a and n/a/x into n/b and n/b/x at the same positions.
        for (auto& path : source_list->second)
            if (path.starts_with(source))
                path = rebase(path, source, destination);
        return;
    }
    // Moving n/a to m/a drops n/a and appends m/a/x for n/a/x. The paths are gathered apart
    // because the destination may be this very list, which must not grow while erase_if runs over
    // it.
    std::vector<NotebookPath> carried;
    std::erase_if(source_list->second, [&](const NotebookPath& path) {
        if (!path.starts_with(source))
            return false;
        if (path != source)
            carried.push_back(rebase(path, source, destination));
        return true;
    });
    // Returns before operator[] would create an empty list for a root that had none.
    if (carried.empty())
        return;
    auto& destination_list = entry_order[destination_root];
    destination_list.insert(destination_list.end(), std::make_move_iterator(carried.begin()),
        std::make_move_iterator(carried.end()));
}

std::vector<NotebookPath> DesktopState::transfer_tabs(const std::filesystem::path& source_root,
    const std::filesystem::path& destination_root, std::span<const PathPair> moved)
{
    std::vector<NotebookPath> collected;
    NotebookState* source = find_notebook(source_root);
    if (!source)
        return collected;
    auto new_path_of = [&](const NotebookPath& old) -> const NotebookPath* {
        for (const auto& [from, to] : moved)
            if (from == old)
                return &to;
        return nullptr;
    };
    std::erase_if(source->tabs, [&](const SavedTab& tab) {
        const NotebookPath* path = tab.document_path();
        if (!path)
            return false;
        const NotebookPath* moved_to = new_path_of(*path);
        if (!moved_to)
            return false;
        collected.push_back(*moved_to);
        return true;
    });
    // Checked apart from the tabs, so a moved document stops being active even when no tab named
    // it.
    if (source->active && new_path_of(*source->active))
        source->active.reset();
    // Found after the removal: the source record may be the destination too.
    if (NotebookState* destination = find_notebook(destination_root)) {
        // Each path is checked against the growing tab list, so one collected twice is appended
        // once. `collected` keeps both and is returned even when the destination has no record.
        for (const auto& path : collected) {
            bool present = std::any_of(destination->tabs.begin(), destination->tabs.end(), [&](const SavedTab& tab) {
                const NotebookPath* existing = tab.document_path();
                return existing && *existing == path;
            });
            if (!present)
                destination->tabs.push_back(SavedTab::document(path));
        }
    }
    return collected;
}

} // namespace tavrik_desktop::workspace::desktop_state
