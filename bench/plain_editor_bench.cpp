// The plain Markdown editor at real sizes: the note view's plain body (the
// Markdown fallback, in the markdown mode) in a 1100×800 window on the
// offscreen platform, beside a bare QPlainTextEdit of the same size given the
// same text in the same run. One run of each, printed as a table:
// - open: from the workspace's change (the note already read) to the text
//   painted, for a 20 MB note and a 5 MB single-line note; then the longest
//   gap between two ticks of a 1 ms timer on the UI thread until the text is
//   all in and highlighted. Goals: painted under 2 s, no gap over 100 ms.
// - a keystroke in the middle of a 1 MB note: the key event's handling
//   (the edit, the highlighter's share, the workspace taking the text), and
//   to the edited line highlighted. Goal: the keystroke under 8 ms.
// - the first highlight of a 1 MB note's screen: to its first heading
//   painted in colour. Goal: under 50 ms.
#include "markdown_note.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/view/markdown/highlighter.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"
#include "tavrik_desktop/workspace/view/markdown/syntax_spans.h"
#include "tavrik_desktop/workspace/view/note/note_view.h"

#include "fixture.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QTextBlock>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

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
// most `limit_ms`), and how long that took.
std::pair<double, double> longest_gap(const std::function<bool()>& busy, double limit_ms)
{
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer since;
    since.start();
    double longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, ms(since));
        since.restart();
    });
    probe.start(1);
    while (busy() && ms(clock) < limit_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    longest = std::max(longest, ms(since));
    return { longest, ms(clock) };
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
        navigation::navigate(*workspace, testing::document("a.md"));
        workspace->pages.markdown_fallback = true;
        workspace->pages.mode = tavrik_desktop::preferences::EditorMode::Markdown;
        window = std::make_unique<QWidget>();
        window->resize(WINDOW);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* view = note::note_view(*workspace, nullptr, window.get());
        layout->addWidget(view);
        note::apply_note_facts(view, { false, false });
        window->show();
        QCoreApplication::processEvents();
        source = window->findChild<QPlainTextEdit*>(QStringLiteral("note-source-input"));
        source->viewport()->installEventFilter(&watch);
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
    const auto [gap, took] = longest_gap([&] { return plain.busy(); }, 180000);
    char label[128];
    std::snprintf(label, sizeof label, "open %s: to text painted", name);
    row(label, painted, bare_open, "goal < 2000");
    std::snprintf(label, sizeof label, "open %s: longest UI gap after painted", name);
    row(label, gap, bare_gap, "goal < 100");
    std::snprintf(label, sizeof label, "open %s: all in and highlighted after painted", name);
    row(label, took, 0, plain.busy() ? "(not done)" : "");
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

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    markdown::configure_markdown();
    Port port;
    tavrik_desktop::theme::apply(tavrik_desktop::preferences::Preferences {}, port);
    // One part alone: "1mb", "line" or "20mb".
    const QByteArray only = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    std::printf("%-58s %13s %13s\n", "", "plain editor", "bare edit");
    if (only.isEmpty() || only == "1mb")
        keystroke_and_first_screen();
    if (only.isEmpty() || only == "line")
        open_large("5 MB single line", single_line(5 << 20));
    if (only.isEmpty() || only == "20mb")
        open_large("20 MB note", mixed_markdown_note(20 << 20));
    return 0;
}
