// The plain Markdown editor's highlighting on notes of 10 KB, 200 KB and
// 1 MB:
// - the first highlight of the whole note (parse, query, colour every line),
//   in the slices the highlighter works in until nothing is left;
// - the first screen: setting the note's text in an editor whose highlighter
//   is told the screen in view, to that screen coloured (a parse of the
//   note's beginning), beside setting the same text without a highlighter;
// - one keystroke in the middle of the note (the document's edit and the
//   highlighter's share of it), and the keystroke to its line highlighted
//   again (the parse from the old tree, the queries of the changed part and
//   the colouring of its lines), beside the keystroke without a highlighter;
// - a fence opened at the top of the note and closed again, by turns, to the
//   note highlighted again: every line below it changes.
// The first highlight and the cases to highlighted also count the longest
// turn of the event loop in them (longest_turn_ms), the keystroke's own
// included: what a user typing meanwhile would wait for.
// Goals: a 1 MB keystroke within 8 ms; the first screen of 1 MB within 50 ms
// more than the text alone; no turn over 16 ms.
#include "markdown_note.h"
#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/workspace/view/markdown/highlighter.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"
#include "tavrik_desktop/workspace/view/markdown/syntax_spans.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace::view::markdown;

namespace {

std::shared_ptr<const theme::HighlightTheme> highlight_theme()
{
    return theme::palette_theme(preferences::Accent::Pink, theme::Mode::Light).highlight;
}

// Runs the highlighter's slices until nothing is left; the longest turn of
// the event loop meanwhile, in ms.
double settle(const MarkdownHighlighter& highlighter)
{
    double longest = 0;
    while (highlighter.spans().pending()) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        longest = std::max(longest, static_cast<double>(turn.nsecsElapsed()) / 1e6);
    }
    return longest;
}

void BM_FirstHighlight(benchmark::State& state)
{
    const QString text = mixed_markdown_note(state.range(0));
    double longest = 0;
    for (auto _ : state) {
        QPlainTextEdit editor;
        editor.setPlainText(text);
        auto* highlighter = new MarkdownHighlighter(editor.document(), "markdown", LanguageRegistry::global());
        highlighter->set_theme(highlight_theme());
        longest = std::max(longest, settle(*highlighter));
        benchmark::DoNotOptimize(highlighter->spans().all_spans().size());
    }
    state.counters["longest_turn_ms"] = longest;
}
BENCHMARK(BM_FirstHighlight)->Arg(10 << 10)->Arg(200 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void first_screen(benchmark::State& state, bool highlighted)
{
    const QString text = mixed_markdown_note(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto editor = std::make_unique<QPlainTextEdit>();
        editor->resize(1100, 800);
        MarkdownHighlighter* highlighter = nullptr;
        if (highlighted) {
            highlighter = new MarkdownHighlighter(editor->document(), "markdown", LanguageRegistry::global());
            highlighter->set_theme(highlight_theme());
            // About the lines of an 800 px screen and one more below.
            highlighter->show_range(0, 6000);
        }
        state.ResumeTiming();
        editor->setPlainText(text);
        if (highlighted && editor->document()->firstBlock().layout()->formats().isEmpty())
            state.SkipWithError("the first screen is not coloured");
        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}
void BM_FirstScreen(benchmark::State& state) { first_screen(state, true); }
BENCHMARK(BM_FirstScreen)->Arg(200 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
void BM_FirstScreenWithoutHighlighter(benchmark::State& state) { first_screen(state, false); }
BENCHMARK(BM_FirstScreenWithoutHighlighter)->Arg(200 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

enum class Typed { Letter, Fence };

void keystrokes(benchmark::State& state, bool highlighted, bool to_highlighted, Typed typed = Typed::Letter)
{
    QPlainTextEdit editor;
    editor.resize(1100, 800);
    editor.setPlainText(mixed_markdown_note(state.range(0)));
    MarkdownHighlighter* highlighter = nullptr;
    if (highlighted) {
        highlighter = new MarkdownHighlighter(editor.document(), "markdown", LanguageRegistry::global());
        highlighter->set_theme(highlight_theme());
        settle(*highlighter);
    }
    QTextCursor cursor(editor.document());
    // Inside a paragraph in the middle of the note, in view.
    const int middle = editor.document()->characterCount() / 2;
    cursor.setPosition(editor.document()->toPlainText().indexOf(QStringLiteral("Some"), middle) + 5);
    if (highlighter)
        highlighter->show_range(cursor.block().position() - 3000, cursor.block().position() + 3000);
    QTextCursor top(editor.document());
    bool insert = true;
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer key;
        key.start();
        if (typed == Typed::Fence) {
            top.setPosition(0);
            if (insert) {
                top.insertText(QStringLiteral("```\n"));
            } else {
                top.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 4);
                top.removeSelectedText();
            }
        } else if (insert) {
            cursor.insertText(QStringLiteral("x"));
        } else {
            cursor.deletePreviousChar();
        }
        longest = std::max(longest, static_cast<double>(key.nsecsElapsed()) / 1e6);
        insert = !insert;
        if (to_highlighted && highlighter)
            longest = std::max(longest, settle(*highlighter));
    }
    if (to_highlighted)
        state.counters["longest_turn_ms"] = longest;
}

void BM_Keystroke(benchmark::State& state) { keystrokes(state, true, false); }
BENCHMARK(BM_Keystroke)->Arg(10 << 10)->Arg(200 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_KeystrokeToHighlighted(benchmark::State& state) { keystrokes(state, true, true); }
BENCHMARK(BM_KeystrokeToHighlighted)->Arg(10 << 10)->Arg(200 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_FenceToHighlighted(benchmark::State& state) { keystrokes(state, true, true, Typed::Fence); }
BENCHMARK(BM_FenceToHighlighted)->Arg(200 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_KeystrokeWithoutHighlighter(benchmark::State& state) { keystrokes(state, false, false); }
BENCHMARK(BM_KeystrokeWithoutHighlighter)->Arg(10 << 10)->Arg(200 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    configure_markdown();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
