// What a drag that starts in the sidebar carries: a document, folder or
// pinned note (Entry), or a notebook's root row (Notebook). The payload
// travels as JSON under SIDEBAR_DRAG_MIME together with this process's
// nonce; a reader accepts it only while this process has that drag running
// (the active-drag record), so that a foreign application offering our MIME
// type over the display server cannot hand the sidebar paths of its
// choosing. UI thread only.
#pragma once

#include "tavrik_notebook/path.h"

#include <QObject>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

class QMimeData;
class QPixmap;
class QWidget;

namespace tavrik_desktop::workspace::view::sidebar {

inline constexpr const char* SIDEBAR_DRAG_MIME = "application/x-tavrik-sidebar-drag";

// A document, folder or pinned note.
struct SidebarDragEntry {
    std::filesystem::path root;
    tavrik_notebook::NotebookPath path;
    std::string label;
    bool is_document = false;
    friend bool operator==(const SidebarDragEntry&, const SidebarDragEntry&) = default;
};
// A notebook's root row.
struct SidebarDragNotebook {
    std::filesystem::path root;
    std::string label;
    friend bool operator==(const SidebarDragNotebook&, const SidebarDragNotebook&) = default;
};

struct SidebarDrag {
    using Entry = SidebarDragEntry;
    using Notebook = SidebarDragNotebook;

    std::variant<Entry, Notebook> value;

    const std::string& label() const;
    friend bool operator==(const SidebarDrag&, const SidebarDrag&) = default;
};

// The payload as mime data, stamped with this process's nonce.
QMimeData* to_mime(const SidebarDrag& drag);
// The payload of `mime` when it was made by to_mime in this process and is
// the drag now running; none otherwise (foreign, stale or malformed).
std::optional<SidebarDrag> from_mime(const QMimeData* mime);

// The ghost under the pointer: the label on the sidebar accent, at most
// 220 px wide, cut with an ellipsis, rounded 6 px, with a soft shadow; at
// `device_pixel_ratio`.
QPixmap ghost(const SidebarDrag& drag, double device_pixel_ratio);

// The drag running in this process, if any; every window listens to
// changed() (the frame hides native pages while a document is dragged, the
// drop zones show).
class ActiveDrag final : public QObject {
    Q_OBJECT
public:
    static ActiveDrag& instance();
    const std::optional<SidebarDrag>& current() const { return m_current; }
    void set(std::optional<SidebarDrag> drag);

signals:
    void changed();

private:
    std::optional<SidebarDrag> m_current;
};

// Runs a drag of `drag` from `source` with its ghost, holding the active
// record for its duration. Blocks in the drag's own event loop.
void run_drag(QWidget* source, const SidebarDrag& drag);

} // namespace tavrik_desktop::workspace::view::sidebar
