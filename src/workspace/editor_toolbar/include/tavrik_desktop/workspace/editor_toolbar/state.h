// What the note toolbar shows: whether it may act, whether the caret is in a
// task title, and the formatting at the caret. A pure value; any thread.
#pragma once

#include "tavrik_desktop/workspace/web_editor/message.h"

namespace tavrik_desktop::workspace::editor_toolbar {

struct NoteToolbarState {
    // Not in markdown mode, no sync running, the page ready, a notebook
    // open and writable.
    bool enabled = false;
    // The caret of the page showing the open document is in a task title.
    bool task_title = false;
    web_editor::NoteFormatting formatting;
    friend bool operator==(const NoteToolbarState&, const NoteToolbarState&) = default;
};

} // namespace tavrik_desktop::workspace::editor_toolbar
