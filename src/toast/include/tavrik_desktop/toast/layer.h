// A workspace window's toast layer: an overlay child that draws the global
// list in the corner, over the window's content, and takes the mouse only on
// the cards. It redraws when the list or the corner changes, when the window
// is shown or resized, and on a ~16 ms frame timer that runs only while a
// toast enters or leaves. UI thread only.
#pragma once

#include <functional>

class QWidget;

namespace tavrik_desktop::toast {

struct LayerOptions {
    // Whether animations are switched off; asked once per draw. Unset: the
    // system's setting.
    std::function<bool()> reduced_motion;
    // The restart link of UpdateReady: saves every window, then restarts.
    std::function<void()> restart;
};

// Makes the layer of `window`: a child raised over its content, hidden while
// there are no toasts, destroyed with the window.
QWidget* layer(QWidget* window, LayerOptions options);

} // namespace tavrik_desktop::toast
