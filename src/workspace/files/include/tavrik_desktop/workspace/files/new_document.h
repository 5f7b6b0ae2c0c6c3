// The new-document dialog's model: a note, a task list or a canvas, with a
// name, in a chosen writable notebook and folder, and the operations that
// open it. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/wiring.h"
#include "tavrik_notebook/notebook.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::files {

using tavrik_notebook::NotebookPath;

enum class DocumentKind { Note, TaskList, Canvas };

// A kind's card: Polish sources of its label and description (the canvas's
// label is never translated), its icon name and the extension its file gets.
struct KindInfo {
    std::string_view label;
    std::string_view description;
    std::string_view icon;
    std::string_view extension;
};
const KindInfo& kind_info(DocumentKind kind);
inline constexpr DocumentKind DOCUMENT_KINDS[] = { DocumentKind::Note, DocumentKind::TaskList, DocumentKind::Canvas };

// One notebook the dialog offers. `folders`: its folders below the root in
// tree order; none while its tree has not been read.
struct Destination {
    std::filesystem::path root;
    std::optional<std::vector<NotebookPath>> folders;
};

// The folder entries of a tree, in its order.
std::vector<NotebookPath> folders(const tavrik_notebook::Snapshot& tree);

// A dropdown's content: the items' labels (plain text), the current one,
// and whether it can be opened (more than one item).
struct LocationChoices {
    std::vector<QString> labels;
    std::size_t current = 0;
    bool enabled = false;
};

// Shown in the dialog; in Polish or English by the language flag.
std::string_view invalid_name_text();
std::string_view legacy_tasks_name_text();

class NewDocument final : public QObject {
    Q_OBJECT
public:
    // Focus and Enter: Enter without the secondary modifier submits.
    NewDocument(std::vector<Destination> destinations, std::size_t notebook, NotebookPath folder,
        Workspace& workspace);

    // Never empty; `notebook` is always a valid index into it.
    std::vector<Destination> destinations;
    std::size_t notebook = 0;
    // Relative to the chosen notebook; the root when empty. Always the root
    // or one of the chosen destination's folders.
    NotebookPath folder;
    DocumentKind kind = DocumentKind::Note;
    std::unique_ptr<TextInput> name;
    std::optional<std::string> error;
    QPointer<Workspace> workspace;
    QMetaObject::Connection subscription;
    // The window the dialog belongs to (see FileForm::owner).
    std::function<QWidget*()> owner;
    // How an unread notebook is opened for its folders.
    NotebookOpener opener;

    // Clears the error; reads the chosen notebook's folders when they are
    // not known (its failure becomes the error) and makes `folder` valid.
    void load_folders();
    // A card: the kind changes, a shown error stays.
    void choose_kind(DocumentKind chosen);
    // The notebook at `index`: another one resets the folder to the root;
    // then load_folders.
    void pick_notebook(std::size_t index);
    // The entry at `index` of `choices` (the folder list as its menu was
    // built); clears the error.
    void pick_folder(const std::vector<NotebookPath>& choices, std::size_t index);

    LocationChoices notebook_menu() const;
    // The root first, then the chosen notebook's folders.
    std::vector<NotebookPath> folder_list() const;
    LocationChoices folder_menu() const;

    // Checks the name and creates the document in the chosen notebook and
    // folder on the owner workspace, switching it to that notebook first (a
    // switch stays when the creation then fails). Success or a vanished owner
    // closes the dialog; a failure sets `error`.
    void submit();

signals:
    void changed();
    void close_requested();
};

// The dialog for the open notebook at the folder where new entries go;
// nothing without an open notebook.
void new_note(Workspace& workspace, QWidget& window);
// The dialog for the notebook `root` at `folder`, after the snapshot gate;
// nothing while a sync run is in progress, a dialog or prompt is open or
// the inspector holds task edits.
void new_document_at(Workspace& workspace, QWidget& window, const std::filesystem::path& root,
    const NotebookPath& folder);
// Opens the dialog over the writable notebooks of the sidebar; without any,
// the error line says so and nothing opens.
void open_new_document(Workspace& workspace, QWidget& window, const std::filesystem::path& root,
    const NotebookPath& folder);

} // namespace tavrik_desktop::workspace::files
