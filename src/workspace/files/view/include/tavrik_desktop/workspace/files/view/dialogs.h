// The file dialogs as widgets over their models: the name dialog (FileForm,
// "file-form") and the new-document dialog (NewDocument, "new-document"),
// and the Qt file views that open them and the confirmations on a window.
// The widgets bind the inputs, draw the cards, the dropdowns and the error
// line, and forward clicks; the models do the rest. UI thread only.
#pragma once

#include <memory>

class QWidget;

namespace tavrik_desktop::workspace::files {
class FileForm;
class NewDocument;
class FileViews;
struct TrashPreview;
}

namespace tavrik_desktop::workspace::files::view {

inline constexpr int NAME_DIALOG_WIDTH = 360;
inline constexpr int NAME_DIALOG_HEIGHT = 148;
inline constexpr int NEW_DOCUMENT_WIDTH = 440;
inline constexpr int NEW_DOCUMENT_HEIGHT = 476;
// The Trash preview: a note's text, or a folder's one line.
inline constexpr int TRASH_PREVIEW_WIDTH = 540;
inline constexpr int TRASH_PREVIEW_TEXT_HEIGHT = 400;
inline constexpr int TRASH_PREVIEW_FOLDER_HEIGHT = 128;

// The dialogs' content; each takes its model over. `window` is the modal
// window the content goes into (its owner is the workspace window).
QWidget* name_dialog(std::unique_ptr<FileForm> form, QWidget* window);
QWidget* new_document_dialog(std::unique_ptr<NewDocument> dialog, QWidget* window);

// The Trash preview's content, "trash-preview-content": the title, then the
// read-only Markdown "trash-preview" or "Pusty folder".
QWidget* trash_preview(const TrashPreview& preview, QWidget* window);
// Opens it in a modal window of the kit on `window`, "Podgląd z Kosza".
void open_trash_preview(QWidget& window, const TrashPreview& preview);

// Modal dialogs of the kit (modal::open_view) and its confirmations
// (modal::confirm) on the window handed in.
std::shared_ptr<FileViews> qt_file_views();
// Installs qt_file_views() process-wide.
void install();

} // namespace tavrik_desktop::workspace::files::view
