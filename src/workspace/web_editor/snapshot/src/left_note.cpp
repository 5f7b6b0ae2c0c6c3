// The text a note page hands back after the window has switched away from
// the note: saved as that note's, never into the note open now.
#include "tavrik_desktop/workspace/web_editor/snapshot.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_storage/document.h"
#include "tavrik_storage/merge.h"
#include "tavrik_storage/recovery.h"

#include <optional>
#include <string>
#include <utility>

namespace tavrik_desktop::workspace::web_editor {

namespace {

using desktop_state::same_path;

// The words of a page's change that clashed with newer text of the open
// note: the note left meets the same clash.
constexpr std::string_view PAGE_TEXT_KEPT
    = "Zmian z edytora nie dało się połączyć z nowszą treścią notatki. Zachowano je jako „{path}”.";
constexpr std::string_view PAGE_TEXT_NOT_KEPT
    = "Zmian z edytora nie dało się połączyć z nowszą treścią notatki ani zachować obok niej: {error}";

std::string with_placeholder(std::string_view polish, std::string_view name, const std::string& value)
{
    std::string text(locale::tr(polish));
    if (const auto at = text.find(name); at != std::string::npos)
        text.replace(at, name.size(), value);
    return text;
}

// The note left is the one the session edits again (the user came back
// before the answer did).
bool open_again(const Workspace& workspace, const LeftNote& left)
{
    return workspace.session && workspace.session->editor()
        && same_path(workspace.session->notebook().root(), left.root)
        && same_path(workspace.session->editor()->document.path().as_path(), left.document);
}

// The notebook of the note left: the session's while it is still open.
tavrik_notebook::Result<tavrik_notebook::Notebook> notebook_of(const Workspace& workspace, const LeftNote& left)
{
    if (workspace.session && same_path(workspace.session->notebook().root(), left.root))
        return workspace.session->notebook();
    return notebook_opener(workspace)(left.root);
}

// Writes the text over the note, three ways with the window's copy and
// what the file holds now. Gives the error line's text, none on success.
std::optional<std::string> write_left_note(const tavrik_notebook::Notebook& notebook, const NotebookPath& path,
    const std::string& base, const std::string& text)
{
    auto current = tavrik_storage::OpenDocument::read(notebook, path);
    if (!current) {
        (void)tavrik_storage::recovery::checkpoint(notebook, path, text);
        return with_placeholder(PAGE_TEXT_NOT_KEPT, "{error}", current.error().message);
    }
    const std::string& disk = current->text();
    if (disk == text)
        return std::nullopt;
    std::optional<std::string> merged;
    if (disk == base)
        merged = text;
    else
        merged = tavrik_storage::merge::automatic(base, text, disk);
    if (!merged) {
        auto kept = tavrik_storage::keep_both(notebook, path, disk, text);
        if (kept)
            return with_placeholder(PAGE_TEXT_KEPT, "{path}", kept->text());
        (void)tavrik_storage::recovery::checkpoint(notebook, path, text);
        return with_placeholder(PAGE_TEXT_NOT_KEPT, "{error}", kept.error().message());
    }
    auto saved = current->save_with_options(notebook, *merged, tavrik_storage::Merge::NotAllowed);
    if (!saved) {
        // The file moved on even now, or cannot be written: the text stays
        // on disk as the note's draft, offered when the note is opened.
        if (saved.error().kind() != tavrik_storage::SaveError::Kind::TasksNotCommitted)
            (void)tavrik_storage::recovery::checkpoint(notebook, path, *merged);
        return saved.error().message();
    }
    return std::nullopt;
}

} // namespace

void take_left_note_text(Workspace& workspace, const LeftNote& left, std::string text)
{
    if (text == left.base)
        return;
    if (open_again(workspace, left)) {
        // As a change of the page: merged into the editor, whose dirty
        // state, draft and autosave follow. A page that still shows the
        // load it answered for holds this text; one loaded again since is
        // given the result when the window places it.
        if (WebEditor* page = note_page(workspace); page && page->generation == left.generation)
            page->text = text;
        take_page_text(workspace, left.base, std::move(text));
        schedule_autosave(workspace);
        refresh_document_tasks(workspace);
        return;
    }
    auto path = NotebookPath::make(left.document);
    if (!path)
        return;
    std::optional<std::string> failure;
    {
        auto guard = sync::lock_notebook_io();
        auto notebook = notebook_of(workspace, left);
        if (!notebook)
            failure = with_placeholder(PAGE_TEXT_NOT_KEPT, "{error}", notebook.error().message);
        else
            failure = write_left_note(*notebook, *path, left.base, text);
    }
    queue_notebook_sync(workspace, left.root);
    // The note's inline tasks changed with its text. A failure may have
    // left a copy beside it, or only part of the tasks' files.
    if (failure) {
        workspace.error = std::move(*failure);
        refresh_tasks(workspace);
    } else {
        refresh_tasks(workspace, left.root, note_write_changes(*path, text));
    }
}

} // namespace tavrik_desktop::workspace::web_editor
