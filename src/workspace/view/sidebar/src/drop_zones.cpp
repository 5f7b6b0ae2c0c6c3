/*
 * Splits a sidebar row into drop zones and decides which dragged items each zone takes.
 * `drop_zones` builds the zones with their destinations, `zone_at` picks the one under the
 * pointer, and `zone_accepts` passes the question on by zone kind. Entry moves on both kinds of
 * zone end in `accepts_entry`, so they share one set of rules. `drop_notebook` carries out a
 * reordering of notebooks.
 */
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/view/sidebar/drop_zones.h"

#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

namespace tavrik_desktop::workspace::view::sidebar {

namespace {

using desktop_state::same_path;

} // namespace

bool nested_roots(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return desktop_state::path_within(a, b) || desktop_state::path_within(b, a);
}

DropZones drop_zones(const QRect& row, const ZoneRow& of)
{
    DropZones zones;
    const int left = row.left() + ZONE_INSET;
    // `QRect::right()` is the last pixel inside, hence the + 1; a row narrower than the inset gets
    // width 0 and zones that contain no point.
    const int width = std::max(0, row.right() - left + 1);
    const bool strips = !of.entry || of.is_folder;
    // Rows that can take a drop inside keep a middle part between two strips. Other rows are split
    // in half: 31 px gives 15 above and 16 below.
    const int edge = strips ? std::min(EDGE_STRIP, row.height() / 2) : row.height() / 2;
    auto add = [&](DropZone::Kind kind, QRect rect, std::optional<SidebarDestination> destination) {
        zones.zones[zones.count++] = DropZone { kind, rect, of.root, of.entry, std::move(destination) };
    };
    auto edge_destination = [&](bool after) -> std::optional<SidebarDestination> {
        // A row without an entry is a notebook's own row: its edges carry no destination, and
        // `edge_accepts` takes only notebooks there.
        if (!of.entry)
            return std::nullopt;
        return SidebarDestination { SidebarDestination::Entry { *of.entry, after } };
    };
    add(DropZone::Kind::Before, QRect(left, row.top(), width, edge), edge_destination(false));
    // A document row's lower half takes the odd pixel.
    const int after_height = strips ? edge : row.height() - edge;
    add(DropZone::Kind::After, QRect(left, row.bottom() - after_height + 1, width, after_height),
        edge_destination(true));
    if (strips)
        add(DropZone::Kind::Into, QRect(left, row.top() + edge, width, std::max(0, row.height() - 2 * edge)),
            SidebarDestination { SidebarDestination::Folder { of.entry.value_or(NotebookPath {}) } });
    return zones;
}

const DropZone* zone_at(const DropZones& zones, const QPoint& point)
{
    // The result points into `zones`, so the caller must keep that object alive while using it.
    for (const DropZone& zone : zones)
        if (zone.rect.contains(point))
            return &zone;
    return nullptr;
}

bool accepts_entry(const std::filesystem::path& source_root, const NotebookPath& entry,
    const std::filesystem::path& target_root, const SidebarDestination& destination)
{
    // Between notebooks a move is refused only when one root lies inside the other.
    if (!same_path(source_root, target_root))
        return !nested_roots(source_root, target_root);
    const NotebookPath folder = destination.folder();
    // A folder can't go into itself or below itself: `a` is refused for `a/b`.
    if (folder.starts_with(entry))
        return false;
    // Dropping into the folder that already holds the entry changes nothing; an edge drop in that
    // folder still passes, since it may change the order.
    if (std::holds_alternative<SidebarDestination::Folder>(destination.value) && entry.parent_path() == folder)
        return false;
    return true;
}

bool edge_accepts(const DropZone& zone, const drag::SidebarDrag& drag)
{
    if (zone.kind == DropZone::Kind::Into)
        return false;
    if (const auto* notebook = std::get_if<drag::SidebarDrag::Notebook>(&drag.value))
        return !zone.entry && !same_path(notebook->root, zone.root);
    // `std::get` throws for an alternative other than `Entry`, so notebooks must have returned
    // above.
    const auto& entry = std::get<drag::SidebarDrag::Entry>(drag.value);
    if (!zone.entry || !zone.destination)
        return false;
    if (same_path(entry.root, zone.root) && entry.path == *zone.entry)
        return false;
    return accepts_entry(entry.root, entry.path, zone.root, *zone.destination);
}

bool into_accepts(const DropZone& zone, const drag::SidebarDrag& drag)
{
    const auto* entry = drag.entry();
    if (zone.kind != DropZone::Kind::Into || !entry || !zone.destination)
        return false;
    return accepts_entry(entry->root, entry->path, zone.root, *zone.destination);
}

bool zone_accepts(const DropZone& zone, const drag::SidebarDrag& drag)
{
    return zone.kind == DropZone::Kind::Into ? into_accepts(zone, drag) : edge_accepts(zone, drag);
}

void drop_notebook(Workspace& workspace, const std::filesystem::path& moving, const std::filesystem::path& target,
    bool after)
{
    if (!has_sidebar_notebook(workspace, moving) || !has_sidebar_notebook(workspace, target))
        return;
    workspace.desktop_state.register_root(moving);
    workspace.desktop_state.register_root(target);
    // Only a successful reordering is written to disk and announced.
    if (!workspace.desktop_state.reorder_notebook(moving, target, after))
        return;
    write_workspace_state(workspace);
    workspace.notify();
}

} // namespace tavrik_desktop::workspace::view::sidebar
