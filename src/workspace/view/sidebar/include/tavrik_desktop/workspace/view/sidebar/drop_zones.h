// Where a sidebar drag may land on a tree row, and what a drop there does.
// Zones are computed from a row's rectangle, never built as widgets: a
// document row splits into an upper and a lower half; a folder or notebook
// root row has 8 px strips at top and bottom (before and after it) and the
// into zone between them. The first 16 px from the row's left edge are no
// target. Everything but drop_notebook is pure; UI thread for that one.
#pragma once

#include "tavrik_desktop/workspace/files/moves.h"
#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"
#include "tavrik_notebook/path.h"

#include <QtCore/QPoint>
#include <QtCore/QRect>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::sidebar {

using files::SidebarDestination;
using tavrik_notebook::NotebookPath;

// The height of a folder or root row's edge strips, the into zone's corner
// radius and the inset from the row's left edge.
inline constexpr int EDGE_STRIP = 8;
inline constexpr int INTO_RADIUS = 6;
inline constexpr int ZONE_INSET = 16;

// The row zones are laid over: a notebook's root row (no entry) or the row
// of a document or folder.
struct ZoneRow {
    std::filesystem::path root;
    std::optional<NotebookPath> entry;
    bool is_folder = false;
};

struct DropZone {
    enum class Kind { Before, After, Into };
    Kind kind = Kind::Before;
    QRect rect;
    // The row's notebook and entry (none on a root row).
    std::filesystem::path root;
    std::optional<NotebookPath> entry;
    // An edge of an entry row: Entry with the row's path and the side; the
    // into zone: Folder with the row's folder (the empty path on a root
    // row); none on a root row's edges.
    std::optional<SidebarDestination> destination;

    // Rounded 6 px for the into zone, square for the edges.
    int radius() const { return kind == Kind::Into ? INTO_RADIUS : 0; }
    friend bool operator==(const DropZone&, const DropZone&) = default;
};

// At most three zones: before, after and (folder and root rows) into.
struct DropZones {
    std::array<DropZone, 3> zones;
    std::size_t count = 0;
    const DropZone* begin() const { return zones.data(); }
    const DropZone* end() const { return zones.data() + count; }
};

// The zones of a row at `row` (viewport coordinates).
DropZones drop_zones(const QRect& row, const ZoneRow& of);
// The zone under `point`; null outside every zone (the left inset too).
const DropZone* zone_at(const DropZones& zones, const QPoint& point);

// Whether `entry` of the notebook at `source_root` may be dropped on
// `destination` of the notebook at `target_root`. Between notebooks: unless
// one root lies inside the other. Within one: never into the entry itself
// or below it, and a Folder destination not into the folder it lies in.
bool accepts_entry(const std::filesystem::path& source_root, const NotebookPath& entry,
    const std::filesystem::path& target_root, const SidebarDestination& destination);
// The two zone tests: an edge takes a notebook only on another notebook's
// root row, an entry only on an entry row other than its own; the into
// zone takes entries only.
bool edge_accepts(const DropZone& zone, const drag::SidebarDrag& drag);
bool into_accepts(const DropZone& zone, const drag::SidebarDrag& drag);
// The test of the zone's kind.
bool zone_accepts(const DropZone& zone, const drag::SidebarDrag& drag);

// Whether `a` is `b` or lies inside it, or the other way round, compared
// component by component ("/n" and "/n2" are not nested).
bool nested_roots(const std::filesystem::path& a, const std::filesystem::path& b);

// A notebook's root row dropped on an edge of the root row of `target`:
// when both are sidebar notebooks, both are registered (the moving one
// first) and the moving one placed before or after `target`; workspace.json
// is written only when the order changed.
void drop_notebook(Workspace& workspace, const std::filesystem::path& moving, const std::filesystem::path& target,
    bool after);

} // namespace tavrik_desktop::workspace::view::sidebar
