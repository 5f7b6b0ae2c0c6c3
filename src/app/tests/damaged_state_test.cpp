// The whole program started over a damaged file of its configuration or data
// folder: an unterminated string of 100,000 bytes, or a member nested 52,000
// deep followed by another key, as a crash or a hand edit can leave them.
// Each case runs the program in a child process (this test binary again),
// which reports what its window shows; the test then ends it and looks at
// the file, which must still be there as it was.
#include "child_program.h"

#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/workspace/onboarding/wizard.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

namespace app = tavrik_desktop::app;
namespace workspace = tavrik_desktop::workspace;
namespace fs = std::filesystem;
using namespace tavrik_desktop::app::testing;
using namespace std::chrono_literals;

namespace {

// Checks that a damaged settings or session file neither stops the program from starting nor gets
// overwritten. The binary plays two parts: run_cases writes one damaged file into a new home
// folder and starts the same binary with --damaged-case, and run_child then runs the real program
// and writes its window's state as "key value" lines. The parent compares that report with the
// case, ends the child with SIGTERM and reads the file again. The two text builders make the
// damage: one text breaks off inside a key, the other is well-formed JSON that is far too deep.
std::string unterminated_string() { return "{\"" + std::string(100000, 'x'); }

// The result is balanced JSON, so a reader can refuse it for its depth alone. The members before
// and after the deep one are ordinary, which shows whether a reader keeps part of a file it could
// not read to the end.
std::string deep_member(std::string_view key)
{
    std::string text = "{\"server\":\"https://sync.example.test\",\"" + std::string(key) + "\":";
    for (int i = 0; i < 52000; ++i)
        text += "{\"m\":";
    text += "{}" + std::string(52000, '}') + ",\"user_id\":\"u\"}";
    return text;
}

fs::path config_folder(const fs::path& home) { return home / "config" / "Tavrik Desktop"; }

// Runs in the child. The hook's lambdas hold references to these parameters, which stay alive
// because app::run returns only when the program ends.
int run_child(const std::string& which, const fs::path& notebook, const fs::path& report)
{
    app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        // The zero timer puts the report off to a later turn of the event loop, after the code
        // that opened the window has returned. With the window as context, the call is dropped if
        // the window is gone by then.
        QTimer::singleShot(0, window, [&, window] {
            workspace::Workspace* w = workspace_of(window);
            if (!w)
                return QCoreApplication::exit(2);
            std::string lines = "which " + which + "\n";
            // No error is written as an empty value, which the parent compares with the empty
            // string in its case.
            lines += "error " + w->error.value_or("") + "\n";
            lines += "wizard " + std::to_string(w->wizard != nullptr) + "\n";
            if (w->wizard) {
                lines += "wizard-step " + std::to_string(int(w->wizard->progress.step)) + "\n";
                lines += "wizard-error " + w->wizard->error.value_or("") + "\n";
            }
            lines += "default-board " + std::to_string(w->task_board == workspace::TaskBoard {}) + "\n";
            lines += "bindings " + std::to_string(w->sync_config.bindings.size()) + "\n";
            // One finished introduction is enough to give 1, so the 0 the parent expects means
            // that neither is marked as done.
            lines += "intros-done " + std::to_string(w->feature_intros.tasks || w->feature_intros.calendar) + "\n";
            lines += "session " + std::to_string(w->session.has_value()) + "\n";
            // "ready" comes last and the parent looks for it first, so finding it means the lines
            // above were written too.
            write_report(report, lines + "ready 1\n");
        });
    };
    // The first run's wizard is shown only without a notebook to open.
    if (which.starts_with("onboarding"))
        return app::run({ "tavrik-desktop" }, hooks);
    return app::run({ "tavrik-desktop", notebook.string() }, hooks);
}

