// The board's model and view under the offscreen platform: row geometry per
// layout, where clicks land, the model's signals over a long list while a
// completion runs, sideways scrolling of a table, and the whole board over a
// real notebook.
#include "tavrik_desktop/workspace/view/task_list/board.h"
#include "tavrik_desktop/workspace/view/task_list/evaluator.h"

#include "fixture.h"
#include "layout_metatype.h"

#include "tavrik_common/local_time.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/view/panel_divider.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_task_ink/reduced_motion.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QLabel>
#include <QLineEdit>
#include <QBoxLayout>
#include <QScrollBar>
#include <QToolTip>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <random>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::task_list;
namespace task_ink = tavrik_desktop::workspace::view::task_ink;
using DustClock = tavrik_desktop::workspace::view::paper_dust::ManualClock;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskProperty;

// A change made to a board's tasks, as a test case's data.
using TasksChange = std::function<void(std::vector<TaskReference>&)>;
// QTest::addColumn and QFETCH carry their values through Qt's meta-type system, so the function
// type is declared to it here. The macro specialises a template of Qt's own and therefore stands
// at global scope, above the anonymous namespace.
Q_DECLARE_METATYPE(TasksChange)

namespace {

// The id, title and index all come from i: task(5) has the id tsk_5, the title "Task 5" and index
// 5. Together with the fixed root this makes the row id "task-row-/notebooks/home-tsk_5" that the
// tests look up, so two tasks of one board need different numbers.
TaskReference task(std::size_t i, bool completed = false)
{
    TaskReference t;
    t.root = "/notebooks/home";
    t.id = "tsk_" + std::to_string(i);
    t.title = "Task " + std::to_string(i);
    t.completed = completed;
    t.document = NotebookPath::make("Tasks.md").value();
    t.index = i;
    return t;
}

// The property is of kind Text and has show_badge set, so a list row draws it as a badge and a
// table gives it a column. Callers number the ids (prop_0, prop_1, ...) so that the properties of
// one task stay distinct.
TaskProperty field(std::string id, std::string name, std::string value)
{
    TaskProperty f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.kind = PropertyKind::Text;
    f.value = std::move(value);
    f.show_badge = true;
    return f;
}

// Builds a document board in which the shown tasks and the document's tasks are the same list. The
// rows point into `tasks`, so a caller keeps that vector for as long as it reads tasks through the
// rows. Without toggles no completion is under way and `now` may stay at its default.
BoardRows rows_of(const std::vector<TaskReference>& tasks, TaskListLayout layout,
    const task_ink::Toggles* toggles = nullptr, task_ink::Instant now = {})
{
    BoardInput input;
    input.document_board = true;
    input.layout = layout;
    input.tasks = tasks;
    input.document_tasks = tasks;
    input.toggles = toggles;
    input.now = now;
    return board_rows(input);
}

// Scans the model's ids from the top and gives -1 when no row has the id. Tests that change the
// rows call it again, since a row number holds just until the next move, insertion or removal.
int row_of(const BoardModel& model, const std::string& id)
{
    for (int i = 0; i < model.rowCount(); ++i)
        if (model.data(model.index(i), BoardModel::ID_ROLE).toString().toStdString() == id)
            return i;
    return -1;
}

// Fractional seconds are cast to the clock's own tick, because adding a duration<double> directly
// would give another time point type. at(start, 0.53) lies 530 ms after start.
task_ink::Instant at(task_ink::Instant start, double s)
{
    return start + std::chrono::duration_cast<task_ink::Instant::duration>(std::chrono::duration<double>(s));
}

// The calls in the order they came, one string each, so that a test checks both which actions ran
// and their sequence.
struct Recorded {
    QStringList calls;
};

// Each action holds its own shared pointer to the record, so the view may keep copies of the
// actions for as long as it likes. The entries read "toggle Task 2" or "group 0"; menu positions
// are dropped, so tests see which target was hit and not where the menu would open.
BoardActions recording(std::shared_ptr<Recorded> r)
{
    BoardActions a;
    a.toggle = [r](const TaskReference& t) { r->calls << "toggle " + QString::fromStdString(t.title); };
    a.select = [r](const TaskReference& t) { r->calls << "select " + QString::fromStdString(t.title); };
    a.toggle_group = [r](std::size_t g) { r->calls << "group " + QString::number(g); };
    a.section_menu = [r](std::size_t g, QPoint) { r->calls << "section " + QString::number(g); };
    a.context_menu = [r](const TaskReference& t, QPoint) { r->calls << "menu " + QString::fromStdString(t.title); };
    return a;
}

// The regions the viewport was painted in, until cleared.
class PaintRecorder final : public QObject {
public:
    // One bounding rectangle per paint event: two separate dirty areas painted in one event show
    // up as a single larger rectangle around both.
    std::vector<QRect> painted;

protected:
    // Works when installed on the viewport, which is the widget a scroll area paints in. It notes
    // the region before the viewport handles the event.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted.push_back(static_cast<QPaintEvent*>(event)->region().boundingRect());
        // False passes the event on, so the viewport still paints.
        return false;
    }
};

// QTest runs each private slot as a test, except that a slot named x_data fills the table for the
// test x, which then runs once per row. Because the class is declared in a source file, its moc
// output is included at the end of the file.
class ViewTest : public QObject {
    Q_OBJECT

private slots:
    // The 56 taken off the view's 1000 px is the margin beside the content, 28 px of it on the
    // left as table_scrolls_sideways shows, which leaves rows 944 px wide. Cards have a fixed size
    // of 190 by 190 instead.
    void geometry_data()
    {
        QTest::addColumn<TaskListLayout>("layout");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("width");
        QTest::newRow("list") << TaskListLayout::List << 49 << 1000 - 56;
        QTest::newRow("table") << TaskListLayout::Table << 48 << 1000 - 56;
        QTest::newRow("cards") << TaskListLayout::Cards << 190 << 190;
    }
    void geometry()
    {
        QFETCH(TaskListLayout, layout);
        QFETCH(int, height);
        QFETCH(int, width);
        std::vector<TaskReference> tasks { task(1), task(2), task(3) };
        BoardModel model;
        model.set_rows(rows_of(tasks, layout));
        BoardView view;
        view.resize(1000, 600);
        view.set_layout(layout);
        view.set_board_model(&model);
        view.show();
        const int first = row_of(model, "task-row-/notebooks/home-tsk_1");
        // Fails both for a missing row (-1) and for a task at row 0, where the group's header
        // belongs.
        QVERIFY(first > 0);
        QCOMPARE(view.content_rect(first).height(), height);
        QCOMPARE(view.content_rect(first).width(), width);
        // Cards sit side by side, 12 px apart; rows one below the other.
        const QRect second = view.content_rect(first + 1);
        if (layout == TaskListLayout::Cards)
            QCOMPARE(second.left(), view.content_rect(first).right() + 1 + 12);
        else
            QCOMPARE(second.top(), view.content_rect(first).bottom() + 1);
    }

