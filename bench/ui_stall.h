// The longest the UI thread did not answer, for the window benchmarks.
//
// A thread of its own posts an event to a receiver on the UI thread every
// 2 ms and stamps it once it is in the queue; the receiver keeps the longest
// time from that stamp to handling. Unlike a timer on the UI thread, the
// pings keep coming while the thread is busy, so one long step shows as one
// long stall, not as a missed tick. The stamp is taken after the post, not
// before: on a loaded machine the posting thread itself may wait for a
// processor between the two, and that wait is no stall of the UI thread
// (an idle UI thread handles a ping at once, before or after its stamp).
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
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <thread>

namespace bench_support {

class UiStallProbe final : public QObject {
public:
    UiStallProbe()
        : m_phase(Clock::now())
        , m_thread([this] {
            for (std::uint64_t number = 1; !m_stop.load(); ++number) {
                QCoreApplication::postEvent(this, new Ping(number));
                Stamp& stamp = m_stamps[number % STAMPS];
                stamp.at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
                stamp.number.store(number, std::memory_order_release);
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
        const auto now = Clock::now();
        // A ping handled before its stamp was handled at once; one whose
        // slot was taken again since counts from before its post.
        const Ping& ping = *static_cast<Ping*>(event);
        const Stamp& stamp = m_stamps[ping.number % STAMPS];
        const std::uint64_t stamped = stamp.number.load(std::memory_order_acquire);
        const auto posted = stamped == ping.number
            ? Clock::time_point(Clock::duration(stamp.at.load(std::memory_order_relaxed)))
            : stamped < ping.number ? now : ping.made;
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
            const double stall = std::max(0.0, std::chrono::duration<double, std::milli>(now - posted).count());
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
        explicit Ping(std::uint64_t number)
            : QEvent(kind())
            , number(number)
        {
        }
        static QEvent::Type kind()
        {
            static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
            return type;
        }
        std::uint64_t number;
        Clock::time_point made = Clock::now();
    };

    // When each ping was in the queue, by its number; a slot is taken again
    // after STAMPS pings (16 s).
    struct Stamp {
        std::atomic<std::uint64_t> number { 0 };
        std::atomic<Clock::rep> at { 0 };
    };
    static constexpr std::size_t STAMPS = 8192;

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
    std::unique_ptr<Stamp[]> m_stamps = std::make_unique<Stamp[]>(STAMPS);
    std::thread m_thread;
};

} // namespace bench_support
