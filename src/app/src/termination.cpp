#include "tavrik_desktop/app/termination.h"

#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/app/workspace_port.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tavrik_desktop::app {

namespace {

// The handler only writes a byte; the UI loop reads it.
int g_pipe[2] = { -1, -1 };

void on_termination(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)::write(g_pipe[1], &byte, 1);
    errno = saved;
}

std::vector<QPointer<WorkspacePort>> open_workspaces()
{
    std::vector<QPointer<WorkspacePort>> found;
    // A closed window lingers until its deferred delete: it counts no more.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (WorkspacePort* workspace = widget->isVisible() ? workspace_of(widget) : nullptr)
            found.emplace_back(workspace);
    return found;
}

// The end that does not wait: what the windows still hold goes to the
// recovery drafts, then the loop ends. exit(), not quit(): windows that
// refuse to close would refuse a quit too.
void end_now()
{
    for (const auto& workspace : open_workspaces())
        if (workspace)
            workspace->write_recovery_drafts();
    QCoreApplication::exit(0);
}

// How the end after a signal goes, kept between the notifier's calls.
struct Ending {
    int received = 0;
    QElapsedTimer since;
    QPointer<QTimer> watch;
};

} // namespace

void hold_termination_signals()
{
    if (g_pipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(signal, &action, nullptr);
}

void end_on_termination_signals(QObject* application)
{
    if (g_pipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, application);
    auto ending = std::make_shared<Ending>();
    QObject::connect(notifier, &QSocketNotifier::activated, application, [ending, application] {
        char bytes[16];
        ssize_t count = 0;
        while ((count = ::read(g_pipe[0], bytes, sizeof bytes)) > 0)
            ending->received += static_cast<int>(count);
        if (ending->received == 0)
            return;
        if (ending->received > 1 || ending->watch) {
            end_now();
            return;
        }
        // The first signal: every window closes the way its close button
        // closes it, saving first; a page asked for its text answers in
        // time or the gate gives up after its wait.
        ending->since.start();
        QApplication::closeAllWindows();
        auto* watch = new QTimer(application);
        ending->watch = watch;
        const auto step = [ending] {
            const auto open = open_workspaces();
            if (open.empty()) {
                QCoreApplication::exit(0);
                return;
            }
            bool waiting = false;
            for (const auto& workspace : open)
                waiting = waiting || (workspace && workspace->awaiting_page());
            // Windows that refused (a save that failed, a dialog) do not
            // keep a logout or shutdown waiting.
            if (!waiting || ending->since.elapsed() >= TERMINATION_GRACE.count())
                end_now();
        };
        QObject::connect(watch, &QTimer::timeout, application, step);
        watch->start(TERMINATION_POLL);
        step();
    });
}

} // namespace tavrik_desktop::app
