/*
 * Holds two registries for the whole process: which modal each owner window has open, and which
 * windows have a confirmation pending. Both are created on first use through get(), while
 * existing() only looks and may return null. Entries are keyed by widget address and checked for a
 * live widget on lookup, and changes are reported through the changed signal.
 */
#include "tavrik_desktop/modal/registry.h"

#include "window.h"

#include <QCoreApplication>
#include <QWidget>

namespace tavrik_desktop::modal {

namespace {
ModalWindows* modal_windows = nullptr;
Confirmations* confirmations = nullptr;
} // namespace

bool is_modal_window(const QWidget* window)
{
    // Null gives false, as qobject_cast passes null through.
    return qobject_cast<const detail::ModalWindow*>(window) != nullptr;
}

ModalWindows::ModalWindows(QObject* parent) : QObject(parent) {}

ModalWindows* ModalWindows::existing()
{
    return modal_windows;
}

ModalWindows& ModalWindows::get()
{
    if (!modal_windows) {
        modal_windows = new ModalWindows(QCoreApplication::instance());
        // The application deletes its child; clearing the pointer then lets existing() return null
        // and a later get() build a new registry.
        connect(modal_windows, &QObject::destroyed, [] { modal_windows = nullptr; });
    }
    return *modal_windows;
}

std::optional<OpenDialog> ModalWindows::entry(const QWidget* owner) const
{
    auto found = m_entries.constFind(owner);
    // A new widget may reuse a destroyed owner's address, so finding the key alone proves nothing.
    if (found == m_entries.constEnd() || !found->owner || !found->dialog.window)
        return std::nullopt;
    return found->dialog;
}

QWidget* ModalWindows::owner_of(const QWidget* window) const
{
    if (!window || !is_modal_window(window))
        return nullptr;
    // The map is keyed by owner, so the reverse lookup has to walk it.
    for (const Entry& entry : m_entries)
        if (entry.owner && entry.dialog.window == window)
            return entry.owner;
    return nullptr;
}

void ModalWindows::insert(QWidget* owner, OpenDialog dialog, Announce announce)
{
    // Entries of destroyed windows are dropped here, so the map does not grow
    // with every window that ever had a modal.
    m_entries.removeIf([](QHash<const QWidget*, Entry>::iterator item) { return !item->owner; });
    m_entries.insert(owner, Entry { owner, std::move(dialog) });
    // Otherwise nothing is emitted until the caller uses announce().
    if (announce == Announce::Now)
        emit changed(owner);
}

void ModalWindows::announce(QWidget* owner)
{
    emit changed(owner);
}

bool ModalWindows::remove(const QWidget* owner, const QWidget* window)
{
    auto found = m_entries.find(owner);
    // The window must match, so closing an earlier dialog cannot remove a newer one's entry. A
    // null window is refused by is_modal_window, even if the entry's dialog is already gone.
    if (found == m_entries.end() || !found->owner || found->dialog.window != window || !is_modal_window(window))
        return false;
    // Taken before erase() invalidates the iterator; the signal follows the erase, so slots find
    // the entry gone.
    QWidget* live = found->owner;
    m_entries.erase(found);
    emit changed(live);
    return true;
}

Confirmations::Confirmations(QObject* parent) : QObject(parent) {}

Confirmations* Confirmations::existing()
{
    return confirmations;
}

Confirmations& Confirmations::get()
{
    if (!confirmations) {
        confirmations = new Confirmations(QCoreApplication::instance());
        connect(confirmations, &QObject::destroyed, [] { confirmations = nullptr; });
    }
    return *confirmations;
}

bool Confirmations::contains(const QWidget* window) const
{
    auto found = m_windows.constFind(window);
    // The key can outlive its window, so the guarded pointer decides.
    return found != m_windows.constEnd() && !found->isNull();
}

void Confirmations::insert(QWidget* window)
{
    m_windows.removeIf([](QHash<const QWidget*, QPointer<QWidget>>::iterator item) { return item->isNull(); });
    m_windows.insert(window, window);
    emit changed(window);
}

void Confirmations::remove(const QWidget* window)
{
    auto found = m_windows.find(window);
    if (found == m_windows.end())
        return;
    QPointer<QWidget> live = *found;
    m_windows.erase(found);
    // A window already destroyed is removed silently, as there is nothing left to report.
    if (live)
        emit changed(live);
}

} // namespace tavrik_desktop::modal

#include "tavrik_desktop/modal/moc_registry.cpp"
