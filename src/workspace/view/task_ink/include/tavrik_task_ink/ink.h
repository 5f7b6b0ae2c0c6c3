// The completion animation of task rows: the timer of one toggle (the check
// and strike it draws, when its row moves), the window's running toggles and
// the slide of rows that change place while a toggle runs. Plain values over
// an injected monotonic clock; the board draws them. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/task_fields/values.h"
#include "tavrik_paper_dust/clock.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tavrik_desktop::workspace::view::task_ink {

using paper_dust::Instant;
using paper_dust::MonotonicClock;
using task_fields::TaskKey;

// Seconds: the check and strike, the wait before a completed or reopened row
// moves, and the move (and slide) itself.
inline constexpr double INK_SECONDS = 0.38;
inline constexpr double DONE_MOVE_DELAY = 0.53;
inline constexpr double OPEN_MOVE_DELAY = 0.38;
inline constexpr double MOVE_SECONDS = 0.22;
// When the strike starts over the ink time, and how long it grows.
inline constexpr double STRIKE_START = 0.16;
inline constexpr double STRIKE_SECONDS = 0.22;
// The check is drawn over this much ink time.
inline constexpr double CHECK_SECONDS = 0.16;

// Hashes a key as its root compares (component by component) and its id.
struct TaskKeyHash {
    std::size_t operator()(const TaskKey& key) const noexcept;
};

// The timer of one completion toggle.
struct ToggleInk {
    Instant start {};
    // The completion state the task moves to.
    bool done = false;

    static ToggleInk make(bool done, const MonotonicClock& clock);

    // Seconds since the start for a completion; 0.38 falling to 0 for a
    // reopening.
    double ink_time(Instant now) const;
    // 0 until the move starts (0.53 s after a completion, 0.38 s after a
    // reopening), then rising to 1 over 0.22 s.
    double move_progress(Instant now) const;
    // When the row leaves its old place.
    Instant move_start() const;
    // When move_progress reaches 1.
    Instant end() const;

    friend bool operator==(const ToggleInk&, const ToggleInk&) = default;
};

// The strike line's share of the title width at ink time t.
double strike_fraction(double ink_time);
// The check mark's drawing progress: by the ink time while animating, else 1.
double check_progress(bool animating, double ink_time);

// Where a row was last drawn while rows may move: its current slide.
struct RowPosition {
    Instant start {};
    float from = 0.0f;
    float to = 0.0f;

    friend bool operator==(const RowPosition&, const RowPosition&) = default;
};

using Toggles = std::unordered_map<TaskKey, ToggleInk, TaskKeyHash>;
using RowPositions = std::unordered_map<TaskKey, RowPosition, TaskKeyHash>;

// Smoothstep of the share of a slide that has run.
double slide_ease(double share);

// One row's slide: the positions are those of the window's CompletionInk.
struct MovingRow {
    TaskKey key;
    std::shared_ptr<RowPositions> positions;

    // The row is laid out at `y` now: registers it where it was not known,
    // redirects its slide from where it is drawn when `y` is a new place,
    // and gives the offset to draw it at (0 once the slide has ended).
    float offset(float y, Instant now) const;
};

class CompletionInk {
public:
    // The inspector's own completion button.
    std::optional<ToggleInk> inspector_ink;
    // The running row toggles.
    Toggles toggles;
    // Shared with every MovingRow made from this ink.
    std::shared_ptr<RowPositions> row_positions = std::make_shared<RowPositions>();

    // The start of a frame: drops the toggles whose move has ended, the
    // inspector ink after its 0.38 s, and the row positions once no toggle
    // runs. True while another frame is wanted (an ink still runs).
    bool frame(Instant now);
    MovingRow moving_row(TaskKey key) const { return { std::move(key), row_positions }; }
    bool running() const { return inspector_ink.has_value() || !toggles.empty(); }
};

} // namespace tavrik_desktop::workspace::view::task_ink
