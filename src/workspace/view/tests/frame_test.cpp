// The frame's rules as tables: modes, docking, the native page rule, the
// history rule, the content choice, read-only tasks, panel widths and the
// root actions' guards.
// moc need not read the state types (it cannot parse all of the standard
// library they use).
#ifndef Q_MOC_RUN
#include "tavrik_desktop/workspace/feature_state.h"
#endif
#include "tavrik_desktop/workspace/view/frame.h"
#include "tavrik_desktop/workspace/view/panel_divider.h"
#include "tavrik_desktop/workspace/view/root_actions.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::view;
using tavrik_notebook::NotebookPath;

// The data tables find a column's type through Qt's meta-type system, so the project's own types
// that appear in addColumn and QFETCH are declared here, at global scope, outside the anonymous
// namespace below.
Q_DECLARE_METATYPE(FrameInput)
Q_DECLARE_METATYPE(ActiveDrag)
Q_DECLARE_METATYPE(NotePageAction)
Q_DECLARE_METATYPE(Content)
Q_DECLARE_METATYPE(RootAction)
Q_DECLARE_METATYPE(Verdict)

namespace {

// Unwraps the result of make on the spot, so tests can write paths as literals. Pass only text
// that is a valid notebook path.
NotebookPath rel(const char* text) { return NotebookPath::make(text).expect("a valid notebook path"); }

// Baseline input: a notebook, an open document and a visible sidebar, with all other fields left
// at their defaults. Tests copy it and change single fields, so a differing result can be traced
// to that field. The path also decides the kind of document: "Board.canvas" gives a canvas and
// "Tasks.md" a task list.
FrameInput note(const char* path = "a.md", std::string_view text = "# A\n")
{
    FrameInput in;
    in.has_notebook = true;
    in.document = rel(path);
    in.document_text = text;
    in.sidebar_visible = true;
    return in;
}

} // namespace

