/*
 * Fills an empty notebook with three starter notes. The seed function first makes sure the
 * notebook has no entries, then builds the example tasks with fresh identifiers and hands each
 * note to create_note, which puts it on disk. An error at any step ends the run and goes back to
 * the caller, and notes already written stay.
 */
#include "tavrik_core/starter.h"

#include "tavrik_common/json.h"
#include "tavrik_common/random.h"
#include "tavrik_notebook/path.h"
#include "tavrik_storage/document.h"

#include <string>
#include <string_view>

namespace tavrik_core::starter {

using tavrik_common::ErrorKind;
using tavrik_common::VoidResult;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;

namespace {

// The link targets must match the names seed creates, with the space in "Example tasks.md" written
// as %20.
constexpr std::string_view WELCOME = R"(# Welcome to Tavrik

This is your space for notes, tasks and ideas. Notes are ordinary Markdown files in your notebook.

## Make it yours

Select text to **format it**, or press `/` to insert a heading, list or task. Save changes with the Save button.

Have a look at the [example tasks](Example%20tasks.md) or start writing in [the empty note](Untitled.md).
)";

// The line ends in a newline, so calls can be joined; the title goes in as given and must fit on
// one line.
std::string task_line(bool completed, std::string_view title, const std::string& id)
{
    tavrik_common::Json marker = tavrik_common::Json::object();
    marker["v"] = 3;
    marker["id"] = id;
    return std::string(completed ? "- [x] " : "- [ ] ") + std::string(title) + " <!-- tavrik:task "
        + tavrik_common::write_compact(marker) + " -->\n";
}

VoidResult create_note(const Notebook& notebook, std::string_view name, std::string_view content)
{
    auto path = TAVRIK_TRY(NotebookPath::make(name));
    TAVRIK_TRY(notebook.create_document(path));
    // Saving goes through an OpenDocument, so the new file is read back first, even for a note
    // whose content is empty.
    auto document = TAVRIK_TRY(tavrik_storage::OpenDocument::read(notebook, path));
    auto saved = document.save(notebook, content);
    // A save error has its own type: only its message is carried over, under the kind Other.
    if (!saved)
        return tavrik_common::make_error(ErrorKind::Other, saved.error().message());
    return {};
}

} // namespace

VoidResult seed(const Notebook& notebook)
{
    auto snapshot = TAVRIK_TRY(notebook.scan());
    if (!snapshot.entries.empty())
        return tavrik_common::make_error(ErrorKind::AlreadyExists, "Starter notes require an empty notebook");

    const std::string open_task = tavrik_common::new_identifier("tsk_");
    const std::string done_task = tavrik_common::new_identifier("tsk_");
    const std::string example = "# Example tasks\n\n"
                                "Click a task title to edit it, or use the arrow to add a description and custom fields.\n\n"
        + task_line(false, "Create your first note", open_task) + task_line(true, "Set up your notebook", done_task);

    TAVRIK_TRY(create_note(notebook, "Welcome.md", WELCOME));
    TAVRIK_TRY(create_note(notebook, "Example tasks.md", example));
    TAVRIK_TRY(create_note(notebook, "Untitled.md", ""));
    return {};
}

} // namespace tavrik_core::starter