    // The selected task's row or card is filled in the list selection
    // colour; the others are not (the section header above them draws its
    // count badge with a brush of its own).
    void the_selected_task_is_highlighted_in_every_layout_data()
    {
        QTest::addColumn<TaskListLayout>("layout");
        QTest::newRow("list") << TaskListLayout::List;
        QTest::newRow("table") << TaskListLayout::Table;
        QTest::newRow("cards") << TaskListLayout::Cards;
    }
    void the_selected_task_is_highlighted_in_every_layout()
    {
        QFETCH(TaskListLayout, layout);
        std::vector<TaskReference> tasks { task(1), task(2), task(3) };
        BoardModel model;
        model.set_rows(rows_of(tasks, layout));
        BoardView view;
        view.resize(1000, 600);
        view.set_layout(layout);
        view.set_board_model(&model);
        // The selection is named by root and id and not by row, so the same call fits the
        // different row orders and shapes of the three layouts.
        view.set_selected(task_fields::TaskKey { tasks[1].root, tasks[1].id });
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage picture = view.viewport()->grab().toImage();
        const QColor selection = tavrik_desktop::theme::to_qcolor(tavrik_desktop::theme::kit().colours.list_active);
        // A point inside each body, clear of its text, button and border.
        auto body_colour = [&](const std::string& id) {
            const QRect body = view.content_rect(row_of(model, id));
            const QPoint at(body.right() - 24, body.bottom() - 6);
            // The grabbed picture is in device pixels while content_rect is in logical ones: at a
            // ratio of 2 the point (900, 100) is read at (1800, 200).
            return picture.pixelColor(at * picture.devicePixelRatio());
        };
        // Compared through rgb(), as QColor's own equality also looks at the colour spec and the
        // 16-bit channels, which a pixel read from an image need not share with the theme's
        // colour.
        QCOMPARE(body_colour("task-row-/notebooks/home-tsk_2").rgb(), selection.rgb());
        QVERIFY(body_colour("task-row-/notebooks/home-tsk_1").rgb() != selection.rgb());
        QVERIFY(body_colour("task-row-/notebooks/home-tsk_3").rgb() != selection.rgb());
    }

    // Badges make a list row taller; a narrower view wraps them onto more
    // lines without measuring again.
    void badges_wrap_by_width()
    {
        std::vector<TaskReference> tasks { task(1) };
        for (int i = 0; i < 6; ++i)
            tasks[0].properties.push_back(field("prop_" + std::to_string(i), "Field " + std::to_string(i), "Value"));
        BoardModel model;
        model.set_rows(rows_of(tasks, TaskListLayout::List));
        BoardView view;
        view.resize(1200, 600);
        view.set_board_model(&model);
        view.show();
        const int row = row_of(model, "task-row-/notebooks/home-tsk_1");
        const int wide = view.content_rect(row).height();
        // 49 is the height of a list row without badges, as geometry() has it.
        QVERIFY(wide > 49);
        // The height is asked for right after the resize, with no turn of the event loop and no
        // new rows in between: the view has to answer for the new width at once.
        view.resize(400, 600);
        QVERIFY(view.content_rect(row).height() > wide);
    }

    // Rows laid out again after a change stand where a view laying the new
    // rows out afresh puts them: the heights kept from before follow their
    // rows through moves, removals and insertions, and a row whose badges
    // changed, a new row and a narrower view are measured again.
    void rows_laid_out_again_after_a_change_stand_as_laid_out_afresh_data()
    {
        using Change = TasksChange;
        QTest::addColumn<Change>("change");
        QTest::addColumn<int>("width");
        // The value is longer than the "Value 7" kind of text that the tasks start with, so a
        // gained badge has a width of its own and a height kept from another row would show.
        const auto badges = [](TaskReference& t, int count) {
            for (int i = 0; i < count; ++i)
                t.properties.push_back(field("prop_" + std::to_string(i), "Field " + std::to_string(i), "A long value"));
        };
        // Task 4 starts without badges, since 4 is no multiple of 7, and gains six. The lambda
        // copies `badges` because this data function has returned by the time the test calls the
        // change.
        QTest::newRow("badges gained") << Change([=](auto& tasks) { badges(tasks[4], 6); }) << 700;
        // Task 7 starts with 1 + 7 % 5 = 3 badges and falls back to a plain row.
        QTest::newRow("badges lost") << Change([](auto& tasks) { tasks[7].properties.clear(); }) << 700;
        // Task 14 has 1 + 14 % 5 = 5 badges. Completing it takes it out of the to-do group into
        // the done one, so its height has to travel with it.
        QTest::newRow("a task with badges completed")
            << Change([](auto& tasks) { tasks[14].completed = true; }) << 700;
        // Task 21 has 1 + 21 % 5 = 2 badges, so the rows below it move up by more than a plain
        // row's height.
        QTest::newRow("a task with badges removed")
            << Change([](auto& tasks) { tasks.erase(tasks.begin() + 21); }) << 700;
        QTest::newRow("a task with badges added") << Change([=](auto& tasks) {
            // Number 1000 lies outside the 0 to 299 in use, so the new row's id is not that of a
            // row already there.
            TaskReference added = task(1000);
            badges(added, 6);
            tasks.insert(tasks.begin() + 3, added);
        }) << 700;
        // std::rotate brings the tasks at 40 to 89 to places 5 to 54 and puts those from 5 to 39
        // after them, at 55 to 89. Rows with and without badges change places while the number of
        // rows stays the same.
        QTest::newRow("tasks reordered") << Change([](auto& tasks) {
            std::rotate(tasks.begin() + 5, tasks.begin() + 40, tasks.begin() + 90);
        }) << 700;
        // Here the rows are equal before and after, so the new width alone has to make the kept
        // heights out of date.
        QTest::newRow("nothing changed, narrower") << Change([](auto&) {}) << 380;
        QTest::newRow("badges gained, narrower") << Change([=](auto& tasks) { badges(tasks[4], 6); }) << 380;
    }
    void rows_laid_out_again_after_a_change_stand_as_laid_out_afresh()
    {
        QFETCH(TasksChange, change);
        QFETCH(int, width);
        std::vector<TaskReference> tasks;
        for (std::size_t i = 0; i < 300; ++i) {
            // The last 50 tasks are done, which gives the board two groups with rows in both.
            tasks.push_back(task(i, i >= 250));
            // Every seventh task gets one to five badges: task 28, for example, gets 1 + 28 % 5 =
            // 4. Tall and plain rows are thus mixed over the whole list.
            if (i % 7 == 0)
                for (int f = 0; f < int(1 + i % 5); ++f)
                    tasks.back().properties.push_back(
                        field("prop_" + std::to_string(f), "Field " + std::to_string(f), "Value " + std::to_string(i)));
        }
        BoardModel model;
        model.set_rows(rows_of(tasks, TaskListLayout::List));
        BoardView view;
        view.resize(700, 600);
        // This first layout at 700 px gives the view heights to keep. Without it the second
        // set_board below would measure from nothing and the comparison would prove little.
        view.set_board(&model, TaskListLayout::List);
        view.show();

        change(tasks);
        // The new rows, and in two cases the new width, both arrive before set_board, so the view
        // meets the two changes together.
        model.set_rows(rows_of(tasks, TaskListLayout::List));
        view.resize(width, 600);
        view.set_board(&model, TaskListLayout::List);

        // The reference: a model and a view that have held no other rows and no other width, so
        // nothing in them can be left over.
        BoardModel fresh_model;
        fresh_model.set_rows(rows_of(tasks, TaskListLayout::List));
        BoardView fresh;
        fresh.resize(width, 600);
        fresh.set_board(&fresh_model, TaskListLayout::List);
        fresh.show();
        // Checked first because the loop below uses one row number for both views.
        QCOMPARE(model.rowCount(), fresh_model.rowCount());
        // content_rect holds the place as well as the size, so one wrong height also fails for the
        // rows below it.
        for (int i = 0; i < model.rowCount(); ++i)
            QCOMPARE(view.content_rect(i), fresh.content_rect(i));
    }

