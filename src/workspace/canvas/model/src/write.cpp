/*
 * Encodes a board to text once, on whichever thread claims it first, with the stage guarded by the
 * mutex. A claim moves it from Waiting to Running, and the encoding then runs outside the lock
 * until Done wakes the waiters. Taking back a waiting write cancels it, while a running one is
 * only marked superseded and its result dropped.
 */
#include "tavrik_desktop/workspace/canvas/write.h"

#include <utility>

namespace tavrik_desktop::workspace::canvas {

void CanvasWrite::run_if_waiting()
{
    {
        std::lock_guard lock(mutex);
        if (stage != Stage::Waiting)
            return;
        stage = Stage::Running;
    }
    encode();
}

bool CanvasWrite::run_here_or_wait()
{
    std::unique_lock lock(mutex);
    if (stage == Stage::TakenBack)
        return false;
    if (stage == Stage::Waiting) {
        stage = Stage::Running;
        lock.unlock();
        encode();
        lock.lock();
    }
    finished.wait(lock, [this] { return stage == Stage::Done; });
    return !superseded;
}

void CanvasWrite::take_back()
{
    // Declared before the lock, so the old contents are freed after the mutex is released.
    Board dropped;
    std::string text_dropped;
    std::lock_guard lock(mutex);
    if (stage == Stage::Waiting) {
        stage = Stage::TakenBack;
        dropped = std::move(board);
    } else if (stage == Stage::Done) {
        text_dropped = std::move(text);
    } else {
        superseded = true;
    }
}

bool CanvasWrite::settled()
{
    std::lock_guard lock(mutex);
    return stage == Stage::Done || stage == Stage::TakenBack;
}

void CanvasWrite::encode()
{
    auto encoded = board.encode();
    Board done_with = std::move(board);
    std::lock_guard lock(mutex);
    if (!superseded) {
        if (encoded)
            text = std::move(*encoded);
        else
            failure = encoded.error().message;
    }
    stage = Stage::Done;
    finished.notify_all();
}

} // namespace tavrik_desktop::workspace::canvas