// Qt Test pairs slots by name: a slot ending in _data fills the table, and the slot without the
// suffix runs once per row. Slots without a table run once. The class has no fields, so each test
// builds its own input and the order of the slots does not matter. Because Q_OBJECT stands in a
// .cpp file, the generated .moc file is included at the end.
class FrameTest : public QObject {
    Q_OBJECT
private slots:
    // The docking limit is inclusive: 1000 still docks and 999 floats. The third row is well above
    // the limit, so only the window kind can explain why the sidebar neither docks nor floats.
    void docking_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("note_window");
        QTest::addColumn<bool>("docked");
        QTest::addColumn<bool>("floating");
        QTest::newRow("1000 docks") << 1000.0 << false << true << false;
        QTest::newRow("999 floats") << 999.0 << false << false << true;
        QTest::newRow("single-note window: no sidebar") << 1400.0 << true << false << false;
    }
    void docking()
    {
        QFETCH(double, width);
        QFETCH(bool, note_window);
        FrameInput in = note();
        in.note_window = note_window;
        Frame f = derive_frame(in, width, ActiveDrag::None);
        QTEST(f.docked, "docked");
        QTEST(f.floating, "floating");
        // The wide flag follows the window width alone. In the single-note row, 1400 gives wide as
        // true although docked and floating are both false.
        QCOMPARE(f.wide, width >= 1000.0);
    }

    void no_notebook_no_sidebar()
    {
        FrameInput in;
        // The sidebar is asked for, so the missing notebook is what hides it.
        in.sidebar_visible = true;
        Frame f = derive_frame(in, 1400, ActiveDrag::None);
        QVERIFY(!f.sidebar_shown);
        QCOMPARE(f.content, Content::Setup);
        QVERIFY(f.header_shown);
    }

    void single_note_window()
    {
        FrameInput in = note();
        in.note_window = true;
        // Tabs exist in this input, so hiding them is the work of the single-note window and not
        // of an empty tab list.
        in.has_tabs = true;
        Frame f = derive_frame(in, 1280, ActiveDrag::None);
        QVERIFY(!f.sidebar_shown && !f.tabs_shown && !f.header_shown);
        QCOMPARE(f.mode, Mode::Normal);
        QCOMPARE(f.content, Content::Document);

        // With neither notebook nor document the content falls back to Setup, yet the header stays
        // hidden. An ordinary window without a notebook does show its header, as the test above
        // checks.
        FrameInput empty;
        empty.note_window = true;
        f = derive_frame(empty, 1280, ActiveDrag::None);
        QCOMPARE(f.content, Content::Setup);
        QVERIFY(!f.header_shown);
    }

    void tabs_and_floating_top()
    {
        // A width of 999 is one below the docking limit, which is where the floating sidebar's top
        // edge matters.
        FrameInput in = note();
        Frame f = derive_frame(in, 999, ActiveDrag::None);
        QVERIFY(!f.tabs_shown);
        QCOMPARE(floating_top(f), 44);
        // Tabs that are only fading out still count as shown. They push the floating top down by
        // 34, from 44 to 78, until they are gone.
        in.has_fading_tabs = true;
        f = derive_frame(in, 999, ActiveDrag::None);
        QVERIFY(f.tabs_shown);
        QCOMPARE(floating_top(f), 78);
    }

    // The file name alone decides, in any letter case and in any folder. The text plays no part,
    // since an empty file matches too, and "Tasks2.md" shows that the whole name must match.
    void task_lists_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("task_list");
        QTest::newRow("Tasks.md") << "Tasks.md" << "# x\n" << true;
        QTest::newRow("TASKS.md") << "TASKS.md" << "# x\n" << true;
        QTest::newRow("tAsKs.MD in a folder") << "Work/tAsKs.MD" << "" << true;
        QTest::newRow("another name") << "Tasks2.md" << "# x\n" << false;
    }
    void task_lists()
    {
        QFETCH(QString, path);
        QFETCH(QString, text);
        // Named strings keep the bytes alive while the frame is derived, since note takes a raw
        // pointer and a string view. Temporaries would end with their own statement.
        const std::string p = path.toStdString();
        const std::string t = text.toStdString();
        FrameInput in = note(p.c_str(), t);
        Frame f = derive_frame(in, 1280, ActiveDrag::None);
        QFETCH(bool, task_list);
        QCOMPARE(f.task_list_document.has_value(), task_list);
        // A task list is not a note that is merely covered: the note page must leave the document,
        // which is a stronger result than Hide.
        if (f.task_list_document) {
            QVERIFY(!f.note_page_shown);
            QCOMPARE(f.note_page, NotePageAction::LeaveDocument);
        }
    }

    // Each row gives one input and the expected state of three pages: the note page's action, then
    // the hide flags of the canvas and task pages. A hide flag of true is also the normal result
    // when that page has nothing to show.
    void native_pages_data()
    {
        QTest::addColumn<FrameInput>("input");
        QTest::addColumn<double>("width");
        QTest::addColumn<ActiveDrag>("drag");
        QTest::addColumn<NotePageAction>("note_page");
        QTest::addColumn<bool>("hide_canvas");
        QTest::addColumn<bool>("hide_task");

        FrameInput plain = note();
        // A task is selected here so that its page has a reason to show. Without that, hide_task
        // would be true in any case and the rows below could not tell what hides it.
        FrameInput selected = plain;
        selected.task_selected = true;
        QTest::newRow("a note shows") << selected << 1280.0 << ActiveDrag::None << NotePageAction::Keep << true
                                      << false;
        FrameInput sync = selected;
        sync.sync_running = true;
        QTest::newRow("a sync run hides all three")
            << sync << 1280.0 << ActiveDrag::None << NotePageAction::Hide << true << true;
        FrameInput dialog = selected;
        dialog.dialog_blocks = true;
        // The engine draws the pages inside the window: they stay behind a
        // dialog, under its backdrop.
        QTest::newRow("a dialog hides none of them")
            << dialog << 1280.0 << ActiveDrag::None << NotePageAction::Keep << true << false;
        // No task is selected in this input, so hide_task is true for that reason and not because
        // of the dialog.
        FrameInput dialog_canvas = note("Board.canvas", "{}");
        dialog_canvas.dialog_blocks = true;
        QTest::newRow("a dialog over a canvas hides none of them")
            << dialog_canvas << 1280.0 << ActiveDrag::None << NotePageAction::LeaveDocument << false << true;
        QTest::newRow("a popover hides nothing")
            << selected << 1280.0 << ActiveDrag::None << NotePageAction::Keep << true << false;
        // At 999 the sidebar floats over the content, so all three pages hide, the task page
        // included.
        QTest::newRow("floating sidebar hides the note")
            << selected << 999.0 << ActiveDrag::None << NotePageAction::Hide << true << true;
        // Only a document drag hides the note page, and the task page stays in place. A folder
        // drag, in the next row, changes nothing.
        QTest::newRow("a document drag hides the note")
            << selected << 1280.0 << ActiveDrag::Document << NotePageAction::Hide << true << false;
        QTest::newRow("a folder drag hides nothing")
            << selected << 1280.0 << ActiveDrag::Folder << NotePageAction::Keep << true << false;
        FrameInput canvas = note("Board.canvas", "{}");
        QTest::newRow("a canvas: the note page leaves, the canvas shows")
            << canvas << 1280.0 << ActiveDrag::None << NotePageAction::LeaveDocument << false << true;
        // LeaveDocument wins over Hide: the drag covers the canvas page, but the note page still
        // gets the action that the canvas document calls for.
        QTest::newRow("a canvas during a document drag")
            << canvas << 1280.0 << ActiveDrag::Document << NotePageAction::LeaveDocument << true << true;
        QTest::newRow("a canvas during a folder drag")
            << canvas << 1280.0 << ActiveDrag::Folder << NotePageAction::LeaveDocument << false << true;
        // Starts from the input without a selected task, which is why hide_task is true here.
        FrameInput fallback = plain;
        fallback.markdown_fallback = true;
        QTest::newRow("plain Markdown editor") << fallback << 1280.0 << ActiveDrag::None << NotePageAction::Hide
                                               << true << true;
        // With no document open the note page gets Hide and not LeaveDocument. The task page shows
        // because the section is left at its default.
        FrameInput section;
        section.has_notebook = true;
        section.task_selected = true;
        QTest::newRow("a task in the Tasks section")
            << section << 1280.0 << ActiveDrag::None << NotePageAction::Hide << true << false;
        // The variable can be reused because the row above already holds its own copy. The same
        // selected task no longer shows its page once the section is Calendar.
        section.section = Section::Calendar;
        QTest::newRow("a task in the Calendar section")
            << section << 1280.0 << ActiveDrag::None << NotePageAction::Hide << true << true;
        // This fallback replaces the task page only; the note page keeps its state.
        FrameInput described = selected;
        described.task_description_fallback = true;
        QTest::newRow("task description fallback")
            << described << 1280.0 << ActiveDrag::None << NotePageAction::Keep << true << true;
    }
    void native_pages()
    {
        QFETCH(FrameInput, input);
        QFETCH(double, width);
        QFETCH(ActiveDrag, drag);
        Frame f = derive_frame(input, width, drag);
        QTEST(f.note_page, "note_page");
        QTEST(f.hide_canvas_page, "hide_canvas");
        QTEST(f.hide_task_page, "hide_task");
    }

    void wizard_touches_no_page()
    {
        FrameInput in = note();
        in.wizard = true;
        // A sync run would otherwise hide all three pages, so this proves that the wizard is
        // decided first and leaves their state as it was.
        in.sync_running = true;
        Frame f = derive_frame(in, 1280, ActiveDrag::None);
        QCOMPARE(f.mode, Mode::Wizard);
        QVERIFY(!f.hide_canvas_page && !f.hide_task_page);
        QCOMPARE(f.note_page, NotePageAction::Keep);
    }

    void history()
    {
        const std::filesystem::path root = "/n/Notes";
        Frame f = derive_frame(note("a.md"), 1280, ActiveDrag::None);
        // The facts hold two pairs of root and document around the hidden mark. The history is
        // kept only if the pairs agree and the frame shows an ordinary note.
        HistoryFacts facts { root, rel("a.md"), false, root, rel("a.md") };
        // The verdict holds keep, then a new value for the hidden mark, which is empty when the
        // mark already agrees with the page. The last value is true only when a shown history has
        // to become hidden.
        QCOMPARE(history_rule(f, facts), (HistoryVerdict { true, std::nullopt, false }));
        // A trailing separator is the same root.
        facts.open_root = "/n/Notes/";
        QVERIFY(history_rule(f, facts).keep);

        // Each copy spoils one fact: another root, another document, no document, no root. Any one
        // of them is enough to drop the history.
        HistoryFacts other = facts;
        other.open_root = "/n/Other";
        QVERIFY(!history_rule(f, other).keep);
        other = facts;
        other.open_document = rel("b.md");
        QVERIFY(!history_rule(f, other).keep);
        other = facts;
        other.open_document.reset();
        QVERIFY(!history_rule(f, other).keep);
        other = facts;
        other.open_root.reset();
        QVERIFY(!history_rule(f, other).keep);

        // Both pairs agree here and in the task list case below, so it is the kind of document
        // that drops the history.
        Frame canvas = derive_frame(note("a.canvas", "{}"), 1280, ActiveDrag::None);
        HistoryFacts on_canvas { root, rel("a.canvas"), false, root, rel("a.canvas") };
        QVERIFY(!history_rule(canvas, on_canvas).keep);
        Frame tasks = derive_frame(note("tasks.md"), 1280, ActiveDrag::None);
        HistoryFacts on_tasks { root, rel("tasks.md"), false, root, rel("tasks.md") };
        QVERIFY(!history_rule(tasks, on_tasks).keep);

        // A stale mark flips: hidden while the page shows, shown while it hides.
        facts.hidden = true;
        QCOMPARE(history_rule(f, facts), (HistoryVerdict { true, false, false }));
        // A sync run hides the note page without closing the note, so the history is kept and only
        // its mark changes.
        FrameInput covered = note("a.md");
        covered.sync_running = true;
        Frame hidden_page = derive_frame(covered, 1280, ActiveDrag::None);
        facts.hidden = false;
        QCOMPARE(history_rule(hidden_page, facts), (HistoryVerdict { true, true, true }));
        // The mark already says hidden, so there is nothing to change and the last value is false
        // again.
        facts.hidden = true;
        QCOMPARE(history_rule(hidden_page, facts), (HistoryVerdict { true, std::nullopt, false }));
    }

    void content_data()
    {
        QTest::addColumn<FrameInput>("input");
        QTest::addColumn<Content>("content");
        // With this input the tasks intro shows. The next rows each set one field that is enough
        // to skip it: the done flag, a selected task, the filter form, a saved view, a filter or a
        // single-note window.
        FrameInput tasks;
        tasks.has_notebook = true;
        QTest::newRow("tasks intro") << tasks << Content::TasksIntro;
        FrameInput done = tasks;
        done.task_intro_done = true;
        QTest::newRow("tasks intro done") << done << Content::Tasks;
        FrameInput selected = tasks;
        selected.task_selected = true;
        QTest::newRow("a selected task") << selected << Content::Tasks;
        FrameInput form = tasks;
        form.filter_form_open = true;
        QTest::newRow("filter form") << form << Content::Tasks;
        FrameInput saved = tasks;
        saved.saved_view_active = true;
        QTest::newRow("saved view") << saved << Content::Tasks;
        FrameInput filtered = tasks;
        filtered.active_filter_count = 1;
        QTest::newRow("active filter") << filtered << Content::Tasks;
        FrameInput single = tasks;
        single.note_window = true;
        QTest::newRow("single-note window") << single << Content::Tasks;
        FrameInput with_document = note();
        QTest::newRow("a document") << with_document << Content::Document;
        // Each section has its own done flag. Finishing the tasks intro does not skip the
        // calendar's, and a later row checks the reverse.
        FrameInput calendar = tasks;
        calendar.section = Section::Calendar;
        calendar.task_intro_done = true;
        QTest::newRow("calendar intro") << calendar << Content::CalendarIntro;
        calendar.calendar_intro_done = true;
        QTest::newRow("calendar intro done") << calendar << Content::Calendar;
        FrameInput calendar_task = tasks;
        calendar_task.section = Section::Calendar;
        calendar_task.task_selected = true;
        QTest::newRow("calendar with a task") << calendar_task << Content::Calendar;
        FrameInput search = tasks;
        search.section = Section::Search;
        QTest::newRow("search has no intro") << search << Content::Search;
        QTest::newRow("no notebook") << FrameInput {} << Content::Setup;
        FrameInput calendar_done = tasks;
        calendar_done.calendar_intro_done = true;
        QTest::newRow("tasks intro after the calendar's") << calendar_done << Content::TasksIntro;
        FrameInput calendar_fresh = tasks;
        calendar_fresh.section = Section::Calendar;
        QTest::newRow("calendar intro before the tasks'") << calendar_fresh << Content::CalendarIntro;
        // All three board conditions are set together, and none of them skips the calendar intro,
        // although each one skips the tasks intro.
        FrameInput calendar_filtered = calendar_fresh;
        calendar_filtered.filter_form_open = true;
        calendar_filtered.saved_view_active = true;
        calendar_filtered.active_filter_count = 2;
        QTest::newRow("the board's filters leave the calendar intro") << calendar_filtered << Content::CalendarIntro;
        FrameInput calendar_single = calendar_fresh;
        calendar_single.note_window = true;
        QTest::newRow("calendar in a single-note window") << calendar_single << Content::Calendar;
        // An open document wins over the section.
        FrameInput calendar_document = note();
        calendar_document.section = Section::Calendar;
        QTest::newRow("calendar with a document") << calendar_document << Content::Document;
    }
    void content()
    {
        QFETCH(FrameInput, input);
        QTEST(derive_frame(input, 1280, ActiveDrag::None).content, "content");
    }

    void single_task_mode()
    {
        FrameInput in;
        in.has_notebook = true;
        // Both window flags are set, and the single-task mode takes precedence over the
        // single-note one.
        in.task_window = true;
        in.note_window = true;
        in.task_selected = true;
        Frame f = derive_frame(in, 460, ActiveDrag::None);
        QCOMPARE(f.mode, Mode::SingleTask);
        QVERIFY(f.task_page_shown);
        in.dialog_blocks = true;
        f = derive_frame(in, 460, ActiveDrag::None);
        QVERIFY(f.task_page_shown);
        QVERIFY(!f.hide_task_page);
        // The dialog flag is still set from the step before, so the sync run is the only change
        // that hides the page.
        in.sync_running = true;
        f = derive_frame(in, 460, ActiveDrag::None);
        QVERIFY(!f.task_page_shown);
        QVERIFY(f.hide_task_page);
    }

    void panel_widths_data()
    {
        QTest::addColumn<bool>("sidebar");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("width");
        // The column is float because QTEST reads the expected value as the type of the actual
        // one; a double column would not match.
        QTest::addColumn<float>("expected");
        // The sidebar width is the pointer's x, kept between 165 and 40 percent of the window. In
        // a window of 1200 the cap is 480, so 700 gives 480. In a window of 400 the cap would be
        // 160, below the minimum, and the minimum wins.
        QTest::newRow("sidebar 100") << true << 100.0 << 1200.0 << 165.0f;
        QTest::newRow("sidebar 700") << true << 700.0 << 1200.0 << 480.0f;
        QTest::newRow("sidebar 300") << true << 300.0 << 1200.0 << 300.0f;
        QTest::newRow("sidebar in a narrow window") << true << 300.0 << 400.0 << 165.0f;
        // The details panel is measured from the right edge: 1200 less 800 gives 400. The minimum
        // is 280 and the cap 65 percent of the window, so 200 asks for 1000 and gets 780. At 420
        // the cap would be 273, and again the minimum wins.
        QTest::newRow("details 1100") << false << 1100.0 << 1200.0 << 280.0f;
        QTest::newRow("details 200") << false << 200.0 << 1200.0 << 780.0f;
        QTest::newRow("details 800") << false << 800.0 << 1200.0 << 400.0f;
        QTest::newRow("details in a narrow window") << false << 0.0 << 420.0 << 280.0f;
    }
    void panel_widths()
    {
        QFETCH(bool, sidebar);
        QFETCH(double, x);
        QFETCH(double, width);
        QTEST(sidebar ? sidebar_width_at(x, width) : details_width_at(x, width), "expected");
    }

    void details_default_width()
    {
        // With no stored width the default depends on the window. It is not a fixed 400 under the
        // 65 percent cap, since that would give 390 at 600 and not 280.
        QCOMPARE(details_panel_width(std::nullopt, 1200), 400.0f);
        QCOMPARE(details_panel_width(std::nullopt, 600), 280.0f);
        QCOMPARE(details_panel_width(500.0f, 1500), 500.0f);
        // A stored width obeys the same limits as a dragged one: 1000 is cut to 650, and 100 is
        // raised to 280.
        QCOMPARE(details_panel_width(1000.0f, 1000), 650.0f);
        QCOMPARE(details_panel_width(100.0f, 1000), 280.0f);
        // The drawn sidebar is capped at 40 percent too, so a width of 600 shrinks to 400 in a
        // window of 1000.
        QCOMPARE(sidebar_draw_width(600, 1000), 400.0f);
        QCOMPARE(sidebar_draw_width(256, 1000), 256.0f);
    }

    void root_action_guards_data()
    {
        QTest::addColumn<RootAction>("action");
        QTest::addColumn<bool>("single_note");
        QTest::addColumn<bool>("modal");
        QTest::addColumn<bool>("notebook");
        QTest::addColumn<Verdict>("verdict");
        // Runs even with all the obstacles at once: a single-note window, an open modal and no
        // notebook.
        QTest::newRow("OpenSettings with a modal") << RootAction::OpenSettings << true << true << false << Verdict::Run;
        // Quit is not dropped behind a modal but brings the modal forward, so the user sees what
        // is waiting.
        QTest::newRow("Quit with a modal raises") << RootAction::Quit << false << true << true << Verdict::RaiseModal;
        QTest::newRow("Quit") << RootAction::Quit << true << false << false << Verdict::Run;
        QTest::newRow("SaveNote single-note") << RootAction::SaveNote << true << false << true << Verdict::Run;
        QTest::newRow("SaveNote with a popover") << RootAction::SaveNote << false << true << true << Verdict::Drop;
        // Closing works in a single-note window, while moving between tabs is dropped there.
        QTest::newRow("CloseNoteTab single-note") << RootAction::CloseNoteTab << true << false << true << Verdict::Run;
        QTest::newRow("CloseNoteTab with a modal") << RootAction::CloseNoteTab << true << true << true << Verdict::Drop;
        QTest::newRow("NewNote single-note") << RootAction::NewNote << true << false << true << Verdict::Drop;
        QTest::newRow("SearchNotes single-note") << RootAction::SearchNotes << true << false << true << Verdict::Drop;
        QTest::newRow("PreviousTab single-note") << RootAction::PreviousTab << true << false << true << Verdict::Drop;
        QTest::newRow("NextTab with a modal") << RootAction::NextTab << false << true << true << Verdict::Drop;
        // NewNote runs without a notebook, whereas ToggleSidebar in the next row needs one.
        QTest::newRow("NewNote") << RootAction::NewNote << false << false << false << Verdict::Run;
        QTest::newRow("ToggleSidebar without a notebook")
            << RootAction::ToggleSidebar << false << false << false << Verdict::Drop;
        QTest::newRow("ToggleSidebar") << RootAction::ToggleSidebar << false << false << true << Verdict::Run;
        QTest::newRow("ToggleSidebar single-note") << RootAction::ToggleSidebar << true << false << true << Verdict::Drop;
        QTest::newRow("OpenAiPanel single-note") << RootAction::OpenAiPanel << true << false << true << Verdict::Drop;
    }
    void root_action_guards()
    {
        QFETCH(RootAction, action);
        QFETCH(bool, single_note);
        QFETCH(bool, modal);
        QFETCH(bool, notebook);
        QTEST(root_action_verdict(action, single_note, modal, notebook), "verdict");
    }

    void action_names()
    {
        // Adding or removing an action must update this count, and Quit has to stay last in the
        // list.
        QCOMPARE(ROOT_ACTIONS.size(), std::size_t(13));
        QCOMPARE(QString::fromLatin1(action_name(RootAction::SaveNote)), QStringLiteral("SaveNote"));
        QCOMPARE(QString::fromLatin1(action_name(RootAction::Quit)), QStringLiteral("Quit"));
        QCOMPARE(ROOT_ACTIONS.back(), RootAction::Quit);
    }
};

// This main creates no application object, so the tests must keep to code that needs neither an
// event loop nor a window.
QTEST_APPLESS_MAIN(FrameTest)
#include "frame_test.moc"
