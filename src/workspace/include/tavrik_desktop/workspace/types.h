// What a window shows: the target it is built for and the entries of its tab
// strip.
#pragma once

#include "tavrik_core/session.h"
#include "tavrik_core/task_service.h"
#include "tavrik_core/workspace_search.h"
#include "tavrik_desktop/workspace/section.h"
#include "tavrik_desktop/workspace/shared_tasks.h"
#include "tavrik_notebook/path.h"

#include <QtCore/QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrik_desktop::workspace {

using tavrik_core::NotebookSession;
using tavrik_core::Selection;
using tavrik_core::task_service::TaskReference;
using tavrik_core::workspace_search::SearchResult;
using tavrik_core::workspace_search::SearchTarget;
using tavrik_core::workspace_search::TaskStep;
using tavrik_notebook::NotebookPath;

// The window target: the main window (a start path, or the demo note), a
// single-note window on an opened session, or a single-task window.
struct WindowTarget {
    struct Main {
        // A folder or Markdown file to open.
        std::optional<std::filesystem::path> path;
        bool open_demo_note = false;
    };
    struct Note {
        NotebookSession session;
        // The screen to open on (its name); the system's choice when empty.
        std::optional<QString> display;
    };
    struct Task {
        NotebookSession session;
        TaskReference task;
        QString title;
        std::optional<QString> display;
    };

    std::variant<Main, Note, Task> value;
};

// A change of tasks one window announces to every window of the process:
// the tasks as they were before it, the serial of the workspace that sent it
// (Workspace::serial) and whether they were removed. Its copies (one per
// window that hears it) share the list.
struct TaskChange {
    SharedTasks tasks;
    std::uint64_t origin = 0;
    bool removed = false;
};

// One entry of the tab strip: a document of the open notebook, or a section.
class Tab {
public:
    struct Document {
        NotebookPath path;
        friend bool operator==(const Document&, const Document&) = default;
    };

    Tab(Document document) : m_value(std::move(document)) {}
    Tab(Section section) : m_value(section) {}
    static Tab document(NotebookPath path) { return Tab(Document { std::move(path) }); }

    // The document's path; null for a section tab.
    const NotebookPath* path() const { return std::get_if<Document>(&m_value) ? &std::get<Document>(m_value).path : nullptr; }
    // The section; nothing for a document tab.
    std::optional<Section> section() const
    {
        if (auto* section = std::get_if<Section>(&m_value))
            return *section;
        return std::nullopt;
    }

    // Same variant and equal path (component by component) or section.
    friend bool operator==(const Tab&, const Tab&) = default;

private:
    std::variant<Document, Section> m_value;
};

} // namespace tavrik_desktop::workspace
