/*
 * Backs the dialog that creates a note, task list or canvas in a chosen notebook and folder.
 * new_note and new_document_at lead to open_new_document, which gathers the writable notebooks,
 * builds the NewDocument model and hands it to the file views. The model keeps the kind, the
 * notebook index and the folder; its menus are computed from these, and its setters emit changed
 * so that a view can redraw. Folder lists are filled lazily, and load_folders has to run after the
 * notebook index changes so that the folder belongs to that notebook. submit validates the name,
 * switches the window to the chosen notebook and applies the file operation there.
 */
#include "tavrik_desktop/workspace/files/new_document.h"

#include "labels.h"

#include "tavrik_common/unicode.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/files/apply.h"
#include "tavrik_desktop/workspace/files/prompts.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <algorithm>
#include <map>

namespace tavrik_desktop::workspace::files {

namespace {

// Indexed by the numeric value of DocumentKind in kind_info, so the rows must stay in the order of
// the enumerators, and a new kind needs its row at the matching position.
constexpr KindInfo KINDS[] = {
    { "Notatka", "Pisz i dodawaj obrazy, linki oraz zadania.", "file", "md" },
    { "Lista zadań", "Dodawaj zadania i oznaczaj je jako ukończone.", "list-checks", "md" },
    { "Canvas", "Rozkładaj pomysły na tablicy i łącz je strzałkami.", "table", "canvas" },
};

// Folds ASCII letters by hand, so the result does not depend on the locale: "TASKS.md" matches,
// while "tasks2.md" already fails on its length.
bool is_legacy_tasks_name(std::string_view file)
{
    constexpr std::string_view tasks = "tasks.md";
    if (file.size() != tasks.size())
        return false;
    for (std::size_t i = 0; i < file.size(); ++i) {
        const char c = file[i] >= 'A' && file[i] <= 'Z' ? char(file[i] - 'A' + 'a') : file[i];
        if (c != tasks[i])
            return false;
    }
    return true;
}

// Note leaves the switch and shares the final return, which also gives a value outside the listed
// kinds a plain document.
FileOperation operation_of(DocumentKind kind, NotebookPath parent, std::string name)
{
    switch (kind) {
    case DocumentKind::TaskList: return FileOperation::NewTaskList { std::move(parent), std::move(name) };
    case DocumentKind::Canvas: return FileOperation::NewCanvas { std::move(parent), std::move(name) };
    case DocumentKind::Note: break;
    }
    return FileOperation::NewDocument { std::move(parent), std::move(name) };
}

std::string root_name(const std::filesystem::path& root)
{
    std::filesystem::path name = root.filename();
    // A root with a trailing separator has an empty filename: "/a/Notes/" goes through its parent
    // "/a/Notes" to "Notes". For "/" both steps give an empty name, which notebook_menu replaces
    // with the whole path.
    if (name.empty())
        name = root.parent_path().filename();
    return name.string();
}

} // namespace

const KindInfo& kind_info(DocumentKind kind)
{
    return KINDS[static_cast<std::size_t>(kind)];
}

std::vector<NotebookPath> folders(const tavrik_notebook::Snapshot& tree)
{
    std::vector<NotebookPath> list;
    for (const auto& entry : tree.entries)
        if (entry.is_folder)
            list.push_back(entry.path);
    return list;
}

std::string_view invalid_name_text()
{
    return locale::is_english() ? "Enter a name without slashes or a leading period." : INVALID_NAME;
}

std::string_view legacy_tasks_name_text()
{
    return locale::is_english() ? "Legacy task lists use the name “Tasks”. Choose a different name for the note."
                                : "Nazwa „Tasks” jest używana przez starsze listy zadań. Wybierz inną nazwę notatki.";
}

// `notebook` must be a valid index into `destinations`: load_folders, folder_list and submit use
// it unchecked.
NewDocument::NewDocument(std::vector<Destination> destinations, std::size_t notebook, NotebookPath folder,
    Workspace& workspace)
    : destinations(std::move(destinations)), notebook(notebook), folder(std::move(folder)), workspace(&workspace),
      opener(notebook_opener(workspace))
{
    name = std::make_unique<TextInput>(qt(locale::tr("Nazwa dokumentu")));
    subscription = connect(name.get(), &TextInput::enter_pressed, this, [this](bool secondary) {
        if (!secondary)
            submit();
    });
}

// Opens the notebook only while its folder list is unset; an empty list counts as known. A failure
// leaves the list unset, so the next call tries again. It emits nothing, which leaves announcing
// the change to the caller.
void NewDocument::load_folders()
{
    error.reset();
    Destination& chosen = destinations[notebook];
    if (!chosen.folders) {
        auto opened = open_notebook_locked(opener, chosen.root);
        if (!opened) {
            error = opened.error().message;
        } else {
            auto session = NotebookSession::from_notebook(std::move(*opened));
            if (!session)
                error = session.error().message;
            else
                chosen.folders = folders(session->snapshot());
        }
    }
    // A folder that the list does not confirm, including when the list could not be read, falls
    // back to the notebook's root. The root itself is never in question, as the listing holds just
    // the folders below it.
    if (!folder.is_root()
        && (!chosen.folders || std::find(chosen.folders->begin(), chosen.folders->end(), folder) == chosen.folders->end()))
        folder = NotebookPath {};
}

void NewDocument::choose_kind(DocumentKind chosen)
{
    kind = chosen;
    emit changed();
}

void NewDocument::pick_notebook(std::size_t index)
{
    if (index >= destinations.size())
        return;
    // Picking the current notebook again keeps the folder, yet still reaches load_folders, which
    // clears the error and retries a listing that failed before.
    if (index != notebook) {
        notebook = index;
        folder = NotebookPath {};
    }
    load_folders();
    emit changed();
}

// The index refers to the list the caller showed, not to a fresh folder_list, so a list that has
// changed since cannot shift the choice.
void NewDocument::pick_folder(const std::vector<NotebookPath>& choices, std::size_t index)
{
    if (index >= choices.size())
        return;
    folder = choices[index];
    error.reset();
    emit changed();
}

LocationChoices NewDocument::notebook_menu() const
{
    std::map<std::string, int> names;
    for (const auto& destination : destinations)
        ++names[root_name(destination.root)];
    LocationChoices choices;
    for (const auto& destination : destinations) {
        const std::string name = root_name(destination.root);
        // Roots that share a last component are told apart by their full paths: "/a/Notes" and
        // "/b/Notes" are both shown whole, while a lone "/c/Work" is shown as "Work".
        const bool unique = !name.empty() && names[name] == 1;
        choices.labels.push_back(QString::fromStdString(
            tavrik_common::unicode::lossy_utf8(unique ? name : destination.root.string())));
    }
    choices.current = notebook;
    choices.enabled = destinations.size() > 1;
    return choices;
}

std::vector<NotebookPath> NewDocument::folder_list() const
{
    // The root comes first, at index 0, which folder_menu relies on when the current folder is not
    // in the list.
    std::vector<NotebookPath> list { NotebookPath {} };
    if (const auto& known = destinations[notebook].folders)
        list.insert(list.end(), known->begin(), known->end());
    return list;
}

LocationChoices NewDocument::folder_menu() const
{
    const auto list = folder_list();
    LocationChoices choices;
    for (const auto& path : list)
        choices.labels.push_back(path.is_root() ? qt(locale::tr("Folder główny"))
                                                : QString::fromStdString(detail::display_path(path)));
    const auto at = std::find(list.begin(), list.end(), folder);
    choices.current = at == list.end() ? 0 : std::size_t(at - list.begin());
    choices.enabled = list.size() > 1;
    return choices;
}

// A refusal sets `error` and leaves the dialog open with the typed name; closing is requested
// after success, or when the workspace or the owner window is gone, in which case nothing is
// created.
void NewDocument::submit()
{
    const std::string text = detail::trimmed(name->text());
    if (detail::refused_name(text)) {
        error = std::string(invalid_name_text());
        emit changed();
        return;
    }
    const std::filesystem::path root = destinations[notebook].root;
    const NotebookPath parent = folder;
    std::string file = markdown_name(text, kind_info(kind).extension);
    // Compared with the extension already added, and just for notes: a task list may still take
    // this name.
    if (kind == DocumentKind::Note && is_legacy_tasks_name(file)) {
        error = std::string(legacy_tasks_name_text());
        emit changed();
        return;
    }
    FileOperation operation = operation_of(kind, parent, std::move(file));
    QWidget* window = owner ? owner() : nullptr;
    if (!workspace || !window) {
        emit close_requested();
        return;
    }
    Workspace& w = *workspace;
    navigation::switch_notebook_now(w, root);
    std::optional<std::string> failed;
    // The switch returns no result, so its outcome is read from the session: the chosen notebook
    // must now be open as a whole, not as a single document. Otherwise the file operation is
    // skipped and the workspace's error, if there is one, explains why.
    if (w.session && !w.session->single_document() && same_path(w.session->notebook().root(), root))
        failed = apply_file(w, root, std::move(operation));
    else
        failed = w.error ? *w.error : std::string(locale::tr("Nie można otworzyć wybranego zeszytu."));
    if (failed) {
        error = std::move(failed);
        emit changed();
        return;
    }
    // The new note is where the user writes next: its page takes the
    // keyboard once it shows it (the plain editor at once).
    if (kind == DocumentKind::Note && w.session && w.session->editor()) {
        w.pages.pending_focus = std::pair(w.session->notebook().root(), w.session->editor()->document.path());
        if (w.pages.markdown_fallback && w.pages.markdown)
            w.pages.markdown->focus();
    }
    emit close_requested();
}

void new_note(Workspace& workspace, QWidget& window)
{
    if (!workspace.session)
        return;
    const std::filesystem::path root = workspace.session->notebook().root();
    new_document_at(workspace, window, root, NotebookSession::creation_parent(workspace.session->selection()));
}

void new_document_at(Workspace& workspace, QWidget& window, const std::filesystem::path& root,
    const NotebookPath& folder)
{
    if (workspace.sync_running)
        return;
    QWidget* target = &window;
    // The modal and task checks sit inside the continuation, so they judge the workspace as it is
    // when the dialog is about to open. The root and folder are captured as copies, since the
    // caller's references may not last that long.
    with_web_snapshot(workspace, [target, root, folder](Workspace& w) {
        if (w.ports().modal_open())
            return;
        if (!can_leave_task(w))
            return;
        open_new_document(w, *target, root, folder);
    });
}

void open_new_document(Workspace& workspace, QWidget& window, const std::filesystem::path& root,
    const NotebookPath& folder)
{
    const NotebookSession* session = workspace.session ? &*workspace.session : nullptr;
    auto remembered = [&](const std::filesystem::path& candidate) {
        return std::any_of(workspace.desktop_state.notebooks.begin(), workspace.desktop_state.notebooks.end(),
            [&](const auto& notebook) { return same_path(notebook.root, candidate); });
    };
    std::vector<Destination> destinations;
    for (const auto& listed : sidebar_roots(workspace)) {
        const std::filesystem::path& candidate = listed.get();
        if (!workspace.sync_config.writable(candidate))
            continue;
        const bool open_here = session && same_path(session->notebook().root(), candidate);
        if (open_here && !session->writable())
            continue;
        // A notebook open as a single document is offered only if the desktop state remembers its
        // root, and its folders come from a cached sidebar snapshot alone.
        const bool single = open_here && session->single_document();
        if (single && !remembered(candidate))
            continue;
        Destination destination { candidate, std::nullopt };
        const tavrik_notebook::Snapshot* tree = nullptr;
        if (single) {
            if (auto cached = workspace.sidebar.snapshots.find(candidate); cached != workspace.sidebar.snapshots.end())
                tree = cached->second.get();
        } else {
            tree = sidebar_snapshot(workspace, candidate);
        }
        // While the session's tree is pending its folders are left unset rather than taken from an
        // incomplete listing; load_folders then reads them if this notebook is chosen.
        if (tree && !(open_here && session->tree_pending()))
            destination.folders = folders(*tree);
        destinations.push_back(std::move(destination));
    }
    if (destinations.empty()) {
        workspace.error = std::string(locale::tr("Otwórz zeszyt z prawem zapisu, aby utworzyć dokument."));
        workspace.notify();
        return;
    }
    // When the requested root was filtered out above, the first destination is preselected with
    // its root folder, because the requested folder belongs to another notebook.
    std::size_t chosen = 0;
    bool matched = false;
    for (std::size_t i = 0; i < destinations.size(); ++i)
        if (same_path(destinations[i].root, root)) {
            chosen = i;
            matched = true;
            break;
        }
    auto dialog = std::make_unique<NewDocument>(std::move(destinations), chosen, matched ? folder : NotebookPath {},
        workspace);
    // Has to run before the view gets the dialog: it checks the requested folder against the list,
    // and a read error is then there from the start.
    dialog->load_folders();
    file_views().open_new_document(window, std::move(dialog));
}

} // namespace tavrik_desktop::workspace::files

#include "tavrik_desktop/workspace/files/moc_new_document.cpp"
