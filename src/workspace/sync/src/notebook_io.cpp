/*
 * Serialises notebook work behind one process-wide mutex; an exception unwinding through a guard
 * leaves a poisoned mark, which the next guard takes over and clears.
 */
#include "tavrik_desktop/workspace/sync/notebook_io.h"

#include <exception>

namespace tavrik_desktop::workspace::sync {

NotebookIo& NOTEBOOK_IO()
{
    static NotebookIo lock;
    return lock;
}

NotebookIoGuard::NotebookIoGuard()
    : m_lock(NOTEBOOK_IO().mutex)
    , m_exceptions_at_entry(std::uncaught_exceptions())
{
    m_took_over = NOTEBOOK_IO().poisoned.exchange(false);
}

NotebookIoGuard::~NotebookIoGuard()
{
    // Comparing counts lets a guard created during an older unwinding ignore that exception and
    // react only to a newer one.
    if (std::uncaught_exceptions() > m_exceptions_at_entry)
        NOTEBOOK_IO().poisoned = true;
}

bool notebook_io_poisoned() { return NOTEBOOK_IO().poisoned; }

} // namespace tavrik_desktop::workspace::sync
