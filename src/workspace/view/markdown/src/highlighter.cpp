#include "tavrik_desktop/workspace/view/markdown/highlighter.h"

#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"
#include "tavrik_desktop/workspace/view/markdown/syntax_spans.h"

#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTimer>
#include <QtGui/QTextDocument>

#include <utility>

namespace tavrik_desktop::workspace::view::markdown {

QString selected_text_at(const QTextDocument& document, int position, int length)
{
    QString text;
    // A long run (a paste, a copy of most of the note) is cut from the
    // document's raw text, which is copied out in one pass; a cursor's
    // selection looks each piece's position up, some 20 ms a megabyte. A
    // short one is not worth a copy of the whole.
    if (length >= 16 * 1024 && length >= document.characterCount() / 4) {
        text = document.toRawText().mid(position, length);
    } else {
        QTextCursor cursor(const_cast<QTextDocument*>(&document));
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        text = cursor.selectedText();
    }
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

QString plain_text_at(const QTextDocument& document, int position, int length)
{
    QString text = selected_text_at(document, position, length);
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QChar::Nbsp, u' ');
    return text;
}

namespace {

// Marks a block coloured from the spans as they are; cleared when its
// spans change out of view, so it is coloured again when it comes into view.
struct Coloured final : QTextBlockUserData {
    bool current = true;
};

} // namespace

MarkdownHighlighter::MarkdownHighlighter(
    QTextDocument* document, std::string_view language, const LanguageRegistry& registry)
    : QSyntaxHighlighter(static_cast<QObject*>(document))
    , m_spans(std::make_unique<SyntaxSpans>(registry.find(language), registry))
{
    // A timer of its own rather than a posted call: a highlighter freed with
    // its document on another thread takes its timer along.
    m_slice = new QTimer(this);
    m_slice->setSingleShot(true);
    connect(m_slice, &QTimer::timeout, this, [this] { run(SLICE_BUDGET_MS); });
    // A document reports its changes only once it has a layout (an editor's
    // document already has its own). Connected before the highlighter's own
    // reaction, so the spans are current when the changed blocks are coloured.
    document->documentLayout();
    connect(document, &QTextDocument::contentsChange, this, &MarkdownHighlighter::contents_changed);
    m_spans->reset(document->toPlainText());
    m_length = document->characterCount();
    m_revision = document->revision();
    m_spans->work(m_view_from, m_view_to, QDeadlineTimer(EDIT_BUDGET_MS));
    setDocument(document);
    // The base class colours every block of a change at once, which for a
    // note set whole lays all of it out; contents_changed colours the
    // changed blocks in view instead. Its connection is made by name, so it
    // is undone by name.
    disconnect(document, SIGNAL(contentsChange(int,int,int)), this, SLOT(_q_reformatBlocks(int,int,int)));
    if (m_spans->pending())
        schedule();
}

void MarkdownHighlighter::schedule()
{
    if (m_slice->isActive())
        return;
    // A parse on another thread is looked at now and then, not on every
    // turn of the event loop.
    // A text set whole has its first screen coloured already: that is
    // painted before the first slice.
    const bool after_paint = std::exchange(m_fresh_text, false);
    m_slice->start(m_spans->waiting() || after_paint ? WAITING_POLL_MS : 0);
}

void MarkdownHighlighter::run(int budget)
{
    if (!document())
        return;
    const auto painted = m_spans->work(m_view_from, m_view_to, QDeadlineTimer(budget));
    if (m_formats.size() < m_spans->capture_names().size())
        build_formats();
    for (const SyntaxSpans::Range& range : painted)
        colour(range.from, range.to);
    if (m_spans->pending())
        schedule();
}

bool MarkdownHighlighter::in_view(const QTextBlock& block) const
{
    return block.position() < m_view_to && block.position() + block.length() > m_view_from;
}

void MarkdownHighlighter::colour(int from, int to)
{
    QTextDocument* doc = document();
    if (!doc)
        return;
    // The blocks in view are coloured now; those out of view only learn
    // that their colours are old.
    // Each block's position is carried from the one before: asking a block
    // for it walks the document's tree, once per block of a long range.
    // Colouring changes no block's length.
    m_repainting = true;
    QTextBlock block = doc->findBlock(from);
    for (int at = block.position(); block.isValid() && at <= to; block = block.next()) {
        const int length = block.length();
        if (at < m_view_to && at + length > m_view_from)
            rehighlightBlock(block);
        else if (auto* coloured = static_cast<Coloured*>(block.userData()))
            coloured->current = false;
        at += length;
    }
    m_repainting = false;
}

void MarkdownHighlighter::show_range(int from, int to)
{
    m_view_from = from;
    m_view_to = to;
    QTextDocument* doc = document();
    if (!doc)
        return;
    m_repainting = true;
    QTextBlock block = doc->findBlock(from);
    for (int at = block.position(); block.isValid() && at < to; block = block.next()) {
        const auto* coloured = static_cast<const Coloured*>(block.userData());
        if (!coloured || !coloured->current)
            rehighlightBlock(block);
        at += block.length();
    }
    m_repainting = false;
    if (m_spans->pending())
        schedule();
}

MarkdownHighlighter::~MarkdownHighlighter()
{
    // The base class clears the colours of a document it leaves, which the
    // document reports as a change: by then the spans are gone.
    if (QTextDocument* doc = document())
        disconnect(doc, &QTextDocument::contentsChange, this, &MarkdownHighlighter::contents_changed);
}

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
    // A text set whole (a new note) is parsed afresh.
    const bool replaced = removed >= m_length - 1 || added >= doc->characterCount() - 1;
    m_revision = doc->revision();
    m_length = doc->characterCount();
    // The reported edit, read from the document, when it adds up; else the
    // whole text anew.
    const int old_size = static_cast<int>(m_spans->text().size());
    const int new_size = doc->characterCount() - 1;
    if (!replaced && position >= 0 && removed >= 0 && added >= 0 && position + removed <= old_size
        && position + added <= new_size && old_size - removed + added == new_size) {
        m_spans->defer_edit(position, removed, plain_text_at(*doc, position, added));
    } else {
        m_spans->reset(doc->toPlainText());
        m_fresh_text = true;
    }
    // The blocks whose colours changed (a fence opened above them, say),
    // and the edited ones.
    run(EDIT_BUDGET_MS);
    colour(position, position + added);
}

void MarkdownHighlighter::highlightBlock(const QString& text)
{
    // Out of view a block stays plain until it comes into view; a very long
    // one stays plain, since colouring it would lay it out once more.
    const QTextBlock block = currentBlock();
    if (!in_view(block) || text.size() > SyntaxSpans::LONGEST_INJECTION) {
        if (auto* coloured = static_cast<Coloured*>(currentBlockUserData()))
            coloured->current = false;
        return;
    }
    if (auto* coloured = static_cast<Coloured*>(currentBlockUserData()))
        coloured->current = true;
    else
        setCurrentBlockUserData(new Coloured);
    const int start = block.position();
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

#include "tavrik_desktop/workspace/view/markdown/moc_highlighter.cpp"
