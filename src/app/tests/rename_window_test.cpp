// The running program renaming a folder from its sidebar row's menu while a
// note is open in the plain editor: the notes are read for the links off the
// UI thread, the note is typed into meanwhile (a link into the folder among
// the keys), and once the move is written the sidebar shows the new name,
// the other notes' links and the typed link point into it, and every key is
// in the file. The open note, renamed, is typed into while the move is on
// its way to the disk, which the UI thread leaves to the executor. A quit
// while the notes are read leaves the notebook as it was. The files on disk
// are the oracle.
#include "program.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/workspace/editor_mode.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/view/sidebar/model.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_platform/fault_injection.h"

#include <QtCore/QThreadPool>
#include <QtGui/QTextCursor>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

using namespace tavrik_desktop;
using app::testing::Program;

namespace {

// The note opened in the split mode, the plain source focused with the
// caret at its end; null when it does not come.
QPlainTextEdit* source_of(Program& program, const QString& path)
{
    workspace::Workspace& w = program.workspace();
    workspace::select_editor_mode(w, preferences::EditorMode::Split);
    program.window()->resize(900, 800);
    if (!program.open(path))
        return nullptr;
    if (!w.sidebar.visible)
        w.toggle_sidebar();
    QPlainTextEdit* source = nullptr;
    if (!Program::wait_for([&] {
            source = program.shown<QPlainTextEdit>("note-source-input");
            return source && source->document()->isUndoRedoEnabled() && !source->isReadOnly();
        }))
        return nullptr;
    return source;
}

void caret_to_end(Program& program, QPlainTextEdit* source)
{
    Program::click(source->viewport());
    Program::wait_for([&] { return program.focused() == source; });
    QTextCursor end(source->document());
    end.movePosition(QTextCursor::End);
    source->setTextCursor(end);
}

// A folder whose note another note links to, and a note to type into.
const Program::Files LINKED_FOLDER = { { "Plan.md", "# Plan\n[Week](Projects/Week.md)\n" },
    { "Projects/Week.md", "# Week\n" }, { "Inbox.md", "# Inbox\n" } };

// Opens the folder row's menu, chooses the rename and types `name` into the
// form, which it confirms with Enter; false when a step does not come.
bool rename_from_menu(Program& program, const QString& row, const QString& name)
{
    if (!Program::wait_for([&] { return program.click_sidebar_row(row, Qt::RightButton); }))
        return false;
    if (!Program::wait_for([&] {
            return Program::choose_menu_item(QStringLiteral("entry-menu"), { QStringLiteral("Zmień nazwę"), QStringLiteral("Rename") });
        }))
        return false;
    QLineEdit* input = nullptr;
    if (!Program::wait_for([&] {
            for (QWidget* top : program.other_windows())
                if (top->objectName() == QStringLiteral("file-form") || top->findChild<QWidget*>(QStringLiteral("file-form")))
                    for (QLineEdit* edit : top->findChildren<QLineEdit*>())
                        if (edit->isVisible())
                            input = edit;
            return input != nullptr && program.focused() == input;
        }))
        return false;
    input->selectAll();
    program.type(name);
    program.key(Qt::Key_Return);
    return Program::wait_for([&] { return program.other_windows().empty(); });
}

} // namespace

class RenameWindowTest : public QObject {
    Q_OBJECT

private slots:
    void a_folder_renamed_while_its_notes_are_read_keeps_what_was_typed()
    {
        Program program(LINKED_FOLDER);
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        const auto held = program.hold_relocations();
        QPlainTextEdit* source = source_of(program, QStringLiteral("Inbox.md"));
        QVERIFY(source);

        QVERIFY(rename_from_menu(program, QStringLiteral("Projects"), QStringLiteral("Work")));
        QVERIFY(Program::wait_for([&] { return held->size() == 1; }));
        QVERIFY(std::filesystem::exists(program.notebook() / "Projects" / "Week.md"));

        // Keys while the notes are read, saved by the autosave or the move.
        caret_to_end(program, source);
        program.type(QStringLiteral("See [the week](Projects/Week.md) typed."));
        held->let_go();

        QVERIFY(Program::wait_for([&] { return program.shows_sidebar_row(QStringLiteral("Work")); }));
        QVERIFY(!program.shows_sidebar_row(QStringLiteral("Projects")));
        QVERIFY(Program::wait_for([&] {
            return program.file("Inbox.md") == "# Inbox\nSee [the week](Work/Week.md) typed.";
        }));
        // The other notes' links follow once the window is done with the move.
        QVERIFY(Program::wait_for([&] { return !w.file_relocation.pending; }));
        QVERIFY(!std::filesystem::exists(program.notebook() / "Projects"));
        QCOMPARE(program.file("Work/Week.md"), std::string("# Week\n"));
        QCOMPARE(program.file("Plan.md"), std::string("# Plan\n[Week](Work/Week.md)\n"));
        QCOMPARE(w.error, std::optional<std::string>());
        QVERIFY(!std::filesystem::exists(program.notebook() / ".tavrik" / "pending"));
    }

