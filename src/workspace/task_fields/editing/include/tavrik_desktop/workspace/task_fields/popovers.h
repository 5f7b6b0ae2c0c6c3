// The popovers the field form and the deadline picker open on their window:
// the modal kit's (modal::open_view with an anchor, is_open, with_owner,
// close) by default, a recorder in tests. UI thread only.
#pragma once

#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <functional>
#include <memory>

class QWidget;

namespace tavrik_desktop::workspace::task_fields {

struct PopoverRequest {
    // Already translated.
    QString title;
    QSize size;
    // In the owner window's coordinates.
    QRectF anchor;
};

class Popovers {
public:
    virtual ~Popovers() = default;
    // A dialog, popover or native prompt is open on `window`.
    virtual bool is_open(QWidget& window) = 0;
    // Opens the widget `build` makes inside the new modal window as a
    // popover of `window`; false when nothing opened.
    virtual bool open(QWidget& window, const PopoverRequest& request,
        const std::function<QWidget*(QWidget* modal_window)>& build)
        = 0;
    // Runs `work` with the owner of `modal_window`; false (and `work` not
    // run) when the owner has gone.
    virtual bool with_owner(QWidget* modal_window, const std::function<void(QWidget* owner)>& work) = 0;
    // Closes `modal_window` without asking anything.
    virtual void close(QWidget* modal_window) = 0;
};

// The popovers in force; the modal kit's unless a test installed others.
Popovers& popovers();
// Null brings back the modal kit's.
void set_popovers(std::shared_ptr<Popovers> popovers);

} // namespace tavrik_desktop::workspace::task_fields
