/*
 * Opens, places and closes top-level windows that each wrap one workspace. Opening turns a target
 * into sizes, a title and a display, builds the window, asks the context for a workspace, installs
 * the actions, and shows the window at once or two timer turns later. A close event runs through
 * close_workspace_window, where first the modal port and then the workspace can refuse; the answer
 * decides whether the event is accepted. The window and its action handler hold the workspace
 * through QPointer, so both see null once it is destroyed.
 */
#include "tavrik_desktop/app/windows.h"

#include "tavrik_desktop/app/actions.h"
#include "tavrik_desktop/app/modal_port.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtCore/QTimer>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace tavrik_desktop::app {

namespace {

// The top-level window around one workspace: the workspace is its child,
// its view (the workspace window) the content, its close requests go to the
// workspace.
class TopLevelWindow final : public QWidget {
public:
    explicit TopLevelWindow(const Context& context) : m_context(context)
    {
        // An accepted close deletes the window, so the raw pointer that open_workspace_window
        // returns is valid only until then.
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("tavrik::WorkspaceWindow"));
        setAutoFillBackground(true);
    }

    void set_workspace(WorkspacePort* workspace)
    {
        m_workspace = workspace;
        // Call once per window: Qt does not install a second layout on a widget that already has
        // one.
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (QWidget* view = workspace ? workspace->view() : nullptr)
            layout->addWidget(view);
    }

    WorkspacePort* workspace() const { return m_workspace; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (tavrik_desktop::close_workspace_window(m_workspace, this, m_context))
            event->accept();
        else
            event->ignore();
    }

private:
    Context m_context;
    QPointer<WorkspacePort> m_workspace;
};

// An absent or unmatched name falls back to the primary screen, which is null when no screen is
// connected.
QScreen* screen_named(const std::optional<QString>& name)
{
    if (name) {
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->name() == *name)
                return screen;
    }
    return QGuiApplication::primaryScreen();
}

} // namespace

std::string WindowError::text() const
{
    std::string out = message;
    // Joins as "Cannot create the window: no screen is connected".
    for (const auto& cause : causes)
        out += ": " + cause;
    return out;
}

WindowParameters window_parameters(const WindowTarget& target)
{
    // Visiting needs an overload for each alternative of the target, or this does not compile.
    struct Visitor {
        WindowParameters operator()(const WindowTarget::Main&) const
        {
            return { QSize(1280, 800), QSize(760, 500), QStringLiteral("Tavrik"), std::nullopt };
        }
        WindowParameters operator()(const WindowTarget::Note& note) const
        {
            return { QSize(680, 640), QSize(360, 360), QString(), note.display };
        }
        WindowParameters operator()(const WindowTarget::Task& task) const
        {
            return { QSize(460, 580), QSize(320, 320), task.title, task.display };
        }
    };
    return std::visit(Visitor {}, target.value);
}

QRect centred_bounds(const QRect& available, QSize size, QSize minimum)
{
    // The minimum is applied last and wins: 1280x800 with minimum 760x500 becomes 1024x600 on a
    // 1024x600 area, but 760x500 on a 700x400 one, overhanging it.
    size = size.boundedTo(available.size()).expandedTo(minimum);
    QRect bounds(QPoint(0, 0), size);
    bounds.moveCenter(available.center());
    return bounds;
}

QPoint kept_inside(const QRect& available, const QRect& frame)
{
    // QRect::right() is left + width - 1, hence the + 1. In an area from 0 to 999, a 300 wide
    // frame at 900 moves to 700; a 1200 wide one gets -200, which max lifts to 0, keeping its left
    // edge visible.
    const int left = std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width()));
    const int top = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height()));
    return QPoint(left, top);
}

WorkspacePort* workspace_of(QWidget* window)
{
    if (auto* top_level = dynamic_cast<TopLevelWindow*>(window))
        return top_level->workspace();
    return nullptr;
}

} // namespace tavrik_desktop::app

namespace tavrik_desktop {

using app::WindowError;

tavrik_common::Result<QWidget*, WindowError> open_workspace_window(const app::Context& context,
    app::WindowTarget target, bool no_state_files)
{
    const app::WindowParameters parameters = app::window_parameters(target);
    QScreen* screen = app::screen_named(parameters.display);
    if (!screen)
        return WindowError { "Cannot create the window", { "no screen is connected" } };

    auto* window = new app::TopLevelWindow(context);
    window->setWindowTitle(parameters.title);
    window->setMinimumSize(parameters.minimum);
    window->setScreen(screen);
    window->setGeometry(app::centred_bounds(screen->availableGeometry(), parameters.size, parameters.minimum));

    // The target is moved from here, so everything needed from it must already be in parameters.
    app::WorkspacePort* workspace = context.make_workspace
        ? context.make_workspace(std::move(target), no_state_files, window)
        : nullptr;
    window->set_workspace(workspace);
    QPointer<app::WorkspacePort> weak = workspace;
    app::ModalPort* modals = context.modals;
    app::install_actions(window, [window, weak, modals](Action action) {
        app::dispatch(action, window, weak.data(), modals);
    });

    if (context.showing == app::Showing::AtOnce) {
        window->show();
        window->activateWindow();
        return static_cast<QWidget*>(window);
    }
    // The view's first refresh, queued by its build, makes the views for the
    // window's size (the layout gives it that size only once shown); the
    // show comes in the turn after that refresh.
    if (QWidget* view = workspace ? workspace->view() : nullptr)
        view->setGeometry(QRect(QPoint(0, 0), window->size()));
    // With window as context object, destroying it first cancels the pending call.
    QTimer::singleShot(0, window, [window] {
        QTimer::singleShot(0, window, [window] {
            window->show();
            window->activateWindow();
        });
    });
    return static_cast<QWidget*>(window);
}

bool close_workspace_window(const QPointer<app::WorkspacePort>& workspace, QWidget* window, const app::Context& context)
{
    if (context.modals) {
        if (context.modals->blocks_owner(window)) {
            context.modals->raise(window);
            return false;
        }
        // Modals are closed before the workspace is asked, so they stay closed even if it then
        // refuses.
        context.modals->close(window);
    }
    if (!workspace)
        return true;
    return workspace->close_from_ui();
}

} // namespace tavrik_desktop
