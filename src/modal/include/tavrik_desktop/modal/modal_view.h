// The view at the root of every modal window ("modal-window"): it wraps the
// content, paints the dialog background or hosts the popover frame, and
// handles the keys that dismiss the modal. Include it where the type is
// needed; modal.h is enough to open and close modal windows.
#pragma once

#include "tavrik_desktop/modal/modal.h"

#include <QWidget>

class QShortcut;

namespace tavrik_desktop::modal {

class Modal : public QWidget {
    Q_OBJECT

public:
    // `content` becomes a descendant of the view; `guard` is the guard in
    // force; `arrow` is set for a popover.
    Modal(const Options& options, DismissGuard guard, std::optional<Arrow> arrow, QWidget* content,
          QWidget* parent);

    // The guard's answer for this modal window; yes without a guard.
    bool can_dismiss() const;
    // Closes the modal window unless the guard refuses.
    void cancel();

    const QString& title() const { return m_title; }
    const std::optional<Arrow>& arrow() const { return m_arrow; }
    bool bare() const { return m_bare; }
    bool transparent() const { return m_transparent; }
    bool compact() const { return m_compact; }
    QWidget* content() const { return m_content; }

    // Re-reads the colours and redraws.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Nothing it draws shows the focus, and it covers the whole window: the
    // default repaint on gaining or losing the focus (as the window opens
    // and activates) drew all of the window again.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    DismissGuard m_guard;
    QString m_title;
    std::optional<Arrow> m_arrow;
    bool m_bare;
    bool m_transparent;
    bool m_compact;
    QPointer<QWidget> m_content;
    QWidget* m_frame = nullptr;
};

// The view of a modal window, or null for any other window.
Modal* modal_of(const QWidget* window);

// Padding of "modal-content" around the content.
inline constexpr int DIALOG_PADDING = 24;
inline constexpr int COMPACT_DIALOG_PADDING = 18;
inline constexpr int POPOVER_PADDING = 12;

} // namespace tavrik_desktop::modal
