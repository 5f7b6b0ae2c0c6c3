/*
 * Drives the real palette with keys and clicks over a workspace of fake pages and checks what
 * those pages receive. init() gives a fresh probe with a live note page; a test opens the palette
 * through open_for(), acts on it, and reads the scripts, focus and visibility from the page's
 * record. Closing a palette and reaching its page take turns of the event loop, so settle() stands
 * between an action and the checks that depend on it. Rows are found by object name, which carries
 * the table index.
 */
#include "tavrik_desktop/workspace/web_editor/block_picker.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/document_tools/link_picker.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "gate_probe.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <memory>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor;
using namespace tavrik_desktop::workspace::web_editor::block_picker;
namespace modal = tavrik_desktop::modal;

namespace {

// One turn is not enough, because an event handled in one may post work for the next, such as the
// timer that focuses the field or the callback after closing.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The first T inside a visible top level window, or null. A palette that is hidden but not yet
// deleted therefore counts as closed.
template<typename T>
T* open_modal()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (auto* found = top->findChild<T*>())
                return found;
    return nullptr;
}

// The table indexes of the rows shown, in order.
std::vector<std::size_t> rows(const BlockPicker& picker)
{
    std::vector<std::size_t> out;
    // Indexes without a row, such as the document link on a task page, are passed over.
    // isVisibleTo() asks about the row within the picker, so the state of the window around it
    // does not matter.
    for (std::size_t i = 0; i < BLOCKS.size(); ++i)
        if (auto* shown = picker.findChild<QPushButton*>(QStringLiteral("insert-block-%1").arg(i));
            shown && shown->isVisibleTo(&picker))
            out.push_back(i);
    return out;
}

// Finds hidden rows too; null means that the row was never made for this page.
QPushButton* row(const BlockPicker& picker, std::size_t index)
{
    return picker.findChild<QPushButton*>(QStringLiteral("insert-block-%1").arg(index));
}

} // namespace

// The probe is replaced for each test, data rows included, so no record or generation carries over
// from one to the next.
class PickerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<web_editor::testing::GateProbe> probe;

    // The page must be live, since its generation is read here. The pointer comes from the visible
    // windows and not from open(), so a palette that failed to show gives null.
    BlockPicker* open_for(bool task)
    {
        WebEditor* page = task ? task_page(probe->workspace()) : note_page(probe->workspace());
        open(probe->workspace(), task, page->generation, QRectF(300, 40, 28, 28), probe->window());
        settle();
        return open_modal<BlockPicker>();
    }

