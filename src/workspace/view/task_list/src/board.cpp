// The board widget of a window: follows the workspace on every frame and
// change, evaluates the rows again only when an input of them changed, and
// places the filter panel and the inspector beside the view.
#include "tavrik_desktop/workspace/view/task_list/board.h"

#include "paint.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_common/local_time.h"
#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/view/panel_divider.h"
#include "tavrik_desktop/workspace/view/slots.h"
#include "tavrik_desktop/workspace/view/task_list/evaluator.h"
#include "tavrik_desktop/workspace/view/task_list/toggle.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_paper_dust/frame_driver.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <mutex>

namespace tavrik_desktop::workspace::view::task_list {

std::string_view layout_label(TaskListLayout layout)
{
    switch (layout) {
    case TaskListLayout::Table: return locale::tr("Tabela");
    case TaskListLayout::Cards: return locale::tr("Karty");
    case TaskListLayout::List: break;
    }
    return locale::tr("Lista");
}

std::string_view layout_icon(TaskListLayout layout)
{
    switch (layout) {
    case TaskListLayout::Table: return "icons/table.svg";
    case TaskListLayout::Cards: return "icons/copy.svg";
    case TaskListLayout::List: break;
    }
    return "icons/list.svg";
}

namespace {

// What an evaluation depends on; a frame evaluates again only when it
// differs.
struct Inputs {
    std::uint64_t generation = 0;
    TaskView view;
    TaskListLayout layout = TaskListLayout::List;
    std::pair<bool, bool> collapsed;
    // Each ink and whether its move has started.
    std::vector<std::pair<task_fields::TaskKey, bool>> inks;
    // The removed tasks still fading, by their ids.
    std::vector<std::string> dust;
    bool loading = false;
    friend bool operator==(const Inputs&, const Inputs&) = default;
};

// The evaluated rows of a window's boards, per board (the tasks section's,
// the task-list document's) and layout, kept beside its workspace: a layout
// shown before, or a board built again, over the same inputs takes its rows
// (and, through the model, their places) as they are. The rows hold the
// lists they point into, so an entry evaluated over older inputs may still
// be shown while its next evaluation runs.
class PreparedBoards final : public QObject {
public:
    struct Entry {
        BoardModel* model = nullptr;
        Inputs inputs;
        bool evaluated = false;
    };
    // A board's evaluator, shared by its layouts, with the rights it
    // evaluated with last; held by the job that runs it.
    struct Evaluator {
        std::mutex mutex;
        BoardEvaluator evaluator;
        std::optional<task_board::EditRights> rights;
        // An evaluation overtaken before it ran: its list and that list's
        // change. The next one's list was made from it, so its change is
        // composed with this one's to reach the list evaluated last.
        std::shared_ptr<const std::vector<TaskReference>> skipped;
        tavrik_core::task_service::ListChange skipped_change;
    };

    static PreparedBoards& of(Workspace& workspace)
    {
        for (QObject* child : workspace.children())
            if (child->objectName() == QLatin1String(NAME))
                return *static_cast<PreparedBoards*>(child);
        return *new PreparedBoards(workspace);
    }

    // The boards of a kind built now; while there are none, the listings
    // that come are followed here (see Unseen).
    void built(bool document) { ++m_boards[document ? 1 : 0]; }
    void gone(bool document) { --m_boards[document ? 1 : 0]; }

    // The change a board of the kind hands to its evaluation of `list`,
    // whose listing found `change`: the listings it did not see composed
    // into one, when they lead to this very list. From now on the board
    // follows its listings itself.
    tavrik_core::task_service::ListChange taken(bool document,
        const std::shared_ptr<const std::vector<TaskReference>>& list, tavrik_core::task_service::ListChange change)
    {
        Unseen& unseen = m_unseen[document ? 1 : 0];
        if (unseen.list && unseen.list == list)
            change = std::move(unseen.change);
        let_go(std::move(unseen.list));
        unseen.change = {};
        unseen.evaluated = list;
        return change;
    }

    Entry& entry(bool document, TaskListLayout layout)
    {
        Entry& e = m_entries[document ? 1 : 0][std::size_t(layout) % 3];
        if (!e.model)
            e.model = new BoardModel(this);
        return e;
    }

