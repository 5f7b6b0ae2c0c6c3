#include "tavrik_desktop/workspace/notebook_io.h"

#include <exception>
#include <memory>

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
    if (std::uncaught_exceptions() > m_exceptions_at_entry)
        NOTEBOOK_IO().poisoned = true;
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
