// The conflict dialog on the offscreen platform: its sizes, the buttons of
// each state, the line rows and the result input, over a real notebook
// whose file was rewritten behind the session.
#include "tavrik_desktop/workspace/conflict/view/conflict_view.h"

#include "fixture.h"

#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"

#include <QtCore/QAbstractItemModel>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;

namespace {

// Runs several passes because handling one event can post another. Deferred deletions are sent
// explicitly at the end, since processEvents alone may leave them waiting for the outer event
// loop.
void settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Finds the dialog by its named child among the visible top-level windows. A dialog that is closed
// but not yet deleted is hidden and so counts as gone; null means that none is open.
QWidget* dialog_of(QWidget* owner)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != owner && top->isVisible() && top->findChild<QWidget*>(QStringLiteral("conflict-dialog")))
            return top;
    return nullptr;
}

QStringList visible_buttons(QWidget* dialog)
{
    QStringList names;
    // Visibility is taken relative to the dialog, so a button inside a hidden container is left
    // out as well. Buttons without an object name are skipped.
    for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->isVisibleTo(dialog) && !button->objectName().isEmpty())
            names << button->objectName();
    // Sorted, so the expected lists are alphabetical and do not depend on the order in which the
    // buttons were created.
    names.sort();
    return names;
}

} // namespace

class ConflictViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // Handed to each workspace a test builds; init makes a new set for every test.
    std::shared_ptr<Fakes> fakes;
    // The notebook's folder inside the scratch area, used to write and read the files directly.
    std::filesystem::path root;
    std::unique_ptr<QWidget> owner;

    // Opens the document, puts `mine` in the editor and `disk` in the file, and then saves. The
    // order matters: the file has to change after the session has read it, or the save would have
    // nothing to conflict with. The save is expected to fail, which leaves the workspace in the
    // state the dialog is opened on.
    std::unique_ptr<Workspace> in_conflict(const char* path, const std::string& mine, const std::string& disk)
    {
        auto w = main_window(fakes, root);
        navigation::navigate(*w, document(path));
        w->session->set_merge_on_save(false);
        // The plain editor takes notes only; a canvas's text is set as the board does.
        const_cast<tavrik_core::EditorSession&>(*w->session->editor()).set_text(mine);
        Scratch::write(root / path, disk);
        // QVERIFY returns without a value when it fails, which this function could not do, so it
        // sits in a lambda. A failure is recorded, but the function still goes on and returns the
        // workspace.
        [&] { QVERIFY(!save(*w)); }();
        return w;
    }

