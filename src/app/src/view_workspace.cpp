#include "tavrik_desktop/app/view_workspace.h"

#include "tavrik_desktop/workspace/onboarding/wizard.h"

#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/demo/demo.h"
#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/view/canvas_view.h"
#include "tavrik_desktop/workspace/conflict/view/conflict_view.h"
#include "tavrik_desktop/workspace/document_tools/document_tools.h"
#include "tavrik_desktop/workspace/editor_toolbar/editor_toolbar.h"
#include "tavrik_desktop/workspace/history/view/history_panel.h"
#include "tavrik_desktop/workspace/view/header/header_bar.h"
#include "tavrik_desktop/toast/toast.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/files/trash.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/reminders/reminders.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sync/auto_sync.h"
#include "tavrik_desktop/workspace/sync/hooks.h"
#include "tavrik_desktop/workspace/sync/open.h"
#include "tavrik_desktop/workspace/sync/profile.h"
#include "tavrik_desktop/workspace/task_actions/sections.h"
#include "tavrik_desktop/workspace/task_actions/task_actions.h"
#include "tavrik_desktop/workspace/task_board/filters.h"
#include "tavrik_desktop/workspace/task_board/views.h"
#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"
#include "tavrik_desktop/workspace/view/task_menu/task_menu.h"
#include "tavrik_desktop/workspace/view/frame.h"
#include "tavrik_desktop/workspace/view/note/note_view.h"
#include "tavrik_desktop/workspace/view/panel_divider.h"
#include "tavrik_desktop/workspace/view/settings/settings_window.h"
#include "tavrik_desktop/workspace/view/slots.h"
#include "tavrik_desktop/workspace/view/task_inspector/inspector.h"
#include "tavrik_desktop/workspace/view/task_list/board.h"
#include "tavrik_desktop/workspace/view/task_list/toggle.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/placing.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <chrono>
#include <variant>

