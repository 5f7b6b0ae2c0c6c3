#include "tavrik_desktop/modal/modal.h"

#include "tavrik_desktop/modal/colors.h"
#include "tavrik_desktop/modal/modal_view.h"
#include "tavrik_desktop/modal/registry.h"
#include "window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <iostream>
#include <set>
#include <utility>
#include <typeindex>
#include <typeinfo>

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

// Whether a window is open: shown, or a modal window still running its
// steps before it shows.
bool live(const QWidget* window)
{
    if (window->isVisible())
        return true;
    auto* modal_window = qobject_cast<const detail::ModalWindow*>(window);
    return modal_window && modal_window->staging() && !modal_window->closing();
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
            if (weak && live(weak.data()))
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

// Shows a window made by open_prepared, its root holding the keyboard
// focus; false when the window system made no window for it.
bool show_window(detail::ModalWindow* modal_window, Modal* modal)
{
    modal->setFocus(Qt::OtherFocusReason);
    modal_window->show();
    QWindow* handle = modal_window->windowHandle();
    if (!handle || !handle->handle())
        return false;
    modal_window->raise();
    modal_window->activateWindow();
    return true;
}

// Every widget of the window styled, those made since the last time too (a
// polished parent does not polish the children it gets later).
void polish_all(QWidget* window)
{
    window->ensurePolished();
    for (QWidget* child : window->findChildren<QWidget*>())
        child->ensurePolished();
}

// The window drawn once off the screen before it shows: its first frame
// would otherwise pay, in the turn that shows it, for what a first drawing
// prepares and keeps (its pictures rendered, its fonts loaded, their glyphs).
void rehearse(QWidget* window)
{
    const qreal ratio = window->devicePixelRatioF();
    QImage image((QSizeF(window->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    window->render(&image);
}

// A registered window that is still to show: one stage a turn of the event
// loop (the styling, each step of its content, its layout, for the first
// window of its content's kind a drawing off the screen), then it shows.
// A key or click for the owner meanwhile runs the rest at once.
class Staging final : public QObject {
public:
    Staging(detail::ModalWindow* window, QWidget* owner, std::vector<std::function<void()>> steps)
        : QObject(window), m_window(window), m_owner(owner), m_steps(std::move(steps))
    {
        window->set_staging(true);
        qApp->installEventFilter(this);
        next_turn();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick
            && type != QEvent::MouseButtonRelease && type != QEvent::Wheel)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (m_running || !widget || !m_owner || widget->window() != m_owner)
            return false;
        while (stage()) { }
        if (!m_window || !m_window->isVisible())
            return false;
        if (type == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                static_cast<quint16>(key->count()));
            QWidget* focus = m_window->focusWidget();
            QCoreApplication::sendEvent(focus ? focus : m_window.data(), &copy);
        }
        return true;
    }

private:
    void next_turn()
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (stage())
                    next_turn();
            },
            Qt::QueuedConnection);
    }

    // Runs the next stage; false once the window has shown or is gone.
    bool stage()
    {
        if (m_done)
            return false;
        if (!m_window || m_window->closing() || !m_owner) {
            finish();
            return false;
        }
        m_running = true;
        const std::size_t stage = m_stage++;
        if (stage == 0) {
            polish_all(m_window);
        } else if (stage <= m_steps.size()) {
            if (m_steps[stage - 1])
                m_steps[stage - 1]();
            polish_all(m_window);
        } else if (stage == m_steps.size() + 1) {
            if (QLayout* layout = m_window->layout())
                layout->activate();
        } else if (stage == m_steps.size() + 2 && first_of_its_kind()) {
            rehearse(m_window);
        } else {
            show();
        }
        m_running = false;
        return !m_done;
    }

    void show()
    {
        QPointer<detail::ModalWindow> window = m_window;
        QPointer<QWidget> owner = m_owner;
        finish();
        window->set_staging(false);
        if (!show_window(window, window->modal())) {
            if (auto* registry = ModalWindows::existing())
                registry->remove(owner, window);
            report_open_failure(QStringLiteral("the window system did not create the window"));
            window->deleteLater();
            return;
        }
        ModalWindows::get().announce(owner);
        owner->update();
    }

    // No more stages, nor input held.
    void finish()
    {
        m_done = true;
        qApp->removeEventFilter(this);
        if (m_window)
            m_window->set_staging(false);
        deleteLater();
    }

    // Whether no window with content of this class was drawn off the screen
    // before: what a first drawing prepares is kept for the later ones,
    // which would only pay for the drawing again.
    bool first_of_its_kind() const
    {
        static std::set<std::pair<std::type_index, QString>> drawn;
        QWidget* content = m_window->modal() ? m_window->modal()->content() : nullptr;
        if (!content)
            return drawn.emplace(std::type_index(typeid(void)), QString()).second;
        return drawn.emplace(std::type_index(typeid(*content)), content->property(CONTENT_KIND).toString()).second;
    }

    QPointer<detail::ModalWindow> m_window;
    QPointer<QWidget> m_owner;
    std::vector<std::function<void()>> m_steps;
    std::size_t m_stage = 0;
    bool m_running = false;
    bool m_done = false;
};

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

void Modal::focusInEvent(QFocusEvent*) { }

void Modal::focusOutEvent(QFocusEvent*) { }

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

    if (!prepared.steps.empty()) {
        // Its owner hears of it once it shows.
        ModalWindows::get().insert(owner, OpenDialog { modal_window, popover }, ModalWindows::Announce::Later);
        new Staging(modal_window, owner, std::move(prepared.steps));
        return modal_window;
    }
    if (!show_window(modal_window, modal)) {
        delete modal_window;
        report_open_failure(QStringLiteral("the window system did not create the window"));
        return {};
    }

    ModalWindows::get().insert(owner, OpenDialog { modal_window, popover });
    owner->update();
    return modal_window;
}

QPointer<QWidget> open(QWidget* window, Options options, std::function<QWidget*(QWidget* window)> content)
{
    return open_prepared(window, std::move(options), [&content](QWidget* modal_window) {
        return Prepared { content ? content(modal_window) : nullptr, std::nullopt, {} };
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
