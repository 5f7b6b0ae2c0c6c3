#include "tavrik_desktop/app/termination.h"

#include "tavrik_desktop/app/windows.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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
    auto received = std::make_shared<int>(0);
    QObject::connect(notifier, &QSocketNotifier::activated, application, [received] {
        char bytes[16];
        ssize_t count = 0;
        while ((count = ::read(g_pipe[0], bytes, sizeof bytes)) > 0)
            *received += static_cast<int>(count);
        if (*received > 1) {
            QCoreApplication::quit();
            return;
        }
        QApplication::closeAllWindows();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && workspace_of(widget))
                return;
        QCoreApplication::quit();
    });
}

} // namespace tavrik_desktop::app
