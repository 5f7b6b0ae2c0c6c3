// The running program's sidebar moving entries to the trash from their rows'
// menus and bringing them back from the Trash's: a note, an empty folder, a
// task list and a canvas leave their rows and come back byte for byte, the
// tree at each step what a scan of the folder lists and the board showing
// the task list's tasks again; a folder with notes stays where it was, with
// the refusal on the error line; an item whose name was taken meanwhile
// stays in the trash and the new file as it was. The files on disk are the
// oracle; the clicks go to the sidebar's rows, menus and the question.
#include "program.h"

#include "tavrik_desktop/workspace/view/sidebar/model.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_notebook/notebook.h"

#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace tavrik_desktop;
using app::testing::Program;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string TASK_LIST = "<!-- tavrik:task-list {\"v\":1} -->\n# Chores\n\n- [ ] Sweep the yard\n";
const std::string CANVAS = "{\n  \"version\": 2,\n  \"nodes\": [],\n  \"edges\": []\n}\n";

// The notebook's trash: each item's origin by its entry folder's name.
std::map<std::string, std::string> trashed(const fs::path& notebook)
{
    std::map<std::string, std::string> items;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(notebook / ".tavrik" / "trash", missing))
        if (fs::exists(entry.path() / "content"))
            items[entry.path().filename().string()] = read(entry.path() / "origin");
    return items;
}

std::string trash_id(const fs::path& notebook, const std::string& origin)
{
    for (const auto& [id, from] : trashed(notebook))
        if (from == origin)
            return id;
    return {};
}

bool board_lists(const workspace::Workspace& w, const std::string& title)
{
    return std::any_of(w.tasks.begin(), w.tasks.end(), [&](const auto& task) { return task.title == title; });
}

// "Move to Trash" from the entry's row menu, and the question's answer.
bool trash_from_menu(Program& program, const QString& path)
{
    workspace::Workspace& w = program.workspace();
    if (!w.sidebar.visible)
        w.toggle_sidebar();
    return Program::wait_for([&] { return program.click_sidebar_row(path, Qt::RightButton); })
        && Program::wait_for([&] {
               return Program::choose_menu_item(QStringLiteral("entry-menu"),
                   { QStringLiteral("Przenieś do Kosza"), QStringLiteral("Move to Trash") });
           })
        && Program::click_button({ QStringLiteral("Przenieś do Kosza"), QStringLiteral("Move to Trash") });
}

// "Restore" from the Trash item's row menu, the Trash unfolded first.
bool restore_from_menu(Program& program, const std::string& id)
{
    workspace::Workspace& w = program.workspace();
    if (!w.sidebar.visible)
        w.toggle_sidebar();
    if (!w.sidebar.trash.expanded
        && !Program::wait_for([&] { return program.click_sidebar_row(QStringLiteral("trash-toggle")); }))
        return false;
    return Program::wait_for([&] { return program.click_sidebar_row(QString::fromStdString(id), Qt::RightButton); })
        && Program::wait_for([&] {
               return Program::choose_menu_item(QStringLiteral("context-menu"),
                   { QStringLiteral("Przywróć"), QStringLiteral("Restore") });
           });
}

} // namespace

