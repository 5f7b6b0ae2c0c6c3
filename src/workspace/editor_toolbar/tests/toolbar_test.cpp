/*
 * Checks the layout pieces, the toolbar's state, its commands and the block picker on a workspace
 * whose pages are fakes held by a GateProbe. Qt Test calls init and cleanup round every data row,
 * so a row starts with a live, visible note page and a toolbar that may act. A test then changes
 * one thing and looks at the outcome: the returned state, the scripts and focus count that the
 * fake page recorded, or a picker found among the top-level windows.
 */
#include "tavrik_desktop/workspace/editor_toolbar/editor_toolbar.h"

#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/web_editor/block_picker.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "gate_probe.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <memory>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::editor_toolbar;
using namespace tavrik_desktop::workspace::web_editor;
namespace modal = tavrik_desktop::modal;
namespace theme = tavrik_desktop::theme;
namespace preferences = tavrik_desktop::preferences;
using preferences::EditorMode;

namespace {

// Handling one event can post another, such as a layout request after a show, so a single pass may
// not be enough.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Looks through the top-level windows because the picker sits in a window of its own. Hidden
// windows are passed over, so null means that no picker is showing. The pointer is borrowed and
// lasts only as long as that window.
block_picker::BlockPicker* open_picker()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (auto* found = top->findChild<block_picker::BlockPicker*>())
                return found;
    return nullptr;
}

// Gives theme::apply the port it asks for without a real window: the appearance is fixed at Light
// and the redraw requests do nothing.
class StillWindow final : public theme::WindowPort {
public:
    theme::Appearance appearance() const override { return theme::Appearance::Light; }
    void redraw() override {}
    void redraw_all_windows() override {}
    void refresh_child() override {}
};

// Applies default preferences with only the theme changed. The port is a local and lives only for
// the call.
void apply_theme(preferences::ThemePreference mode)
{
    preferences::Preferences p;
    p.theme = mode;
    StillWindow window;
    theme::apply(p, window);
}

// The whole script text expected for the command bold, with the quotes that the JSON encoding
// adds.
const std::string BOLD = "window.tavrikEditor.runCommand(\"bold\");";

} // namespace

// A slot named `x_data` fills the table for slot `x`, which then runs once per row and reads its
// columns with QFETCH.
class ToolbarTest : public QObject {
    Q_OBJECT

    std::unique_ptr<web_editor::testing::GateProbe> probe;

    // These helpers reach through `probe`, so they work only between init and cleanup. note()
    // dereferences the page and must not be called once a test has removed it.
    Workspace& w() { return probe->workspace(); }
    WebEditor& note() { return *note_page(w()); }
    web_editor::testing::PageRecord& note_record() { return probe->record(SnapshotPage::Note); }

private slots:
    void init()
    {
        probe = std::make_unique<web_editor::testing::GateProbe>();
        probe->window().show();
        probe->make_live(SnapshotPage::Note);
        // Needed for the command tests: run_note_toolbar_command refuses a page that is not
        // visible.
        note().visible = true;
        note().placed_bounds = Bounds { 200, 100, 500, 400 };
    }
    void cleanup()
    {
        // The modal is closed while its window still exists. Events run before the probe goes, and
        // again after it, so nothing left over from one row reaches the next.
        modal::close(&probe->window());
        settle();
        probe.reset();
        settle();
    }

    // ----- The pieces.

