// The inspector as a widget under the offscreen platform: its elements,
// what they show of the draft and what they send, the description box and
// the page host, on a real notebook in Warsaw's zone.
#include "support.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/view/task_inspector/inspector.h"
#include "tavrik_task_ink/reduced_motion.h"

#include <QtGui/QTextBlock>
#include <QtGui/QTextLayout>
#include <QtTest/QTest>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextBrowser>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::view::task_inspector;
using namespace tavrik_desktop::workspace::view::task_inspector::testing;
using namespace std::chrono_literals;

namespace {

// The bounds handed to place_task_page, in call order. An empty optional means the page is to be
// hidden.
struct Placed {
    std::vector<std::optional<QRect>> calls;
};

// A test selects a task first and then calls build(), which makes the widget with ports that only
// record. Tests change the draft through s->w->inspector, call settle() and compare what the
// widgets show; clicks go the other way, and the draft, the error line and the counters are
// checked.
class InspectorViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Setup> s;
    // Owns the inspector once build() has put it in the layout; the raw pointer below is only for
    // reaching it.
    std::unique_ptr<QWidget> window;
    QWidget* inspector = nullptr;
    std::shared_ptr<Placed> placed;
    // Counts passes through either gate, since both ports share one function. The ports hold their
    // own reference to the counter.
    std::shared_ptr<int> gates;
    std::shared_ptr<int> removals;
    // Lent to the inspector as a plain pointer, so it must outlive the widget. Time moves only
    // when a test sets it.
    std::unique_ptr<tavrik_desktop::workspace::view::paper_dust::ManualClock> clock;