    // The widths kept per row follow the rows: a row whose task gains or
    // loses its badges, in rows of the same count, is as tall as a fresh
    // view makes it, also after a width change.
    void kept_badge_widths_follow_the_rows()
    {
        // The rows point into their tasks: each list is kept to the end.
        std::vector<std::vector<TaskReference>> lists;
        // Room for the four lists made below, with 0, 6, 0 and 12 badges. Growing past the reserve
        // would move the vectors while rows already refer to them.
        lists.reserve(4);
        const auto with_badges = [&lists](std::size_t count) {
            std::vector<TaskReference>& tasks = lists.emplace_back(std::vector<TaskReference> { task(1), task(2) });
            // Only the first task gets badges; the second stays plain, so the number of rows is
            // the same for each count.
            for (std::size_t i = 0; i < count; ++i)
                tasks[0].properties.push_back(field("prop_" + std::to_string(i), "Field " + std::to_string(i), "Value"));
            return rows_of(tasks, TaskListLayout::List);
        };
        // Measures with a model and view of its own that are gone when it returns. The rows are
        // passed as const and copied into that model, so the caller can go on using them.
        const auto fresh_height = [](const BoardRows& rows, int width, const std::string& id) {
            BoardModel model;
            model.set_rows(rows);
            BoardView view;
            view.resize(width, 600);
            view.set_board_model(&model);
            view.show();
            return view.content_rect(row_of(model, id)).height();
        };
        const std::string id = "task-row-/notebooks/home-tsk_1";
        BoardModel model;
        model.set_rows(with_badges(0));
        BoardView view;
        view.resize(1200, 600);
        view.set_board_model(&model);
        view.show();
        // Looked up once: the lists differ in badges and not in rows, so the number stays right
        // through the loop.
        const int row = row_of(model, id);
        // Starting from no badges, the row gains six, loses them all and then gains twelve, so a
        // kept width is wrong in both directions if it is not replaced.
        for (std::size_t count : { std::size_t(6), std::size_t(0), std::size_t(12) }) {
            const BoardRows rows = with_badges(count);
            model.set_rows(rows);
            view.set_board_model(&model);
            QCOMPARE(view.content_rect(row).height(), fresh_height(rows, 1200, id));
            view.resize(400, 600);
            QCOMPARE(view.content_rect(row).height(), fresh_height(rows, 400, id));
            // Back to the wide view, so the next pass makes its first check at the 1200 px it
            // names.
            view.resize(1200, 600);
        }
    }

