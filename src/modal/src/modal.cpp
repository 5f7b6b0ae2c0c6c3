#include "tavrik_desktop/modal/modal.h"

#include "tavrik_desktop/modal/colors.h"
#include "tavrik_desktop/modal/modal_view.h"
#include "tavrik_desktop/modal/registry.h"
#include "window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <iostream>

namespace tavrik_desktop::modal {

namespace {

std::function<void(QWidget*)>& quit_dispatch()
{
    static std::function<void(QWidget*)> dispatch;
    return dispatch;
}

QWidget* top(const QWidget* widget)
{
    return widget ? widget->window() : nullptr;
}

// Work for another window runs after the current event, and only while that
// window is still open.
template<typename Work>
void defer(QWidget* target, Work work)
{
    if (!target)
        return;
    QPointer<QWidget> weak(target);
    QMetaObject::invokeMethod(
        target,
        [weak, work = std::move(work)]() mutable {
            if (weak && weak->isVisible())
                work(weak.data());
        },
        Qt::QueuedConnection);
}

std::optional<OpenDialog> entry_of(const QWidget* owner)
{
    auto* registry = ModalWindows::existing();
    return registry && owner ? registry->entry(owner) : std::nullopt;
}

QWidget* owner_of(const QWidget* window)
{
    auto* registry = ModalWindows::existing();
    return registry ? registry->owner_of(window) : nullptr;
}

void report_open_failure(const QString& error)
{
    std::cerr << "Unable to open Tavrik dialog: " << error.toStdString() << '\n' << std::flush;
}

// Closes a registered window without asking its guard.
void close_window(QWidget* window)
{
    if (auto* modal_window = qobject_cast<detail::ModalWindow*>(window))
        modal_window->close_now();
    else
        window->close();
}

void apply_colors(QWidget* widget, const QColor& background, const QColor& text)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    widget->setPalette(palette);
}

} // namespace

namespace detail {

tavrik_common::Error window_not_found()
{
    return tavrik_common::make_error(tavrik_common::ErrorKind::NotFound, "window not found");
}

ModalWindow::ModalWindow(QWidget* owner, bool popover) : QDialog(owner), m_popover(popover)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowModality(Qt::NonModal);
    if (popover) {
        // A tool window closes through the activation it loses. Wayland lets
        // no client place a top-level window, so there it is a pop-up, placed
        // beside its owner, which closes on an outside click by itself.
        bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
        setWindowFlags((wayland ? Qt::Popup : Qt::Tool) | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void ModalWindow::set_modal(Modal* modal)
{
    m_modal = modal;
    layout()->addWidget(modal);
    m_been_active = isActiveWindow();
}

void ModalWindow::close_now()
{
    m_closing = true;
    QWidget::close();
}

void ModalWindow::reject()
{
    if (!m_modal || m_modal->can_dismiss())
        done(QDialog::Rejected);
}

// accept() and reject() of content that treats the window as a dialog.
void ModalWindow::done(int)
{
    if (owner_of(this))
        modal::close(this);
    else
        close_now();
}

bool ModalWindow::event(QEvent* event)
{
    bool handled = QDialog::event(event);
    if (!m_popover || m_closing)
        return handled;
    if (event->type() == QEvent::WindowActivate) {
        m_been_active = true;
    } else if (event->type() == QEvent::WindowDeactivate && m_been_active && (!m_modal || m_modal->can_dismiss())) {
        // The user clicked elsewhere: the focus stays where they clicked.
        if (QWidget* owner = owner_of(this))
            unregister(owner, this, ActivateOwner::No);
        close_now();
    }
    return handled;
}

void ModalWindow::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    // The window system's close button.
    if (m_modal && !m_modal->can_dismiss()) {
        event->ignore();
        return;
    }
    // A pop-up closed by a click elsewhere leaves the activation there, as a
    // popover that loses activation does.
    bool outside_click = (windowFlags() & Qt::WindowType_Mask) == Qt::Popup;
    if (QWidget* owner = owner_of(this))
        unregister(owner, this, outside_click ? ActivateOwner::No : ActivateOwner::Yes);
    m_closing = true;
    event->accept();
}

} // namespace detail

Options& Options::on_dismiss(std::function<bool(QWidget* window)> guard)
{
    dismiss_guard = std::make_shared<const std::function<bool(QWidget*)>>(std::move(guard));
    return *this;
}

Modal::Modal(const Options& options, DismissGuard guard, std::optional<Arrow> arrow, QWidget* content,
             QWidget* parent)
    : QWidget(parent)
    , m_guard(std::move(guard))
    , m_title(options.title)
    , m_arrow(arrow)
    , m_bare(options.bare)
    , m_transparent(options.transparent)
    , m_compact(options.compact)
    , m_content(content)
{
    setObjectName(QStringLiteral("modal-window"));
    setFocusPolicy(Qt::StrongFocus);

    QWidget* inner = content;
    if (!m_bare) {
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("modal-content"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        auto* padded = new QWidget;
        int padding = m_arrow ? POPOVER_PADDING : m_compact ? COMPACT_DIALOG_PADDING : DIALOG_PADDING;
        auto* padded_layout = new QVBoxLayout(padded);
        padded_layout->setContentsMargins(padding, padding, padding, padding);
        padded_layout->addWidget(content);
        scroll->setWidget(padded);
        // setWidget() turns the fill on; the frame's rounded corners must show.
        padded->setAutoFillBackground(false);
        inner = scroll;
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_arrow) {
        m_frame = popover_frame(m_title, inner, *m_arrow);
        layout->addWidget(m_frame);
    } else {
        layout->addWidget(inner);
    }

    // Stand-ins for the application's CloseNoteTab and Quit actions, which
    // inside a modal dismiss it first.
    auto* close_tab = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this, [this] {
        if (can_dismiss())
            modal::close(this);
    });
    close_tab->setObjectName(QStringLiteral("CloseNoteTab"));
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this, [this] {
        if (!can_dismiss())
            return;
        close_then(this, [](QWidget* owner) {
            if (quit_dispatch())
                quit_dispatch()(owner);
        });
    });
    quit->setObjectName(QStringLiteral("Quit"));

