// The search and calendar views over a workspace, driven through their
// widgets under the offscreen platform: what they show, where the cells lie
// and what a click on them asks for, the size report's refreshes, and the
// calls a recording fake receives.
#include "tavrik_desktop/workspace/view/navigation/navigation_view.h"

#include "fixture.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/view/navigation/rules.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QtWidgets/QLayout>
#include <QtTest/QTest>

#include <memory>
#include <tuple>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::navigation;
namespace ws = tavrik_core::workspace_search;

namespace {

struct Calls {
    std::vector<SearchTarget> opened;
    std::vector<TaskReference> day_tasks;
    std::vector<std::pair<TaskReference, bool>> menus;
};

NavigationServices recording(const std::shared_ptr<Calls>& calls)
{
    NavigationServices s;
    s.open_search_result = [calls](Workspace&, const SearchTarget& target) { calls->opened.push_back(target); };
    s.day_task = [calls](Workspace&, const TaskReference& task) { calls->day_tasks.push_back(task); };
    return s;
}

TaskReference task(const char* id, const char* due, const char* title, bool completed = false,
    const char* root = "/home/u/A")
{
    TaskReference t;
    t.root = root;
    t.id = id;
    t.title = title;
    t.due = due;
    t.completed = completed;
    return t;
}

// The calendar's day index is built on the background executor; here its
// build runs in place, so that a refresh shows the tasks at once.
void index_in_place(Workspace& w)
{
    w.wiring().ports.run_in_background = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
}

template<typename T = QWidget>
T* child(QWidget* view, const QString& name)
{
    return view->findChild<T*>(name);
}

// A calendar of a window 1280 × 800, laid out and measured: the first
// refresh has no capacity yet, the deferred report brings it.
struct Calendar {
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::unique_ptr<Workspace> w = main_window(fakes);
    QWidget window;
    QWidget* view = nullptr;

    Calendar()
    {
        index_in_place(*w);
        w->calendar.day = QDate(2025, 3, 17);
        w->calendar.month = QDate(2025, 3, 1);
        w->wiring().ports.open_task_menu = [c = calls](Workspace&, QWidget&, const TaskReference& task, bool page,
                                               QPoint) { c->menus.emplace_back(task, page); };
        window.resize(1280, 800);
        view = calendar_view(*w, window, recording(calls));
        view->setParent(&window);
        view->setGeometry(0, 0, 1280, 800);
        window.show();
        refresh_navigation_view(view);
    }
    // Runs the deferred reports and refreshes after each; the number of
    // refreshes it took.
    int settle()
    {
        int refreshes = 0;
        while (fakes->run_deferred()) {
            refresh_navigation_view(view);
            if (++refreshes > 5)
                break; // never settles: the caller's count shows it
        }
        return refreshes;
    }
    QWidget* grid() { return child(view, QStringLiteral("calendar-grid")); }
    DayCell cell(QDate date)
    {
        for (const DayCell& c : calendar_cells(view))
            if (c.date == date)
                return c;
        return {};
    }
    void click_cell(int index)
    {
        const QRectF rect = calendar_cell_rect(view, index).value();
        QTest::mouseClick(grid(), Qt::LeftButton, {}, rect.center().toPoint());
        refresh_navigation_view(view);
    }
    void click(const char* name)
    {
        QTest::mouseClick(child<QPushButton>(view, QString::fromUtf8(name)), Qt::LeftButton);
        refresh_navigation_view(view);
    }
};

} // namespace