    // The board's evaluator, none while its list is evaluated in place.
    std::shared_ptr<Evaluator> existing_evaluator(bool document) const { return m_evaluators[document ? 1 : 0]; }

    std::shared_ptr<Evaluator> evaluator(bool document)
    {
        auto& evaluator = m_evaluators[document ? 1 : 0];
        if (!evaluator)
            evaluator = std::make_shared<Evaluator>();
        return evaluator;
    }
    // A board whose list became short lets its evaluator go, and with it
    // the long list it may hold, on the thread pool.
    void let_go_evaluator(bool document)
    {
        if (auto evaluator = std::exchange(m_evaluators[document ? 1 : 0], nullptr))
            background::pool().start([evaluator = std::move(evaluator)]() mutable { evaluator.reset(); });
    }

    // The board's other layouts evaluated over an older list can no longer
    // be shown as they are: their rows, and the lists they may be the last
    // to hold, go.
    void drop_older(bool document, TaskListLayout shown, std::uint64_t generation)
    {
        for (Entry& e : m_entries[document ? 1 : 0])
            if (e.model && e.evaluated && e.inputs.layout != shown && e.inputs.generation != generation) {
                e.model->set_rows(BoardRows {});
                e.evaluated = false;
            }
    }

private:
    static constexpr const char* NAME = "prepared-task-boards";
    explicit PreparedBoards(Workspace& workspace) : QObject(&workspace)
    {
        setObjectName(QLatin1String(NAME));
        connect(&workspace, &Workspace::changed, this, [this, &workspace] { follow_unseen(workspace); });
    }

    // A board not built while listings come, shown again, would find its
    // list's change made from a list it never evaluated and compare every
    // task: each listing's change is composed here onto the one before,
    // from the list the board evaluated last. Held: the newest list, as the
    // window holds it, and the change to it. Only for a board evaluated off
    // the UI thread, the one whose evaluator keeps its last list.
    struct Unseen {
        std::weak_ptr<const std::vector<TaskReference>> evaluated;
        std::shared_ptr<const std::vector<TaskReference>> list;
        tavrik_core::task_service::ListChange change;
    };

    void follow_unseen(const Workspace& workspace)
    {
        for (std::size_t kind = 0; kind < 2; ++kind) {
            Unseen& unseen = m_unseen[kind];
            if (m_boards[kind] > 0)
                continue;
            if (!m_evaluators[kind]) {
                let_go(std::move(unseen.list));
                unseen.change = {};
                continue;
            }
            const SharedTasks& listed = kind == 1 ? workspace.document_tasks : workspace.tasks;
            std::shared_ptr<const std::vector<TaskReference>> list = listed.share();
            if (list == (unseen.list ? unseen.list : unseen.evaluated.lock()))
                continue;
            unseen.change = unseen.list
                ? tavrik_core::task_service::compose(unseen.change, unseen.list, listed.change(), list->size())
                : listed.change();
            let_go(std::exchange(unseen.list, std::move(list)));
        }
    }

    // A long list this may be the last to hold is freed on the thread pool.
    static void let_go(std::shared_ptr<const std::vector<TaskReference>> list)
    {
        if (list && list->size() >= 2000)
            background::pool().start([list = std::move(list)]() mutable { list.reset(); });
    }