    Colors current = colors();
    apply_colors(this, current.background, current.foreground);
    if (m_frame)
        if (auto* body = m_frame->findChild<QWidget*>(QStringLiteral("popover-body")))
            apply_colors(body, current.popover, current.popover_foreground);
}

bool Modal::can_dismiss() const
{
    return !m_guard || !*m_guard || (*m_guard)(window());
}

void Modal::cancel()
{
    if (can_dismiss())
        modal::close(this);
}

void Modal::refresh()
{
    Colors current = colors();
    apply_colors(this, current.background, current.foreground);
    if (m_frame)
        if (auto* body = m_frame->findChild<QWidget*>(QStringLiteral("popover-body")))
            apply_colors(body, current.popover, current.popover_foreground);
    update();
    if (m_frame)
        m_frame->update();
}

void Modal::keyPressEvent(QKeyEvent* event)
{
    // Escape never reaches other handlers, whatever the guard says.
    if (event->key() == Qt::Key_Escape) {
        if (can_dismiss())
            modal::close(this);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Modal::paintEvent(QPaintEvent*)
{
    if (m_arrow || m_transparent)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), colors().background);
}

Modal* modal_of(const QWidget* window)
{
    auto* modal_window = qobject_cast<const detail::ModalWindow*>(top(window));
    return modal_window ? modal_window->modal() : nullptr;
}

