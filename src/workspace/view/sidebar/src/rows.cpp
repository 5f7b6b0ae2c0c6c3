/*
 * Turns a SidebarInput into the flat list of rows the sidebar shows, from top to bottom: pinned
 * documents, then a branch per notebook, then the Trash. It touches no widget and keeps no state
 * between calls, so a build can run on a worker thread when the input's callbacks can. Entries
 * that are fading out are put back near their old index, with their dust, while growing entries
 * are found in the tree and merely marked. Both need the records in the input to name the same
 * roots as the notebooks.
 */
#include "tavrik_desktop/workspace/view/sidebar/rows.h"

#include "tavrik_desktop/workspace/titles.h"
#include "tavrik_common/unicode.h"

#include <algorithm>
#include <unordered_set>

namespace tavrik_desktop::workspace::view::sidebar {

namespace {

// A top-level entry has depth 0, as its text has no separator; `a\b\c` has two and gets depth 2.
// Counts above MAX_DEPTH are cut to it, so the indentation stops growing there.
unsigned depth_of(const NotebookPath& path)
{
    // The text joins components with backslashes: count them, no split.
    if (path.is_root())
        return 0;
    const auto separators = std::size_t(std::count(path.text().begin(), path.text().end(), '\\'));
    return unsigned(std::min<std::size_t>(separators, MAX_DEPTH));
}

// Compares the text after normalising, without touching the disk: `/data/./notes` equals
// `/data/notes`, but a symbolic link and its target stay different.
bool same_root(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return a.lexically_normal() == b.lexically_normal();
}

// The dust of the first restored path at or above `path`, if any.
std::optional<paper_dust::Dust> growing(const SidebarInput& input, const std::filesystem::path& root,
                                        const NotebookPath& path)
{
    for (const auto& record : input.growing_paths)
        if (same_root(record.root, root) && path.starts_with(record.path))
            return record.dust;
    return std::nullopt;
}

// Climbs from the entry's parent towards the root and stops at the first folded folder. The entry
// itself isn't tested, so a folded folder keeps its own row: with `a` folded, `a` is shown while
// `a\b\c` is hidden by way of `a\b`, then `a`.
bool hidden_by_fold(const std::set<NotebookPath>& collapsed, const NotebookPath& path)
{
    if (collapsed.empty())
        return false;
    NotebookPath folder = path;
    while (!folder.is_root()) {
        folder = folder.parent_path();
        if (collapsed.contains(folder))
            return true;
    }
    return false;
}

std::string icon_of(const SidebarInput& input, const std::filesystem::path& root, const NotebookPath& path)
{
    return input.document_icon ? input.document_icon(root, path) : std::string("file");
}

const NotebookPath* selected_path(const NotebookInput& notebook)
{
    return notebook.selection ? notebook.selection->path() : nullptr;
}

struct Item {
    tavrik_notebook::Entry entry;
    std::optional<paper_dust::Dust> dust;
};

// Needs both `input.pins` and the notebook's snapshot, which build_sidebar_rows checks before the
// call.
void pinned_group(const SidebarInput& input, const NotebookInput& notebook, std::vector<SidebarRow>& rows)
{
    const auto& tree = *notebook.snapshot;
    std::vector<std::pair<NotebookPath, std::optional<paper_dust::Dust>>> list;
    for (const NotebookPath& path : pins::visible(*input.pins, tree))
        list.emplace_back(path, growing(input, notebook.root, path));
    for (const auto& record : input.fading_entries) {
        if (!same_root(record.root, notebook.root) || !pins::contains(*input.pins, notebook.root, record.entry.path))
            continue;
        // A path that is in the list already gets no second row, for instance when the document
        // came back while its fade still ran.
        if (std::any_of(list.begin(), list.end(), [&](const auto& item) { return item.first == record.entry.path; }))
            continue;
        // The old index counts entries of the tree, not pinned rows, so it is converted by
        // counting the pinned entries before it. With index 5 and two pinned entries among the
        // first five, the fading row goes to position 2. Both values are clamped, because the tree
        // and the list may be shorter than the record assumes.
        const std::size_t before = std::min(record.index, tree.entries.size());
        const auto pinned_before = std::size_t(std::count_if(tree.entries.begin(),
            tree.entries.begin() + std::ptrdiff_t(before),
            [&](const auto& entry) { return pins::contains(*input.pins, notebook.root, entry.path); }));
        const std::size_t at = std::min(pinned_before, list.size());
        list.insert(list.begin() + std::ptrdiff_t(at), { record.entry.path, record.dust });
    }
    const NotebookPath* selected = selected_path(notebook);
    for (auto& [path, dust] : list) {
        SidebarRow row;
        row.kind = RowKind::Pinned;
        row.root = notebook.root;
        row.path = path;
        row.icon = icon_of(input, notebook.root, path);
        row.label = note_title(path);
        row.active = selected && *selected == path;
        row.draggable = !dust;
        row.dust = dust;
        rows.push_back(std::move(row));
    }
}

SidebarRow entry_row(const SidebarInput& input, const NotebookInput& notebook, const tavrik_notebook::Entry& entry,
                     std::optional<paper_dust::Dust> dust)
{
    const auto& path = entry.path;
    SidebarRow row;
    row.kind = RowKind::Entry;
    row.root = notebook.root;
    row.path = path;
    row.depth = depth_of(path);
    row.is_folder = entry.is_folder;
    row.dust = dust;
    const NotebookPath* selected = selected_path(notebook);
    const bool active = selected && *selected == path;
    if (row.is_folder) {
        row.icon = "folder";
        row.label = tavrik_common::unicode::lossy_utf8(path.name().value_or(std::string_view {}));
    } else {
        row.icon = icon_of(input, notebook.root, path);
        row.label = note_title(path);
    }
    // The icon name decides what counts as a task list, so the document_icon callback must return
    // exactly `list-checks` for one. Both view callbacks are optional and are asked for task lists
    // alone.
    row.is_task_list = !row.is_folder && row.icon == "list-checks";
    const bool views = row.is_task_list && input.has_views && input.has_views(notebook.root, path, active);
    const bool view_selected = views && input.view_selected && input.view_selected(notebook.root, path);
    row.collapsed = notebook.collapsed.contains(path);
    row.leading = views ? Leading::Views : row.is_folder ? Leading::Folder : Leading::None;
    // A task list hands its highlight to the row of the saved view in use. When the task list is
    // folded that row is hidden, so it keeps the highlight itself.
    row.active = active && (!view_selected || row.collapsed);
    row.draggable = notebook.draggable && !row.dust;
    return row;
}

void branch(const SidebarInput& input, const NotebookInput& notebook, std::vector<SidebarRow>& rows)
{
    SidebarRow head;
    head.kind = RowKind::NotebookRoot;
    head.root = notebook.root;
    head.icon = "book";
    head.label = notebook_label(notebook.root);
    head.collapsed = !notebook.expanded;
    head.draggable = notebook.draggable;
    rows.push_back(head);
    if (!notebook.expanded)
        return;
    auto message = [&](std::string_view text) {
        SidebarRow row;
        row.kind = RowKind::Message;
        row.root = notebook.root;
        row.label = std::string(text);
        rows.push_back(std::move(row));
    };
    if (!notebook.snapshot) {
        message(input.loading || notebook.loading ? LOADING : UNREADABLE);
        return;
    }
    bool any_record = false;
    for (const auto& record : input.fading_entries)
        any_record = any_record || same_root(record.root, notebook.root);
    auto show = [&](const tavrik_notebook::Entry& entry, std::optional<paper_dust::Dust> dust) {
        if (hidden_by_fold(notebook.collapsed, entry.path))
            return;
        if (!dust && !input.growing_paths.empty())
            dust = growing(input, notebook.root, entry.path);
        rows.push_back(entry_row(input, notebook, entry, dust));
        // This refers into `rows` and is dead after the next push_back. The loop below reads
        // `shown.depth` once, in the call of filter_rows, before the first child is added.
        const SidebarRow& shown = rows.back();
        if (shown.leading != Leading::Views || shown.collapsed || shown.dust || !input.views)
            return;
        const NotebookPath* selected = selected_path(notebook);
        const bool active = selected && *selected == entry.path;
        auto [views, offer_save] = input.views(notebook.root, entry.path, active);
        for (auto& child : filter_rows(views, active, active && offer_save, shown.depth + 1, notebook.root, entry.path))
            rows.push_back(std::move(child));
    };
    if (!any_record) {
        // The common case: the tree as it is, without a copy.
        if (notebook.ordered.empty())
            message(NO_FILES);
        for (const auto& entry : notebook.ordered)
            show(entry, std::nullopt);
        return;
    }
    std::vector<Item> listing;
    listing.reserve(notebook.ordered.size());
    for (const auto& entry : notebook.ordered)
        listing.push_back({ entry, std::nullopt });
    // Collected from the snapshot so that a path which exists again isn't listed twice, once as an
    // entry and once as a fading row.
    std::set<NotebookPath> present;
    for (const auto& entry : notebook.snapshot->entries)
        present.insert(entry.path);
    for (const auto& record : input.fading_entries) {
        if (!same_root(record.root, notebook.root) || present.contains(record.entry.path))
            continue;
        // The index is a position in the listing before folding, which `show` applies later. It is
        // cut to the current size, so a record with index 9 in a listing of 4 goes to the end.
        const std::size_t at = std::min(record.index, listing.size());
        listing.insert(listing.begin() + std::ptrdiff_t(at), Item { record.entry, record.dust });
    }
    // Tested after the fading entries were put in: a notebook whose last entry is fading shows
    // that entry instead of the message.
    if (listing.empty())
        message(NO_FILES);
    for (const auto& item : listing)
        show(item.entry, item.dust);
}

// The former place of a trashed entry: the notebook's name, then the
// folders it was in.
std::string former_place(const std::filesystem::path& root, const NotebookPath& path)
{
    // For `a\b\c` in a notebook labelled Notes this gives `Notes/a/b`. The test `i + 1 < size`
    // drops the last component and also holds up for an empty path, where `size - 1` would wrap
    // around.
    std::string place = notebook_label(root);
    const auto components = path.components();
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        place += '/';
        place += tavrik_common::unicode::lossy_utf8(components[i]);
    }
    return place;
}

SidebarRow trash_row(RowKind kind, const std::filesystem::path& root, const tavrik_notebook::managed::TrashEntry& entry)
{
    SidebarRow row;
    row.kind = kind;
    row.root = root;
    row.path = entry.path;
    row.trash_name = entry.id;
    row.label = note_title(entry.path);
    row.detail = former_place(root, entry.path);
    return row;
}

void trash_branch(const SidebarInput& input, std::vector<SidebarRow>& rows)
{
    using Items = std::vector<tavrik_notebook::managed::TrashEntry>;
    const bool shown = !input.fading_trash.empty()
        || std::any_of(input.trash.begin(), input.trash.end(), [](const TrashListing& listing) {
               const auto* items = std::get_if<Items>(&listing.items);
               return !items || !items->empty();
           });
    if (!shown)
        return;
    SidebarRow header;
    header.kind = RowKind::TrashHeader;
    header.icon = "trash-2";
    header.label = std::string(TRASH_LABEL);
    header.collapsed = !input.trash_expanded;
    rows.push_back(std::move(header));
    if (!input.trash_expanded)
        return;
    for (const auto& listing : input.trash) {
        if (const auto* error = std::get_if<std::string>(&listing.items)) {
            SidebarRow line;
            line.kind = RowKind::TrashError;
            line.root = listing.root;
            line.label = notebook_label(listing.root);
            line.detail = *error;
            rows.push_back(std::move(line));
            continue;
        }
        const Items& items = std::get<Items>(listing.items);
        std::vector<SidebarRow> group;
        group.reserve(items.size());
        for (const auto& entry : items)
            group.push_back(trash_row(RowKind::TrashItem, listing.root, entry));
        // A record is skipped while the listing still has its id, so one trash item doesn't get
        // both a living and a fading row. Listings that failed have left the loop by now and show
        // just their error.
        for (const auto& record : input.fading_trash) {
            if (!same_root(record.root, listing.root)
                || std::any_of(items.begin(), items.end(), [&](const auto& e) { return e.id == record.name; }))
                continue;
            SidebarRow ghost = trash_row(RowKind::TrashGhost, listing.root, { record.name, record.former_path });
            ghost.dust = record.dust;
            const std::size_t at = std::min(record.index, group.size());
            group.insert(group.begin() + std::ptrdiff_t(at), std::move(ghost));
        }
        std::move(group.begin(), group.end(), std::back_inserter(rows));
    }
}

} // namespace