namespace tavrik_desktop::app {

using workspace::view::RootAction;
namespace web_editor = workspace::web_editor;

namespace {

// The question over a window whose note cannot be saved: why, and the three
// ways on. Dismissing it (Escape, the close button) keeps editing, as
// nothing is answered.
void open_unsaved_question(QWidget* window, const std::string& error, bool closing,
    std::function<void(workspace::UnsavedChoice)> answer)
{
    modal::Options options;
    // Leaving the note closes it as closing the window does: one wording.
    (void)closing;
    options.title = QString::fromUtf8(locale::tr("Niezapisane zmiany"));
    options.size = QSize(460, 240);
    auto shared = std::make_shared<std::function<void(workspace::UnsavedChoice)>>(std::move(answer));
    modal::open(window, std::move(options), [error, shared](QWidget* modal_window) -> QWidget* {
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("unsaved-question"));
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* reason = new QLabel(QString::fromStdString(error));
        reason->setObjectName(QStringLiteral("unsaved-reason"));
        reason->setWordWrap(true);
        layout->addWidget(reason);
        layout->addStretch(1);
        QPointer<QWidget> weak(modal_window);
        auto choose = [weak, shared](workspace::UnsavedChoice choice) {
            // Answered after the question is gone: a copy's file dialog
            // must not sit under it.
            if (weak)
                modal::close_then(weak, [shared, choice](QWidget*) { (*shared)(choice); });
        };
        auto* discard = components::button::secondary("unsaved-discard", locale::tr("Odrzuć i zamknij"), false);
        auto* copy = components::button::secondary("unsaved-copy", locale::tr("Zapisz kopię…"), false);
        auto* keep = components::button::primary("unsaved-keep", locale::tr("Edytuj dalej"));
        QObject::connect(discard, &QPushButton::clicked, [choose] { choose(workspace::UnsavedChoice::Discard); });
        QObject::connect(copy, &QPushButton::clicked, [choose] { choose(workspace::UnsavedChoice::SaveCopy); });
        QObject::connect(keep, &QPushButton::clicked, [choose] { choose(workspace::UnsavedChoice::KeepEditing); });
        layout->addWidget(modal::actions({ discard, copy, keep }));
        return content;
    });
}

// What the editor pages ask of the application beyond the defaults: Ctrl+,
// in a page opens the settings window; covers, tasks and "file:" links go
// to the document tools.
class AppPageMessagePorts final : public web_editor::PageMessagePorts {
public:
    void open_web_task(workspace::Workspace& w, const std::optional<std::string>& id,
        const std::optional<std::string>& title, QWidget& window) const override
    {
        workspace::document_tools::open_web_task(w, id, title, window);
    }
    void open_task_menu(
        workspace::Workspace& w, const web_editor::TaskMenuRequest& request, QWidget& window) const override
    {
        const QPoint at = window.mapToGlobal(request.anchor.topLeft().toPoint());
        workspace::view::task_menu::open_task_menu(w, window, request.task, true, at);
    }
    void choose_web_cover(workspace::Workspace& w, QWidget& window) const override
    {
        workspace::document_tools::choose_web_cover(w, window);
    }
    void change_web_cover(workspace::Workspace& w, const std::optional<std::string>& image, QWidget& window) const override
    {
        workspace::document_tools::change_web_cover(w, image, window);
    }
    void open_linked_notebook_document(workspace::Workspace& w, const QUrl& url, QWidget& window) const override
    {
        workspace::document_tools::open_linked_notebook_document(w, url, window);
    }
    void show_web_commands(workspace::Workspace& w, QPointF anchor, QWidget& window) const override
    {
        workspace::editor_toolbar::show_web_commands(w, anchor, window);
    }
    void show_editor_commands(workspace::Workspace& w, bool task_page, QPointF anchor, QWidget& window) const override
    {
        workspace::editor_toolbar::show_editor_commands(w, task_page, QRectF(anchor, QSizeF(0, 0)), window);
    }
    void open_settings_page(workspace::Workspace& w, int page, QWidget& window) const override
    {
        workspace::view::settings::open_settings_page(w, static_cast<workspace::view::settings::Page>(page), window);
    }
};

// The inspector's gates and page host: the task-aware snapshot gate, and the
// task description page placed through the page host.
workspace::view::task_inspector::InspectorPorts inspector_ports()
{
    workspace::view::task_inspector::InspectorPorts ports;
    ports.gate = [](workspace::Workspace& w, std::function<void(workspace::Workspace&)> action) {
        web_editor::with_web_snapshot(w, std::move(action));
    };
    ports.gate_finishing = [](workspace::Workspace& w, std::function<void(workspace::Workspace&)> action) {
        web_editor::with_web_snapshot_mode(w, true, std::move(action));
    };
    ports.place_task_page = [](workspace::Workspace& w, const std::optional<QRect>& bounds, QWidget& window) {
        std::optional<web_editor::Bounds> area;
        if (bounds)
            area = web_editor::Bounds { static_cast<float>(bounds->x()), static_cast<float>(bounds->y()),
                static_cast<float>(bounds->width()), static_cast<float>(bounds->height()) };
        web_editor::place_task_web_editor(w, area, window);
    };
    ports.confirm_task_removal = [](workspace::Workspace& w, QWidget& window) {
        workspace::task_actions::confirm_task_removal(w, window);
    };
    return ports;
}

// The note view's handle on the workspace's note page: placing goes
// through the page host, in the window that holds the page.
class NotePageHost final : public workspace::view::note::NotePage {
public:
    NotePageHost(workspace::Workspace& workspace, QWidget& view) : m_workspace(&workspace), m_view(&view) {}

    void place_editor(const QRect& bounds) override
    {
        if (!m_workspace || !m_view)
            return;
        const web_editor::Bounds area { static_cast<float>(bounds.x()), static_cast<float>(bounds.y()),
            static_cast<float>(bounds.width()), static_cast<float>(bounds.height()) };
        web_editor::place_editor(*m_workspace, area, *m_view->window());
    }

    void refresh()
    {
        if (m_workspace)
            web_editor::refresh_note_page(*m_workspace);
    }

    void insert_dropped_document_link(const std::filesystem::path& root, const tavrik_notebook::NotebookPath& path,
        const QPoint& window_point, std::optional<int> source_position) override
    {
        if (m_workspace && m_view)
            workspace::document_tools::insert_dropped_document_link(
                *m_workspace, root, path, window_point, source_position, *m_view->window());
    }

