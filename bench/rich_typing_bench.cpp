// Typing into the rich editor page of the real program, as a user types: a
// key sent to the widget that has the keyboard focus, to its character
// painted (the page's DOM holds it and the frame after it has been drawn),
// in notes of 8 KB, 1 MB and 5 MB. Beside it, in the same run and the same
// engine, the same keys into a bare contenteditable page holding the same
// note's lines as paragraphs: what the engine itself costs at that size;
// and that page again with the rich page's rules for long notes: every
// block under content-visibility: auto, far blocks hidden by
// content-visibility, and far blocks out of layout (BM_Bare*ItemsTyping: the
// far lines each in the nodes of the kit's list item, the nodes a far block
// holds; BM_BareOutPageItemsTyping in those of the page's own lighter item;
// BM_BareOutOwnHostTyping with the lines near the caret an editing host of
// their own, which tells what the engine's reading of the whole editing host's
// text for the input method costs at that size).
// BM_RichKeptTyping is the rich page with its far blocks kept in layout
// under content-visibility: hidden (its road before taking them out of
// layout), BM_RichAutoTyping with every block under content-visibility: auto
// (the road before that), in the same run. BM_RichPausedTyping is the rich
// page with each key after a pause of a second: every key the first after a
// pause in the typing, as the note's first key is.
// BM_RichScrolling is the note scrolled down a screen at a time, each step to
// the frame after it (and BM_RichKeptScrolling, BM_RichAutoScrolling on the
// roads before); BM_RichSelectedScrolling the same with all of the note
// selected by Ctrl+A (BM_RichSelectedShownScrolling on the road before, every
// selected block laid out). BM_RichCopy and BM_RichCut are Ctrl+C and Ctrl+X
// over all of the note, each from the key to the clipboard holding the
// note's last line (and, for a cut, the page holding no more of it); frame_ms
// is the longest the page went without a frame meanwhile (the Selected*
// cases too), and Ctrl+Z puts a cut note back between the cuts (BM_RichCopyShown,
// BM_RichCutShown on the road before), undo_ms the median from it to the
// note back (BM_RichCut/3MB also at 3 MB).
// BM_RichResizing is the window resized a step at a time, each to the page's
// frame after it.
// BM_RichAutosave/1MB is a key typed into the 1 MB note and its autosave,
// BM_RichReadUnsaved/1MB a key and then a client's read through the app
// bridge, which waits for the text to reach the disk: each iteration the
// longest UI-thread stall from the window holding the key's text to the
// save done (goal under 16 ms), read_ms the median read's answer.
// Run it under xvfb-run on a screen that fits the main window, with
// QTWEBENGINE_DISABLE_SANDBOX=1 as root:
//     xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/rich_typing_bench
// Each iteration is one key; median_ms is the median over the keys, first_ms
// the note's first key after it was opened. Goals:
// the rich page under 16 ms in the 8 KB note and under 50 ms in the 1 MB one.
// The longest UI-thread stall while the keys are typed is stall_ms, and the
// longest the program took to handle one of the page's messages meanwhile is
// message_ms (its kind in the label).
#include "markdown_note.h"
#include "program_bench.h"
#include "ui_stall.h"

#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/ai_panel/app_bridge.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "tavrik_core/ai/bridge.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int KEYS = 20;
constexpr int SCREENS = 30;
constexpr int RESIZES = 20;
constexpr int SAVES = 8;

