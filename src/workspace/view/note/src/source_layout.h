// The plain Markdown editor's document layout. Internal to this library. UI
// thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QPlainTextDocumentLayout>

class QTextDocument;
class QWidget;

namespace tavrik_desktop::workspace::view::note::detail {

// Qt's plain text layout with every block laid out here, lines and
// geometry as Qt lays them, so that Qt's own layout of a block never runs.
// That one, whenever the block it holds for the widest is laid out narrower
// than the widest width (which with a document margin of 0 is every time it
// is laid out again, after Qt's scan adds 8 px the layout does not), walks
// every block of the document for the widest: a third of a second at
// 20 MB, on a key, a colouring or a paint.
//
// The width it reports (the horizontal scroll bar's) is the view's width,
// or the widest line laid out since the width last changed if that is
// wider (a line wrapping cannot shorten, or one not wrapped): it grows as
// such lines are laid out and is not scanned for again when they narrow.
//
// Blocks are laid out at the width of `viewport`, which QPlainTextEdit also
// gives its layout. A size change found while a block is laid out on
// demand (a paint, the scroll bars' own look at the last blocks) is
// reported in the next event-loop turn, once for the turn, as Qt's own
// layout does not report those while the scroll bars are being set; one
// found while a block is edited is reported at once.
class SourceLayout final : public QPlainTextDocumentLayout {
public:
    SourceLayout(QTextDocument* document, QWidget* viewport);

    QRectF blockBoundingRect(const QTextBlock& block) const override;
    QSizeF documentSize() const override;

protected:
    void documentChanged(int from, int removed, int added) override;

private:
    enum class Report { Now, NextTurn };
    void lay_out(const QTextBlock& block, Report report);
    qreal text_width() const;
    // The widest line laid out at the present width (none since it changed).
    qreal widest() const;
    void post_size_report();

    QPointer<QWidget> m_viewport;
    // What Qt's layout last saw of the document: it lays a change within one
    // block out itself unless the block count changed too.
    int m_block_count = 1;
    // The width blocks were last laid out at, and the widest line since.
    qreal m_laid_width = -1;
    qreal m_widest = 0;
    bool m_report_posted = false;
};

} // namespace tavrik_desktop::workspace::view::note::detail