    workspace::view::note::NoteToolbarState note_toolbar_state() const override
    {
        return m_workspace ? workspace::editor_toolbar::note_toolbar_state(*m_workspace)
                           : workspace::view::note::NoteToolbarState {};
    }

    void run_note_toolbar_command(std::string_view command) override
    {
        if (m_workspace && m_view)
            workspace::editor_toolbar::run_note_toolbar_command(*m_workspace, command, *m_view->window());
    }

    bool ready() const override
    {
        const web_editor::WebEditor* page = m_workspace ? web_editor::note_page(*m_workspace) : nullptr;
        return page && page->ready;
    }

    void show_editor_commands(const modal::PopoverAnchor& anchor) override
    {
        if (!m_workspace || !m_view)
            return;
        QWidget& window = *m_view->window();
        const QRectF bounds = anchor.bounds({ std::nullopt, QPointF(window.mapFromGlobal(QCursor::pos())) });
        workspace::editor_toolbar::show_editor_commands(*m_workspace, false, bounds, window);
    }

private:
    QPointer<workspace::Workspace> m_workspace;
    QPointer<QWidget> m_view;
};

// A note's document view: the note page over the note area while the frame
// lets it show, the plain body otherwise.
class NoteDocumentView final : public QWidget, public workspace::view::FrameView {
public:
    explicit NoteDocumentView(workspace::Workspace& workspace) : m_page(workspace, *this)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        workspace::view::note::DocumentPorts ports;
        ports.page = &m_page;
        ports.history = [](workspace::Workspace& w) { return workspace::history::view::history_panel(w); };
        ports.canvas_view = [](workspace::Workspace& w, bool shown) {
            return workspace::canvas::view::canvas_view(w, shown);
        };
        ports.apply_canvas = [](QWidget* view, bool shown) { workspace::canvas::view::apply_canvas_view(view, shown); };
        ports.inspector = [](workspace::Workspace& w, bool task_page_shown) {
            return workspace::view::task_inspector::task_inspector(w, task_page_shown, inspector_ports());
        };
        // The side panel's handle drags its width, as beside the task board.
        ports.divider = [](workspace::Workspace&) { return workspace::view::panel_divider(false, theme::kit().colours); };
        m_inner = workspace::view::note::document_view(workspace, std::move(ports), this);
        layout->addWidget(m_inner);
    }
    ~NoteDocumentView() override
    {
        // The note view goes before the page handle it holds.
        delete m_inner;
    }
    void apply_frame(const workspace::view::Frame& frame) override
    {
        const workspace::view::note::DocumentFacts facts = document_facts(frame);
        // The page takes what it shows with the window's refresh; the layout
        // pass after it only places the page.
        if (facts.note.note_page_shown && !facts.note.dragging_entry)
            m_page.refresh();
        workspace::view::note::apply_document_facts(m_inner, facts);
    }

private:
    NotePageHost m_page;
    QWidget* m_inner;
};

// The pages of a workspace as the window's frame hides them.
class PageHandle final : public workspace::view::NativePage {
public:
    web_editor::WebEditor* page = nullptr;

    bool visible() const override { return page && page->visible; }
    void set_visible_flag(bool visible) override
    {
        if (page)
            page->visible = visible;
    }
    void request_invisible() override
    {
        if (page && page->webview)
            page->webview->set_visible(false);
    }
    void clear_tooltip_area() override
    {
        if (page)
            page->tooltip_exclusion->area.reset();
    }
    void leave_document() override
    {
        if (page)
            page->leave_document();
    }
};

// The header bar of the window, whose history button opens the version
// history in the window; it follows the workspace on every refresh.
class HeaderSlot final : public QWidget, public workspace::view::FrameView {
public:
    explicit HeaderSlot(workspace::Workspace& workspace)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_inner = workspace::view::header(workspace, std::make_shared<Actions>(this));
        setObjectName(m_inner->objectName() + QStringLiteral("-slot-view"));
        layout->addWidget(m_inner);
    }
    void apply_frame(const workspace::view::Frame&) override { workspace::view::refresh_view(m_inner); }

