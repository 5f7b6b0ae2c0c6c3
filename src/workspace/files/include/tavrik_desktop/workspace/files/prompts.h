// The sidebar's four file actions: a new notebook, a new folder, a new name
// for an entry (each asked in the name dialog, FileForm) and moving an entry
// to the notebook's trash (a native confirmation). UI thread only.
#pragma once

#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_notebook/path.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::files {

using tavrik_notebook::NotebookPath;

struct FilePrompt {
    struct NewNotebook {
        friend bool operator==(const NewNotebook&, const NewNotebook&) = default;
    };
    // `path`: the folder that receives the new folder (the root when empty).
    struct NewFolder {
        NotebookPath path;
        friend bool operator==(const NewFolder&, const NewFolder&) = default;
    };
    // `document`: the entry is a file, not a folder.
    struct Rename {
        bool document = true;
        NotebookPath path;
        friend bool operator==(const Rename&, const Rename&) = default;
    };
    struct Trash {
        bool document = true;
        NotebookPath path;
        friend bool operator==(const Trash&, const Trash&) = default;
    };

    std::variant<NewNotebook, NewFolder, Rename, Trash> value;
    friend bool operator==(const FilePrompt&, const FilePrompt&) = default;
};

// The refusal of a name, shown in the dialog.
inline constexpr std::string_view INVALID_NAME = "Podaj nazwę bez ukośników i kropki na początku.";

// The name dialog's model: a name for a new notebook, a new folder or a
// renamed entry of the notebook at `root`.
class FileForm final : public QObject {
    Q_OBJECT
public:
    // The input starts empty, or, to rename, with the entry's title (a
    // document) or name (a folder); Enter without the secondary modifier
    // submits.
    FileForm(std::filesystem::path root, FilePrompt prompt, Workspace& workspace);

    // The notebook open when the dialog opened.
    std::filesystem::path root;
    // Shown under the input; replaced on every failed submit.
    std::optional<std::string> error;
    FilePrompt prompt;
    QPointer<Workspace> workspace;
    std::unique_ptr<TextInput> input;
    QMetaObject::Connection subscription;
    // The window the dialog belongs to, as the dialog finds it; null once it
    // has closed. Set by the view that shows the form.
    std::function<QWidget*()> owner;

    // The dialog's title and its confirm button's label, translated.
    std::string_view title() const;
    std::string_view confirm_label() const;

    // Checks the trimmed name and runs the prompt's step on the owner
    // workspace: a refused name or a failed operation sets `error` and keeps
    // the dialog; a success, a new notebook (whose folder is picked after the
    // dialog closed) and a vanished owner close it.
    void submit();

signals:
    // Redraw.
    void changed();
    // The dialog is done; its view closes it.
    void close_requested();
};

// `name` when its extension equals `extension` ignoring ASCII case, else
// `name` + "." + `extension`.
std::string markdown_name(std::string_view name, std::string_view extension);

// Shows the prompt for the open notebook, after the editor snapshot gate.
void prompt_file(Workspace& workspace, QWidget& window, FilePrompt prompt);
// The same for an entry of any listed notebook: the window switches to
// `root` first; dropped when that notebook is not then open.
void prompt_sidebar_file(Workspace& workspace, QWidget& window, const std::filesystem::path& root,
    const NotebookPath& entry, FilePrompt prompt);
// Dropped while a dialog or prompt is open on the window, while the
// inspector holds task edits and without an open notebook. Otherwise a
// trash asks for confirmation (and a refusal then goes to the error line);
// the others open the name dialog.
void prompt_file_now(Workspace& workspace, QWidget& window, FilePrompt prompt);

} // namespace tavrik_desktop::workspace::files
