// Reports a window's first expose on standard output ("exposed\n") and then
// ends the UI loop: how the start-up benchmark's programs say they are up.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

class FirstExpose : public QObject {
public:
    using QObject::QObject;

    static void watch(QWidget* window)
    {
        window->winId(); // makes the native window, so there is one to watch
        window->windowHandle()->installEventFilter(new FirstExpose(window));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed() && !m_seen) {
            m_seen = true;
            (void)::write(STDOUT_FILENO, "exposed\n", 8);
            QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        }
        return false;
    }

private:
    bool m_seen = false;
};