private:
    class Actions final : public workspace::view::HeaderActions {
    public:
        explicit Actions(QWidget* slot) : m_slot(slot) {}
        void open_note_history(workspace::Workspace& w) override
        {
            if (m_slot)
                workspace::history::view::open_note_history(w, *m_slot->window());
        }
        void open_settings_page(workspace::Workspace& w, int page, QWidget& window) override
        {
            workspace::view::settings::open_settings_page(w, static_cast<workspace::view::settings::Page>(page), window);
        }

    private:
        QPointer<QWidget> m_slot;
    };

    QWidget* m_inner;
};

// Starts a main window's note page at its first quiet spell after the
// window's first paint: no task listing running, no change to the workspace
// and no input of the user (pointer, keys, in any window of the program) for
// QUIET. The engine's start (its processes forked from this one) and the
// page's loading are then behind the user when the first note opens, instead
// of after that click, and not under a pointer moving over the sidebar: the
// start holds the UI thread tens of milliseconds, far longer under load. The
// engine itself started before the window (continue_startup), while the
// process was small: here only the page starts, its own process forked from
// the engine's helper instead of from this one.
class EarlyNotePage final : public QObject {
public:
    static constexpr std::chrono::milliseconds QUIET { 1000 };

    EarlyNotePage(workspace::Workspace& workspace, QWidget& view, QWidget& window)
        : QObject(&workspace), m_workspace(&workspace), m_view(&view), m_window(&window)
    {
        m_quiet.setSingleShot(true);
        QObject::connect(&m_quiet, &QTimer::timeout, this, [this] { start(); });
        view.installEventFilter(this);
    }
    ~EarlyNotePage() override
    {
        if (m_watching_input)
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Every event of the program passes here until the start: the
        // input's time is only noted, the timer looks at it when it ends.
        if (m_watching_input && is_user_input(*event)) {
            m_last_input.start();
            return false;
        }
        if (watched == m_view && event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            m_view->removeEventFilter(this);
            QObject::connect(m_workspace, &workspace::Workspace::changed, this, [this] { m_quiet.start(QUIET); });
            qApp->installEventFilter(this);
            m_watching_input = true;
            m_quiet.start(QUIET);
        }
        return false;
    }

private:
    // What the user does, as the window system delivers it; events the
    // program sends itself are not the user's.
    static bool is_user_input(const QEvent& event)
    {
        if (!event.spontaneous())
            return false;
        switch (event.type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TabletMove:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
        }
    }

    void start()
    {
        if (!m_workspace || !m_window)
            return;
        if (m_workspace->task_listing.running) {
            m_quiet.start(QUIET);
            return;
        }
        if (m_last_input.isValid() && m_last_input.elapsed() < QUIET.count()) {
            m_quiet.start(QUIET - std::chrono::milliseconds(m_last_input.elapsed()));
            return;
        }
        disconnect(m_workspace, nullptr, this, nullptr);
        qApp->removeEventFilter(this);
        m_watching_input = false;
        // Where the engine may not start, the first note's opening says why.
        if (!web_editor::note_page(*m_workspace) && web_editor::shared_profile())
            QTimer::singleShot(0, this, [this] {
                if (m_workspace && m_window)
                    web_editor::start_note_page_early(*m_workspace, *m_window);
                deleteLater();
            });
        else
            deleteLater();
    }

    QPointer<workspace::Workspace> m_workspace;
    QPointer<QWidget> m_view;
    QPointer<QWidget> m_window;
    QTimer m_quiet;
    QElapsedTimer m_last_input;
    bool m_painted = false;
    bool m_watching_input = false;
};

struct PageHandles {
    PageHandle note;
    PageHandle canvas;
    PageHandle task;

    workspace::view::NativePages of(workspace::Workspace& workspace)
    {
        note.page = web_editor::note_page(workspace);
        canvas.page = web_editor::canvas_page(workspace);
        task.page = web_editor::task_page(workspace);
        return { note.page ? &note : nullptr, canvas.page ? &canvas : nullptr, task.page ? &task : nullptr };
    }
};

// The note page's part of the window: a note's document view over the page,
// and the pages the window's frame hides.
void setup_note_page(workspace::WindowWiring& wiring)
{
    workspace::view::WindowOptions& options = workspace::view::window_options(wiring);
    options.views.document_view = [simple = options.views.document_view](const workspace::view::SlotContext& c) {
        const workspace::view::Frame& frame = c.frame;
        if (frame.task_list_document)
            return simple ? simple(c) : new QWidget;
        return static_cast<QWidget*>(new NoteDocumentView(c.workspace));
    };
    options.views.header_bar = [](const workspace::view::SlotContext& c) -> QWidget* {
        return new HeaderSlot(c.workspace);
    };
    auto handles = std::make_shared<PageHandles>();
    options.pages = [handles](workspace::Workspace& w) { return handles->of(w); };
    options.active_drag = sidebar_drag_kind;
}

