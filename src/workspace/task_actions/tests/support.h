// Windows of one process on temporary notebooks for the task-change tests:
// each with its own fake ports, a count of its task listings, and its
// announcements going to the test's hub.
#pragma once

#include "fixture.h"

#include "tavrik_desktop/workspace/task_actions/task_actions.h"

#include <memory>
#include <optional>
#include <string>

namespace tavrik_desktop::workspace::task_actions::testing {

using namespace tavrik_desktop::workspace::testing;

struct Window {
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    std::shared_ptr<int> listings = std::make_shared<int>(0);
    std::unique_ptr<Workspace> w;
};

inline WorkspacePorts counting_ports(Window& window, TaskChangeHub& hub)
{
    WorkspacePorts ports = fake_ports(window.fakes);
    ports.run_listing = [listings = window.listings](BackgroundJob job) {
        ++*listings;
        if (auto answer = job())
            answer();
    };
    install(ports, &hub);
    return ports;
}

// A main window on `path`, following `hub`.
inline Window main_on(TaskChangeHub& hub, const std::filesystem::path& path, bool no_state_files = true)
{
    Window window;
    window.w = Workspace::create(WindowTarget { WindowTarget::Main { path, false } }, no_state_files,
        counting_ports(window, hub));
    observe(hub, *window.w);
    return window;
}

// A single-task window on the notebook of `task`, following `hub`.
inline Window task_window_on(TaskChangeHub& hub, const TaskReference& task)
{
    Window window;
    auto session = NotebookSession::open(task.root).expect("opens");
    window.w = Workspace::create(
        WindowTarget { WindowTarget::Task { std::move(session), task, QString::fromStdString(task.title), std::nullopt } },
        true, counting_ports(window, hub));
    observe(hub, *window.w);
    return window;
}

inline TaskReference titled(const std::vector<TaskReference>& tasks, const std::string& title)
{
    for (const auto& task : tasks)
        if (task.title == title)
            return task;
    qFatal("no task %s", title.c_str());
}

} // namespace tavrik_desktop::workspace::task_actions::testing
