// The plain Markdown editor at real sizes: the note view's plain body (the
// Markdown fallback, in the markdown mode) in a 1100×800 window on the
// offscreen platform, beside a bare QPlainTextEdit of the same size given the
// same text in the same run. One run of each, printed as a table:
// - open: from the workspace's change (the note already read) to the text
//   painted, for a 5 MB single-line note and a 1 MB and a 20 MB note in a
//   row; then the longest gap between two ticks of a 1 ms timer on the UI
//   thread until the text is all in and highlighted, and when the last gap
//   over 16 ms ended. Goals: painted under 2 s, no gap over 16 ms. Then keys
//   in the note's first long line, a letter and a backspace by turns (the
//   widest line growing and narrowing again): the longest key's handling,
//   from the key to the loop's next turn. Goal: under 16 ms.
// - a keystroke in the middle of a 1 MB note: the key event's handling
//   (the edit, the highlighter's share, the workspace taking the text), and
//   to the edited line highlighted. Goal: the keystroke under 8 ms.
// - the first highlight of a 1 MB note's screen: to its first heading
//   painted in colour. Goal: under 50 ms.
// - typing in the real program ("keys", run in a child process of its own,
//   since the program makes its own QApplication): the window built as
//   `main` builds it, the note shown in the plain editor, and beside it a
//   bare QPlainTextEdit of the same text in the same process. For notes of
//   8 KB, 1 MB and 5 MB, keys typed in the middle of the note at a typist's
//   pace, each from the key event posted as the window system posts a
//   user's to the end of the viewport's paint that shows its character (in
//   the source alone also near the top and near the end); the
//   median of the keys, how many were not painted within 15 s, and the
//   longest UI-thread stall while they came (also without the thread's waits
//   for a processor, and of that the time it ran: the rest it slept). Goals:
//   16 ms at 8 KB, 50 ms at 1 MB. After the keys in the source alone, the
//   longest UI-thread stall until the autosave has them on disk. Goal: 16 ms.
//   Before the keys, from the note taken to its text all in and
//   highlighted, the longest UI-thread stall: what a user typing at once
//   meets. Goal: 16 ms.
// - a font change of the source ("font"), at 1 MB and 20 MB: the longest
//   own UI-thread stall after it and the time to it painted. Goal: 16 ms.
// - the line wrap switched off and on ("wrap"), at 1 MB and 20 MB: the
//   longest own UI-thread stall after it and the time to it painted.
//   Goal: 16 ms.
// - the autosave's UI-thread share ("autosave"): one autosave of a 1 MB and
//   a 5 MB note, the background road's hand-over and take-in beside the
//   synchronous save of the same text. Goal: under 16 ms.
// - the preview's edit ("preview"): the note's preview (as the split mode
//   shows it, its rich text made off the UI thread) given the note with one
//   character typed at 2, 50 and 98 % of it, for 1 MB; the longest the UI
//   thread is held while it takes the new text (the edit of its shown
//   document, Qt's layout of what follows, the paint), without the time the
//   thread waited for a processor. Beside it a bare QTextBrowser showing Qt's own rich text of
//   the same note, given the same character through a cursor. The median of
//   three edits at each place. Goal: under 16 ms.
// - the clipboard ("clipboard"): in a 1 MB note, select all, copy, a paste
//   of the copy at its end and the undo of that paste, each key's handling
//   and the longest UI-thread gap until highlighted again, beside a bare
//   QPlainTextEdit of the same text doing the same. Goal: no gap over 16 ms.
// - a note switch in the plain body ("switch"), the source alone and split
//   mode (the source beside the preview), at 8 KB and 1 MB: from the
//   navigation to the note (the sidebar's click) to the source's text
//   painted, to the preview's painted (split mode), and to all of it in,
//   highlighted and rendered, the medians of switches between two notes seen
//   before ("open tab") and to notes never opened ("new tab"); the longest
//   own UI-thread stall of those switches. Each note's text is its own
//   throughout. Beside it a bare QPlainTextEdit given the same text.
//   Goals: 50 ms with the tab open, 100 ms in a new tab; no stall over 16 ms.
#include "markdown_note.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/editor_mode.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/view/markdown/highlighter.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"
#include "tavrik_desktop/workspace/view/markdown/syntax_spans.h"
#include "tavrik_desktop/workspace/view/note/markdown_preview.h"
#include "tavrik_desktop/workspace/view/note/note_view.h"

#include "fixture.h"
#include "ui_stall.h"

#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtGui/QTextBlock>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextBrowser>
#include <QtTest/QTest>
#include <QtGui/QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::view;

