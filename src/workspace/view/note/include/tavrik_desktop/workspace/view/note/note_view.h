// The document view of a workspace window: a canvas, a task board or the
// note view, with the right-hand panels. The note view shows the open note
// through the embedded editor page (it measures the note area and hands its
// window rectangle to the page host) or, whenever the page must stay hidden,
// through the plain Markdown body: a preview, the highlighted source, or
// both. Above the page sits the note toolbar, below it the save-state
// footer; both bodies take documents dropped from the sidebar.
//
// The views own no state: each refresh reads the Workspace. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/view/note/rules.h"
#include "tavrik_notebook/path.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

class QPoint;
class QRect;
class QWidget;

namespace tavrik_desktop::modal {
class PopoverAnchor;
}

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::note {

// The note operations of the page host. The host implements it over its
// note page; tests record the calls.
class NotePage {
public:
    virtual ~NotePage() = default;
    // Places and shows the page at `bounds` (logical window pixels); does
    // nothing while the Markdown fallback is on or no note is open.
    virtual void place_editor(const QRect& bounds) = 0;
    // Inserts a link to the dropped document (in the page at `window_point`,
    // or into the Markdown input without a page, at `source_position`: the
    // character of the plain editor under the pointer, none when the drop
    // is not on its text or lies below its last line).
    virtual void insert_dropped_document_link(const std::filesystem::path& root,
        const tavrik_notebook::NotebookPath& path, const QPoint& window_point, std::optional<int> source_position) = 0;
    virtual NoteToolbarState note_toolbar_state() const = 0;
    virtual void run_note_toolbar_command(std::string_view command) = 0;
    // The page exists and said it is ready.
    virtual bool ready() const = 0;
    // Opens the block picker next to `anchor`.
    virtual void show_editor_commands(const modal::PopoverAnchor& anchor) = 0;
};

// What one refresh of the window decides for the note view.
struct NoteFacts {
    // The page may show over the note area (a document that is no canvas
    // and no task list, the sidebar not floating, no sync running, no
    // blocking dialog, the fallback off).
    bool note_page_shown = false;
    // A document is being dragged from the sidebar.
    bool dragging_entry = false;
    friend bool operator==(const NoteFacts&, const NoteFacts&) = default;
};

struct DocumentFacts {
    bool canvas_document = false;
    bool canvas_page_shown = false;
    bool task_page_shown = false;
    // The open document's path when it is a task list.
    std::optional<tavrik_notebook::NotebookPath> task_list_document;
    NoteFacts note;
    friend bool operator==(const DocumentFacts&, const DocumentFacts&) = default;
};

// The facts of `workspace` as far as it holds them; the window adds what
// only it knows (a blocking dialog, a floating sidebar).
DocumentFacts document_facts(const Workspace& workspace, bool dialog_blocks, bool sidebar_floating);
// A document entry is being dragged from the sidebar (the drag record).
bool dragging_document();

// The views of other subsystems the document view places; each builds a
// fresh widget (null: an empty place).
struct DocumentPorts {
    // Null: no page host; nothing is placed and drops do nothing.
    NotePage* page = nullptr;
    std::function<QWidget*(Workspace&, bool canvas_page_shown)> canvas_view;
    // Hands a new canvas_page_shown to the live canvas view, which keeps its
    // gesture and caches; null: the canvas view is built again instead.
    std::function<void(QWidget* canvas_view, bool canvas_page_shown)> apply_canvas;
    std::function<QWidget*(Workspace&, const tavrik_notebook::NotebookPath& list, bool task_page_shown)> board;
    std::function<QWidget*(Workspace&, bool task_page_shown)> inspector;
    // The content of "history-inspector".
    std::function<QWidget*(Workspace&)> history;
    // The handle before a right-hand panel; default a 1 px line.
    std::function<QWidget*(Workspace&)> divider;
};

// The document view; apply_document_facts() hands it each refresh, which
// is all it follows of the workspace.
QWidget* document_view(Workspace& workspace, DocumentPorts ports, QWidget* parent = nullptr);
void apply_document_facts(QWidget* document_view, const DocumentFacts& facts);

// The note view alone (what the document view shows for a note), which
// follows the workspace's changes by itself.
QWidget* note_view(Workspace& workspace, NotePage* page, QWidget* parent = nullptr);
void apply_note_facts(QWidget* note_view, const NoteFacts& facts);

} // namespace tavrik_desktop::workspace::view::note
