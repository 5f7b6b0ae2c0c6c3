/*
 * Keeps one modal entry per owner: opening another closes the one before it, and the queries count
 * a missing or hidden window as not open, though its entry stays until the next open or close.
 */
#include "tavrik_desktop/app/stand_in_modals.h"

#include "tavrik_desktop/app/actions.h"

#include <QtWidgets/QWidget>

namespace tavrik_desktop::app {

void StandInModals::open(QWidget* owner, QWidget* modal, ModalKind kind)
{
    close(owner);
    attach_actions(owner, modal);
    m_entries.insert(owner, Entry { modal, kind });
}

const StandInModals::Entry* StandInModals::live(QWidget* owner) const
{
    auto found = m_entries.constFind(owner);
    if (found == m_entries.constEnd() || !found->window || !found->window->isVisible())
        return nullptr;
    return &*found;
}

bool StandInModals::blocks_owner(QWidget* owner) const
{
    const Entry* entry = live(owner);
    return entry && entry->kind == ModalKind::Dialog;
}

bool StandInModals::is_open(QWidget* owner) const
{
    return live(owner) != nullptr;
}

void StandInModals::close(QWidget* owner)
{
    auto found = m_entries.find(owner);
    if (found == m_entries.end())
        return;
    QPointer<QWidget> window = found->window;
    // The entry goes before the window closes, so code run by that close finds nothing for this
    // owner; the local copy keeps the pointer usable after the erase.
    m_entries.erase(found);
    if (window)
        window->close();
}

void StandInModals::raise(QWidget* owner)
{
    if (const Entry* entry = live(owner)) {
        entry->window->raise();
        entry->window->activateWindow();
    }
}

} // namespace tavrik_desktop::app
