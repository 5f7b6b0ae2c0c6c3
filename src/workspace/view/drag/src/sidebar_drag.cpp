/*
 * The drag's value stays in m_current, and the MIME data carries only a key to it: the nonce in
 * hex, a colon and the serial. begin() stores the value and makes a new key, read() compares the
 * key it is given with the one it would build now, and end() clears the value.
 */
#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMimeData>
#include <QtCore/QRandomGenerator>

namespace tavrik_desktop::workspace::view::drag {

DragRecord::DragRecord(QObject* parent) : QObject(parent)
{
    // 128 random bits: another program cannot guess what our drags carry.
    QByteArray bytes(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    m_nonce = bytes.toHex();
}

DragRecord& DragRecord::global()
{
    static DragRecord* record = new DragRecord(QCoreApplication::instance());
    return *record;
}

QMimeData* DragRecord::begin(SidebarDrag drag)
{
    // Counts up before the key is built, so data from an earlier drag stops matching.
    ++m_serial;
    m_current = std::move(drag);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(SIDEBAR_DRAG_MIME), m_nonce + ':' + QByteArray::number(m_serial));
    emit changed();
    return data;
}

void DragRecord::end()
{
    // Ending twice emits changed() once.
    if (!m_current)
        return;
    m_current.reset();
    emit changed();
}

std::optional<SidebarDrag> DragRecord::read(const QMimeData* data) const
{
    if (!data || !m_current)
        return std::nullopt;
    const QString type = QString::fromLatin1(SIDEBAR_DRAG_MIME);
    if (!data->hasFormat(type))
        return std::nullopt;
    if (data->data(type) != m_nonce + ':' + QByteArray::number(m_serial))
        return std::nullopt;
    return m_current;
}

} // namespace tavrik_desktop::workspace::view::drag

#include "tavrik_desktop/workspace/view/drag/moc_sidebar_drag.cpp"
