// What a drag that starts in the sidebar carries: an entry of a notebook (a
// document, a folder or a pinned note) or a whole notebook. The value itself
// stays in this process: the drag's data only names the record of the drag
// in progress (this process's random nonce and the drag's serial), so a drop
// of anything else, from another program or a drag that has ended, reads as
// no sidebar drag at all.
//
// UI thread only.
#pragma once

#include "tavrik_notebook/path.h"

#include <QtCore/QObject>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

class QMimeData;

namespace tavrik_desktop::workspace::view::drag {

struct SidebarDrag {
    struct Entry {
        // The absolute root folder of the entry's notebook.
        std::filesystem::path root;
        tavrik_notebook::NotebookPath path;
        // Shown in the ghost.
        std::string label;
        bool is_document = false;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    struct Notebook {
        std::filesystem::path root;
        std::string label;
        friend bool operator==(const Notebook&, const Notebook&) = default;
    };

    std::variant<Entry, Notebook> value;

    // The entry; null for a notebook.
    const Entry* entry() const { return std::get_if<Entry>(&value); }
    friend bool operator==(const SidebarDrag&, const SidebarDrag&) = default;
};

// The MIME type of the drag data.
inline constexpr char SIDEBAR_DRAG_MIME[] = "application/x-tavrik-sidebar-drag";

// The sidebar drag in progress in this process, if any; emits changed() when
// one starts or ends.
class DragRecord final : public QObject {
    Q_OBJECT
public:
    // The process's record, created on first use.
    static DragRecord& global();

    // Records `drag` as the one in progress and returns the data to hand to
    // the QDrag (owned by the caller until then).
    QMimeData* begin(SidebarDrag drag);
    // The drag in progress ended (dropped or cancelled).
    void end();
    const std::optional<SidebarDrag>& current() const { return m_current; }

    // The drag `data` stands for: the one in progress when `data` names it;
    // nothing for any other data.
    std::optional<SidebarDrag> read(const QMimeData* data) const;

signals:
    void changed();

private:
    explicit DragRecord(QObject* parent = nullptr);

    QByteArray m_nonce;
    std::uint64_t m_serial = 0;
    std::optional<SidebarDrag> m_current;
};

} // namespace tavrik_desktop::workspace::view::drag
