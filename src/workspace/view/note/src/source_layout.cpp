#include "source_layout.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtGui/QKeyEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tavrik_desktop::workspace::view::note::detail {

namespace {

// Everything in view: what Qt's layout asks its views to repaint when more
// than one block changed.
const QRectF EVERYTHING(0., 0., 1e9, 1e9);

// The widest a line's width is kept (Qt's fixed-point lengths), and the
// step it is kept in.
constexpr qreal LINE_WIDTH_MOST = qreal(INT_MAX / 256);
constexpr qreal LINE_WIDTH_STEP = 1. / 64;

} // namespace

SourceLayout::SourceLayout(QTextDocument* document, QWidget* viewport)
    : QPlainTextDocumentLayout(document), m_viewport(viewport)
{
    setPaintDevice(viewport);
}

qreal SourceLayout::text_width() const { return m_viewport ? m_viewport->width() : 0; }

qreal SourceLayout::widest() const { return m_laid_width == text_width() ? m_widest : 0; }

qreal SourceLayout::line_width(const QTextBlock& block) const
{
    // As Qt lays a block out: a width of 0 (a view not sized yet) does not
    // wrap, and a shown paragraph mark takes its room at the end.
    const qreal width = text_width();
    qreal line_width = (width > 0 ? width : qreal(INT_MAX)) - 2 * document()->documentMargin();
    if (document()->defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
        line_width -= QFontMetricsF(block.charFormat().font()).horizontalAdvance(QChar(0x21B5));
    return line_width;
}

bool SourceLayout::current(const QTextBlock& block) const
{
    const QTextLayout* layout = block.layout();
    if (layout->lineCount() == 0)
        return false;
    // Every line of a block is laid out at the same width, which its
    // first keeps as Qt keeps lengths.
    const qreal wanted = std::clamp(line_width(block), qreal(0), LINE_WIDTH_MOST);
    if (std::abs(layout->lineAt(0).width() - wanted) >= LINE_WIDTH_STEP)
        return false;
    return !m_new_look || m_in_new_look.contains(layout) || block.blockNumber() < m_relay_from;
}

QRectF SourceLayout::blockBoundingRect(const QTextBlock& block) const
{
    // Laid out here first, so that Qt's rectangle of it only reads the lines.
    if (block.isValid() && !current(block))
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
    // The whole document's look changed, not its text: laid out again in
    // steps, as after a new width.
    if (from == 0 && removed == 0 && added == doc->characterCount() && count == m_block_count && count > 1) {
        look_changed();
        return;
    }
    // Blocks that come or go before the laying out again of a new look
    // move the blocks after them past where it has gone.
    if (m_new_look && count != m_block_count)
        m_relay_from = std::min(m_relay_from, first.blockNumber());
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

bool SourceLayout::lay_out(const QTextBlock& block, Report report)
{
    QTextDocument* doc = document();
    const qreal margin = doc->documentMargin();
    const QTextOption option = doc->defaultTextOption();
    QTextLayout* layout = block.layout();
    layout->setTextOption(option);
    const qreal width = text_width();
    const qreal line_width = this->line_width(block);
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
    if (m_new_look && report != Report::Caller)
        m_in_new_look.insert(layout);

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
        return false;
    if (report == Report::Now)
        emit documentSizeChanged(documentSize());
    else if (report == Report::NextTurn)
        post_size_report();
    return true;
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

void SourceLayout::width_changed()
{
    // From the first block again, also when a pass at a width before this
    // one is under way: blocks it did are laid out at that width.
    m_relay_from = 0;
    post_relay();
    emit documentSizeChanged(documentSize());
    emit update(EVERYTHING.translated(0, -document()->documentMargin()));
}

void SourceLayout::look_changed()
{
    m_new_look = true;
    m_in_new_look.clear();
    m_widest = 0;
    width_changed();
}

void SourceLayout::post_relay()
{
    if (m_relay_posted)
        return;
    m_relay_posted = true;
    QTimer::singleShot(0, this, [this] {
        m_relay_posted = false;
        relay_slice();
    });
}

void SourceLayout::relay_slice()
{
    // A document let go of is freed on a thread of its own, which takes
    // the slice posted for it along: nothing is laid out there.
    if (m_relay_from < 0 || !m_viewport || QThread::currentThread() != m_viewport->thread())
        return;
    QElapsedTimer clock;
    clock.start();
    QTextBlock block = document()->findBlockByNumber(m_relay_from);
    // Blocks never laid out are left to be laid out when asked for, as
    // before the width changed. The size is reported once, at the end of
    // the slice, so that the scroll bars match the lines after each turn.
    bool resized = false;
    for (int seen = 1; block.isValid(); ++seen) {
        if (block.layout()->lineCount() > 0 && !current(block))
            resized = lay_out(block, Report::Caller) || resized;
        block = block.next();
        if (seen % 64 == 0 && clock.nsecsElapsed() >= RELAY_SLICE_MS * 1000000LL)
            break;
    }
    m_relay_from = block.isValid() ? block.blockNumber() : -1;
    if (block.isValid()) {
        post_relay();
    } else {
        m_new_look = false;
        m_in_new_look.clear();
    }
    if (resized)
        emit documentSizeChanged(documentSize());
}

void SourceView::resizeEvent(QResizeEvent* event)
{
    auto* layout = dynamic_cast<SourceLayout*>(document()->documentLayout());
    if (!layout || event->oldSize().width() == event->size().width()) {
        QPlainTextEdit::resizeEvent(event);
        return;
    }
    // The layout takes the new width; Qt is given the resize as if only
    // the height changed, so that it sets the scroll bars alone.
    layout->width_changed();
    QResizeEvent same_width(event->size(), QSize(event->size().width(), event->oldSize().height()));
    QPlainTextEdit::resizeEvent(&same_width);
}

void SourceView::keyPressEvent(QKeyEvent* event)
{
    auto* layout = dynamic_cast<SourceLayout*>(document()->documentLayout());
    if (layout && layout->relaying()) {
        // A screen's height of blocks on either side: as far as a page's
        // move goes; the rectangle lays a block out at the present width.
        const QTextBlock caret = textCursor().block();
        const qreal screen = viewport()->height();
        qreal above = 0;
        for (QTextBlock block = caret; block.isValid() && above <= screen; block = block.previous())
            above += layout->blockBoundingRect(block).height();
        qreal below = 0;
        for (QTextBlock block = caret.next(); block.isValid() && below <= screen; block = block.next())
            below += layout->blockBoundingRect(block).height();
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace tavrik_desktop::workspace::view::note::detail