    void the_pieces_keep_their_measures()
    {
        apply_theme(preferences::ThemePreference::Light);
        QWidget host;
        auto* outer = new QVBoxLayout(&host);
        outer->setContentsMargins(0, 0, 0, 0);
        QWidget* strip = lane(&host);
        outer->addWidget(strip);
        // Takes up the spare height of the 200 px host, so the lane keeps its own height.
        outer->addStretch(1);
        QWidget* box = panel(strip);
        for (int i = 0; i < 2; ++i) {
            auto* b = new QWidget(box);
            b->setFixedSize(28, 28);
            box->layout()->addWidget(b);
        }
        QWidget* line = divider(box);
        box->layout()->addWidget(line);
        strip->layout()->addWidget(box);
        host.resize(600, 200);
        host.show();
        settle();
        // The panel is 4 + 28 + 2 + 28 + 2 + 9 + 4 = 77 px wide. An odd width cannot be centred
        // exactly in 600 px, which is why the centring check below allows 1 px.
        QCOMPARE(strip->width(), 600);
        QCOMPARE(strip->layout()->contentsMargins(), QMargins(12, 14, 12, 8));
        // With 28 px buttons the panel is 36 px high, so the lane comes to 14 + 36 + 8 = 58.
        QCOMPARE(strip->height(), 14 + box->height() + 8);
        // Centred across the lane.
        QVERIFY(qAbs(box->x() + box->width() / 2 - 300) <= 1);
        QCOMPARE(box->layout()->contentsMargins(), QMargins(4, 4, 4, 4));
        QCOMPARE(box->layout()->spacing(), 2);
        QCOMPARE(box->height(), 4 + 28 + 4);
        QCOMPARE(line->size(), QSize(9, 18));
        auto* stroke = line->findChild<QWidget*>("editor-toolbar-divider-line");
        QCOMPARE(stroke->geometry(), QRect(4, 0, 1, 18));
        QVERIFY(box->graphicsEffect());
        // The same conversion as in the widgets' code, so the text can be looked up in the style
        // sheets as it stands.
        const QString light_border = theme::to_qcolor(theme::kit().colours.border).name(QColor::HexArgb);
        QVERIFY(box->styleSheet().contains(light_border));
        QVERIFY(box->styleSheet().contains("border-radius: 11px"));
        QVERIFY(stroke->styleSheet().contains(light_border));

        apply_theme(preferences::ThemePreference::Dark);
        const QString dark_border = theme::to_qcolor(theme::kit().colours.border).name(QColor::HexArgb);
        // If both themes had the same border colour, the checks that follow would pass even with a
        // stale sheet.
        QVERIFY(dark_border != light_border);
        QVERIFY(box->styleSheet().contains(dark_border));
        QVERIFY(stroke->styleSheet().contains(dark_border));
        // Row 0 is the 1 px frame, and the middle column stays clear of the rounded corners. This
        // shows that the frame is really painted, not just named in the sheet.
        QCOMPARE(box->grab().toImage().pixelColor(box->width() / 2, 0), QColor(dark_border));
        // The theme is global to the process, so the light one is put back for the tests that
        // follow.
        apply_theme(preferences::ThemePreference::Light);
    }

    // ----- The state.

