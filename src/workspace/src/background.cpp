#include "tavrik_desktop/workspace/ports.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>

namespace tavrik_desktop::workspace {

void qt_background(BackgroundJob job)
{
    QPointer<QCoreApplication> application(QCoreApplication::instance());
    if (!application)
        return;
    // The future is not kept: a job cannot be stopped, only its answer
    // ignored by whoever dropped it.
    (void)QtConcurrent::run(QThreadPool::globalInstance(), [job = std::move(job), application] {
        std::function<void()> answer = job();
        if (!answer || !application)
            return;
        QMetaObject::invokeMethod(application.data(), std::move(answer), Qt::QueuedConnection);
    });
}

} // namespace tavrik_desktop::workspace
