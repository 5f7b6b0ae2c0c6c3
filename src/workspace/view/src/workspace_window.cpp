/*
 * Builds the workspace window and keeps it in step with the workspace. The constructor makes the
 * fixed frame of three layouts (normal, single task, wizard) and leaves the slots in it empty.
 * Changes to the workspace, the theme or the dialogs then queue a refresh, which derives a Frame
 * from the current state, shows the layout of its mode, builds slot views through the option
 * factories when they are first needed or their key changes, and hands them the frame. Shortcuts
 * go through trigger, which checks the last derived frame before it runs a command.
 */
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/modal/registry.h"
#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/toast/layer.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/task_actions/task_actions.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/task_fields/values.h"
#include "tavrik_desktop/workspace/view/note/tall_document.h"
#include "tavrik_desktop/workspace/history_view.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_paper_dust/frame_driver.h"

#include "widgets.h"

#include <QAction>
#include <QBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextBrowser>
#include <QTextDocument>
#include <QScrollArea>

#include <cmath>

namespace tavrik_desktop::workspace::view {

using detail::Backdrop;
using detail::ElidedLabel;
using detail::Fill;

bool has_fading_tabs(const Workspace& workspace)
{
    return !workspace.paper_dust.tabs().empty();
}

// Made on first use, so callers can set single options in any order. The reference holds as long
// as wiring.view keeps this object.
WindowOptions& window_options(WindowWiring& wiring)
{
    if (!wiring.view)
        wiring.view = std::make_shared<WindowOptions>();
    return *wiring.view;
}

// The window asks about dialogs only through these functions, taken from its options. They are
// given by position, and the first two have the same signature, so swapping them would still
// compile: is_open decides whether an action may run, blocks_owner whether the backdrop shows.
ModalQueries default_modal_queries()
{
    return ModalQueries {
        [](const QWidget* window) { return modal::is_open(window); },
        [](const QWidget* window) { return modal::blocks_owner(window); },
        [](const QWidget* window) { modal::raise(window); },
    };
}

namespace {

// A holder of one slot widget that fills it.
QWidget* box(const char* name, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return widget;
}

// Puts a view into its slot, or back into sight if it is there already. A null child, from a
// factory that made nothing, is passed over. The final show is needed because QWidget::setParent
// hides a widget; the layout of the old holder lets go of it by itself.
void put(QWidget* holder, QWidget* child)
{
    if (!child)
        return;
    if (child->parentWidget() != holder) {
        child->setParent(holder);
        holder->layout()->addWidget(child);
    }
    child->show();
}

// Hidden at once but deleted only when control is back in the event loop, since a refresh may have
// been set off from a handler of this very widget. The caller's pointer is cleared, so the next
// check for a missing view builds a new one.
void drop(QWidget*& widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->deleteLater();
    widget = nullptr;
}

// The read-only text view of a task's description: links do not open and
// nothing is loaded, local or remote, for images or style sheets.
class InertBrowser final : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Returned without a parent; the caller gives it one through put. Title, status and deadline are
// plain-text labels, so markup in a title shows as typed, and only the description is read as
// Markdown.
QWidget* read_only_task(const TaskReference& task)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("read-only-task"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);

