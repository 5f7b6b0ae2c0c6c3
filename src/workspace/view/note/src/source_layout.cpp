#include "source_layout.h"

#include <QtCore/QTimer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tavrik_desktop::workspace::view::note::detail {

namespace {

// Everything in view: what Qt's layout asks its views to repaint when more
// than one block changed.
const QRectF EVERYTHING(0., 0., 1e9, 1e9);

} // namespace

SourceLayout::SourceLayout(QTextDocument* document, QWidget* viewport)
    : QPlainTextDocumentLayout(document), m_viewport(viewport)
{
    setPaintDevice(viewport);
}

qreal SourceLayout::text_width() const { return m_viewport ? m_viewport->width() : 0; }

qreal SourceLayout::widest() const { return m_laid_width == text_width() ? m_widest : 0; }

QRectF SourceLayout::blockBoundingRect(const QTextBlock& block) const
{
    // Laid out here first, so that Qt's rectangle of it only reads the lines.
    if (block.isValid() && block.layout()->lineCount() == 0)
        const_cast<SourceLayout*>(this)->lay_out(block, Report::NextTurn);
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

QSizeF SourceLayout::documentSize() const
{
    return QSizeF(std::max(widest(), text_width()), document()->lineCount());
}

void SourceLayout::documentChanged(int from, int removed, int added)
{
    QTextDocument* doc = document();
    const QTextBlock first = doc->findBlock(from);
    const QTextBlock last = doc->findBlock(std::max(0, from + removed + added - 1));
    const int count = doc->blockCount();
    if (first != last || count != m_block_count) {
        // Qt's layout clears the blocks' lines and keeps its count of them;
        // the blocks are laid out here when next asked for.
        QPlainTextDocumentLayout::documentChanged(from, removed, added);
        m_block_count = count;
        return;
    }
    // One block changed: laid out again here, as Qt's layout would at once.
    if (first.isValid() && first.length() > 0) {
        const qreal before = blockBoundingRect(first).height();
        lay_out(first, Report::Now);
        if (blockBoundingRect(first).height() == before) {
            emit updateBlock(first);
            return;
        }
    }
    emit update(EVERYTHING.translated(0, -doc->documentMargin()));
}

void SourceLayout::lay_out(const QTextBlock& block, Report report)
{
    QTextDocument* doc = document();
    const qreal margin = doc->documentMargin();
    const QTextOption option = doc->defaultTextOption();
    QTextLayout* layout = block.layout();
    layout->setTextOption(option);
    // As Qt lays a block out: a width of 0 (a view not sized yet) does not
    // wrap, and a shown paragraph mark takes its room at the end.
    const qreal width = text_width();
    qreal line_width = (width > 0 ? width : qreal(INT_MAX)) - 2 * margin;
    if (option.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
        line_width -= QFontMetricsF(block.charFormat().font()).horizontalAdvance(QChar(0x21B5));
    qreal height = 0;
    qreal widest = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(line_width);
        line.setPosition(QPointF(margin, height));
        height += line.height();
        if (line.leading() < 0)
            height += std::ceil(line.leading());
        widest = std::max(widest, line.naturalTextWidth() + 2 * margin);
    }
    layout->endLayout();

    const int lines_before = doc->lineCount();
    QTextBlock changed = block;
    changed.setLineCount(block.isVisible() ? layout->lineCount() : 0);
    bool resized = doc->lineCount() != lines_before;
    const qreal reported = std::max(this->widest(), width);
    if (width != m_laid_width) {
        m_laid_width = width;
        m_widest = 0;
    }
    m_widest = std::max(m_widest, widest);
    resized = resized || std::max(m_widest, width) != reported;
    if (!resized)
        return;
    if (report == Report::Now)
        emit documentSizeChanged(documentSize());
    else
        post_size_report();
}

void SourceLayout::post_size_report()
{
    if (m_report_posted)
        return;
    m_report_posted = true;
    QTimer::singleShot(0, this, [this] {
        m_report_posted = false;
        emit documentSizeChanged(documentSize());
    });
}

} // namespace tavrik_desktop::workspace::view::note::detail