// The benchmark's home folder, removed before the process ends.
double ms(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

bool wait_for(const std::function<bool()>& done, int limit_ms = 180000)
{
    QDeadlineTimer deadline(limit_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median and the longest of the steps timed, and the first (a note's
// first key pays for what the page does once), in milliseconds.
void report_times(benchmark::State& state, const std::vector<double>& times)
{
    state.counters["median_ms"] = median(times);
    state.counters["longest_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    state.counters["first_ms"] = times.empty() ? 0 : times.front();
}

// The longest handling of one note page message by the program's handler
// while keys are timed, and of which kind.
struct Handling {
    bool on = false;
    double longest_ms = 0;
    std::string kind;
};

Handling& handling()
{
    static Handling h;
    return h;
}

// Times the program's handling of the note page's messages.
class Recorder final : public PageMessageHandler {
public:
    explicit Recorder(std::shared_ptr<PageMessageHandler> inner) : m_inner(std::move(inner)) {}

    void web_message(Workspace& w, PageMessage m, QWidget& window) override
    {
        const std::string kind(message_type(m));
        const auto start = Clock::now();
        m_inner->web_message(w, std::move(m), window);
        const double took = ms(Clock::now() - start);
        if (handling().on && took > handling().longest_ms) {
            handling().longest_ms = took;
            handling().kind = kind;
        }
    }
    void task_web_message(Workspace& w, PageMessage m, QWidget& window) override
    {
        m_inner->task_web_message(w, std::move(m), window);
    }
    void canvas_web_message(Workspace& w, PageMessage m, QWidget& window) override
    {
        m_inner->canvas_web_message(w, std::move(m), window);
    }

private:
    std::shared_ptr<PageMessageHandler> m_inner;
};

// A script's result, waited for.
std::optional<QVariant> run_script(QWebEngineView* view, const QString& script)
{
    std::optional<QVariant> result;
    view->page()->runJavaScript(script, [&result](const QVariant& value) { result = value; });
    if (!wait_for([&] { return result.has_value(); }, 60000))
        return std::nullopt;
    return result;
}

// Watches the editable root `selector`: once the caret's block ends with
// the text expected (window.__benchExpect), the frame after the change sets
// the page's title to "painted N", which the view reports to the program.
QString watcher(const QString& selector)
{
    return QStringLiteral(R"JS((() => {
  const root = document.querySelector('%1');
  let want = null;
  let id = 0;
  const check = () => {
    if (want === null) return;
    const node = getSelection().anchorNode;
    const element = node && (node.nodeType === 3 ? node.parentElement : node);
    const block = element && element.closest('p');
    if (!block || !block.textContent.endsWith(want)) return;
    want = null;
    const painted = id;
    requestAnimationFrame(() => setTimeout(() => { document.title = 'painted ' + painted; }, 0));
  };
  window.__benchExpect = (text, n) => { want = text; id = n; };
  new MutationObserver(check).observe(root, { subtree: true, characterData: true, childList: true });
  return !!root;
})())JS")
        .arg(selector);
}

// Puts the caret at the end of the first paragraph with text, by a click on
// its last character and End, as a user would.
bool caret_to_first_paragraph(QWebEngineView* view, const QString& selector)
{
    const auto point = run_script(view, QStringLiteral(
        "(() => { const p = [...document.querySelectorAll('%1 > p')].find((e) => e.textContent.trim() !== '');"
        " if (!p) return []; p.scrollIntoView({ block: 'center' });"
        " const range = document.createRange(); range.selectNodeContents(p);"
        " const r = [...range.getClientRects()].pop(); return [r.right - 1, r.top + r.height / 2]; })()")
                                                .arg(selector));
    if (!point || point->toList().size() != 2)
        return false;
    const QVariantList at = point->toList();
    QWidget* surface = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(int(at[0].toDouble()), int(at[1].toDouble())));
    if (!wait_for([&] {
            auto focused = run_script(view, QStringLiteral("!!document.activeElement?.closest('%1')").arg(selector));
            return focused && focused->toBool() && QApplication::focusWidget();
        }, 20000))
        return false;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QCoreApplication::processEvents();
    return true;
}

// Types KEYS letters into `view` (its caret placed already), each timed from
// the key sent to the title reporting it painted; with `pause_ms`, each key
// that long after the one before (each the first key after a pause in the
// typing, the page's work at the pause done before it).
void type_keys(benchmark::State& state, QWebEngineView* view, const QString& selector, int pause_ms = 0)
{
    if (!run_script(view, watcher(selector)).value_or(false).toBool()) {
        state.SkipWithError("no editable root in the page");
        return;
    }
    if (!caret_to_first_paragraph(view, selector)) {
        state.SkipWithError("the caret could not be placed");
        return;
    }
    // Let the click's reports and the page's idle work pass.
    QDeadlineTimer settle(1500);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    std::optional<int> painted;
    const auto connection = QObject::connect(view, &QWebEngineView::titleChanged, [&painted](const QString& title) {
        if (title.startsWith(QStringLiteral("painted ")))
            painted = title.mid(8).toInt();
    });
    const QString letters = QStringLiteral("qwertyuiopasdfghjklzxcvbnm");
    QString typed;
    std::vector<double> times;
    bench_support::UiStallProbe probe;
    handling() = { true, 0, {} };
    int key = 0;
    for (auto _ : state) {
        if (pause_ms > 0 && key > 0) {
            QDeadlineTimer pause(pause_ms);
            while (!pause.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const QChar letter = letters[key % letters.size()];
        typed += letter;
        ++key;
        if (!run_script(view, QStringLiteral("window.__benchExpect(%1, %2)")
                                  .arg(QStringLiteral("'") + typed + QStringLiteral("'"))
                                  .arg(key))) {
            std::fprintf(stderr, "rich_typing_bench: no answer before key %d\n", key);
            state.SkipWithError("the page did not answer");
            break;
        }
        QWidget* focused = QApplication::focusWidget();
        if (!focused) {
            state.SkipWithError("no widget has the focus");
            break;
        }
        const auto start = Clock::now();
        QTest::keyClick(focused, letter.toLatin1());
        if (!wait_for([&] { return painted == key; }, 15000)) {
            const auto where = run_script(view, QStringLiteral(
                "(() => { const n = getSelection().anchorNode; const e = n && (n.nodeType === 3 ? n.parentElement : n);"
                " return (e?.closest('p')?.textContent ?? '(no block)').slice(-80); })()"));
            std::fprintf(stderr, "rich_typing_bench: key %d not painted; the caret's block ends \"%s\"\n", key,
                where ? where->toString().toStdString().c_str() : "(no answer)");
            state.SkipWithError("a key was not painted within 15 s");
            break;
        }
        times.push_back(ms(Clock::now() - start));
        state.SetIterationTime(times.back() / 1000);
    }
    QObject::disconnect(connection);
    report_times(state, times);
    state.counters["stall_ms"] = probe.longest_ms();
    state.counters["message_ms"] = handling().longest_ms;
    if (!handling().kind.empty())
        state.SetLabel("longest message: " + handling().kind);
    handling().on = false;
}

// The benchmarks' mixed note without its task lines: saving a note makes a
// task file per task line, which is timed by the saving benchmarks, not here.
QString note_text(qsizetype bytes)
{
    return mixed_markdown_note(bytes).replace(QStringLiteral("- [ ] "), QStringLiteral("- ")).replace(QStringLiteral("- [x] "), QStringLiteral("- "));
}

struct Size {
    const char* name;
    qsizetype bytes;
};
constexpr Size SIZES[] = { { "8KB", 8 * 1024 }, { "1MB", 1024 * 1024 }, { "5MB", 5 * 1024 * 1024 } };

std::string note_name(const Size& size)
{
    return std::string("note-") + size.name;
}

// The open window.
struct Program {
    QWidget* window = nullptr;
    Workspace* workspace = nullptr;
};

Program& program()
{
    static Program p;
    return p;
}

QWebEngineView* note_view()
{
    return program().window->findChild<QWebEngineView*>();
}

// Opens the note and waits until the page shows all of it: a long note is
// shown a piece at a time, and typing meanwhile would time the pieces.
bool open_note(const Size& size)
{
    Workspace& w = *program().workspace;
    const fs::path path = note_name(size) + ".md";
    navigation::navigate(w, Selection::Document { tavrik_notebook::NotebookPath::make(path).value() });
    if (!wait_for([&] {
            const WebEditor* page = note_page(w);
            return page && page->ready && page->visible && page->document && page->document->second == path;
        })) {
        std::fprintf(stderr, "rich_typing_bench: the page never showed %s\n", path.c_str());
        return false;
    }
    QWebEngineView* view = note_view();
    if (!view)
        return false;
    int blocks = -1;
    QDeadlineTimer still(3000);
    // A 5 MB note takes minutes on a busy machine.
    const bool shown = wait_for([&] {
        const int now = run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror')?.childElementCount ?? 0"))
                            .value_or(0)
                            .toInt();
        if (now != blocks || now == 0) {
            blocks = now;
            still.setRemainingTime(3000);
        }
        return still.hasExpired();
    }, 900000);
    if (!shown)
        std::fprintf(stderr, "rich_typing_bench: %s was still being shown (%d blocks)\n", path.c_str(), blocks);
    return shown;
}

// The page's sheet for long notes as it was: every block under
// content-visibility: auto, which the engine checks against the view on every
// frame. Put in over the page's own rule to time that rule in the same run.
const char* const EVERY_BLOCK_AUTO
    = "html[data-long-note] .milkdown .ProseMirror > * { content-visibility: auto !important; }";

// How the rich page treats a long note's far blocks: out of layout (its road
// now), or kept in layout under content-visibility: hidden (its road before).
enum class FarBlocks { Out, Kept };

// Opens the note and puts in the case's sheet (or none) and road: the same
// page for every case.
bool open_with_sheet(benchmark::State& state, const Size& size, const char* css, FarBlocks far = FarBlocks::Out)
{
    if (!open_note(size)) {
        state.SkipWithError("the note was not shown");
        return false;
    }
    run_script(note_view(), QStringLiteral("(() => { let s = document.getElementById('bench-sheet');"
        " if (!s) { s = document.createElement('style'); s.id = 'bench-sheet'; document.head.append(s); }"
        " s.textContent = '%1';"
        " document.documentElement.toggleAttribute('data-far-blocks-kept', %2);"
        " window.dispatchEvent(new Event('resize')); return true; })()")
            .arg(QString::fromUtf8(css), far == FarBlocks::Kept ? QStringLiteral("true") : QStringLiteral("false")));
    return true;
}

void rich_typing(benchmark::State& state, const Size& size, const char* css, FarBlocks far = FarBlocks::Out, int pause_ms = 0)
{
    if (open_with_sheet(state, size, css, far))
        type_keys(state, note_view(), QStringLiteral("#editor .ProseMirror"), pause_ms);
}

// How long the typing pauses before each key of BM_RichPausedTyping: past
// the page's report at a pause and its follow-ups.
constexpr int TYPING_PAUSE_MS = 1000;

// What is selected while the note is scrolled, copied or cut: nothing, all
// of it by Ctrl+A, or all of it on the road before (every block between the
// selection's ends laid out).
enum class Selected { None, All, AllShown };

// The page's longest time without a frame since the probe was started
// (again): its longest turn.
const char* const FRAME_PROBE = R"JS((() => {
  if (!window.__benchFrames) {
    window.__benchFrames = { last: performance.now(), longest: 0 };
    const step = () => {
      const frames = window.__benchFrames;
      const now = performance.now();
      frames.longest = Math.max(frames.longest, now - frames.last);
      frames.last = now;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }
  window.__benchFrames.longest = 0;
  window.__benchFrames.last = performance.now();
  return true;
})())JS";

double longest_frame_ms(QWebEngineView* view)
{
    return run_script(view, QStringLiteral("window.__benchFrames?.longest ?? -1")).value_or(-1).toDouble();
}

const QString NOTE_ROOT = QStringLiteral("#editor .ProseMirror");

// All of the note selected by Ctrl+A in the page, as a user does, on the
// road `selected`.
bool select_all(QWebEngineView* view, Selected selected)
{
    run_script(view, QStringLiteral("document.documentElement.toggleAttribute('data-selected-blocks-shown', %1)")
                         .arg(selected == Selected::AllShown ? QStringLiteral("true") : QStringLiteral("false")));
    if (!caret_to_first_paragraph(view, NOTE_ROOT))
        return false;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    return wait_for([&] {
        return run_script(view, QStringLiteral("(() => { const root = document.querySelector('%1'); const s = getSelection();"
                                               " return !!root && (root.classList.contains('tavrik-whole-selected')"
                                               " || (!s.isCollapsed && s.containsNode(root.firstElementChild, true) && s.containsNode(root.lastElementChild, true))); })()")
                                    .arg(NOTE_ROOT))
            .value_or(false)
            .toBool();
    }, 20000);
}

// Scrolls the note down a screen at a time from its top, each step timed
// from the scroll to the frame after it (the title set then).
void rich_scrolling(benchmark::State& state, const Size& size, const char* css, FarBlocks far = FarBlocks::Out,
    Selected selected = Selected::None)
{
    if (!open_with_sheet(state, size, css, far))
        return;
    QWebEngineView* view = note_view();
    if (selected != Selected::None && !select_all(view, selected)) {
        state.SkipWithError("all of the note was not selected");
        return;
    }
    run_script(view, QStringLiteral("window.scrollTo(0, 0)"));
    QDeadlineTimer settle(1500);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::optional<int> shown;
    const auto connection = QObject::connect(view, &QWebEngineView::titleChanged, [&shown](const QString& title) {
        if (title.startsWith(QStringLiteral("scrolled ")))
            shown = title.mid(9).toInt();
    });
    std::vector<double> times;
    int step = 0;
    run_script(view, QString::fromUtf8(FRAME_PROBE));
    for (auto _ : state) {
        ++step;
        const auto start = Clock::now();
        run_script(view, QStringLiteral("(() => { window.scrollBy(0, innerHeight);"
            " requestAnimationFrame(() => setTimeout(() => { document.title = 'scrolled %1'; }, 0)); return true; })()")
                             .arg(step));
        if (!wait_for([&] { return shown == step; }, 15000)) {
            state.SkipWithError("a scroll was not shown within 15 s");
            break;
        }
        times.push_back(ms(Clock::now() - start));
        state.SetIterationTime(times.back() / 1000);
    }
    QObject::disconnect(connection);
    report_times(state, times);
    state.counters["frame_ms"] = longest_frame_ms(view);
    run_script(view, QStringLiteral("document.documentElement.removeAttribute('data-selected-blocks-shown')"));
}

// The note's last line with text, which a whole copy ends with.
QString last_line(const Size& size)
{
    const QStringList lines = note_text(size.bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (!line->startsWith(QStringLiteral("<!--")))
            return line->trimmed();
    }
    return {};
}

enum class Clip { Copy, Cut };

// Ctrl+C or Ctrl+X over all of the note, each timed from the key to the
// clipboard holding the note's last line (and, for a cut, the page holding
// one block); a cut note is put back by Ctrl+Z between the iterations.
void rich_clip(benchmark::State& state, const Size& size, Clip clip, Selected selected)
{
    if (!open_with_sheet(state, size, ""))
        return;
    QWebEngineView* view = note_view();
    const QString last = last_line(size);
    const auto blocks = [&] {
        return run_script(view, QStringLiteral("document.querySelector('%1')?.childElementCount ?? 0").arg(NOTE_ROOT)).value_or(0).toInt();
    };
    const int whole = blocks();
    std::vector<double> times;
    std::vector<double> undo_times; // Ctrl+Z after each cut, to the note back
    double frame = 0;
    bool undone = true;
    bench_support::UiStallProbe probe;
    for (auto _ : state) {
        if (!undone) {
            state.SetIterationTime(0);
            continue;
        }
        if (!select_all(view, selected)) {
            state.SkipWithError("all of the note was not selected");
            break;
        }
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QDeadlineTimer settle(500);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        run_script(view, QString::fromUtf8(FRAME_PROBE));
        probe.restart();
        const auto start = Clock::now();
        QTest::keyClick(QApplication::focusWidget(), clip == Clip::Copy ? Qt::Key_C : Qt::Key_X, Qt::ControlModifier);
        const bool done = wait_for([&] {
            return QGuiApplication::clipboard()->text().trimmed().endsWith(last) && (clip == Clip::Copy || blocks() <= 2);
        }, 60000);
        if (!done) {
            state.SkipWithError("the clipboard did not get the note within 60 s");
            break;
        }
        times.push_back(ms(Clock::now() - start));
        state.SetIterationTime(times.back() / 1000);
        frame = std::max(frame, longest_frame_ms(view));
        if (clip == Clip::Cut) {
            const auto undo_start = Clock::now();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
            // A note not put back ends the cuts: the times so far stand,
            // and `undone` tells.
            undone = wait_for([&] { return blocks() >= whole; }, 120000);
            if (undone)
                undo_times.push_back(ms(Clock::now() - undo_start));
        }
    }
    report_times(state, times);
    state.counters["frame_ms"] = frame;
    state.counters["stall_ms"] = probe.longest_ms();
    if (clip == Clip::Cut) {
        state.counters["undone"] = undone ? 1 : 0;
        if (!undo_times.empty()) {
            std::sort(undo_times.begin(), undo_times.end());
            state.counters["undo_ms"] = undo_times[undo_times.size() / 2];
        }
    }
    run_script(view, QStringLiteral("document.documentElement.removeAttribute('data-selected-blocks-shown')"));
}

// The note's lines, each a paragraph of a bare editable page, with the sheet
// `css`: the rich page's rules for a long note's blocks, to tell their cost
// in this engine from the page's own. With far lines as items, the lines
// after the first 200 (those the sheets take out of layout) are each held in
// the nodes of a list item: the kit's (its wrappers and its bullet's
// picture) or the page's own lighter item: what the nodes inside far blocks
// cost. No text between the blocks, as in the rich page: a line break
// between blocks is a text node of its own, and with one after each line
// the bare pages cost this engine several times as much per key (the far
// items twice the far paragraphs), a cost the rich page does not have.
enum class FarLines { Paragraphs, KitItems, PageItems };

// Which element is the editing host the caret types in: the page's whole
// editable root, or an element holding only the first 200 lines (the rest
// after it, not editable). After each key and before each frame the engine
// reads the whole text of the caret's editing host for the input method,
// walking every block of it, laid out or not: the two tell that walk's cost
// at the note's size.
enum class EditingHost { WholeNote, NearLines };

constexpr int NEAR_LINES = 200;

QString bare_page(const Size& size, const char* css, FarLines far = FarLines::Paragraphs,
    EditingHost host = EditingHost::WholeNote)
{
    QString body;
    int lines = 0;
    for (const QString& line : note_text(size.bytes).split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty())
            continue;
        const QString paragraph = QStringLiteral("<p>") + line.toHtmlEscaped() + QStringLiteral("</p>");
        const bool far_line = ++lines > NEAR_LINES;
        if (host == EditingHost::NearLines && lines == NEAR_LINES + 1)
            body += QStringLiteral("</div>");
        if (far_line && far == FarLines::KitItems)
            body += QStringLiteral("<div><li><div contenteditable=\"false\"><span><svg width=\"24\" height=\"24\">"
                                   "<circle cx=\"12\" cy=\"12\" r=\"3\"></circle></svg></span></div><div><div>")
                + paragraph + QStringLiteral("</div></div></li></div>");
        else if (far_line && far == FarLines::PageItems)
            body += QStringLiteral("<div><li><div contenteditable=\"false\"><span></span></div><div>") + paragraph
                + QStringLiteral("</div></li></div>");
        else
            body += paragraph;
    }
    if (host == EditingHost::NearLines && lines <= NEAR_LINES)
        body += QStringLiteral("</div>");
    const QString style = QStringLiteral("<style>") + QString::fromUtf8(css) + QStringLiteral("</style>");
    const QString root = host == EditingHost::NearLines
        ? QStringLiteral("<div id=\"bare\" contenteditable=\"false\"><div id=\"near\" contenteditable=\"true\">")
        : QStringLiteral("<div id=\"bare\" contenteditable=\"true\">");
    return QStringLiteral("<!doctype html><html><head>") + style + QStringLiteral("</head><body>") + root + body
        + QStringLiteral("</div></body></html>");
}

void bare_typing(benchmark::State& state, const Size& size, const char* css, FarLines far, EditingHost host)
{
    QWebEngineView view;
    view.resize(1024, 752);
    view.show();
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&loaded](bool) { loaded = true; });
    // From a file: setHtml takes at most 2 MB.
    const fs::path file = bench_support::program_home()
        / (std::string("bare-") + size.name + ".html");
    std::ofstream(file, std::ios::binary) << bare_page(size, css, far, host).toStdString();
    view.load(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    if (!wait_for([&] { return loaded; })) {
        state.SkipWithError("the bare page did not load");
        return;
    }
    view.activateWindow();
    QApplication::setActiveWindow(&view);
    type_keys(state, &view, host == EditingHost::NearLines ? QStringLiteral("#near") : QStringLiteral("#bare"));
    // Back to the program's window for the next rich case.
    program().window->activateWindow();
    QApplication::setActiveWindow(program().window);
}