// The inspector of the selected task, in the single-task window and beside
// the board.
void setup_task_inspector(workspace::WindowWiring& wiring)
{
    workspace::view::WindowOptions& options = workspace::view::window_options(wiring);
    options.views.inspector = [](const workspace::view::SlotContext& c) {
        return workspace::view::task_inspector::task_inspector(c.workspace, c.frame.task_page_shown, inspector_ports());
    };
}

// The task board of the tasks section and of task-list documents: row
// actions pass the task-aware snapshot gate, the quick add line takes the
// keyboard from the pages, the inspector is the window's.
void setup_task_board(workspace::WindowWiring& wiring)
{
    namespace task_list = workspace::view::task_list;
    workspace::view::WindowOptions& options = workspace::view::window_options(wiring);
    auto ports = [inspector = options.views.inspector](const workspace::view::SlotContext& c) {
        task_list::BoardPorts ports;
        ports.gate = [](workspace::Workspace& w, std::function<void(workspace::Workspace&)> action) {
            web_editor::with_web_snapshot_mode(w, true, std::move(action));
        };
        ports.focus_native_task_input = [](workspace::Workspace& w) { web_editor::focus_native_task_input(w); };
        ports.inspector = [inspector, c]() -> QWidget* { return inspector ? inspector(c) : nullptr; };
        ports.filter_panel = [c]() -> QWidget* { return workspace::task_board::filter_panel_view(c.workspace); };
        return ports;
    };
    options.views.task_board = [ports](const workspace::view::SlotContext& c) {
        return task_list::board_view(c.workspace, false, c.frame.task_page_shown, ports(c));
    };
    options.views.document_view = [simple = options.views.document_view, ports](const workspace::view::SlotContext& c) {
        if (c.frame.task_list_document)
            return task_list::board_view(c.workspace, true, c.frame.task_page_shown, ports(c));
        return simple(c);
    };
}

} // namespace

workspace::view::ActiveDrag sidebar_drag_kind()
{
    using workspace::view::ActiveDrag;
    const auto& current = workspace::view::drag::DragRecord::global().current();
    if (!current)
        return ActiveDrag::None;
    if (const auto* entry = current->entry())
        return entry->is_document ? ActiveDrag::Document : ActiveDrag::Folder;
    return ActiveDrag::Notebook;
}

workspace::view::note::DocumentFacts document_facts(const workspace::view::Frame& frame)
{
    workspace::view::note::DocumentFacts facts;
    facts.canvas_document = frame.canvas_document;
    facts.canvas_page_shown = frame.canvas_page_shown;
    facts.task_page_shown = frame.task_page_shown;
    facts.task_list_document = frame.task_list_document;
    facts.note.note_page_shown = frame.note_page_shown;
    facts.note.dragging_entry = frame.dragging_document;
    return facts;
}

