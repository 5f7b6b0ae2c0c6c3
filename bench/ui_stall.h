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
//     double own = probe.longest_own_ms();
//     double ran = probe.longest_own_ran_ms();
//
// On a shared machine a stall also holds the time the UI thread, ready to
// run, waited for a processor that other processes held; longest_own_ms()
// takes that wait (the kernel's schedstat of the thread) out of each stall.
// Of that longest own stall, longest_own_ran_ms() is the part the thread
// ran on a processor: the rest it slept (a lock, a wait on another thread,
// the disk).
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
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
        // The figures to count from: without them the first stall seen
        // would keep all of its waits for a processor.
        (void)waited_ms();
    }

    ~UiStallProbe() override
    {
        m_stop = true;
        m_thread.join();
        if (m_schedstat >= 0)
            ::close(m_schedstat);
        QCoreApplication::removePostedEvents(this);
    }

    UiStallProbe(const UiStallProbe&) = delete;
    UiStallProbe& operator=(const UiStallProbe&) = delete;

    // Forgets what was seen: pings posted before now belong to the phase before.
    void restart()
    {
        m_phase = Clock::now();
        m_longest = 0;
        m_longest_own = 0;
        m_longest_own_ran = 0;
    }

    // The longest wait of a ping posted since restart(), including one still
    // waiting now (call it from the UI thread after the loop has run).
    double longest_ms()
    {
        QCoreApplication::sendPostedEvents(this);
        return m_longest;
    }

    // longest_ms() less, for each stall, the time the UI thread waited for a
    // processor meanwhile; the whole stall where the kernel does not say.
    double longest_own_ms()
    {
        QCoreApplication::sendPostedEvents(this);
        return m_longest_own;
    }

    // How much of the longest_own_ms() stall the thread ran on a processor.
    double longest_own_ran_ms()
    {
        QCoreApplication::sendPostedEvents(this);
        return m_longest_own_ran;
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != Ping::kind())
            return QObject::event(event);
        const auto posted = static_cast<Ping*>(event)->posted;
        const auto now = Clock::now();
        // The wait for a processor since the pass before: pings handled in
        // one pass after a gap share the gap's wait.
        const double waited = waited_ms();
        if (now - m_handled > std::chrono::milliseconds(1)) {
            m_pass_wait = waited;
            m_pass_ran = m_ran_since;
        } else {
            m_pass_wait += waited;
            m_pass_ran += m_ran_since;
        }
        m_handled = now;
        if (posted >= m_phase) {
            const double stall = std::chrono::duration<double, std::milli>(now - posted).count();
            m_longest = std::max(m_longest, stall);
            const double own = std::max(0.0, stall - m_pass_wait);
            if (own > m_longest_own) {
                m_longest_own = own;
                m_longest_own_ran = std::min(own, m_pass_ran);
            }
        }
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

    // The thread's time spent ready to run but not running since the last
    // call, in milliseconds; 0 where the kernel does not say. Notes the
    // time it ran meanwhile too (m_ran_since).
    double waited_ms()
    {
        m_ran_since = 0;
        char text[128];
        const ssize_t read = m_schedstat < 0 ? -1 : ::pread(m_schedstat, text, sizeof text - 1, 0);
        long long ran = 0;
        long long waiting = -1;
        if (read <= 0)
            return 0.0;
        text[read] = '\0';
        if (std::sscanf(text, "%lld %lld", &ran, &waiting) != 2 || waiting < 0)
            return 0.0;
        const double since = m_waiting < 0 ? 0.0 : double(waiting - m_waiting) / 1e6;
        m_waiting = waiting;
        m_ran_since = m_ran < 0 ? 0.0 : double(ran - m_ran) / 1e6;
        m_ran = ran;
        return since;
    }

    Clock::time_point m_phase;
    double m_longest = 0;
    double m_longest_own = 0;
    Clock::time_point m_handled = Clock::now();
    double m_pass_wait = 0;
    long long m_waiting = -1;
    double m_longest_own_ran = 0;
    double m_pass_ran = 0;
    double m_ran_since = 0;
    long long m_ran = -1;
    // The UI thread's (the constructing thread's) scheduler figures.
    int m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace bench_support
