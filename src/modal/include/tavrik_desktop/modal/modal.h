// Dialogs and popovers: separate windows owned by the window that opened
// them, at most one per owner. Nothing is drawn over the owner; the registry
// is advisory: the owner asks is_open() and blocks_owner() and behaves
// accordingly (and calls raise() when it is activated).
//
// A modal window is a dialog (framed, movable, centred on its owner) or, when
// the options carry an anchor, a popover (frameless, transparent, next to the
// anchor with an arrow). Every way of closing it by the user (Escape, ctrl-w,
// ctrl-q, the close button, a popover losing activation) asks the dismiss
// guard first; closing through close() does not.
//
// Every function runs on the UI thread and takes any widget of the window it
// acts for. Work marked deferred runs after the current event has been
// handled and is dropped when its target window has closed meanwhile.
#pragma once

#include "tavrik_desktop/modal/placement.h"

#include "tavrik_common/result.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class QPushButton;
class QWidget;

namespace tavrik_desktop::modal {

class Modal;

// Asked with the modal window whether it may be dismissed now.
using DismissGuard = std::shared_ptr<const std::function<bool(QWidget* window)>>;

struct Options {
    // None: the modal may always be dismissed.
    DismissGuard dismiss_guard;
    // Already translated. A dialog shows it in its title bar, a popover in
    // its header.
    QString title;
    // Requested size in pixels, before it is fitted to the display.
    QSize size;
    // Bounds of the anchor element in the owner's coordinates; present means
    // popover.
    std::optional<QRectF> anchor;
    // The content is placed as it is, not in the padded scrolling
    // "modal-content".
    bool bare = false;
    // A dialog paints no background of its own (the content does).
    bool transparent = false;
    // A dialog of fixed size, with 18 px padding instead of 24.
    bool compact = false;

