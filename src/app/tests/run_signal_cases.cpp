// The whole program ended by a termination signal while its window cannot
// save, or could not before: a read-only note, ".tavrik" a file, the open
// note deleted. Each case runs the program in a child process (this test
// binary again), which opens a notebook, types into the note and asks to
// quit; the test then sends SIGTERM and looks at the disk.
#include "run_signal_cases.h"

#include "tavrik_common/digest.h"
#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace app = tavrik_desktop::app;
namespace workspace = tavrik_desktop::workspace;
namespace fs = std::filesystem;

namespace {

constexpr const char* NOTE = "Plan.md";
constexpr const char* BEFORE = "# Plan\n";
constexpr const char* TYPED = "# Plan\ntyped before the end\n";

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return in ? out.str() : std::string();
}

void write_file(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// What the child found, for the parent: "key value" lines, written aside and
// renamed so that the parent never reads half of it.
void report(const fs::path& file, const std::string& lines)
{
    write_file(file.string() + ".part", lines);
    fs::rename(file.string() + ".part", file);
}

workspace::Workspace* workspace_of(QWidget* window)
{
    auto* port = dynamic_cast<app::ViewWorkspace*>(app::workspace_of(window));
    return port ? port->workspace() : nullptr;
}

} // namespace

int run_signal_child(const std::string& which, const fs::path& notebook, const fs::path& ready)
{
    app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        QTimer::singleShot(0, window, [&, window] {
            workspace::Workspace* w = workspace_of(window);
            if (!w || !w->session)
                return QCoreApplication::exit(2);
            // The plain editor: typing reaches the session at once.
            workspace::web_editor::use_markdown_fallback(*w);
            workspace::navigation::navigate(*w,
                tavrik_core::Selection::Document { tavrik_notebook::NotebookPath::make(NOTE).value() });
            if (!w->session->editor())
                return QCoreApplication::exit(3);
            if (which == "read-only")
                fs::permissions(notebook / NOTE, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            else if (which == "metadata-file")
                write_file(notebook / ".tavrik", "not a folder");
            else if (which == "deleted")
                fs::remove(notebook / NOTE);
            w->markdown_editor->set_text(QString::fromUtf8(TYPED));

            std::string lines;
            if (which == "read-only") {
                // Quit cannot save: the window stays and says why.
                window->findChild<QAction*>(QStringLiteral("tavrik::Quit"))->trigger();
                QTest::qWait(200);
                auto* bar = window->findChild<QWidget*>(QStringLiteral("error-bar"));
                lines += "window-open " + std::to_string(window->isVisible()) + "\n";
                lines += "error-shown " + std::to_string(bar && bar->isVisible()) + "\n";
                lines += "error " + w->error.value_or("") + "\n";
            }
            report(ready, lines + "ready 1\n");
        });
    };
    return app::run({ "tavrik-desktop", notebook.string() }, hooks);
}

int run_signal_cases(const char* self)
{
    int failures = 0;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "FAIL: %s\n", what.c_str());
            ++failures;
        }
    };
    struct Case {
        const char* which;
        // Where the typed text must be once the process has ended.
        bool in_note;
    };
    const Case cases[] = { { "read-only", false }, { "metadata-file", true }, { "deleted", true } };
    for (const auto& c : cases) {
        const std::string name = c.which;
        QTemporaryDir scratch;
        const fs::path root = scratch.path().toStdString();
        const fs::path notebook = root / "Notes";
        const fs::path ready = root / "ready";
        write_file(notebook / NOTE, BEFORE);
        const std::string home = (root / "home").string();
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("TMPDIR", root.c_str(), 1);

        std::string case_argument = name;
        std::string notebook_argument = notebook.string();
        std::string ready_argument = ready.string();
        char flag[] = "--signal-case";
        char* argv[] = { const_cast<char*>(self), flag, case_argument.data(), notebook_argument.data(),
            ready_argument.data(), nullptr };
        pid_t child = 0;
        if (::posix_spawn(&child, self, nullptr, nullptr, argv, environ) != 0) {
            expect(false, name + ": the program starts");
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        while (!fs::exists(ready) && std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string found = read_file(ready);
        expect(found.find("ready 1") != std::string::npos, name + ": the note was typed into");
        if (name == "read-only") {
            expect(found.find("window-open 1") != std::string::npos, name + ": quit keeps the window");
            expect(found.find("error-shown 1") != std::string::npos, name + ": the error line shows why");
            expect(found.find("error Could not save Plan.md: Document is read-only") != std::string::npos,
                name + ": the reason: " + found);
        }

        ::kill(child, SIGTERM);
        const auto signalled = std::chrono::steady_clock::now();
        int status = 0;
        bool ended = false;
        while (std::chrono::steady_clock::now() - signalled < std::chrono::seconds(5)) {
            if (::waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        expect(ended, name + ": SIGTERM ends the process within 5 s");
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        expect(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0, name + ": exit status 0");

        const std::string note = read_file(notebook / NOTE);
        const std::string draft = read_file(notebook / ".tavrik" / "drafts" / tavrik_common::sha256_hex(NOTE) / "draft.md");
        if (c.in_note)
            expect(note == TYPED, name + ": the note holds the typed text, not \"" + note + "\"");
        else
            expect(note == BEFORE && draft == TYPED, name + ": the draft holds the typed text, not \"" + draft + "\"");
        fs::permissions(notebook / NOTE, fs::perms::owner_all, fs::perm_options::add);
    }
    std::fprintf(stderr, failures == 0 ? "PASS: termination signals end every window\n" : "FAILED\n");
    return failures;
}
