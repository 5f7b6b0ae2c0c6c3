/*
 * Hands out one process-wide notebook lock in the order it was asked for. A guard draws a number,
 * waits until it is served, then takes the mutex; its destructor releases the mutex and serves the
 * next number. A guard ended by an exception leaves a poisoned mark, which the next guard takes
 * over and clears.
 */
#include "tavrik_desktop/workspace/notebook_io.h"

#include <exception>
#include <memory>

namespace tavrik_desktop::workspace::sync {

NotebookIo& NOTEBOOK_IO()
{
    static NotebookIo lock;
    return lock;
}

namespace {

// The next guard that asked may go.
void pass_turn(NotebookIo& io)
{
    {
        std::lock_guard turns(io.turns);
        ++io.serving;
    }
    // Every waiter must wake: each waits for its own number, and waking just one could pick the
    // wrong thread.
    io.turn_over.notify_all();
}

} // namespace

NotebookIoGuard::NotebookIoGuard()
    : m_exceptions_at_entry(std::uncaught_exceptions())
{
    NotebookIo& io = NOTEBOOK_IO();
    {
        std::unique_lock turns(io.turns);
        const std::uint64_t turn = io.next_turn++;
        // With serving at 3, a thread that draws 5 sleeps until two turns have passed.
        io.turn_over.wait(turns, [&] { return io.serving == turn; });
    }
    try {
        m_lock = std::unique_lock(io.mutex);
    } catch (...) {
        // A number drawn but not passed on would block every later guard for good.
        pass_turn(io);
        throw;
    }
    m_took_over = io.poisoned.exchange(false);
}

NotebookIoGuard::~NotebookIoGuard()
{
    NotebookIo& io = NOTEBOOK_IO();
    // Compared with the count at entry, so a guard made while another exception already unwinds
    // does not poison the lock by itself.
    if (std::uncaught_exceptions() > m_exceptions_at_entry)
        io.poisoned = true;
    m_lock.unlock();
    pass_turn(io);
}

bool notebook_io_poisoned() { return NOTEBOOK_IO().poisoned; }

namespace {

class NotebookIoHold final : public tavrik_common::LocalIo::Guard {
public:
    bool took_over_poisoned() const override { return m_guard.took_over_poisoned(); }

private:
    NotebookIoGuard m_guard;
};

class NotebookLocalIo final : public tavrik_common::LocalIo {
public:
    std::unique_ptr<Guard> lock() override { return std::make_unique<NotebookIoHold>(); }
};

} // namespace

tavrik_common::LocalIo& notebook_local_io()
{
    static NotebookLocalIo port;
    return port;
}

} // namespace tavrik_desktop::workspace::sync
