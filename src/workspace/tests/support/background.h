// Fakes of the sidebar's and the search's neighbours: a background executor
// whose jobs the test runs (whole, or the job and its answer apart), the
// window opener, the trash listing and the task board's saved views.
#pragma once

#include "fixture.h"

#include "tavrik_desktop/workspace/sidebar.h"

#include <QtCore/QCoreApplication>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace::testing {

struct Background {
    // Answers.
    std::optional<std::string> window_error;
    std::optional<QString> display;

    // Records.
    std::vector<BackgroundJob> jobs;
    std::vector<std::vector<std::filesystem::path>> trash_refreshes;
    std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> filters;
    struct OpenedWindow {
        WindowTarget target;
        bool no_state_files = false;
    };
    std::vector<OpenedWindow> windows;

    // Runs the queued jobs in order, each followed by its answer; jobs the
    // answers queue run too.
    void run_jobs()
    {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.erase(jobs.begin());
            if (auto answer = job())
                answer();
        }
    }
    // Runs one queued job and gives its answer, to be delivered later.
    std::function<void()> take_job(std::size_t index = 0)
    {
        auto job = std::move(jobs.at(index));
        jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index));
        return job();
    }
};

inline WorkspacePorts background_ports(const std::shared_ptr<Fakes>& fakes, const std::shared_ptr<Background>& background)
{
    WorkspacePorts ports = fake_ports(fakes);
    std::shared_ptr<Background> b = background;
    ports.run_in_background = [b](BackgroundJob job) { b->jobs.push_back(std::move(job)); };
    // Records the notebooks the sidebar listed when the Trash was asked for.
    ports.refresh_sidebar_trash = [b](Workspace& workspace) {
        std::vector<std::filesystem::path> roots;
        for (const auto& root : sidebar_roots(workspace))
            roots.push_back(root.get());
        b->trash_refreshes.push_back(std::move(roots));
    };
    ports.select_task_filter = [b](Workspace&, const std::filesystem::path& document,
                                   const std::optional<std::string>& view) {
        b->filters.emplace_back(document, view);
    };
    ports.open_workspace_window = [b](WindowTarget target, bool no_state_files) -> std::optional<std::string> {
        if (b->window_error)
            return b->window_error;
        b->windows.push_back({ std::move(target), no_state_files });
        return std::nullopt;
    };
    ports.window_display = [b] { return b->display; };
    return ports;
}

// A main window on `path` with these fakes.
inline std::unique_ptr<Workspace> background_window(const std::shared_ptr<Fakes>& fakes,
    const std::shared_ptr<Background>& background, std::optional<std::filesystem::path> path,
    bool no_state_files = false)
{
    return Workspace::create(WindowTarget { WindowTarget::Main { std::move(path), false } }, no_state_files,
        background_ports(fakes, background));
}

// Delivers what the workspace queued for after the current update.
inline void finish_update() { QCoreApplication::processEvents(); }

} // namespace tavrik_desktop::workspace::testing
