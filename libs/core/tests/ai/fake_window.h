// The window side of the bridge for tests: a thread that polls next_command
// and answers each command from a function (or never), keeping every
// command it saw; and a notebook I/O lock over a local mutex that marks
// itself poisoned as the desktop's does.
#pragma once

#include "tavrik_core/ai/bridge.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavrik_core::ai::testing {

class FakeWindow {
public:
    // The answer to one command, or nothing to leave it unanswered.
    using Answer = std::function<std::optional<tavrik_common::Json>(const tavrik_common::Json& command)>;

    FakeWindow(bridge::AppBridge& bridge, Answer answer)
        : m_bridge(bridge)
        , m_answer(std::move(answer))
        , m_thread([this] { poll(); })
    {
    }
    ~FakeWindow()
    {
        m_stop = true;
        m_thread.join();
    }

    std::vector<tavrik_common::Json> commands() const
    {
        std::lock_guard lock(m_lock);
        return m_commands;
    }

private:
    void poll()
    {
        while (!m_stop) {
            auto record = m_bridge.next_command();
            if (!record) {
                std::this_thread::yield();
                continue;
            }
            const auto& command = (*record)["command"];
            {
                std::lock_guard lock(m_lock);
                m_commands.push_back(command);
            }
            if (auto answer = m_answer(command))
                m_bridge.respond((*record)["id"].get<std::uint64_t>(), *answer);
        }
    }

    bridge::AppBridge& m_bridge;
    Answer m_answer;
    mutable std::mutex m_lock;
    std::vector<tavrik_common::Json> m_commands;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// A hold released by unwinding marks the lock; the next holder takes it over
// and clears the mark.
class TestLock : public tavrik_common::LocalIo {
public:
    std::mutex mutex;
    std::atomic<bool> poisoned { false };
    std::atomic<int> taken { 0 };

    std::unique_ptr<Guard> lock() override
    {
        ++taken;
        return std::make_unique<Hold>(*this);
    }

    // Whether another thread could take the lock now.
    bool free_now()
    {
        bool free = false;
        std::thread([&] {
            if (mutex.try_lock()) {
                free = true;
                mutex.unlock();
            }
        }).join();
        return free;
    }

private:
    class Hold : public Guard {
    public:
        explicit Hold(TestLock& owner)
            : m_owner(owner)
            , m_lock(owner.mutex)
            , m_exceptions(std::uncaught_exceptions())
            , m_took_over(owner.poisoned.exchange(false))
        {
        }
        ~Hold() override
        {
            if (std::uncaught_exceptions() > m_exceptions)
                m_owner.poisoned = true;
        }
        bool took_over_poisoned() const override { return m_took_over; }

    private:
        TestLock& m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
        bool m_took_over;
    };
};

} // namespace tavrik_core::ai::testing