ViewWorkspace::ViewWorkspace(WindowTarget target, bool no_state_files, QWidget* window, OpenWindow open_window)
    : WorkspacePort(window), m_window(window), m_theme(std::make_unique<theme::QtWindowPort>(window))
{
    // The window's parts, in order: its own ports, then the editor pages
    // with what the canvas answers them, their handlers behind the snapshot
    // gate, then the note's view.
    workspace::WindowWiring wiring;
    setup_window(wiring, std::move(open_window));
    web_editor::setup_placing(wiring);
    web_editor::setup_page_messages(wiring, std::make_shared<const AppPageMessagePorts>());
    workspace::canvas::setup_canvas(wiring);
    web_editor::setup_snapshot(wiring);
    setup_note_page(wiring);
    setup_task_inspector(wiring);
    setup_task_board(wiring);

    std::shared_ptr<workspace::view::WindowOptions> options = std::move(wiring.view);
    const bool main_window = std::holds_alternative<WindowTarget::Main>(target.value);
    std::unique_ptr<workspace::Workspace> built
        = workspace::Workspace::create(std::move(target), no_state_files, std::move(wiring));
    // The first window decides the toasts' corner; a settings save moves it.
    if (!toast::position())
        toast::set_position(built->preferences.toast_position);
    m_view = new workspace::view::WorkspaceWindow(*built, std::move(*options));
    workspace::Workspace* raw = built.get();
    // Every window redraws when a sidebar drag starts or ends: its frame
    // hides the native pages while a document is dragged.
    QObject::connect(&workspace::view::drag::DragRecord::global(), &workspace::view::drag::DragRecord::changed, raw,
        [raw] { raw->notify(); });
    // The profile job's outcome: the window takes over the profile fields.
    QObject::connect(&workspace::sync::profile::Globals::instance(), &workspace::sync::profile::Globals::status_changed,
        raw, [raw] { workspace::sync::receive_profile(*raw); });
    // Every automatic run's outcome: the window adopts the bindings and
    // reloads the notebook the run changed when it shows it.
    QObject::connect(&workspace::sync::SyncFinished::instance(), &workspace::sync::SyncFinished::changed, raw,
        [raw] { workspace::sync::receive_sync(*raw); });
    // Every window follows the task edits of the others.
    if (auto* hub = workspace::task_actions::TaskChangeHub::global())
        workspace::task_actions::observe(*hub, *raw);
    m_view->adopt(std::move(built));
    if (main_window)
        new EarlyNotePage(*raw, *m_view, *m_window);
    // Each activation raises the window's dialog and queues its sync runs.
    m_window->installEventFilter(this);
}

bool ViewWorkspace::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::WindowActivate)
        if (workspace::Workspace* w = workspace())
            w->window_activated();
    return WorkspacePort::eventFilter(watched, event);
}

