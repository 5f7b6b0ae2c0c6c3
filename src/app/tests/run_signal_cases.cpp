// The whole program ended by a termination signal while its window cannot
// save, or could not before: a read-only note, ".tavrik" a file, the open
// note deleted. Each case runs the program in a child process (this test
// binary again), which opens a notebook, types into the note and asks to
// quit; the test then sends SIGTERM and looks at the disk. And the program
// ended the same way while it marks a section of thousands of tasks done,
// and while another thread still hashes, and while a canvas's autosave
// writes it.
#include "run_signal_cases.h"

#include "child_program.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/task_actions/sections.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_markdown/tasks.h"

#include <QAction>
#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace app = tavrik_desktop::app;
namespace workspace = tavrik_desktop::workspace;
namespace fs = std::filesystem;
using namespace tavrik_desktop::app::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* NOTE = "Plan.md";
constexpr const char* BEFORE = "# Plan\n";
constexpr const char* TYPED = "# Plan\ntyped before the end\n";

// The section case: a note of lines without identifiers, all marked done.
constexpr const char* SECTION = "Section.md";
constexpr int SECTION_TASKS = 3000;

// Runs the program on `notebook` and takes `step` on its window once it
// is open; a window without a notebook session ends it with status 2.
int run_on_opened_window(const fs::path& notebook, const std::function<void(QWidget*, workspace::Workspace*)>& step)
{
    app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        QTimer::singleShot(0, window, [&, window] {
            workspace::Workspace* w = workspace_of(window);
            if (!w || !w->session)
                return QCoreApplication::exit(2);
            step(window, w);
        });
    };
    return app::run({ "tavrik-desktop", notebook.string() }, hooks);
}

// The child of the section case: the program marks every task of the
// notebook done, and tells `ready` once the first is.
int run_section_child(const fs::path& notebook, const fs::path& ready)
{
    return run_on_opened_window(notebook, [&](QWidget* window, workspace::Workspace* w) {
        auto tasks = tavrik_core::task_service::list(*w->session);
        if (!tasks || tasks->size() != std::size_t(SECTION_TASKS))
            return QCoreApplication::exit(3);
        workspace::task_actions::apply_task_section(
            *w, std::move(*tasks), workspace::task_actions::SectionAction::Complete);
        // A task file saved over keeps its version: the first task has
        // been marked, and the others are being marked one by one.
        auto* poll = new QTimer(window);
        QObject::connect(poll, &QTimer::timeout, window, [&, poll] {
            std::error_code ignored;
            if (fs::is_empty(notebook / ".tavrik" / "task-history", ignored) || ignored)
                return;
            poll->stop();
            write_report(ready, "ready 1\n");
        });
        poll->start(20);
    });
}

// SIGTERM while the section is marked ends the process in a bounded time:
// the tasks marked so far are whole on disk, their lines with them, and
// the rest as they were; each task once, no file half written.
void run_section_case(const char* self, const std::function<void(bool, const std::string&)>& expect)
{
    ChildProgram program;
    const fs::path& notebook = program.notebook();
    std::string text = "# Section\n\n";
    for (int i = 0; i < SECTION_TASKS; ++i)
        text += "- [ ] Section task " + std::to_string(i) + "\n";
    write_file(notebook / SECTION, text);
    if (!program.start(self, "--signal-case", "section")) {
        expect(false, "section: the program starts");
        return;
    }
    const std::string found = program.wait_for_report(180s);
    expect(found.find("ready 1") != std::string::npos, "section: the first task was marked");
    program.send(SIGTERM);
    const auto status = program.wait_for_end(15s);
    expect(status.has_value(), "section: SIGTERM ends the process within 15 s while the tasks are marked");
    expect(exited_with(status, 0), "section: exit status 0");

    const auto records = tavrik_markdown::tasks::parse_tasks(read_file(notebook / SECTION));
    expect(records.size() == std::size_t(SECTION_TASKS), "section: every line is still there, once");
    std::set<std::string> ids;
    int marked = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        const std::string which = "section: task " + std::to_string(i);
        expect(record.title == "Section task " + std::to_string(i), which + " keeps its title");
        if (!record.id) {
            expect(!record.completed, which + " without an identifier is not marked");
            continue;
        }
        expect(ids.insert(*record.id).second, which + "'s identifier is its own");
        const std::string file = read_file(notebook / ".tavrik" / "tasks" / (*record.id + ".md"));
        const auto task = tavrik_markdown::task_file::parse_task_file(file);
        expect(task.has_value(), which + "'s task file is whole");
        if (task)
            expect(task->completed == record.completed, which + ": its file and its line agree");
        marked += record.completed ? 1 : 0;
    }
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(notebook / ".tavrik" / "tasks", ignored))
        expect(!entry.path().filename().string().starts_with("."), "section: no file left half written");
    std::fprintf(stderr, "section: %d of %d tasks marked when the signal came\n", marked, SECTION_TASKS);
}

