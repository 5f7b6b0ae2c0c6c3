// The top-level window of a dialog or popover. Private to the module.
#pragma once

#include <QDialog>

namespace tavrik_desktop::modal {
class Modal;
}

namespace tavrik_desktop::modal::detail {

class ModalWindow : public QDialog {
    Q_OBJECT

public:
    ModalWindow(QWidget* owner, bool popover);

    bool popover() const { return m_popover; }
    Modal* modal() const { return m_modal; }
    void set_modal(Modal* modal);

    // Closes without asking the guard (the caller has unregistered it).
    void close_now();
    bool closing() const { return m_closing; }

    // Whether the window is registered and runs its steps before it shows.
    bool staging() const { return m_staging; }
    void set_staging(bool staging) { m_staging = staging; }

    void reject() override;
    void done(int result) override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_popover;
    bool m_closing = false;
    bool m_been_active = false;
    bool m_staging = false;
    Modal* m_modal = nullptr;
};

} // namespace tavrik_desktop::modal::detail
