// The round completion button as the board's rows draw it, for the other
// views that show one (the inspector). UI thread only.
#pragma once

class QPainter;
class QRectF;

namespace tavrik_desktop::workspace::view::task_list {

// A ring, or filled in the primary colour with the check drawn to
// `progress` (0 to 1); the ring takes the primary colour under the pointer.
void paint_completion_button(QPainter& painter, const QRectF& box, bool done, double progress, bool hover);

} // namespace tavrik_desktop::workspace::view::task_list
