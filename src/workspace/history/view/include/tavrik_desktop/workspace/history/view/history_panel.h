// The version history's panel in the note view's right-hand place
// ("history-inspector"): the header, the versions, the preview box and the
// restore button; and the editor page that previews a version, laid over the
// preview box. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/history/history.h"

#include <memory>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::web_editor {
class WebEditor;
}

namespace tavrik_desktop::workspace::history::view {

// The panel of the workspace's history; it follows whichever history the
// workspace holds (an empty panel while it holds none).
QWidget* history_panel(Workspace& workspace, QWidget* parent = nullptr);

// The ports of a history in `window`: its page is an editor page of the
// window, toasts stay clear of it, and links open in the browser as the
// window's page messages open them.
HistoryPorts history_ports(Workspace& workspace, QWidget& window);

// The header's history button in `window` (history::open_note_history).
void open_note_history(Workspace& workspace, QWidget& window);

// The preview page over an editor page record whose messages go to
// `history` (WebEditor::with_messages in the program, a recorder in tests).
std::unique_ptr<PreviewPage> web_preview_page(std::unique_ptr<web_editor::WebEditor> page);
// The preview page's handler: "close-tab" and "quit" are the window's (the
// modal closes, or the application quits as from its own key); the rest go
// to History::page_message.
void preview_message(QObject& owner, const web_editor::PageMessage& message, QWidget& window);

} // namespace tavrik_desktop::workspace::history::view