    void the_state_follows_the_workspace_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("enabled");
        // `caret` is the expected value of both the task title flag and the bold flag. It stays
        // true in rows that only disable the toolbar, and is false where the open document is not
        // the one shown or there is no page.
        QTest::addColumn<bool>("caret");
        QTest::newRow("all well") << "" << true << true;
        QTest::newRow("markdown mode") << "markdown" << false << true;
        QTest::newRow("split mode") << "split" << true << true;
        QTest::newRow("sync running") << "sync" << false << true;
        QTest::newRow("page not ready") << "unready" << false << true;
        QTest::newRow("read-only notebook") << "read-only" << false << true;
        QTest::newRow("no notebook") << "no notebook" << false << false;
        QTest::newRow("another document shown") << "other document" << true << false;
        QTest::newRow("no page") << "no page" << false << false;
    }
    void the_state_follows_the_workspace()
    {
        QFETCH(QString, change);
        QFETCH(bool, enabled);
        QFETCH(bool, caret);
        // Both are set away from their defaults, so a false in the result means that the page's
        // values were not copied.
        note().selection_in_task_title = true;
        note().selection_formatting.bold = true;
        if (change == "markdown")
            w().pages.mode = EditorMode::Markdown;
        if (change == "split")
            w().pages.mode = EditorMode::Split;
        if (change == "sync")
            w().sync_running = true;
        if (change == "unready")
            note().ready = false;
        if (change == "read-only")
            w().session->set_writable(false);
        if (change == "no notebook")
            w().session.reset();
        if (change == "other document")
            note().document = { probe->root(), "List.md" };
        // From here on note() would dereference null, so this row must not use it again.
        if (change == "no page")
            w().pages.note.reset();
        const NoteToolbarState state = note_toolbar_state(w());
        QCOMPARE(state.enabled, enabled);
        QCOMPARE(state.task_title, caret);
        QCOMPARE(state.formatting.bold, caret);
    }

    // ----- Commands.

    void a_command_focuses_then_runs()
    {
        run_note_toolbar_command(w(), "bold", probe->window());
        QCOMPARE(note_record().focused, 1);
        // Comparing the whole list also catches a script that is run twice or an extra one.
        QCOMPARE(note_record().scripts, std::vector<std::string>({ BOLD }));
    }

    void commands_are_dropped_data()
    {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("runs");
        // The first two rows share the same caret and differ only in the command: "bold" is
        // dropped and "task" runs.
        QTest::newRow("caret in a task title") << "task title" << "bold" << false;
        QTest::newRow("task in a task title") << "task title" << "task" << true;
        QTest::newRow("markdown mode") << "markdown" << "bold" << false;
        QTest::newRow("snapshot pending") << "pending" << "bold" << false;
        QTest::newRow("dialog open") << "dialog" << "bold" << false;
        QTest::newRow("page hidden") << "hidden" << "bold" << false;
        QTest::newRow("another document shown") << "other document" << "task" << false;
    }
    void commands_are_dropped()
    {
        QFETCH(QString, why);
        QFETCH(QString, command);
        QFETCH(bool, runs);
        if (why == "task title")
            note().selection_in_task_title = true;
        if (why == "markdown")
            w().pages.mode = EditorMode::Markdown;
        // An empty continuation will do, since the command only looks at whether a snapshot is
        // pending.
        if (why == "pending")
            note().pending_snapshot.emplace(1, SnapshotContinuation {});
        if (why == "dialog")
            modal::open(&probe->window(), modal::Options {}, [](QWidget* m) { return new QLabel("x", m); });
        if (why == "hidden")
            note().visible = false;
        if (why == "other document")
            note().document = { probe->root(), "List.md" };
        run_note_toolbar_command(w(), command.toStdString(), probe->window());
        QCOMPARE(note_record().scripts.size(), std::size_t(runs ? 1 : 0));
        // A dropped command must leave the focus alone too, so the focus count is checked along
        // with the scripts.
        QCOMPARE(note_record().focused, runs ? 1 : 0);
        // Clears what the pending row set while the page still exists, before cleanup takes the
        // probe down.
        note().pending_snapshot.reset();
    }

    // ----- Opening the block picker.

    void the_picker_opens_at_the_anchor()
    {
        // A 28 px square such as a toolbar button would give; its centre is (334, 44) in window
        // coordinates.
        const QRectF anchor(320, 30, 28, 28);
        show_editor_commands(w(), false, anchor, probe->window());
        settle();
        block_picker::BlockPicker* picker = open_picker();
        QVERIFY(picker);
        QCOMPARE(picker->window()->windowTitle(), QStringLiteral("Wstaw blok"));
        QVERIFY(!picker->task_page);
        // The picker carries the generation of the page it was opened for.
        QCOMPARE(picker->generation, note().generation);
        QVERIFY(picker->input->hasFocus() || QApplication::focusWidget() == picker->input);
        // The popover fits its size round the arrow next to the anchor.
        const QRect frame = picker->window()->geometry();
        // The popover's geometry is in screen coordinates, so the anchor has to be mapped to them
        // before the two are compared.
        const QPoint anchor_centre = probe->window().mapToGlobal(anchor.center().toPoint());
        QVERIFY(qAbs(frame.center().x() - anchor_centre.x()) < 200);
        // At least 336 × 390, with less than 40 px added in each direction.
        QVERIFY(frame.width() >= 336 && frame.width() < 336 + 40);
        QVERIFY(frame.height() >= 390 && frame.height() < 390 + 40);
    }

    void a_menu_request_opens_at_a_point_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("opens");
        // The visual row changes nothing and relies on the mode that init leaves.
        QTest::newRow("visual") << "visual" << true;
        QTest::newRow("split") << "split" << true;
        QTest::newRow("markdown") << "markdown" << false;
        // Refused by the toolbar's state in show_web_commands; show_editor_commands does not look
        // at whether the notebook is writable.
        QTest::newRow("read-only") << "read-only" << false;
    }
    void a_menu_request_opens_at_a_point()
    {
        QFETCH(QString, mode);
        QFETCH(bool, opens);
        if (mode == "split")
            w().pages.mode = EditorMode::Split;
        if (mode == "markdown")
            w().pages.mode = EditorMode::Markdown;
        if (mode == "read-only")
            w().session->set_writable(false);
        show_web_commands(w(), QPointF(250, 140), probe->window());
        settle();
        QCOMPARE(open_picker() != nullptr, opens);
    }

    void the_picker_stays_shut_data()
    {
        QTest::addColumn<QString>("why");
        QTest::addColumn<bool>("task");
        QTest::newRow("note: markdown mode") << "markdown" << false;
        QTest::newRow("note: not ready") << "unready" << false;
        QTest::newRow("note: dialog open") << "dialog" << false;
        QTest::newRow("task: markdown description") << "task markdown" << true;
        // Split mode shuts the task page's picker, although the menu request test opens the note
        // page's picker in that mode.
        QTest::newRow("task: split description") << "task split" << true;
        QTest::newRow("task: no page") << "no task page" << true;
    }
    void the_picker_stays_shut()
    {
        QFETCH(QString, why);
        QFETCH(bool, task);
        // The task page is live in the other rows, so a shut picker there comes from the cause
        // under test and not from a missing page.
        if (why != "no task page")
            probe->make_live(SnapshotPage::Task);
        if (why == "markdown")
            w().pages.mode = EditorMode::Markdown;
        if (why == "unready")
            note().ready = false;
        if (why == "dialog")
            modal::open(&probe->window(), modal::Options {}, [](QWidget* m) { return new QLabel("x", m); });
        if (why == "task markdown")
            w().inspector.description_mode = EditorMode::Markdown;
        if (why == "task split")
            w().inspector.description_mode = EditorMode::Split;
        show_editor_commands(w(), task, QRectF(10, 10, 0, 0), probe->window());
        settle();
        QVERIFY(!open_picker());
    }

    void the_task_picker_serves_the_task_page()
    {
        probe->make_live(SnapshotPage::Task);
        // A number set by hand, so that the picker's generation can be traced back to the task
        // page.
        task_page(w())->generation = 5;
        show_editor_commands(w(), true, QRectF(10, 10, 0, 0), probe->window());
        settle();
        block_picker::BlockPicker* picker = open_picker();
        QVERIFY(picker);
        QVERIFY(picker->task_page);
        QCOMPARE(picker->generation, std::uint64_t(5));
        // Nothing has been typed, so this is the length of the task page's unfiltered list.
        QCOMPARE(picker->matches.size(), std::size_t(10));
    }
};

// The runner's main sees only this function, because the class is defined in this source file. For
// the same reason the moc output has to be included below: it holds the code that Q_OBJECT
// declares.
std::unique_ptr<QObject> make_toolbar_test() { return std::make_unique<ToolbarTest>(); }

#include "toolbar_test.moc"
