// What the inspector shows, as tables: chrome, texts, the deadline label,
// the description box, the completion button under its ink and the picker.
#include "support.h"

#include "tavrik_common/local_time.h"
#include "tavrik_desktop/workspace/view/task_inspector/rules.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace::view::task_inspector;
using namespace tavrik_desktop::workspace::view::task_inspector::testing;
using namespace std::chrono_literals;

// Checks the inspector's display rules as plain functions: each test passes in flags, dates or
// instants and compares the returned value, so no window or notebook is built. The two data-driven
// tests take their rows from the slot of the same name ending in _data, and the other tests
// compare directly. The metatype declaration lets an optional date travel through a test table
// column, and it stands outside the namespaces because it specializes a Qt template.
Q_DECLARE_METATYPE(std::optional<QDate>)

namespace {

class InspectorRulesTest : public QObject {
    Q_OBJECT

private slots:
    // The rows together pin each element to its condition: close and save appear only in the main
    // window, save also needs unsaved changes, and full width belongs to the task window. Add
    // field follows the writable flag and the mode switch follows modes, in either window. Save
    // does not depend on writable: the read-only main row with dirty set still expects "csm".
    void chrome_follows_the_window_the_flag_and_the_preference_data()
    {
        QTest::addColumn<bool>("task_window");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("modes");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<QString>("shown");
        // c: close, s: save, a: add field, m: mode switch, f: full width.
        QTest::newRow("main, clean") << false << true << false << false << "ca";
        QTest::newRow("main, dirty") << false << true << false << true << "csa";
        QTest::newRow("main, read-only, modes") << false << false << true << true << "csm";
        QTest::newRow("task window, dirty") << true << true << true << true << "amf";
        QTest::newRow("task window, read-only") << true << false << false << false << "f";
    }
    void chrome_follows_the_window_the_flag_and_the_preference()
    {
        QFETCH(bool, task_window);
        QFETCH(bool, writable);
        QFETCH(bool, modes);
        QFETCH(bool, dirty);
        QFETCH(QString, shown);
        const Chrome c = chrome(task_window, writable, modes, dirty);
        // The letters are appended in the fixed order c, s, a, m, f, so an expected string must
        // list them in that order to match.
        QString got;
        if (c.close_button)
            got += 'c';
        if (c.save_button)
            got += 's';
        if (c.add_field)
            got += 'a';
        if (c.mode_switch)
            got += 'm';
        if (c.full_width)
            got += 'f';
        QCOMPARE(got, shown);
    }

    void texts_are_fixed_or_chosen_by_the_flag()
    {
        // For the tooltip, true gives the Polish for "Discard changes" and false "Close details";
        // for the captions below, true gives the English word and false the Polish one.
        QCOMPARE(std::string(close_tooltip(true)), std::string("Odrzuć zmiany"));
        QCOMPARE(std::string(close_tooltip(false)), std::string("Zamknij szczegóły"));
        QCOMPARE(std::string(deadline_caption(false)), std::string("TERMIN"));
        QCOMPARE(std::string(deadline_caption(true)), std::string("DEADLINE"));
        QCOMPARE(std::string(description_caption(false)), std::string("OPIS"));
        QCOMPARE(std::string(description_caption(true)), std::string("DESCRIPTION"));
    }

    void the_deadline_label_data()
    {
        QTest::addColumn<std::optional<QDate>>("day");
        QTest::addColumn<QString>("due");
        QTest::addColumn<QString>("label");
        // Typed as the optional, not as a bare QDate, because a table cell must have exactly its
        // column's type.
        const std::optional<QDate> march5 = QDate(2025, 3, 5);
        QTest::newRow("no day") << std::optional<QDate>() << "" << "Ustaw termin";
        QTest::newRow("a local time") << march5 << "2025-03-05T14:30:00+01:00" << "05.03.2025 · 14:30";
        // Warsaw is one hour ahead of UTC on 5 March, before summer time starts, so 13:30Z reads
        // 14:30.
        QTest::newRow("UTC shown in Warsaw") << march5 << "2025-03-05T13:30:00Z" << "05.03.2025 · 14:30";
        QTest::newRow("a date only") << march5 << "2025-03-05" << "05.03.2025";
        QTest::newRow("no reading (invalid or ambiguous time)") << march5 << "" << "05.03.2025";
    }
    void the_deadline_label()
    {
        QFETCH(std::optional<QDate>, day);
        QFETCH(QString, due);
        QFETCH(QString, label);
        const auto zone = *tavrik_common::local_time::Zone::named("Europe/Warsaw");
        // An empty due cell stands for no text at all. With a day the label then falls back to the
        // date alone; without one it becomes the prompt to set a deadline.
        const std::optional<std::string> text = due.isEmpty() ? std::nullopt : std::optional(due.toStdString());
        QCOMPARE(deadline_label(day, text, zone), label);
    }

    void the_description_box_by_mode_and_page()
    {
        using tavrik_desktop::preferences::EditorMode;
        // The page flag matters in both modes: Visual keeps its preview under the page, while
        // Markdown gives up its input and leaves the page alone.
        QCOMPARE(description_content(EditorMode::Visual, false), DescriptionContent::Preview);
        QCOMPARE(description_content(EditorMode::Visual, true), DescriptionContent::PreviewUnderPage);
        QCOMPARE(description_content(EditorMode::Markdown, false), DescriptionContent::Input);
        QCOMPARE(description_content(EditorMode::Markdown, true), DescriptionContent::PageOnly);
    }

    void the_completion_button_under_its_ink()
    {
        const tavrik_desktop::workspace::view::task_ink::Instant start = tavrik_desktop::workspace::view::task_ink::Instant {} + 1h;
        const tavrik_desktop::workspace::view::task_ink::ToggleInk done { start, true };
        const tavrik_desktop::workspace::view::task_ink::ToggleInk undone { start, false };
        // With no ink running, the second argument is shown unchanged.
        QCOMPARE(completion_shown_done(std::nullopt, true, start), true);
        QCOMPARE(completion_shown_done(std::nullopt, false, start), false);
        // A tick still looks undone at the instant it starts and done 10 ms later.
        QCOMPARE(completion_shown_done(done, true, start), false);
        QCOMPARE(completion_shown_done(done, true, start + 10ms), true);
        // Unticking holds the done look much longer: still done at 370 ms, undone by 380 ms,
        // although the state passed in is already false.
        QCOMPARE(completion_shown_done(undone, false, start + 370ms), true);
        QCOMPARE(completion_shown_done(undone, false, start + 380ms), false);
    }

    void the_picker_follows_the_day()
    {
        QCOMPARE(picker_controls(false).time_enabled, false);
        QCOMPARE(picker_controls(false).clear_shown, false);
        QCOMPARE(picker_controls(true).time_enabled, true);
        QCOMPARE(picker_controls(true).clear_shown, true);
    }
};

// Constructing this object adds a factory for the class to test_classes(), from which main runs
// the tests; without it the class would compile but not run.
Registered<InspectorRulesTest> inspector_rules_test_registration;

} // namespace

#include "rules_test.moc"
