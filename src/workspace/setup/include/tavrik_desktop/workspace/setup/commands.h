// Bringing a notebook into a window: opening a notebook folder or one
// Markdown file, and creating a new notebook from the name typed on the setup
// screen. Each ends in the one path picker (path_picker.h) and its answer.
// UI thread; `window` is the workspace's own window, which the picker's
// dialog belongs to. The prompts and error texts stay in Polish whatever the
// interface language.
#pragma once

#include <string>
#include <variant>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::setup {

struct PathAnswer;

// What the picker is for.
struct NotebookLocation {
    // A notebook folder to open.
    struct Folder {
        friend bool operator==(const Folder&, const Folder&) = default;
    };
    // One Markdown file to open as a single document.
    struct MarkdownFile {
        friend bool operator==(const MarkdownFile&, const MarkdownFile&) = default;
    };
    // The folder in which the notebook `name` is created.
    struct NewNotebook {
        std::string name;
        friend bool operator==(const NewNotebook&, const NewNotebook&) = default;
    };
    std::variant<Folder, MarkdownFile, NewNotebook> value;
    friend bool operator==(const NotebookLocation&, const NotebookLocation&) = default;
};

inline constexpr const char* INVALID_NOTEBOOK_NAME = "Wpisz nazwę zeszytu bez ukośników i kropki na początku.";
inline constexpr const char* NOT_MARKDOWN = "Wybierz dokument Markdown.";

// The two open commands: after the snapshot gate (dropped while a sync run
// is in progress), choose_location with Folder or MarkdownFile.
void choose_folder(Workspace& workspace, QWidget& window);
void choose_markdown(Workspace& workspace, QWidget& window);
// A fresh, focused name input for a new notebook in place of any earlier
// one; clears the error line.
void start_new_notebook(Workspace& workspace, QWidget& window);
// Checks the trimmed name of the setup input (nothing without one): a
// refused name sets INVALID_NOTEBOOK_NAME and keeps the text; a good one
// clears the error and asks where to create the notebook.
void create_notebook(Workspace& workspace, QWidget& window);
// Nothing while the inspector holds task edits. Otherwise asks the picker
// on `window` and returns at once; the answer is handled by
// finish_location, unless the workspace or the window went meanwhile.
void choose_location(Workspace& workspace, QWidget& window, NotebookLocation location);
// The picker's answer: a cancel changes nothing, a failure shows its text,
// the first chosen path is opened or becomes the new notebook's parent.
void finish_location(Workspace& workspace, const NotebookLocation& location, PathAnswer answer);

} // namespace tavrik_desktop::workspace::setup