    void build(bool show_task_page = false, QSize size = QSize(400, 900))
    {
        // Lets a test build twice, as the description test does. Widget pointers taken before the
        // second build are dangling after it.
        delete inspector;
        InspectorPorts ports;
        // A local copy, so the port captures the shared recorder and not the test object.
        auto placed_calls = placed;
        ports.place_task_page = [placed_calls](Workspace&, const std::optional<QRect>& bounds, QWidget&) {
            placed_calls->calls.push_back(bounds);
        };
        auto gate_count = gates;
        // The action runs at once, so a test can check its outcome right after the click, and the
        // count shows whether the gate was asked.
        ports.gate = [gate_count](Workspace& w, std::function<void(Workspace&)> action) {
            ++*gate_count;
            action(w);
        };
        // Copied after gate is set; the copy raises the same counter.
        ports.gate_finishing = ports.gate;
        auto removal_count = removals;
        // Only counts the request. The task stays in the notebook, so the inspector can be clicked
        // again afterwards.
        ports.confirm_task_removal = [removal_count](Workspace&, QWidget&) { ++*removal_count; };
        ports.clock = clock.get();
        inspector = task_inspector(*s->w, show_task_page, std::move(ports));
        window->layout()->addWidget(inspector);
        window->resize(size);
        // The window must really be shown: isVisible() is false for children of a hidden window,
        // and the geometry checks need a finished layout.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
    void settle()
    {
        // Two passes, so that work the first one queues and leaves behind is also done before the
        // checks.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Searches the whole tree below the inspector by object name and type, and gives null when
    // nothing matches. Callers that use the result directly rely on the element existing even
    // while hidden.
    template<typename T = QWidget>
    T* child(const QString& name) const
    {
        return inspector->findChild<T*>(name);
    }
    bool shown(const char* name) const
    {
        // A missing element counts as not shown, so a negated check holds both for a hidden widget
        // and for one that was never made.
        auto* found = child(QString::fromLatin1(name));
        return found && found->isVisible();
    }

private slots:
    void init()
    {
        s = std::make_unique<Setup>();
        window = std::make_unique<QWidget>();
        // Made with the window as parent, it becomes the window's layout, which build() fetches
        // through layout().
        new QHBoxLayout(window.get());
        placed = std::make_shared<Placed>();
        gates = std::make_shared<int>(0);
        removals = std::make_shared<int>(0);
        clock = std::make_unique<tavrik_desktop::workspace::view::paper_dust::ManualClock>();
        inspector = nullptr;
        // Fixes the motion setting, so the ink runs whatever the desktop prefers. The override
        // outlives the test object's members, hence the reset in cleanup().
        tavrik_desktop::workspace::view::task_ink::override_reduced_motion(false);
    }
    void cleanup()
    {
        tavrik_desktop::workspace::view::task_ink::override_reduced_motion(std::nullopt);
        // The order matters. The window would delete the inspector as its child, and a later
        // delete would hit it a second time; the workspace goes last because the inspector was
        // built on it.
        delete inspector;
        window.reset();
        s.reset();
    }

    void its_elements_and_their_texts()
    {
        select_task(*s->w, s->task("Pay the rent"));
        build();
        QCOMPARE(inspector->objectName(), QStringLiteral("task-inspector"));
        for (const char* name : { "inspector-task-completion", "edit-task-title", "delete-task", "close-task",
                 "task-deadline", "add-task-property" })
            QVERIFY2(shown(name), name);
        QVERIFY2(!shown("save-task"), "nothing to save");
        QVERIFY2(!shown("description-mode-0"), "no mode switch without the preference");
        QCOMPARE(child<QLabel>("edit-task-title")->text(), QStringLiteral("Pay the rent"));
        QCOMPARE(child<QPushButton>("task-deadline")->text(), QStringLiteral("Ustaw termin"));
        QCOMPARE(child<QPushButton>("close-task")->toolTip(), QStringLiteral("Zamknij szczegóły"));
        // Captions are found by the end of their object names, so the check does not depend on
        // their place in the layout.
        QStringList captions;
        for (auto* label : inspector->findChildren<QLabel*>())
            if (label->objectName().endsWith(QStringLiteral("caption")))
                captions << label->text();
        QVERIFY(captions.contains(QStringLiteral("TERMIN")) && captions.contains(QStringLiteral("OPIS")));
        QVERIFY(shown("task-description-empty"));

        // An edit: the save row and the other tooltip.
        s->w->inspector.title_input->set_text(QStringLiteral("Pay the rent now"));
        settle();
        QVERIFY(shown("save-task"));
        QCOMPARE(child<QPushButton>("close-task")->toolTip(), QStringLiteral("Odrzuć zmiany"));
        // The title label reads the draft, not the stored task: nothing has been saved yet.
        QCOMPARE(child<QLabel>("edit-task-title")->text(), QStringLiteral("Pay the rent now"));

        // Closing drops the edits and the error line without a question.
        s->w->error = "old";
        child<QPushButton>("close-task")->click();
        // Had the gate held the edits back, the task would still be selected here.
        QVERIFY(!s->w->inspector.selected_task);
        QVERIFY(!s->w->error);
    }

    void a_task_window_has_no_close_or_save()
    {
        s->w->task_window = true;
        select_task(*s->w, s->task("Pay"));
        build();
        // The edit is needed for the check to mean something: a clean draft has no save button in
        // the main window either.
        s->w->inspector.title_input->set_text(QStringLiteral("Changed"));
        settle();
        QVERIFY(!shown("close-task"));
        QVERIFY(!shown("save-task"));
        QVERIFY(shown("delete-task"));
    }

    void a_blank_title_shows_the_placeholder_and_is_refused()
    {
        select_task(*s->w, s->task("Pay"));
        build();
        // Spaces only: the text is not empty, yet it must count as no title.
        s->w->inspector.title_input->set_text(QStringLiteral("   "));
        settle();
        QCOMPARE(child<QLabel>("edit-task-title")->text(), QStringLiteral("Tytuł zadania"));
        QVERIFY(child<QLabel>("edit-task-title")->property("placeholder").toBool());
        child<QPushButton>("save-task")->click();
        // Saving is refused with a message, and the task stays selected so the user can correct
        // the title.
        QCOMPARE(s->w->error, std::optional<std::string>(std::string(TITLE_REQUIRED_MESSAGE)));
        QVERIFY(s->w->inspector.selected_task);
    }

    void the_title_is_edited_after_a_click()
    {
        select_task(*s->w, s->task("Pay"));
        build();
        QTest::mouseClick(child("edit-task-title"), Qt::LeftButton);
        settle();
        QVERIFY(s->w->inspector.editing_title);
        auto* input = child<QLineEdit>("task-title-input");
        QVERIFY(input->isVisible());
        QVERIFY(input->hasFocus());
        // Sent before the plain Enter, while the field is still open; in the other order the field
        // would already be closed.
        QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY2(s->w->inspector.editing_title, "Ctrl+Enter keeps editing");
        QTest::keyClick(input, Qt::Key_Return);
        settle();
        QVERIFY(!s->w->inspector.editing_title);
        // The field is only hidden after editing, which is why the pointer taken earlier can still
        // be asked.
        QVERIFY(!input->isVisible());
        // Opening and ending the title edit touches the draft alone and asks no gate.
        QVERIFY(*gates == 0);
    }

    void a_second_completion_click_within_the_ink_is_ignored()
    {
        select_task(*s->w, s->task("Pay"));
        build();
        // The notebook's files before the clicks. Completion changes only the draft until it is
        // saved, so they must be equal at the end.
        const auto before = s->files();
        QWidget* button = child("inspector-task-completion");
        QTest::mouseClick(button, Qt::LeftButton);
        // The draft flips at the click; the ink merely plays over the new state.
        QVERIFY(s->w->inspector.completed);
        QVERIFY(s->w->completion_ink.inspector_ink);
        // Moves the clock by exactly 200 ms without waiting, which is still inside the running
        // ink. If the second click counted, completed would be false again.
        clock->set(clock->now() + 200ms);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY2(s->w->inspector.completed, "ignored while the ink runs");
        settle();
        QVERIFY(shown("save-task"));
        QVERIFY(s->files() == before);

        // With reduced motion every click toggles at once and strikes.
        tavrik_desktop::workspace::view::task_ink::override_reduced_motion(true);
        // The clock still stands 200 ms into the old ink, which would not have ended by itself, so
        // it is dropped by hand.
        s->w->completion_ink.inspector_ink.reset();
        QTest::mouseClick(button, Qt::LeftButton);
        // The draft was completed before, so this click undoes it and the next one completes it
        // again, with no pause between them.
        QVERIFY(!s->w->inspector.completed);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(s->w->inspector.completed);
        QVERIFY(!s->w->completion_ink.inspector_ink);
        settle();
        QVERIFY(child<QLabel>("edit-task-title")->font().strikeOut());
    }

    void deleting_needs_a_clean_draft()
    {
        select_task(*s->w, s->task("Pay"));
        build();
        s->w->inspector.title_input->set_text(QStringLiteral("Edited"));
        // Refused because of the unsaved title, before any question about removal is asked.
        child<QPushButton>("delete-task")->click();
        QCOMPARE(s->w->error, std::optional<std::string>(std::string(LEAVE_TASK_MESSAGE)));
        QCOMPARE(*removals, 0);
        // Typing the stored title back makes the draft clean again, so only the other open popover
        // can stop the next click.
        s->w->inspector.title_input->set_text(QStringLiteral("Pay"));
        s->recorder->other_open = true;
        child<QPushButton>("delete-task")->click();
        QCOMPARE(*removals, 0);
        s->recorder->other_open = false;
        child<QPushButton>("delete-task")->click();
        QCOMPARE(*removals, 1);
        // Each of the three clicks passed the gate, including the two refused ones: the checks run
        // inside the gated action.
        QCOMPARE(*gates, 3);
    }

    void the_deadline_label_follows_the_draft()
    {
        select_task(*s->w, s->task("Pay", [](auto& t) { t.due = "2025-03-05"; }));
        build();
        // The same button is kept through the changes below, so its text must be updated in place.
        auto* deadline = child<QPushButton>("task-deadline");
        QCOMPARE(deadline->text(), QStringLiteral("05.03.2025"));
        // A date without a time fills the field with 09:00. That default is neither shown in the
        // label nor counted as an edit.
        QCOMPARE(s->w->inspector.due_time_input->text(), QStringLiteral("09:00"));
        QVERIFY(!task_is_dirty(*s->w));
        QVERIFY(deadline->property("highlighted").toBool());
        s->w->inspector.due_time_input->set_text(QStringLiteral("14:30"));
        settle();
        QCOMPARE(deadline->text(), QStringLiteral("05.03.2025 · 14:30"));
        // An hour out of range and a text that is no time. The label falls back to the date alone,
        // but the draft still differs from the stored task.
        for (const char* invalid : { "24:00", "ab" }) {
            s->w->inspector.due_time_input->set_text(QString::fromLatin1(invalid));
            settle();
            QCOMPARE(deadline->text(), QStringLiteral("05.03.2025"));
            QVERIFY(task_is_dirty(*s->w));
        }
        // On 30 March 2025 Warsaw's clocks jump from 02:00 to 03:00, so 02:30 never occurs. The
        // label leaves the time out and saving is refused.
        s->w->inspector.due_calendar->select(QDate(2025, 3, 30));
        s->w->inspector.due_time_input->set_text(QStringLiteral("02:30"));
        settle();
        QCOMPARE(deadline->text(), QStringLiteral("30.03.2025"));
        child<QPushButton>("save-task")->click();
        QCOMPARE(s->w->error, std::optional<std::string>(std::string(AMBIGUOUS_TIME_MESSAGE)));

        // The button opens the picker after the gate, at the button.
        s->w->inspector.due_calendar->select(std::nullopt);
        settle();
        QCOMPARE(deadline->text(), QStringLiteral("Ustaw termin"));
        QVERIFY(!deadline->property("highlighted").toBool());
        deadline->click();
        // The save click above was the first pass, this click the second.
        QCOMPARE(*gates, 2);
        QCOMPARE(s->recorder->requests.size(), std::size_t(1));
        QCOMPARE(s->recorder->requests[0].title, QStringLiteral("Termin"));
        QCOMPARE(s->recorder->requests[0].anchor.size(), QSizeF(deadline->size()));
    }

    void the_description_box_by_mode_and_page()
    {
        // Raw HTML, Markdown emphasis and a link in one text: the tags must come out as plain
        // characters.
        select_task(*s->w, s->task("Pay", [](auto& t) { t.body = "<b>bold</b> and **strong** [x](https://example.com)"; }));
        build(false);
        auto* preview = child<QTextBrowser>("task-description-preview");
        QVERIFY(preview->isVisible());
        // The description is read in the background.
        QTRY_VERIFY2(preview->document()->toPlainText().contains(QStringLiteral("<b>bold</b>")), "raw HTML is not read");
        // The browser must not follow a click on a link by itself, which would replace the
        // preview's content.
        QVERIFY(!preview->openLinks());
        QVERIFY(!shown("task-description-input"));
        QVERIFY(!shown("task-page-host"));

        s->w->inspector.description_mode = tavrik_desktop::preferences::EditorMode::Markdown;
        // The mode was written straight into the workspace, so the view learns of it only through
        // notify().
        s->w->notify();
        settle();
        QVERIFY(!preview->isVisible());
        auto* input = child<QPlainTextEdit>("task-description-input");
        QVERIFY(input->isVisible());
        QCOMPARE(input->toPlainText(), s->w->inspector.description_input->text());
        // Puts the typed character last, where the next check looks for it.
        input->moveCursor(QTextCursor::End);
        QTest::keyClicks(input, QStringLiteral("!"));
        // Each keystroke reaches the draft at once, without a save.
        QVERIFY(s->w->inspector.description_input->text().endsWith(QStringLiteral("!")));

        // The mode lives in the workspace and is still Markdown, so the new widget starts with the
        // page alone. Elements are looked up afresh because the old ones are gone.
        build(true);
        QVERIFY(shown("task-page-host"));
        QVERIFY(!shown("task-description-input"));
        QVERIFY(!shown("task-description-preview"));
        s->w->inspector.description_mode = tavrik_desktop::preferences::EditorMode::Visual;
        s->w->notify();
        settle();
        QVERIFY(shown("task-page-host"));
        // In visual mode the page does not replace the preview; both are visible.
        QVERIFY(shown("task-description-preview"));
    }

    // 350,000 headings are some 11M px tall in the box, past where Qt's
    // layout never returns (about 8.4M px): the box shows a message.
    void a_description_too_tall_to_lay_out_shows_a_message()
    {
        std::string body;
        // Each heading below is six bytes, 2,100,000 in all.
        body.reserve(350'000 * 6);
        for (int i = 0; i < 350'000; ++i)
            body += "# ab\n\n";
        select_task(*s->w, s->task("Long", [&body](auto& t) { t.body = body; }));
        build(false);
        auto* preview = child<QTextBrowser>("task-description-preview");
        QVERIFY(preview->isVisible());
        const QString message = tavrik_desktop::qt(tavrik_desktop::locale::tr("Ta notatka jest zbyt długa, by pokazać jej podgląd."));
        // The text is prepared in the background, so the check polls, for up to four minutes,
        // until the message stands in place of the preview.
        QTRY_COMPARE_WITH_TIMEOUT(preview->toPlainText(), message, 240000);
        // Laid out to its end, the loop running meanwhile.
        QTRY_VERIFY(preview->document()->lastBlock().layout()->lineCount() > 0);
    }

    void the_mode_switch_passes_the_gate()
    {
        // Set before build(), so the switch is there from the start.
        s->w->preferences.show_editor_modes = true;
        select_task(*s->w, s->task("Pay"));
        build();
        QVERIFY(shown("description-mode-0") && shown("description-mode-1"));
        // Visual is already in force, so this click changes nothing and must not ask the gate.
        child<QPushButton>("description-mode-0")->click();
        QCOMPARE(*gates, 0);
        child<QPushButton>("description-mode-1")->click();
        QCOMPARE(*gates, 1);
        QCOMPARE(s->w->inspector.description_mode, tavrik_desktop::preferences::EditorMode::Markdown);
    }

    void the_page_hides_while_the_box_is_partly_out_of_sight()
    {
        select_task(*s->w, s->task("Pay"));
        build(true, QSize(400, 900));
        QVERIFY(!placed->calls.empty());
        // Bounds may be reported several times while the window settles; only the last report
        // counts.
        QVERIFY2(placed->calls.back().has_value(), "wholly visible: placed");
        const QRect bounds = *placed->calls.back();
        // The page must cover the description box exactly, so the sizes are compared.
        QCOMPARE(bounds.size(), QSize(child("task-description-box")->size()));

        // A short window cuts the box off.
        window->resize(400, 300);
        settle();
        QVERIFY2(!placed->calls.back().has_value(), "partly hidden: hidden");
        // Scrolled into sight again.
        auto* scroll = qobject_cast<QScrollArea*>(inspector);
        // The inspector is itself the scroll area. The zero margins ask for no more than the box
        // itself in view.
        scroll->ensureWidgetVisible(child("task-description-box"), 0, 0);
        settle();
        QVERIFY(placed->calls.back().has_value());
    }
};

// Being static, it exists before main() goes through test_classes().
Registered<InspectorViewTest> inspector_view_test_registration;

} // namespace

#include "inspector_test.moc"