int run_cases(const char* self)
{
    int failures = 0;
    // Counts a failure and goes on, so one run reports every case that fails.
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "FAIL: %s\n", what.c_str());
            ++failures;
        }
    };
    // The text is 100,002 characters long, the brace and quote plus 100,000 x's, so the parser
    // meets the end at column 100,003. The message quotes just the opening quote and 31 x's before
    // the ellipsis.
    const std::string UNTERMINATED = "syntax error while parsing object key - invalid string: missing closing quote; "
                                     "last read: '\""
        + std::string(31, 'x') + "\u2026' at line 1 column 100003";
    const std::string PREFERENCES_ERROR = "Nie można odczytać ustawień desktopu: " + UNTERMINATED;
    struct Case {
        const char* which;
        // Below the home folder.
        fs::path file;
        std::string bytes;
        // What the window's error line says.
        std::string error;
        // What the wizard's error line says, when a wizard shows.
        std::optional<std::string> wizard_error;
    };
    // An empty home gives a relative folder, which the loop joins to each case's own home. An
    // absolute path here would replace that home in the join.
    const fs::path config = config_folder("");
    const fs::path session = fs::path("data") / "Tavrik Desktop" / "private" / "sync-session.json";
    // Six files, each damaged in both ways. In the deep preferences text 46 characters come before
    // the nesting and each level takes five, so column 1322 (46 + 255 * 5 + 1) is the 257th open
    // brace, counting the outer one. The key "restored" is three letters longer than "theme",
    // hence 1325.
    const Case cases[] = {
        { "preferences", config / "preferences.json", unterminated_string(), PREFERENCES_ERROR, std::nullopt },
        { "preferences-deep", config / "preferences.json", deep_member("theme"),
            "Nie można odczytać ustawień desktopu: nesting too deep at line 1 column 1322", std::nullopt },
        { "task-views", config / "task-views.json", unterminated_string(), "", std::nullopt },
        { "task-views-deep", config / "task-views.json", deep_member("current"), "", std::nullopt },
        { "sync", config / "sync.json", unterminated_string(), "", std::nullopt },
        { "sync-deep", config / "sync.json", deep_member("bindings"), "", std::nullopt },
        { "feature-intros", config / "feature-intros.json", unterminated_string(), "", std::nullopt },
        { "feature-intros-deep", config / "feature-intros.json", deep_member("tasks"), "", std::nullopt },
        { "session", session, unterminated_string(), "", std::nullopt },
        { "session-deep", session, deep_member("email"), "", std::nullopt },
        { "onboarding", config / "onboarding.json", unterminated_string(), "", UNTERMINATED },
        { "onboarding-deep", config / "onboarding.json", deep_member("restored"), "",
            "nesting too deep at line 1 column 1325" },
    };
    for (const auto& c : cases) {
        const std::string name = c.which;
        ChildProgram program;
        const fs::path home = program.root() / "home";
        write_file(program.notebook() / "Plan.md", "# Plan\n");
        // The damage has to be in place before the start, since the program reads these files
        // while it opens.
        write_file(home / c.file, c.bytes);
        if (!program.start(self, "--damaged-case", name)) {
            expect(false, name + ": the program starts");
            continue;
        }
        const auto report = parse_report(program.wait_for_report(60s));
        expect(report.contains("ready"), name + ": the window opens");
        // at() throws on a missing key, so the details are read only from a report that was
        // written; the checks on the ending and the file run either way.
        if (report.contains("ready")) {
            expect(report.at("error") == c.error, name + ": the error line says \"" + report.at("error") + "\"");
            expect(report.at("wizard") == (c.wizard_error ? "1" : "0"), name + ": a wizard only for a first run");
            if (c.wizard_error) {
                expect(report.at("wizard-step") == "0", name + ": the wizard starts at Welcome");
                expect(report.at("wizard-error") == *c.wizard_error,
                    name + ": the wizard says \"" + report.at("wizard-error") + "\"");
            } else {
                expect(report.at("session") == "1", name + ": the notebook is open");
            }
            // These three hold in all the cases, whichever file is damaged: the damaged one falls
            // back to its defaults and the others do not exist in the new home.
            expect(report.at("default-board") == "1", name + ": the task board is the default one");
            expect(report.at("bindings") == "0", name + ": no bindings");
            expect(report.at("intros-done") == "0", name + ": both introductions show");
        }
        program.send(SIGTERM);
        // Exit status 0 means the program handled SIGTERM and left by itself; an unhandled signal
        // would not count as a normal exit.
        const auto status = program.wait_for_end(10s);
        expect(exited_with(status, 0), name + ": the program ends normally");
        // Compared after the child has ended, so that a save made while closing would be noticed
        // as well.
        expect(read_file(home / c.file) == c.bytes, name + ": the damaged file is kept as it was");
    }
    std::fprintf(stderr, failures == 0 ? "PASS: every damaged file leaves the program starting\n" : "FAILED\n");
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--damaged-case")
        return run_child(argv[2], argv[3], argv[4]);
    // The count is reduced to 0 or 1 because an exit status keeps only its low eight bits, where
    // 256 failures would read as success.
    return run_cases(argv[0]) == 0 ? 0 : 1;
}
