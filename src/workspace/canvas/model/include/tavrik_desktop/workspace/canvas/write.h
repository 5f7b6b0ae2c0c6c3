// A board on its way to the session's text off the UI thread: a copy of the
// board is encoded on the background executor, unless the session takes the
// text in first, which then encodes it on its own thread or waits for the
// encode on its way. Anything else that must not wait on the UI thread (an
// assistant's request) may have it encoded on another thread meanwhile.
// Shared by the view state (CanvasState::write), the executor's job and the
// session's hand-over; thread-safe.
#pragma once

#include "tavrik_desktop/workspace/canvas/state.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace tavrik_desktop::workspace::canvas {

struct CanvasWrite {
    enum class Stage { Waiting, Running, Done, TakenBack };

    explicit CanvasWrite(Board copied) : board(std::move(copied)) {}

    // Encodes unless the encode began already, been taken back or done.
    // Any thread.
    void run_if_waiting();
    // The encode done: at once, once the one on its way is, or here when
    // none began. False, with neither text nor failure, for a write taken
    // back. Any thread.
    bool run_here_or_wait();
    // A later board replaces this one, which no one takes in any more: an
    // encode not begun never runs, and neither the copy nor the text stays
    // held until the answer comes.
    void take_back();
    // Whether run_here_or_wait would return at once: the encode done, or
    // the write taken back. Any thread.
    bool settled();

    std::mutex mutex;
    std::condition_variable finished;
    Stage stage = Stage::Waiting;
    bool superseded = false;
    Board board;
    // Once Done: the text, or why the board did not encode.
    std::string text;
    std::optional<std::string> failure;

private:
    void encode();
};

} // namespace tavrik_desktop::workspace::canvas
