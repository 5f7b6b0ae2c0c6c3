// A workspace window's toast layer: an overlay child that draws the global
// list in the corner, over the window's content, and takes the mouse only on
// the cards. It redraws when the list or the corner changes, when the window
// is shown or resized, and on a ~16 ms frame timer that runs only while a
// toast enters or leaves. UI thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace tavrik_desktop::toast {

struct LayerOptions {
    // Whether animations are switched off; asked once per draw. Unset: the
    // system's setting.
    std::function<bool()> reduced_motion;
    // The restart link of UpdateReady: saves every window, then restarts.
    std::function<void()> restart;
};

class ToastLayer final : public QWidget {
    Q_OBJECT

public:
    static constexpr int FRAME_MS = 16;

    ToastLayer(QWidget* window, LayerOptions options);
    ~ToastLayer() override;

    // One draw of the list: shows the toasts not yet shown (starting their
    // timers) while the window is visible, places the cards, and keeps the
    // frame timer running exactly while something animates.
    void refresh();
    // Whether the frame timer runs.
    bool animating() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Makes the layer of `window` (a child raised over its content, hidden while
// there are no toasts).
ToastLayer* layer(QWidget* window, LayerOptions options);

} // namespace tavrik_desktop::toast
