// What the file tests share: a recorder of the dialogs and prompts the file
// operations open, and a picker that answers at once.
#pragma once

#include "tavrik_desktop/workspace/files/new_document.h"
#include "tavrik_desktop/workspace/files/prompts.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrik_desktop::workspace::files::testing {

// Stands in for the dialogs: nothing is shown, and what the operations hand over is kept for the
// test to look at. A confirmation is stored rather than run, so the test decides when the user
// "agrees", or that he never does.
struct Recorder final : FileViews {
    QWidget* window = nullptr;
    std::vector<modal::Question> questions;
    std::vector<std::function<void()>> confirmations;
    // Only the latest form is held; opening another destroys the one before, while forms_opened
    // goes on counting.
    std::unique_ptr<FileForm> form;
    std::unique_ptr<NewDocument> dialog;
    int forms_opened = 0;
    int dialogs_opened = 0;
    // What happened, in order: "closed", "picker".
    std::vector<std::string> log;

    void confirm(QWidget&, const modal::Question& question, std::function<void()> confirmed) override
    {
        questions.push_back(question);
        confirmations.push_back(std::move(confirmed));
    }
    void open_name_form(QWidget& owner, std::unique_ptr<FileForm> opened) override
    {
        ++forms_opened;
        form = std::move(opened);
        QWidget* target = &owner;
        // The form finds its owner through a plain pointer, so the owner widget has to live as
        // long as the form may ask for it.
        form->owner = [target] { return target; };
        QObject::connect(form.get(), &FileForm::close_requested, form.get(), [this] { log.push_back("closed"); });
    }
    void open_new_document(QWidget& owner, std::unique_ptr<NewDocument> opened) override
    {
        ++dialogs_opened;
        dialog = std::move(opened);
        QWidget* target = &owner;
        dialog->owner = [target] { return target; };
        QObject::connect(dialog.get(), &NewDocument::close_requested, dialog.get(),
            [this] { log.push_back("closed"); });
    }
};

// Calls back inside ask() itself, with no event loop turn between. With no answer set the callback
// is dropped, as if the user had picked nothing.
struct Picker final : setup::PathPicker {
    std::optional<setup::PathAnswer> answer;
    std::vector<setup::PathRequest> requests;
    std::shared_ptr<Recorder> recorder;

    void ask(QWidget&, const setup::PathRequest& request, std::function<void(setup::PathAnswer)> answered) override
    {
        requests.push_back(request);
        // Logged before the answer is given, so whatever the answer sets off, such as "closed",
        // comes after "picker" in the log.
        if (recorder)
            recorder->log.push_back("picker");
        if (answer)
            answered(*answer);
    }
};

} // namespace tavrik_desktop::workspace::files::testing