// The id says what a row does, not which row it is: notebook rows share one id, and a pinned row
// has the same id as the tree row of its document. Code that needs one certain row must look at
// the kind and the root too.
std::string SidebarRow::id() const
{
    switch (kind) {
    case RowKind::PinnedHeader:
        return "pinned-toggle";
    case RowKind::NotebookRoot:
        return "notebook-toggle";
    case RowKind::Message:
        return label;
    case RowKind::TrashHeader:
        return "trash-toggle";
    case RowKind::TrashError:
        return "trash-error";
    case RowKind::TrashItem:
    case RowKind::TrashGhost:
        return trash_name;
    case RowKind::SavedView:
        return "saved-task-view:" + std::to_string(view);
    case RowKind::SaveFilter:
        return "save-task-filter";
    case RowKind::Pinned:
    case RowKind::Entry:
        break;
    }
    return path.text();
}

int SidebarRow::indent() const
{
    switch (kind) {
    case RowKind::Entry:
    case RowKind::SavedView:
    case RowKind::SaveFilter:
        return TREE_INDENT_BASE + TREE_INDENT_STEP * int(depth);
    case RowKind::Pinned:
        return PINNED_MARGIN;
    default:
        return 0;
    }
}

std::string notebook_label(const std::filesystem::path& root)
{
    // A path with a trailing separator has an empty filename, so `/data/notes/` takes `notes` from
    // its parent path. For `/` both are empty and the whole path becomes the label.
    std::filesystem::path name = root.filename();
    if (name.empty())
        name = root.parent_path().filename();
    if (name.empty())
        return tavrik_common::unicode::lossy_utf8(root.string());
    return tavrik_common::unicode::lossy_utf8(name.string());
}

