// The whole program killed with SIGKILL while the user types into the note
// page: fifty runs, each a fresh child process (this test binary again) on
// the same notebook. A child opens the note, takes the draft the window
// offers (as the user would), and types a letter every 50 ms through key
// events to the page, logging the time of each key. The parent kills it at a
// random moment and reads the disk: the note is always one whole text, and
// the note or its recovery draft holds every key typed until 0.5 s before
// the kill; the next child's window offers that very text. A run that
// fails also says how long the window's UI thread, ready to run, waited for
// a processor over the keys missing: on a starved machine that wait, not
// the program's own work, can take the whole half second.
#include "child_program.h"

#include "page_script.h"
#include "tavrik_common/digest.h"
#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace app = tavrik_desktop::app;
using namespace tavrik_desktop::app::testing;
namespace workspace = tavrik_desktop::workspace;
namespace we = tavrik_desktop::workspace::web_editor;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* NOTE = "Probe.md";
constexpr std::string_view HEADING = "# Probe\n\n";
// The note's one paragraph is always a prefix of the alphabet repeated: a
// child types the letter that comes next, so any text on disk tells how far
// the typing got.
constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyz";
constexpr int RUNS = 50;
constexpr auto KEY_EVERY = 50ms;
// What may be missing after a kill: the keys of the last half second.
constexpr auto MAY_LOSE = 500ms;
// The longest a state may take to come (a page starting on a busy machine).
constexpr auto PATIENCE = 90s;

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The nanoseconds a thread has spent ready to run but waiting for a
// processor (the second field of its schedstat), from `file`; -1 when the
// system does not tell.
std::int64_t processor_wait_ns(const char* file)
{
    std::int64_t ran = 0;
    std::int64_t waited = -1;
    if (std::FILE* stats = std::fopen(file, "r")) {
        if (std::fscanf(stats, "%" SCNd64 " %" SCNd64, &ran, &waited) != 2)
            waited = -1;
        std::fclose(stats);
    }
    return waited;
}

// The paragraph of a note text "# Probe\n\n<letters>\n", or none when the
// text is not one whole note of that form.
std::optional<std::string> paragraph(std::string_view text)
{
    if (!text.starts_with(HEADING) || !text.ends_with('\n'))
        return std::nullopt;
    std::string_view body = text.substr(HEADING.size(), text.size() - HEADING.size() - 1);
    for (std::size_t i = 0; i < body.size(); ++i)
        if (body[i] != LETTERS[i % LETTERS.size()])
            return std::nullopt;
    return std::string(body);
}

std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\n')
            c = '|';
    return text;
}

fs::path draft_file(const fs::path& notebook)
{
    return notebook / ".tavrik" / "drafts" / tavrik_common::sha256_hex(NOTE) / "draft.md";
}

// The child: the note opened, the offered draft taken, then a key every
// 50 ms at the end of the paragraph until it is killed.
int run_child(const fs::path& notebook, const fs::path& report)
{
    const fs::path started = report.parent_path() / "started";
    const fs::path keys = report.parent_path() / "keys";
    app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        QTimer::singleShot(0, window, [&, window] {
            workspace::Workspace* w = workspace_of(window);
            if (!w || !w->session)
                return QCoreApplication::exit(2);
            workspace::navigation::navigate(*w,
                tavrik_core::Selection::Document { tavrik_notebook::NotebookPath::make(NOTE).value() });
            if (!w->session->editor())
                return QCoreApplication::exit(3);
            const std::string offered = w->recovery_offer.value_or("");
            if (w->recovery_offer)
                workspace::navigation::restore_recovery_draft(*w);
            const std::string text = w->session->editor()->text;
            write_report(started, "offered " + one_line(offered) + "\nstart " + one_line(text) + "\n");
            const auto body = paragraph(text);
            if (!body)
                return QCoreApplication::exit(4);

            auto* ticker = new QTimer(window);
            auto typed = std::make_shared<std::size_t>(0);
            auto placed = std::make_shared<bool>(false);
            const int log = ::open(keys.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            QObject::connect(ticker, &QTimer::timeout, window, [=] {
                const we::WebEditor* page = we::note_page(*w);
                auto* view = window->findChild<QWebEngineView*>();
                if (!page || !view || !view->focusProxy())
                    return;
                if (!*placed) {
                    // Once, when the page shows the text: from then on the
                    // page's text is the typing's.
                    if (!page->ready || !page->document || page->text != text)
                        return;
                    // The caret at the end of the paragraph, the page focused.
                    window->activateWindow();
                    QApplication::setActiveWindow(window);
                    view->setFocus();
                    tavrik_desktop::workspace::web_editor::testing::run_script(view, QStringLiteral(
                        "(() => { const editor = document.querySelector('#editor .ProseMirror'); editor.focus();"
                        " const paragraphs = editor.querySelectorAll('p'); const last = paragraphs[paragraphs.length - 1];"
                        " const range = document.createRange(); range.selectNodeContents(last); range.collapse(false);"
                        " const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range); })()"));
                    *placed = true;
                    return;
                }
                const char letter = LETTERS[(body->size() + *typed) % LETTERS.size()];
                QTest::keyClick(view->focusProxy(), letter);
                ++*typed;
                // The UI thread's wait for a processor so far, beside the
                // key's time: the parent reads it again at the kill.
                const std::string line = std::to_string(*typed) + " " + std::to_string(now_ns()) + " "
                    + std::to_string(processor_wait_ns("/proc/thread-self/schedstat")) + "\n";
                (void)!::write(log, line.data(), line.size());
            });
            ticker->start(KEY_EVERY);
        });
    };
    return app::run({ "tavrik-desktop", notebook.string() }, hooks);
}