// The canvas case: a board of this many cards with long texts, which the
// program encodes and writes off the UI thread.
constexpr const char* CANVAS = "Board.canvas";
constexpr int CANVAS_CARDS = 3000;

tavrik_core::canvas::Board canvas_board(float shift)
{
    tavrik_core::canvas::Board board;
    for (int i = 0; i < CANVAS_CARDS; ++i) {
        auto node = tavrik_core::canvas::Node::make(tavrik_core::canvas::NodeKind::Sticky, float(i % 60) * 220, float(i / 60) * 160);
        node.id = "card-" + std::to_string(i);
        node.text = "card " + std::to_string(i) + " " + std::string(1000, 'w');
        board.nodes.push_back(std::move(node));
    }
    board.nodes.front().x += shift;
    return board;
}

// The child of the canvas case: once the board is shown, a card is moved;
// once its autosave is being written, the card is moved again, and `ready`
// told.
int run_canvas_child(const fs::path& notebook, const fs::path& ready)
{
    return run_on_opened_window(notebook, [&](QWidget* window, workspace::Workspace* w) {
        workspace::navigation::navigate(*w,
            tavrik_core::Selection::Document { tavrik_notebook::NotebookPath::make(CANVAS).value() });
        auto* poll = new QTimer(window);
        auto stage = std::make_shared<int>(0);
        QObject::connect(poll, &QTimer::timeout, window, [w, poll, stage, ready] {
            if (*stage == 0 && w->canvas.board.nodes.size() == std::size_t(CANVAS_CARDS)
                && workspace::canvas::canvas_editable(*w)) {
                if (!workspace::canvas::commit_canvas(*w, canvas_board(10)))
                    return QCoreApplication::exit(4);
                *stage = 1;
            } else if (*stage == 1 && w->session->background_save_in_flight()) {
                if (!workspace::canvas::commit_canvas(*w, canvas_board(20)))
                    return QCoreApplication::exit(5);
                poll->stop();
                write_report(ready, "ready 1\n");
            }
        });
        poll->start(2);
    });
}

// SIGTERM while a canvas's autosave is on its way, with a newer board
// since: the program ends in its usual time, the file holding the newer
// board whole.
void run_canvas_case(const char* self, const std::function<void(bool, const std::string&)>& expect)
{
    ChildProgram program;
    const fs::path& notebook = program.notebook();
    write_file(notebook / CANVAS, canvas_board(0).encode().value());
    if (!program.start(self, "--signal-case", "canvas")) {
        expect(false, "canvas: the program starts");
        return;
    }
    const std::string found = program.wait_for_report(60s);
    expect(found.find("ready 1") != std::string::npos, "canvas: the board was moved while its save was on its way");
    program.send(SIGTERM);
    const auto status = program.wait_for_end(5s);
    expect(status.has_value(), "canvas: SIGTERM ends the process within 5 s");
    expect(exited_with(status, 0), "canvas: exit status 0");
    auto on_disk = tavrik_core::canvas::Board::decode(read_file(notebook / CANVAS));
    expect(on_disk.has_value(), "canvas: the file holds a whole board");
    if (on_disk)
        expect(*on_disk == canvas_board(20), "canvas: the file holds the newer board");
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(notebook, ignored))
        expect(!entry.path().filename().string().starts_with(".tavrik-save-"), "canvas: no file left half written");
}

