// Drawing a fading row at any instant. UI thread (QPixmap).
#pragma once

#include "tavrik_paper_dust/dust.h"

class QColor;
class QPainter;
class QPixmap;
class QRectF;
class QWidget;

namespace tavrik_desktop::workspace::view::paper_dust {

// Paints the row `content` (the live row rendered once, at its full size in
// logical pixels, see render_row) as `dust` shows it at `now`, in the frame
// frame_size gives at the top-left corner of `box`, the place its list gives
// it; nothing is painted outside the frame or `box`. With normal motion the
// content is cut from the right by the wipe and `speck` colours the dust; with
// reduced motion the whole row fades. The painter's state is left as it was.
void paint_dust_row(QPainter& painter, const QRectF& box, const QPixmap& content, const Dust& dust, Instant now,
                    const QColor& speck, Collapse collapse);

// `row` rendered into a transparent pixmap of its size, at its screen's
// device pixel ratio, without its window background.
QPixmap render_row(QWidget& row);

} // namespace tavrik_desktop::workspace::view::paper_dust
