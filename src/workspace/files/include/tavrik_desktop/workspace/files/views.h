// What the file operations show: native confirmations and the two dialogs.
// The operations reach them through one process-wide FileViews, installed
// as modal::set_prompter is: the application installs the Qt views
// (files/view), a test a recorder. Nothing opens while none is installed.
// UI thread only.
#pragma once

#include "tavrik_desktop/modal/confirm.h"

#include <functional>
#include <memory>

class QWidget;

namespace tavrik_desktop::workspace::files {

class FileForm;
class NewDocument;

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
};

// Null brings back the quiet views, which open nothing.
void set_file_views(std::shared_ptr<FileViews> views);
FileViews& file_views();

} // namespace tavrik_desktop::workspace::files