    auto* title = new QLabel(QString::fromStdString(task.title));
    title->setObjectName(QStringLiteral("read-only-title"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont font = title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    column->addWidget(title);

    auto* status = new QLabel(qt(task.completed ? locale::tr("Ukończone") : locale::tr("Do zrobienia")));
    status->setObjectName(QStringLiteral("read-only-status"));
    status->setTextFormat(Qt::PlainText);
    // A palette holds a fixed colour, so the label is given the muted one again after each theme
    // change. With status as the context object, Qt drops the connection when the label is
    // destroyed.
    auto muted = [status] {
        QPalette palette = status->palette();
        palette.setColor(QPalette::WindowText, theme::to_qcolor(theme::kit().colours.muted_foreground));
        status->setPalette(palette);
    };
    muted();
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, status, muted);
    column->addWidget(status);

    // The deadline as the task's badges and the board show it.
    if (auto label = task_fields::task_deadline_label(task.due, tavrik_common::local_time::Zone::system())) {
        auto* due = new QLabel(QString::fromStdString(*label));
        due->setObjectName(QStringLiteral("read-only-deadline"));
        due->setTextFormat(Qt::PlainText);
        column->addWidget(due);
    }
    auto* description = new InertBrowser;
    description->setObjectName(QStringLiteral("read-only-description"));
    description->setOpenLinks(false);
    description->setOpenExternalLinks(false);
    description->setFrameShape(QFrame::NoFrame);
    description->setReadOnly(true);
    // Read in the background, as a description may be long; one too tall
    // for Qt's layout shows a message instead.
    (new note::TallDocumentGuard(*description))
        ->show_built([notes = QString::fromStdString(task.notes), font = description->font()] {
            // The builder works on its own copies of the text and the font, so it touches neither
            // the task nor the widget while it runs.
            auto* doc = new QTextDocument;
            doc->setUndoRedoEnabled(false);
            doc->setDefaultFont(font);
            doc->setMarkdown(notes);
            return doc;
        });
    description->viewport()->setAutoFillBackground(false);
    column->addWidget(description, 1);
    scroll->setWidget(inner);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// Names what the content slot shows; refresh_now rebuilds the slot when the name changes. Only an
// open document adds more than the content kind: if Document had the value 1, notebook /notes with
// a.md open would give 1:/notes:a.md, and opening b.md would give a new key. The task board or the
// calendar has the number alone, so its view stays as long as that content is shown.
std::string content_key(const Frame& frame, const Workspace& w)
{
    std::string key = std::to_string(static_cast<int>(frame.content));
    if (frame.content == Content::Document && w.session && w.session->editor())
        key += ":" + w.session->notebook().root().string() + ":" + w.session->editor()->document.path().text();
    return key;
}

} // namespace

// The widgets here are owned by their Qt parents, not by Parts. Those of the fixed frame are made
// in the constructor and stay; the slot views (sidebar, header, tabs, content, task_content,
// wizard) are null until refresh_now builds them, and null again after drop.
struct WorkspaceWindow::Parts {
    // The normal layout.
    QWidget* normal = nullptr;
    QWidget* docked_box = nullptr;
    QWidget* docked_divider = nullptr;
    QWidget* column = nullptr;
    QWidget* tab_box = nullptr;
    QWidget* document_content = nullptr;
    QWidget* header_box = nullptr;
    Fill* error_bar = nullptr;
    ElidedLabel* error_text = nullptr;
    QPushButton* resolve_conflict = nullptr;
    QPushButton* restore_draft = nullptr;
    QPushButton* discard_task_draft = nullptr;
    // The language the views below were built in.
    bool english = locale::is_english();
    QWidget* body = nullptr;
    QWidget* floating = nullptr;
    Backdrop* sidebar_backdrop = nullptr;
    QWidget* floating_box = nullptr;
    QWidget* floating_divider = nullptr;
    // A child of the top-level window while a dialog is open (see refresh_now).
    QPointer<Backdrop> modal_backdrop;
    QWidget* sidebar = nullptr;
    QWidget* header = nullptr;
    QWidget* tabs = nullptr;
    QWidget* content = nullptr;
    // An empty key matches no real one, since content_key begins with a number, so clearing it
    // forces a rebuild.
    std::string content_key;
    // Filled in the order of ROOT_ACTIONS but read by enum value in root_action, so the two orders
    // must agree.
    std::array<QAction*, ROOT_ACTIONS.size()> actions {};

    // The single-task window.
    QWidget* task_root = nullptr;
    Fill* task_error = nullptr;
    QLabel* task_error_text = nullptr;
    QWidget* task_body = nullptr;
    QWidget* task_content = nullptr;
    std::string task_key;
    // Set once a close is queued, so that later refreshes without a task do not queue another.
    bool closing = false;

    // The wizard.
    QWidget* wizard_root = nullptr;
    QWidget* wizard = nullptr;

