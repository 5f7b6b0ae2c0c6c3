// A fading row as a widget, for lists laid out with Qt layouts (the tab
// strip): it paints its content with paint_dust_row at the clock's time and
// asks its layout for the size the animation gives it. The list calls
// advance() on every frame of the window and removes the widget once its
// item has left PaperDust.
#pragma once

#include "tavrik_paper_dust/dust.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace tavrik_desktop::workspace::view::paper_dust {

class DustRow final : public QWidget {
    Q_OBJECT

public:
    // `content` is the live row rendered at its full size (render_row); the
    // clock must outlive the widget.
    DustRow(const Dust& dust, QPixmap content, QColor speck, Collapse collapse, const MonotonicClock& clock,
            QWidget* parent = nullptr);

    // A tab: its animated width and its full height, never shrunk by its row.
    // A vertical row: its full width (it takes what its list gives) and its
    // animated height.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    const Dust& dust() const { return m_dust; }
    // One frame: the new size goes to the layout and the row repaints.
    void advance();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Dust m_dust;
    QPixmap m_content;
    QColor m_speck;
    Collapse m_collapse;
    const MonotonicClock& m_clock;
};

} // namespace tavrik_desktop::workspace::view::paper_dust
