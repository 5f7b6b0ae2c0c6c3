#include "tavrik_desktop/app/view_workspace.h"

#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/demo/demo.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/view/note/note_view.h"
#include "tavrik_desktop/workspace/view/slots.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QStringList>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QWidget>

namespace tavrik_desktop::app {

using workspace::view::RootAction;

namespace {

// A note's document view. No page host places the editor page yet, so the
// note is drawn by its plain body (preview and highlighted source).
class NoteDocumentView final : public QWidget, public workspace::view::FrameView {
public:
    explicit NoteDocumentView(workspace::Workspace& workspace)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_inner = workspace::view::note::document_view(workspace, {}, this);
        layout->addWidget(m_inner);
    }
    void apply_frame(const workspace::view::Frame& frame) override
    {
        workspace::view::note::DocumentFacts facts;
        facts.note.dragging_entry = frame.dragging_document;
        workspace::view::note::apply_document_facts(m_inner, facts);
    }

private:
    QWidget* m_inner;
};

std::optional<QString> display_of(const std::optional<std::string>& display)
{
    if (!display)
        return std::nullopt;
    return QString::fromStdString(*display);
}

// The window target in the workspace's own terms. A session handed over
// from another window moves into the new one.
workspace::WindowTarget workspace_target(WindowTarget target)
{
    if (auto* main = std::get_if<MainTarget>(&target))
        return { workspace::WindowTarget::Main { main->startup_path, main->open_demo_note } };
    if (auto* note = std::get_if<NoteTarget>(&target))
        return { workspace::WindowTarget::Note { std::move(*note->session), display_of(note->display) } };
    auto& task = std::get<TaskTarget>(target);
    return { workspace::WindowTarget::Task { std::move(*task.session), task.task, QString::fromStdString(task.title),
        display_of(task.display) } };
}

} // namespace

ViewWorkspace::ViewWorkspace(WindowTarget target, bool no_state_files, QWidget* window)
    : WorkspacePort(window), m_window(window), m_theme(std::make_unique<theme::QtWindowPort>(window))
{
    QPointer<QWidget> weak_window(window);
    QPointer<ViewWorkspace> self(this);
    workspace::WorkspacePorts ports;
    ports.viewport_width = [weak_window] { return weak_window ? double(weak_window->width()) : 1280.0; };
    ports.focus_workspace = [self] {
        if (self && self->m_view)
            if (QWidget* root = self->m_view->findChild<QWidget*>(QStringLiteral("workspace-root")))
                root->setFocus();
    };
    ports.set_window_title = [weak_window](const QString& title) {
        if (weak_window)
            weak_window->setWindowTitle(title);
    };
    ports.resize_window = [weak_window](QSize size) {
        if (weak_window)
            weak_window->resize(size);
    };
    ports.close_window = [weak_window] {
        QMetaObject::invokeMethod(weak_window, [weak_window] {
            if (weak_window)
                weak_window->close();
        }, Qt::QueuedConnection);
    };
    theme::QtWindowPort* theme_port = m_theme.get();
    ports.apply_theme = [theme_port](const preferences::Preferences& preferences) {
        theme::apply(preferences, *theme_port);
    };
    ports.observe_system_appearance = [theme_port](std::function<void()>) {
        auto subscription = std::make_shared<theme::Subscription>(theme::observe_system_appearance(*theme_port));
        return workspace::PendingTask([subscription] { *subscription = theme::Subscription(); });
    };
    ports.raise_modal = [weak_window] {
        if (weak_window)
            modal::raise(weak_window);
    };
    ports.activate_window = [weak_window] {
        if (weak_window) {
            weak_window->raise();
            weak_window->activateWindow();
        }
    };
    // Quitting saves every workspace window of the application in turn.
    ports.application.windows = [] {
        std::vector<QPointer<QObject>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (workspace_of(widget))
                windows.emplace_back(widget);
        return windows;
    };
    ports.application.workspace_of = [](QObject* window) -> workspace::Workspace* {
        auto* port = dynamic_cast<ViewWorkspace*>(workspace_of(qobject_cast<QWidget*>(window)));
        return port ? port->workspace() : nullptr;
    };
    ports.demo_note_path = std::string(demo::NOTE_PATH);
    ports.demo_task_title = std::string(demo::SAMPLE_TASK_TITLE);

    std::unique_ptr<workspace::Workspace> built
        = workspace::Workspace::create(workspace_target(std::move(target)), no_state_files, std::move(ports));
    workspace::view::WindowOptions options;
    options.views.document_view = [simple = options.views.document_view](const workspace::view::SlotContext& c) {
        const workspace::view::Frame& frame = c.frame;
        if (frame.canvas_document || frame.task_list_document)
            return simple(c);
        return static_cast<QWidget*>(new NoteDocumentView(c.workspace));
    };
    m_view = new workspace::view::WorkspaceWindow(*built, std::move(options));
    m_view->adopt(std::move(built));
}

ViewWorkspace::~ViewWorkspace() = default;

workspace::Workspace* ViewWorkspace::workspace() const
{
    return m_view ? &m_view->workspace() : nullptr;
}

workspace::view::WorkspaceWindow* ViewWorkspace::window_view() const
{
    return m_view;
}

QWidget* ViewWorkspace::view()
{
    return m_view;
}

bool ViewWorkspace::close_from_ui()
{
    workspace::Workspace* w = workspace();
    return !w || workspace::close_from_ui(*w);
}

void ViewWorkspace::open_system_urls(const std::vector<std::string>& urls)
{
    if (workspace::Workspace* w = workspace()) {
        QStringList list;
        for (const auto& url : urls)
            list << QString::fromStdString(url);
        w->open_system_urls(list);
    }
}

#define TAVRIK_FORWARD(method, action)                                                                                \
    void ViewWorkspace::method()                                                                                      \
    {                                                                                                                 \
        if (m_view)                                                                                                   \
            m_view->trigger(RootAction::action);                                                                      \
    }
TAVRIK_FORWARD(save_from_ui, SaveNote)
TAVRIK_FORWARD(toggle_sidebar, ToggleSidebar)
TAVRIK_FORWARD(open_settings_page, OpenSettings)
TAVRIK_FORWARD(finish_from_ui, Quit)
TAVRIK_FORWARD(choose_markdown, OpenMarkdown)
TAVRIK_FORWARD(choose_folder, OpenNotebook)
TAVRIK_FORWARD(show_search, SearchNotes)
TAVRIK_FORWARD(refresh_notebook, RefreshNotebook)
TAVRIK_FORWARD(new_note, NewNote)
TAVRIK_FORWARD(close_current_tab, CloseNoteTab)
TAVRIK_FORWARD(open_ai_panel, OpenAiPanel)
#undef TAVRIK_FORWARD

void ViewWorkspace::cycle_tab(int step)
{
    if (m_view)
        m_view->trigger(step < 0 ? RootAction::PreviousTab : RootAction::NextTab);
}

WorkspaceFactory view_workspace_factory()
{
    return [](WindowTarget target, bool no_state_files, QWidget* window) -> WorkspacePort* {
        return new ViewWorkspace(std::move(target), no_state_files, window);
    };
}

} // namespace tavrik_desktop::app
