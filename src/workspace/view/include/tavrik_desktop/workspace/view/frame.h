// The window's frame as pure values: which mode the window is in, what the
// layout shows, which native editor pages may stay visible, what happens to
// the version history and what the content area holds. The window widget
// applies these values; everything here is a function of its arguments, so
// the rules are tested by tables. Any thread.
#pragma once

#include "tavrik_desktop/workspace/section.h"
#include "tavrik_notebook/path.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrik_desktop::workspace {
class Workspace;
namespace sync {
struct SyncConfig;
}
using sync::SyncConfig;
}

namespace tavrik_desktop::workspace::view {

// The window's viewport width from which the sidebar docks.
inline constexpr double DOCK_WIDTH = 1000.0;
// Heights of the header bar and the tab strip; the floating sidebar starts
// below them.
inline constexpr int HEADER_HEIGHT = 44;
inline constexpr int TAB_STRIP_HEIGHT = 34;

// What a sidebar drag in progress carries, as far as the frame cares.
enum class ActiveDrag : std::uint8_t { None, Document, Folder, Notebook };

// The workspace facts the frame is derived from.
struct FrameInput {
    bool wizard = false;
    bool has_notebook = false;
    // The open document of the open notebook and its current text.
    std::optional<tavrik_notebook::NotebookPath> document;
    std::string_view document_text;
    bool note_window = false;
    bool task_window = false;
    bool sidebar_visible = false;
    Section section = Section::Tasks;
    bool sync_running = false;
    bool markdown_fallback = false;
    // The task description is edited in a plain input.
    bool task_description_fallback = false;
    bool has_tabs = false;
    bool has_fading_tabs = false;
    // The window owns an open centred dialog (not a popover).
    bool dialog_blocks = false;
    bool task_selected = false;
    bool task_intro_done = false;
    bool calendar_intro_done = false;
    bool filter_form_open = false;
    bool saved_view_active = false;
    std::size_t active_filter_count = 0;
};

enum class Mode : std::uint8_t { Wizard, SingleTask, Normal };

// What the content area of the normal layout holds.
enum class Content : std::uint8_t { Setup, Document, Tasks, Search, Calendar, TasksIntro, CalendarIntro };

// What the native page rule does to the note page.
enum class NotePageAction : std::uint8_t { Keep, Hide, LeaveDocument };

struct Frame {
    Mode mode = Mode::Normal;
    bool has_notebook = false;
    bool has_document = false;
    bool sidebar_shown = false;
    bool wide = false;
    bool docked = false;
    bool floating = false;
    bool tabs_shown = false;
    bool dialog_blocks = false;
    bool covered = false;
    // The open document's path when it is a task list.
    std::optional<tavrik_notebook::NotebookPath> task_list_document;
    bool canvas_document = false;
    bool dragging_document = false;
    bool note_page_shown = false;
    bool canvas_page_shown = false;
    bool task_page_shown = false;
    // The normal layout: a main window shows the header bar.
    bool header_shown = false;
    Content content = Content::Setup;
    // The native page rule (no page is touched in the wizard).
    bool hide_canvas_page = false;
    bool hide_task_page = false;
    NotePageAction note_page = NotePageAction::Keep;

    friend bool operator==(const Frame&, const Frame&) = default;
};

// The frame of one refresh. `viewport_width` in logical pixels; exactly
// DOCK_WIDTH docks.
Frame derive_frame(const FrameInput& input, double viewport_width, ActiveDrag active_drag);

// The floating sidebar's layer top, below the main column's top.
int floating_top(const Frame& frame);

// What the version history shows and what the window holds open.
struct HistoryFacts {
    std::filesystem::path history_root;
    tavrik_notebook::NotebookPath history_document;
    bool hidden = false;
    std::optional<std::filesystem::path> open_root;
    std::optional<tavrik_notebook::NotebookPath> open_document;
};
struct HistoryVerdict {
    bool keep = false;
    // The new hidden mark when it was out of date.
    std::optional<bool> set_hidden;
    // Hide the history's preview page.
    bool hide_preview = false;
    friend bool operator==(const HistoryVerdict&, const HistoryVerdict&) = default;
};
// The history rule of main and single-note windows.
HistoryVerdict history_rule(const Frame& frame, const HistoryFacts& facts);

// The facts of a workspace (everything but the dialog, the drag and the
// task board's filter state, which the caller fills in).
FrameInput frame_input(const Workspace& workspace);

} // namespace tavrik_desktop::workspace::view