QPointer<QWidget> open_prepared(QWidget* window, Options options, const Prepare& prepare)
{
    QWidget* owner = top(window);
    if (!owner) {
        report_open_failure(QStringLiteral("no owner window"));
        return {};
    }
    if (is_open(owner)) {
        raise(owner);
        return {};
    }

    std::optional<QRectF> display;
    if (QScreen* screen = owner->screen())
        display = QRectF(screen->availableGeometry());
    bool popover = options.anchor.has_value();
    Placement placement = dialog_bounds(QRectF(owner->geometry()), display, QSizeF(options.size), options.anchor);

    auto* modal_window = new detail::ModalWindow(owner, popover);
    modal_window->setWindowTitle(options.title);
    Prepared prepared = prepare ? prepare(modal_window) : Prepared {};
    if (!prepared.content) {
        delete modal_window;
        report_open_failure(QStringLiteral("the dialog has no content"));
        return {};
    }
    DismissGuard guard = prepared.guard ? *prepared.guard : options.dismiss_guard;
    auto* modal = new Modal(options, std::move(guard), placement.arrow, prepared.content, modal_window);
    modal_window->set_modal(modal);

    QRect bounds = placement.bounds.toRect();
    if (popover || options.compact)
        modal_window->setFixedSize(bounds.size());
    else
        modal_window->setMinimumSize(dialog_minimum_size(bounds.size()));
    modal_window->setGeometry(bounds);
    if (QScreen* screen = owner->screen())
        modal_window->setScreen(screen);

    // The root holds the keyboard focus once the window shows.
    modal->setFocus(Qt::OtherFocusReason);
    modal_window->show();
    QWindow* handle = modal_window->windowHandle();
    if (!handle || !handle->handle()) {
        delete modal_window;
        report_open_failure(QStringLiteral("the window system did not create the window"));
        return {};
    }
    modal_window->raise();
    modal_window->activateWindow();

    ModalWindows::get().insert(owner, OpenDialog { modal_window, popover });
    owner->update();
    return modal_window;
}

QPointer<QWidget> open(QWidget* window, Options options, std::function<QWidget*(QWidget* window)> content)
{
    return open_prepared(window, std::move(options), [&content](QWidget* modal_window) {
        return Prepared { content ? content(modal_window) : nullptr, std::nullopt };
    });
}

bool is_open(const QWidget* window)
{
    const QWidget* owner = top(window);
    if (!owner)
        return false;
    if (entry_of(owner))
        return true;
    auto* confirmations = Confirmations::existing();
    return confirmations && confirmations->contains(owner);
}

bool blocks_owner(const QWidget* window)
{
    auto entry = entry_of(top(window));
    return entry && !entry->popover;
}

void raise(const QWidget* window)
{
    auto entry = entry_of(top(window));
    if (!entry || entry->popover)
        return;
    defer(entry->window.data(), [](QWidget* dialog) {
        dialog->raise();
        dialog->activateWindow();
    });
}

void close(QWidget* window)
{
    if (!ModalWindows::existing() || !window)
        return;
    QWidget* own = window->window();
    if (QWidget* owner = owner_of(own)) {
        unregister(owner, own, ActivateOwner::Yes);
        close_window(own);
        return;
    }
    if (auto entry = entry_of(own)) {
        QPointer<QWidget> owner(own);
        defer(entry->window.data(), [owner](QWidget* modal_window) {
            if (owner)
                unregister(owner, modal_window, ActivateOwner::Yes);
            close_window(modal_window);
        });
    }
}

void unregister(QWidget* owner, const QWidget* modal_window, ActivateOwner activate)
{
    auto* registry = ModalWindows::existing();
    QWidget* own = top(owner);
    if (!registry || !own || !registry->remove(own, modal_window))
        return;
    defer(own, [activate](QWidget* target) {
        target->update();
        if (activate == ActivateOwner::Yes)
            target->activateWindow();
    });
}

void refresh_child(const QWidget* window)
{
    auto entry = entry_of(top(window));
    if (!entry)
        return;
    defer(entry->window.data(), [](QWidget* modal_window) {
        if (Modal* modal = modal_of(modal_window))
            modal->refresh();
        modal_window->update();
    });
}

OwnerTarget owner_target(QWidget* window)
{
    QWidget* own = top(window);
    if (!own)
        return { nullptr, true };
    QWidget* owner = owner_of(own);
    if (!owner)
        return { own, false };
    if (!owner->isVisible())
        return { nullptr, true };
    return { owner, false };
}

void close_then(QWidget* window, std::function<void(QWidget* target)> work)
{
    QWidget* own = top(window);
    if (!own)
        return;
    QWidget* owner = owner_of(own);
    QWidget* target = owner ? owner : own;
    close(own);
    // Queued after the owner side's deferred close, so the work finds no
    // modal registered and may open another.
    defer(target, [work = std::move(work)](QWidget* target) {
        if (work)
            work(target);
    });
}

void set_quit_dispatch(std::function<void(QWidget* owner)> dispatch)
{
    quit_dispatch() = std::move(dispatch);
}

} // namespace tavrik_desktop::modal

#include "tavrik_desktop/modal/moc_modal_view.cpp"
#include "moc_window.cpp"