struct BareSheet {
    const char* name;
    const char* css;
    FarLines far = FarLines::Paragraphs;
    EditingHost host = EditingHost::WholeNote;
};
constexpr BareSheet BARE_SHEETS[] = {
    { "BM_BareTyping/", "" },
    // Every paragraph under content-visibility: auto (the rich page before).
    { "BM_BareContainedTyping/", "#bare > * { content-visibility: auto; contain-intrinsic-size: auto 2.5em; }" },
    // Far paragraphs hidden, those near the caret shown (the rich page's road
    // before).
    { "BM_BareHiddenTyping/",
        "#bare > * { content-visibility: hidden; contain-intrinsic-size: auto 2.5em; }"
        " #bare > :nth-child(-n+200) { content-visibility: visible; }" },
    // Far paragraphs out of layout, those near the caret shown (the rich page
    // now).
    { "BM_BareOutTyping/", "#bare > :nth-child(n+201) { display: none; }" },
    // The two roads before and now, the far lines held in a list item's nodes.
    { "BM_BareHiddenItemsTyping/",
        "#bare > * { content-visibility: hidden; contain-intrinsic-size: auto 2.5em; }"
        " #bare > :nth-child(-n+200) { content-visibility: visible; }",
        FarLines::KitItems },
    { "BM_BareOutItemsTyping/", "#bare > :nth-child(n+201) { display: none; }", FarLines::KitItems },
    // Far lines out of layout in the page's own list item (no picture in
    // the label, the content in the item's second box).
    { "BM_BareOutPageItemsTyping/", "#bare > :nth-child(n+201) { display: none; }", FarLines::PageItems },
    // As BM_BareOutTyping, the first 200 lines an editing host of their own:
    // the caret's host holds only them.
    { "BM_BareOutOwnHostTyping/", "#bare > :nth-child(n+2) { display: none; }", FarLines::Paragraphs,
        EditingHost::NearLines },
};

