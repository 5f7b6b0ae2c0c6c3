/*
 * Two clocks behind one interface: one hands its tasks to Qt's timers, the other keeps them in a
 * list and runs them from advance(). The manual clock's single_shot stores a due time and a
 * running sequence number, which advance uses to choose the next task.
 */
#include "tavrik_desktop/clock/clock.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <algorithm>

namespace tavrik_desktop::clock {

namespace {

class SystemClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    void single_shot(std::chrono::milliseconds delay, QObject* context, std::function<void()> task) override
    {
        QTimer::singleShot(delay, context, std::move(task));
    }
};

} // namespace

Clock& system_clock()
{
    static SystemClock clock;
    return clock;
}

struct ManualClock::Task {
    Instant due;
    std::uint64_t sequence;
    QPointer<QObject> context;
    std::function<void()> run;
};

void ManualClock::single_shot(std::chrono::milliseconds delay, QObject* context, std::function<void()> task)
{
    m_tasks.push_back(std::make_shared<Task>(Task { m_now + delay, m_sequence++, context, std::move(task) }));
}

// A task may schedule others while it runs, so the earliest is looked up afresh each round. With a
// task due at 10 ms that schedules another 10 ms later, advance(25 ms) runs them at 10 and 20.
void ManualClock::advance(std::chrono::milliseconds by)
{
    const Instant end = m_now + by;
    while (true) {
        auto next = std::min_element(m_tasks.begin(), m_tasks.end(), [](const auto& a, const auto& b) {
            return a->due != b->due ? a->due < b->due : a->sequence < b->sequence;
        });
        if (next == m_tasks.end() || (*next)->due > end)
            break;
        const std::shared_ptr<Task> task = *next;
        // Removed before it runs, since run() may grow the list and invalidate the iterator.
        m_tasks.erase(next);
        m_now = std::max(m_now, task->due);
        if (task->context)
            task->run();
    }
    m_now = end;
}

std::size_t ManualClock::pending() const
{
    return static_cast<std::size_t>(std::count_if(m_tasks.begin(), m_tasks.end(), [](const auto& t) { return !t->context.isNull(); }));
}

} // namespace tavrik_desktop::clock
