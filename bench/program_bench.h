// What the benchmarks that run inside the real program share: a scratch
// home (HOME and the XDG folders) with a notebook the benchmark writes, the
// program started on it through app::run, and the benchmarks run once its
// main window is up. The scratch home is removed when they end.
#pragma once

#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace bench_support {

// The scratch home of the run.
inline std::filesystem::path& program_home()
{
    static std::filesystem::path folder;
    return folder;
}

// Ends the run: the figures are out, the scratch home goes; the window and
// its page are not closed.
[[noreturn]] inline void end_program(int status)
{
    std::fflush(stdout);
    std::error_code ignored;
    std::filesystem::remove_all(program_home(), ignored);
    std::_Exit(status);
}

// The workspace of a main window `run` opened, or null.
inline tavrik_desktop::workspace::Workspace* window_workspace(QWidget* window)
{
    auto* port = dynamic_cast<tavrik_desktop::app::ViewWorkspace*>(tavrik_desktop::app::workspace_of(window));
    return port ? port->workspace() : nullptr;
}

// The window's workspace, the window made active for the keys a benchmark
// sends; null when the window has none.
inline tavrik_desktop::workspace::Workspace* take_window(QWidget* window)
{
    auto* workspace = window_workspace(window);
    if (workspace) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }
    return workspace;
}

struct ProgramBench {
    // The program's name in the scratch folder and in messages.
    std::string name;
    void (*write_notebook)(const std::filesystem::path& notebook) = nullptr;
    // Called with the main window's workspace as soon as it opens.
    std::function<void(tavrik_desktop::workspace::Workspace&)> opened;
    // The benchmark's hold of the window; false when it did not come up.
    std::function<bool(QWidget* window)> attach;
    const char* attach_failure = "the window did not come up";
    void (*register_benchmarks)() = nullptr;
};

inline int run_in_program(int argc, char** argv, const ProgramBench& bench)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    std::string scratch = "/tmp/tavrik-" + bench.name + "-XXXXXX";
    if (!::mkdtemp(scratch.data()))
        return 1;
    const std::string& folder = scratch;
    program_home() = folder;
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    const std::filesystem::path notebook = std::filesystem::path(folder) / "Notebook";
    std::filesystem::create_directories(notebook);
    bench.write_notebook(notebook);

    tavrik_desktop::app::RunHooks hooks;
    hooks.main_window_opened = [&bench](QWidget* window) {
        if (auto* workspace = window_workspace(window); workspace && bench.opened)
            bench.opened(*workspace);
        QTimer::singleShot(0, window, [window, &bench] {
            if (!bench.attach(window)) {
                std::fprintf(stderr, "%s: %s\n", bench.name.c_str(), bench.attach_failure);
                end_program(1);
            }
            bench.register_benchmarks();
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            end_program(0);
        });
    };
    return tavrik_desktop::app::run({ argv[0], notebook.string() }, hooks);
}

} // namespace bench_support
