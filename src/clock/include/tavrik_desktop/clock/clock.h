// The monotonic time of timed views (toasts, a window's slides), as a port:
// the system's steady clock and Qt timers in the application, a hand-moved
// clock in tests. UI thread only.
#pragma once

#include <QtCore/QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavrik_desktop::clock {

using Instant = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // Runs `task` once, `delay` from now, on the UI thread; never when
    // `context` is destroyed before then.
    virtual void single_shot(std::chrono::milliseconds delay, QObject* context, std::function<void()> task) = 0;
};

// std::chrono::steady_clock and QTimer::singleShot.
Clock& system_clock();

// A clock that moves only when told to, running the tasks that fall due.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Instant start = Instant {} + std::chrono::hours(1)) : m_now(start) {}

    Instant now() const override { return m_now; }
    void single_shot(std::chrono::milliseconds delay, QObject* context, std::function<void()> task) override;
    // Moves the time on, running every task due by then in order of time.
    void advance(std::chrono::milliseconds by);
    // The tasks not yet run whose context still exists.
    std::size_t pending() const;

private:
    struct Task;
    Instant m_now;
    std::vector<std::shared_ptr<Task>> m_tasks;
    std::uint64_t m_sequence = 0;
};

} // namespace tavrik_desktop::clock
