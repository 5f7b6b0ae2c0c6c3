/*
 * Asks for the name of a new notebook, new folder or renamed entry, and confirms moving an entry
 * to the trash. The entry points wait for a web snapshot or a sidebar entry and then reach
 * prompt_file_now, which picks between the confirmation and a FileForm. The form checks the typed
 * name, turns the prompt into a file operation and hands it to relocate_file; a new notebook goes
 * on to the location picker instead. Errors known at once stay in the form, while later ones go to
 * the workspace.
 */
#include "tavrik_desktop/workspace/files/prompts.h"

#include "labels.h"

#include "tavrik_common/unicode.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/files/apply.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/setup/commands.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/titles.h"
#include "tavrik_desktop/workspace/workspace.h"

namespace tavrik_desktop::workspace::files {

namespace detail {

// Joins the components with '/' for showing to the user. Bytes that are not valid UTF-8 are
// replaced, so the result must not be turned back into a path.
std::string display_path(const NotebookPath& path)
{
    std::string text;
    for (const auto component : path.components()) {
        if (!text.empty())
            text += '/';
        text += tavrik_common::unicode::lossy_utf8(component);
    }
    return text;
}

// A name must pass the notebook's own name rule and also parse to a single path component, so
// "a/b" cannot slip in as a folder and a file.
bool refused_name(const std::string& name)
{
    if (!tavrik_notebook::path::validate_name(name))
        return true;
    auto path = NotebookPath::make(std::string_view(name));
    return !path || path->components().size() != 1;
}

} // namespace detail

namespace {

// Folds the letters A to Z and compares other bytes exactly, so "MD" equals "md" while accented
// letters in different case do not match. The result does not depend on the system locale.
bool ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The extension a renamed document keeps: its own when it is text, else "md".
std::string kept_extension(const NotebookPath& path)
{
    const std::string_view name = path.name().value_or(std::string_view {});
    const auto dot = name.rfind('.');
    // No dot, or a dot as the last character, leaves no extension to keep.
    if (dot == std::string_view::npos || dot + 1 >= name.size())
        return "md";
    const std::string_view extension = name.substr(dot + 1);
    // The lossy conversion changes the bytes just when they are not valid UTF-8, so a difference
    // means the extension cannot be kept as text.
    if (tavrik_common::unicode::lossy_utf8(extension) != extension)
        return "md";
    return std::string(extension);
}

} // namespace

// Appends the extension unless the name already ends in it, in whatever case it was typed. With
// "md", "Plan.MD" stays as it is and "plan.v2" becomes "plan.v2.md", because "v2" is a different
// suffix.
std::string markdown_name(std::string_view name, std::string_view extension)
{
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && ascii_iequal(name.substr(dot + 1), extension))
        return std::string(name);
    std::string result(name);
    result += '.';
    result += extension;
    return result;
}

FileForm::FileForm(std::filesystem::path root, FilePrompt prompt, Workspace& workspace)
    : root(std::move(root)), prompt(std::move(prompt)), workspace(&workspace),
      input(std::make_unique<TextInput>(qt(locale::tr("Nazwa"))))
{
    // Read through this->prompt, since the parameter of the same name has already been moved from.
    // A document starts with its title and a folder with its full name; the other prompts start
    // empty.
    if (const auto* rename = std::get_if<FilePrompt::Rename>(&this->prompt.value)) {
        const std::string text = rename->document
            ? note_title(rename->path)
            : tavrik_common::unicode::lossy_utf8(rename->path.name().value_or(std::string_view {}));
        input->set_text(QString::fromStdString(text));
    }
    // Enter submits, but not when the input reports it as secondary.
    subscription = connect(input.get(), &TextInput::enter_pressed, this, [this](bool secondary) {
        if (!secondary)
            submit();
    });
}

std::string_view FileForm::title() const
{
    if (std::holds_alternative<FilePrompt::NewNotebook>(prompt.value))
        return locale::tr("Nowy zeszyt");
    if (std::holds_alternative<FilePrompt::NewFolder>(prompt.value))
        return locale::tr("Nowy folder");
    return locale::tr("Zmień nazwę");
}

std::string_view FileForm::confirm_label() const
{
    return std::holds_alternative<FilePrompt::Rename>(prompt.value) ? locale::tr("Zapisz") : locale::tr("Utwórz");
}