class TrashWindowTest : public QObject {
    Q_OBJECT

private slots:
    void entries_go_to_the_trash_and_come_back_as_they_were()
    {
        const Program::Files files = {
            { "Plan.md", "# Plan\n\n- [ ] Call the plumber\n" },
            { "Projects/Week.md", "# Week\n" },
            { "Lists/Chores.md", TASK_LIST },
            { "Board.canvas", CANVAS },
            { "Zed.md", "# Zed\n" },
        };
        Program program(files);
        fs::create_directory(program.notebook() / "Empty");
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        QVERIFY(Program::wait_for([&] { return board_lists(w, "Sweep the yard"); }));

        struct Entry {
            const char* path;
            // The file's bytes; none for a folder.
            std::optional<std::string> bytes;
        };
        const Entry entries[] = {
            { "Plan.md", files[0].second },
            { "Empty", std::nullopt },
            { "Lists\\Chores.md", TASK_LIST },
            { "Board.canvas", CANVAS },
        };
        const auto on_disk = [&](const char* path) {
            return program.notebook() / tavrik_notebook::NotebookPath::make(path).value().as_path();
        };
        // A root entry's row shows whatever the folders' folding.
        const auto at_root = [](const char* path) { return std::string_view(path).find('\\') == std::string_view::npos; };
        for (const auto& entry : entries) {
            const QString row = QString::fromUtf8(entry.path);
            QVERIFY2(trash_from_menu(program, row), entry.path);
            // The file leaves the disk before the window takes the trash in.
            QVERIFY2(Program::wait_for([&] {
                return !fs::exists(on_disk(entry.path)) && !(at_root(entry.path) && program.shows_sidebar_row(row))
                    && program.session_tree() == program.scanned_tree();
            }),
                entry.path);
            QVERIFY2(!trash_id(program.notebook(), entry.path).empty(), entry.path);
        }
        QVERIFY(Program::wait_for([&] { return !board_lists(w, "Sweep the yard") && !board_lists(w, "Call the plumber"); }));

        for (const auto& entry : entries) {
            const QString row = QString::fromUtf8(entry.path);
            QVERIFY2(restore_from_menu(program, trash_id(program.notebook(), entry.path)), entry.path);
            QVERIFY2(Program::wait_for([&] { return fs::exists(on_disk(entry.path)) && (!at_root(entry.path) || program.shows_sidebar_row(row)); }), entry.path);
            if (entry.bytes)
                QCOMPARE(read(on_disk(entry.path)), *entry.bytes);
            else
                QVERIFY(fs::is_directory(on_disk(entry.path)) && fs::is_empty(on_disk(entry.path)));
            QVERIFY(trash_id(program.notebook(), entry.path).empty());
            QCOMPARE(program.session_tree(), program.scanned_tree());
        }
        QVERIFY(Program::wait_for([&] { return board_lists(w, "Sweep the yard") && board_lists(w, "Call the plumber"); }));
        QCOMPARE(w.error.value_or(std::string()), std::string());
        QVERIFY(trashed(program.notebook()).empty());
    }

    void a_refused_trash_or_restore_leaves_everything_where_it_was()
    {
        Program program({ { "Projects/Week.md", "# Week\n" }, { "Plan.md", "# Plan\n" } });
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();

        // A folder with notes is not taken.
        QVERIFY(trash_from_menu(program, QStringLiteral("Projects")));
        QVERIFY(Program::wait_for([&] { return w.error.has_value(); }));
        QCOMPARE(*w.error, std::string("Only empty folders can be moved to trash"));
        QCOMPARE(program.file("Projects/Week.md"), std::string("# Week\n"));
        QVERIFY(trashed(program.notebook()).empty());
        QVERIFY(program.shows_sidebar_row(QStringLiteral("Projects")));

        // A name taken while the note was in the trash keeps both.
        QVERIFY(trash_from_menu(program, QStringLiteral("Plan.md")));
        QVERIFY(Program::wait_for([&] { return !fs::exists(program.notebook() / "Plan.md"); }));
        const std::string id = trash_id(program.notebook(), "Plan.md");
        QVERIFY(!id.empty());
        program.write("Plan.md", "# Another plan\n");
        w.error.reset();
        QVERIFY(restore_from_menu(program, id));
        QVERIFY(Program::wait_for([&] { return w.error.has_value(); }));
        QCOMPARE(program.file("Plan.md"), std::string("# Another plan\n"));
        QCOMPARE(trash_id(program.notebook(), "Plan.md"), id);
        QCOMPARE(read(program.notebook() / ".tavrik" / "trash" / id / "content"), std::string("# Plan\n"));
    }
};

TAVRIK_PROGRAM_TEST_MAIN(TrashWindowTest)

#include "trash_window_test.moc"
