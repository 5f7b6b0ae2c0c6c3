// What a workspace window shows, in the window code's terms: the variants
// and fields of workspace::WindowTarget (window_target() converts), with the
// session shared so that the target can be copied.
#pragma once

#include "tavrik_core/session.h"
#include "tavrik_core/task_service.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tavrik_desktop::app {

struct MainTarget {
    // A folder or Markdown file to open first.
    std::optional<std::filesystem::path> startup_path;
    // Open the demo notebook's sample note at start.
    bool open_demo_note = false;
};

struct NoteTarget {
    // An open-notebook state on one document.
    std::shared_ptr<tavrik_core::NotebookSession> session;
    // The name of the screen to open on (QScreen::name()); the primary one
    // when none is given or it is no longer connected.
    std::optional<std::string> display;
};

struct TaskTarget {
    std::shared_ptr<tavrik_core::NotebookSession> session;
    tavrik_core::task_service::TaskReference task;
    std::string title;
    std::optional<std::string> display;
};

using WindowTarget = std::variant<MainTarget, NoteTarget, TaskTarget>;

} // namespace tavrik_desktop::app