// Runs on Enter and checks the name before anything else. A refused name or an immediate failure
// keeps the form open with its error; the other paths ask for the form to be closed.
void FileForm::submit()
{
    const std::string name = detail::trimmed(input->text());
    if (detail::refused_name(name)) {
        error = std::string(locale::tr("Podaj nazwę bez ukośników i kropki na początku."));
        emit changed();
        return;
    }
    // Without a workspace or an owner window there is nothing to act on and nowhere to show a
    // picker, so the form just closes.
    QWidget* window = owner ? owner() : nullptr;
    if (!workspace || !window) {
        emit close_requested();
        return;
    }
    // Closing may destroy this form, so what comes after the signal uses locals: the name, the
    // window pointer and a QPointer that turns null if the workspace goes too.
    if (std::holds_alternative<FilePrompt::NewNotebook>(prompt.value)) {
        // The folder picker opens once this dialog has gone.
        QPointer<Workspace> target = workspace;
        emit close_requested();
        if (target)
            setup::choose_location(*target, *window, setup::NotebookLocation { setup::NotebookLocation::NewNotebook { name } });
        return;
    }
    std::optional<FileOperation> operation;
    if (const auto* folder = std::get_if<FilePrompt::NewFolder>(&prompt.value)) {
        operation = FileOperation::NewFolder { folder->path, name };
    } else if (const auto* rename = std::get_if<FilePrompt::Rename>(&prompt.value)) {
        std::string new_name = name;
        // The field showed a title and not the file name. Left unchanged, it maps back to the
        // exact stored name; changed, it gets the old extension again, so "draft.txt" renamed to
        // "final" becomes "final.txt".
        if (rename->document) {
            if (name == note_title(rename->path))
                new_name = std::string(rename->path.name().value_or(std::string_view {}));
            else
                new_name = markdown_name(name, kept_extension(rename->path));
        }
        operation = FileOperation::Rename { rename->path, std::move(new_name) };
    } else {
        // Other prompts take no name; the trash prompt is confirmed in prompt_file_now and does
        // not reach this form.
        return;
    }
    // A refusal given at once shows here; the form closes as soon as the
    // operation is on its way, and a later failure shows in the window.
    struct Answer {
        bool returned = false;
        // The outer optional tells whether the callback ran before relocate_file returned, the
        // inner one whether it failed. Unset means still running, set but empty means done at
        // once, and set with text means refused at once.
        std::optional<std::optional<std::string>> early;
    };
    // Shared with the callback, which may run after submit has returned and the form is gone.
    auto answer = std::make_shared<Answer>();
    QPointer<Workspace> weak = workspace;
    relocate_file(*workspace, root, std::move(*operation), [answer, weak](std::optional<std::string> failed) {
        if (!answer->returned) {
            answer->early = std::move(failed);
            return;
        }
        if (failed && weak) {
            weak->error = std::move(failed);
            weak->notify();
        }
    });
    // From here on the callback reports to the workspace instead of the form, so this must come
    // right after the call.
    answer->returned = true;
    if (answer->early && *answer->early) {
        error = std::move(*answer->early);
        emit changed();
        return;
    }
    emit close_requested();
}

// The window is passed on as a pointer, so it must still exist when the callback runs.
void prompt_file(Workspace& workspace, QWidget& window, FilePrompt prompt)
{
    QWidget* target = &window;
    with_web_snapshot(workspace, [target, prompt = std::move(prompt)](Workspace& w) {
        prompt_file_now(w, *target, prompt);
    });
}

// Like prompt_file, but the prompt is opened through with_sidebar_entry, for an entry under the
// given root.
void prompt_sidebar_file(Workspace& workspace, QWidget& window, const std::filesystem::path& root,
    const NotebookPath& entry, FilePrompt prompt)
{
    QWidget* target = &window;
    with_sidebar_entry(workspace, root, entry, [target, prompt = std::move(prompt)](Workspace& w) {
        prompt_file_now(w, *target, prompt);
    });
}

// Does nothing when a dialog is already open, when the current task cannot be left or when no
// session is open. It acts on the session's root, so that notebook must already be the open one.
void prompt_file_now(Workspace& workspace, QWidget& window, FilePrompt prompt)
{
    if (workspace.ports().modal_open())
        return;
    if (!can_leave_task(workspace) || !workspace.session)
        return;
    // Copied, because the session may have changed by the time the user answers.
    std::filesystem::path root = workspace.session->notebook().root();
    if (const auto* trash = std::get_if<FilePrompt::Trash>(&prompt.value)) {
        const std::string label = trash->document ? note_path_label(trash->path) : detail::display_path(trash->path);
        QPointer<Workspace> weak(&workspace);
        // The trash path needs no name, so it gets a yes-or-no question. The callback holds its
        // own copies of root and path, and applies the operation after checking that the workspace
        // is still there.
        file_views().confirm(window, modal::prompts::move_to_trash(QString::fromStdString(label)),
            [weak, root, path = trash->path] {
                if (!weak)
                    return;
                if (auto failed = apply_file(*weak, root, FileOperation::Trash { path })) {
                    weak->error = std::move(failed);
                    weak->notify();
                }
            });
        return;
    }
    file_views().open_name_form(window, std::make_unique<FileForm>(std::move(root), std::move(prompt), workspace));
}

} // namespace tavrik_desktop::workspace::files

#include "tavrik_desktop/workspace/files/moc_prompts.cpp"
