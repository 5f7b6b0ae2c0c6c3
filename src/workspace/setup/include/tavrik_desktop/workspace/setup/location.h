// Where a notebook comes from when the user asks for one: for now a new
// notebook of a given name, in a parent folder the user picks.
#pragma once

#include <string>
#include <variant>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::setup {

struct NotebookLocation {
    struct NewNotebook {
        std::string name;
    };
    std::variant<NewNotebook> value;
};

// Nothing while the inspector holds task edits. For a new notebook: asks
// the picker for the parent folder on `window`, then creates the notebook
// folder there under the notebook I/O lock and opens it in the window. A
// failure (of the picker or of the creation) goes to the error line;
// cancelling changes nothing.
void choose_location(Workspace& workspace, QWidget& window, NotebookLocation location);

} // namespace tavrik_desktop::workspace::setup