class ViewTest : public QObject {
    Q_OBJECT
private slots:
    void search_status_and_rows()
    {
        auto fakes = std::make_shared<Fakes>();
        auto calls = std::make_shared<Calls>();
        auto w = main_window(fakes);
        std::unique_ptr<QWidget> view(note_search_view(*w, recording(calls)));
        view->resize(800, 600);
        view->show();
        auto* status = child<QLabel>(view.get(), QStringLiteral("search-status"));
        auto* list = child<QListView>(view.get(), QStringLiteral("search-results"));
        QVERIFY(status && list);
        QVERIFY(child<QLineEdit>(view.get(), QStringLiteral("note-search-input"))->hasFocus()
            || !QApplication::focusWidget());

        w->search.task = PendingTask([] {});
        refresh_navigation_view(view.get());
        QCOMPARE(status->text(), QStringLiteral("Szukam…"));
        QVERIFY(status->isVisible() && !list->isVisible());

        w->search.task = PendingTask();
        refresh_navigation_view(view.get());
        QCOMPARE(status->text(), QStringLiteral("Brak wyników."));

        w->search.results = {
            { "tar", ws::SearchTarget::Document { "/home/u/Notes", rel("tar.md") }, std::nullopt },
            { "x", ws::SearchTarget::Document { "/home/u/Notes", rel("b.md") }, "<b>x</b> tar" },
            { "x", ws::SearchTarget::Folder { "/home/u/Notes", rel("tar") }, std::nullopt },
        };
        w->search.task = PendingTask([] {});
        refresh_navigation_view(view.get());
        QVERIFY(!status->isVisible() && list->isVisible());
        QAbstractItemModel* model = list->model();
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->index(2, 0).data(Qt::UserRole + 1).toString(), QStringLiteral("search-result-2"));
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("tar"));

        // The same hits again leave the model alone (the scroll position stays).
        int resets = 0;
        connect(model, &QAbstractItemModel::modelReset, this, [&resets] { ++resets; });
        refresh_navigation_view(view.get());
        QCOMPARE(resets, 0);

        // A three-line row is taller than a two-line one.
        QVERIFY(list->visualRect(model->index(1, 0)).height() > list->visualRect(model->index(0, 0)).height());

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(2, 0)).center());
        QCOMPARE(calls->opened.size(), std::size_t(1));
        QCOMPARE(calls->opened[0], w->search.results[2].target);
    }

    void search_field_follows_the_input()
    {
        auto fakes = std::make_shared<Fakes>();
        auto w = main_window(fakes);
        std::unique_ptr<QWidget> view(note_search_view(*w));
        auto* field = child<QLineEdit>(view.get(), QStringLiteral("note-search-input"));
        QTest::keyClicks(field, "tar");
        QCOMPARE(w->search.input->text(), QStringLiteral("tar"));
        w->search.input->set_text(QStringLiteral("yak"));
        QCOMPARE(field->text(), QStringLiteral("yak"));
    }

    void grid_heading_cells_and_hit_test()
    {
        Calendar c;
        QCOMPARE(child<QLabel>(c.view, QStringLiteral("calendar-heading"))->text(), QStringLiteral("Marzec 2025"));
        QCOMPARE(child<QLabel>(c.view, QStringLiteral("calendar-weekday-6"))->text(), QStringLiteral("Niedz"));
        const auto cells = calendar_cells(c.view);
        QCOMPARE(cells.size(), std::size_t(42));
        QCOMPARE(cells[0].date, QDate(2025, 2, 24));
        QVERIFY(cells[0].muted);
        QVERIFY(c.cell(QDate(2025, 3, 17)).selected);
        // Square cells, side by side, hit where they are drawn.
        const QRectF first = calendar_cell_rect(c.view, 0).value();
        const QRectF eighth = calendar_cell_rect(c.view, 8).value();
        QCOMPARE(first.width(), first.height());
        QCOMPARE(eighth.topLeft(), QPointF(first.width(), first.height()));
        QCOMPARE(calendar_cell_at(c.view, eighth.center()), std::optional<int>(8));
        QCOMPARE(calendar_cell_at(c.view, QPointF(-1, 5)), std::nullopt);
        // The column is no wider than the window's height allows.
        QVERIFY(c.grid()->width() <= static_cast<int>(calendar_column_width(800)));
    }

    void moving_between_months()
    {
        Calendar c;
        c.click("previous-month");
        QCOMPARE(c.w->calendar.month, QDate(2025, 2, 1));
        QCOMPARE(c.w->calendar.day, QDate(2025, 2, 1));
        QCOMPARE(child<QLabel>(c.view, QStringLiteral("calendar-heading"))->text(), QStringLiteral("Luty 2025"));
        QCOMPARE(child<QLabel>(c.view, QStringLiteral("agenda-heading"))->text(), QStringLiteral("01.02.2025"));
        c.click("next-month");
        QCOMPARE(c.w->calendar.day, QDate(2025, 3, 1));
        // An April day of March's grid: selected, March still shown.
        c.click_cell(36);
        QCOMPARE(c.w->calendar.day, QDate(2025, 4, 1));
        QCOMPARE(c.w->calendar.month, QDate(2025, 3, 1));
        QVERIFY(c.cell(QDate(2025, 4, 1)).selected);
        c.click("today");
        QCOMPARE(c.w->calendar.day, QDate(2026, 3, 14));
        QCOMPARE(c.w->calendar.month, QDate(2026, 3, 1));
        QVERIFY(c.cell(QDate(2026, 3, 14)).today);
        // Arrow keys move the focus cell; Enter selects it.
        c.grid()->setFocus();
        QTest::keyClick(c.grid(), Qt::Key_Right);
        QTest::keyClick(c.grid(), Qt::Key_Down);
        QTest::keyClick(c.grid(), Qt::Key_Return);
        QCOMPARE(c.w->calendar.day, QDate(2026, 3, 22));
    }

    void size_report_settles_in_one_refresh()
    {
        Calendar c;
        for (int i = 0; i < 5; ++i)
            c.w->tasks.push_back(task(("tsk_" + std::to_string(i)).c_str(), "2025-03-04", "Task"));
        refresh_navigation_view(c.view);
        QCOMPARE(c.w->calendar.capacity, std::size_t(0));
        QCOMPARE(c.cell(QDate(2025, 3, 4)).badge.value_or(QString()), QStringLiteral("+5"));
        QCOMPARE(c.settle(), 1);
        const double side = calendar_cell_rect(c.view, 0)->width();
        QCOMPARE(c.w->calendar.capacity, capacity_of(side - 4 - 18));
        QCOMPARE(c.w->calendar.cell_width, static_cast<float>(side - 8));
        QVERIFY(c.w->calendar.capacity > 0);
        const DayCell day = c.cell(QDate(2025, 3, 4));
        QVERIFY(!day.badge);
        QVERIFY(!day.lines.empty());
        // Equal values schedule nothing.
        refresh_navigation_view(c.view);
        QCOMPARE(c.settle(), 0);
        // A smaller window measures again.
        c.window.resize(1000, 500);
        c.view->setGeometry(0, 0, 1000, 500);
        QCOMPARE(c.settle(), 1);
        QVERIFY(c.w->calendar.cell_width < static_cast<float>(side - 8));
    }

    void lines_elide_and_strike()
    {
        Calendar c;
        c.w->tasks = { task("a", "2025-03-05", "A title much too long to fit inside one narrow day cell of the grid"),
            task("b", "2025-03-05", "Done", true) };
        refresh_navigation_view(c.view);
        c.settle();
        const DayCell day = c.cell(QDate(2025, 3, 5));
        QCOMPARE(day.lines.size(), std::size_t(2));
        const QString elided = day.lines[0].title;
        QVERIFY(elided.endsWith(QStringLiteral("…")));
        QFont font = c.grid()->font();
        font.setPixelSize(12);
        QVERIFY(QFontMetricsF(font).horizontalAdvance(elided) <= c.w->calendar.cell_width);
        QVERIFY(day.lines[1].completed);
        QCOMPARE(day.lines[1].title, QStringLiteral("Done"));
    }

    void agenda_rows_click_and_menu()
    {
        Calendar c;
        c.w->calendar.day = QDate(2026, 3, 14);
        c.w->calendar.month = QDate(2026, 3, 1);
        c.w->tasks = { task("tsk_1", "2026-03-14", "First"), task("tsk_1", "2026-03-14", "Second", true, "/home/u/B"),
            task("tsk_2", "2026-03-15", "Other day") };
        refresh_navigation_view(c.view);
        QCOMPARE(child<QLabel>(c.view, QStringLiteral("agenda-heading"))->text(), QStringLiteral("14.03.2026"));
        QVERIFY(!child<QLabel>(c.view, QStringLiteral("agenda-empty"))->isVisible());
        auto* first = child(c.view, QStringLiteral("agenda-menu-/home/u/A-tsk_1"));
        auto* second = child(c.view, QStringLiteral("agenda-menu-/home/u/B-tsk_1"));
        QVERIFY(first && second);
        QVERIFY(child(first, QStringLiteral("agenda-/home/u/A-tsk_1")));
        // Laid out in task-list order.
        QCoreApplication::processEvents();
        first->parentWidget()->layout()->activate();
        QVERIFY(first->geometry().bottom() < second->geometry().top());
        QVERIFY(child<QLabel>(second, QStringLiteral("agenda-title"))->font().strikeOut());
        QVERIFY(!child<QLabel>(first, QStringLiteral("agenda-title"))->font().strikeOut());

        QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(c.calls->day_tasks.size(), std::size_t(1));
        QCOMPARE(c.calls->day_tasks[0].root, std::filesystem::path("/home/u/B"));
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10), first->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(first, &menu);
        QCOMPARE(c.calls->menus.size(), std::size_t(1));
        QCOMPARE(c.calls->menus[0].first.title, std::string("First"));
        QCOMPARE(c.calls->menus[0].second, false);

        // An empty day: the heading and the empty text only.
        c.click_cell(30);
        QVERIFY(child<QLabel>(c.view, QStringLiteral("agenda-empty"))->isVisible());
        QCOMPARE(child<QLabel>(c.view, QStringLiteral("agenda-empty"))->text(),
            QStringLiteral("Brak zadań na ten dzień."));
        QVERIFY(!child(c.view, QStringLiteral("agenda-menu-/home/u/A-tsk_1")));
    }

    // The agenda's rows are kept from day to day: each shows its own task,
    // its strike and its click, and none of a day left stays to be found.
    void agenda_rows_follow_the_day_shown()
    {
        Calendar c;
        c.w->calendar.day = QDate(2026, 3, 14);
        c.w->calendar.month = QDate(2026, 3, 1);
        c.w->tasks = { task("tsk_1", "2026-03-14", "First", true), task("tsk_2", "2026-03-14", "Second"),
            task("tsk_3", "2026-03-14", "Third", true), task("tsk_4", "2026-03-15", "Next day") };
        refresh_navigation_view(c.view);
        // New rows show with the next turn of the loop, as added widgets do.
        const auto visible_rows = [&c] {
            QCoreApplication::processEvents();
            QStringList names;
            for (QWidget* row : c.view->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^agenda-menu-"))))
                if (row->isVisibleTo(c.view))
                    names << row->objectName();
            return names;
        };
        QCOMPARE(visible_rows().size(), 3);
        const QDate start = grid_start(QDate(2026, 3, 1));

        c.click_cell(static_cast<int>(start.daysTo(QDate(2026, 3, 15))));
        QCOMPARE(visible_rows(), QStringList { QStringLiteral("agenda-menu-/home/u/A-tsk_4") });
        for (const char* gone : { "tsk_1", "tsk_2", "tsk_3" }) {
            QVERIFY2(!child(c.view, QStringLiteral("agenda-menu-/home/u/A-%1").arg(QLatin1String(gone))), gone);
            QVERIFY2(!child(c.view, QStringLiteral("agenda-/home/u/A-%1").arg(QLatin1String(gone))), gone);
        }
        auto* next = child(c.view, QStringLiteral("agenda-menu-/home/u/A-tsk_4"));
        QVERIFY(child(next, QStringLiteral("agenda-/home/u/A-tsk_4")));
        auto* title = child<QLabel>(next, QStringLiteral("agenda-title"));
        QCOMPARE(title->text(), QStringLiteral("Next day"));
        QVERIFY(!title->font().strikeOut());
        QTest::mouseClick(next, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(c.calls->day_tasks.size(), std::size_t(1));
        QCOMPARE(c.calls->day_tasks[0].id, std::string("tsk_4"));
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10), next->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(next, &menu);
        QCOMPARE(c.calls->menus.size(), std::size_t(1));
        QCOMPARE(c.calls->menus[0].first.title, std::string("Next day"));

        // Back: the three rows again, in list order, each with its strike.
        c.click_cell(static_cast<int>(start.daysTo(QDate(2026, 3, 14))));
        QCOMPARE(visible_rows().size(), 3);
        QCoreApplication::processEvents();
        child(c.view, QStringLiteral("calendar-agenda-content"))->layout()->activate();
        int previous_bottom = -1;
        for (const auto& [id, title, done] : { std::tuple { "tsk_1", "First", true },
                 std::tuple { "tsk_2", "Second", false }, std::tuple { "tsk_3", "Third", true } }) {
            auto* row = child(c.view, QStringLiteral("agenda-menu-/home/u/A-%1").arg(QLatin1String(id)));
            QVERIFY2(row && row->isVisibleTo(c.view), id);
            auto* label = child<QLabel>(row, QStringLiteral("agenda-title"));
            QCOMPARE(label->text(), QString::fromUtf8(title));
            QCOMPARE(label->font().strikeOut(), done);
            QVERIFY2(row->geometry().top() > previous_bottom, id);
            previous_bottom = row->geometry().bottom();
        }
        auto* second = child(c.view, QStringLiteral("agenda-menu-/home/u/A-tsk_2"));
        QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(c.calls->day_tasks.size(), std::size_t(2));
        QCOMPARE(c.calls->day_tasks[1].id, std::string("tsk_2"));
    }

    void agenda_click_opens_the_task_in_the_tasks_section()
    {
        Scratch scratch;
        const auto root = scratch.notebook("Notes",
            { { "a.md", "- [ ] Pay rent <!-- tavrik:task {\"v\":3,\"id\":\"tsk_rent\",\"due\":\"2026-03-14\"} -->\n" } });
        auto fakes = std::make_shared<Fakes>();
        auto w = main_window(fakes, root);
        index_in_place(*w);
        QVERIFY(tavrik_desktop::workspace::navigation::switch_section_now(*w, Section::Calendar));
        QCOMPARE(w->tasks.size(), std::size_t(1));
        QWidget window;
        std::unique_ptr<QWidget> view(calendar_view(*w, window));
        view->resize(1000, 700);
        view->show();
        refresh_navigation_view(view.get());
        auto* row = child(view.get(), QStringLiteral("agenda-menu-%1-tsk_rent").arg(QString::fromStdString(root.native())));
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(w->tab_strip.section, Section::Tasks);
        QVERIFY(w->inspector.selected_task);
        QCOMPARE(w->inspector.selected_task->id, std::string("tsk_rent"));

        // Without a notebook the Tasks tab cannot be made current: nothing.
        auto alone = main_window(fakes);
        index_in_place(*alone);
        alone->tasks = w->tasks;
        alone->calendar.day = QDate(2026, 3, 14);
        std::unique_ptr<QWidget> bare(calendar_view(*alone, window));
        refresh_navigation_view(bare.get());
        QTest::mouseClick(child(bare.get(), row->objectName()), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!alone->inspector.selected_task);
    }

    // The days of the deadlines are indexed on the background executor; an
    // answer for a list replaced meanwhile is dropped, and the month or day
    // shown when the answer comes is the one it fills.
    void deadlines_indexed_off_the_thread_newest_list_wins()
    {
        Calendar c;
        HeldJobs jobs;
        c.w->wiring().ports.run_in_background = jobs.port();
        c.w->calendar.day = QDate(2026, 3, 14);
        c.w->calendar.month = QDate(2026, 3, 1);
        c.w->tasks = { task("tsk_old", "2026-03-14", "Old list") };
        ++c.w->task_generation;
        refresh_navigation_view(c.view);
        // Nothing of the list was placed on this thread: the job holds it.
        QCOMPARE(jobs->size(), std::size_t(1));
        QVERIFY(c.cell(QDate(2026, 3, 14)).lines.empty() && !c.cell(QDate(2026, 3, 14)).badge);
        QCOMPARE(c.cell(QDate(2026, 3, 14)).selected, true);
        // The list changes while the first build runs: a second build.
        c.w->tasks = { task("tsk_a", "2026-04-02", "April task"), task("tsk_b", "2026-04-10T23:30:00-05:00", "Late"),
            task("tsk_c", "2026-04-02", "April second", true) };
        ++c.w->task_generation;
        refresh_navigation_view(c.view);
        QCOMPARE(jobs->size(), std::size_t(2));
        // The month moves on before either answers.
        QTest::mouseClick(child<QPushButton>(c.view, QStringLiteral("next-month")), Qt::LeftButton);
        refresh_navigation_view(c.view);
        QCOMPARE(jobs->size(), std::size_t(2));
        QCOMPARE(child<QLabel>(c.view, QStringLiteral("calendar-heading"))->text(), QStringLiteral("Kwiecień 2026"));

        bool notified = false;
        auto connection = QObject::connect(c.w.get(), &Workspace::changed, [&notified] { notified = true; });
        auto stale = jobs.run_oldest();
        QVERIFY(stale);
        stale();
        QVERIFY(!notified);
        // Still the index of the empty list the calendar opened on.
        QVERIFY(c.w->calendar.index && c.w->calendar.index->days.empty());
        refresh_navigation_view(c.view);
        QVERIFY(!child(c.view, QStringLiteral("agenda-menu-/home/u/A-tsk_old")));

        auto fresh = jobs.run_oldest();
        fresh();
        QVERIFY(notified);
        QObject::disconnect(connection);
        refresh_navigation_view(c.view);
        c.settle();
        // April 1 is selected; April 2 shows both its tasks in list order.
        const DayCell april = c.cell(QDate(2026, 4, 2));
        QCOMPARE(april.lines.size(), std::size_t(2));
        QCOMPARE(april.lines[0].title, QStringLiteral("April task"));
        QVERIFY(april.lines[1].completed);
        // The instant falls on its local day.
        const QDate late = tavrik_desktop::workspace::navigation::task_day(c.w->tasks[1]).value();
        QCOMPARE(c.cell(late).lines.size(), std::size_t(1));
        QCOMPARE(c.cell(late).lines[0].title, QStringLiteral("Late"));
        c.click_cell(static_cast<int>(grid_start(QDate(2026, 4, 1)).daysTo(QDate(2026, 4, 2))));
        QVERIFY(child(c.view, QStringLiteral("agenda-menu-/home/u/A-tsk_a")));
        QVERIFY(child(c.view, QStringLiteral("agenda-menu-/home/u/A-tsk_c")));
        // The same list again: no new build.
        refresh_navigation_view(c.view);
        QCOMPARE(jobs->size(), std::size_t(0));
    }

    void widths_follow_the_window()
    {
        Calendar c;
        auto* agenda = child(c.view, QStringLiteral("calendar-agenda"));
        QCOMPARE(agenda->width(), static_cast<int>(agenda_width(1280)));
        c.view->setGeometry(0, 0, 600, 800);
        QCOMPARE(agenda->width(), 196);
    }

    void english_names_the_controls_months_and_days()
    {
        Calendar c;
        // After the workspace, whose construction applies its own language.
        tavrik_desktop::locale::set(true);
        std::unique_ptr<QWidget> view(calendar_view(*c.w, c.window));
        refresh_navigation_view(view.get());
        tavrik_desktop::locale::set(false);
        QCOMPARE(child<QPushButton>(view.get(), QStringLiteral("today"))->text(), QStringLiteral("Today"));
        QVERIFY(child<QPushButton>(view.get(), QStringLiteral("previous-month"))->toolTip().contains("Previous month"));
        QVERIFY(child<QPushButton>(view.get(), QStringLiteral("next-month"))->toolTip().contains("Next month"));
        QCOMPARE(child<QLabel>(view.get(), QStringLiteral("calendar-heading"))->text(), QStringLiteral("March 2025"));
        QCOMPARE(child<QLabel>(view.get(), QStringLiteral("calendar-weekday-0"))->text(), QStringLiteral("Mon"));
        QCOMPARE(child<QLabel>(view.get(), QStringLiteral("calendar-weekday-6"))->text(), QStringLiteral("Sun"));
        QCOMPARE(child<QLabel>(view.get(), QStringLiteral("agenda-empty"))->text(), QStringLiteral("No tasks on this day."));
    }
};

QTEST_MAIN(ViewTest)
#include "view_test.moc"