    std::array<std::array<Entry, 3>, 2> m_entries;
    std::array<std::shared_ptr<Evaluator>, 2> m_evaluators;
    std::array<int, 2> m_boards {};
    std::array<Unseen, 2> m_unseen;
};

bool same_rights(const task_board::EditRights& a, const task_board::EditRights& b)
{
    const auto same_root = [](const std::filesystem::path& x, const std::filesystem::path& y) {
        return x.native() == y.native();
    };
    if (a.open_root.has_value() != b.open_root.has_value() || (a.open_root && !same_root(*a.open_root, *b.open_root))
        || !(a.single_document == b.single_document) || a.open_writable != b.open_writable
        || a.bindings.size() != b.bindings.size())
        return false;
    for (std::size_t i = 0; i < a.bindings.size(); ++i)
        if (!same_root(a.bindings[i].first, b.bindings[i].first) || a.bindings[i].second != b.bindings[i].second)
            return false;
    return true;
}

// Everything one evaluation reads, owned by it, so that it may run on
// another thread while the window goes on; the rows it makes hold the lists
// they point into.
struct Evaluation {
    bool document = false;
    TaskListLayout layout = TaskListLayout::List;
    std::shared_ptr<const std::vector<TaskReference>> tasks;
    std::shared_ptr<const std::vector<TaskReference>> document_tasks;
    std::shared_ptr<const std::vector<FadingTask>> fading;
    // How the board's list differs from the one before it, as its listing
    // found.
    tavrik_core::task_service::ListChange change;
    TaskView view;
    std::optional<std::filesystem::path> open_root;
    std::optional<tavrik_notebook::NotebookPath> shown_document;
    task_ink::Toggles toggles;
    std::vector<CompletionMark> marks;
    task_ink::Instant now {};
    std::pair<bool, bool> collapsed;
    std::int64_t unix_now = 0;
    bool loading = false;
    tavrik_common::local_time::Zone zone;
    task_board::EditRights rights;
    // The board's evaluator, for a list evaluated off the UI thread: it
    // redoes only what changed since its last evaluation.
    std::shared_ptr<PreparedBoards::Evaluator> evaluator;

    std::size_t size() const { return (document ? document_tasks : tasks)->size(); }
    const std::shared_ptr<const std::vector<TaskReference>>& list() const { return document ? document_tasks : tasks; }

    // This evaluation's change composed with that of the one overtaken
    // before it, when its list was made from that one's (the evaluator's
    // mutex held).
    tavrik_core::task_service::ListChange compose_skipped(std::shared_ptr<const std::vector<TaskReference>> skipped) const
    {
        // The very list, passed on by an evaluation overtaken before it ran.
        if (skipped == list())
            return evaluator->skipped_change;
        if (change.base.lock() != skipped)
            return change;
        return tavrik_core::task_service::compose(evaluator->skipped_change, skipped, change, size());
    }

    // Overtaken before it ran: its change is passed on to the next.
    void pass_on() const
    {
        std::lock_guard lock(evaluator->mutex);
        auto skipped = std::exchange(evaluator->skipped, nullptr);
        evaluator->skipped_change = skipped ? compose_skipped(std::move(skipped)) : change;
        evaluator->skipped = list();
    }

    BoardModel::Keyed run() const
    {
        BoardInput input;
        input.document_board = document;
        input.layout = layout;
        input.tasks = document ? *document_tasks : *tasks;
        input.tasks_change = change;
        input.document_tasks = *document_tasks;
        input.view = &view;
        input.open_root = open_root;
        input.document = shown_document;
        input.dust = *fading;
        input.toggles = &toggles;
        input.marks = marks;
        input.now = now;
        input.collapsed = collapsed;
        input.unix_now = unix_now;
        input.loading = loading;
        input.zone = &zone;
        input.can_edit = [this](const TaskReference& task) { return rights(task); };
        std::vector<std::shared_ptr<const void>> held { document ? document_tasks : tasks, document_tasks, fading };
        if (!evaluator) {
            BoardRows rows = board_rows(input);
            rows.held = std::move(held);
            return BoardModel::keyed(std::move(rows));
        }
        std::lock_guard lock(evaluator->mutex);
        if (auto skipped = std::exchange(evaluator->skipped, nullptr))
            input.tasks_change = compose_skipped(std::move(skipped));
        const bool same = evaluator->rights && same_rights(*evaluator->rights, rights);
        evaluator->rights = rights;
        return evaluator->evaluator.evaluate(
            input, std::move(held), same ? BoardEvaluator::Rights::Same : BoardEvaluator::Rights::Changed);
    }
};

// Takes the keyboard from the editor pages on a press, so that the first
// click puts the caret into the line.
class QuickAddFocus final : public QObject {
public:
    QuickAddFocus(QLineEdit* edit, std::function<void()> take) : QObject(edit), m_edit(edit), m_take(std::move(take)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
            && m_edit->isEnabled()) {
            if (m_take)
                m_take();
            m_edit->setFocus(Qt::MouseFocusReason);
        }
        return false;
    }

private:
    QLineEdit* m_edit;
    std::function<void()> m_take;
};

QLineEdit* quick_add_line(Workspace& w, std::function<void()> take_focus)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QStringLiteral("quick-task-input"));
    edit->setFrame(false);
    edit->setFont(paint::sized(edit->font(), 14));
    const auto style = [edit] {
        const auto& c = theme::kit().colours;
        using theme::style::css_colour;
        edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; border: none; }"
                                           " QLineEdit:disabled { color: %2; }")
                .arg(css_colour(c.foreground), css_colour(c.muted_foreground)));
    };
    style();
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, edit, style);
    TextInput* input = w.quick_task_input.get();
    QPointer<TextInput> model(input);
    edit->setText(input->text());
    edit->setPlaceholderText(input->placeholder());
    QObject::connect(edit, &QLineEdit::textEdited, input, [model](const QString& text) {
        if (model)
            model->set_text(text);
    });
    QObject::connect(input, &TextInput::text_changed, edit, [edit, model] {
        if (model && edit->text() != model->text())
            edit->setText(model->text());
    });
    QObject::connect(input, &TextInput::focus_requested, edit, [edit] { edit->setFocus(); });
    QObject::connect(edit, &QLineEdit::returnPressed, input, [model] {
        if (model)
            model->press_enter(false);
    });
    edit->installEventFilter(new QuickAddFocus(edit, std::move(take_focus)));
    return edit;
}

