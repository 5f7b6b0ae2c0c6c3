// The running program's sidebar making new notes and folders in a generated
// notebook: from the "+" button and its menu, and from a folder row's menu,
// through the new-document dialog and the folder prompt. Each step leaves
// on disk what was asked for (the files are the oracle) and the window's
// tree what a scan of the folder lists; a name taken and a folder removed
// while the dialog was open are refused on the dialog, creating nothing.
#include "program.h"

#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_notebook/notebook.h"

#include <QtGui/QContextMenuEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace tavrik_desktop;
using app::testing::Program;
namespace fs = std::filesystem;

namespace {

constexpr int FOLDERS = 20;
constexpr int NOTES = 1000;

// Every file and folder below the notebook root with its bytes ("/" for a
// folder), the hidden folder left out.
std::map<std::string, std::string> disk(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (relative.starts_with(".tavrik")) {
            it.disable_recursion_pending();
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        files[relative] = it->is_directory() ? "/" : std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// The shown text field of a window other than the main one, once it has
// the keyboard.
QLineEdit* focused_field(const Program& program)
{
    QLineEdit* field = nullptr;
    Program::wait_for([&] {
        field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return field && field->isVisible() && field->window() != program.window();
    });
    return field;
}

// The sidebar's "+" button.
QPushButton* plus_button(const Program& program)
{
    QWidget* area = program.find(QStringLiteral("create-in-notebook"));
    return area ? area->findChild<QPushButton*>() : nullptr;
}

// The unnamed popup menu's item, once it shows.
bool choose_popup_item(const QStringList& text)
{
    return Program::wait_for([&] { return Program::choose_menu_item(QString(), text); });
}

} // namespace

class NewEntryWindowTest : public QObject {
    Q_OBJECT

private slots:
    void new_notes_and_folders_from_the_sidebar()
    {
        Program::Files files = { { "Plan.md", "# Plan\n" } };
        for (int n = 0; n < NOTES; ++n)
            files.emplace_back("Folder " + std::to_string(n % FOLDERS) + "/Note " + std::to_string(n) + ".md",
                "# Note " + std::to_string(n) + "\n\n- [ ] Task of note " + std::to_string(n) + "\n");
        Program program(files);
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();

        // The ways into the dialog or the prompt; each leaves a field with
        // the keyboard. A narrow window hides its sidebar once a note opens.
        const auto show_sidebar = [&w] {
            if (!w.sidebar.visible)
                w.toggle_sidebar();
        };
        const auto from_plus = [&] {
            show_sidebar();
            QPushButton* plus = plus_button(program);
            if (!plus || !plus->isVisible())
                return false;
            Program::click(plus);
            return true;
        };
        const auto from_plus_menu = [&] {
            show_sidebar();
            QPushButton* plus = plus_button(program);
            if (!plus || !plus->isVisible())
                return false;
            const QPoint at = plus->rect().center();
            QContextMenuEvent menu(QContextMenuEvent::Mouse, at, plus->mapToGlobal(at));
            QCoreApplication::sendEvent(plus, &menu);
            return choose_popup_item({ QStringLiteral("Nowy folder"), QStringLiteral("New folder") });
        };
        const auto from_folder_menu = [&](const char* folder, const char* item_pl, const char* item_en) {
            return [&program, show_sidebar, folder, item_pl, item_en] {
                // The menu does not open while a dialog that just closed
                // still counts as open: the click is made again.
                return Program::wait_for([&] {
                    show_sidebar();
                    return program.click_sidebar_row(QString::fromUtf8(folder), Qt::RightButton)
                        && Program::wait_for([&] {
                               return Program::choose_menu_item(QStringLiteral("entry-menu"),
                                   { QString::fromUtf8(item_pl), QString::fromUtf8(item_en) });
                           }, 2000);
                });
            };
        };

        struct Step {
            const char* label;
            std::function<bool()> open;
            const char* name;
            // The entry made and its bytes ("/" for a folder); none when refused.
            const char* made;
            const char* bytes;
            // Done on disk while the dialog is open.
            std::function<void()> meanwhile = nullptr;
        };
        const Step steps[] = {
            { "a note from the + button", from_plus, "Fresh", "Fresh.md", "" },
            { "a note in a folder from its menu", from_folder_menu("Folder 3", "Nowy dokument", "New document"),
                "Inside", "Folder 3/Inside.md", "" },
            { "a folder from the + menu", from_plus_menu, "Area", "Area", "/" },
            { "a folder in a folder from its menu", from_folder_menu("Folder 7", "Nowy folder", "New folder"), "Sub",
                "Folder 7/Sub", "/" },
            { "a note in the new folder", from_folder_menu("Area", "Nowy dokument", "New document"), "First",
                "Area/First.md", "" },
            // The + button makes the note beside the selected one, "Area/First.md".
            { "a note whose name is taken", from_plus, "First", nullptr, nullptr },
            { "a note in a folder removed meanwhile", from_folder_menu("Folder 5", "Nowy dokument", "New document"),
                "Late", nullptr, nullptr, [&] { fs::remove_all(program.notebook() / "Folder 5"); } },
        };
        for (const auto& step : steps) {
            QVERIFY2(step.open(), step.label);
            QLineEdit* field = focused_field(program);
            QVERIFY2(field, step.label);
            if (step.meanwhile)
                step.meanwhile();
            const auto before = disk(program.notebook());
            program.type(QString::fromUtf8(step.name));
            program.key(Qt::Key_Return);
            if (step.made) {
                const fs::path made = program.notebook() / step.made;
                QVERIFY2(Program::wait_for([&] { return fs::exists(made) && program.other_windows().empty(); }), step.label);
                auto expected = before;
                expected[step.made] = step.bytes;
                QVERIFY2(disk(program.notebook()) == expected, step.label);
            } else {
                // The dialog stays with its refusal, and nothing is made.
                QVERIFY2(Program::wait_for([&] {
                    QWidget* error = field->window()->findChild<QWidget*>(QStringLiteral("new-document-error"));
                    return error && error->isVisible();
                }), step.label);
                QVERIFY2(disk(program.notebook()) == before, step.label);
                program.key(Qt::Key_Escape);
                QVERIFY2(Program::wait_for([&] { return program.other_windows().empty(); }), step.label);
            }
            QCOMPARE(program.session_tree(), program.scanned_tree());
            if (step.made && std::string_view(step.made).find('/') == std::string_view::npos)
                QVERIFY2(Program::wait_for([&] { return program.shows_sidebar_row(QString::fromUtf8(step.made)); }), step.label);
        }
        QCOMPARE(program.file("Plan.md"), std::string("# Plan\n"));
        QVERIFY(Program::wait_for([&] { return !program.shows_sidebar_row(QStringLiteral("Folder 5")); }));
    }
};

TAVRIK_PROGRAM_TEST_MAIN(NewEntryWindowTest)

#include "new_entry_window_test.moc"
