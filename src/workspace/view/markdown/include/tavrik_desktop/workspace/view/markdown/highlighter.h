// The plain Markdown editor's highlighter: keeps the SyntaxSpans of a text
// document up to date on every change of its contents and colours each
// block from them with the highlight theme's styles. A capture without a
// style of its own takes that of its shorter name ("emphasis.strong" falls
// back to "emphasis"); one with neither stays plain.
//
// UI thread only.
#pragma once

#include <QtGui/QSyntaxHighlighter>

#include <memory>
#include <string_view>

class QTextDocument;

namespace tavrik_desktop::theme {
struct HighlightTheme;
}

namespace tavrik_desktop::workspace::view::markdown {

class LanguageRegistry;
class SyntaxSpans;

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

protected:
    void highlightBlock(const QString& text) override;

private:
    void contents_changed(int position, int removed, int added);
    void build_formats();
    // After a large text arrived: prepares the spans for edits once the
    // event loop is idle, so the first keystroke does not pay for it.
    void schedule_preparation();
    static constexpr int PREPARE_FROM = 64 * 1024;

    std::unique_ptr<SyntaxSpans> m_spans;
    std::shared_ptr<const theme::HighlightTheme> m_theme;
    std::vector<QTextCharFormat> m_formats;
    bool m_repainting = false;
    bool m_preparation_posted = false;
    int m_revision = -1;
    int m_length = 0;
};

} // namespace tavrik_desktop::workspace::view::markdown
