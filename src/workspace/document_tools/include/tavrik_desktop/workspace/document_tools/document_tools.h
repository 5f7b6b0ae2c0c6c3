// The tools around the note page: the link picker (a dialog that searches
// the notebook's other documents and inserts a link to one), links dropped
// from the sidebar, "file:" links into listed notebooks, the document tools
// popover (cover, link, headings, backlinks), covers and the tasks the page
// opens. The rules are pure functions tested by tables; the operations are
// free functions over Workspace& that take the window a dialog, popover or
// picker opens on. UI thread only, except the cover's file store, which
// runs in the background.
#pragma once

#include "tavrik_desktop/workspace/web_editor/message.h"
#include "tavrik_notebook/path.h"

#include <QtCore/QRectF>
#include <QtCore/QSize>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPoint;
class QUrl;
class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::document_tools {

using tavrik_notebook::NotebookPath;

// ----- Rules.

// The link picker's size for `candidates` documents: 420 wide, 144 high
// without candidates, else 96 + 48 per candidate up to 6, clamped to
// 150..388.
QSize link_picker_size(std::size_t candidates);
// The document tools' size: 350 wide, 122 + 30 per non-empty list (headings,
// backlinks) + 34 per row up to 9 (headings, backlinks, and the removal row
// with a cover), at most 398 high.
QSize document_tools_size(std::size_t headings, std::size_t backlinks, bool has_cover);
// The left indent of a heading row: 10 px per level beyond the first (0
// counts as 1).
int heading_indent(std::uint64_t level);

// The text a candidate is matched by: its path as Linux writes it
// ("Projekty/plany.md"), non-UTF-8 bytes replaced, in full Unicode lower
// case. Made once per candidate when the picker opens.
std::string match_text(const NotebookPath& path);
// The query as matched: surrounding white space removed, lower case.
std::string match_query(std::string_view search);
// The indices of the texts (match_text of each candidate) that contain
// `query` (match_query of the search), in their order; all for an empty one.
std::vector<std::size_t> matches(const std::vector<std::string>& texts, std::string_view query);
// The selection after a step of `delta` among `count` matches, wrapping
// round; unchanged without matches.
std::size_t step(std::size_t selected, int delta, std::size_t count);
// The folder line of a result row: the parent folder as Linux writes it,
// or "Folder główny" (translated) at the top level.
std::string parent_folder_label(const NotebookPath& path);
// The script that inserts a link from `document` to `chosen` at the caret:
// window.tavrikEditor.insertNoteLink(...[title, target]); none when no
// relative link can be formed.
std::optional<std::string> insert_note_link_script(const NotebookPath& document, const NotebookPath& chosen);
// A title, path or heading as a button label: "&" doubled, so that Qt shows
// it rather than taking it for a mnemonic.
std::string button_label(std::string_view text);

// One row of the document tools' lists: the element id's name and number,
// the label as shown, the indent in pixels.
struct ToolRow {
    std::string id;
    std::uint64_t number = 0;
    std::string label;
    int indent = 0;
    friend bool operator==(const ToolRow&, const ToolRow&) = default;
};
// ("heading", position) rows with the heading's text, indented by level.
std::vector<ToolRow> heading_rows(const std::vector<web_editor::Heading>& headings);
// The backlinks listing's texts as notebook paths; texts that are no valid
// notebook path are left out.
std::vector<NotebookPath> backlink_paths(const std::vector<std::string>& texts);
// ("backlink", index) rows with each path's title.
std::vector<ToolRow> backlink_rows(const std::vector<NotebookPath>& paths);

// ----- Operations.

// Closes the modal window `window` belongs to, then, in its owner, hands
// `script` to the workspace's note page when there is one (a refusal is
// ignored); nothing when the workspace has gone meanwhile.
void run_after_close(Workspace& workspace, std::string script, QWidget& window);

// Opens the link picker on `window`: not in the Markdown editor mode, over
// another modal window or prompt, or without an open document.
void pick_web_note_link(Workspace& workspace, QWidget& window);

// A sidebar document (`root`, `path`) dropped at `window_point` of the note
// view. `source_position` is the character of the plain Markdown editor
// under the pointer, none below its last line. Nothing in a read-only
// notebook, during a sync run or with a dialog open on `window`.
void insert_dropped_document_link(Workspace& workspace, const std::filesystem::path& root,
    const NotebookPath& path, const QPoint& window_point, std::optional<int> source_position, QWidget& window);

// Opens the document a followed "file:" address names in the most deeply
// nested notebook of the sidebar whose tree lists it (the later of equal
// depth); nothing without one.
void open_linked_notebook_document(Workspace& workspace, const QUrl& address, QWidget& window);

// The document tools popover next to `anchor` (window coordinates): not
// without an open document and a note page; a failing backlinks listing
// puts its text in the error line and opens nothing.
void open_document_tools(Workspace& workspace, QWidget& window, const QRectF& anchor);

// Picks a picture file on `window` ("Wybierz obraz okładki"), stores it in
// the background and makes it the open note's cover, when the same note of
// the same notebook is still open. Nothing in a read-only notebook.
void choose_web_cover(Workspace& workspace, QWidget& window);
// Sets the open note's cover to `image` (a file of ".tavrik/images"), or
// removes it, after the snapshot gate, and saves. Dropped during a sync run.
void change_web_cover(Workspace& workspace, const std::optional<std::string>& image, QWidget& window);
// Selects in the inspector the open document's task with `id`, else the
// first with `title`. Dropped during a sync run.
void open_web_task(Workspace& workspace, const std::optional<std::string>& id, const std::optional<std::string>& title,
    QWidget& window);

// What a refused drop script puts in the error line.
inline constexpr std::string_view EVALUATION_REFUSED = "evaluation refused";

} // namespace tavrik_desktop::workspace::document_tools