// The program's window resized with the note open, between two widths a
// step at a time, each step timed from the resize to the page's frame after
// its resize event (the title set then); the longest UI-thread stall over
// the steps is stall_ms.
void rich_resizing(benchmark::State& state, const Size& size)
{
    if (!open_with_sheet(state, size, ""))
        return;
    QWebEngineView* view = note_view();
    QWidget* window = program().window;
    run_script(view, QStringLiteral("(() => { addEventListener('resize', () => { const w = innerWidth;"
        " requestAnimationFrame(() => setTimeout(() => { document.title = 'resized ' + w; }, 0)); });"
        " return true; })()"));
    const QSize wide = window->size();
    const QSize narrow(wide.width() - 240, wide.height() - 60);
    QDeadlineTimer settle(1500);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QString title;
    const auto connection = QObject::connect(view, &QWebEngineView::titleChanged, [&title](const QString& t) {
        if (t.startsWith(QStringLiteral("resized ")))
            title = t;
    });
    std::vector<double> times;
    bench_support::UiStallProbe probe;
    int step = 0;
    for (auto _ : state) {
        const QString before = title;
        const auto start = Clock::now();
        window->resize(++step % 2 ? narrow : wide);
        if (!wait_for([&] { return title != before; }, 15000)) {
            state.SkipWithError("a resize was not shown within 15 s");
            break;
        }
        times.push_back(ms(Clock::now() - start));
        state.SetIterationTime(times.back() / 1000);
        // The next step after the page is still again.
        QDeadlineTimer rest(200);
        while (!rest.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QObject::disconnect(connection);
    window->resize(wide);
    report_times(state, times);
    state.counters["stall_ms"] = probe.longest_ms();
}

// What ends the unsaved text of a BM_RichSave case: the autosave, or a
// client's read of the note through the app bridge (prepare_content, as the
// MCP server's read_note asks), which waits for the text to reach the disk.
enum class SaveBy { Autosave, Read };

// A key typed into the note, and once the window holds the page's text the
// save it leads to: the longest UI-thread stall from then to the text on disk
// (stall_ms, and own_ms less the waits for a processor, ran_ms the part of it
// the thread ran), each iteration's (median_ms, longest_ms) being that stall;
// read_ms is the median time from a client's read to its answer.
void rich_save(benchmark::State& state, const Size& size, SaveBy by)
{
    if (!open_with_sheet(state, size, ""))
        return;
    QWebEngineView* view = note_view();
    if (!caret_to_first_paragraph(view, NOTE_ROOT)) {
        state.SkipWithError("the caret could not be placed");
        return;
    }
    Workspace& w = *program().workspace;
    // The page's own answer to a typed key, then the window's take of it.
    const auto settle = [](int ms_) {
        QDeadlineTimer settled(ms_);
        while (!settled.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    settle(1500);
    if (!wait_for([&] { return !has_unsaved_editor(w); }, 60000)) {
        state.SkipWithError("the note stayed unsaved before the keys");
        return;
    }
    auto bridge = std::make_shared<tavrik_core::ai::bridge::AppBridge>(nullptr, std::chrono::seconds(60));
    bridge->enable();
    std::vector<double> stalls;
    std::vector<double> reads;
    double own = 0;
    double ran = 0;
    bench_support::UiStallProbe probe;
    const QString letters = QStringLiteral("qwertyuiopasdfghjklzxcvbnm");
    int key = 0;
    for (auto _ : state) {
        const std::string before = w.session->editor()->text;
        QTest::keyClick(QApplication::focusWidget(), letters[key++ % letters.size()].toLatin1());
        if (!wait_for([&] { return w.session->editor()->text != before; }, 20000)) {
            state.SkipWithError("the page did not hand the key over");
            break;
        }
        probe.restart();
        const auto start = Clock::now();
        std::optional<double> answered;
        std::thread reader;
        std::atomic<bool> replied { false };
        if (by == SaveBy::Read)
            reader = std::thread([&] {
                tavrik_common::Json command = tavrik_common::Json::object();
                command["action"] = "prepare_content";
                command["parameters"] = tavrik_common::Json::object();
                (void)bridge->request(std::move(command));
                replied = true;
            });
        const bool saved = wait_for([&] {
            if (by == SaveBy::Read) {
                if (auto command = bridge->next_command())
                    ai_panel::answer_ai(w, bridge, std::move(*command));
                if (!answered && replied)
                    answered = ms(Clock::now() - start);
            }
            return !has_unsaved_editor(w) && (by == SaveBy::Autosave || answered);
        }, 60000);
        if (reader.joinable())
            reader.join();
        if (!saved) {
            state.SkipWithError("the text was not saved within 60 s");
            break;
        }
        // The redraws and answers the save's end leads to.
        settle(300);
        stalls.push_back(probe.longest_ms());
        if (probe.longest_own_ms() > own) {
            own = probe.longest_own_ms();
            ran = probe.longest_own_ran_ms();
        }
        if (answered)
            reads.push_back(*answered);
        state.SetIterationTime(stalls.back() / 1000);
    }
    bridge->close();
    report_times(state, stalls);
    state.counters["stall_ms"] = stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
    state.counters["own_ms"] = own;
    state.counters["ran_ms"] = ran;
    if (!reads.empty())
        state.counters["read_ms"] = median(reads);
}

void write_notebook(const fs::path& root)
{
    for (const Size& size : SIZES)
        std::ofstream(root / (note_name(size) + ".md"), std::ios::binary)
            << note_text(size.bytes).toStdString();
}

void register_benchmarks()
{
    for (const Size& size : SIZES) {
        benchmark::RegisterBenchmark((std::string("BM_RichTyping/") + size.name).c_str(),
            [&size](benchmark::State& s) { rich_typing(s, size, ""); })
            ->UseManualTime()->Iterations(KEYS)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_RichPausedTyping/") + size.name).c_str(),
            [&size](benchmark::State& s) { rich_typing(s, size, "", FarBlocks::Out, TYPING_PAUSE_MS); })
            ->UseManualTime()->Iterations(KEYS)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_RichKeptTyping/") + size.name).c_str(),
            [&size](benchmark::State& s) { rich_typing(s, size, "", FarBlocks::Kept); })
            ->UseManualTime()->Iterations(KEYS)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_RichAutoTyping/") + size.name).c_str(),
            [&size](benchmark::State& s) { rich_typing(s, size, EVERY_BLOCK_AUTO, FarBlocks::Kept); })
            ->UseManualTime()->Iterations(KEYS)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_RichScrolling/") + size.name).c_str(),
            [&size](benchmark::State& s) { rich_scrolling(s, size, ""); })
            ->UseManualTime()->Iterations(SCREENS)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_RichKeptScrolling/") + size.name).c_str(),
            [&size](benchmark::State& s) { rich_scrolling(s, size, "", FarBlocks::Kept); })
            ->UseManualTime()->Iterations(SCREENS)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_RichAutoScrolling/") + size.name).c_str(),
            [&size](benchmark::State& s) { rich_scrolling(s, size, EVERY_BLOCK_AUTO, FarBlocks::Kept); })
            ->UseManualTime()->Iterations(SCREENS)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_RichResizing/") + size.name).c_str(),
            [&size](benchmark::State& s) { rich_resizing(s, size); })
            ->UseManualTime()->Iterations(RESIZES)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_RichSelectedScrolling/") + size.name).c_str(),
            [&size](benchmark::State& s) { rich_scrolling(s, size, "", FarBlocks::Out, Selected::All); })
            ->UseManualTime()->Iterations(SCREENS)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_RichSelectedShownScrolling/") + size.name).c_str(),
            [&size](benchmark::State& s) { rich_scrolling(s, size, "", FarBlocks::Out, Selected::AllShown); })
            ->UseManualTime()->Iterations(SCREENS)->Unit(benchmark::kMillisecond);
        const struct {
            const char* name;
            Clip clip;
            Selected selected;
        } clips[] = { { "BM_RichCopy/", Clip::Copy, Selected::All }, { "BM_RichCopyShown/", Clip::Copy, Selected::AllShown },
            { "BM_RichCut/", Clip::Cut, Selected::All }, { "BM_RichCutShown/", Clip::Cut, Selected::AllShown } };
        for (const auto& clip : clips)
            benchmark::RegisterBenchmark((std::string(clip.name) + size.name).c_str(),
                [&size, clip](benchmark::State& s) { rich_clip(s, size, clip.clip, clip.selected); })
                ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
        if (size.bytes == 1024 * 1024) {
            benchmark::RegisterBenchmark("BM_RichAutosave/1MB", [&size](benchmark::State& s) { rich_save(s, size, SaveBy::Autosave); })
                ->UseManualTime()->Iterations(SAVES)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_RichReadUnsaved/1MB", [&size](benchmark::State& s) { rich_save(s, size, SaveBy::Read); })
                ->UseManualTime()->Iterations(SAVES)->Unit(benchmark::kMillisecond);
        }
        if (size.bytes == 1024 * 1024) {
            // The cut of all and its undo at 3 MB, between the two sizes.
            static constexpr Size THREE_MB { "3MB", 3 * 1024 * 1024 };
            benchmark::RegisterBenchmark("BM_RichCut/3MB",
                [](benchmark::State& s) { rich_clip(s, THREE_MB, Clip::Cut, Selected::All); })
                ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
        }
        for (const BareSheet& sheet : BARE_SHEETS)
            benchmark::RegisterBenchmark((std::string(sheet.name) + size.name).c_str(),
                [&size, &sheet](benchmark::State& s) { bare_typing(s, size, sheet.css, sheet.far, sheet.host); })
                ->UseManualTime()->Iterations(KEYS)->Unit(benchmark::kMillisecond);
    }
}

bool attach(QWidget* window)
{
    Program& p = program();
    p.window = window;
    p.workspace = bench_support::take_window(window);
    return p.workspace != nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    bench_support::ProgramBench bench;
    bench.name = "rich_typing_bench";
    bench.write_notebook = write_notebook;
    bench.opened = [](Workspace& workspace) {
        // The program's handlers stay; the recorder only times them.
        auto& handler = workspace.wiring().page_handler;
        handler = std::make_shared<Recorder>(std::move(handler));
    };
    bench.attach = attach;
    bench.attach_failure = "the window did not come up";
    bench.register_benchmarks = register_benchmarks;
    return bench_support::run_in_program(argc, argv, bench);
}
