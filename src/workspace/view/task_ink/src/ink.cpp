/*
 * Every phase is computed from a start instant and the `now` the caller passes, so nothing here
 * ticks or keeps a frame count. Ink time feeds the check and strike functions, while the move runs
 * on its own delay. A row's slide lives in a map shared by the ink and its row handles; drawing a
 * row updates it, and the frame step empties it once everything has ended.
 */
#include "tavrik_task_ink/ink.h"

#include <algorithm>
#include <chrono>

namespace tavrik_desktop::workspace::view::task_ink {

namespace {

double seconds(Instant from, Instant to)
{
    return std::chrono::duration<double>(to - from).count();
}

Instant after(Instant start, double s)
{
    return start + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(s));
}

} // namespace

std::size_t TaskKeyHash::operator()(const TaskKey& key) const noexcept
{
    // Paths that compare equal hash equal, such as "/a//b" and "/a/b", which hashing the path's
    // text would not ensure.
    const std::size_t root = std::filesystem::hash_value(key.root);
    return root ^ (std::hash<std::string> {}(key.task_id) + 0x9e3779b97f4a7c15ull + (root << 6) + (root >> 2));
}

ToggleInk ToggleInk::make(bool done, const MonotonicClock& clock)
{
    return { clock.now(), done };
}

double ToggleInk::ink_time(Instant now) const
{
    // A `now` before the start counts as zero elapsed, so a completion never gets a negative ink
    // time.
    const double elapsed = std::max(0.0, seconds(start, now));
    return done ? elapsed : std::max(INK_SECONDS - elapsed, 0.0);
}

double ToggleInk::move_progress(Instant now) const
{
    const double delay = done ? DONE_MOVE_DELAY : OPEN_MOVE_DELAY;
    return std::clamp((seconds(start, now) - delay) / MOVE_SECONDS, 0.0, 1.0);
}

Instant ToggleInk::move_start() const
{
    return after(start, done ? DONE_MOVE_DELAY : OPEN_MOVE_DELAY);
}

Instant ToggleInk::end() const
{
    return after(start, (done ? DONE_MOVE_DELAY : OPEN_MOVE_DELAY) + MOVE_SECONDS);
}

double strike_fraction(double ink_time)
{
    return std::clamp((ink_time - STRIKE_START) / STRIKE_SECONDS, 0.0, 1.0);
}

double check_progress(bool animating, double ink_time)
{
    return animating ? std::clamp(ink_time / CHECK_SECONDS, 0.0, 1.0) : 1.0;
}

double slide_ease(double share)
{
    const double o = std::clamp(share, 0.0, 1.0);
    return (3.0 - 2.0 * o) * o * o;
}

float MovingRow::offset(float y, Instant now) const
{
    // A new key starts with both ends at `y`, so its offset is 0; a known key keeps its slide.
    auto [found, fresh] = positions->try_emplace(key, RowPosition { now, y, y });
    RowPosition& position = found->second;
    if (!fresh && y != position.to) {
        // The drawn place must be worked out before `from`, `to` and `start` are overwritten:
        // halfway from 100 to 200, the new slide begins at 150.
        const double s = slide_ease(seconds(position.start, now) / MOVE_SECONDS);
        position.from = float(position.from + s * (position.to - position.from));
        position.to = y;
        position.start = now;
    }
    const double s = slide_ease(seconds(position.start, now) / MOVE_SECONDS);
    return float(position.from + s * (position.to - position.from) - y);
}

bool CompletionInk::frame(Instant now)
{
    std::erase_if(toggles, [now](const auto& entry) { return entry.second.move_progress(now) >= 1.0; });
    if (inspector_ink) {
        if (seconds(inspector_ink->start, now) >= INK_SECONDS)
            inspector_ink.reset();
        else
            return true;
    }
    if (!toggles.empty())
        return true;
    // The map is emptied in place because existing row handles point to the same one.
    if (!row_positions->empty())
        row_positions->clear();
    return false;
}

} // namespace tavrik_desktop::workspace::view::task_ink
