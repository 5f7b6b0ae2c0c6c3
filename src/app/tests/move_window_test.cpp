// The running program with two notebooks in its sidebar, the second opened
// as the user opens one: the open note, typed into in the page, is moved
// into the other notebook from its row's menu by real clicks, and typed into
// again while the move is on its way. The files on disk are the oracle:
// every key in the note at its new place, nothing at its old place, every
// other file of both notebooks as it was; and the tab shows the note at its
// new place.
#include "program.h"

#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace tavrik_desktop;
using app::testing::Program;

namespace {

const Program::Files WORK = { { "Plan.md", "# Plan\n\nFirst line\n" }, { "Notes/Week.md", "# Week\n\nMonday\n" },
    { "Inbox.md", "# Inbox\n" } };
const Program::Files OTHER = { { "Ideas.md", "# Ideas\n\nOne\n" }, { "Later/Someday.md", "# Someday\n" } };

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Words typed at the end of the open note's page, once the page shows them
// and the window holds them: keys still in the engine's input queue are not
// in the note yet.
bool type_at_end(Program& program, const QString& words)
{
    QWebEngineView* page = program.note_page();
    if (!page || !program.click_page_end(page))
        return false;
    program.type(words);
    return Program::wait_for([&] {
        const workspace::Workspace& w = program.workspace();
        return Program::shown_text(page).contains(words.trimmed()) && w.session && w.session->editor()
            && QString::fromStdString(w.session->editor()->text).contains(words.trimmed());
    });
}

// The note's row menu, its "Move to notebook" and there the notebook
// `target`, by clicks; false when a step does not come.
bool move_by_menu(Program& program, const QString& row, const QString& target)
{
    if (!Program::wait_for([&] { return program.click_sidebar_row(row, Qt::RightButton); }))
        return false;
    if (!Program::wait_for([] {
            return Program::choose_menu_item(
                QStringLiteral("entry-menu"), { QStringLiteral("Przenieś do zeszytu"), QStringLiteral("Move to notebook") });
        }))
        return false;
    return Program::wait_for([&] { return Program::choose_menu_item(QString(), { target }); });
}

} // namespace

class MoveWindowTest : public QObject {
    Q_OBJECT

private slots:
    void the_open_note_moved_into_another_notebook_while_typed_into_keeps_every_key()
    {
        Program program(WORK);
        QVERIFY(program.start());
        QVERIFY(program.add_notebook("Other", OTHER));
        const std::filesystem::path work = program.notebook();
        const std::filesystem::path other = program.notebook_folder("Other");
        workspace::Workspace& w = program.workspace();
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        QVERIFY(w.session->notebook().root() == work);
        QVERIFY(type_at_end(program, QStringLiteral(" before")));

        // The window's moves between notebooks held until the case lets them go.
        const auto held = program.hold_relocations();
        QVERIFY(move_by_menu(program, QStringLiteral("Plan.md"), QStringLiteral("Other")));
        QVERIFY(Program::wait_for([&] { return held->size() == 1; }));
        // The typing before the move was saved at the old place first.
        QCOMPARE(program.file("Plan.md"), std::string("# Plan\n\nFirst line before\n"));

        // Keys while the move waits: held by the window, not written at
        // the old place.
        QVERIFY(type_at_end(program, QStringLiteral(" during")));
        QVERIFY(w.file_relocation.between_notebooks);
        held->let_go();

        const std::string typed = "# Plan\n\nFirst line before during\n";
        QVERIFY(Program::wait_for([&] { return !w.file_relocation.pending && read_file(other / "Plan.md") == typed; }));
        QVERIFY(!std::filesystem::exists(work / "Plan.md"));
        // The tab shows the note at its new place.
        QVERIFY(Program::wait_for([&] {
            const auto* document = w.session ? w.session->selection().document() : nullptr;
            return w.session->notebook().root() == other && document && document->text() == "Plan.md"
                && w.session->editor() && w.session->editor()->document.path().text() == "Plan.md";
        }));
        QVERIFY(std::any_of(w.tab_strip.tabs.begin(), w.tab_strip.tabs.end(),
            [](const workspace::Tab& tab) { return tab.path() && tab.path()->text() == "Plan.md"; }));
        QVERIFY(Program::wait_for([&] {
            QWebEngineView* page = program.note_page();
            return page && Program::shown_text(page).contains(QStringLiteral("First line before during"));
        }));
        QCOMPARE(w.error, std::optional<std::string>());

        // Every other file of both notebooks as it was.
        Program::Files work_rest(WORK.begin() + 1, WORK.end());
        QCOMPARE(Program::notebook_files(work), (std::map<std::string, std::string>(work_rest.begin(), work_rest.end())));
        std::map<std::string, std::string> other_files(OTHER.begin(), OTHER.end());
        other_files.emplace("Plan.md", typed);
        QCOMPARE(Program::notebook_files(other), other_files);

        // Typed into at its new place, saved there.
        QVERIFY(type_at_end(program, QStringLiteral(" after")));
        QVERIFY(Program::wait_for([&] { return read_file(other / "Plan.md") == "# Plan\n\nFirst line before during after\n"; }));
        QVERIFY(!std::filesystem::exists(work / "Plan.md"));
    }
};

TAVRIK_PROGRAM_TEST_MAIN(MoveWindowTest)
#include "move_window_test.moc"