    void the_open_note_renamed_while_typed_into_keeps_every_key()
    {
        Program program({ { "Plan.md", "# Plan\n[Inbox](Inbox.md)\n" }, { "Inbox.md", "# Inbox\n" } });
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        const auto held = program.hold_relocations();
        QPlainTextEdit* source = source_of(program, QStringLiteral("Inbox.md"));
        QVERIFY(source);
        caret_to_end(program, source);
        program.type(QStringLiteral("before "));

        // The UI thread flushes nothing from the confirmation to the new
        // name: the save, the record and the move are the executor's.
        std::atomic<int> ui_flushes = 0;
        tavrik_platform::ScopedFault counting(tavrik_platform::FaultPoint::Sync, [&ui_flushes] {
            ++ui_flushes;
            return 0;
        });
        QVERIFY(rename_from_menu(program, QStringLiteral("Inbox.md"), QStringLiteral("Month")));
        QVERIFY(Program::wait_for([&] { return held->size() == 1; }));
        held->let_go_held();
        // The save and the move held on their way to the disk; keys meanwhile.
        QVERIFY(Program::wait_for([&] { return held->size() == 1; }));
        QVERIFY(std::filesystem::exists(program.notebook() / "Inbox.md"));
        caret_to_end(program, source);
        program.type(QStringLiteral("during [Plan](Plan.md)"));
        held->let_go();

        QVERIFY(Program::wait_for([&] { return program.shows_sidebar_row(QStringLiteral("Month.md")); }));
        QCOMPARE(ui_flushes.load(), 0);
        QVERIFY(!program.shows_sidebar_row(QStringLiteral("Inbox.md")));
        QVERIFY(Program::wait_for([&] { return !w.file_relocation.pending; }));
        QVERIFY(w.session->editor());
        QCOMPARE(QString::fromStdString(w.session->editor()->document.path().text()), QStringLiteral("Month.md"));
        // Every key in the renamed file, those typed during the move too,
        // and the other note's link following.
        Program::wait_for([&] { return program.file("Month.md") == "# Inbox\nbefore during [Plan](Plan.md)"; });
        QCOMPARE(QString::fromStdString(program.file("Month.md")), QStringLiteral("# Inbox\nbefore during [Plan](Plan.md)"));
        // The editor, shown anew for the new name, shows them too.
        source = program.shown<QPlainTextEdit>("note-source-input");
        QVERIFY(source);
        QCOMPARE(source->toPlainText(), QStringLiteral("# Inbox\nbefore during [Plan](Plan.md)"));
        QVERIFY(!std::filesystem::exists(program.notebook() / "Inbox.md"));
        QCOMPARE(program.file("Plan.md"), std::string("# Plan\n[Inbox](Month.md)\n"));
        QCOMPARE(w.error, std::optional<std::string>());
    }

    void a_quit_while_the_notes_are_read_leaves_the_notebook_as_it_was()
    {
        Program program(LINKED_FOLDER);
        workspace::reset_finish_for_tests();
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        const auto held = program.hold_relocations();
        QPlainTextEdit* source = source_of(program, QStringLiteral("Inbox.md"));
        QVERIFY(source);
        QVERIFY(rename_from_menu(program, QStringLiteral("Projects"), QStringLiteral("Work")));
        QVERIFY(Program::wait_for([&] { return held->size() == 1; }));
        caret_to_end(program, source);
        program.type(QStringLiteral("typed"));

        program.action(Action::Quit)->trigger();
        QVERIFY(Program::wait_for([&] { return workspace::finish_done(); }));
        held->let_go();
        // The preparation ends with no window to answer: nothing moves.
        QVERIFY(tavrik_desktop::background::pool().waitForDone(app::testing::PATIENCE_MS));
        QCoreApplication::processEvents();
        QCOMPARE(program.file("Inbox.md"), std::string("# Inbox\ntyped"));
        QCOMPARE(program.file("Projects/Week.md"), std::string("# Week\n"));
        QCOMPARE(program.file("Plan.md"), std::string("# Plan\n[Week](Projects/Week.md)\n"));
        QVERIFY(!std::filesystem::exists(program.notebook() / "Work"));
        workspace::reset_finish_for_tests();
    }
};

TAVRIK_PROGRAM_TEST_MAIN(RenameWindowTest)
#include "rename_window_test.moc"