void ViewWorkspace::setup_window(workspace::WindowWiring& wiring, OpenWindow open_window)
{
    QPointer<QWidget> weak_window(m_window);
    QPointer<ViewWorkspace> self(this);
    workspace::WorkspacePorts& ports = wiring.ports;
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
    // Keeps the window's centre, so the wizard's smaller window and the size
    // given back after it stay where the user looks.
    ports.resize_window = [weak_window](QSize size) {
        if (!weak_window)
            return;
        const QPoint centre = weak_window->geometry().center();
        weak_window->resize(size);
        if (!weak_window->isVisible())
            return;
        QRect frame = weak_window->frameGeometry().translated(centre - weak_window->geometry().center());
        // Grown about its centre a window may reach past the screen's edge.
        if (QScreen* screen = weak_window->screen())
            frame.moveTopLeft(app::kept_inside(screen->availableGeometry(), frame));
        weak_window->move(frame.topLeft());
    };
    ports.window_size = [weak_window] { return weak_window ? weak_window->size() : QSize(); };
    ports.forget_notebook_sync = workspace::sync::forget_notebook_sync;
    ports.connect_presence = workspace::sync::connect_presence;
    ports.start_wizard = [](const std::filesystem::path& preferences_path, bool first_run,
                             QPointer<workspace::Workspace> workspace, const preferences::Preferences& preferences) {
        return workspace::onboarding::Wizard::start(preferences_path, first_run, workspace, preferences);
    };
    // The workspace has saved when it removes its window: this close must
    // not ask it again (a page holding text would be asked for ever).
    ports.close_window = [weak_window, self] {
        QMetaObject::invokeMethod(weak_window, [weak_window, self] {
            if (!weak_window)
                return;
            if (self)
                self->m_close_granted = true;
            weak_window->close();
            if (self)
                self->m_close_granted = false;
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
    ports.modal_open = [weak_window] { return weak_window && modal::is_open(weak_window); };
    ports.open_conflict = [self, weak_window] {
        if (!self || !weak_window)
            return;
        if (workspace::Workspace* w = self->workspace())
            workspace::conflict::view::open_conflict(*w, *weak_window);
    };
    // A note whose text cannot be saved, left or closed: the user chooses.
    ports.ask_unsaved = [weak_window](const std::string& error, bool closing,
                            std::function<void(workspace::UnsavedChoice)> answer) {
        if (!weak_window)
            return;
        open_unsaved_question(weak_window, error, closing, std::move(answer));
    };
    ports.choose_copy_path = [weak_window](const std::string& name) -> std::optional<std::filesystem::path> {
        const QString home = QDir::homePath() + QLatin1Char('/') + QString::fromStdString(name);
        const QString chosen = QFileDialog::getSaveFileName(weak_window, QString::fromUtf8(locale::tr("Zapisz kopię…")), home,
            QString::fromUtf8(locale::tr("Notatki (*.md)")));
        if (chosen.isEmpty())
            return std::nullopt;
        return std::filesystem::path(chosen.toStdString());
    };
    // An invitation link handed to the window, the setup screen's sync
    // button: the dialog over this window.
    ports.open_sync_dialog = [self, weak_window](const std::optional<std::string>& invitation) {
        if (!self || !weak_window)
            return;
        if (workspace::Workspace* w = self->workspace())
            workspace::sync::open_sync_dialog(*w,
                invitation ? std::optional(QString::fromStdString(*invitation)) : std::nullopt, std::nullopt,
                *weak_window);
    };
    ports.refresh_sidebar_trash = [](workspace::Workspace& w) { workspace::files::refresh_sidebar_trash(w); };
    ports.window_active = [weak_window] { return weak_window && weak_window->isActiveWindow(); };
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
    if (open_window) {
        ports.open_workspace_window = [open_window](workspace::WindowTarget wanted,
                                          bool no_state) -> std::optional<std::string> {
            auto opened = open_window(std::move(wanted), no_state);
            if (!opened)
                return opened.error().text();
            return std::nullopt;
        };
    }
    ports.window_display = [weak_window]() -> std::optional<QString> {
        if (!weak_window)
            return std::nullopt;
        QScreen* screen = weak_window->screen();
        if (!screen)
            return std::nullopt;
        return screen->name();
    };
    // Closing asks a page that may hold text the session has not seen yet.
    ports.page_holds_text = web_editor::page_holds_text;
    ports.demo_note_path = std::string(demo::NOTE_PATH);
    ports.demo_task_title = std::string(demo::SAMPLE_TASK_TITLE);
    // Main windows remind of deadlines through the desktop's notifications.
    workspace::reminders::install(ports);
    workspace::task_board::install(ports);
    workspace::task_actions::install(ports);
    // The quick add and the inspector's saves are written in the queue of
    // the board's ticks, off the UI thread.
    workspace::view::task_list::install_task_writes(ports);
    ports.open_task_menu = [](workspace::Workspace& w, QWidget& window, const workspace::TaskReference& task,
                               bool from_page, QPoint global) {
        workspace::view::task_menu::open_task_menu(w, window, task, from_page, global);
    };
    ports.open_task_section_menu = [](workspace::Workspace& w, QWidget& window, std::size_t section,
                                       std::vector<workspace::TaskReference> tasks, QPoint corner) {
        workspace::view::task_menu::open_task_section_menu(w, window, section, std::move(tasks), corner);
    };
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
    if (m_close_granted)
        return true;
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

bool ViewWorkspace::awaiting_page() const
{
    workspace::Workspace* w = workspace();
    if (!w)
        return false;
    for (auto which : { web_editor::SnapshotPage::Note, web_editor::SnapshotPage::Task, web_editor::SnapshotPage::Canvas })
        if (const web_editor::WebEditor* page = web_editor::snapshot_page(*w, which);
            page && (page->pending_snapshot || web_editor::silent_page(*page)))
            return true;
    return false;
}

void ViewWorkspace::write_recovery_drafts()
{
    if (workspace::Workspace* w = workspace())
        workspace::write_recovery_draft(*w);
}

void ViewWorkspace::cycle_tab(int step)
{
    if (m_view)
        m_view->trigger(step < 0 ? RootAction::PreviousTab : RootAction::NextTab);
}

WorkspaceFactory view_workspace_factory(OpenWindow open_window)
{
    return [open_window](WindowTarget target, bool no_state_files, QWidget* window) -> WorkspacePort* {
        return new ViewWorkspace(std::move(target), no_state_files, window, open_window);
    };
}

} // namespace tavrik_desktop::app

#include "tavrik_desktop/app/moc_view_workspace.cpp"
#include "tavrik_desktop/app/moc_workspace_port.cpp"
