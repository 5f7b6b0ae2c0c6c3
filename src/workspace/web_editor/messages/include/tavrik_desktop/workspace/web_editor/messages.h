// What the workspace does with the messages of its three editor pages: the
// note page (text, saving, caret state, outline, links, previews, pasted
// images, covers, task menus and forwarded shortcuts), the task-description
// page and the canvas card page. Each handler admits a message by the
// page's generation and by what the page shows, then acts on it; stale,
// unaddressed and malformed messages are dropped without a word.
//
// The window's wiring takes the handlers behind the snapshot gate:
//     setup_page_messages(wiring); setup_snapshot(wiring);
// UI thread only, apart from the two background jobs (previews, images),
// which get copies of what they need.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace tavrik_desktop::workspace::web_editor {

// The answer to an upload the open notebook may not take; the text is part
// of the script.
inline constexpr std::string_view READ_ONLY_ERROR = "{error:'Zeszyt tylko do odczytu'}";
// The settings page an editor page's settings shortcut opens ("Edytor").
inline constexpr int EDITOR_SETTINGS_PAGE = 3;

// The task context menu a note page asked for: the task of the open document
// under the pointer, shown as a popover of the popup menu.
struct TaskMenuRequest {
    TaskReference task;
    // The task lies in the open document (the menu has no "show in document").
    bool in_open_document = true;
    QString title;
    QSizeF size;
    // A 1 × 1 box at the point the page gave, in window pixels.
    QRectF anchor;
};

// What the handlers need of subsystems built elsewhere. A member left empty
// keeps its default: the browser through QDesktopServices, a preview fetch
// that fails, and no-ops for the rest.
struct PageMessagePorts {
    // A link's preview as JSON text ("url" with "html", "oembed" or "image"),
    // or an error. Runs on a background thread.
    std::function<tavrik_common::Result<std::string>(const std::string& href, bool image)> fetch_link_preview;
    // Opens an address in the system browser.
    std::function<void(const QUrl& url)> open_url;
    // The note page's request for the block picker at a window point.
    std::function<void(Workspace&, QPointF anchor, QWidget& window)> show_web_commands;
    // The block picker for the note page (task_page false) or the task page.
    std::function<void(Workspace&, bool task_page, QPointF anchor, QWidget& window)> show_editor_commands;
    // A task the note page shows was clicked open.
    std::function<void(Workspace&, const std::optional<std::string>& id, const std::optional<std::string>& title,
        QWidget& window)>
        open_web_task;
    // The cover commands of the note page: pick a cover; set (an image
    // address) or remove (none) the cover.
    std::function<void(Workspace&, QWidget& window)> choose_web_cover;
    std::function<void(Workspace&, const std::optional<std::string>& image, QWidget& window)> change_web_cover;
    // A "file:" link of a note.
    std::function<void(Workspace&, const QUrl& url, QWidget& window)> open_linked_notebook_document;
    // Prepares the task's context menu and opens it.
    std::function<void(Workspace&, const TaskMenuRequest& request, QWidget& window)> open_task_menu;
    std::function<void(Workspace&, QWidget& window)> new_note;
    std::function<void(Workspace&, int page, QWidget& window)> open_settings_page;
    // Ends the card's text editing (Escape in the canvas card page).
    std::function<void(Workspace&, QWidget& window)> finish_canvas_text;
};

// The window's page handlers: installs `ports` (empty members take their
// defaults) and makes page_messages() the window's page handler, in place of
// any earlier one. A window whose wiring holds no ports gets the defaults.
void setup_page_messages(WindowWiring& wiring, PageMessagePorts ports = {});

// The three handlers. Each takes the message by value and reports nothing.
// A "snapshot" goes to the snapshot gate's reply of the same page.
void web_message(Workspace& workspace, Message message, QWidget& window);
void task_web_message(Workspace& workspace, Message message, QWidget& window);
void canvas_web_message(Workspace& workspace, Message message, QWidget& window);

// The page handler that calls the three.
std::shared_ptr<PageMessageHandler> page_messages();

} // namespace tavrik_desktop::workspace::web_editor
