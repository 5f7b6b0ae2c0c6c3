/*
 * Runs a repeating timer for as long as the handlers of each tick ask again.
 */
#include "tavrik_paper_dust/frame_driver.h"

#include <QTimer>

namespace tavrik_desktop::workspace::view::paper_dust {

FrameDriver::FrameDriver(QObject* parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(INTERVAL);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &FrameDriver::tick);
}

void FrameDriver::request_frame()
{
    m_requested = true;
    if (!m_timer->isActive())
        m_timer->start();
}

bool FrameDriver::running() const
{
    return m_timer->isActive();
}

void FrameDriver::tick()
{
    // Cleared before the signal, so that a request made by a directly connected handler is still
    // set at the check below.
    m_requested = false;
    emit frame();
    if (!m_requested)
        m_timer->stop();
}

} // namespace tavrik_desktop::workspace::view::paper_dust

#include "tavrik_paper_dust/moc_frame_driver.cpp"