    QWidget* toasts = nullptr;
    // The fading rows' frames: each runs their frame start and a refresh.
    paper_dust::FrameDriver* frames = nullptr;
};

// A snapshot of the board's filters by value, in the form that refresh_now takes from the
// task_filters option.
TaskFilterState board_task_filters(const Workspace& workspace)
{
    const auto& shown = task_board::current_task_view(workspace);
    return TaskFilterState { shown.active_saved.has_value(), shown.current.active_filter_count() };
}

// Makes only the parts that stay for the window's whole life. The three layouts lie side by side
// as children of this widget, and refresh_now shows one of them. The workspace is held by
// reference, so it must outlive the window unless it is handed over through adopt.
WorkspaceWindow::WorkspaceWindow(Workspace& workspace, WindowOptions options, QWidget* parent)
    : QWidget(parent), m_workspace(workspace), m_options(std::move(options)), m_parts(std::make_unique<Parts>())
{
    setObjectName(QStringLiteral("workspace-window"));
    Parts& p = *m_parts;
    const auto& colours = theme::kit().colours;

    // ----- Normal layout.
    p.normal = new QWidget(this);
    p.normal->setObjectName(QStringLiteral("workspace-root"));
    p.docked_box = box("sidebar-dock", p.normal);
    p.column = new QWidget(p.normal);
    p.column->setObjectName(QStringLiteral("main-column"));
    auto* column = new QVBoxLayout(p.column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    p.tab_box = box("tab-strip-slot", p.column);
    p.tab_box->setFixedHeight(TAB_STRIP_HEIGHT);
    column->addWidget(p.tab_box);
    p.document_content = new Fill("background", p.column);
    p.document_content->setObjectName(QStringLiteral("document-content"));
    p.document_content->setMinimumSize(0, 0);
    column->addWidget(p.document_content, 1);
    auto* content = new QVBoxLayout(p.document_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    p.header_box = box("header-slot", p.document_content);
    p.header_box->setMinimumHeight(HEADER_HEIGHT);
    content->addWidget(p.header_box);

    p.error_bar = new Fill("list_active", p.document_content);
    p.error_bar->setObjectName(QStringLiteral("error-bar"));
    auto* error_row = new QHBoxLayout(p.error_bar);
    error_row->setContentsMargins(20, 8, 20, 8);
    error_row->setSpacing(8);
    p.error_text = new ElidedLabel(p.error_bar);
    p.error_text->setObjectName(QStringLiteral("error-text"));
    QFont error_font = p.error_text->font();
    error_font.setPixelSize(14);
    p.error_text->setFont(error_font);
    // The text takes the free width and is cut to it, while the Fixed size policy of the buttons
    // keeps them whole.
    error_row->addWidget(p.error_text, 1);
    p.resolve_conflict = components::button::secondary("resolve-conflict", locale::tr("Porównaj wersje"), false,
        p.error_bar);
    p.resolve_conflict->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    error_row->addWidget(p.resolve_conflict);
    connect(p.resolve_conflict, &QPushButton::clicked, this, [this] { m_workspace.ports().open_conflict(); });
    p.restore_draft = components::button::secondary("restore-draft", locale::tr("Przywróć tekst"), false,
        p.error_bar);
    p.restore_draft->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    error_row->addWidget(p.restore_draft);
    connect(p.restore_draft, &QPushButton::clicked, this, [this] { navigation::restore_recovery_draft(m_workspace); });
    content->addWidget(p.error_bar);

    p.body = box("content-body", p.document_content);
    p.body->setMinimumHeight(0);
    content->addWidget(p.body, 1);

    p.floating = new QWidget(p.column);
    p.floating->setObjectName(QStringLiteral("floating-sidebar"));
    // A child of the floating layer, so it dims only the area that layer covers. A click beside
    // the sidebar calls toggle_sidebar, as the ToggleSidebar action does.
    p.sidebar_backdrop = new Backdrop(0.4, p.floating);
    p.sidebar_backdrop->setObjectName(QStringLiteral("sidebar-backdrop"));
    p.sidebar_backdrop->on_click = [this] { m_workspace.toggle_sidebar(); };
    p.floating_box = box("sidebar-float", p.floating);
    p.floating_divider = panel_divider(true, colours, p.floating);
    p.docked_divider = panel_divider(true, colours, p.normal);

    // Starts under the normal root and moves to the top-level window when a dialog first blocks
    // it. A click asks for that dialog to be raised.
    p.modal_backdrop = new Backdrop(0.16, p.normal);
    p.modal_backdrop->setObjectName(QStringLiteral("modal-backdrop"));
    p.modal_backdrop->on_click = [this] { m_options.modals.raise(window()); };

    // Each action keeps its own copy of which for the handler. Without a shortcuts option the
    // actions get no keys, but they can still be triggered through root_action.
    for (std::size_t i = 0; i < ROOT_ACTIONS.size(); ++i) {
        const RootAction which = ROOT_ACTIONS[i];
        auto* action = new QAction(p.normal);
        action->setObjectName(QStringLiteral("tavrik::") + qt(action_name(which)));
        // The keys work only while the focus is on p.normal or on something inside it, so they do
        // nothing in the single-task and wizard layouts.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        if (m_options.shortcuts)
            action->setShortcuts(m_options.shortcuts(which));
        connect(action, &QAction::triggered, this, [this, which] { trigger(which); });
        p.normal->addAction(action);
        p.actions[i] = action;
    }
    // The window's shortcuts need the focus inside the root, which it takes
    // from Tab and from the window itself; a click on a button that takes no
    // focus (the sidebar's foot, the tabs, the header's background) would
    // otherwise hand it the focus on its way up and take the keys from the
    // note the user types in.
    p.normal->setFocusPolicy(Qt::TabFocus);
    QFont text_size = p.normal->font();
    text_size.setPixelSize(15);
    p.normal->setFont(text_size);

    // ----- Single-task window.
    p.task_root = new QWidget(this);
    p.task_root->setObjectName(QStringLiteral("task-window"));
    auto* task_column = new QVBoxLayout(p.task_root);
    task_column->setContentsMargins(0, 0, 0, 0);
    task_column->setSpacing(0);
    p.task_error = new Fill("background", p.task_root);
    p.task_error->setObjectName(QStringLiteral("task-error"));
    auto* task_error_row = new QHBoxLayout(p.task_error);
    task_error_row->setContentsMargins(16, 8, 16, 8);
    task_error_row->setSpacing(8);
    p.task_error_text = new QLabel(p.task_error);
    p.task_error_text->setObjectName(QStringLiteral("task-error-text"));
    p.task_error_text->setTextFormat(Qt::PlainText);
    p.task_error_text->setWordWrap(true);
    // Run once now and again on each theme change, as the palette would otherwise keep the old
    // theme's colour.
    auto danger = [label = p.task_error_text] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, theme::to_qcolor(theme::kit().colours.danger));
        label->setPalette(palette);
    };
    danger();
    connect(&theme::Theme::global(), &theme::Theme::changed, p.task_error_text, danger);
    task_error_row->addWidget(p.task_error_text, 1);
    auto* discard = p.discard_task_draft = components::button::secondary("discard-task-draft",
        locale::tr("Odrzuć zmiany"), false, p.task_error);
    task_error_row->addWidget(discard);
    connect(discard, &QPushButton::clicked, this, [this] {
        // The selection is set aside, the tasks are read again, and once they are listed the same
        // task is looked up by document, id and root. If it is no longer among them, nothing is
        // selected here.
        Workspace& w = m_workspace;
        std::optional<TaskReference> previous = std::move(w.inspector.selected_task);
        // Moving from an optional leaves it engaged, so without this reset the selection would not
        // count as empty.
        w.inspector.selected_task.reset();
        refresh_tasks(w);
        w.error.reset();
        if (previous)
            after_tasks_listed(w, [previous = *previous](Workspace& ws) {
                // A task selected in the meantime wins over the old one.
                if (ws.inspector.selected_task)
                    return;
                for (const auto& candidate : ws.tasks)
                    if (candidate.document == previous.document && candidate.id == previous.id
                        && same_path(candidate.root, previous.root)) {
                        // A copy, so that select_task does not work on a reference into ws.tasks
                        // should that list change during the call.
                        const TaskReference found = candidate;
                        select_task(ws, found);
                        break;
                    }
            });
        w.notify();
    });
    task_column->addWidget(p.task_error);
    p.task_body = box("task-body", p.task_root);
    task_column->addWidget(p.task_body, 1);

    // ----- Wizard.
    p.wizard_root = box("wizard-root", this);

    // Without this option p.toasts stays null, which is why its uses are checked.
    if (m_options.toast_layer) {
        toast::LayerOptions layer;
        // Saves every window, then restarts into the staged update.
        layer.restart = m_options.restart ? m_options.restart : [this] { restart_from_ui(m_workspace); };
        p.toasts = toast::layer(this, std::move(layer));
    }

    // Frames refresh directly and not through schedule_refresh; refresh_now then hands this same
    // driver to paper_dust.frame.
    p.frames = new paper_dust::FrameDriver(this);
    connect(p.frames, &paper_dust::FrameDriver::frame, this, [this] { refresh_now(); });
    connect(&m_workspace, &Workspace::changed, this, &WorkspaceWindow::schedule_refresh);
    connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] {
        update();
        schedule_refresh();
    });
    // The signal is shared by all windows and names the owner concerned, so those of other windows
    // are passed over. The same goes for the confirmations below.
    connect(&modal::ModalWindows::get(), &modal::ModalWindows::changed, this, [this](QWidget* owner) {
        if (owner == window())
            schedule_refresh();
    });
    connect(&modal::Confirmations::get(), &modal::Confirmations::changed, this, [this](QWidget* owner) {
        if (owner == window())
            schedule_refresh();
    });
    // The first refresh waits for the window's real size.
    schedule_refresh();
}

