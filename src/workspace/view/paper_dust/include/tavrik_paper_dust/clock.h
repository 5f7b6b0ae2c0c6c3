// The monotonic clock that the fading rows are timed by, as a port: the window
// uses the system's steady clock, tests and frozen screenshots set the time.
#pragma once

#include <chrono>

namespace tavrik_desktop::workspace::view::paper_dust {

using Instant = std::chrono::steady_clock::time_point;

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual Instant now() const = 0;
};

// std::chrono::steady_clock. Any thread.
const MonotonicClock& steady_clock();

// A clock that moves only when told to.
class ManualClock final : public MonotonicClock {
public:
    explicit ManualClock(Instant start = Instant{} + std::chrono::hours(1)) : m_now(start) {}

    Instant now() const override { return m_now; }
    void set(Instant now) { m_now = now; }
    void advance(std::chrono::steady_clock::duration by) { m_now += by; }

private:
    Instant m_now;
};

} // namespace tavrik_desktop::workspace::view::paper_dust