// A key a child logged: when it was typed, and how long the child's UI
// thread had waited for a processor by then (-1: not told).
struct TypedKey {
    std::int64_t at = 0;
    std::int64_t waited = -1;
};

// The keys a child logged, in order.
std::vector<TypedKey> typed_keys(const fs::path& file)
{
    std::vector<TypedKey> keys;
    std::istringstream lines(read_file(file));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::size_t number = 0;
        TypedKey key;
        if (!(fields >> number >> key.at >> key.waited))
            break;
        keys.push_back(key);
    }
    return keys;
}

} // namespace

int main(int argc, char** argv)
{
    // self --kill-probe-child <notebook> <the child program's own notebook> <report>
    if (argc == 5 && std::string_view(argv[1]) == "--kill-probe-child")
        return run_child(argv[2], argv[4]);

    int failures = 0;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) {
            std::fprintf(stderr, "FAIL: %s\n", what.c_str());
            ++failures;
        }
    };
    QTemporaryDir shared;
    const fs::path notebook = fs::path(shared.path().toStdString()) / "Notes";
    write_file(notebook / NOTE, std::string(HEADING) + "a\n");

    std::mt19937 random(std::random_device {}());
    std::uniform_int_distribution<int> typing_ms(200, 3000);
    const auto began = std::chrono::steady_clock::now();
    // What the next start must offer at least: the paragraph's length.
    std::size_t owed = 1;
    std::size_t most = 1;
    int runs = 0;
    for (int run = 0; run < RUNS && failures == 0; ++run, ++runs) {
        const std::string label = "run " + std::to_string(run + 1);
        ChildProgram program;
        if (!program.start(argv[0], "--kill-probe-child", notebook.string())) {
            expect(false, label + ": the program starts");
            break;
        }
        const fs::path started = program.root() / "started";
        const fs::path keys = program.root() / "keys";
        const auto since = std::chrono::steady_clock::now();
        while (!fs::exists(started) && std::chrono::steady_clock::now() - since < PATIENCE)
            std::this_thread::sleep_for(20ms);
        const auto report = parse_report(read_file(started));
        std::string start = report.count("start") ? report.at("start") : std::string();
        for (char& c : start)
            if (c == '|')
                c = '\n';
        const auto body = paragraph(start);
        expect(body.has_value(), label + ": the window starts on a whole note: \"" + one_line(start) + "\"");
        if (!body)
            break;
        expect(body->size() >= owed && body->size() <= most,
            label + ": the window offers what was typed until 0.5 s before the kill: " + std::to_string(body->size())
                + " letters, at least " + std::to_string(owed));

        while (read_file(keys).empty() && std::chrono::steady_clock::now() - since < PATIENCE)
            std::this_thread::sleep_for(20ms);
        expect(!read_file(keys).empty(), label + ": keys are typed");
        std::this_thread::sleep_for(std::chrono::milliseconds(typing_ms(random)));
        // The child's main thread is its UI thread.
        const std::string ui_thread_stats
            = "/proc/" + std::to_string(program.pid()) + "/task/" + std::to_string(program.pid()) + "/schedstat";
        const std::int64_t waited_at_kill = processor_wait_ns(ui_thread_stats.c_str());
        const std::int64_t killed_at = now_ns();
        program.send(SIGKILL);
        expect(program.wait_for_end(10s).has_value(), label + ": SIGKILL ends the process");

        const auto times = typed_keys(keys);
        const auto until = killed_at - std::chrono::duration_cast<std::chrono::nanoseconds>(MAY_LOSE).count();
        std::size_t kept = 0;
        while (kept < times.size() && times[kept].at <= until)
            ++kept;
        const std::string note = read_file(notebook / NOTE);
        const auto saved = paragraph(note);
        expect(saved.has_value(), label + ": the note is one whole text: \"" + one_line(note) + "\"");
        const std::string draft = read_file(draft_file(notebook));
        const auto drafted = draft.empty() ? std::nullopt : paragraph(draft);
        expect(draft.empty() || drafted.has_value(), label + ": the draft is one whole text: \"" + one_line(draft) + "\"");
        const std::size_t on_disk = std::max(saved ? saved->size() : 0, drafted ? drafted->size() : 0);
        owed = body->size() + kept;
        most = body->size() + times.size();
        std::fprintf(stderr, "%s: %zu keys, %zu before the last half second, %zu letters on disk\n", label.c_str(),
            times.size(), kept, on_disk);
        // Over the first key missing: how long ago it was typed, and how
        // much of that the UI thread spent waiting for a processor.
        std::string starved;
        if (on_disk < owed && on_disk >= body->size()) {
            const TypedKey& missing = times[on_disk - body->size()];
            starved = "; the first key missing was typed "
                + std::to_string((killed_at - missing.at) / 1'000'000) + " ms before the kill";
            if (missing.waited >= 0 && waited_at_kill >= missing.waited)
                starved += ", and since then the UI thread waited "
                    + std::to_string((waited_at_kill - missing.waited) / 1'000'000) + " ms for a processor";
        }
        expect(on_disk >= owed && on_disk <= most,
            label + ": " + std::to_string(on_disk) + " letters on disk, " + std::to_string(kept) + " of "
                + std::to_string(times.size()) + " keys typed before the last half second over "
                + std::to_string(body->size()) + starved);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    std::fprintf(stderr, "%s: %d runs in %lld s, %zu letters kept\n", failures == 0 ? "PASS" : "FAILED", runs,
        static_cast<long long>(seconds.count()), owed);
    return failures == 0 ? 0 : 1;
}
