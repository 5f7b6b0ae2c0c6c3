// The plain Markdown editor's document layout. Internal to this library. UI
// thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QPlainTextDocumentLayout>
#include <QtWidgets/QPlainTextEdit>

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
//
// In a SourceView, a new width lays no block out at once: a block laid out
// at another width is laid out again when it is next asked for (those in
// view first), and the rest of those in the following event-loop turns, a
// few milliseconds each, from the first block to the last. Until then each
// keeps its line count at the old width, the scroll range's estimate. A
// new look of the whole document (its default font or text option, which
// Qt's layout takes by clearing every block's lines at once: tens of
// milliseconds at 20 MB) is laid out again the same way.
class SourceLayout final : public QPlainTextDocumentLayout {
public:
    SourceLayout(QTextDocument* document, QWidget* viewport);

    QRectF blockBoundingRect(const QTextBlock& block) const override;
    QSizeF documentSize() const override;

    // The view's width changed: blocks are laid out again at it as above.
    void width_changed();
    // Blocks laid out at another width are still to be laid out again.
    bool relaying() const { return m_relay_from >= 0; }

    // How long one turn of the laying out again takes at most.
    static constexpr int RELAY_SLICE_MS = 4;

protected:
    void documentChanged(int from, int removed, int added) override;

private:
    // When a change of the document's size is reported: at once, in the
    // next turn, or by the caller (told by the result: the size changed).
    enum class Report { Now, NextTurn, Caller };
    bool lay_out(const QTextBlock& block, Report report);
    // The width a block's lines are laid out at (less the margins).
    qreal line_width(const QTextBlock& block) const;
    // Laid out, at the present width and look.
    bool current(const QTextBlock& block) const;
    // Lays every block out again as after a new width, for a new look.
    void look_changed();
    qreal text_width() const;
    // The widest line laid out at the present width (none since it changed).
    qreal widest() const;
    void post_size_report();
    void post_relay();
    void relay_slice();

    QPointer<QWidget> m_viewport;
    // What Qt's layout last saw of the document: it lays a change within one
    // block out itself unless the block count changed too.
    int m_block_count = 1;
    // The width blocks were last laid out at, and the widest line since.
    qreal m_laid_width = -1;
    qreal m_widest = 0;
    bool m_report_posted = false;
    // The block number the laying out again goes on from; -1 when done.
    int m_relay_from = -1;
    // While a new look is laid out again: the blocks laid out since on
    // demand (those before m_relay_from have it too).
    bool m_new_look = false;
    QSet<const QTextLayout*> m_in_new_look;
    bool m_relay_posted = false;
};

// A QPlainTextEdit whose resize leaves its SourceLayout to lay blocks out
// again at a new width: Qt's own resize clears every block's lines and
// counts, and the view then lays out the blocks in it, over a second at
// 20 MB before the window paints again.
//
// Qt's caret moves (a line up or down, a page, a line's start or end) read
// the lines a block holds without asking the layout, so while blocks are
// still to be laid out again, a key first has those within a screen of the
// caret laid out at the present width.
class SourceView : public QPlainTextEdit {
public:
    explicit SourceView(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tavrik_desktop::workspace::view::note::detail
