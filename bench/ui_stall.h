// The longest the UI thread did not answer, for the window benchmarks.
//
// A thread of its own posts a stamped event to a receiver on the UI thread
// every 2 ms; the receiver keeps the longest time from posting to handling.
// Unlike a timer on the UI thread, the pings keep coming while the thread is
// busy, so one long step shows as one long stall, not as a missed tick.
//
//     UiStallProbe probe;
//     probe.restart();           // a phase begins
//     ... the work, with the event loop running ...
//     double worst = probe.longest_ms();
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace bench_support {

class UiStallProbe final : public QObject {
public:
    UiStallProbe()
        : m_phase(Clock::now())
        , m_thread([this] {
            while (!m_stop.load()) {
                QCoreApplication::postEvent(this, new Ping(Clock::now()));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        })
    {
    }

    ~UiStallProbe() override
    {
        m_stop = true;
        m_thread.join();
        QCoreApplication::removePostedEvents(this);
    }

    UiStallProbe(const UiStallProbe&) = delete;
    UiStallProbe& operator=(const UiStallProbe&) = delete;

    // Forgets what was seen: pings posted before now belong to the phase before.
    void restart()
    {
        m_phase = Clock::now();
        m_longest = 0;
    }

    // The longest wait of a ping posted since restart(), including one still
    // waiting now (call it from the UI thread after the loop has run).
    double longest_ms()
    {
        QCoreApplication::sendPostedEvents(this);
        return m_longest;
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != Ping::kind())
            return QObject::event(event);
        const auto posted = static_cast<Ping*>(event)->posted;
        if (posted >= m_phase)
            m_longest = std::max(m_longest, std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Ping final : QEvent {
        explicit Ping(Clock::time_point at)
            : QEvent(kind())
            , posted(at)
        {
        }
        static QEvent::Type kind()
        {
            static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
            return type;
        }
        Clock::time_point posted;
    };

    Clock::time_point m_phase;
    double m_longest = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace bench_support