// The disconnect comes first, so that nothing the dying views do to the workspace can queue a
// refresh. The modal backdrop may sit under the top-level window and would then outlive this
// widget, so it is deleted on its own. Only direct children are listed: each delete takes its
// descendants along, and listing those too would delete them twice.
WorkspaceWindow::~WorkspaceWindow()
{
    // The slot widgets read the workspace: they go before an owned one.
    disconnect(&m_workspace, nullptr, this, nullptr);
    delete m_parts->modal_backdrop.data();
    const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(children);
    m_owned.reset();
}

// Takes ownership only. The window goes on reading the workspace given to the constructor, so that
// is the one to pass; it then lives until the destructor has deleted the views.
void WorkspaceWindow::adopt(std::unique_ptr<Workspace> workspace)
{
    m_owned = std::move(workspace);
}

double WorkspaceWindow::viewport_width() const
{
    return width();
}

// Null in the single-task and wizard layouts, going by the mode of the last refresh.
QAction* WorkspaceWindow::root_action(RootAction action) const
{
    if (m_frame.mode != Mode::Normal)
        return nullptr;
    return m_parts->actions[static_cast<std::size_t>(action)];
}

// Calls made before the event loop runs lead to one refresh: the first sets m_pending and queues
// it, and the others return, so five changes in a row cost one pass. If a resize or a fade frame
// refreshes in between, it clears the flag and the queued call does nothing.
void WorkspaceWindow::schedule_refresh()
{
    if (m_pending)
        return;
    m_pending = true;
    QPointer<WorkspaceWindow> weak(this);
    QMetaObject::invokeMethod(this, [weak] {
        if (weak && weak->m_pending)
            weak->refresh_now();
    }, Qt::QueuedConnection);
}

void WorkspaceWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Docking depends on the width: the frame follows at once.
    refresh_now();
}

void WorkspaceWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme::to_qcolor(theme::kit().colours.background));
}

// Brings the whole window in line with the workspace, in a fixed order: derive the frame, drop
// views in an old language, show the layout, then build or update its slots. Wizard and single
// task return early, so what follows them is for the normal layout only. A view that is a
// FrameView gets the new frame on each pass in which its layout is handled, whether it was built
// just now or earlier.
void WorkspaceWindow::refresh_now()
{
    // Cleared first, so that a change made while the refresh runs can queue another.
    m_pending = false;
    ++m_refreshes;
    Parts& p = *m_parts;
    Workspace& w = m_workspace;
    // Comes before fading_tabs is asked below, so that the answer can reflect the time of this
    // frame.
    w.paper_dust.frame(w.ports().dust_clock->now(), *p.frames);

    FrameInput input = frame_input(w);
    // frame_input is given only the workspace; what the window knows through its options is filled
    // in here, before the frame is derived.
    input.dialog_blocks = m_options.modals.blocks_owner(window());
    input.has_fading_tabs = m_options.fading_tabs(w);
    const TaskFilterState filters = m_options.task_filters(w);
    input.saved_view_active = filters.saved_view_active;
    input.active_filter_count = filters.active_filter_count;
    const double viewport = viewport_width();
    // Kept in a member, as trigger and root_action go by the mode of the last refresh.
    m_frame = derive_frame(input, viewport, m_options.active_drag());
    const Frame& f = m_frame;
    const SlotContext context { w, f, *this };
    const QRect full(0, 0, width(), height());

    // The views keep the texts of the language they were built in: after a
    // change of language they are built again. The wizard follows the
    // language on its own.
    if (p.english != locale::is_english()) {
        p.english = locale::is_english();
        drop(p.sidebar);
        drop(p.tabs);
        drop(p.header);
        drop(p.content);
        p.content_key.clear();
        drop(p.task_content);
        p.task_key.clear();
        // These buttons belong to the fixed frame and are not rebuilt, so they are given new texts
        // instead.
        p.resolve_conflict->setText(qt(locale::tr("Porównaj wersje")));
        p.restore_draft->setText(qt(locale::tr("Przywróć tekst")));
        p.discard_task_draft->setText(qt(locale::tr("Odrzuć zmiany")));
    }

    p.normal->setVisible(f.mode == Mode::Normal);
    p.task_root->setVisible(f.mode == Mode::SingleTask);
    p.wizard_root->setVisible(f.mode == Mode::Wizard);

    if (f.mode == Mode::Wizard) {
        p.wizard_root->setGeometry(full);
        // Built once and kept while the wizard mode lasts; the drop after this block removes it
        // when another mode follows.
        if (!p.wizard && m_options.views.wizard)
            put(p.wizard_root, p.wizard = m_options.views.wizard(context));
        // dynamic_cast gives null for a null pointer as well as for a widget that is no FrameView,
        // so an empty slot needs no check of its own, here and below.
        if (auto* view = dynamic_cast<FrameView*>(p.wizard))
            view->apply_frame(f);
        if (p.toasts)
            p.toasts->raise();
        return;
    }
    drop(p.wizard);

    // The native pages that must not show are hidden, once.
    const NativePages pages = m_options.pages(w);
    if (f.hide_canvas_page)
        hide_page(pages.canvas_text);
    if (f.hide_task_page)
        hide_page(pages.task_description);
    if (pages.note) {
        if (f.note_page == NotePageAction::Hide)
            hide_page(pages.note);
        else if (f.note_page == NotePageAction::LeaveDocument)
            pages.note->leave_document();
    }

    if (f.mode == Mode::SingleTask) {
        p.task_root->setGeometry(full);
        task_actions::schedule_task_window_save(w);
        p.task_error->setVisible(w.error.has_value());
        p.task_error_text->setText(w.error ? QString::fromStdString(*w.error) : QString());
        if (!w.inspector.selected_task) {
            drop(p.task_content);
            p.task_key.clear();
            if (!p.closing) {
                p.closing = true;
                // Queued, so that the window closes after this refresh has returned; the QPointer
                // covers a window destroyed before then.
                QPointer<QWidget> target(window());
                QMetaObject::invokeMethod(target, [target] {
                    if (target)
                        target->close();
                }, Qt::QueuedConnection);
            }
        } else {
            const TaskReference& task = *w.inspector.selected_task;
            const bool read_only = !task_board::can_edit_task(w, task);
            // Task 7 under /notes gives in:/notes:7, or ro:/notes:7 when it may not be edited, so
            // a change in that right swaps the view. With an equal key the view stays, and with it
            // what is typed in its fields.
            std::string key = (read_only ? "ro:" : "in:") + task.root.string() + ":" + task.id;
            if (key != p.task_key) {
                drop(p.task_content);
                p.task_key = key;
                if (read_only)
                    p.task_content = read_only_task(task);
                else if (m_options.views.inspector)
                    p.task_content = m_options.views.inspector(context);
                put(p.task_body, p.task_content);
            }
            if (auto* view = dynamic_cast<FrameView*>(p.task_content))
                view->apply_frame(f);
        }
        if (p.toasts)
            p.toasts->raise();
        return;
    }

    // ----- Normal layout. The history follows the open document.
    if (w.history)
        if (auto* history = qobject_cast<HistoryView*>(w.history.get())) {
            // Both open values stay empty without a session, and open_document also without an
            // editor. history_rule weighs these facts against the frame; its verdict either drops
            // the history or keeps it and may change its visibility or hide its preview page.
            HistoryFacts facts { history->root(), history->document(), history->hidden(), std::nullopt, std::nullopt };
            if (w.session) {
                facts.open_root = w.session->notebook().root();
                if (w.session->editor())
                    facts.open_document = w.session->editor()->document.path();
            }
            const HistoryVerdict verdict = history_rule(f, facts);
            if (!verdict.keep) {
                // history points to the object held by w.history, so it must not be used after
                // this.
                w.history.reset();
            } else {
                if (verdict.set_hidden)
                    history->set_hidden(*verdict.set_hidden);
                if (verdict.hide_preview)
                    hide_page(history->preview_page());
            }
        }

    p.normal->setGeometry(full);
    // Widths are drawn in whole pixels: 259.6 becomes 260. The same value serves the docked and
    // the floating place.
    const int sidebar_width = static_cast<int>(std::lround(sidebar_draw_width(w.sidebar.width, viewport)));

    // The sidebar is built once and moves between its two places.
    if (f.sidebar_shown && !p.sidebar && m_options.views.sidebar)
        p.sidebar = m_options.views.sidebar(context);
    // Moving only reparents the sidebar, so it keeps its state. When it is shown in neither place
    // it is hidden and not dropped, which keeps that state too.
    if (p.sidebar) {
        if (f.docked)
            put(p.docked_box, p.sidebar);
        else if (f.floating)
            put(p.floating_box, p.sidebar);
        else
            p.sidebar->hide();
        if (auto* view = dynamic_cast<FrameView*>(p.sidebar))
            view->apply_frame(f);
    }
    p.docked_box->setVisible(f.docked);
    p.docked_divider->setVisible(f.docked);
    // In a window 1200 wide with a sidebar of 260, the column starts at 260 and is 940 wide. The
    // divider lies over the sidebar's right edge and not between the two, so it has to be raised
    // above the box.
    if (f.docked) {
        p.docked_box->setGeometry(0, 0, sidebar_width, height());
        p.column->setGeometry(sidebar_width, 0, width() - sidebar_width, height());
        p.docked_divider->setGeometry(sidebar_width - DIVIDER_WIDTH, 0, DIVIDER_WIDTH, height());
        p.docked_divider->raise();
    } else {
        p.column->setGeometry(full);
    }

    // Tab strip and header bar.
    p.tab_box->setVisible(f.tabs_shown);
    // Once built, the strip is kept while its slot is hidden; the same holds for the header bar
    // below.
    if (f.tabs_shown && !p.tabs && m_options.views.tab_strip)
        put(p.tab_box, p.tabs = m_options.views.tab_strip(context));
    if (auto* view = dynamic_cast<FrameView*>(p.tabs))
        view->apply_frame(f);
    p.header_box->setVisible(f.header_shown);
    if (f.header_shown && !p.header && m_options.views.header_bar)
        put(p.header_box, p.header = m_options.views.header_bar(context));
    if (auto* view = dynamic_cast<FrameView*>(p.header))
        view->apply_frame(f);

    // Error bar.
    p.error_bar->setVisible(w.error.has_value());
    p.error_text->set_text(w.error ? QString::fromStdString(*w.error) : QString());
    // Both buttons sit inside the error bar, so they can be seen only while there is an error as
    // well.
    p.resolve_conflict->setVisible(w.save_conflict);
    p.restore_draft->setVisible(w.recovery_offer.has_value());

    // Content.
    std::string key = content_key(f, w);
    // The old view goes even when no factory follows, and the slot is then empty. The key is
    // stored in either case, so an empty factory is not tried again until the content changes or
    // the language does.
    if (key != p.content_key) {
        drop(p.content);
        p.content_key = key;
        const ContentSlots& s = m_options.views;
        // Points into m_options, so no factory is copied. The two intro kinds share one, which can
        // tell them apart by the frame in its context.
        const SlotFactory* factory = nullptr;
        switch (f.content) {
        case Content::Setup: factory = &s.setup_screen; break;
        case Content::Document: factory = &s.document_view; break;
        case Content::Tasks: factory = &s.task_board; break;
        case Content::Search: factory = &s.search_results; break;
        case Content::Calendar: factory = &s.calendar; break;
        case Content::TasksIntro:
        case Content::CalendarIntro: factory = &s.feature_intro; break;
        }
        if (factory && *factory)
            put(p.body, p.content = (*factory)(context));
    }
    if (auto* view = dynamic_cast<FrameView*>(p.content))
        view->apply_frame(f);

    // The floating sidebar, just below the header bar.
    p.floating->setVisible(f.floating);
    if (f.floating) {
        // With a column 800 high and a top of 80, the layer is 720 high; max keeps the height from
        // going below zero in a very low window. The widgets inside it are placed from the layer's
        // own corner, so they start at 0.
        const int top = floating_top(f);
        const QRect layer(0, top, p.column->width(), std::max(0, p.column->height() - top));
        p.floating->setGeometry(layer);
        p.sidebar_backdrop->setGeometry(0, 0, layer.width(), layer.height());
        p.sidebar_backdrop->show();
        p.floating_box->setGeometry(0, 0, sidebar_width, layer.height());
        p.floating_divider->setGeometry(sidebar_width - DIVIDER_WIDTH, 0, DIVIDER_WIDTH, layer.height());
        // Raised from back to front: the layer over the rest of the column, the box over the
        // backdrop, the divider over the box.
        p.floating->raise();
        p.floating_box->raise();
        p.floating_divider->raise();
    }

    // The backdrop dims the editor pages behind a dialog as well: they are
    // children of the top-level window, above this view, so it goes there.
    if (f.dialog_blocks) {
        // setParent hides the widget, so it is called only when the parent differs, and show
        // follows. The rectangle is this view's own area in the coordinates of the top-level
        // window, so what lies around the view there is not dimmed.
        QWidget* top = window();
        if (p.modal_backdrop->parentWidget() != top)
            p.modal_backdrop->setParent(top);
        p.modal_backdrop->setGeometry(QRect(top == this ? QPoint(0, 0) : mapTo(top, QPoint(0, 0)), size()));
        p.modal_backdrop->show();
        p.modal_backdrop->raise();
    } else {
        p.modal_backdrop->hide();
    }
    // Comes last: when this view is itself the top-level window, the backdrop just raised is a
    // sibling of the toasts and would cover them.
    if (p.toasts)
        p.toasts->raise();
}