    // Sets the dismiss guard; a guard set before is dropped.
    Options& on_dismiss(std::function<bool(QWidget* window)> guard);
};

// What the preparation inside a new modal window yields.
struct Prepared {
    // The content widget; null when it could not be built (nothing opens).
    QWidget* content = nullptr;
    // When set, the guard in force instead of the options' guard.
    std::optional<DismissGuard> guard;
    // Work on the content to run before the window shows, each step in a
    // turn of the event loop of its own, so that no turn holds the thread
    // for all of a large window. With steps, the window is registered at
    // once (it is open: another opening is refused, close() drops it), is
    // polished, runs the steps and lays itself out in the next turns, is
    // drawn once off the screen when it is the first window of its content's
    // class and kind (CONTENT_KIND; what a first drawing makes, pictures
    // and glyphs, is kept for the frame that shows), and shows, complete,
    // after them. A key or click for its owner arriving
    // meanwhile runs what is left at once and shows it: the click is
    // consumed, the key goes on to the modal window.
    std::vector<std::function<void()>> steps;
};
using Prepare = std::function<Prepared(QWidget* window)>;

// The property (a string) in which staged content names what it shows once
// its steps ran (the settings window: its page), when one class of content
// shows parts that draw differently; none is one kind.
inline constexpr const char* CONTENT_KIND = "tavrik-modal-kind";

// Opens a modal window on the window of `window` unless one is open there
// (then an open dialog is raised and nothing else happens). `prepare` runs
// with the new window and builds the content. Returns the new window, or
// null when nothing opened (with steps, a window still to show; null later
// when it could not be shown). A window that cannot be opened is reported on
// standard error ("Unable to open Tavrik dialog: …") and registers nothing.
QPointer<QWidget> open_prepared(QWidget* window, Options options, const Prepare& prepare);

// open_prepared() with content built by `content(window)`.
QPointer<QWidget> open(QWidget* window, Options options, std::function<QWidget*(QWidget* window)> content);

// open_prepared() hosting a view widget built by `build(window)` (a callable
// returning a pointer to a QWidget subclass). With `view_guard` (a callable
// taking the view) the guard in force asks it, and answers yes once the view
// is gone; without, the options' guard is in force.
template<typename Build>
QPointer<QWidget> open_view(QWidget* window, Options options, Build build);
template<typename Build, typename ViewGuard>
QPointer<QWidget> open_view(QWidget* window, Options options, Build build, ViewGuard view_guard);
// The guard open_view() puts in force for `view_guard`, for content prepared
// by hand: it asks `view_guard(*view)`, and answers yes once the view is gone.
template<typename View, typename ViewGuard>
DismissGuard view_dismiss_guard(View* view, ViewGuard view_guard);

// Whether the window owns an open modal window or shows a native prompt.
bool is_open(const QWidget* window);
// Whether the window owns an open dialog (a popover does not block).
bool blocks_owner(const QWidget* window);
// When the window owns an open dialog: activates it (deferred).
void raise(const QWidget* window);
// On a modal window: unregisters it, activates its owner (deferred) and
// closes it now. On an owner: the same for its modal window, deferred.
// The dismiss guard is not asked.
void close(QWidget* window);

enum class ActivateOwner { No, Yes };
// Removes the owner's entry if it still names `modal_window`; then, deferred,
// redraws the owner and activates it when asked. A stale call does nothing.
void unregister(QWidget* owner, const QWidget* modal_window, ActivateOwner activate);

// When the window owns a modal window: redraws it with the current colours
// (deferred). Called after the owner's palette changed.
void refresh_child(const QWidget* window);

// Closes the modal of `window` (see close()), then, after the current event,
// runs `work` with the owner, or with `window`'s own window when it has no
// owner. Dropped silently when that window has closed meanwhile.
void close_then(QWidget* window, std::function<void(QWidget* target)> work);

// The owner of the window of `window`; `window`'s own window when it has no
// owner. Null when the owner window has closed.
struct OwnerTarget {
    QWidget* window = nullptr;
    bool gone = false;
};
OwnerTarget owner_target(QWidget* window);

// Runs `work(target)` now in the owner of `window` (or in `window`'s own
// window when it has none) and returns its result. Error NotFound "window not
// found" when the owner window has closed; `work` is not run then.
template<typename Work>
auto with_owner(QWidget* window, Work&& work)
    -> tavrik_common::Result<std::invoke_result_t<Work&, QWidget*>>;

// How ctrl-q inside a modal window reaches the owner after the modal closed:
// start-up installs the dispatch of its Quit action. Without one the modal
// only closes.
void set_quit_dispatch(std::function<void(QWidget* owner)> dispatch);

// The row of a dialog's action buttons: right-aligned, centred vertically,
// 8 px apart, 4 px top padding. The buttons become its children.
QWidget* actions(const QList<QWidget*>& buttons = {});

// A form: `body` in the scrolling "form-scroll" (16 px padding) above
// `footer` (a 1 px top border, padding 16 × 8), which keeps its height.
QWidget* form(QWidget* body, QWidget* footer);

// "Anuluj", object name "cancel": closes the modal window it is in, without
// asking the dismiss guard.
QPushButton* cancel_button();

// Implementation below.

namespace detail {
tavrik_common::Error window_not_found();
}

template<typename Build>
QPointer<QWidget> open_view(QWidget* window, Options options, Build build)
{
    return open_prepared(window, std::move(options), [&build](QWidget* modal_window) {
        return Prepared { build(modal_window), std::nullopt, {} };
    });
}

template<typename View, typename ViewGuard>
DismissGuard view_dismiss_guard(View* view, ViewGuard view_guard)
{
    QPointer<View> weak(view);
    return std::make_shared<const std::function<bool(QWidget*)>>(
        [weak, view_guard](QWidget*) { return weak.isNull() || static_cast<bool>(view_guard(*weak)); });
}

template<typename Build, typename ViewGuard>
QPointer<QWidget> open_view(QWidget* window, Options options, Build build, ViewGuard view_guard)
{
    return open_prepared(window, std::move(options), [&build, &view_guard](QWidget* modal_window) {
        auto* view = build(modal_window);
        return Prepared { view, view_dismiss_guard(view, view_guard), {} };
    });
}

template<typename Work>
auto with_owner(QWidget* window, Work&& work) -> tavrik_common::Result<std::invoke_result_t<Work&, QWidget*>>
{
    OwnerTarget target = owner_target(window);
    if (target.gone)
        return detail::window_not_found();
    if constexpr (std::is_void_v<std::invoke_result_t<Work&, QWidget*>>) {
        work(target.window);
        return {};
    } else {
        return work(target.window);
    }
}

} // namespace tavrik_desktop::modal
