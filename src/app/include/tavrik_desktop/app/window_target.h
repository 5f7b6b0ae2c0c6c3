// What a workspace window shows. Stands in for the workspace's own target
// type until the workspace lands; the variants and fields are the same.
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
