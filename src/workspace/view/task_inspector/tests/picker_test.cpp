// The deadline picker's steps, through a recorder of the popovers, on a real
// notebook in Warsaw's zone: what it opens, its controls following the day,
// the time it hands over, and what "Gotowe" and "Usuń termin" write.
#include "support.h"

#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/view/task_inspector/deadline_picker.h"

#include <QtTest/QTest>
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"

#include <QtGui/QImage>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::view::task_inspector;
using namespace tavrik_desktop::workspace::view::task_inspector::testing;

namespace {

// The recorder stands in for the popover service: it keeps each request and the content widget, so
// the tests work the picker's controls without a popover on screen. Each test selects a task,
// calls open() and then checks the draft, the error line or the notebook's files.
class DeadlinePickerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Setup> s;
    std::unique_ptr<QWidget> window;

    // Gives null when no popover was opened. False is the way in from the inspector, where
    // finishing changes only the draft; true is the menu's, where finishing saves. The four anchor
    // numbers differ, so a mix-up would show.
    DeadlinePicker* open(bool save_on_finish)
    {
        show_deadline_picker(*s->w, *window, QRectF(5, 6, 7, 8), save_on_finish);
        return dynamic_cast<DeadlinePicker*>(s->recorder->content.data());
    }
    // Looks inside the open popover's content, so open() must have succeeded first.
    template<typename T>
    T* child(const char* name) const
    {
        return s->recorder->content->findChild<T*>(QString::fromLatin1(name));
    }
    // Sends real keystrokes, so the draft follows through the field's own signals, as it would for
    // a user.
    void type_time(const QString& text)
    {
        auto* time = child<QLineEdit>("deadline-time");
        time->clear();
        QTest::keyClicks(time, text);
    }

private slots:
    void init()
    {
        s = std::make_unique<Setup>();
        window = std::make_unique<QWidget>();
    }
    void cleanup()
    {
        // Goes first, while the window the picker was opened on still exists.
        s.reset();
        window.reset();
    }

    void it_opens_once_as_a_popover_at_the_anchor()
    {
        select_task(*s->w, s->task("Pay"));
        s->recorder->other_open = true;
        // Another open popover blocks this one: no widget is made and no request is sent.
        QVERIFY(!open(false));
        QVERIFY(s->recorder->requests.empty());
        s->recorder->other_open = false;
        QVERIFY(open(false));
        QCOMPARE(s->recorder->requests.size(), std::size_t(1));
        const auto& request = s->recorder->requests[0];
        QCOMPARE(request.title, QStringLiteral("Termin"));
        QCOMPARE(request.size, QSize(284, 384));
        QCOMPARE(request.anchor, QRectF(5, 6, 7, 8));
        // The first popover is still open, so a second call adds no request.
        open(false);
        QCOMPARE(s->recorder->requests.size(), std::size_t(1));
    }

    void the_time_follows_a_chosen_day()
    {
        select_task(*s->w, s->task("Pay"));
        DeadlinePicker* p = open(false);
        QVERIFY(p);
        QCOMPARE(child<QLineEdit>("deadline-time")->placeholderText(), QStringLiteral("GG:MM"));
        QVERIFY(!child<QLineEdit>("deadline-time")->isEnabled());
        // isHidden() reads the button's own flag. isVisible() would also be false whenever the
        // content around it is not on screen.
        QVERIFY(child<QPushButton>("clear-deadline")->isHidden());
        QVERIFY(!child<QPushButton>("finish-deadline")->isHidden());
        // A click on a day of the calendar.
        emit child<QCalendarWidget>("deadline-calendar")->clicked(QDate(2025, 3, 5));
        // The click writes the day into the draft at once, without waiting for the finish button.
        QCOMPARE(s->w->inspector.due_calendar->selected(), std::optional<QDate>(QDate(2025, 3, 5)));
        QVERIFY(child<QLineEdit>("deadline-time")->isEnabled());
        QVERIFY(!child<QPushButton>("clear-deadline")->isHidden());
        type_time(QStringLiteral(" 7:05 "));
        // The draft keeps the text as typed, spaces included; only reading the due value trims it
        // and accepts a one-digit hour. In March Warsaw is one hour ahead of UTC, so " 7:05 "
        // becomes 07:05:00+01:00.
        QCOMPARE(s->w->inspector.due_time_input->text(), QStringLiteral(" 7:05 "));
        QCOMPARE(due_value(*s->w).due, std::optional<std::string>("2025-03-05T07:05:00+01:00"));
    }

    void times_that_are_no_hour_and_minute_are_refused_at_saving_data()
    {
        // Near misses: a wrong separator, a part too many and a minute one past the last.
        QTest::addColumn<QString>("time");
        QTest::newRow("a dot") << "7.05";
        QTest::newRow("seconds") << "07:05:00";
        QTest::newRow("minute 60") << "19:60";
    }
    void times_that_are_no_hour_and_minute_are_refused_at_saving()
    {
        QFETCH(QString, time);
        select_task(*s->w, s->task("Pay"));
        const auto before = s->files();
        open(true);
        emit child<QCalendarWidget>("deadline-calendar")->clicked(QDate(2025, 3, 5));
        type_time(time);
        child<QPushButton>("finish-deadline")->click();
        // The popover closes even though the save is refused; the reason goes to the workspace's
        // error line.
        QCOMPARE(s->recorder->closes, 1);
        QCOMPARE(s->w->error, std::optional<std::string>(std::string(TIME_FORMAT_MESSAGE)));
        QVERIFY(s->files() == before);
    }

