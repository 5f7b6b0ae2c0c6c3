// State the workspace holds for features whose own modules come later: the
// least each needs here, replaced by the feature's type when it lands.
#pragma once

#include "tavrik_desktop/workspace/canvas/state.h"
#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"
#include "tavrik_desktop/workspace/pending_task.h"
#include "tavrik_desktop/workspace/section.h"
#include "tavrik_desktop/workspace/sync/config.h"
#include "tavrik_desktop/workspace/task_board/board.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_desktop/workspace/task_fields.h"
#include "tavrik_paper_dust/paper_dust.h"
#include "tavrik_task_ink/ink.h"

#include <QtCore/QDate>
#include <QtCore/QSize>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavrik_core::ai {
class McpServer;
}

namespace tavrik_desktop::workspace {

// The contents of workspace.json, as the desktop state file keeps them.
using desktop_state::DesktopState;
using desktop_state::NotebookState;
using desktop_state::SavedTab;
using desktop_state::same_path;

// The notebook bindings of "sync.json".
using sync::Binding;
using sync::SyncConfig;

namespace onboarding {
class Wizard;
}

// The first-run wizard, held by the workspace and built by the onboarding
// module, which links the workspace: the module gives the ways to drop it
// and to give the window back the size it had before the wizard.
struct WizardDrop {
    void (*drop)(onboarding::Wizard*) = nullptr;
    void (*restore_window)(onboarding::Wizard&) = nullptr;
    void operator()(onboarding::Wizard* wizard) const
    {
        if (drop)
            drop(wizard);
    }
};
using WizardSlot = std::unique_ptr<onboarding::Wizard, WizardDrop>;

// The canvas page's view state (canvas/state.h).
using canvas::CanvasState;

// The saved task views (task_board/board.h).
using task_board::TaskBoard;

// Held for their features; empty until those land.
// The window's fading rows (removed tasks, entries, tabs, trash items).
using view::paper_dust::PaperDust;
// The version history's read of a note's versions, on the background
// executor: a newer request, or closing, raises the generation and drops it.
struct HistoryReading {
    std::uint64_t generation = 0;
    bool running = false;
};
// The completion animations of the window's task rows and inspector.
using CompletionInk = view::task_ink::CompletionInk;
// The local MCP server a window started (tavrik_core/ai/server.h).
using McpServer = tavrik_core::ai::McpServer;
// A single-task window's inspector as its autosave last saw it; compared as
// a whole to tell a new edit from one already scheduled.
struct TaskDraft {
    std::string title;
    std::string description;
    std::string due_time;
    // Per custom-field row, in order: the field as it would be saved, or the
    // row's validation message.
    std::vector<std::variant<tavrik_markdown::task_file::TaskProperty, std::string>> fields;
    std::optional<QDate> due_date;
    bool completed = false;
    friend bool operator==(const TaskDraft&, const TaskDraft&) = default;
};

} // namespace tavrik_desktop::workspace
