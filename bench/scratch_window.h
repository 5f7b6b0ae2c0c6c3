// What the window benchmarks share: a temporary folder holding a
// configuration folder with an empty preferences file (removed at exit),
// and the offscreen application their windows need.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <stdlib.h>

namespace bench_support {

// The folder, made on first use under the system's temporary folder as
// "tavrik-<name>-XXXXXX".
inline const std::filesystem::path& scratch_folder(const char* name)
{
    struct Made {
        std::filesystem::path base;
        ~Made()
        {
            std::error_code ignored;
            std::filesystem::remove_all(base, ignored);
        }
    };
    static std::unique_ptr<Made> made;
    if (!made) {
        std::string pattern = (std::filesystem::temp_directory_path() / ("tavrik-" + std::string(name) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        made = std::make_unique<Made>();
        made->base = std::filesystem::canonical(pattern);
        std::filesystem::create_directories(made->base / "config");
        std::ofstream(made->base / "config" / "preferences.json") << "{}";
    }
    return made->base;
}

inline std::filesystem::path preferences_file(const char* name)
{
    return scratch_folder(name) / "config" / "preferences.json";
}

// A QApplication on the offscreen platform, made once.
inline void ensure_application(const char* name)
{
    static int argc = 1;
    static std::string program = name;
    static char* argv[] = { program.data(), nullptr };
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

// A main for benchmarks that make their own application: offscreen unless
// a display or a platform is given; `before_exit` runs while the
// application still stands (widgets must go before it).
inline int run_window_benchmarks(int argc, char** argv, const std::function<void()>& before_exit)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    before_exit();
    return 0;
}

} // namespace bench_support
