// STAND-IN for the dialog and popover registry, until that module lands:
// one modal window per owning workspace window, nothing more.
#pragma once

#include "tavrik_desktop/app/modal_port.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>

class QWidget;

namespace tavrik_desktop::app {

enum class ModalKind {
    // A centred dialog: keeps its owner from closing.
    Dialog,
    Popover,
};

class StandInModals final : public ModalPort {
public:
    // Registers `modal` as the one modal window of `owner`, closing the one
    // before; the owner's actions are attached to it. `modal` stays owned
    // by its caller (usually a Qt child of `owner`).
    void open(QWidget* owner, QWidget* modal, ModalKind kind);

    bool blocks_owner(QWidget* owner) const override;
    bool is_open(QWidget* owner) const override;
    void close(QWidget* owner) override;
    void raise(QWidget* owner) override;

private:
    struct Entry {
        QPointer<QWidget> window;
        ModalKind kind = ModalKind::Dialog;
    };
    // An entry whose window is gone or hidden counts as none.
    const Entry* live(QWidget* owner) const;

    QHash<const QWidget*, Entry> m_entries;
};

} // namespace tavrik_desktop::app
