// The whole program in this process: the reset with a second workspace
// window holding unsaved text. Every window is saved, the marker written and
// the program started again without arguments. The program started again is
// this test binary, which runs the program's start-up and reports the state
// files it found beside the preferences and what its main window showed.
#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/view/settings/settings.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace app = tavrik_desktop::app;
namespace workspace = tavrik_desktop::workspace;
namespace fs = std::filesystem;

namespace {

// Names looked up in the configuration folder, listed in the report in this order. A name may be a
// file or a folder ("replicas" is a folder), since only existence is tested. A name that main
// checks must also stand here, or its absence from the report would prove nothing.
constexpr const char* STATE_FILES[] = { "preferences.json", "workspace.json", "onboarding.json",
    "feature-intros.json", "task-views.json", "pinned-notes.json", "reset-pending", "sync.json",
    "sync-device-name", "replicas" };

// Creates the missing parent folders and replaces any earlier content. The temporary stream closes
// at the end of its statement, so the text has left the program's buffer when this returns; report
// counts on that before its rename.
void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that is missing or can't be opened reads as an empty string, so a comparison in main
// fails instead of throwing.
std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Started again: the files found and the main window, aside then renamed.
int report(const char* where, int argc)
{
    const fs::path config = fs::path(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString()) / "Tavrik Desktop";
    // argc counts the program's own name, so a start without arguments gives "arguments 0". This
    // line comes first so that each name after it has a newline on both sides, which main's
    // searches need.
    std::string found = "arguments " + std::to_string(argc - 1) + "\n";
    bool shown = false;
    app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        // Start-up has applied the reset before this window opened.
        for (const char* name : STATE_FILES)
            if (fs::exists(config / name))
                found += std::string(name) + "\n";
        // Gives, for example, "no notebook fresh" when there is no session and the workspace is
        // fresh. If the cast or the workspace is null, no such line is written and main's last
        // check fails.
        if (auto* port = dynamic_cast<app::ViewWorkspace*>(app::workspace_of(window)))
            if (auto* opened = port->workspace())
                found += std::string(opened->session ? "notebook" : "no notebook") + (opened->fresh ? " fresh\n" : "\n");
        shown = true;
        // Asked from a timer because an exit has no effect before the event loop runs.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    };
    app::run({ "tavrik-desktop" }, hooks);
    // A start that ends without a window still leaves a report, so main sees the reason instead of
    // waiting in vain.
    if (!shown)
        found += "no window\n";
    // main polls for the final name and reads as soon as it exists, so the text is completed under
    // another name in the same folder first.
    write(std::string(where) + ".part", found);
    fs::rename(std::string(where) + ".part", where);
    return 0;
}

} // namespace

int main(int argc, char**)
{
    // The role comes from the environment because the restart passes no arguments. It is tested
    // before all else, or the restarted process would run the whole test again.
    if (const char* where = std::getenv("TAVRIK_RESET_REPORT"))
        return report(where, argc);

    int failures = 0;
    auto expect = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "FAIL: %s\n", what);
            ++failures;
        }
    };

    QTemporaryDir temporary;
    if (!temporary.isValid())
        return 1;
    const fs::path base = temporary.path().toStdString();
    // Set before app::run, so that the program looks for its folders inside the temporary one.
    qputenv("TMPDIR", temporary.path().toUtf8());
    qputenv("HOME", (temporary.path() + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (temporary.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (temporary.path() + "/data").toUtf8());
    const fs::path config = base / "config" / "Tavrik Desktop";
    const fs::path first = base / "A";
    const fs::path second = base / "B";
    write(first / "Plan.md", "# A\n");
    write(second / "Plan.md", "# B\n");
    const QString reported = temporary.filePath("reported");

    bool asked = false;
    app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        // The timer lets the hook return first and runs the steps from the event loop. The
        // captured locals of main outlive them, since app::run returns only afterwards.
        QTimer::singleShot(0, window, [&, window] {
            auto* port = dynamic_cast<app::ViewWorkspace*>(app::workspace_of(window));
            workspace::Workspace* owner = port ? port->workspace() : nullptr;
            if (!owner || owner->ports().open_workspace_window(
                              workspace::WindowTarget { workspace::WindowTarget::Main { second, false } }, false)) {
                QCoreApplication::exit(2);
                return;
            }
            workspace::Workspace* other = nullptr;
            // The second window is told apart only by having a workspace other than the owner's.
            for (const auto& handle : owner->ports().application.windows())
                if (auto* shown = owner->ports().application.workspace_of(handle.data()); shown && shown != owner)
                    other = shown;
            if (!other) {
                QCoreApplication::exit(2);
                return;
            }
            workspace::navigation::navigate(*other,
                workspace::Selection::Document { workspace::NotebookPath::make("Plan.md").value() });
            if (!other->pages.markdown) {
                QCoreApplication::exit(2);
                return;
            }
            // Changes the page alone: the file still holds "# B\n" here, so finding the new text
            // on disk later shows that the reset saved it.
            other->pages.markdown->set_text(QStringLiteral("# B\n\nUnsaved\n"));
            // What a used application has beside its preferences.
            for (const char* name : { "workspace.json", "onboarding.json", "feature-intros.json", "task-views.json",
                     "pinned-notes.json" })
                if (!fs::exists(config / name))
                    write(config / name, "{}");
            if (!fs::exists(config / "preferences.json"))
                write(config / "preferences.json", "{}");
            // These three must survive the reset, unlike the files above.
            write(config / "sync.json", "{}");
            write(config / "sync-device-name", "Laptop");
            fs::create_directories(config / "replicas");
            // Set before the reset, because the new process can only inherit what is in the
            // environment when it is started.
            qputenv("TAVRIK_RESET_REPORT", reported.toLocal8Bit());
            // Each early exit above leaves this false and gives status 2, so both checks after the
            // run fail.
            asked = true;
            tavrik_desktop::workspace::view::settings::reset_and_restart(*owner);
        });
    };
    const int status = app::run({ "tavrik-desktop", first.string() }, hooks);

    expect(asked, "the reset was asked");
    expect(status == 0, "exit status 0");
    expect(workspace::restart_requested(), "the restart was recorded");
    expect(read(second / "Plan.md") == "# B\n\nUnsaved\n", "the second window's text was saved");
    // The new process runs on its own, so its report may come well after app::run has returned
    // here.
    expect(QTest::qWaitFor([&] { return QFile::exists(reported); }, 30000), "the program started again");
    const std::string found = read(reported.toStdString());
    std::fprintf(stderr, "%s", found.c_str());
    // Also guards the loop below: an empty report would pass every check for an absent name.
    expect(found.starts_with("arguments 0\n"), "started without arguments");
    for (const char* gone : { "preferences.json\n", "workspace.json\n", "onboarding.json\n", "feature-intros.json\n",
             "task-views.json\n", "pinned-notes.json\n", "reset-pending\n" })
        expect(found.find(std::string("\n") + gone) == std::string::npos, gone);
    for (const char* kept : { "\nsync.json\n", "\nsync-device-name\n", "\nreplicas\n" })
        expect(found.find(kept) != std::string::npos, kept);
    expect(found.find("no notebook fresh\n") != std::string::npos, "a first run");
    std::fprintf(stderr, failures == 0 ? "PASS: the reset\n" : "FAILED\n");
    return failures == 0 ? 0 : 1;
}
