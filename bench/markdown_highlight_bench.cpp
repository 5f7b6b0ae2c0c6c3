// The plain Markdown editor's highlighting on notes of 10 KB, 200 KB and
// 1 MB: the first highlight (parse, query, colour every line) and one
// keystroke in the middle of the note (the document's edit, the parse from
// the old tree, the queries of the changed part and the colouring of its
// lines), beside the same keystroke in an editor without a highlighter.
// Goals: a 1 MB keystroke within 16 ms, the first highlight of 200 KB under
// 100 ms.
#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/workspace/view/markdown/highlighter.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"
#include "tavrik_desktop/workspace/view/markdown/syntax_spans.h"

#include <QtGui/QTextCursor>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include <benchmark/benchmark.h>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace::view::markdown;

namespace {

// A note of about `bytes` bytes made of a repeating section with headings,
// emphasis, links, tasks, quotes and code.
QString note(std::size_t bytes)
{
    const QString section = QStringLiteral(
        "## Section\n\nSome **bold** text, some _emphasis_, a [link](notes/other.md) and `code`.\n"
        "A second line of the paragraph with more words in it, to make it a realistic length.\n\n"
        "- [ ] an open task\n- [x] a finished task\n- a plain item\n\n> a quote\n\n"
        "```js\nconst x = 1;\n```\n\n");
    QString text = QStringLiteral("# Note\n\n");
    while (static_cast<std::size_t>(text.size()) < bytes)
        text += section;
    return text;
}

std::shared_ptr<const theme::HighlightTheme> highlight_theme()
{
    return theme::palette_theme(preferences::Accent::Pink, theme::Mode::Light).highlight;
}

void BM_FirstHighlight(benchmark::State& state)
{
    const QString text = note(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        QPlainTextEdit editor;
        editor.setPlainText(text);
        auto* highlighter = new MarkdownHighlighter(editor.document(), "markdown", LanguageRegistry::global());
        highlighter->set_theme(highlight_theme());
        benchmark::DoNotOptimize(highlighter->spans().all_spans().size());
    }
}
BENCHMARK(BM_FirstHighlight)->Arg(10 << 10)->Arg(200 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void keystrokes(benchmark::State& state, bool highlighted)
{
    QPlainTextEdit editor;
    editor.setPlainText(note(static_cast<std::size_t>(state.range(0))));
    if (highlighted) {
        auto* highlighter = new MarkdownHighlighter(editor.document(), "markdown", LanguageRegistry::global());
        highlighter->set_theme(highlight_theme());
    }
    // The highlighter prepares a large text for edits when the loop idles.
    QCoreApplication::processEvents();
    QTextCursor cursor(editor.document());
    // Inside a paragraph in the middle of the note.
    const int middle = editor.document()->characterCount() / 2;
    cursor.setPosition(editor.document()->toPlainText().indexOf(QStringLiteral("Some"), middle) + 5);
    bool insert = true;
    for (auto _ : state) {
        if (insert)
            cursor.insertText(QStringLiteral("x"));
        else
            cursor.deletePreviousChar();
        insert = !insert;
    }
}

void BM_Keystroke(benchmark::State& state) { keystrokes(state, true); }
BENCHMARK(BM_Keystroke)->Arg(10 << 10)->Arg(200 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_KeystrokeWithoutHighlighter(benchmark::State& state) { keystrokes(state, false); }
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
