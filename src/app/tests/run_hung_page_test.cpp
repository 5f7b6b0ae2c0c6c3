// The whole program with a note page that hangs: one that never reports
// ready, one whose render process spins in a script, one whose render
// process is stopped, one whose render process is killed while a note
// switch waits for it. The plain editor takes over with the session's text
// (a note switch that asked the hung page for its text goes on there), what
// is typed there reaches the note, and Quit or SIGTERM ends the process
// within 5 s with the text on disk, also while the hung page is still up.
// Each case runs the program in a child process (this test binary again),
// which drives the window and writes what it saw; the parent ends it, times
// the end and reads the disk.
#include "child_program.h"

#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace app = tavrik_desktop::app;
using namespace tavrik_desktop::app::testing;
namespace workspace = tavrik_desktop::workspace;
namespace we = tavrik_desktop::workspace::web_editor;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* NOTE = "Plan.md";
constexpr const char* OTHER = "Other.md";
constexpr std::string_view BEFORE = "# Plan\n\nHello\n";
// Typed in the page before it hangs, at the end of its last paragraph.
constexpr std::string_view IN_PAGE = " from the page";
// Typed in the plain editor at the end of the text: the first part is left
// to the autosave, the second to the end of the run.
constexpr std::string_view FIRST = "typed in plain";
constexpr std::string_view SECOND = " and more";
// The longest a state may take to come before a child gives up on it.
constexpr auto PATIENCE = 60s;
// What the end of the run may take: the gate's wait for a silent page, its
// grace and the save.
constexpr auto END_WITHIN = 5s;

enum class Hang {
    // The page's "ready" never reaches the window.
    NeverReady,
    // Once ready, the page's render process runs a script that never ends.
    Spinning,
    // Once ready, the page's render process is stopped.
    Stopped,
    // Once ready, the page's render process is stopped, a key press is
    // handed to the page (a note switch then waits for the page to have
    // seen it), and the process is killed while the switch waits.
    Killed,
};

enum class End {
    Signal,
    Quit,
};

struct Case {
    const char* name;
    Hang hang;
    // The run ends while the hung page is still up, before anything gave
    // up on it; otherwise a note switch (which asks the page for its text,
    // and goes on once the page is given up) or the start-up watch makes
    // way for the plain editor first, and the text is typed there.
    bool end_with_page_up;
    End end;
};

const Case CASES[] = {
    { "never-ready-signal", Hang::NeverReady, false, End::Signal },
    { "never-ready-quit", Hang::NeverReady, false, End::Quit },
    { "spinning-signal", Hang::Spinning, false, End::Signal },
    { "stopped-quit", Hang::Stopped, false, End::Quit },
    { "spinning-page-up-quit", Hang::Spinning, true, End::Quit },
    { "stopped-page-up-signal", Hang::Stopped, true, End::Signal },
    { "killed-while-a-switch-waits-quit", Hang::Killed, false, End::Quit },
};

const Case* find_case(std::string_view name)
{
    for (const Case& c : CASES)
        if (name == c.name)
            return &c;
    return nullptr;
}