namespace {

constexpr QSize WINDOW { 1100, 800 };

QString single_line(qsizetype bytes)
{
    const QString words = QStringLiteral("some words **bold** and _it_ with [a](b) ");
    QString text;
    text.reserve(bytes + words.size());
    while (text.size() < bytes)
        text += words;
    return text;
}

// The application's light theme, so the highlighter has colours to paint.
class Port final : public tavrik_desktop::theme::WindowPort {
public:
    tavrik_desktop::theme::Appearance appearance() const override { return tavrik_desktop::theme::Appearance::Light; }
    void redraw() override {}
    void redraw_all_windows() override {}
    void refresh_child() override {}
};

double ms(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// Notes the first paint of a viewport after it is armed.
class PaintWatch final : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// The longest gap between ticks of a 1 ms timer while `busy` holds (at
// most `limit_ms`), how long that took, and when the last gap over a frame
// (16 ms) ended, from the start.
struct Gaps {
    double longest = 0;
    double took = 0;
    double last_long_end = 0;
};

Gaps longest_gaps(const std::function<bool()>& busy, double limit_ms)
{
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer since;
    since.start();
    Gaps gaps;
    auto tick = [&] {
        const double gap = ms(since);
        gaps.longest = std::max(gaps.longest, gap);
        if (gap > 16)
            gaps.last_long_end = ms(clock);
        since.restart();
    };
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, tick);
    probe.start(1);
    while (busy() && ms(clock) < limit_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick();
    gaps.took = ms(clock);
    return gaps;
}

std::pair<double, double> longest_gap(const std::function<bool()>& busy, double limit_ms)
{
    const Gaps gaps = longest_gaps(busy, limit_ms);
    return { gaps.longest, gaps.took };
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Bare {
    QWidget window;
    QPlainTextEdit* editor;
    PaintWatch watch;
    Bare()
    {
        window.resize(WINDOW);
        auto* layout = new QVBoxLayout(&window);
        editor = new QPlainTextEdit(&window);
        layout->addWidget(editor);
        editor->viewport()->installEventFilter(&watch);
        window.show();
        QCoreApplication::processEvents();
    }
    // setPlainText to painted.
    double open(const QString& text)
    {
        watch.painted = false;
        QElapsedTimer clock;
        clock.start();
        editor->setPlainText(text);
        while (!watch.painted)
            QCoreApplication::processEvents();
        return ms(clock);
    }
};

// The note view of `workspace` in a window of its own, shown; its source
// editor, watched by `watch`.
QPlainTextEdit* show_note_window(Workspace& workspace, std::unique_ptr<QWidget>& window, PaintWatch& watch)
{
    window = std::make_unique<QWidget>();
    window->resize(WINDOW);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* view = note::note_view(workspace, nullptr, window.get());
    layout->addWidget(view);
    note::apply_note_facts(view, { false, false });
    window->show();
    QCoreApplication::processEvents();
    auto* source = window->findChild<QPlainTextEdit*>(QStringLiteral("note-source-input"));
    source->viewport()->installEventFilter(&watch);
    return source;
}

struct Plain {
    testing::Scratch scratch;
    std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<QWidget> window;
    QPlainTextEdit* source = nullptr;
    PaintWatch watch;

    Plain(const QString& text)
    {
        const auto root = scratch.notebook("Bench", { { "a.md", "# A\n" }, { "big.md", text.toStdString() } });
        workspace = testing::main_window(fakes, root);
        // The search for a long note's empty task lines and the recovery
        // draft after each key run on other threads in the program; the
        // fakes would run them here.
        workspace->wiring().ports.run_listing = [](BackgroundJob) {};
        workspace->wiring().ports.run_draft = [](BackgroundJob) {};
        navigation::navigate(*workspace, testing::document("a.md"));
        workspace->pages.markdown_fallback = true;
        workspace->pages.mode = tavrik_desktop::preferences::EditorMode::Markdown;
        source = show_note_window(*workspace, window, watch);
    }
    // The note read (not timed), then the workspace's change to its text painted.
    double open()
    {
        navigation::navigate(*workspace, testing::document("big.md"));
        watch.painted = false;
        QElapsedTimer clock;
        clock.start();
        workspace->notify();
        while (!watch.painted || source->document()->characterCount() < 2)
            QCoreApplication::processEvents();
        return ms(clock);
    }
    // None for a text shown in slices of its own.
    markdown::MarkdownHighlighter* highlighter() const
    {
        return source->document()->findChild<markdown::MarkdownHighlighter*>();
    }
    bool highlighting() const { return highlighter() && highlighter()->spans().pending(); }
    bool busy() const { return !source->document()->isUndoRedoEnabled() || highlighting(); }
    bool first_heading_coloured() const { return !source->document()->firstBlock().layout()->formats().isEmpty(); }
};

void row(const char* what, double ours, double bare, const char* goal)
{
    std::printf("%-58s %10.1f ms %10.1f ms   %s\n", what, ours, bare, goal);
}

void open_large(const char* name, const QString& text)
{
    Bare bare;
    const double bare_open = bare.open(text);
    const auto [bare_gap, bare_for] = longest_gap([] { return true; }, 2000);
    (void)bare_for;
    Plain plain(text);
    const double painted = plain.open();
    const Gaps gaps = longest_gaps([&] { return plain.busy(); }, 180000);
    char label[128];
    std::snprintf(label, sizeof label, "open %s: to text painted", name);
    row(label, painted, bare_open, "goal < 2000");
    std::snprintf(label, sizeof label, "open %s: longest UI gap after painted", name);
    row(label, gaps.longest, bare_gap, "goal < 16");
    std::snprintf(label, sizeof label, "open %s: painted to the end of the last gap over 16 ms", name);
    row(label, gaps.last_long_end, 0, "");
    std::snprintf(label, sizeof label, "open %s: all in and highlighted after painted", name);
    row(label, gaps.took, 0, plain.busy() ? "(not done)" : "");
    auto keys = [](QPlainTextEdit* editor, const std::function<bool()>& busy) {
        editor->setFocus();
        QTextCursor cursor(editor->document());
        cursor.setPosition(static_cast<int>(editor->document()->toPlainText().indexOf(QStringLiteral("text, some"))));
        editor->setTextCursor(cursor);
        QCoreApplication::processEvents();
        double first = 0;
        double longest = 0;
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer clock;
            clock.start();
            QTest::keyClick(editor, i % 2 ? Qt::Key_Backspace : Qt::Key_X);
            QCoreApplication::processEvents();
            if (i == 0)
                first = ms(clock);
            longest = std::max(longest, ms(clock));
            while (busy())
                QCoreApplication::processEvents();
        }
        return std::pair { first, longest };
    };
    const auto [ours_first, ours_key] = keys(plain.source, [&] { return plain.highlighting(); });
    const auto [bare_first, bare_key] = keys(bare.editor, [] { return false; });
    std::snprintf(label, sizeof label, "open %s: the first key in its first long line", name);
    row(label, ours_first, bare_first, "goal < 16");
    std::snprintf(label, sizeof label, "open %s: a key in its first long line, longest", name);
    row(label, ours_key, bare_key, "goal < 16");
}

void keystroke_and_first_screen()
{
    const QString text = mixed_markdown_note(1 << 20);
    Bare bare;
    const double bare_open = bare.open(text);
    Plain plain(text);
    const double first = [&] {
        navigation::navigate(*plain.workspace, testing::document("big.md"));
        plain.watch.painted = false;
        QElapsedTimer clock;
        clock.start();
        plain.workspace->notify();
        while (!plain.watch.painted || !plain.first_heading_coloured())
            QCoreApplication::processEvents();
        return ms(clock);
    }();
    row("1 MB note: to its first heading painted in colour", first, bare_open, "goal < 50 (bare: text painted)");
    longest_gap([&] { return plain.busy(); }, 180000);

    auto type = [](QPlainTextEdit* editor, const std::function<bool()>& busy, std::vector<double>& keys,
                    std::vector<double>& settled) {
        editor->setFocus();
        QTextCursor cursor(editor->document());
        cursor.setPosition(static_cast<int>(editor->document()->toPlainText().indexOf(QStringLiteral("Some"),
                               editor->document()->characterCount() / 2))
            + 5);
        editor->setTextCursor(cursor);
        editor->centerCursor();
        QCoreApplication::processEvents();
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer clock;
            clock.start();
            QTest::keyClick(editor, i % 2 ? Qt::Key_Backspace : Qt::Key_X);
            keys.push_back(ms(clock));
            while (busy())
                QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            settled.push_back(ms(clock));
        }
    };
    std::vector<double> keys, settled, bare_keys, bare_settled;
    type(plain.source, [&] { return plain.highlighting(); }, keys, settled);
    type(bare.editor, [] { return false; }, bare_keys, bare_settled);
    row("1 MB note: keystroke, median", median(keys), median(bare_keys), "goal < 8");
    row("1 MB note: keystroke, longest", *std::max_element(keys.begin(), keys.end()),
        *std::max_element(bare_keys.begin(), bare_keys.end()), "");
    row("1 MB note: keystroke to its line highlighted, median", median(settled), median(bare_settled), "");
}


// The whole 1 MB note selected and copied, the copy pasted at its end, and
// that paste undone: each key's handling (QTest's key click, the editor's
// own work and the workspace taking the text), then the longest gap between
// ticks of a 1 ms timer until the editor is highlighted again. Beside a bare
// QPlainTextEdit of the same text doing the same.
void clipboard_keys()
{
    const QString text = mixed_markdown_note(1 << 20);
    struct Times {
        double key = 0;
        double gap = 0;
    };
    struct Run {
        Times select, copy, paste, undo;
    };
    auto run = [](QPlainTextEdit* editor, const std::function<bool()>& busy) {
        editor->setFocus();
        QCoreApplication::processEvents();
        auto timed = [&](Qt::Key key) {
            QElapsedTimer clock;
            clock.start();
            QTest::keyClick(editor, key, Qt::ControlModifier);
            Times times { ms(clock), 0 };
            times.gap = longest_gap([&] { return busy(); }, 60000).first;
            // The event loop's turns after the key, its paint among them.
            times.gap = std::max(times.gap, longest_gap([] { return true; }, 200).first);
            return times;
        };
        Run r;
        r.select = timed(Qt::Key_A);
        r.copy = timed(Qt::Key_C);
        QTextCursor end(editor->document());
        end.movePosition(QTextCursor::End);
        editor->setTextCursor(end);
        QCoreApplication::processEvents();
        r.paste = timed(Qt::Key_V);
        r.undo = timed(Qt::Key_Z);
        return r;
    };
    Plain plain(text);
    plain.open();
    longest_gap([&] { return plain.busy(); }, 180000);
    const Run ours = run(plain.source, [&] { return plain.highlighting(); });
    const qsizetype undone = plain.source->document()->characterCount();
    Bare bare;
    bare.open(text);
    const Run theirs = run(bare.editor, [] { return false; });
    for (const auto& [what, a, b] : { std::tuple { "select all", ours.select, theirs.select },
             std::tuple { "copy of all", ours.copy, theirs.copy }, std::tuple { "paste of 1 MB", ours.paste, theirs.paste },
             std::tuple { "undo of the paste", ours.undo, theirs.undo } }) {
        char label[128];
        std::snprintf(label, sizeof label, "1 MB note, %s: the key", what);
        row(label, a.key, b.key, "");
        std::snprintf(label, sizeof label, "1 MB note, %s: longest UI gap after", what);
        row(label, a.gap, b.gap, "goal < 16");
    }
    if (undone != text.size() + 1)
        std::printf("clipboard: the undo left %lld characters, not %lld\n", static_cast<long long>(undone - 1),
            static_cast<long long>(text.size()));
}

// ----- The preview taking an edit.

// Waits until `browser`'s document is laid out to its end (a large one is
// laid out in steps after it is set).
void laid_out(QTextBrowser& browser)
{
    QDeadlineTimer deadline(180000);
    while (browser.document()->lastBlock().layout()->lineCount() == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Lets the loop run a while (paints, timers), so that one phase's work does
// not fall into the next.
void settle_for(int ms)
{
    QDeadlineTimer quiet(ms);
    while (!quiet.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Where a character is typed at `share` of `text`: after a "Some" there.
qsizetype typed_at(const QString& text, double share)
{
    return text.indexOf(QStringLiteral("Some"), static_cast<qsizetype>(static_cast<double>(text.size()) * share)) + 4;
}

void preview_edits(qsizetype bytes)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    QString text = mixed_markdown_note(bytes);
    // Each as wide as the split mode's preview, the preview laid out
    // first: the two layouts' steps do not share the loop.
    note::MarkdownPreview preview(nullptr);
    preview.render_in_background(true);
    preview.resize(WINDOW.width() / 2, WINDOW.height());
    preview.show();
    preview.show_markdown(text, 16, folder, folder);
    QDeadlineTimer deadline(180000);
    while (preview.rendering() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    laid_out(preview);
    QTextBrowser bare;
    bare.resize(WINDOW.width() / 2, WINDOW.height());
    bare.show();
    bare.setMarkdown(text);
    laid_out(bare);
    settle_for(300);
    for (const double share : { 0.02, 0.5, 0.98 }) {
        std::vector<double> ours, theirs;
        for (int i = 0; i < 3; ++i) {
            text.insert(typed_at(text, share), u'x');
            bench_support::UiStallProbe stalls;
            settle_for(20);
            stalls.restart();
            preview.show_markdown(text, 16, folder, folder);
            QDeadlineTimer taken(60000);
            while (preview.rendering() && !taken.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            settle_for(50);
            ours.push_back(stalls.longest_own_ms());

            const QString shown = bare.toPlainText();
            QTextCursor cursor(bare.document());
            cursor.setPosition(static_cast<int>(typed_at(shown, share)));
            settle_for(20);
            stalls.restart();
            cursor.insertText(QStringLiteral("x"));
            settle_for(50);
            theirs.push_back(stalls.longest_own_ms());
        }
        char label[128];
        std::snprintf(label, sizeof label, "preview %lld MB: an edit at %.0f %% taken, UI thread held",
            static_cast<long long>(bytes >> 20), share * 100);
        row(label, median(ours), median(theirs), "goal < 16 (bare: Qt's own)");
    }
}

// ----- Resizing the window with a large note open.

// The window narrowed and widened again by turns with the note all in and
// highlighted, the caret in its middle: per resize, the longest own
// UI-thread stall in the 1.5 s after it, and the time to the editor quiet
// again (its highlighter done).
// Beside a bare QPlainTextEdit of the same text in a window of the same size.
void resizes(const char* name, const QString& text)
{
    auto measure = [](QWidget& window, QPlainTextEdit* editor, const std::function<bool()>& busy) {
        editor->setFocus();
        QTextCursor cursor(editor->document());
        cursor.setPosition(editor->document()->characterCount() / 2);
        editor->setTextCursor(cursor);
        editor->centerCursor();
        settle_for(200);
        std::vector<double> stalls, took;
        for (int i = 0; i < 6; ++i) {
            bench_support::UiStallProbe probe;
            settle_for(20);
            probe.restart();
            QElapsedTimer clock;
            clock.start();
            window.resize(i % 2 ? WINDOW : QSize(WINDOW.width() * 3 / 4, WINDOW.height()));
            QCoreApplication::processEvents();
            QDeadlineTimer deadline(60000);
            while (busy() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            took.push_back(ms(clock));
            // Whatever the layout leaves for later turns falls in here.
            settle_for(1500);
            stalls.push_back(probe.longest_own_ms());
        }
        return std::pair { *std::max_element(stalls.begin(), stalls.end()), median(took) };
    };
    Bare bare;
    bare.open(text);
    settle_for(300);
    // A bare editor lays out on the resize itself.
    const auto [bare_stall, bare_took] = measure(bare.window, bare.editor, [] { return false; });
    Plain plain(text);
    plain.open();
    longest_gap([&] { return plain.busy(); }, 180000);
    const auto [stall, took] = measure(*plain.window, plain.source, [&] { return plain.busy(); });
    char label[128];
    std::snprintf(label, sizeof label, "resize %s: longest own UI-thread stall", name);
    row(label, stall, bare_stall, "goal < 16");
    std::snprintf(label, sizeof label, "resize %s: to highlighted again, median", name);
    row(label, took, bare_took, "");
}

// A change of a large note's source made four times by turns, its text
// all in and highlighted, the caret in its middle: per change, the longest
// own UI-thread stall in the 1.5 s after it, and the time to the change
// painted. Beside a bare QPlainTextEdit of the same text given the same
// change.
void changes_by_turns(const char* kind, const char* name, const QString& text,
    const std::function<void(QPlainTextEdit*, int turn)>& change)
{
    auto measure = [&](QPlainTextEdit* editor, const std::function<bool()>& busy, PaintWatch& watch) {
        editor->setFocus();
        QTextCursor cursor(editor->document());
        cursor.setPosition(editor->document()->characterCount() / 2);
        editor->setTextCursor(cursor);
        editor->centerCursor();
        settle_for(200);
        std::vector<double> stalls, painted;
        for (int i = 0; i < 4; ++i) {
            bench_support::UiStallProbe probe;
            settle_for(20);
            probe.restart();
            watch.painted = false;
            QElapsedTimer clock;
            clock.start();
            change(editor, i);
            QDeadlineTimer deadline(60000);
            while (!watch.painted && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            painted.push_back(ms(clock));
            while (busy() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            settle_for(1500);
            stalls.push_back(probe.longest_own_ms());
        }
        return std::pair { *std::max_element(stalls.begin(), stalls.end()), median(painted) };
    };
    Bare bare;
    bare.open(text);
    settle_for(300);
    const auto [bare_stall, bare_painted] = measure(bare.editor, [] { return false; }, bare.watch);
    Plain plain(text);
    plain.open();
    longest_gap([&] { return plain.busy(); }, 180000);
    const auto [stall, painted] = measure(plain.source, [&] { return plain.busy(); }, plain.watch);
    char label[128];
    std::snprintf(label, sizeof label, "%s %s: longest own UI-thread stall", kind, name);
    row(label, stall, bare_stall, "goal < 16");
    std::snprintf(label, sizeof label, "%s %s: to painted, median", kind, name);
    row(label, painted, bare_painted, "");
}

// The theme's source font, 13 and 15 px by turns, as a change of palette
// gives it.
void font_changes(const char* name, const QString& text)
{
    changes_by_turns("font", name, text, [](QPlainTextEdit* editor, int turn) {
        QFont font = editor->font();
        font.setPixelSize(turn % 2 ? 13 : 15);
        editor->setFont(font);
    });
}

// The line wrap switched off and on again.
void wrap_switches(const char* name, const QString& text)
{
    changes_by_turns("wrap", name, text, [](QPlainTextEdit* editor, int turn) {
        editor->setLineWrapMode(turn % 2 ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    });
}

// ----- The preview of a large note shown.

// A 1 MB note's preview shown in an empty preview as wide as the split
// mode's: the longest own UI-thread stall until it is rendered and laid out
// to its end, and the time to that. Beside a bare QTextBrowser given Qt's
// own rich text of the note.
void preview_open(qsizetype bytes)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const QString text = mixed_markdown_note(bytes);
    auto done = [](const QTextBrowser& browser) {
        return browser.document()->lastBlock().layout()->lineCount() > 0;
    };
    std::vector<double> ours_stall, ours_took, bare_stall, bare_took;
    for (int i = 0; i < 3; ++i) {
        {
            note::MarkdownPreview preview(nullptr);
            preview.render_in_background(true);
            preview.resize(WINDOW.width() / 2, WINDOW.height());
            preview.show();
            settle_for(50);
            bench_support::UiStallProbe probe;
            settle_for(20);
            probe.restart();
            QElapsedTimer clock;
            clock.start();
            preview.show_markdown(text, 16, folder, folder);
            QDeadlineTimer deadline(180000);
            while ((preview.rendering() || !done(preview)) && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ours_took.push_back(ms(clock));
            settle_for(50);
            ours_stall.push_back(probe.longest_own_ms());
        }
        settle_for(300);
        {
            QTextBrowser bare;
            bare.resize(WINDOW.width() / 2, WINDOW.height());
            bare.show();
            settle_for(50);
            bench_support::UiStallProbe probe;
            settle_for(20);
            probe.restart();
            QElapsedTimer clock;
            clock.start();
            bare.setMarkdown(text);
            laid_out(bare);
            bare_took.push_back(ms(clock));
            settle_for(50);
            bare_stall.push_back(probe.longest_own_ms());
        }
        settle_for(300);
    }
    char label[128];
    std::snprintf(label, sizeof label, "preview %lld MB shown: longest own UI-thread stall, median",
        static_cast<long long>(bytes >> 20));
    row(label, median(ours_stall), median(bare_stall), "goal < 16 (bare: Qt's own)");
    std::snprintf(label, sizeof label, "preview %lld MB shown: to laid out to its end, median",
        static_cast<long long>(bytes >> 20));
    row(label, median(ours_took), median(bare_took), "");
}

// ----- A note switch in the plain body, the source alone and in split mode.

// The first block of the preview's document reads `title`, and it is
// painted: the note's current text shows beside its source.
struct PreviewWatch final : public QObject {
    note::MarkdownPreview* preview = nullptr;
    QString title;
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted && !title.isEmpty()
            && preview->document()->firstBlock().text() == title)
            painted = true;
        return false;
    }
};

// Two notes of each size, "<name>-a" and "<name>-b", each beginning with
// its own title, to go back and forth between, and new ones clicked once.
struct Switcher {
    testing::Scratch scratch;
    std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<QWidget> window;
    QPlainTextEdit* source = nullptr;
    note::MarkdownPreview* preview = nullptr;
    PaintWatch watch;
    PreviewWatch preview_watch;

    static constexpr int NEW_NOTES = 5;

    static std::string title(const std::string& name) { return "# " + name + "\n\n"; }

    Switcher(tavrik_desktop::preferences::EditorMode mode, const std::vector<std::pair<std::string, qsizetype>>& sizes)
    {
        std::map<std::string, std::string> files { { "a.md", "# A\n" } };
        // Each note's sections are its own, as another note's text differs
        // from this one's throughout.
        auto note = [](const std::string& name, qsizetype bytes) {
            return title(name)
                + mixed_markdown_note(bytes).replace(QStringLiteral("Section"), QString::fromStdString(name)).toStdString();
        };
        for (const auto& [name, bytes] : sizes) {
            for (const std::string& end : { std::string("a"), std::string("b") })
                files[name + "-" + end + ".md"] = note(name + "-" + end, bytes);
            for (int i = 0; i < NEW_NOTES; ++i)
                files[name + "-new-" + std::to_string(i) + ".md"] = note(name + "-new-" + std::to_string(i), bytes);
        }
        const auto root = scratch.notebook("Bench", files);
        workspace = testing::main_window(fakes, root);
        navigation::navigate(*workspace, testing::document("a.md"));
        // The fallback shows the source alone; split mode is the plain
        // body's while the page stays hidden (facts below).
        workspace->pages.markdown_fallback = mode == tavrik_desktop::preferences::EditorMode::Markdown;
        workspace->pages.mode = mode;
        source = show_note_window(*workspace, window, watch);
        preview = window->findChild<note::MarkdownPreview*>(QStringLiteral("markdown-preview"));
        preview_watch.preview = preview;
        preview->viewport()->installEventFilter(&preview_watch);
    }
    bool split() const { return preview->isVisible(); }
    bool highlighting() const
    {
        auto* highlighter = source->document()->findChild<markdown::MarkdownHighlighter*>();
        return highlighter && highlighter->spans().pending();
    }
    bool settled() const
    {
        return source->document()->isUndoRedoEnabled() && !highlighting() && (!split() || !preview->rendering());
    }
    struct Times {
        double source = -1;
        double preview = -1;
        double settled = -1;
        double stall = 0;
    };
    // From the navigation (the sidebar's click) to the source's text
    // painted, to the preview's, and to all of it in, highlighted and
    // rendered; the longest own UI-thread stall meanwhile.
    Times open(const std::string& name)
    {
        const QString expected = QString::fromStdString(name);
        settle_all();
        bench_support::UiStallProbe stalls;
        QCoreApplication::processEvents();
        stalls.restart();
        watch.painted = false;
        preview_watch.painted = false;
        preview_watch.title = expected;
        Times times;
        QElapsedTimer clock;
        clock.start();
        navigation::navigate(*workspace, testing::document((name + ".md").c_str()));
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            if (times.source < 0 && watch.painted && source->document()->firstBlock().text() == QStringLiteral("# ") + expected)
                times.source = ms(clock);
            if (times.preview < 0 && preview_watch.painted)
                times.preview = ms(clock);
            if (times.source >= 0 && (times.preview >= 0 || !split()) && settled())
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (times.source < 0 && watch.painted && source->document()->firstBlock().text() != QStringLiteral("# ") + expected)
                watch.painted = false;
        }
        times.settled = settled() ? ms(clock) : -1;
        times.stall = stalls.longest_own_ms();
        return times;
    }
    void settle_all()
    {
        QDeadlineTimer deadline(60000);
        while (!settled() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        settle_for(100);
    }
};

// A bare QPlainTextEdit given the text to the text painted, the median of five.
double bare_switch(const QString& text)
{
    Bare bare;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        times.push_back(bare.open(QStringLiteral("# %1\n\n").arg(i) + text));
        settle_for(100);
    }
    return median(times);
}

void switches()
{
    using tavrik_desktop::preferences::EditorMode;
    const struct {
        const char* name;
        const char* label;
        qsizetype bytes;
    } sizes[] = { { "small", "8 KB", 8 * 1024 }, { "big", "1 MB", 1 << 20 } };
    std::vector<std::pair<std::string, qsizetype>> notes;
    for (const auto& size : sizes)
        notes.emplace_back(size.name, size.bytes);
    for (const EditorMode mode : { EditorMode::Markdown, EditorMode::Split }) {
        const bool split = mode == EditorMode::Split;
        const char* layout = split ? "split" : "alone";
        Switcher switcher(mode, notes);
        for (const auto& size : sizes) {
            const std::string a = std::string(size.name) + "-a";
            const std::string b = std::string(size.name) + "-b";
            // Both seen once before: the switches between them are the
            // tab-open ones.
            switcher.open(a);
            switcher.open(b);
            std::vector<Switcher::Times> open_tab, new_tab;
            for (int i = 0; i < 6; ++i)
                open_tab.push_back(switcher.open(i % 2 ? b : a));
            for (int i = 0; i < Switcher::NEW_NOTES; ++i) {
                new_tab.push_back(switcher.open(std::string(size.name) + "-new-" + std::to_string(i)));
                switcher.open(a);
            }
            const double bare = bare_switch(mixed_markdown_note(size.bytes));
            for (const auto& [kind, times] : { std::pair { "open tab", &open_tab }, std::pair { "new tab", &new_tab } }) {
                auto pick = [&](double Switcher::Times::*field) {
                    std::vector<double> values;
                    for (const auto& t : *times)
                        values.push_back(t.*field);
                    return values;
                };
                const auto stalls = pick(&Switcher::Times::stall);
                char label[128];
                std::snprintf(label, sizeof label, "switch %s %s, %s: to source painted, median", size.label, layout, kind);
                row(label, median(pick(&Switcher::Times::source)), bare,
                    *kind == 'o' ? "goal < 50 (bare: text set)" : "goal < 100 (bare: text set)");
                if (split) {
                    std::snprintf(label, sizeof label, "switch %s %s, %s: to preview painted, median", size.label, layout, kind);
                    row(label, median(pick(&Switcher::Times::preview)), 0, "");
                }
                std::snprintf(label, sizeof label, "switch %s %s, %s: to all settled, median", size.label, layout, kind);
                row(label, median(pick(&Switcher::Times::settled)), 0, "");
                std::snprintf(label, sizeof label, "switch %s %s, %s: longest own UI-thread stall", size.label, layout, kind);
                row(label, *std::max_element(stalls.begin(), stalls.end()), 0, "goal < 16");
            }
        }
    }
}


// ----- Typing in the real program.

// Times one key from its posting to the end of the first paint of the
// editor's viewport after the document took it.
class KeyToPaint final : public QObject {
public:
    explicit KeyToPaint(QPlainTextEdit* editor) : m_editor(editor) { editor->viewport()->installEventFilter(this); }

    // The key's press and release, posted to the editor's window as the
    // platform delivers a user's (through the window, to its focus widget); the time to its character painted, or none
    // when it was not painted within `limit_ms`.
    std::optional<double> type(QChar character, int limit_ms)
    {
        m_count = m_editor->document()->characterCount();
        m_painted.reset();
        QWindow* window = m_editor->window()->windowHandle();
        m_clock.start();
        QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QString(character)));
        QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QString(character)));
        QDeadlineTimer deadline(limit_ms);
        while (!m_painted && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return m_painted;
    }

protected:
    bool eventFilter(QObject* viewport, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || m_painted || !m_clock.isValid()
            || m_editor->document()->characterCount() <= m_count)
            return false;
        // The paint itself is part of the time.
        viewport->event(event);
        m_painted = ms(m_clock);
        return true;
    }

private:
    QPlainTextEdit* m_editor;
    QElapsedTimer m_clock;
    int m_count = 0;
    std::optional<double> m_painted;
};

constexpr int KEYS = 12;
constexpr int KEY_LIMIT_MS = 15000;
// A brisk typist's pace: a key sent this long after the last one was sent
// (or at once, when that one took longer).
constexpr int KEY_PACE_MS = 120;

struct Typed {
    double median = 0;
    int missed = 0;
    // The longest the UI thread did not answer while the keys came, and
    // the same without its waits for a processor that other processes held.
    double stall = 0;
    double own_stall = 0;
    // Of that, the time it ran on a processor (the rest it slept).
    double own_stall_ran = 0;
};

// Keys typed at `share` of `editor`'s text (after a "Some" there), after
// the work its text started is done (`busy`).
Typed type_keys(QPlainTextEdit* editor, const std::function<bool()>& busy, double share = 0.5)
{
    QDeadlineTimer settle(180000);
    while (busy() && !settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    editor->window()->activateWindow();
    editor->setFocus(Qt::OtherFocusReason);
    QTextCursor cursor(editor->document());
    const QString text = editor->document()->toPlainText();
    cursor.setPosition(static_cast<int>(typed_at(text, share)) + 1);
    editor->setTextCursor(cursor);
    editor->centerCursor();
    QDeadlineTimer quiet(500);
    while (!quiet.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    KeyToPaint probe(editor);
    std::vector<double> times;
    Typed typed;
    bench_support::UiStallProbe stalls;
    QCoreApplication::processEvents();
    stalls.restart();
    for (int i = 0; i < KEYS; ++i) {
        QElapsedTimer pace;
        pace.start();
        if (const auto painted = probe.type(QChar(u'a' + i), KEY_LIMIT_MS))
            times.push_back(*painted);
        else
            ++typed.missed;
        while (pace.elapsed() < KEY_PACE_MS)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    typed.median = median(times);
    typed.stall = stalls.longest_ms();
    typed.own_stall = stalls.longest_own_ms();
    typed.own_stall_ran = stalls.longest_own_ran_ms();
    return typed;
}

// After the keys: the longest UI-thread stall until the autosave has the
// typed text in `file` (at most 20 s), and how long that took. The file is
// read on a thread of its own: reading it is this bench's work, not the
// program's.
std::pair<double, double> autosave_stall(const std::filesystem::path& file, const std::string& typed)
{
    bench_support::UiStallProbe stalls;
    QCoreApplication::processEvents();
    stalls.restart();
    QElapsedTimer clock;
    clock.start();
    std::atomic<bool> saved { false };
    std::atomic<bool> stop { false };
    std::thread reader([&] {
        while (!stop.load()) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            if (text.str().find(typed) != std::string::npos) {
                saved = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    QDeadlineTimer deadline(20000);
    while (!saved.load() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double took = saved.load() ? ms(clock) : -1;
    stop = true;
    reader.join();
    // A stall that ends after the file is written belongs to the save too.
    QDeadlineTimer after(300);
    while (!after.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return { stalls.longest_own_ms(), took };
}

QPlainTextEdit* shown_source(QWidget* window)
{
    for (auto* editor : window->findChildren<QPlainTextEdit*>(QStringLiteral("note-source-input")))
        if (editor->isVisible())
            return editor;
    return nullptr;
}

// In the window `main` builds, on a notebook of one note per size.
void keys_in_window(QWidget* window, const std::filesystem::path& root)
{
    auto* port = dynamic_cast<tavrik_desktop::app::ViewWorkspace*>(tavrik_desktop::app::workspace_of(window));
    Workspace* w = port ? port->workspace() : nullptr;
    if (!w || !w->session) {
        std::printf("keys: the window has no notebook\n");
        return;
    }
    const struct {
        const char* name;
        const char* label;
        qsizetype bytes;
        const char* goal;
    } sizes[] = {
        { "small", "8 KB", 8 * 1024, "goal < 16" },
        { "big", "1 MB", 1 << 20, "goal < 50" },
        { "huge", "5 MB", 5 << 20, "" },
    };
    for (const auto& size : sizes) {
        const QString text = mixed_markdown_note(size.bytes);
        std::ofstream(root / (std::string(size.name) + ".md"), std::ios::binary) << text.toStdString();
    }
    // The source alone (the page failed), and the source beside the preview
    // (split mode in a window narrow enough for the sidebar to float over
    // it, so the page stays hidden). The sidebar is shown as the user shows
    // it: a window that started narrower than the dock width starts without.
    for (const bool beside : { false, true }) {
        if (beside) {
            w->pages.markdown_fallback = false;
            tavrik_desktop::workspace::select_editor_mode(*w, tavrik_desktop::preferences::EditorMode::Split);
            window->resize(900, 800);
            if (!w->sidebar.visible)
                w->toggle_sidebar();
        } else {
            tavrik_desktop::workspace::web_editor::use_markdown_fallback(*w);
        }
        const char* layout = beside ? "split" : "alone";
        for (const auto& size : sizes) {
            const QString text = mixed_markdown_note(size.bytes);
            navigation::navigate(*w, testing::document((std::string(size.name) + ".md").c_str()));
            // From the note taken (the navigation's own call left out) to
            // its text all in and highlighted: the slices a user typing at
            // once would meet.
            bench_support::UiStallProbe opening;
            QCoreApplication::processEvents();
            opening.restart();
            QElapsedTimer opened;
            opened.start();
            // The window settled around the note first: a change of layout
            // may build the note view anew.
            QDeadlineTimer settle(1000);
            while (!settle.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QPlainTextEdit* source = nullptr;
            QDeadlineTimer shown(60000);
            while (!(source = shown_source(window)) || source->document()->characterCount() < text.size()) {
                if (shown.hasExpired()) {
                    std::printf("keys: the plain editor did not show %s (%s, sidebar %s, window %d px wide)\n",
                        size.name, layout, w->sidebar.visible ? "shown" : "hidden", window->width());
                    return;
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            auto busy = [source] {
                auto* highlighter = source->document()->findChild<markdown::MarkdownHighlighter*>();
                return !source->document()->isUndoRedoEnabled() || (highlighter && highlighter->spans().pending());
            };
            QDeadlineTimer highlighted(180000);
            while (busy() && !highlighted.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const double opening_stall = opening.longest_own_ms();
            const double opening_took = busy() ? -1 : ms(opened);
            const Typed ours = type_keys(source, busy);
            // The source alone first: its keys ("a" to "l" in a row, see
            // type_keys) are new to the file.
            std::pair<double, double> saving { 0, 0 };
            if (!beside) {
                std::string typed;
                for (int i = 0; i < KEYS; ++i)
                    typed += static_cast<char>('a' + i);
                saving = autosave_stall(root / (std::string(size.name) + ".md"), typed);
            }
            Bare bare;
            bare.window.resize(window->size());
            bare.open(text);
            const Typed theirs = type_keys(bare.editor, [] { return false; });
            char label[128];
            std::snprintf(label, sizeof label, "open, %s %s: longest own UI-thread stall to highlighted", size.label, layout);
            char took[64];
            std::snprintf(took, sizeof took, "(took %.0f ms)", opening_took);
            row(label, opening_stall, 0, took);
            std::snprintf(label, sizeof label, "keys, %s %s: key to its character painted, median", size.label, layout);
            row(label, ours.median, theirs.median, size.goal);
            std::snprintf(label, sizeof label, "keys, %s %s: not painted within 15 s (of %d)", size.label, layout, KEYS);
            row(label, ours.missed, theirs.missed, "");
            std::snprintf(label, sizeof label, "keys, %s %s: longest UI-thread stall while typing", size.label, layout);
            row(label, ours.stall, theirs.stall, "");
            std::snprintf(label, sizeof label, "keys, %s %s: the same, the thread's own time", size.label, layout);
            char ran[64];
            std::snprintf(ran, sizeof ran, "ran %.1f / %.1f", ours.own_stall_ran, theirs.own_stall_ran);
            row(label, ours.own_stall, theirs.own_stall, ran);
            if (!beside) {
                std::snprintf(label, sizeof label, "autosave, %s: longest own UI-thread stall (to saved: %.0f ms)",
                    size.label, saving.second);
                row(label, saving.first, 0, "goal < 16");
                // Near the top, where an edit moves all of the note below
                // it, and near the end.
                for (const auto& [place, share] : { std::pair { "top", 0.02 }, std::pair { "end", 0.98 } }) {
                    const Typed at = type_keys(source, busy, share);
                    const Typed bare_at = type_keys(bare.editor, [] { return false; }, share);
                    std::snprintf(label, sizeof label, "keys, %s %s at the %s: median", size.label, layout, place);
                    row(label, at.median, bare_at.median, size.goal);
                    std::snprintf(label, sizeof label, "keys, %s %s at the %s: longest UI-thread stall", size.label,
                        layout, place);
                    row(label, at.stall, bare_at.stall, "");
                    std::snprintf(label, sizeof label, "keys, %s %s at the %s: the same, the thread's own time",
                        size.label, layout, place);
                    std::snprintf(ran, sizeof ran, "ran %.1f / %.1f", at.own_stall_ran, bare_at.own_stall_ran);
                    row(label, at.own_stall, bare_at.own_stall, ran);
                }
            }
        }
    }
}

int run_keys(const char* program)
{
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    char scratch[] = "/tmp/tavrik-plain-keys-XXXXXX";
    if (!::mkdtemp(scratch))
        return 1;
    const std::filesystem::path folder = scratch;
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    const std::filesystem::path notebook = folder / "Notebook";
    std::filesystem::create_directories(notebook);
    std::ofstream(notebook / "a.md", std::ios::binary) << "# A\n";
    tavrik_desktop::app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        QTimer::singleShot(0, window, [window, notebook, folder] {
            std::printf("%-58s %13s %13s\n", "", "plain editor", "bare edit");
            keys_in_window(window, notebook);
            std::fflush(stdout);
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            // The window is not closed: the figures are out.
            std::_Exit(0);
        });
    };
    return tavrik_desktop::app::run({ program, notebook.string() }, hooks);
}

// The UI thread's share of one autosave of a note the plain editor holds,
// at 1 MB and 5 MB: on the background road (the timer's hand-over of the
// text, then the taking in of the save's end, with the write itself on a
// thread of its own between them, not counted) beside the synchronous save
// of the same text in the same run, as canvases and pages still save. Both
// roads leave the task commit to the executor (held here, run uncounted);
// the recovery draft that follows the typing is not written, nor the long
// note's empty task lines found (their jobs are on other threads in the
// program). The median of five saves each.
// The UI thread's own processor time, which leaves out the waits for a
// processor that other processes held.
double thread_cpu_ms()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void autosave_share()
{
    testing::Scratch scratch;
    auto fakes = std::make_shared<testing::Fakes>();
    fakes->preferences_path = scratch.preferences();
    const struct {
        const char* name;
        const char* label;
        qsizetype bytes;
    } sizes[] = {
        { "big.md", "1 MB", 1 << 20 },
        { "huge.md", "5 MB", 5 << 20 },
    };
    std::map<std::string, std::string> files;
    for (const auto& size : sizes)
        files[size.name] = mixed_markdown_note(size.bytes).toStdString();
    const std::filesystem::path root = scratch.notebook("Notes", files);
    auto w = testing::main_window(fakes, root);
    testing::HeldJobs saves;
    testing::HeldJobs commits;
    w->wiring().ports.run_editor_save = saves.port();
    w->wiring().ports.run_task_commit = commits.port();
    w->wiring().ports.run_draft = [](BackgroundJob) {};
    // The search for a long note's empty task lines ahead of leaving it
    // runs on the pool in the program; the fakes would run it here.
    w->wiring().ports.run_listing = [](BackgroundJob) {};
    std::printf("%-58s %13s %13s\n", "", "background", "synchronous");
    for (const auto& size : sizes) {
        navigation::navigate(*w, testing::document(size.name));
        while (!commits->empty())
            commits.run_oldest()();
        const std::string note = files[size.name];
        std::vector<double> hand_over, take_in, share, synchronous, share_cpu, synchronous_cpu;
        for (int round = 0; round < 5; ++round) {
            w->session->update_editor_text(note + "typed " + std::to_string(round) + "\n");
            schedule_autosave(*w);
            std::shared_ptr<testing::Fakes::Timer> autosave;
            for (const auto& timer : fakes->pending())
                if (timer->delay == AUTOSAVE_DELAY)
                    autosave = timer;
            if (!autosave) {
                std::printf("autosave: no autosave armed\n");
                return;
            }
            QElapsedTimer clock;
            double cpu = thread_cpu_ms();
            clock.start();
            autosave->action();
            const double handed = ms(clock);
            double own = thread_cpu_ms() - cpu;
            if (saves->size() != 1) {
                std::printf("autosave: the save was not handed over\n");
                return;
            }
            BackgroundJob job = saves->front();
            saves->erase(saves->begin());
            std::function<void()> answer;
            std::thread([&] { answer = job(); }).join();
            cpu = thread_cpu_ms();
            clock.restart();
            if (answer)
                answer();
            const double taken = ms(clock);
            own += thread_cpu_ms() - cpu;
            while (!commits->empty())
                commits.run_oldest()();
            if (has_unsaved_editor(*w)) {
                std::printf("autosave: the background save did not write the note\n");
                return;
            }
            hand_over.push_back(handed);
            take_in.push_back(taken);
            share.push_back(handed + taken);
            share_cpu.push_back(own);

            w->session->update_editor_text(note + "typed again " + std::to_string(round) + "\n");
            w->autosave_task.reset();
            cpu = thread_cpu_ms();
            clock.restart();
            const bool written = save(*w);
            synchronous.push_back(ms(clock));
            synchronous_cpu.push_back(thread_cpu_ms() - cpu);
            while (!commits->empty())
                commits.run_oldest()();
            if (!written) {
                std::printf("autosave: the synchronous save failed\n");
                return;
            }
        }
        char label[128];
        std::snprintf(label, sizeof label, "autosave, %s: UI thread's share, median", size.label);
        row(label, median(share), median(synchronous), "goal < 16");
        std::snprintf(label, sizeof label, "autosave, %s: the same, the thread's own processor time", size.label);
        row(label, median(share_cpu), median(synchronous_cpu), "");
        std::snprintf(label, sizeof label, "autosave, %s: of it the hand-over / the take-in", size.label);
        row(label, median(hand_over), median(take_in), "");
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // One part alone: "1mb", "line", "20mb", "preview", "resize", "font", "wrap", "autosave",
    // "clipboard", "switch" or "keys" (the real
    // program, under xvfb-run).
    const QByteArray only = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (only == "keys")
        return run_keys(argv[0]);
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    markdown::configure_markdown();
    Port port;
    tavrik_desktop::theme::apply(tavrik_desktop::preferences::Preferences {}, port);
    std::printf("%-58s %13s %13s\n", "", "plain editor", "bare edit");
    if (only.isEmpty() || only == "1mb")
        keystroke_and_first_screen();
    if (only.isEmpty() || only == "line")
        open_large("5 MB single line", single_line(5 << 20));
    // The 1 MB note beside the 20 MB one, in the same run.
    if (only.isEmpty() || only == "20mb") {
        open_large("1 MB note", mixed_markdown_note(1 << 20));
        open_large("20 MB note", mixed_markdown_note(20 << 20));
    }
    // Not at 5 MB: the preview of that note at this width is taller than
    // Qt's text layout reaches (2^23 px), past which its layout never ends.
    if (only.isEmpty() || only == "preview") {
        preview_open(1 << 20);
        preview_edits(1 << 20);
    }
    if (only.isEmpty() || only == "resize") {
        resizes("1 MB note", mixed_markdown_note(1 << 20));
        resizes("20 MB note", mixed_markdown_note(20 << 20));
    }
    if (only.isEmpty() || only == "font") {
        font_changes("1 MB note", mixed_markdown_note(1 << 20));
        font_changes("20 MB note", mixed_markdown_note(20 << 20));
    }
    if (only.isEmpty() || only == "wrap") {
        wrap_switches("1 MB note", mixed_markdown_note(1 << 20));
        wrap_switches("20 MB note", mixed_markdown_note(20 << 20));
    }
    if (only.isEmpty() || only == "autosave")
        autosave_share();
    if (only.isEmpty() || only == "clipboard")
        clipboard_keys();
    if (only.isEmpty() || only == "switch")
        switches();
    if (only.isEmpty()) {
        // A process of its own: the program makes its own QApplication.
        std::fflush(stdout);
        // On the window system it was started under: the platform set for
        // this process above would give the program an offscreen screen,
        // on which its window starts too narrow for the sidebar and the
        // page cannot start.
        QProcess keys;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (platform.isEmpty())
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        else
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLocal8Bit(platform));
        keys.setProcessEnvironment(environment);
        keys.setProcessChannelMode(QProcess::ForwardedChannels);
        keys.start(QCoreApplication::applicationFilePath(), { QStringLiteral("keys") });
        keys.waitForFinished(-1);
    }
    return 0;
}
