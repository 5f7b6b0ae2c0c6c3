// The editor pages of a window: the note page, the canvas card-text page,
// the task-description page and the plain Markdown editor that stands in for
// the note page, with the modes they edit in.
#pragma once

#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/types.h"

#include <QtCore/QMetaObject>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

namespace tavrik_desktop::workspace {

namespace web_editor {
class WebEditor;
class TaskWebEditor;
} // namespace web_editor

// An editor page slot: empty, or a page record of the page host
// (web_editor), which builds it and gives the way to drop it; emptying the
// slot closes the page.
template<typename Page>
struct PageDrop {
    void (*drop)(Page*) = nullptr;
    void operator()(Page* page) const
    {
        if (drop)
            drop(page);
    }
};
using WebEditorSlot = std::unique_ptr<web_editor::WebEditor, PageDrop<web_editor::WebEditor>>;
using TaskWebEditorSlot = std::unique_ptr<web_editor::TaskWebEditor, PageDrop<web_editor::TaskWebEditor>>;

struct EditorPages {
    // The note page takes the keyboard focus once it is placed on this
    // document (notebook root, document path).
    std::optional<std::pair<std::filesystem::path, NotebookPath>> pending_focus;
    // Where that focus puts the caret: where it was, or (once the page holds
    // the open note's text) where the change the page's last text of the
    // note made ends, as after a draft taken back.
    enum class Caret : std::uint8_t { Kept, AtChange };
    Caret pending_caret = Caret::Kept;
    // The plain Markdown editor and its subscription (Workspace::markdown_input).
    std::unique_ptr<TextInput> markdown;
    QMetaObject::Connection markdown_subscription;
    WebEditorSlot note;
    WebEditorSlot canvas;
    TaskWebEditorSlot task;
    // The task-description page failed to start: the native input is used.
    bool task_failed = false;
    // The plain Markdown editor replaces the note page.
    bool markdown_fallback = false;
    preferences::EditorMode mode = preferences::EditorMode::Visual;
};

} // namespace tavrik_desktop::workspace