std::vector<SidebarRow> filter_rows(const SavedViews& views, bool board_shown, bool offer_save, unsigned depth,
    const std::filesystem::path& root, const NotebookPath& path)
{
    std::vector<SidebarRow> rows;
    rows.reserve(views.names.size() + 1);
    for (std::size_t i = 0; i < views.names.size(); ++i) {
        SidebarRow row;
        row.kind = RowKind::SavedView;
        row.root = root;
        row.path = path;
        row.depth = depth;
        row.view = i;
        row.icon = "list-filter";
        row.label = views.names[i];
        row.active = board_shown && views.in_use == views.names[i];
        rows.push_back(std::move(row));
    }
    if (offer_save) {
        SidebarRow row;
        row.kind = RowKind::SaveFilter;
        row.root = root;
        row.path = path;
        row.depth = depth;
        row.icon = "save-disk";
        row.label = "Zapisz filtr";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<SidebarRow> build_sidebar_rows(const SidebarInput& input)
{
    std::vector<SidebarRow> rows;
    // An estimate for the reservation, not a limit: one row, plus two per notebook and its entries
    // when expanded. Two notebooks, one of them open with 10 entries, give 1 + 12 + 2 = 15; saved
    // views and Trash rows may grow the vector past it.
    std::size_t expected = 1;
    for (const auto& notebook : input.notebooks)
        expected += 2 + (notebook.expanded ? notebook.ordered.size() : 0);
    rows.reserve(expected);
    // The pinned rows are built even when the group is folded, because the header appears just
    // when there is at least one of them.
    std::vector<SidebarRow> pinned;
    if (input.pins)
        for (const auto& notebook : input.notebooks)
            if (notebook.snapshot)
                pinned_group(input, notebook, pinned);
    if (!pinned.empty()) {
        SidebarRow header;
        header.kind = RowKind::PinnedHeader;
        header.icon = "pin";
        header.label = "Przypięte";
        header.collapsed = input.pinned_collapsed;
        rows.push_back(std::move(header));
        if (!input.pinned_collapsed)
            std::move(pinned.begin(), pinned.end(), std::back_inserter(rows));
    }
    for (const auto& notebook : input.notebooks)
        branch(input, notebook, rows);
    trash_branch(input, rows);
    return rows;
}

} // namespace tavrik_desktop::workspace::view::sidebar
