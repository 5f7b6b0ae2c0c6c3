#include "tavrik_desktop/background/pool.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>

#include <atomic>

namespace tavrik_desktop::background {

namespace {

// The application object the end's wait is registered with.
std::atomic<QCoreApplication*> g_waited_for { nullptr };

void wait_at_application_end()
{
    // Qt's own pool waits for its jobs at the same point, just after this;
    // the application's event loop is gone, so answers still posted to it
    // are dropped with it.
    pool().waitForDone();
    g_waited_for.store(nullptr);
}

} // namespace

QThreadPool& pool()
{
    // Sized as the global pool is: the ideal thread count.
    static QThreadPool shared;
    // Registered with each application object in turn: the post routines of
    // one are spent when it ends.
    QCoreApplication* application = QCoreApplication::instance();
    if (application && g_waited_for.load() != application && g_waited_for.exchange(application) != application)
        qAddPostRoutine(wait_at_application_end);
    return shared;
}

} // namespace tavrik_desktop::background