class Board final : public QWidget, public FrameView {
public:
    Board(Workspace& w, bool document, bool show_task_page, BoardPorts ports)
        : m_workspace(w), m_document(document), m_show_task_page(show_task_page), m_ports(std::move(ports))
    {
        setObjectName(QStringLiteral("task-board"));
        m_prepared = &PreparedBoards::of(w);
        m_prepared->built(m_document);
        if (!m_ports.clock)
            m_ports.clock = &paper_dust::steady_clock();
        if (!m_ports.gate)
            m_ports.gate = [](Workspace& ws, std::function<void(Workspace&)> action) { with_web_snapshot(ws, action); };
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(0, 0, 0, 0);
        m_row->setSpacing(0);
        m_view = new BoardView(this);
        m_view->set_actions(m_ports.actions ? *m_ports.actions : default_actions());
        m_view->set_before_paint([this] {
            if (m_evaluated && m_workspace.task_generation != m_inputs.generation)
                follow();
        });
        m_row->addWidget(m_view, 1);
        if (document) {
            QPointer<Board> self(this);
            m_view->set_quick_add(quick_add_line(w, [self] {
                if (self && self->m_ports.focus_native_task_input)
                    self->m_ports.focus_native_task_input(self->m_workspace);
            }));
        }
        m_driver = new paper_dust::FrameDriver(this);
        connect(m_driver, &paper_dust::FrameDriver::frame, this, [this] {
            const task_ink::Instant now = m_ports.clock->now();
            if (m_workspace.completion_ink.frame(now))
                m_driver->request_frame();
            m_workspace.paper_dust.frame(now, *m_driver);
            follow();
        });
        // Directly, so that no paint sees rows of a list already replaced.
        connect(&w, &Workspace::changed, this, [this] { follow(); });
        connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            if (m_scroll_key)
                m_workspace.element_scroll[*m_scroll_key] = value;
        });
        follow();
    }

    ~Board() override
    {
        if (m_prepared)
            m_prepared->gone(m_document);
    }

    void apply_frame(const Frame& frame) override
    {
        m_frame = &frame;
        follow();
    }
    BoardView* view() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        size_panels();
    }