// The hashing case: a thread that still uses OpenSSL while the program
// ends, as a pool thread does in its thread-exit code after the pool's wait
// has returned; the end must not tear the library down under it.
void run_hashing_case(const char* self, const std::function<void(bool, const std::string&)>& expect)
{
    ChildProgram program;
    write_file(program.notebook() / NOTE, BEFORE);
    if (!program.start(self, "--signal-case", "hashing")) {
        expect(false, "hashing: the program starts");
        return;
    }
    expect(program.wait_for_report(60s).find("ready 1") != std::string::npos, "hashing: the window opens");
    program.send(SIGTERM);
    const auto status = program.wait_for_end(10s);
    expect(exited_with(status, 0), "hashing: the program ends normally while a thread hashes");
}

} // namespace

int run_signal_child(const std::string& which, const fs::path& notebook, const fs::path& ready)
{
    if (which == "section")
        return run_section_child(notebook, ready);
    if (which == "canvas")
        return run_canvas_child(notebook, ready);
    if (which == "hashing")
        return run_on_opened_window(notebook, [&](QWidget*, workspace::Workspace*) {
            // Several, so that one is inside OpenSSL whenever the end comes.
            for (int i = 0; i < 4; ++i)
                std::thread([] {
                    std::string text = "hashed";
                    for (;;)
                        text = tavrik_common::sha256_hex(text) + tavrik_common::random_alphanumeric(8);
                }).detach();
            write_report(ready, "ready 1\n");
        });
    return run_on_opened_window(notebook, [&](QWidget* window, workspace::Workspace* w) {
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
        w->pages.markdown->set_text(QString::fromUtf8(TYPED));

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
        write_report(ready, lines + "ready 1\n");
    });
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
        ChildProgram program;
        const fs::path& notebook = program.notebook();
        write_file(notebook / NOTE, BEFORE);
        if (!program.start(self, "--signal-case", name)) {
            expect(false, name + ": the program starts");
            continue;
        }
        const std::string found = program.wait_for_report(60s);
        expect(found.find("ready 1") != std::string::npos, name + ": the note was typed into");
        if (name == "read-only") {
            expect(found.find("window-open 1") != std::string::npos, name + ": quit keeps the window");
            expect(found.find("error-shown 1") != std::string::npos, name + ": the error line shows why");
            expect(found.find("error Could not save Plan.md: Document is read-only") != std::string::npos,
                name + ": the reason: " + found);
        }

        program.send(SIGTERM);
        const auto status = program.wait_for_end(5s);
        expect(status.has_value(), name + ": SIGTERM ends the process within 5 s");
        expect(exited_with(status, 0), name + ": exit status 0");

        const std::string note = read_file(notebook / NOTE);
        const std::string draft = read_file(notebook / ".tavrik" / "drafts" / tavrik_common::sha256_hex(NOTE) / "draft.md");
        if (c.in_note)
            expect(note == TYPED, name + ": the note holds the typed text, not \"" + note + "\"");
        else
            expect(note == BEFORE && draft == TYPED, name + ": the draft holds the typed text, not \"" + draft + "\"");
        fs::permissions(notebook / NOTE, fs::perms::owner_all, fs::perm_options::add);
    }
    run_section_case(self, expect);
    run_hashing_case(self, expect);
    run_canvas_case(self, expect);
    std::fprintf(stderr, failures == 0 ? "PASS: termination signals end every window\n" : "FAILED\n");
    return failures;
}