// The engine's render processes below this one: forks of its zygote (the
// one that is not for unsandboxed utilities), which keep the zygote's
// command line, or processes that name their type.
std::vector<pid_t> render_processes()
{
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> commands;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // "pid (command) state ppid ...": the command may hold spaces.
        const std::string stat = read_file(entry.path() / "stat");
        const auto closing = stat.rfind(')');
        if (closing == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(closing + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        parents[pid] = static_cast<pid_t>(parent);
        commands[pid] = read_file(entry.path() / "cmdline");
    }
    auto has = [&](pid_t pid, std::string_view part) {
        const auto found = commands.find(pid);
        return found != commands.end() && found->second.find(part) != std::string::npos;
    };
    std::vector<pid_t> found;
    for (const auto& [pid, command] : commands) {
        const pid_t parent = parents[pid];
        const bool renderer = has(pid, "--type=renderer")
            || (has(pid, "--type=zygote") && has(parent, "--type=zygote") && !has(parent, "--no-zygote-sandbox"));
        if (!renderer)
            continue;
        for (pid_t up = parent; up > 1; up = parents.count(up) ? parents[up] : 0)
            if (up == ::getpid()) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

// Still a stopped process of the engine: a number read earlier may have
// been given to another process since.
bool still_stopped_engine_process(pid_t pid)
{
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    const std::string stat = read_file(proc / "stat");
    const auto closing = stat.rfind(')');
    return closing != std::string::npos && stat.compare(closing + 1, 3, " T ") == 0
        && read_file(proc / "cmdline").find("QtWebEngineProcess") != std::string::npos;
}

workspace::Selection document(const char* path)
{
    return workspace::Selection::Document { tavrik_notebook::NotebookPath::make(path).value() };
}

// The page handlers of the program, except that "ready" never arrives.
class WithoutReady final : public we::PageMessageHandler {
public:
    explicit WithoutReady(std::shared_ptr<we::PageMessageHandler> inner) : m_inner(std::move(inner)) {}
    void web_message(workspace::Workspace& w, we::PageMessage message, QWidget& window) override
    {
        if (!std::holds_alternative<we::posted::Ready>(message.body))
            m_inner->web_message(w, std::move(message), window);
    }
    void task_web_message(workspace::Workspace& w, we::PageMessage message, QWidget& window) override
    {
        m_inner->task_web_message(w, std::move(message), window);
    }
    void canvas_web_message(workspace::Workspace& w, we::PageMessage message, QWidget& window) override
    {
        m_inner->canvas_web_message(w, std::move(message), window);
    }

private:
    std::shared_ptr<we::PageMessageHandler> m_inner;
};

std::string session_text(workspace::Workspace& w)
{
    return w.session && w.session->editor() ? w.session->editor()->text : std::string();
}

bool wait_for(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, static_cast<int>(std::chrono::milliseconds(PATIENCE).count()));
}

// The window's side of a case: each step waits for its state, and the first
// that does not come is named in the report.
std::string drive(const Case& c, QWidget* window, const fs::path& notebook)
{
    workspace::Workspace* w = workspace_of(window);
    if (!w)
        return "failed no workspace\n";
    std::string lines;
    workspace::navigation::navigate(*w, document(NOTE));
    QElapsedTimer since;
    since.start();

    std::string expected(BEFORE);
    if (c.hang != Hang::NeverReady) {
        if (!wait_for([&] { return we::note_page(*w) && we::note_page(*w)->ready && !we::note_page(*w)->text.empty(); }))
            return "failed the page never became ready\n";
        // Typed through the editor's own input handling; the page posts the
        // change to the session.
        we::note_page(*w)->evaluate(
            "(() => { const editor = document.querySelector('#editor .ProseMirror'); editor.focus();"
            " const paragraphs = editor.querySelectorAll('p'); const last = paragraphs[paragraphs.length - 1];"
            " const range = document.createRange(); range.selectNodeContents(last); range.collapse(false);"
            " const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range);"
            " document.execCommand('insertText', false, '"
            + std::string(IN_PAGE) + "'); })()");
        expected = "# Plan\n\nHello" + std::string(IN_PAGE) + "\n";
        if (!wait_for([&] { return session_text(*w) == expected; }))
            return "failed the page's typing never reached the session: \"" + session_text(*w) + "\"\n";
        auto* view = window->findChild<QWebEngineView*>();
        if (c.hang == Hang::Spinning) {
            we::note_page(*w)->evaluate("for (;;) {}");
        } else if (c.hang == Hang::Killed) {
            if (!view || !view->focusProxy() || view->page()->renderProcessPid() <= 0)
                return "failed no page view with a render process\n";
            ::kill(static_cast<pid_t>(view->page()->renderProcessPid()), SIGSTOP);
            lines += "stopped " + std::to_string(view->page()->renderProcessPid()) + "\n";
            // A press the page cannot see: the switch waits for its answer.
            QTest::keyClick(view->focusProxy(), Qt::Key_Z);
            if (we::keys_delivered(*we::note_page(*w)) == 0)
                return lines + "failed the key press never reached the page's view\n";
        } else {
            const std::vector<pid_t> stopped = render_processes();
            if (stopped.empty())
                return "failed no render process found\n";
            lines += "stopped";
            for (pid_t pid : stopped) {
                ::kill(pid, SIGSTOP);
                lines += " " + std::to_string(pid);
            }
            lines += "\n";
        }
        if (c.end_with_page_up)
            return lines + "ready 1\n";
        // A note switch asks the page for its text first; the page never
        // answers, and the switch goes on past it.
        since.restart();
        workspace::navigation::navigate_from_ui(*w, document(OTHER));
        expected = "# Other\n";
        if (c.hang == Hang::Killed) {
            if (!we::note_page(*w) || !we::note_page(*w)->pending_snapshot || w->session->editor()->document.path().as_path() != NOTE)
                return lines + "failed the switch did not wait for the page\n";
            ::kill(static_cast<pid_t>(view->page()->renderProcessPid()), SIGKILL);
        }
    }

    // The plain editor stands in for the page once the page is given up
    // (the plain body may show beneath a page not placed yet).
    QPlainTextEdit* plain = nullptr;
    bool page_seen = c.hang != Hang::NeverReady;
    const bool shown = wait_for([&] {
        page_seen = page_seen || we::note_page(*w);
        plain = window->findChild<QPlainTextEdit*>(QStringLiteral("note-source-input"));
        return w->pages.markdown_fallback && !we::note_page(*w) && plain && plain->isVisible() && w->session
            && w->session->editor() && plain->toPlainText().toStdString() == session_text(*w);
    });
    if (!shown)
        return "failed the plain editor never showed the session's text\n";
    if (!page_seen)
        return "failed no note page was made\n";
    lines += "plain-after-ms " + std::to_string(since.elapsed()) + "\n";
    // The tab and the text shown agree: the note shown is the open one.
    const std::string open = w->session->editor()->document.path().as_path().generic_string();
    lines += "open " + open + "\n";
    if (plain->toPlainText().toStdString() != expected)
        return lines + "failed the plain editor shows \"" + plain->toPlainText().toStdString() + "\"\n";

    plain->setFocus();
    plain->moveCursor(QTextCursor::End);
    QTest::keyClicks(plain, QString::fromUtf8(FIRST.data(), static_cast<qsizetype>(FIRST.size())));
    expected += FIRST;
    if (!wait_for([&] { return read_file(notebook / open) == expected; }))
        return lines + "failed the autosave never wrote \"" + expected + "\": \"" + read_file(notebook / open) + "\"\n";
    QTest::keyClicks(plain, QString::fromUtf8(SECOND.data(), static_cast<qsizetype>(SECOND.size())));
    expected += SECOND;
    if (session_text(*w) != expected)
        return lines + "failed the session holds \"" + session_text(*w) + "\"\n";
    return lines + "ready 1\n";
}

int child(const Case& c, const fs::path& notebook, const fs::path& ready)
{
    app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        if (c.hang == Hang::NeverReady)
            if (workspace::Workspace* w = workspace_of(window))
                w->wiring().page_handler
                    = we::snapshot_message_handler(std::make_shared<WithoutReady>(we::page_messages()));
        QTimer::singleShot(0, window, [&, window] {
            write_report(ready, drive(c, window, notebook));
            if (c.end == End::Quit)
                if (auto* quit = window->findChild<QAction*>(QStringLiteral("tavrik::Quit")))
                    quit->trigger();
        });
    };
    return app::run({ "tavrik-desktop", notebook.string() }, hooks);
}

int parent(const char* self, std::string_view only)
{
    int failures = 0;
    for (const Case& c : CASES) {
        const std::string name = c.name;
        if (!only.empty() && name != only)
            continue;
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok) {
                std::fprintf(stderr, "FAIL: %s: %s\n", name.c_str(), what.c_str());
                ++failures;
            }
        };
        ChildProgram program;
        const fs::path& notebook = program.notebook();
        write_file(notebook / NOTE, BEFORE);
        write_file(notebook / OTHER, "# Other\n");
        if (!program.start(self, "--hung-page-case", name)) {
            expect(false, "the program starts");
            continue;
        }
        auto found = parse_report(program.wait_for_report(3 * PATIENCE));
        expect(found.count("ready") == 1, "the window's steps: " + found["failed"]);
        if (!c.end_with_page_up) {
            const long after = found.count("plain-after-ms") ? std::stol(found["plain-after-ms"]) : -1;
            // The watch, or the gate's wait and its grace, plus the time the
            // plain editor takes to show.
            const auto allowed = c.hang == Hang::NeverReady ? we::STARTUP_TIMEOUT + 2s : we::STARTUP_TIMEOUT;
            expect(after >= 0 && after < std::chrono::milliseconds(allowed).count(),
                "the plain editor within the start-up watch, not " + std::to_string(after) + " ms");
            // The switch went on once the page was given up.
            const char* open = c.hang == Hang::NeverReady ? NOTE : OTHER;
            expect(found["open"] == open, std::string("the plain editor holds ") + open + ", not " + found["open"]);
        }

        if (c.end == End::Signal)
            program.send(SIGTERM);
        const auto status = program.wait_for_end(END_WITHIN);
        expect(status.has_value(), c.end == End::Signal ? "SIGTERM ends the process within 5 s" : "Quit ends the process within 5 s");
        expect(exited_with(status, 0), "exit status 0");

        std::string expected(BEFORE);
        std::string other = "# Other\n";
        if (c.hang != Hang::NeverReady)
            expected = "# Plan\n\nHello" + std::string(IN_PAGE) + "\n";
        if (!c.end_with_page_up)
            (c.hang == Hang::NeverReady ? expected : other) += std::string(FIRST) + std::string(SECOND);
        const std::string note = read_file(notebook / NOTE);
        expect(note == expected, "the note holds \"" + note + "\", not \"" + expected + "\"");
        const std::string switched_to = read_file(notebook / OTHER);
        expect(switched_to == other, "the other note holds \"" + switched_to + "\", not \"" + other + "\"");
        // No other file came beside them (a copy of a clash, a draft).
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(notebook))
            if (const std::string name = entry.path().filename().string(); name != NOTE && name != OTHER && name != ".tavrik")
                beside.push_back(name);
        expect(beside.empty(), "nothing beside the notes, not " + (beside.empty() ? std::string() : beside.front()));

        // A render process stopped by the case may outlive the program;
        // ended here while it is still that stopped process.
        std::istringstream stopped(found["stopped"]);
        for (long pid = 0; stopped >> pid;)
            if (still_stopped_engine_process(static_cast<pid_t>(pid)))
                ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    std::fprintf(stderr, failures == 0 ? "PASS: a hung note page keeps nothing from saving and ending\n" : "FAILED\n");
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string_view(argv[1]) == "--hung-page-case") {
        const Case* c = find_case(argv[2]);
        return c ? child(*c, argv[3], argv[4]) : 2;
    }
    // One case alone: its name.
    return parent(argv[0], argc > 1 ? argv[1] : "");
}
