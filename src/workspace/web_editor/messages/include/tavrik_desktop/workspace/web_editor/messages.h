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

// What the handlers need of subsystems built elsewhere. Each member does
// the least by default: the browser through QDesktopServices, the sync
// client's preview fetch from public web addresses, and nothing for the
// rest; a window or test overrides what it provides.
class PageMessagePorts {
public:
    virtual ~PageMessagePorts() = default;
    // A link's preview as JSON text ("url" with "html", "oembed" or "image"),
    // or an error. Runs on a background thread and blocks it for up to the
    // fetch's 12-second deadline.
    virtual tavrik_common::Result<std::string> fetch_link_preview(const std::string& href, bool image) const;
    // Opens an address in the system browser.
    virtual void open_url(const QUrl& url) const;
    // The note page's request for the block picker at a window point.
    virtual void show_web_commands(Workspace&, QPointF anchor, QWidget& window) const;
    // The block picker for the note page (task_page false) or the task page.
    virtual void show_editor_commands(Workspace&, bool task_page, QPointF anchor, QWidget& window) const;
    // A task the note page shows was clicked open.
    virtual void open_web_task(Workspace&, const std::optional<std::string>& id,
        const std::optional<std::string>& title, QWidget& window) const;
    // The cover commands of the note page: pick a cover; set (an image
    // address) or remove (none) the cover.
    virtual void choose_web_cover(Workspace&, QWidget& window) const;
    virtual void change_web_cover(Workspace&, const std::optional<std::string>& image, QWidget& window) const;
    // A "file:" link of a note.
    virtual void open_linked_notebook_document(Workspace&, const QUrl& url, QWidget& window) const;
    // Prepares the task's context menu and opens it.
    virtual void open_task_menu(Workspace&, const TaskMenuRequest& request, QWidget& window) const;
    virtual void new_note(Workspace&, QWidget& window) const;
    virtual void open_settings_page(Workspace&, int page, QWidget& window) const;
    // Ends the card's text editing (Escape in the canvas card page); nothing
    // by default, the canvas's finish_canvas_text once setup_canvas ran.
    virtual void finish_canvas_text(Workspace&, QWidget& window) const;
};

// The window's page handlers: installs `ports` (none: the defaults) and
// makes page_messages() the window's page handler, in place of any earlier
// one. A window whose wiring holds no ports gets the defaults.
void setup_page_messages(WindowWiring& wiring, std::shared_ptr<const PageMessagePorts> ports = nullptr);

// The three handlers. Each takes the message by value and reports nothing.
// A "snapshot" goes to the snapshot gate's reply of the same page.
void web_message(Workspace& workspace, PageMessage message, QWidget& window);
void task_web_message(Workspace& workspace, PageMessage message, QWidget& window);
void canvas_web_message(Workspace& workspace, PageMessage message, QWidget& window);

// The page handler that calls the three.
std::shared_ptr<PageMessageHandler> page_messages();

} // namespace tavrik_desktop::workspace::web_editor
