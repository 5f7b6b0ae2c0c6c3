// What the file operations show: native confirmations and the two dialogs.
// The operations reach them through one process-wide FileViews, installed
// as modal::set_prompter is: the application installs the Qt views
// (files/view), a test a recorder. Nothing opens while none is installed.
// UI thread only.
#pragma once

#include "tavrik_desktop/modal/confirm.h"

#include "tavrik_notebook/path.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace tavrik_desktop::workspace::files {

class FileForm;
class NewDocument;

// What the Trash preview shows: the item's title as the sidebar shows it and
// the note's text as read-only Markdown (front matter already left out), or
// nothing for a folder. Pictures are read only from inside `root`, relative
// to the item's former folder.
struct TrashPreview {
    std::string title;
    std::optional<std::string> text;
    std::filesystem::path root;
    tavrik_notebook::NotebookPath former_path;
};

class FileViews {
public:
    virtual ~FileViews() = default;
    // Asks `question` on `window`; `confirmed` runs once, only when the user
    // chooses the question's label.
    virtual void confirm(QWidget& window, const modal::Question& question, std::function<void()> confirmed) = 0;
    // Opens the name dialog on `window`, which takes the form over; it sets
    // the form's owner.
    virtual void open_name_form(QWidget& window, std::unique_ptr<FileForm> form) = 0;
    // Opens the new-document dialog on `window`, the same way.
    virtual void open_new_document(QWidget& window, std::unique_ptr<NewDocument> dialog) = 0;
    // Opens the Trash preview on `window`; the quiet views open nothing.
    virtual void show_trash_preview(QWidget& window, const TrashPreview& preview)
    {
        (void)window;
        (void)preview;
    }
};

// Null brings back the quiet views, which open nothing.
void set_file_views(std::shared_ptr<FileViews> views);
FileViews& file_views();

} // namespace tavrik_desktop::workspace::files
