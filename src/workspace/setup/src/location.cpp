/*
 * Asks for a parent folder, creates a notebook of the given name in it and switches the window
 * there. choose_location sends one picker request and returns; its answer runs create_notebook,
 * which makes the folder under the notebook I/O lock and then hands the path to navigation.
 */
#include "tavrik_desktop/workspace/setup/location.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/sync/notebook_io.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_notebook/notebook.h"

#include <QtCore/QPointer>

namespace tavrik_desktop::workspace::setup {

namespace {

void create_notebook(Workspace& workspace, const std::filesystem::path& parent, const std::string& name)
{
    // Keeps the new root beyond the locked block, where `notebook` itself ends.
    std::optional<std::filesystem::path> created;
    {
        auto guard = sync::lock_notebook_io();
        auto notebook = tavrik_notebook::Notebook::create_named(parent, name);
        if (!notebook) {
            workspace.error = notebook.error().message;
            workspace.notify();
            return;
        }
        created = notebook->root();
    }
    // Runs after the lock is released; `created` is set here because a failure has already
    // returned.
    navigation::switch_notebook_now(workspace, *created);
}

} // namespace

void choose_location(Workspace& workspace, QWidget& window, NotebookLocation location)
{
    if (!can_leave_task(workspace))
        return;
    // NewNotebook is the only alternative, so std::get matches; a second one would need a branch
    // here first.
    const auto& wanted = std::get<NotebookLocation::NewNotebook>(location.value);
    const std::string_view prompt = locale::tr("Wybierz folder nadrzędny dla nowego zeszytu");
    PathRequest request { PathRequest::Kind::Folders,
        QString::fromUtf8(prompt.data(), static_cast<qsizetype>(prompt.size())) };
    // The answer can outlive the workspace, in which case it is dropped.
    QPointer<Workspace> weak(&workspace);
    path_picker().ask(window, request, [weak, name = wanted.name](PathAnswer answer) {
        if (!weak)
            return;
        if (auto* failed = std::get_if<PathAnswer::Failed>(&answer.value)) {
            weak->error = failed->error;
            weak->notify();
            return;
        }
        auto* paths = std::get_if<PathAnswer::Paths>(&answer.value);
        if (!paths || paths->paths.empty())
            return;
        create_notebook(*weak, paths->paths.front(), name);
    });
}

} // namespace tavrik_desktop::workspace::setup