    // A badge's tooltip holds its whole text as plain text.
    void badge_tooltips_are_plain_text()
    {
        std::vector<TaskReference> tasks { task(1) };
        // The value holds markup on purpose: a tooltip that took the text as it is would show a
        // bold name instead of the characters.
        tasks[0].properties.push_back(field("prop_1", "Owner", "<b>Ann</b>"));
        BoardModel model;
        model.set_rows(rows_of(tasks, TaskListLayout::List));
        BoardView view;
        view.resize(900, 600);
        view.set_board_model(&model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.viewport()->repaint();
        const QRect row = view.visualRect(model.index(row_of(model, "task-row-/notebooks/home-tsk_1")));
        // Added up, the point is 72 px right of and 42 px below the row's top left corner. That is
        // under the title line, on the first badge.
        const QPoint on_badge = row.topLeft() + QPoint(12 + 28 + 12 + 20, 8 + 20 + 4 + 10);
        // The help event is sent by hand and handled within sendEvent, so the test waits for no
        // hover delay. It needs the position twice, in the viewport and on the screen.
        QHelpEvent help(QEvent::ToolTip, on_badge, view.viewport()->mapToGlobal(on_badge));
        QApplication::sendEvent(view.viewport(), &help);
        // QToolTip renders text that looks like HTML as rich text, so the angle brackets are
        // expected escaped. The property's name comes first, then its value.
        QCOMPARE(QToolTip::text(), QStringLiteral("Owner: &lt;b&gt;Ann&lt;/b&gt;"));
    }

    void hits_reach_the_actions()
    {
        std::vector<TaskReference> tasks { task(1), task(2) };
        BoardModel model;
        model.set_rows(rows_of(tasks, TaskListLayout::List));
        BoardView view;
        view.resize(900, 600);
        view.set_board_model(&model);
        auto recorded = std::make_shared<Recorded>();
        view.set_actions(recording(recorded));
        view.show();
        const int row = row_of(model, "task-row-/notebooks/home-tsk_2");
        // The circle and the rest of the row are different targets: the first click toggles, the
        // second selects, and the right button opens the task's menu.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.completion_rect(row).center());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.content_rect(row).center());
        QTest::mouseClick(view.viewport(), Qt::RightButton, {}, view.content_rect(row).center());
        const QRect header = view.content_rect(row_of(model, "group:0"));
        // The header has two targets too. 40 px from its left the click folds the group; 10 px
        // from its right it opens the section's menu.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(header.left() + 40, header.bottom() - 10));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(header.right() - 10, header.bottom() - 18));
        // Return on the current row selects it as a click does.
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_Return);
        // The last entry also shows that the clicks on the header left Task 2's row current, since
        // Return acts on the current row.
        QCOMPARE(recorded->calls, QStringList({ "toggle Task 2", "select Task 2", "menu Task 2", "group 0",
                                      "section 0", "select Task 2" }));
        // A press and a release on different targets is no click.
        recorded->calls.clear();
        // The press is on the circle and the release on the body of the same row, so being in one
        // row is not enough: neither toggle nor select may run.
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, view.completion_rect(row).center());
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, view.content_rect(row).center());
        QVERIFY(recorded->calls.isEmpty());
    }

    // One completion among 10,000 tasks: no reset; over its whole ink one
    // move at the move start and that row's dataChanged; the current row
    // stays.
    void one_completion_moves_one_row_data()
    {
        QTest::addColumn<int>("toggled");
        QTest::addColumn<bool>("done");
        // A row whose number the move shifts by one. Task 7 stands below task 5 and goes up when 5
        // leaves; task 9200 stands above 9500 in the done group and goes down when 9500 is put in
        // before it.
        QTest::addColumn<int>("watched");
        QTest::addColumn<QString>("after");
        // Into the done group, sorted there as the list orders it; back into
        // the to-do group, at its end, before the done group's header.
        QTest::newRow("completed") << 5 << true << 7 << "task-row-/notebooks/home-tsk_9000";
        QTest::newRow("reopened") << 9500 << false << 9200 << "group:1";
    }
    void one_completion_moves_one_row()
    {
        QFETCH(int, toggled);
        QFETCH(bool, done);
        QFETCH(int, watched);
        QFETCH(QString, after);
        std::vector<TaskReference> tasks;
        // Tasks 0 to 8999 are to do and 9000 to 9999 are done.
        for (std::size_t i = 0; i < 10000; ++i)
            tasks.push_back(task(i, i >= 9000));
        BoardModel model;
        model.set_rows(rows_of(tasks, TaskListLayout::List));
        // The spies are attached after the first set_rows, so filling the model does not count.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        const std::string watched_id = "tsk_" + std::to_string(watched);
        const std::string toggled_id = "tsk_" + std::to_string(toggled);
        // Persistent indexes are kept up to date by the model's move signals and would become
        // invalid in a reset. They stand in for the current row and selection that a view keeps.
        const QPersistentModelIndex current = model.index(row_of(model, "task-row-/notebooks/home-" + watched_id));
        const QPersistentModelIndex moving = model.index(row_of(model, "task-row-/notebooks/home-" + toggled_id));

        DustClock clock;
        const task_ink::Instant start = clock.now();
        task_ink::Toggles toggles;
        // The ink is keyed by root and id and says which state the task is going to. The clock is
        // read just once for the start; the frames below pass their own instants.
        toggles.emplace(task_fields::TaskKey { "/notebooks/home", toggled_id }, task_ink::ToggleInk { start, done });
        tasks[std::size_t(toggled)].completed = done; // the write, as the listing brings it back
        // The frames lie on both sides of the move, which the_board_completes_a_task places
        // between 0.3 and 0.6 s. Each call evaluates the whole list again, yet the model may
        // report one move over all of them.
        for (double t : { 0.0, 0.2, 0.4, 0.53, 0.6, 0.7, 0.75 })
            model.set_rows(rows_of(tasks, TaskListLayout::List, &toggles, at(start, t)));
        // With the ink gone the row's group comes from the task itself. It already stands there,
        // so this last evaluation must not move it again.
        toggles.clear();
        model.set_rows(rows_of(tasks, TaskListLayout::List, &toggles, at(start, 0.8)));

        QCOMPARE(resets.count(), 0);
        QCOMPARE(moves.count(), 1);
        QCOMPARE(inserts.count(), 0);
        QCOMPARE(removes.count(), 0);
        const int moved = row_of(model, "task-row-/notebooks/home-" + toggled_id);
        // The group is an 8-bit number; as an int it compares with the expected value and prints
        // as a number if the check fails.
        QCOMPARE(int(model.row(moved).group), done ? 1 : 0);
        // The moved row changed once; otherwise only the two headers' counts.
        QStringList changed;
        // A dataChanged signal covers a range from its first to its last index, so each range is
        // spread into single rows. Repeated ids are kept: a row reported twice makes the list too
        // long and fails the check.
        for (const auto& change : changes)
            for (int i = change.at(0).value<QModelIndex>().row(); i <= change.at(1).value<QModelIndex>().row(); ++i)
                changed << model.data(model.index(i), BoardModel::ID_ROLE).toString();
        // Sorted because the order in which the signals came is no part of the rule.
        changed.sort();
        QCOMPARE(changed, QStringList({ "group:0", "group:1", QString::fromStdString("task-row-/notebooks/home-" + toggled_id) }));
        QCOMPARE(model.data(model.index(moved + 1), BoardModel::ID_ROLE).toString(), after);
        // The views' indexes followed the move.
        QVERIFY(current.isValid() && moving.isValid());
        QCOMPARE(model.row(current.row()).task->id, watched_id);
        QCOMPARE(moving.row(), moved);
    }

    // The evaluator's rows after each of a seeded run of changes (tasks
    // ticked, added, removed, retitled, marked; now and then another view),
    // taken by models showing them and, for one, the rows of another layout
    // in between: the model's signals, replayed over the rows it held, give
    // the new rows; a change of a few tasks among many moves, removes and
    // inserts only their rows, without a reset.
    void evaluated_changes_reach_the_model_row_by_row()
    {
        using List = std::vector<TaskReference>;
        // The seed is fixed and the C++ standard defines the numbers mt19937 gives, so a failing
        // step comes back in the next run.
        std::mt19937 random(20261221);
        // Gives 0 to n - 1; n must not be 0.
        const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
        List start;
        for (std::size_t i = 0; i < 600; ++i)
            start.push_back(task(i, i % 3 == 0));
        // Each step puts a new list in place of this one and leaves the old one unaltered, so rows
        // made from an earlier list still find their tasks as they were.
        auto tasks = std::make_shared<const List>(start);
        TaskView view = TaskView::defaults();
        const auto zone = *tavrik_common::local_time::Zone::named("Europe/Warsaw");
        std::vector<CompletionMark> marks;
        tavrik_core::task_service::ListChange change;
        // Reads the current tasks, change, view and marks by reference at each call, so these have
        // to be up to date before it runs. `view` and `zone` are handed on as pointers to the
        // locals above.
        const auto input = [&](TaskListLayout layout) {
            BoardInput in;
            in.document_board = true;
            in.layout = layout;
            in.tasks = *tasks;
            in.tasks_change = change;
            in.document_tasks = *tasks;
            in.view = &view;
            in.zone = &zone;
            // A fixed time, so that the rows do not depend on the day the test runs.
            in.unix_now = 1773489600;
            in.marks = marks;
            return in;
        };
        BoardEvaluator evaluator;
        BoardModel list;
        BoardModel table;
        // What each model's signals say it holds, by row id.
        const auto ids = [](const BoardModel& model) {
            QStringList out;
            for (int i = 0; i < model.rowCount(); ++i)
                out << model.data(model.index(i), BoardModel::ID_ROLE).toString();
            return out;
        };
        // Keeps `held` in step with a model by its signals alone, as a view would. If a signal is
        // missing, wrong or in the wrong order, `held` and the model's real rows part.
        const auto follow = [&ids](BoardModel& model, QStringList& held, int& resets) {
            connect(&model, &QAbstractItemModel::modelReset, &model, [&] {
                // After a reset nothing of the old rows can be relied on, so they are all read
                // again, and the reset is counted.
                held = ids(model);
                ++resets;
            });
            // Both ends are included: first 3 and last 5 take away three rows.
            connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                [&held](const QModelIndex&, int first, int last) { held.remove(first, last - first + 1); });
            // Goes upwards, so each id is put in at its final place with the ones before it
            // already there. The ids are read from the model, which holds the new rows when this
            // signal comes.
            connect(&model, &QAbstractItemModel::rowsInserted, &model, [&](const QModelIndex&, int first, int last) {
                for (int i = first; i <= last; ++i)
                    held.insert(i, model.data(model.index(i), BoardModel::ID_ROLE).toString());
            });
            connect(&model, &QAbstractItemModel::rowsMoved, &model,
                [&held](const QModelIndex&, int from, int last, const QModelIndex&, int to) {
                    // Only moves of a single row are replayed; a longer one fails here.
                    QCOMPARE(last, from);
                    // Qt gives the target as the row before which the moved one goes, counted
                    // before the move, while QStringList::move wants the final place. From 2 to 5
                    // the row ends at 4, as its own leaving shifts the others up; from 5 to 2 it
                    // ends at 2.
                    held.move(from, to > from ? to - 1 : to);
                });
        };
        QStringList list_held;
        QStringList table_held;
        int list_resets = 0;
        int table_resets = 0;
        // Connected while both models are empty, so the two lists start out equal to what the
        // models hold.
        follow(list, list_held, list_resets);
        follow(table, table_held, table_resets);
        list.set_rows(evaluator.evaluate(input(TaskListLayout::List), { tasks }, BoardEvaluator::Rights::Same));
        // Numbers the tasks added later from 1000, clear of the 600 there at the start.
        int added = 0;
        int few_changed = 0;
        for (int step = 0; step < 300; ++step) {
            List next = *tasks;
            // One step in ten each changes the view, the mark, adds, removes or retitles; the
            // other half tick tasks.
            const std::size_t what = pick(10);
            if (what == 0) {
                // Starts again from the defaults, so an earlier query does not linger. About half
                // of these steps then set a new one, which stays until the next change of view.
                view = TaskView::defaults();
                view.sort = task_board::SORTS[pick(std::size(task_board::SORTS))];
                if (pick(2))
                    view.filter.query = "Task " + std::to_string(pick(10));
            } else if (what == 1) {
                // One mark at a time, replacing the last. The tasks stay as they are in this step,
                // so the marks alone have to bring about any change in the rows.
                marks.assign(1, CompletionMark { next[pick(next.size())], pick(2) == 0, {} });
            } else if (what == 2) {
                // size() + 1 lets the new task go after the last one as well.
                next.insert(next.begin() + std::ptrdiff_t(pick(next.size() + 1)), task(1000 + std::size_t(added++)));
            } else if (what == 3) {
                // The list cannot run empty: 300 steps take away at most 300 of the 600 tasks.
                next.erase(next.begin() + std::ptrdiff_t(pick(next.size())));
            } else if (what == 4) {
                next[pick(next.size())].title = "Zadanie " + std::to_string(step);
            } else {
                // One or two ticks. If both picks hit the same task, the second undoes the first
                // and the list is as before.
                for (std::size_t k = 0, count = 1 + pick(2); k < count; ++k) {
                    auto& t = next[pick(next.size())];
                    t.completed = !t.completed;
                }
            }
            // `before` keeps the last step's list alive to the end of this step, for the
            // comparison on the next line and while the model goes over from its old rows to the
            // new ones.
            auto before = std::exchange(tasks, std::make_shared<const List>(std::move(next)));
            // About two steps in three describe what changed; the others pass an empty change, and
            // the rows have to come out right with either.
            change = pick(3) ? tavrik_core::task_service::list_change(before, *tasks)
                             : tavrik_core::task_service::ListChange {};
            // Now and then the other layout's model takes an evaluation, so
            // that the list's model holds rows older than the evaluator's.
            const bool other = pick(8) == 0;
            BoardModel& model = other ? table : list;
            QStringList& held = other ? table_held : list_held;
            int& resets = other ? table_resets : list_resets;
            const int resets_before = resets;
            KeyedRows rows = evaluator.evaluate(input(other ? TaskListLayout::Table : TaskListLayout::List), { tasks },
                BoardEvaluator::Rights::Same);
            // Asked before `rows` is moved into the model below. The table's model is left out
            // because it may lag many steps behind the evaluator, so a short list of changes says
            // little about what it has to do.
            const bool few = rows.changed_only && !other && !rows.changed.empty();
            model.set_rows(std::move(rows));
            if (held != ids(model))
                QFAIL(qPrintable(QStringLiteral("step %1 (%2), %3 rows held, %4 shown").arg(step).arg(what).arg(held.size()).arg(model.rowCount())));
            // A changed view can reorder or hide rows all over the list, so a reset is accepted
            // there. After the other kinds of step, few changes must come without one.
            if (few && what != 0) {
                ++few_changed;
                QCOMPARE(resets, resets_before);
            }
        }
        // Guards the check above: if the evaluator stopped reporting small changes, the loop would
        // pass without having tested them.
        QVERIFY(few_changed > 100);
    }

    // While a completion only draws its check and strike, each frame
    // repaints that row alone; once rows slide, the whole viewport.
    void an_ink_frame_repaints_its_row_alone()
    {
        std::vector<TaskReference> tasks;
        for (std::size_t i = 0; i < 2000; ++i)
            tasks.push_back(task(i));
        DustClock clock;
        const task_ink::Instant start = clock.now();
        task_ink::CompletionInk ink;
        // The ink alone is set; the task in the list stays open, since this test is about painting
        // and not about the write.
        ink.toggles.emplace(task_fields::TaskKey { "/notebooks/home", "tsk_3" }, task_ink::ToggleInk { start, true });
        BoardModel model;
        model.set_rows(rows_of(tasks, TaskListLayout::List, &ink.toggles, start));
        BoardView view;
        view.resize(800, 600);
        view.set_board_model(&model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        PaintRecorder recorder;
        view.viewport()->installEventFilter(&recorder);
        // In viewport coordinates, like the regions the recorder notes, so the two can be compared
        // directly.
        const QRect inked = view.visualRect(model.index(row_of(model, "task-row-/notebooks/home-tsk_3")));
        // The row has to be much smaller than the viewport; otherwise a full repaint could pass
        // for one of the row alone.
        QVERIFY(inked.isValid() && inked.height() < view.viewport()->height() / 4);

        // Both instants lie in the part where the check and the strike are drawn and no row has
        // begun to slide.
        for (double t : { 0.1, 0.3 }) {
            recorder.painted.clear();
            view.set_ink(&ink, at(start, t));
            // The repaint arrives through the event loop and not within set_ink, so the test waits
            // for it. The events processed afterwards let any further paint come in and be checked
            // too.
            QTRY_VERIFY(!recorder.painted.empty());
            QCoreApplication::processEvents();
            for (const QRect& painted : recorder.painted)
                QCOMPARE(painted, inked);
        }
        recorder.painted.clear();
        view.set_ink(&ink, at(start, 0.6));
        QTRY_VERIFY(!recorder.painted.empty());
        // The last paint is the one compared, as an earlier one may have covered less.
        QCOMPARE(recorder.painted.back(), view.viewport()->rect());
    }

    void table_scrolls_sideways()
    {
        std::vector<TaskReference> tasks { task(1) };
        for (int i = 0; i < 6; ++i)
            tasks[0].properties.push_back(field("prop_" + std::to_string(i), "Field " + std::to_string(i), "V"));
        BoardModel model;
        model.set_rows(rows_of(tasks, TaskListLayout::Table));
        QCOMPARE(model.rows().columns.size(), std::size_t(6));
        // Six columns of 144 px beside the fixed 440 make 1304 px, more than the 800 px view, so
        // the table has to scroll.
        QCOMPARE(model.rows().min_content_width, 440 + 144 * 6);
        BoardView view;
        view.set_layout(TaskListLayout::Table);
        view.set_board_model(&model);
        view.resize(800, 600);
        view.show();
        // The margins of 56 px come on top: 1304 + 56 = 1360.
        QCOMPARE(view.content_size().width(), 440 + 144 * 6 + 56);
        QCOMPARE(view.horizontalScrollBar()->maximum(), view.content_size().width() - view.viewport()->width());
        view.horizontalScrollBar()->setValue(300);
        const int row = row_of(model, "task-row-/notebooks/home-tsk_1");
        // The row starts at the left margin of 28 px, so scrolled by 300 it begins at -272,
        // outside the viewport. The whole row moves, not just its columns.
        QCOMPARE(view.visualRect(model.index(row)).left(), 28 - 300);
    }

    // A task-list document's board: the quick add line follows write access;
    // a table's sideways scroll comes back when the board is built again.
    void the_document_board()
    {
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        auto root = scratch.notebook("Notes", { { "Tasks.md", "- [ ] Buy milk\n" } });
        auto w = main_window(fakes, root / "Tasks.md");
        QVERIFY(w->session && w->session->editor());
        const auto document = tavrik_desktop::workspace::task_board::current_task_document(*w);
        QVERIFY(document);
        {
            std::unique_ptr<QWidget> board(board_view(*w, true, false, {}));
            // Narrower than the 440 px a table needs before its first property column, so the
            // sideways scroll bar has a range.
            board->resize(300, 500);
            board->show();
            // The layout's store reloads the document's tasks under the board.
            tavrik_desktop::workspace::task_board::set_task_list_layout(*w, *document, TaskListLayout::Table);
            // The same pointer is checked after each change of write access, so the board has to
            // enable and disable the line it has and not build another.
            auto* line = board->findChild<QLineEdit*>("quick-task-input");
            QVERIFY(line && line->isVisible() && line->isEnabled());
            w->session->set_writable(false);
            // The board follows the workspace when it is notified, so the check comes after
            // notify().
            w->notify();
            QVERIFY(!line->isEnabled());
            w->session->set_writable(true);
            w->notify();
            BoardView* view = board_view_of(board.get());
            QCOMPARE(view->board_layout(), TaskListLayout::Table);
            // The range must go past 100, or the bar would cut the value set next and the last
            // check would compare something else.
            QVERIFY(view->horizontalScrollBar()->maximum() > 100);
            view->horizontalScrollBar()->setValue(100);
        }
        // The first board is gone at the end of its block, so the position must have been kept
        // outside it.
        std::unique_ptr<QWidget> again(board_view(*w, true, false, {}));
        again->resize(300, 500);
        again->show();
        QCOMPARE(board_view_of(again.get())->horizontalScrollBar()->value(), 100);
    }

    // A layout shown before, and a board built again over the same list,
    // take the rows evaluated then: the same rows in the same order, not
    // evaluated again; a change of the list evaluates again.
    void a_layout_shown_before_keeps_its_rows()
    {
        namespace tb = tavrik_desktop::workspace::task_board;
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        auto root = scratch.notebook("Notes", { { "Tasks.md", "- [ ] Buy milk\n- [x] Call the bank\n- [ ] Pay rent\n" } });
        auto w = main_window(fakes, root / "Tasks.md");
        const auto document = tb::current_task_document(*w);
        QVERIFY(document);
        const auto ids = [](const BoardModel& model) {
            QStringList out;
            for (int i = 0; i < model.rowCount(); ++i)
                out << model.data(model.index(i), BoardModel::ID_ROLE).toString();
            return out;
        };
        std::unique_ptr<QWidget> board(board_view(*w, true, false, {}));
        board->resize(600, 500);
        board->show();
        BoardView* view = board_view_of(board.get());
        BoardModel* list = view->board_model();
        const QStringList listed = ids(*list);
        // The version tells whether a model was given new rows: the same number later means the
        // earlier evaluation was used, a higher one that a new one took place.
        const auto list_version = list->version();
        const QRect first_row = view->content_rect(2);

        tb::set_task_list_layout(*w, *document, TaskListLayout::Table);
        QCOMPARE(view->board_layout(), TaskListLayout::Table);
        BoardModel* table = view->board_model();
        // Each layout has a model of its own, so going back to the list finds its rows still
        // there.
        QVERIFY(table != list);
        QVERIFY(ids(*table).contains("task-table-header:0"));
        const auto table_version = table->version();

        tb::set_task_list_layout(*w, *document, TaskListLayout::List);
        QCOMPARE(view->board_model(), list);
        QCOMPARE(list->version(), list_version);
        QCOMPARE(ids(*list), listed);
        QCOMPARE(view->content_rect(2), first_row);
        tb::set_task_list_layout(*w, *document, TaskListLayout::Table);
        QCOMPARE(table->version(), table_version);

        // `table` is still used after this, so the models have to outlive the board. `view`
        // belonged to the board and is not touched again.
        board.reset();
        std::unique_ptr<QWidget> again(board_view(*w, true, false, {}));
        again->resize(600, 500);
        again->show();
        QCOMPARE(board_view_of(again.get())->board_model(), table);
        QCOMPARE(table->version(), table_version);

        // The list changes under the board: its rows are evaluated again.
        w->session->update_editor_text("- [ ] Buy milk\n- [ ] Water the plants\n");
        // The tasks are read again from the edited text first; notify() then lets the board take
        // them up.
        tavrik_desktop::workspace::refresh_document_tasks(*w);
        w->notify();
        QVERIFY(table->version() > table_version);
        // A task written without an id of its own gets one from its document and its place: "Water
        // the plants" is the second task, counted from 0 as 1.
        QVERIFY(ids(*table).contains(QString::fromStdString("task-row-" + root.string() + "-legacy:Tasks.md:1")));
        // The table was the layout on show during the change. The list's model takes the new tasks
        // when its layout comes back.
        tb::set_task_list_layout(*w, *document, TaskListLayout::List);
        QVERIFY(list->version() > list_version);
        // One row less for the task, three having become two, and one less for the done group,
        // which has no task left.
        QCOMPARE(ids(*list).size(), listed.size() - 2);
    }

    // A removed task fades at its old place, gives its height back and is
    // gone when its fade ends; it takes no click.
    void a_removed_task_fades_out()
    {
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        auto root = scratch.notebook("Notes", { { "Tasks.md", "- [ ] Buy milk\n- [ ] Call the bank\n" } });
        auto w = main_window(fakes, root);
        // Time stands still until the test advances it. The board gets a pointer to the clock, so
        // the clock is declared first and destroyed after the board.
        DustClock clock;
        BoardPorts ports;
        ports.clock = &clock;
        auto recorded = std::make_shared<Recorded>();
        ports.actions = recording(recorded);
        std::unique_ptr<QWidget> board(board_view(*w, false, false, ports));
        board->resize(800, 600);
        board->show();
        BoardView* view = board_view_of(board.get());
        BoardModel* model = view->board_model();
        // A copy of a listed task under another title. The listing keeps both of its tasks; the
        // fading one is added beside them, with no removal having run.
        auto removed = w->tasks.at(0);
        removed.title = "Gone";
        // Place 1 is between the two tasks: the header takes row 0, "Buy milk" row 1 and the
        // fading row 2, which is what the check below expects.
        w->paper_dust.push_task(removed, 1, std::nullopt,
            tavrik_desktop::workspace::view::paper_dust::Dust::make(
                tavrik_desktop::workspace::view::paper_dust::Appearing::No, clock,
                tavrik_desktop::workspace::view::paper_dust::Motion::Normal));
        w->notify();
        int dust = -1;
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->row(i).kind == RowKind::Dust)
                dust = i;
        QCOMPARE(dust, 2);
        // A fade that has just begun still has a plain row's full height.
        QCOMPARE(view->content_rect(dust).height(), 49);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model->index(dust)).center());
        QVERIFY(recorded->calls.isEmpty());
        view->grab();
        // After 300 ms part of the height has been given back; with the 200 ms further down the
        // fade has had 500 ms and is over.
        clock.advance(std::chrono::milliseconds(300));
        w->notify();
        QVERIFY(view->content_rect(dust).height() < 49);
        clock.advance(std::chrono::milliseconds(200));
        // The finished fade is taken away from the event loop, so the test waits for it.
        QTRY_VERIFY(w->paper_dust.tasks().empty());
        for (int i = 0; i < model->rowCount(); ++i)
            QVERIFY(model->row(i).kind != RowKind::Dust);
    }

    // The filter panel comes in over turns of the event loop: made hidden,
    // styled and laid out at its width while still hidden in the next turn,
    // then placed beside the board and shown with it in the one after,
    // complete; dropped on its way, it never shows.
    void the_filter_panel_is_styled_and_laid_out_before_it_is_placed()
    {
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        auto root = scratch.notebook("Notes", { { "Tasks.md", "- [ ] Buy milk\n" } });
        auto w = main_window(fakes, root);
        // The QPointers turn null when the widgets are deleted, which is how the test sees that a
        // panel was dropped. `count` tells how many were made.
        struct Made {
            QPointer<QWidget> panel;
            QPointer<QLabel> part;
            int count = 0;
        };
        auto made = std::make_shared<Made>();
        BoardPorts ports;
        // The panel is made without a parent; the board takes it as its child, as checked below.
        ports.filter_panel = [made] {
            auto* panel = new QWidget;
            auto* layout = new QVBoxLayout(panel);
            made->part = new QLabel(QStringLiteral("Filtry zadań"));
            layout->addWidget(made->part);
            layout->addStretch(1);
            made->panel = panel;
            ++made->count;
            return panel;
        };
        std::unique_ptr<QWidget> board(board_view(*w, false, false, ports));
        board->resize(900, 600);
        board->show();
        QVERIFY(QTest::qWaitForWindowExposed(board.get()));
        BoardView* view = board_view_of(board.get());
        const int full = view->width();

        // The presence of a form is what asks for the panel, so an empty QObject will do.
        w->filter_form = std::make_unique<QObject>();
        w->notify();
        QCOMPARE(made->count, 1);
        QVERIFY(made->panel && !made->panel->isVisible());
        QCOMPARE(made->panel->parentWidget(), board.get());
        // Qt sets this attribute once a widget has been polished, that is, styled. Still unset, it
        // shows that notify() only made the panel.
        QVERIFY(!made->part->testAttribute(Qt::WA_WState_Polished));
        // One call delivers the events posted before it began and leaves those posted meanwhile to
        // the next, so each call is one turn.
        QCoreApplication::sendPostedEvents();
        QVERIFY(made->part->testAttribute(Qt::WA_WState_Polished));
        const int width = int(tavrik_desktop::workspace::view::details_panel_width(w->details_width, 900));
        QCOMPARE(made->panel->width(), width);
        // The label fills the panel's width less the layout's margins, which is so only if the
        // layout ran while the panel was hidden.
        QCOMPARE(made->part->width(), width - made->panel->layout()->contentsMargins().left()
                - made->panel->layout()->contentsMargins().right());
        QVERIFY(!made->panel->isVisible());
        // The board gives up no room until the panel can be shown, so the rows do not move twice.
        QCOMPARE(view->width(), full);
        QCoreApplication::sendPostedEvents();
        QVERIFY(made->panel->isVisible() && made->part->isVisible());
        QCOMPARE(made->panel->width(), width);
        QCOMPARE(made->panel->geometry().right(), board->width() - 1);
        // Strictly less: more than the panel's own width goes from the view.
        QVERIFY(view->width() < full - width);
        // Following the workspace again makes no second panel.
        w->notify();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(made->count, 1);

        w->filter_form.reset();
        w->notify();
        QVERIFY(!made->panel);
        QTRY_COMPARE(view->width(), full);

        // Dropped while it was styled and laid out, and before it is placed.
        for (int turns : { 0, 1 }) {
            w->filter_form = std::make_unique<QObject>();
            w->notify();
            for (int i = 0; i < turns; ++i)
                QCoreApplication::sendPostedEvents();
            QVERIFY(made->panel);
            w->filter_form.reset();
            w->notify();
            QVERIFY(!made->panel);
            // More turns than the panel needs to appear, so work left behind by the dropped one
            // would show itself here.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::sendPostedEvents();
            QCOMPARE(view->width(), full);
        }
        // One from the first part and one for each of the two passes.
        QCOMPARE(made->count, 3);
    }

    // The tasks section's board over a real notebook: a click on a circle
    // completes the task; the row stays in place while its ink runs, then
    // moves to the done group.
    // Before the first listing answers, the section board must not claim the
    // notebook has no tasks.
    void the_board_says_loading_until_the_listing_answers()
    {
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        auto root = scratch.notebook("Notes", { { "Tasks.md", "- [ ] Buy milk\n" } });
        // Holds the listing back until the test runs it, so the state before the first answer
        // lasts as long as the checks need.
        HeldJobs listings;
        WorkspacePorts ports = fake_ports(fakes);
        ports.run_listing = listings.port();
        auto w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, false, std::move(ports));
        std::unique_ptr<QWidget> board(board_view(*w, false, false, {}));
        board->resize(1000, 700);
        board->show();
        BoardModel* model = board_view_of(board.get())->board_model();
        const auto empty_text = [&] {
            for (int i = 0; i < model->rowCount(); ++i)
                if (model->row(i).kind == RowKind::EmptyText)
                    return true;
            return false;
        };
        QVERIFY(tasks_loading(*w));
        QVERIFY(model->rows().loading);
        // The row for the empty text is there while loading too; it is the model's loading flag
        // that tells the two cases apart.
        QVERIFY(empty_text());

        // Running the job gives back its answer as a function. The workspace learns of the listing
        // when that is called, so the two steps stay separate.
        auto answer = listings.run_oldest();
        QVERIFY(answer);
        answer();
        QVERIFY(!tasks_loading(*w));
        QTRY_VERIFY(!model->rows().loading);
        QVERIFY(!empty_text());
    }

    void the_board_completes_a_task()
    {
        // Set so that the ink runs whatever the desktop's own setting is. The override is global,
        // so the end of the test lifts it again.
        task_ink::override_reduced_motion(false);
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        auto root = scratch.notebook("Notes", { { "Tasks.md", "- [ ] Buy milk\n- [ ] Call the bank\n" } });
        auto w = main_window(fakes, root);
        DustClock clock;
        BoardPorts ports;
        ports.clock = &clock;
        std::unique_ptr<QWidget> board(board_view(*w, false, false, ports));
        board->resize(1000, 700);
        board->show();
        BoardView* view = board_view_of(board.get());
        BoardModel* model = view->board_model();
        const std::string id = "task-row-" + root.string() + "-";
        int row = -1;
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->row(i).task && model->row(i).task->title == "Buy milk")
                row = i;
        QVERIFY(row >= 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->completion_rect(row).center());
        QVERIFY(!w->error);
        // The click has started one ink. The row's group is read by title from here on, as its
        // number changes with the move.
        QCOMPARE(w->completion_ink.toggles.size(), std::size_t(1));
        const auto find = [&](const char* title) {
            for (int i = 0; i < model->rowCount(); ++i)
                if (model->row(i).task && model->row(i).task->title == title)
                    return i;
            return -1;
        };
        // Held in the to-do group during the ink.
        clock.advance(std::chrono::milliseconds(300));
        w->notify();
        view->grab();
        QCOMPARE(model->row(find("Buy milk")).group, std::uint8_t(0));
        // 600 ms after the click the row counts as done although its ink is still running.
        clock.advance(std::chrono::milliseconds(300));
        w->notify();
        view->grab();
        QCOMPARE(model->row(find("Buy milk")).group, std::uint8_t(1));
        // At 900 ms the ink is over. It is cleared from the event loop, hence the wait, and the
        // row must stay in the group it had reached.
        clock.advance(std::chrono::milliseconds(300));
        QTRY_VERIFY(w->completion_ink.toggles.empty());
        view->grab();
        QCOMPARE(model->row(find("Buy milk")).group, std::uint8_t(1));
        task_ink::override_reduced_motion(std::nullopt);
    }

    // A ticked row moves to the done group at the far end of a long list;
    // the view stays where the user clicked.
    void a_ticked_row_leaves_the_view_where_it_was()
    {
        // With reduced motion the test checks right after the click and advances no clock.
        task_ink::override_reduced_motion(true);
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        std::string tasks;
        // 200 rows of 49 px come to 9800 px in a board 700 px high, so the done group lies far
        // outside the view.
        for (int i = 0; i < 200; ++i)
            tasks += "- [ ] Task " + std::to_string(i) + "\n";
        auto root = scratch.notebook("Notes", { { "Tasks.md", tasks } });
        auto w = main_window(fakes, root);
        std::unique_ptr<QWidget> board(board_view(*w, false, false, {}));
        board->resize(1000, 700);
        board->show();
        BoardView* view = board_view_of(board.get());
        BoardModel* model = view->board_model();
        view->grab();
        int row = -1;
        for (int i = 0; i < model->rowCount() && row < 0; ++i)
            if (model->row(i).task && model->row(i).task->title == "Task 1")
                row = i;
        QVERIFY(row >= 0);
        // The view starts at the top, so any scrolling after the moved row would show in the same
        // check after the click.
        QCOMPARE(view->verticalScrollBar()->value(), 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->completion_rect(row).center());
        view->grab();
        QVERIFY(!w->error);
        QVERIFY(Scratch::read(root / "Tasks.md").find("- [x] Task 1") != std::string::npos);
        QCOMPARE(view->verticalScrollBar()->value(), 0);
        task_ink::override_reduced_motion(std::nullopt);
    }
};

} // namespace

// Returns what qExec does: 0 when all tests passed, otherwise a number above it. The tests make
// widgets, so a QApplication has to exist before the call.
int run_view_tests(int argc, char** argv)
{
    ViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "view_test.moc"