private:
    BoardActions default_actions()
    {
        QPointer<Board> self(this);
        BoardActions a;
        a.toggle = [self](const TaskReference& task) {
            if (!self)
                return;
            const task_ink::MonotonicClock* clock = self->m_ports.clock;
            self->m_ports.gate(self->m_workspace, [task, clock, self](Workspace& ws) {
                toggle_task_completion(ws, task, *clock);
                if (self)
                    self->follow();
            });
        };
        a.select = [self](const TaskReference& task) {
            if (!self)
                return;
            self->m_ports.gate(self->m_workspace, [task](Workspace& ws) {
                select_task(ws, task);
                ws.notify();
            });
        };
        a.toggle_group = [self](std::size_t group) {
            if (!self)
                return;
            auto& flags = self->m_workspace.collapsed_task_groups;
            (group == 0 ? flags.first : flags.second) ^= true;
            self->m_workspace.notify();
        };
        a.section_menu = [self](std::size_t group, QPoint corner) {
            if (!self || group > 1 || !self->m_model)
                return;
            // The tasks the section's commands may change, as listed now.
            std::vector<TaskReference> tasks;
            for (const TaskReference* task : self->m_model->rows().section_tasks[group])
                tasks.push_back(*task);
            if (tasks.empty())
                return;
            self->m_workspace.ports().open_task_section_menu(
                self->m_workspace, *self->window(), group, std::move(tasks), corner);
        };
        a.context_menu = [self](const TaskReference& task, QPoint global) {
            if (self)
                self->m_workspace.ports().open_task_menu(self->m_workspace, *self->window(), task, false, global);
        };
        return a;
    }

    Inputs inputs(task_ink::Instant now) const
    {
        const Workspace& w = m_workspace;
        Inputs in;
        in.generation = w.task_generation;
        in.view = task_board::current_task_view(w).current;
        in.layout = m_document ? task_board::task_list_layout(w) : TaskListLayout::List;
        in.collapsed = w.collapsed_task_groups;
        in.loading = !m_document && tasks_loading(w);
        for (const auto& removed : w.paper_dust.tasks())
            in.dust.push_back(removed.task.id);
        for (const auto& [key, ink] : w.completion_ink.toggles)
            in.inks.emplace_back(key, ink.move_progress(now) > 0.0);
        std::sort(in.inks.begin(), in.inks.end(), [](const auto& a, const auto& b) {
            return std::tie(a.first.root, a.first.task_id, a.second) < std::tie(b.first.root, b.first.task_id, b.second);
        });
        return in;
    }

    std::shared_ptr<Evaluation> evaluation(const Inputs& in, task_ink::Instant now)
    {
        Workspace& w = m_workspace;
        auto e = std::make_shared<Evaluation>();
        e->document = m_document;
        e->layout = in.layout;
        e->tasks = w.tasks.share();
        e->document_tasks = w.document_tasks.share();
        e->change = PreparedBoards::of(w).taken(m_document, e->list(), (m_document ? w.document_tasks : w.tasks).change());
        auto fading = std::make_shared<std::vector<FadingTask>>();
        for (const auto& removed : w.paper_dust.tasks())
            fading->push_back({ removed.document_index, removed.task, removed.index, removed.dust });
        e->fading = std::move(fading);
        e->view = in.view;
        e->open_root = w.notebook_root();
        if (w.session && w.session->editor())
            e->shown_document = w.session->editor()->document.path();
        e->toggles = w.completion_ink.toggles;
        e->marks = completion_marks(w);
        e->now = now;
        e->collapsed = in.collapsed;
        e->unix_now = w.ports().now();
        e->loading = in.loading;
        e->zone = *m_zone;
        e->rights = task_board::edit_rights(w);
        return e;
    }

    // Shows the entry's rows in its layout.
    void show(PreparedBoards::Entry& entry, const Inputs& in)
    {
        m_model = entry.model;
        m_shown = in;
        m_view->set_board(m_model, in.layout);
    }

    void take(const Inputs& in, BoardModel::Keyed rows)
    {
        PreparedBoards& prepared = PreparedBoards::of(m_workspace);
        PreparedBoards::Entry& entry = prepared.entry(m_document, in.layout);
        entry.model->set_rows(std::move(rows));
        entry.inputs = in;
        entry.evaluated = true;
        show(entry, in);
        prepared.drop_older(m_document, in.layout, in.generation);
    }

    // A large list is evaluated on the background executor; until its rows
    // come the board shows what it showed (or the entry's older rows), and
    // an answer that a newer evaluation overtook is dropped.
    void evaluate(const Inputs& in, task_ink::Instant now)
    {
        Workspace& w = m_workspace;
        ++m_evaluation;
        PreparedBoards::Entry& entry = PreparedBoards::of(w).entry(m_document, in.layout);
        if (entry.evaluated && entry.inputs == in) {
            show(entry, in);
            return;
        }
        m_zone = w.ports().local_zone();
        paint::set_zone(*m_zone);
        std::shared_ptr<Evaluation> e = evaluation(in, now);
        if (e->size() < m_ports.background_from) {
            PreparedBoards::of(w).let_go_evaluator(m_document);
            take(in, e->run());
            return;
        }
        e->evaluator = PreparedBoards::of(w).evaluator(m_document);
        if (!m_model && entry.evaluated)
            show(entry, entry.inputs);
        const auto& run = m_ports.run_evaluation ? m_ports.run_evaluation : w.ports().run_in_background;
        QPointer<Board> self(this);
        const std::uint64_t serial = m_evaluation;
        auto latest = m_latest;
        latest->store(serial);
        run([e, self, serial, latest, in]() -> std::function<void()> {
            // Overtaken before it began: nothing to do but pass its change on.
            if (latest->load() != serial) {
                e->pass_on();
                return {};
            }
            auto rows = std::make_shared<BoardModel::Keyed>(e->run());
            return [self, serial, in, rows]() {
                if (!self || self->m_evaluation != serial) {
                    // The rows may be the last to hold a replaced list.
                    background::pool().start([rows]() mutable { rows.reset(); });
                    return;
                }
                self->take(in, std::move(*rows));
                self->follow();
            };
        });
    }

    void follow()
    {
        Workspace& w = m_workspace;
        const task_ink::Instant now = m_ports.clock->now();
        Inputs in = inputs(now);
        if (!m_evaluated || !(in == m_inputs)) {
            m_evaluated = true;
            m_inputs = in;
            evaluate(in, now);
        }
        m_view->set_writable(w.session && w.session->writable());
        if (w.inspector.selected_task)
            m_view->set_selected(task_fields::TaskKey { w.inspector.selected_task->root, w.inspector.selected_task->id });
        else
            m_view->set_selected(std::nullopt);
        m_view->set_ink(&w.completion_ink, now);
        if (w.completion_ink.running() || !w.paper_dust.tasks().empty())
            m_driver->request_frame();
        restore_scroll();
        place_panels();
    }

    // A table document's sideways scroll, kept by the window per document.
    void restore_scroll()
    {
        std::optional<std::string> key;
        if (m_document && m_shown.layout == TaskListLayout::Table)
            if (auto path = task_board::current_task_document(m_workspace))
                key = "task-table-scroll:" + path->string();
        if (key == m_scroll_key)
            return;
        m_scroll_key = key;
        if (key)
            if (auto found = m_workspace.element_scroll.find(*key); found != m_workspace.element_scroll.end())
                m_view->restore_horizontal(found->second);
    }

    void place_panels()
    {
        Workspace& w = m_workspace;
        // The filter panel while its form is open.
        const bool filter = w.filter_form != nullptr;
        if (filter != (m_filter != nullptr)) {
            if (filter) {
                QWidget* panel = m_ports.filter_panel ? m_ports.filter_panel() : nullptr;
                if (!panel)
                    panel = new QWidget;
                panel->setObjectName(QStringLiteral("filter-inspector"));
                m_filter = panel;
                stage_filter_panel();
            } else {
                delete m_filter_divider;
                delete m_filter;
                m_filter_divider = nullptr;
                m_filter = nullptr;
            }
        }
        // The inspector of the selected task, built again for another task.
        std::optional<task_fields::TaskKey> selected;
        if (w.inspector.selected_task)
            selected = task_fields::TaskKey { w.inspector.selected_task->root, w.inspector.selected_task->id };
        if (selected != m_inspected) {
            // Taken out before they go: the focused title input's focus-out
            // redraws the window from inside the panel's deletion, and that
            // redraw must find nothing left to delete.
            QWidget* divider = m_inspector_divider;
            QWidget* inspector = m_inspector;
            m_inspector_divider = nullptr;
            m_inspector = nullptr;
            m_inspected = selected;
            delete divider;
            delete inspector;
            if (selected && m_ports.inspector) {
                if (QWidget* panel = m_ports.inspector()) {
                    m_inspector_divider = panel_divider(false, theme::kit().colours, this);
                    m_inspector = panel;
                    m_row->addWidget(m_inspector_divider);
                    m_row->addWidget(m_inspector);
                }
            }
        }
        if (auto* view = dynamic_cast<FrameView*>(m_inspector.data()); view && m_frame)
            view->apply_frame(*m_frame);
        size_panels();
    }

    // The filter panel comes in over three turns of the event loop: made
    // (above), then styled and laid out at its width while still hidden, and
    // only then placed beside the board, shown and drawn with it, complete.
    // In one turn, its making and styling, the board's layout at its
    // narrower width and the drawing of both held the window too long.
    void stage_filter_panel()
    {
        QPointer<QWidget> panel = m_filter;
        // Hidden until placed: a child of a shown board shows only when asked.
        panel->setParent(this);
        QTimer::singleShot(0, this, [this, panel] {
            if (!panel || panel != m_filter)
                return;
            panel->setFixedWidth(panel_width());
            panel->resize(panel_width(), height());
            panel->ensurePolished();
            if (QLayout* layout = panel->layout())
                layout->activate();
            QTimer::singleShot(0, this, [this, panel] {
                if (panel && panel == m_filter)
                    place_filter_panel();
            });
        });
    }

    void place_filter_panel()
    {
        if (m_filter_divider)
            return;
        m_filter_divider = panel_divider(false, theme::kit().colours, this);
        m_row->insertWidget(1, m_filter_divider);
        m_row->insertWidget(2, m_filter);
        size_panels();
        // Shown now rather than by the layout's deferred show, with the
        // board's layout held, so that the row is laid out once with both.
        m_row->setEnabled(false);
        m_filter_divider->show();
        m_filter->show();
        m_row->setEnabled(true);
        m_row->activate();
    }

    int panel_width() const { return int(details_panel_width(m_workspace.details_width, double(width()))); }

    void size_panels()
    {
        const int width = panel_width();
        if (m_filter)
            m_filter->setFixedWidth(width);
        if (m_inspector)
            m_inspector->setFixedWidth(width);
    }

    Workspace& m_workspace;
    bool m_document;
    bool m_show_task_page;
    BoardPorts m_ports;
    QHBoxLayout* m_row = nullptr;
    // The model of the entry shown, owned by the window's PreparedBoards.
    BoardModel* m_model = nullptr;
    BoardView* m_view = nullptr;
    paper_dust::FrameDriver* m_driver = nullptr;
    // The inputs evaluated last (shown, or on their way), and those of the
    // rows shown.
    Inputs m_inputs;
    Inputs m_shown;
    bool m_evaluated = false;
    // Raised by every evaluation asked for; an answer of another is dropped.
    std::uint64_t m_evaluation = 0;
    // Told when this board goes, so that it follows the listings meanwhile.
    QPointer<PreparedBoards> m_prepared;
    // The same, for a job that has not begun yet.
    std::shared_ptr<std::atomic<std::uint64_t>> m_latest = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::optional<tavrik_common::local_time::Zone> m_zone;
    std::optional<std::string> m_scroll_key;
    QPointer<QWidget> m_filter;
    QPointer<QWidget> m_filter_divider;
    QPointer<QWidget> m_inspector;
    QPointer<QWidget> m_inspector_divider;
    std::optional<task_fields::TaskKey> m_inspected;
    const Frame* m_frame = nullptr;
};

} // namespace

QWidget* board_view(Workspace& workspace, bool document, bool show_task_page, BoardPorts ports)
{
    return new Board(workspace, document, show_task_page, std::move(ports));
}

std::optional<BoardEvaluationRoad> last_board_evaluation(Workspace& workspace, bool document)
{
    const auto evaluator = PreparedBoards::of(workspace).existing_evaluator(document);
    if (!evaluator)
        return std::nullopt;
    std::lock_guard lock(evaluator->mutex);
    if (!evaluator->rights)
        return std::nullopt;
    return BoardEvaluationRoad { evaluator->evaluator.last_road(), evaluator->evaluator.last_compared() };
}

BoardView* board_view_of(QWidget* board)
{
    auto* found = dynamic_cast<Board*>(board);
    return found ? found->view() : nullptr;
}

} // namespace tavrik_desktop::workspace::view::task_list

#include "tavrik_desktop/workspace/view/task_list/moc_board.cpp"
