/*
 * Holds the toast messages, one per kind, and builds their translated text.
 */
#include "tavrik_desktop/app/stand_in_toasts.h"

#include "tavrik_desktop/locale/locale.h"

namespace tavrik_desktop::app {

using locale::tr;

std::string ToastMessage::text() const
{
    switch (kind) {
    case Kind::UpdateReady: return std::string(tr("Aktualizacja gotowa")) + " · " + version;
    case Kind::UpdateFailed: return std::string(tr("Nie udało się dokończyć aktualizacji."));
    }
    return {};
}

void StandInToasts::push(ToastMessage message)
{
    // A second UpdateReady drops the first and joins the end, so its version replaces the old one.
    m_messages.removeIf([&](const ToastMessage& shown) { return shown.kind == message.kind; });
    m_messages.append(std::move(message));
    emit changed();
}

} // namespace tavrik_desktop::app
