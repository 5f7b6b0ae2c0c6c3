/*
 * Turns file-open events into URLs for the one workspace set as target and leaves other events to
 * QObject's filter.
 */
#include "tavrik_desktop/workspace/system_urls.h"

#include "tavrik_desktop/workspace/workspace.h"

#include <QtGui/QFileOpenEvent>

namespace tavrik_desktop::workspace {

void SystemUrlFilter::set_target(Workspace* workspace) { m_target = workspace; }

bool SystemUrlFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FileOpen)
        return QObject::eventFilter(watched, event);
    auto* open = static_cast<QFileOpenEvent*>(event);
    QUrl url = open->url();
    // An event that carries only a file path gets a file URL built from it.
    if (url.isEmpty() && !open->file().isEmpty())
        url = QUrl::fromLocalFile(open->file());
    if (m_target && !url.isEmpty())
        m_target->open_system_urls({ url.toString(QUrl::FullyEncoded) });
    // Consumed even when no target is set.
    return true;
}

} // namespace tavrik_desktop::workspace

#include "tavrik_desktop/workspace/moc_system_urls.cpp"
