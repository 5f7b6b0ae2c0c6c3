// The layer's widget, for its own module and tests; windows use layer.h.
#pragma once

#include "tavrik_desktop/toast/layer.h"

#include <QWidget>

#include <memory>

namespace tavrik_desktop::toast {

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

} // namespace tavrik_desktop::toast