private slots:
    // Runs before each test, so every one starts with untouched files and a visible owner.
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        root = scratch->notebook("Notes", { { "Plan.md", "a\nb\n" }, { "Board.canvas", "{\"nodes\":[],\"edges\":[]}" } });
        owner = std::make_unique<QWidget>();
        owner->resize(1280, 800);
        owner->show();
    }
    // Runs after each test, also one that stopped at a failed check with its dialog still open.
    // The test's local workspace is already destroyed by then. Events are settled before the owner
    // goes, so that the closing finishes while the owner still exists.
    void cleanup()
    {
        if (QWidget* dialog = dialog_of(owner.get()))
            modal::close(dialog);
        settle();
        owner.reset();
    }

    // The disk version only adds "c", so the comparison has three rows: "a" and "b" shared and
    // checked, "c" from the disk and unchecked. The first result is therefore exactly the text of
    // mine.
    void opens_small_then_grows_when_compared()
    {
        auto w = in_conflict("Plan.md", "a\nb\n", "a\nb\nc\n");
        conflict::view::open_conflict(*w, *owner);
        QWidget* dialog = dialog_of(owner.get());
        QVERIFY(dialog);
        QCOMPARE(dialog->size(), QSize(690, 235));
        // The expected texts are Polish, so the test depends on that language being active.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Dokument zmienił się na dysku"));
        QCOMPARE(visible_buttons(dialog), (QStringList { "cancel", "compare", "keep-both", "keep-disk", "keep-mine" }));
        QCOMPARE(dialog->findChild<QLabel*>("conflict-path")->text(), QStringLiteral("Plan.md"));

        // A second opening while one is open opens nothing.
        conflict::view::open_conflict(*w, *owner);
        settle();

        QTest::mouseClick(dialog->findChild<QPushButton*>("compare"), Qt::LeftButton);
        settle();
        QCOMPARE(dialog->size(), QSize(690, 570));
        QCOMPARE(visible_buttons(dialog), (QStringList { "cancel", "keep-selected" }));
        auto* lines = dialog->findChild<QListView*>("conflict-lines");
        QAbstractItemModel* model = lines->model();
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("c"));
        // The same number as the list's ELEMENT_ID_ROLE, written out here; the two must change
        // together.
        QCOMPARE(model->index(2, 0).data(Qt::UserRole + 1).toString(), QStringLiteral("conflict-line-2"));
        QCOMPARE(model->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(model->index(2, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        auto* result = dialog->findChild<QPlainTextEdit*>("conflict-result");
        QCOMPARE(result->toPlainText(), QStringLiteral("a\nb\n"));

        // A click on a row toggles it; the result follows.
        lines->resize(600, 200);
        // Forces the layout at the new size, so that visualRect gives the row's real place for the
        // click.
        lines->doItemsLayout();
        const QRect row = lines->visualRect(model->index(2, 0));
        // Hits the middle of the row, away from the check box, and so also shows that the whole
        // row toggles.
        QTest::mouseClick(lines->viewport(), Qt::LeftButton, {}, row.center());
        QCOMPARE(model->index(2, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(result->toPlainText(), QStringLiteral("a\nb\nc\n"));

        // A toggle replaces the user's own edits.
        result->setPlainText(QStringLiteral("by hand"));
        model->setData(model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
        // The result is built again from the choices: "a" is now off, "b" was on from the start
        // and "c" was switched on by the click. Nothing of "by hand" remains.
        QCOMPARE(result->toPlainText(), QStringLiteral("b\nc\n"));

        QTest::mouseClick(dialog->findChild<QPushButton*>("keep-selected"), Qt::LeftButton);
        settle();
        QVERIFY(!dialog_of(owner.get()));
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("b\nc\n"));
        // A completed save also clears the pending conflict, unlike a cancelled dialog.
        QVERIFY(!w->save_conflict);
    }

    // Row 0 is "x" from mine and row 1 is "y" from the disk. The disk line ends in "\r\n", so this
    // also covers both conversions: the list shows "y" without its break and the result holds
    // "y\n".
    void edits_of_the_result_are_saved()
    {
        auto w = in_conflict("Plan.md", "x\n", "y\r\n");
        conflict::view::open_conflict(*w, *owner);
        QWidget* dialog = dialog_of(owner.get());
        QTest::mouseClick(dialog->findChild<QPushButton*>("compare"), Qt::LeftButton);
        settle();
        QAbstractItemModel* model = dialog->findChild<QListView*>("conflict-lines")->model();
        QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("y"));
        auto* result = dialog->findChild<QPlainTextEdit*>("conflict-result");
        model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole);
        model->setData(model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
        QCOMPARE(result->toPlainText(), QStringLiteral("y\n"));
        // Edited after the last toggle, since a later toggle would replace it. The file must then
        // hold this text and not the chosen lines.
        result->setPlainText(QStringLiteral("merged\n"));
        QTest::mouseClick(dialog->findChild<QPushButton*>("keep-selected"), Qt::LeftButton);
        settle();
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("merged\n"));
    }

    // Changes the editor's text after the comparison was made, so the chosen lines no longer
    // belong to the current text and keeping them must be refused.
    void a_failure_shows_in_the_dialog_and_returns_to_the_first_state()
    {
        auto w = in_conflict("Plan.md", "a\nb\n", "a\nc\n");
        conflict::view::open_conflict(*w, *owner);
        QWidget* dialog = dialog_of(owner.get());
        QTest::mouseClick(dialog->findChild<QPushButton*>("compare"), Qt::LeftButton);
        settle();
        w->session->update_editor_text("a\nnewer\n");
        QTest::mouseClick(dialog->findChild<QPushButton*>("keep-selected"), Qt::LeftButton);
        settle();
        QCOMPARE(dialog_of(owner.get()), dialog);
        // The first state's buttons come back, but the window keeps its compared height instead of
        // shrinking to 235.
        QCOMPARE(dialog->size(), QSize(690, 570));
        QCOMPARE(visible_buttons(dialog), (QStringList { "cancel", "compare", "keep-both", "keep-disk", "keep-mine" }));
        auto* error = dialog->findChild<QLabel*>("conflict-error");
        QVERIFY(error->isVisibleTo(dialog));
        QCOMPARE(error->text(), QStringLiteral("Treść w edytorze uległa zmianie. Porównaj wersje ponownie."));
        // The refused save must leave the disk version as it was.
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("a\nc\n"));

        QTest::mouseClick(dialog->findChild<QPushButton*>("cancel"), Qt::LeftButton);
        settle();
        QVERIFY(!dialog_of(owner.get()));
        // Cancelling only closes the dialog; the conflict stays pending.
        QVERIFY(w->save_conflict);
    }

    // Both versions have 6000 lines and differ only at index 5990. The comparison then has 6001
    // rows: 5990 is the line of mine, 5991 the disk's line, and the shared lines after them sit
    // one row lower than in the files.
    void a_long_result_fills_in_slices_and_follows_toggles_meanwhile()
    {
        std::string mine, disk;
        for (int i = 0; i < 6000; ++i) {
            mine += "line " + std::to_string(i) + " with a few more words\n";
            disk += i == 5990 ? std::string("changed on disk\n") : "line " + std::to_string(i) + " with a few more words\n";
        }
        auto w = in_conflict("Plan.md", mine, disk);
        conflict::view::open_conflict(*w, *owner);
        QWidget* dialog = dialog_of(owner.get());
        QTest::mouseClick(dialog->findChild<QPushButton*>("compare"), Qt::LeftButton);
        auto* result = dialog->findChild<QPlainTextEdit*>("conflict-result");
        // No settle before this check: processing events could let the filling finish. The input
        // is read-only while it fills, which is how the test tells the two phases apart.
        QVERIFY(result->isReadOnly());
        QAbstractItemModel* model = dialog->findChild<QListView*>("conflict-lines")->model();
        // The disk line in place of mine, while the input is still filling.
        model->setData(model->index(5991, 0), Qt::Checked, Qt::CheckStateRole);
        model->setData(model->index(5990, 0), Qt::Unchecked, Qt::CheckStateRole);
        // Keeps the event loop running until the input can be edited, or fails when the macro's
        // timeout ends.
        QTRY_VERIFY(!result->isReadOnly());
        std::string expected = mine;
        const std::string old_line = "line 5990 with a few more words\n";
        // Builds the expected text from mine by exchanging the one line, which matches the two
        // toggles made during the filling.
        expected.replace(expected.find(old_line), old_line.size(), "changed on disk\n");
        QCOMPARE(result->toPlainText().toStdString(), expected);
        // Filled: a toggle edits the one line in place.
        model->setData(model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
        // Row 0 is off, so the expected text starts after the first break. There is no wait here:
        // the edit has to be in place when setData returns.
        QCOMPARE(result->toPlainText().toStdString(), expected.substr(expected.find('\n') + 1));
    }

    // The two texts differ, yet "compare" is missing from the buttons; the choices that keep whole
    // versions remain.
    void a_canvas_offers_no_comparison()
    {
        auto w = in_conflict("Board.canvas", "{\"nodes\":[],\"edges\":[],\"x\":1}", "{\"edges\":[],\"nodes\":[]}");
        conflict::view::open_conflict(*w, *owner);
        QWidget* dialog = dialog_of(owner.get());
        QVERIFY(dialog);
        QCOMPARE(visible_buttons(dialog), (QStringList { "cancel", "keep-both", "keep-disk", "keep-mine" }));
    }

    // The workspace is never navigated to a document. Settling first gives a delayed opening the
    // chance to appear before the check.
    void nothing_opens_without_a_document()
    {
        auto w = main_window(fakes, root);
        conflict::view::open_conflict(*w, *owner);
        settle();
        QVERIFY(!dialog_of(owner.get()));
    }
};

// Supplies main with a QApplication and runs the private slots as tests. The class is declared in
// a source file, so its generated moc code has to be included below.
QTEST_MAIN(ConflictViewTest)
#include "conflict_view_test.moc"
