/*
 * Turns a request for a notebook into one picker question and applies the answer to the workspace.
 * The two open commands first pass the snapshot gate, while creation first checks the typed name;
 * both then meet in choose_location, which refuses while task edits are pending. The answer comes
 * back later through a callback holding weak handles, and finish_location then creates a notebook
 * or switches to the chosen path. Results are shown by setting or clearing workspace.error and
 * then calling notify().
 */
#include "tavrik_desktop/workspace/setup/commands.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_notebook/path.h"

#include <QtCore/QPointer>

namespace tavrik_desktop::workspace::setup {

namespace {

// The picker for `location`, starting in the open notebook (home without
// one).
PathRequest request_for(const Workspace& workspace, const NotebookLocation& location)
{
    PathRequest request;
    if (std::holds_alternative<NotebookLocation::MarkdownFile>(location.value)) {
        request.kind = PathRequest::Kind::Files;
        request.prompt = qt(locale::tr("Otwórz plik Markdown"));
    } else if (std::holds_alternative<NotebookLocation::Folder>(location.value)) {
        request.kind = PathRequest::Kind::Folders;
        request.prompt = qt(locale::tr("Otwórz zeszyt"));
    } else {
        request.kind = PathRequest::Kind::Folders;
        request.prompt = qt(locale::tr("Wybierz miejsce dla zeszytu"));
    }
    if (workspace.session)
        request.start = workspace.session->notebook().root();
    return request;
}

// A name passes only if the validator takes it and the path built from it equals the typed name
// exactly. A name that NotebookPath changed in any way is therefore refused instead of creating a
// folder called something else.
bool accepted_name(const std::string& name)
{
    if (!tavrik_notebook::path::validate_name(name))
        return false;
    auto path = tavrik_notebook::NotebookPath::make(std::string_view(name));
    return path && path->as_path() == std::filesystem::path(name);
}

// Looks at the last extension only: "Read me.MD" gives ".MD" and passes, "x.markdown" gives
// ".markdown" and fails, and "README" gives an empty suffix and fails.
bool has_markdown_extension(const std::filesystem::path& file)
{
    const QString suffix = QString::fromStdString(file.extension().string());
    return suffix.compare(QStringLiteral(".md"), Qt::CaseInsensitive) == 0;
}

// The new notebook `name` in `parent`, created and opened in the window; the
// open notebook's document is saved first. The previous notebook stays open
// when anything fails.
void create_in(Workspace& workspace, const std::filesystem::path& parent, const std::string& name)
{
    // Stores the state of the workspace before the session is replaced, so this write happens even
    // when the creation then fails.
    remember_workspace(workspace);
    // Carries the error text out of the locked block, so the error line and the navigation calls
    // are handled after the lock is released.
    std::optional<std::string> failure;
    {
        auto guard = sync::lock_notebook_io();
        // Without a session one is built in place; with one, the same session object moves to the
        // new notebook.
        if (!workspace.session) {
            auto created = NotebookSession::create(parent, name);
            if (created)
                workspace.session.emplace(std::move(created).value());
            else
                failure = created.error().message;
        } else if (auto switched = workspace.session->create_notebook(parent, name); !switched) {
            failure = switched.error().message();
        }
    }
    // No notify() here: finish_location calls it once this function returns.
    if (failure) {
        workspace.error = std::move(failure);
        return;
    }
    workspace.error.reset();
    navigation::reset_after_open(workspace);
    navigation::restore_open_workspace(workspace);
    // The second call records the new notebook as the last one, so it has to come after the
    // session has changed.
    remember_workspace(workspace);
    refresh_sidebar_notebooks(workspace);
}

} // namespace

void choose_location(Workspace& workspace, QWidget& window, NotebookLocation location);

namespace {

void open_through_gate(Workspace& workspace, QWidget& window, NotebookLocation location)
{
    // The callback keeps the window weakly and takes the workspace from its own parameter. If the
    // window is gone when the gate lets it run, no picker is asked.
    WindowHandle handle(window);
    with_web_snapshot(workspace, [handle, location](Workspace& w) {
        if (QWidget* target = handle.get())
            choose_location(w, *target, location);
    });
}

} // namespace

void choose_folder(Workspace& workspace, QWidget& window)
{
    open_through_gate(workspace, window, NotebookLocation { NotebookLocation::Folder {} });
}

void choose_markdown(Workspace& workspace, QWidget& window)
{
    open_through_gate(workspace, window, NotebookLocation { NotebookLocation::MarkdownFile {} });
}

void start_new_notebook(Workspace& workspace, QWidget&)
{
    const std::string_view example = locale::tr("np. Projekty");
    // The assignment destroys the earlier input and its text, so pointers to it do not survive
    // this call.
    workspace.setup_input
        = std::make_unique<TextInput>(QString::fromUtf8(example.data(), static_cast<qsizetype>(example.size())));
    workspace.setup_input->focus();
    workspace.error.reset();
    workspace.notify();
}

void create_notebook(Workspace& workspace, QWidget& window)
{
    if (!workspace.setup_input)
        return;
    // "  Plany  " becomes "Plany", and a field of blanks becomes the empty name, which is refused.
    const std::string name = workspace.setup_input->text().trimmed().toStdString();
    if (!accepted_name(name)) {
        workspace.error = INVALID_NOTEBOOK_NAME;
        workspace.notify();
        return;
    }
    // The refused name's error line goes before the dialog opens over it.
    workspace.error.reset();
    workspace.notify();
    // Goes past the snapshot gate, so a sync run does not stop a creation.
    choose_location(workspace, window, NotebookLocation { NotebookLocation::NewNotebook { name } });
}

void choose_location(Workspace& workspace, QWidget& window, NotebookLocation location)
{
    // A refusal leaves its reason in workspace.error, and notify() brings it on screen.
    if (!can_leave_task(workspace)) {
        workspace.notify();
        return;
    }
    // The answer may come after either object is deleted, so both are held weakly, and `location`
    // is copied because the parameter ends with this call.
    QPointer<Workspace> weak(&workspace);
    WindowHandle handle(window);
    path_picker().ask(window, request_for(workspace, location), [weak, handle, location](PathAnswer answer) {
        if (!weak || !handle.get())
            return;
        finish_location(*weak, location, std::move(answer));
    });
}

void finish_location(Workspace& workspace, const NotebookLocation& location, PathAnswer answer)
{
    if (auto* failed = std::get_if<PathAnswer::Failed>(&answer.value)) {
        workspace.error = failed->error;
        workspace.notify();
        return;
    }
    // Null for a cancel; the test below then stops before can_leave_task, so cancelling never
    // raises the task error.
    auto* chosen = std::get_if<PathAnswer::Paths>(&answer.value);
    // The inspector may have been edited while the dialog was open.
    if (!chosen || !can_leave_task(workspace) || chosen->paths.empty()) {
        workspace.notify();
        return;
    }
    const std::filesystem::path& path = chosen->paths.front();
    // Read before the branches below, since either way of opening can fill the session.
    const bool had_notebook = workspace.session.has_value();
    if (const auto* wanted = std::get_if<NotebookLocation::NewNotebook>(&location.value)) {
        create_in(workspace, path, wanted->name);
    } else if (std::holds_alternative<NotebookLocation::MarkdownFile>(location.value) && !has_markdown_extension(path)) {
        workspace.error = NOT_MARKDOWN;
    } else {
        // Passes the gate again; the folder or file already open changes
        // nothing.
        navigation::switch_notebook(workspace, path);
    }
    // Only the step from no notebook to an open one sets the sidebar: with the preference on, a
    // width of 1000 shows it and 999 hides it. Later switches leave it as it was.
    if (!had_notebook && workspace.session)
        workspace.sidebar.visible = workspace.preferences.show_sidebar && workspace.ports().viewport_width() >= 1000.0;
    workspace.notify();
}

} // namespace tavrik_desktop::workspace::setup
