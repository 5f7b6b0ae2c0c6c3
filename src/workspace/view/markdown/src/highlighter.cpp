#include "tavrik_desktop/workspace/view/markdown/highlighter.h"

#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"
#include "tavrik_desktop/workspace/view/markdown/syntax_spans.h"

#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtCore/QTimer>
#include <QtGui/QTextDocument>

namespace tavrik_desktop::workspace::view::markdown {

MarkdownHighlighter::MarkdownHighlighter(
    QTextDocument* document, std::string_view language, const LanguageRegistry& registry)
    : QSyntaxHighlighter(static_cast<QObject*>(document))
    , m_spans(std::make_unique<SyntaxSpans>(registry.find(language), registry))
{
    // A document reports its changes only once it has a layout (an editor's
    // document already has its own). Connected before the highlighter's own
    // reaction, so the spans are current when the changed blocks are coloured.
    document->documentLayout();
    connect(document, &QTextDocument::contentsChange, this, &MarkdownHighlighter::contents_changed);
    m_spans->update(document->toPlainText());
    m_length = document->characterCount();
    m_revision = document->revision();
    setDocument(document);
    schedule_preparation();
}

void MarkdownHighlighter::schedule_preparation()
{
    // Large texts only: for a small one the first edit is cheap anyway.
    if (m_preparation_posted || m_length < PREPARE_FROM)
        return;
    m_preparation_posted = true;
    QTimer::singleShot(0, this, [this] {
        m_preparation_posted = false;
        m_spans->prepare_for_edits();
    });
}

MarkdownHighlighter::~MarkdownHighlighter() = default;

void MarkdownHighlighter::set_theme(std::shared_ptr<const theme::HighlightTheme> theme)
{
    m_theme = std::move(theme);
    build_formats();
    rehighlight();
}

void MarkdownHighlighter::build_formats()
{
    m_formats.clear();
    for (const std::string& name : m_spans->capture_names()) {
        QTextCharFormat format;
        const theme::HighlightStyle* style = nullptr;
        std::string_view capture = name;
        while (m_theme && !style) {
            style = m_theme->syntax.style(capture);
            const auto dot = capture.rfind('.');
            if (style || dot == std::string_view::npos)
                break;
            capture = capture.substr(0, dot);
        }
        if (style) {
            if (style->color)
                format.setForeground(theme::to_qcolor(*style->color));
            if (style->font_weight)
                format.setFontWeight(*style->font_weight);
            if (style->font_style)
                format.setFontItalic(*style->font_style != theme::FontStyle::Normal);
        }
        m_formats.push_back(format);
    }
}

void MarkdownHighlighter::contents_changed(int position, int removed, int added)
{
    QTextDocument* doc = document();
    if (m_repainting || !doc)
        return;
    // Colouring a block reports it as changed with equal counts and no new
    // revision; only real edits are parsed again.
    if (removed == added && doc->revision() == m_revision && doc->characterCount() == m_length)
        return;
    // A text set whole (a new note) is prepared for edits like the first.
    const bool replaced = removed >= m_length - 1 || added >= doc->characterCount() - 1;
    m_revision = doc->revision();
    m_length = doc->characterCount();
    // The reported edit, read from the document, when it adds up; else the
    // whole text, compared with the last one.
    const int old_size = static_cast<int>(m_spans->text().size());
    const int new_size = doc->characterCount() - 1;
    SyntaxSpans::Range range;
    if (position >= 0 && removed >= 0 && added >= 0 && position + removed <= old_size && position + added <= new_size
        && old_size - removed + added == new_size) {
        QTextCursor cursor(doc);
        cursor.setPosition(position);
        cursor.setPosition(position + added, QTextCursor::KeepAnchor);
        QString inserted = cursor.selectedText();
        // As toPlainText() has them.
        inserted.replace(QChar::ParagraphSeparator, u'\n');
        inserted.replace(QChar::LineSeparator, u'\n');
        inserted.replace(QChar::Nbsp, u' ');
        range = m_spans->edit(position, removed, inserted);
    } else {
        range = m_spans->update(doc->toPlainText());
    }
    if (replaced)
        schedule_preparation();
    if (range.empty() || m_formats.size() < m_spans->capture_names().size())
        build_formats();
    if (range.empty())
        return;
    // The blocks outside the edit whose colours changed (a fence opened
    // above them, say); the edited blocks are coloured by the base class.
    m_repainting = true;
    for (QTextBlock block = doc->findBlock(range.from); block.isValid() && block.position() <= range.to;
         block = block.next())
        rehighlightBlock(block);
    m_repainting = false;
}

void MarkdownHighlighter::highlightBlock(const QString& text)
{
    const int start = currentBlock().position();
    const int end = start + static_cast<int>(text.size());
    for (const Span& span : m_spans->spans(start, end)) {
        if (span.capture < 0 || static_cast<std::size_t>(span.capture) >= m_formats.size())
            continue;
        const int from = std::max(span.start, start);
        const int to = std::min(span.end, end);
        if (from < to)
            setFormat(from - start, to - from, m_formats[static_cast<std::size_t>(span.capture)]);
    }
}

std::string_view MarkdownHighlighter::capture_at(int position) const
{
    for (const Span& span : m_spans->spans(position, position + 1))
        if (span.start <= position && position < span.end)
            return m_spans->capture_names()[static_cast<std::size_t>(span.capture)];
    return {};
}

} // namespace tavrik_desktop::workspace::view::markdown