    void from_the_inspector_nothing_is_written()
    {
        select_task(*s->w, s->task("Pay", [](auto& t) { t.due = "2025-03-05"; }));
        // Both finishing and clearing below must leave these files alone, since the inspector has
        // its own save button.
        const auto before = s->files();
        open(false);
        emit child<QCalendarWidget>("deadline-calendar")->clicked(QDate(2025, 3, 7));
        child<QPushButton>("finish-deadline")->click();
        QVERIFY(s->files() == before);
        QVERIFY(task_is_dirty(*s->w));

        // Opens again on the unsaved draft, now at 7 March.
        open(false);
        // A time other than the default, so the check below can tell that clearing puts 09:00
        // back.
        type_time(QStringLiteral("10:00"));
        child<QPushButton>("clear-deadline")->click();
        QCOMPARE(s->w->inspector.due_calendar->selected(), std::optional<QDate>());
        QCOMPARE(s->w->inspector.due_time_input->text(), QStringLiteral("09:00"));
        // The stored task still has its date, so an empty one counts as an edit.
        QVERIFY2(task_is_dirty(*s->w), "an unsaved removal");
        QVERIFY(s->files() == before);
    }

    void from_the_menu_finishing_saves()
    {
        const TaskReference task = s->task("Pay", [](auto& t) { t.due = "2025-03-05"; });
        select_task(*s->w, task);
        open(true);
        child<QPushButton>("finish-deadline")->click();
        QVERIFY(!s->w->error);
        // Finishing without a change keeps the date bare: the 09:00 in the field must not turn it
        // into a moment in time.
        QCOMPARE(s->stored("Pay").due, std::optional<std::string>("2025-03-05"));

        select_task(*s->w, s->task("Rent"));
        open(true);
        emit child<QCalendarWidget>("deadline-calendar")->clicked(QDate(2025, 3, 9));
        type_time(QStringLiteral("18:15"));
        child<QPushButton>("finish-deadline")->click();
        QVERIFY(!s->w->error);
        // With a typed time the due is stored as an instant with its offset, +01:00 as 9 March is
        // before the change to summer time.
        QCOMPARE(s->stored("Rent").due, std::optional<std::string>("2025-03-09T18:15:00+01:00"));

        // Removing from the menu saves the removal.
        select_task(*s->w, s->task("Rent again", [](auto& t) { t.due = "2025-04-01"; }));
        open(true);
        child<QPushButton>("clear-deadline")->click();
        QVERIFY(!s->w->error);
        // Clearing from the menu saves by itself; no finish click follows it.
        QCOMPARE(s->stored("Rent again").due, std::optional<std::string>());
    }

    void closing_by_a_click_outside_saves_nothing()
    {
        select_task(*s->w, s->task("Pay"));
        const auto before = s->files();
        open(true);
        emit child<QCalendarWidget>("deadline-calendar")->clicked(QDate(2025, 3, 5));
        // The modal service closes it: no finish runs.
        s->recorder->close(s->recorder->modal);
        QVERIFY(s->files() == before);
        // The day was already in the draft when the popover closed, so it stays there as an
        // unsaved edit.
        QCOMPARE(s->w->inspector.due_calendar->selected(), std::optional<QDate>(QDate(2025, 3, 5)));
        QVERIFY(task_is_dirty(*s->w));
    }

    // The popover is translucent: a cell the month grid leaves transparent
    // shows whatever lies behind it (black on a plain X screen).
    void the_month_grid_is_drawn_in_the_popovers_colours_data()
    {
        QTest::addColumn<int>("theme");
        QTest::newRow("light") << int(tavrik_desktop::preferences::ThemePreference::Light);
        QTest::newRow("dark") << int(tavrik_desktop::preferences::ThemePreference::Dark);
    }
    void the_month_grid_is_drawn_in_the_popovers_colours()
    {
        QFETCH(int, theme);
        // The palette is applied before open(), so the picker is built with the colours that kit()
        // returns below.
        tavrik_desktop::theme::QtWindowPort port(window.get());
        tavrik_desktop::theme::ActivePalette chosen;
        chosen.theme = tavrik_desktop::preferences::ThemePreference(theme);
        tavrik_desktop::theme::apply_palette(chosen, port);
        select_task(*s->w, s->task("Pay"));
        QVERIFY(open(false));
        auto* calendar = child<QCalendarWidget>("deadline-calendar");
        calendar->setSelectedDate(QDate(2025, 3, 5));
        // The grid has no accessor in QCalendarWidget; this is the object name Qt gives it.
        auto* grid = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
        QVERIFY(grid);
        QImage picture(calendar->size(), QImage::Format_ARGB32_Premultiplied);
        // Starts fully transparent, so a cell that paints no background keeps alpha 0 and fails
        // the comparison.
        picture.fill(Qt::transparent);
        calendar->render(&picture);
        const auto& colours = tavrik_desktop::theme::kit().colours;
        const QColor surface = tavrik_desktop::theme::to_qcolor(colours.popover);
        // A cell's corner, clear of its number: the header, a day of the
        // month and a day of the next.
        for (const auto& [row, column] : { std::pair { 0, 2 }, std::pair { 3, 2 }, std::pair { 6, 6 } }) {
            const QRect cell = grid->visualRect(grid->model()->index(row, column));
            // One pixel in from the corner, mapped from the grid's viewport to the calendar, whose
            // coordinates the picture uses.
            const QPoint at = grid->viewport()->mapTo(calendar, cell.topLeft() + QPoint(1, 1));
            // Compared with alpha, so a half-transparent cell fails too.
            QCOMPARE(picture.pixelColor(at).rgba(), surface.rgba());
        }
    }
};

// Puts this class among those main() runs.
Registered<DeadlinePickerTest> deadline_picker_test_registration;

} // namespace

#include "picker_test.moc"
