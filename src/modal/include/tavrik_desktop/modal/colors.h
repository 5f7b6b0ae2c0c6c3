// The colour slots modal windows draw with.
#pragma once

#include <QColor>

namespace tavrik_desktop::modal {

struct Colors {
    QColor background;
    QColor foreground;
    QColor popover;
    QColor popover_foreground;
    QColor border;
};

// The theme's current colours, read at paint time so that a redraw after a
// palette change picks them up.
Colors colors();

} // namespace tavrik_desktop::modal
