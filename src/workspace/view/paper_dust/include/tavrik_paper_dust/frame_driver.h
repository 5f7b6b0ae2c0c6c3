// The animation frames of one window: a 16 ms precise timer that runs only
// while something asked for another frame. The window owns one, connects
// frame() to its frame start (PaperDust::frame and the other animations, each
// asking for its next frame while it still runs) and a repaint. The window's
// refresh runs the same frame start, so pushing a fading item and refreshing
// starts the timer, and the first tick at which nothing asks again stops it:
// an idle window gets no ticks. UI thread only.
#pragma once

#include "tavrik_paper_dust/paper_dust.h"

#include <QObject>

#include <chrono>

class QTimer;

namespace tavrik_desktop::workspace::view::paper_dust {

class FrameDriver final : public QObject, public AnimationFrames {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds INTERVAL{16};

    explicit FrameDriver(QObject* parent = nullptr);

    // Another frame is wanted: starts the timer when it is not running.
    void request_frame() override;
    bool running() const;

    // One frame, as a timer tick runs it: emits frame(), then stops the timer
    // unless a handler asked for another frame.
    void tick();

signals:
    void frame();

private:
    QTimer* m_timer;
    bool m_requested = false;
};

} // namespace tavrik_desktop::workspace::view::paper_dust
