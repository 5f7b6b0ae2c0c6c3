/*
 * Forwards questions and requests about an owner window's dialogs to the functions of the modal
 * namespace, adding no logic of its own.
 */
#include "tavrik_desktop/app/modal_port.h"

#include "tavrik_desktop/modal/modal.h"

namespace tavrik_desktop::app {

bool RegistryModals::blocks_owner(QWidget* owner) const
{
    return modal::blocks_owner(owner);
}

bool RegistryModals::is_open(QWidget* owner) const
{
    return modal::is_open(owner);
}

void RegistryModals::close(QWidget* owner)
{
    modal::close(owner);
}

void RegistryModals::raise(QWidget* owner)
{
    modal::raise(owner);
}

} // namespace tavrik_desktop::app
