// The running program's window on notes that cannot be saved as usual: a
// note whose file is read-only opens read-only and says so; a note whose
// save starts failing while the user types asks what to do when the window
// closes, and keeps the text until the user chooses; a note whose task file
// is damaged saves, names that file and lets the user go to another note.
// Notes are opened by clicks on their sidebar rows, keys are typed into the
// page, the window closes through its close event, and the files on disk
// are the oracle.
#include "program.h"

#include "tavrik_common/digest.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <filesystem>

using namespace tavrik_desktop;
using app::testing::Program;
namespace fs = std::filesystem;

namespace {

const std::string PLAN = "# Plan\n\nHello\n";
const std::string OTHER = "# Other\n\nSecond note\n";

std::string draft_of(const Program& program, const char* note)
{
    return program.file(std::string(".tavrik/drafts/") + tavrik_common::sha256_hex(note) + "/draft.md");
}

void read_only(const Program& program, const char* note)
{
    fs::permissions(program.notebook() / note, fs::perms::owner_read | fs::perms::group_read);
}

// The visible window asking about the unsaved text; null when none.
QWidget* question(const Program& program)
{
    for (QWidget* window : program.other_windows())
        if (window->findChild<QWidget*>(QStringLiteral("unsaved-question")))
            return window;
    return nullptr;
}

// The window's error line while it shows; empty otherwise.
QString error_line(const Program& program)
{
    if (!program.find(QStringLiteral("error-bar")))
        return {};
    return QString::fromStdString(program.workspace().error.value_or(""));
}

} // namespace

class StuckNoteWindowTest : public QObject {
    Q_OBJECT

private slots:
    void a_read_only_note_opens_read_only_and_says_which_file()
    {
        Program program({ { "ro-note.md", "# Read only\n\nKept as it is\n" }, { "Other.md", OTHER } });
        read_only(program, "ro-note.md");
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("ro-note.md")));
        QVERIFY(Program::wait_for([&] { return error_line(program).contains(QStringLiteral("ro-note.md")); }));
        QWebEngineView* page = program.note_page();
        QVERIFY(page);
        QVERIFY(program.click_page_end(page));
        program.type(QStringLiteral("xyz"));
        QTest::qWait(600);
        QVERIFY(!workspace::has_unsaved_editor(program.workspace()));
        QCOMPARE(program.file("ro-note.md"), std::string("# Read only\n\nKept as it is\n"));
        // Nothing unsaved: another note opens, and the window closes at once.
        QVERIFY2(program.open(QStringLiteral("Other.md")), qPrintable(error_line(program)));
        program.window()->close();
        QVERIFY(Program::wait_for([&] { return !program.window() || !program.window()->isVisible(); }));
    }

    void a_note_that_stops_saving_asks_on_closing_and_keeps_the_text_until_the_user_chooses()
    {
        Program program({ { "Plan.md", PLAN }, { "Other.md", OTHER } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        QWebEngineView* page = program.note_page();
        QVERIFY(page);
        QVERIFY(program.click_page_end(page));
        // The file turns read-only behind the window's back.
        read_only(program, "Plan.md");
        program.type(QStringLiteral("abc"));
        QVERIFY(Program::wait_for([&] { return workspace::has_unsaved_editor(program.workspace()); }));

        program.window()->close();
        QWidget* asked = nullptr;
        QVERIFY(Program::wait_for([&] { return (asked = question(program)) != nullptr; }));
        QVERIFY(asked->findChild<QLabel*>(QStringLiteral("unsaved-reason"))
                    ->text()
                    .contains(QStringLiteral("Could not save Plan.md: Document is read-only")));
        Program::click(asked->findChild<QPushButton*>(QStringLiteral("unsaved-keep")));
        QVERIFY(Program::wait_for([&] { return !question(program); }));
        QTest::qWait(300);
        QVERIFY(program.window() && program.window()->isVisible());
        QCOMPARE(program.file("Plan.md"), PLAN);
        QCOMPARE(draft_of(program, "Plan.md"), std::string("# Plan\n\nHelloabc\n"));

        program.window()->close();
        QVERIFY(Program::wait_for([&] { return (asked = question(program)) != nullptr; }));
        Program::click(asked->findChild<QPushButton*>(QStringLiteral("unsaved-discard")));
        QVERIFY(Program::wait_for([&] { return !program.window() || !program.window()->isVisible(); }));
        QCOMPARE(program.file("Plan.md"), PLAN);
    }

    void a_damaged_task_file_is_named_left_as_it_is_and_the_note_can_be_left()
    {
        const std::string damaged = "<!-- tavrik:task {\"v\":1,\"id\":\"tsk_ca";
        Program program({ { "Calls.md", "# Calls\n\n- [ ] Call Ann <!-- tavrik:task {\"v\":3,\"id\":\"tsk_call\"} -->\n\nNotes here\n" },
            { "Other.md", OTHER }, { ".tavrik/tasks/tsk_call.md", damaged } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Calls.md")));
        QWebEngineView* page = program.note_page();
        QVERIFY(page);
        QVERIFY(program.click_page_end(page));
        program.type(QStringLiteral("q"));
        QVERIFY(Program::wait_for([&] { return program.file("Calls.md").find("Notes hereq") != std::string::npos; }));
        QVERIFY(Program::wait_for([&] {
            return error_line(program).contains(QStringLiteral(
                "Calls.md was saved, but its tasks were not committed: .tavrik/tasks/tsk_call.md: Invalid task file"));
        }));

        // Another note opens from the sidebar, and the window closes.
        QVERIFY(program.open(QStringLiteral("Other.md")));
        QCOMPARE(program.file(".tavrik/tasks/tsk_call.md"), damaged);
        program.window()->close();
        QVERIFY(Program::wait_for([&] { return !program.window() || !program.window()->isVisible(); }));
        QCOMPARE(program.file(".tavrik/tasks/tsk_call.md"), damaged);
    }
};

TAVRIK_PROGRAM_TEST_MAIN(StuckNoteWindowTest)

#include "stuck_note_window_test.moc"