// Runs one root action after two checks: the mode of the last refresh, then root_action_verdict on
// the current state. It asks is_open and not blocks_owner, which drives the backdrop, so the two
// can answer differently for the same dialog.
void WorkspaceWindow::trigger(RootAction action)
{
    if (m_frame.mode != Mode::Normal)
        return;
    Workspace& w = m_workspace;
    const Verdict verdict
        = root_action_verdict(action, w.note_window, m_options.modals.is_open(window()), w.session.has_value());
    if (verdict == Verdict::Drop)
        return;
    if (verdict == Verdict::RaiseModal) {
        m_options.modals.raise(window());
        return;
    }
    const RootCommands& c = m_options.commands;
    switch (action) {
    case RootAction::SaveNote: c.save_from_ui(w); break;
    // The one action without an entry in RootCommands; it acts on the workspace directly.
    case RootAction::ToggleSidebar: w.toggle_sidebar(); break;
    case RootAction::OpenSettings: c.open_settings_page(w, 3, *window()); break;
    case RootAction::OpenAiPanel: c.open_ai_panel(w, *window()); break;
    case RootAction::OpenMarkdown: c.choose_markdown(w, *window()); break;
    case RootAction::OpenNotebook: c.choose_folder(w, *window()); break;
    case RootAction::SearchNotes: c.show_search(w); break;
    case RootAction::RefreshNotebook: c.refresh_notebook(w); break;
    // One command serves both directions, with the sign of the step telling them apart.
    case RootAction::PreviousTab: c.cycle_tab(w, -1); break;
    case RootAction::NextTab: c.cycle_tab(w, +1); break;
    case RootAction::NewNote: c.new_note(w, *window()); break;
    case RootAction::CloseNoteTab: c.close_current_tab(w); break;
    case RootAction::Quit: c.finish_from_ui(w); break;
    }
}

// Stores the new width and moves no widget itself. The layout follows in the refresh that a
// workspace change queues, so several moves before the event loop gets to it cost one pass.
void WorkspaceWindow::panel_drag(PanelDivider divider, double x)
{
    const double viewport = viewport_width();
    if (divider.sidebar)
        m_workspace.sidebar.width = sidebar_width_at(x, viewport);
    else
        m_workspace.details_width = details_width_at(x, viewport);
    m_workspace.notify();
}

} // namespace tavrik_desktop::workspace::view

#include "tavrik_desktop/workspace/view/moc_workspace_window.cpp"
