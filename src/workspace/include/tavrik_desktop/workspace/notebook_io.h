// The process-wide notebook I/O lock: every writer of notebook files (open,
// navigate, save, refresh, task edits, image store, the sync engine, the
// assistant's tools) holds it around its disk calls, so two windows or a
// window and a background sync never interleave their writes. Scan-only
// reads (sidebar reloads, search) do not take it.
//
// A holder that leaves by an exception marks the lock poisoned; the next
// holder takes it over and goes on as usual (the files are consistent thanks
// to the atomic writers), and may ask whether that happened.
#pragma once

#include "tavrik_common/local_io.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavrik_desktop::workspace::sync {

// The lock and its poisoned flag. Take it through NotebookIoGuard, which
// keeps the flag right and the holders' turns.
struct NotebookIo {
    std::mutex mutex;
    // Set when a holder left by an exception; cleared by the next holder.
    std::atomic<bool> poisoned { false };
    // Guards take the lock in the order they asked for it: a writer that
    // takes it again at once, task after task, would otherwise pass a
    // waiting window again and again (a mutex hands itself to whoever asks
    // first once it is free, and the writer, already running, wins).
    std::mutex turns;
    std::condition_variable turn_over;
    std::uint64_t next_turn = 0;
    std::uint64_t serving = 0;
};

NotebookIo& NOTEBOOK_IO();

class NotebookIoGuard {
public:
    NotebookIoGuard();
    ~NotebookIoGuard();
    NotebookIoGuard(const NotebookIoGuard&) = delete;
    NotebookIoGuard& operator=(const NotebookIoGuard&) = delete;

    // Whether the previous holder failed while holding the lock.
    bool took_over_poisoned() const { return m_took_over; }

private:
    std::unique_lock<std::mutex> m_lock;
    int m_exceptions_at_entry;
    bool m_took_over = false;
};

// Takes NOTEBOOK_IO for the guard's lifetime, after the guards that asked
// before it. Any thread; blocks.
[[nodiscard]] inline NotebookIoGuard lock_notebook_io() { return {}; }

// Whether the lock is marked poisoned now (for diagnostics and tests).
bool notebook_io_poisoned();

// NOTEBOOK_IO as library code takes it (the sync engine, the assistant's
// tools): each hold is a NotebookIoGuard, so a hold released while an
// exception unwinds marks the lock as the guard does.
tavrik_common::LocalIo& notebook_local_io();

} // namespace tavrik_desktop::workspace::sync
