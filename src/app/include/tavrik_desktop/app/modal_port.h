// What the window code needs of the registry of dialogs and popovers, one
// per owning workspace window.
#pragma once

class QWidget;

namespace tavrik_desktop::app {

class ModalPort {
public:
    virtual ~ModalPort() = default;
    // True when `owner` has an open centred dialog (a popover does not count).
    virtual bool blocks_owner(QWidget* owner) const = 0;
    // True when `owner` has an open dialog or popover.
    virtual bool is_open(QWidget* owner) const = 0;
    // Closes the dialog or popover of `owner`; nothing when it has none.
    virtual void close(QWidget* owner) = 0;
    // Brings the dialog of `owner` to the front; nothing when it has none.
    virtual void raise(QWidget* owner) = 0;
};

// The port over the application's modal registry (tavrik_desktop::modal).
class RegistryModals final : public ModalPort {
public:
    bool blocks_owner(QWidget* owner) const override;
    bool is_open(QWidget* owner) const override;
    void close(QWidget* owner) override;
    void raise(QWidget* owner) override;
};

} // namespace tavrik_desktop::app
