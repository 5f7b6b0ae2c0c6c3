// The plain Markdown editor's highlighter: keeps the SyntaxSpans of a text
// document up to date on every change of its contents and colours each
// block from them with the highlight theme's styles. A capture without a
// style of its own takes that of its shorter name ("emphasis.strong" falls
// back to "emphasis"); one with neither stays plain.
//
// A change is parsed and painted for a few milliseconds on the spot, the
// rest in slices when the event loop is idle (a long note is parsed, and
// a long stretch painted, on another thread meanwhile). Only the blocks in view are
// coloured (colouring a block lays it out again), so a large note costs
// what its screen costs; a block scrolled into view is coloured then. Lines
// longer than SyntaxSpans::LONGEST_INJECTION stay plain.
//
// UI thread only.
#pragma once

#include <QtGui/QSyntaxHighlighter>

#include <limits>
#include <memory>
#include <string_view>

class QTextBlock;
class QTextDocument;
class QTimer;

namespace tavrik_desktop::theme {
struct HighlightTheme;
}

namespace tavrik_desktop::workspace::view::markdown {

class LanguageRegistry;
class SyntaxSpans;

// The `length` characters of `document` from `position` as a cursor's
// selection holds them, paragraph separators as line feeds.
QString selected_text_at(const QTextDocument& document, int position, int length);
// The same as toPlainText() gives them: line separators as line feeds too,
// no-break spaces as spaces. A typed edit applied to a kept copy of the text
// uses it.
QString plain_text_at(const QTextDocument& document, int position, int length);

class MarkdownHighlighter final : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // Highlights `document` (and is owned by it) as the language `language`
    // of `registry`; with no such language the text stays plain.
    MarkdownHighlighter(QTextDocument* document, std::string_view language, const LanguageRegistry& registry);
    ~MarkdownHighlighter() override;

    // The styles to paint with; repaints everything.
    void set_theme(std::shared_ptr<const theme::HighlightTheme> theme);
    const SyntaxSpans& spans() const { return *m_spans; }

    // The capture painted at `position` of the document, or empty.
    std::string_view capture_at(int position) const;

    // The part of the document in view, [from, to) in positions: coloured
    // now where its spans are ready, and painted before the rest. Until it
    // is told, the whole document counts as in view.
    void show_range(int from, int to);

protected:
    void highlightBlock(const QString& text) override;

private:
    void contents_changed(int position, int removed, int added);
    void build_formats();
    // Works on the spans until `budget` ms have passed, colours what was
    // painted, and leaves the rest to a later slice.
    void run(int budget);
    void schedule();
    void colour(int from, int to);
    bool in_view(const QTextBlock& block) const;
    // Time for the spans on a keystroke, and in each later slice.
    static constexpr int EDIT_BUDGET_MS = 1;
    static constexpr int SLICE_BUDGET_MS = 12;
    // How often a parse on another thread is looked at.
    static constexpr int WAITING_POLL_MS = 4;

    std::unique_ptr<SyntaxSpans> m_spans;
    std::shared_ptr<const theme::HighlightTheme> m_theme;
    std::vector<QTextCharFormat> m_formats;
    bool m_repainting = false;
    // The next slice.
    QTimer* m_slice = nullptr;
    bool m_fresh_text = false;
    int m_revision = -1;
    int m_length = 0;
    int m_view_from = 0;
    int m_view_to = std::numeric_limits<int>::max();
};

} // namespace tavrik_desktop::workspace::view::markdown