private slots:
    void init()
    {
        probe = std::make_unique<web_editor::testing::GateProbe>();
        probe->window().show();
        probe->make_live(SnapshotPage::Note);
        // insert() places a page again only if it has bounds. The note page gets some here and the
        // task page does not, which is why the visibility is checked for notes alone.
        note_page(probe->workspace())->placed_bounds = Bounds { 200, 100, 500, 400 };
    }
    void cleanup()
    {
        // A failed check leaves its test at once, so the language is put back here as well. The
        // modal is closed and its pending work run while the workspace still exists; the second
        // round handles what deleting the probe leaves behind.
        tavrik_desktop::locale::set(false);
        modal::close(&probe->window());
        settle();
        probe.reset();
        settle();
    }

    // The opening state: a title, a field ready for typing, all 11 blocks shown and the first one
    // highlighted.
    void opens_as_a_popover_with_the_field_focused()
    {
        BlockPicker* picker = open_for(false);
        QVERIFY(picker);
        QCOMPARE(picker->window()->windowTitle(), QStringLiteral("Wstaw blok"));
        QCOMPARE(picker->input->placeholderText(), QStringLiteral("Szukaj bloku…"));
        QCOMPARE(picker->matches.size(), std::size_t(11));
        QCOMPARE(rows(*picker).size(), std::size_t(11));
        QVERIFY(QApplication::focusWidget() == picker->input || picker->input->hasFocus());
        QCOMPARE(row(*picker, 0)->height(), 33);
        QCOMPARE(row(*picker, 0)->text(), QStringLiteral("Link do dokumentu"));
        // The highlighted row alone carries the Enter cap.
        QVERIFY(row(*picker, 0)->property("selected").toBool());
        QVERIFY(!row(*picker, 1)->property("selected").toBool());
        QStringList hints;
        for (auto* label : picker->findChild<QWidget*>("block-picker-footer")->findChildren<QLabel*>())
            hints << label->text();
        // hint_row() creates the caps before their text, and the labels are found in that order.
        QCOMPARE(hints, QStringList({ "↑", "↓", "Wybierz", "↵", "Wstaw", "Esc", "Zamknij" }));
        // One palette at a time.
        QVERIFY(!open(probe->workspace(), false, 1, QRectF(), probe->window()));
    }

    // The texts are translated while the palette is built, so the language is set before opening.
    // The Polish word "tabela" occurs in no English label and leads to the empty list.
    void the_texts_follow_the_language()
    {
        tavrik_desktop::locale::set(true);
        BlockPicker* picker = open_for(false);
        QVERIFY(picker);
        QCOMPARE(picker->window()->windowTitle(), QStringLiteral("Insert block"));
        QCOMPARE(picker->input->placeholderText(), QStringLiteral("Search for a block…"));
        QTest::keyClicks(picker->input, "tabela");
        QCOMPARE(picker->findChild<QLabel*>("block-commands-empty")->text(), QStringLiteral("No matching blocks"));
        tavrik_desktop::locale::set(false);
    }

    // Ten of the 11 blocks remain. The others keep their table indexes, so the gap is at 0 and
    // nothing moves up.
    void the_task_palette_has_no_document_link()
    {
        probe->make_live(SnapshotPage::Task);
        BlockPicker* picker = open_for(true);
        QVERIFY(picker);
        QCOMPARE(picker->matches.size(), std::size_t(10));
        QVERIFY(!row(*picker, 0));
    }

    // Follows selected through steps, a new search, both wraps and an empty result.
    void keys_move_round_the_matches()
    {
        BlockPicker* picker = open_for(false);
        QVERIFY(picker);
        QTest::keyClick(picker->input, Qt::Key_Down);
        QTest::keyClick(picker->input, Qt::Key_Down);
        QCOMPARE(picker->selected, std::size_t(2));
        // Typing narrows the list from 11 to the two lists and takes the highlight from 2 back to
        // 0.
        QTest::keyClicks(picker->input, "lista");
        QCOMPARE(picker->matches, std::vector<std::size_t>({ 4, 5 }));
        QCOMPARE(picker->selected, std::size_t(0));
        QCOMPARE(picker->scroll->verticalScrollBar()->value(), 0);
        // From 0 of two matches a step up gives (-1 % 2 + 2) % 2 = 1, which is table row 5; the
        // step down then wraps to 0.
        QTest::keyClick(picker->input, Qt::Key_Up);
        QCOMPARE(picker->selected, std::size_t(1));
        QVERIFY(row(*picker, 5)->property("selected").toBool());
        QCOMPARE(rows(*picker), std::vector<std::size_t>({ 4, 5 }));
        QTest::keyClick(picker->input, Qt::Key_Down);
        QCOMPARE(picker->selected, std::size_t(0));
        // The keys never reach the field.
        QCOMPARE(picker->input->text(), QStringLiteral("lista"));
        QCOMPARE(picker->input->cursorPosition(), 5);

        // The field now reads "listazzz", which no label contains. The arrows and Enter must leave
        // the palette open and the page untouched.
        QTest::keyClicks(picker->input, "zzz");
        QVERIFY(picker->matches.empty());
        auto* none = picker->findChild<QLabel*>("block-commands-empty");
        QVERIFY(none && none->isVisibleTo(picker));
        QCOMPARE(none->text(), QStringLiteral("Brak pasujących bloków"));
        QTest::keyClick(picker->input, Qt::Key_Up);
        QTest::keyClick(picker->input, Qt::Key_Down);
        QTest::keyClick(picker->input, Qt::Key_Return);
        settle();
        QCOMPARE(picker->selected, std::size_t(0));
        QCOMPARE(open_modal<BlockPicker>(), picker);
        QVERIFY(probe->record(SnapshotPage::Note).scripts.empty());
    }

    // One step up from the first row wraps to the last, position 10, the furthest the list can
    // have to scroll.
    void the_list_scrolls_to_the_highlight()
    {
        BlockPicker* picker = open_for(false);
        QVERIFY(picker);
        QTest::keyClick(picker->input, Qt::Key_Up);
        settle();
        QCOMPARE(picker->selected, std::size_t(10));
        QScrollBar* bar = picker->scroll->verticalScrollBar();
        // Where all the rows fit, the bar has no range and there is nothing to scroll.
        QVERIFY(bar->maximum() == 0 || bar->value() > 0);
        // A space still matches all blocks, but the text has changed, so the list returns to its
        // top.
        QTest::keyClicks(picker->input, " ");
        QCOMPARE(bar->value(), 0);
    }

    // Ctrl with Enter is swallowed and the palette stays; Escape closes it. Neither sends a
    // script.
    void ctrl_enter_and_escape_insert_nothing()
    {
        BlockPicker* picker = open_for(false);
        QVERIFY(picker);
        QTest::keyClick(picker->input, Qt::Key_Return, Qt::ControlModifier);
        settle();
        QCOMPARE(open_modal<BlockPicker>(), picker);
        QTest::keyClick(picker->input, Qt::Key_Escape);
        settle();
        QVERIFY(!open_modal<BlockPicker>());
        QVERIFY(!modal::is_open(&probe->window()));
        QVERIFY(probe->record(SnapshotPage::Note).scripts.empty());
    }

    void a_block_closes_the_palette_then_reaches_its_page_data()
    {
        QTest::addColumn<bool>("task");
        QTest::addColumn<bool>("by_key");
        QTest::newRow("note page, click") << false << false;
        QTest::newRow("note page, enter") << false << true;
        QTest::newRow("task page, click") << true << false;
    }
    // Takes one block the whole way, from the search to the script run in the page, by click or by
    // Enter.
    void a_block_closes_the_palette_then_reaches_its_page()
    {
        QFETCH(bool, task);
        QFETCH(bool, by_key);
        if (task)
            probe->make_live(SnapshotPage::Task);
        const SnapshotPage target = task ? SnapshotPage::Task : SnapshotPage::Note;
        BlockPicker* picker = open_for(task);
        QVERIFY(picker);
        // "tab" is found in "Tabela" alone. Its index is 8 on both kinds of page, as the task page
        // leaves out a row without renumbering.
        QTest::keyClicks(picker->input, "tab");
        QCOMPARE(picker->matches, std::vector<std::size_t>({ 8 }));
        web_editor::testing::PageRecord& record = probe->record(target);
        if (by_key)
            QTest::keyClick(picker->input, Qt::Key_Return);
        else
            QTest::mouseClick(row(*picker, 8), Qt::LeftButton);
        // The palette is gone before the page hears of it.
        QVERIFY(!modal::is_open(&probe->window()));
        // The command is held back until the event loop turns, so nothing has been sent although
        // the modal is closed already.
        QVERIFY(record.scripts.empty());
        settle();
        QCOMPARE(record.scripts, std::vector<std::string>({ "window.tavrikEditor.runCommand(\"table\");" }));
        QCOMPARE(record.focused, 1);
        if (!task) {
            // Placed again at its bounds, which shows the ready page.
            QCOMPARE(record.visibility, std::vector<bool>({ true }));
            QVERIFY(note_page(probe->workspace())->visible);
        }
        // The other page must not hear of the block, which would show a mix-up of the task flag.
        QVERIFY(probe->record(task ? SnapshotPage::Note : SnapshotPage::Task).scripts.empty());
    }

    void a_page_that_moved_on_gets_nothing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("new generation") << "generation";
        QTest::newRow("not ready") << "ready";
        QTest::newRow("gone") << "gone";
    }
    // Changes the page between opening and choosing. Each change trips another part of the test in
    // insert(): a generation one higher, a page no longer ready, or no page at all.
    void a_page_that_moved_on_gets_nothing()
    {
        QFETCH(QString, change);
        BlockPicker* picker = open_for(false);
        QVERIFY(picker);
        WebEditor* page = note_page(probe->workspace());
        if (change == "generation")
            ++page->generation;
        if (change == "ready")
            page->ready = false;
        if (change == "gone")
            probe->workspace().pages.note.reset();
        // The palette closes in all three cases; it is the command that is dropped.
        QTest::mouseClick(row(*picker, 6), Qt::LeftButton);
        settle();
        QVERIFY(!modal::is_open(&probe->window()));
        if (change != "gone")
            QVERIFY(probe->record(SnapshotPage::Note).scripts.empty());
    }

    // Row 0 leads to a second modal opened from the callback of the first, so the link picker has
    // to be up after the palette has gone, with no script sent.
    void the_document_link_opens_the_link_picker()
    {
        BlockPicker* picker = open_for(false);
        QVERIFY(picker);
        QTest::mouseClick(row(*picker, 0), Qt::LeftButton);
        settle();
        QVERIFY(!open_modal<BlockPicker>());
        auto* links = open_modal<document_tools::LinkPicker>();
        QVERIFY(links);
        QCOMPARE(links->window()->windowTitle(), QStringLiteral("Link do dokumentu"));
        QVERIFY(probe->record(SnapshotPage::Note).scripts.empty());
    }
};

// The class is defined in this source, so main() gets it through a factory as a plain QObject.
std::unique_ptr<QObject> make_picker_test() { return std::make_unique<PickerTest>(); }

#include "picker_test.moc"
