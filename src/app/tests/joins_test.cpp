// The running window where features meet: the program's own window on a
// notebook the case writes, driven by real input, the files on disk the
// oracle.
#include "program.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/view/task_list/board.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_markdown/task_file.h"

#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <regex>
#include <set>

using namespace tavrik_desktop;
using app::testing::Program;

namespace {

const Program::Files TWO_NOTES = { { "Plan.md", "# Plan\n\nFirst line\n" }, { "Other.md", "# Other\n\nElse\n" } };

// The settings window of the program, once one is shown.
QWidget* settings_window(const Program& program)
{
    for (QWidget* window : program.other_windows())
        if (QWidget* settings = window->findChild<QWidget*>(QStringLiteral("settings")); settings && settings->window() == window)
            return window;
    return nullptr;
}

// The saved tabs of the notebook in workspace.json, by path.
QStringList saved_tabs(const Program& program)
{
    std::ifstream in(program.config_folder() / "workspace.json", std::ios::binary);
    const nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
    QStringList tabs;
    if (!state.is_object())
        return { QStringLiteral("unreadable") };
    for (const auto& notebook : state.value("notebooks", nlohmann::json::array()))
        for (const auto& tab : notebook.value("tabs", nlohmann::json::array()))
            tabs << QString::fromStdString(tab.dump());
    return tabs;
}


// The text the note page shows now; empty when the page does not answer.
QVariant page_answer(QWebEngineView* page, const QString& script)
{
    auto answer = std::make_shared<std::optional<QVariant>>();
    page->page()->runJavaScript(script, [answer](const QVariant& value) { *answer = value; });
    Program::wait_for([&] { return answer->has_value(); }, 10000);
    return answer->value_or(QVariant());
}

// The text of every block, drawn yet or not.
QString page_text(QWebEngineView* page)
{
    return page_answer(page, QStringLiteral("document.querySelector('#editor .ProseMirror')?.textContent ?? ''")).toString();
}

// Whether the board lists a row for a task of this title.
bool board_has_row(const tavrik_desktop::workspace::view::task_list::BoardView* board, const std::string& title)
{
    for (int i = 0; board && board->board_model() && i < board->board_model()->rowCount(); ++i)
        if (const auto& row = board->board_model()->row(i); row.task && row.task->title == title)
            return true;
    return false;
}

// A task list of 2,500 open tasks, more than a board evaluates in place:
// "Task number 0" to "Task number 2499".
std::string task_list_text()
{
    std::string tasks = "# Tasks\n\n";
    for (int i = 0; i < 2500; ++i)
        tasks += "- [ ] Task number " + std::to_string(i) + "\n";
    return tasks;
}

// A note of plain paragraphs of at least `kilobytes`, ending in "Last line".
std::string long_note_text(std::size_t kilobytes)
{
    std::string text = "# Long\n\n";
    while (text.size() < kilobytes * 1024)
        text += "A paragraph of plain words that makes the note long.\n\n";
    return text + "Last line\n";
}

// The session and the page show "Other.md" (of the two notes these tests
// switch between); false when they never came to it.
bool other_note_shown(Program& program, QWebEngineView* page)
{
    return Program::wait_for([&] {
        const auto& editor = program.workspace().session->editor();
        return editor && editor->document.path().as_path() == "Other.md";
    }) && Program::wait_for([&] { return Program::shown_text(page).contains(QStringLiteral("Else")); });
}

// A long note's file, once it holds `typed`, against `typed`: its end
// first (from near the end of the note as it was, `was` bytes long), which
// tells what went missing.
void compare_long_file(Program& program, const char* path, const std::string& typed, std::size_t was)
{
    Program::wait_for([&] { return program.file(path) == typed; });
    const std::string written = program.file(path);
    QCOMPARE(QString::fromStdString(written.substr(std::min(written.size(), was - 20))),
        QString::fromStdString(typed.substr(was - 20)));
    QVERIFY(written == typed);
}

// A file, once it holds `typed`, against `typed`.
void compare_file(Program& program, const std::string& path, const std::string& typed)
{
    Program::wait_for([&] { return program.file(path) == typed; });
    QCOMPARE(QString::fromStdString(program.file(path)), QString::fromStdString(typed));
}

// The program started on TWO_NOTES with "Plan.md" open in the page (after
// the notes of `first`) and the caret at the end of its text; null when a
// step failed.
QWebEngineView* plan_at_its_end(Program& program, const QStringList& first = {})
{
    if (!program.start())
        return nullptr;
    for (const QString& path : first)
        if (!program.open(path))
            return nullptr;
    if (!program.open(QStringLiteral("Plan.md")))
        return nullptr;
    QWebEngineView* page = program.note_page();
    return page && program.click_page_end(page) ? page : nullptr;
}

// Scrolls the note's last block to the middle of the page, where a click
// at the page's end puts the caret; true once it is in sight.
bool last_block_in_sight(QWebEngineView* page)
{
    const QString script = QStringLiteral(
        "(() => { const last = document.querySelector('#editor .ProseMirror > :last-child');"
        " last.scrollIntoView({ block: 'center' }); const box = last.getBoundingClientRect();"
        " return box.top >= 0 && box.bottom <= window.innerHeight; })()");
    return Program::wait_for([&] { return page_answer(page, script).toBool(); });
}

// Long.md opened (after Other.md when `after_other`), all of it on the
// page and its last line in sight, where a click at the page's end puts the
// caret: its page, none when any of that fails.
QWebEngineView* long_note_shown_to_its_end(Program& program, bool after_other)
{
    if ((after_other && !program.open(QStringLiteral("Other.md"))) || !program.open(QStringLiteral("Long.md")))
        return nullptr;
    QWebEngineView* page = program.note_page();
    if (!page || !Program::wait_for([&] { return page_text(page).endsWith(QStringLiteral("Last line")); }))
        return nullptr;
    return last_block_in_sight(page) ? page : nullptr;
}

// What a script gives in the note page; invalid when the page does not
// answer.
QVariant page_value(QWebEngineView* page, const QString& script)
{
    auto answer = std::make_shared<std::optional<QVariant>>();
    page->page()->runJavaScript(script, [answer](const QVariant& value) { *answer = value; });
    Program::wait_for([&] { return answer->has_value(); }, 10000);
    return answer->value_or(QVariant());
}

// A count of key presses seen that no page reaches: the page says it as it
// starts an answer made slow by slow_answers.
constexpr std::uint64_t ANSWERING = 1'000'000'000;

// Every answer of the note page then takes two seconds, as a long note being
// written out does on a slow machine; as it starts, the page says so
// (ANSWERING). True once the page has taken the script.
// A task page's answer reads the text itself (the note page first asks
// whether it is unchanged).
bool slow_answers(QWebEngineView* page, const QString& reading = QStringLiteral("snapshotUnchanged"))
{
    return page_value(page, QStringLiteral(
        "(() => { const editor = window.tavrikEditor; const read = editor.%2;"
        " editor.%2 = (finish) => {"
        " window.tavrikHost.postMessage(JSON.stringify({ type: 'keys', keys: %1 }));"
        " const until = performance.now() + 2000; while (performance.now() < until); return read(finish); };"
        " return true; })()").arg(ANSWERING).arg(reading)).toBool();
}

// The note page (or the task page) has started its slow answer: keys typed
// from now on reach it after the request.
bool page_answering(Program& program, bool task = false)
{
    return Program::wait_for([&] {
        const auto* page = task ? workspace::web_editor::task_page(program.workspace())
                                : workspace::web_editor::note_page(program.workspace());
        return page && page->webview && page->webview->keys_seen() >= ANSWERING;
    });
}

// The ticked lines of a note's text.
std::vector<std::string> ticked_lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (auto at = text.find("- [x]"); at != std::string::npos; at = text.find("- [x]", at + 1))
        lines.push_back(text.substr(at, text.find('\n', at) - at));
    return lines;
}

// One command of the running window: what the case starts on, how the user
// gives the command and what it must have done.
struct Command {
    // A document opened before the command; empty for none.
    QString open;
    std::function<bool(Program&)> give;
    std::function<bool(Program&)> done;
};

std::function<bool(Program&)> action(Action wanted)
{
    return [wanted](Program& program) {
        QAction* found = program.action(wanted);
        if (found)
            found->trigger();
        return found != nullptr;
    };
}

std::function<bool(Program&)> button(const QString& name)
{
    return [name](Program& program) {
        QWidget* found = program.wait_for_widget(name);
        if (found)
            Program::click(found);
        return found != nullptr;
    };
}

// The settings window shows the page with this index.
std::function<bool(Program&)> settings_at(int page)
{
    return [page](Program& program) {
        QWidget* settings = settings_window(program);
        auto* content = settings ? settings->findChild<QWidget*>(QStringLiteral("settings-content-%1").arg(page)) : nullptr;
        return content && content->isVisible();
    };
}

// Another window titled one of `titles` shows; any other window for none.
std::function<bool(Program&)> window_titled(const QStringList& titles)
{
    return [titles](Program& program) {
        for (QWidget* window : program.other_windows())
            if (titles.isEmpty() || titles.contains(window->windowTitle()))
                return true;
        return false;
    };
}

std::function<bool(Program&)> menu_shown(const QString& name)
{
    return [name](Program&) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == name)
                return true;
        return false;
    };
}

std::function<bool(Program&)> shown(const QString& name, bool wanted = true)
{
    return [name, wanted](Program& program) { return (program.find(name) != nullptr) == wanted; };
}

std::function<bool(Program&)> active(const workspace::Tab& tab)
{
    return [tab](Program& program) { return workspace::active_tab(program.workspace()) == tab; };
}

workspace::Tab document_tab(const char* path)
{
    return workspace::Tab::document(tavrik_notebook::NotebookPath::make(path).value());
}

std::function<bool(Program&)> note_contains(std::string text)
{
    return [text](Program& program) { return program.file("Plan.md").find(text) != std::string::npos; };
}

// A click at the end of the open note's text, then the command.
std::function<bool(Program&)> in_page(std::function<bool(Program&)> give)
{
    return [give](Program& program) {
        QWebEngineView* page = program.note_page();
        return page && program.click_page_end(page) && give(program);
    };
}

// Words typed into the open note's page, once the page shows them: keys
// still in the engine's input queue when a command asks the page for its
// text are not in the answer.
bool type_shown(Program& program, const QString& words)
{
    QWebEngineView* page = program.note_page();
    program.type(words);
    return page && Program::wait_for([&] { return Program::shown_text(page).contains(words.trimmed()); });
}

// The open note's page ready, then the command.
std::function<bool(Program&)> with_page(std::function<bool(Program&)> give)
{
    return [give](Program& program) { return program.note_page() && give(program); };
}

// A file made behind the program's back, then the command.
std::function<bool(Program&)> after_new_file(std::function<bool(Program&)> give)
{
    return [give](Program& program) {
        program.write("Fresh.md", "# Fresh\n");
        return give(program);
    };
}

const std::map<QString, Command>& commands()
{
    static const QStringList new_document = { QStringLiteral("New document"), QStringLiteral("Nowy dokument") };
    static const std::map<QString, Command> table = {
        // The window's actions.
        { "SaveNote", { "Plan.md", in_page([](Program& p) { return type_shown(p, QStringLiteral(" saved")) && action(Action::SaveNote)(p); }),
            note_contains("First line saved") } },
        { "ToggleSidebar", { "Plan.md", action(Action::ToggleSidebar), shown(QStringLiteral("notebook-sidebar"), false) } },
        { "OpenSettings", { "Plan.md", action(Action::OpenSettings), settings_at(3) } },
        // What the ending program must not lose.
        { "Quit", { "Plan.md", in_page([](Program& p) { return type_shown(p, QStringLiteral(" kept")) && action(Action::Quit)(p); }),
            note_contains("First line kept") } },
        { "OpenMarkdown", { "Plan.md", action(Action::OpenMarkdown), window_titled({}) } },
        { "OpenNotebook", { "Plan.md", action(Action::OpenNotebook), window_titled({}) } },
        { "SearchNotes", { "Plan.md", action(Action::SearchNotes), active(workspace::Tab(workspace::Section::Search)) } },
        { "RefreshNotebook", { "Plan.md", after_new_file(action(Action::RefreshNotebook)),
            [](Program& p) { return p.click_sidebar_row(QStringLiteral("Fresh.md")); } } },
        { "PreviousTab", { "Other.md", action(Action::PreviousTab), active(document_tab("Plan.md")) } },
        { "NextTab", { "Plan.md", action(Action::NextTab), active(document_tab("Other.md")) } },
        { "NewNote", { "Plan.md", action(Action::NewNote), window_titled(new_document) } },
        { "CloseNoteTab", { "Other.md", action(Action::CloseNoteTab), [](Program& p) {
            const auto& tabs = p.workspace().tab_strip.tabs;
            return std::find(tabs.begin(), tabs.end(), document_tab("Other.md")) == tabs.end();
        } } },
        { "OpenAiPanel", { "Plan.md", action(Action::OpenAiPanel), window_titled({ QStringLiteral("MCP") }) } },
        // The header's buttons.
        { "header toggle-sidebar", { "Plan.md", button(QStringLiteral("toggle-sidebar")), shown(QStringLiteral("notebook-sidebar"), false) } },
        { "header task-list-layout", { "Tasks.md", button(QStringLiteral("task-list-layout")), menu_shown(QStringLiteral("task-list-layout-menu")) } },
        { "header task-filters", { "Tasks.md", button(QStringLiteral("task-filters")), shown(QStringLiteral("filter-inspector")) } },
        { "header document-tools", { "Plan.md", with_page(button(QStringLiteral("document-tools"))),
            window_titled({ QStringLiteral("Document tools"), QString::fromUtf8("Narzędzia dokumentu") }) } },
        { "header note-history", { "Plan.md", button(QStringLiteral("note-history")), shown(QStringLiteral("history-inspector")) } },
        { "header header-settings", { "Plan.md", [](Program& p) {
            // Shown once the sidebar is no longer docked.
            return button(QStringLiteral("toggle-sidebar"))(p) && button(QStringLiteral("header-settings"))(p);
        }, settings_at(3) } },
        // The sidebar's buttons.
        { "sidebar new-note", { "Plan.md", button(QStringLiteral("new-note")), window_titled(new_document) } },
        { "sidebar notebook-actions", { "Plan.md", button(QStringLiteral("notebook-actions")),
            [](Program&) {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && qobject_cast<QMenu*>(top))
                        return true;
                return false;
            } } },
        { "sidebar tasks", { "Plan.md", button(QStringLiteral("sidebar-tasks")), active(workspace::Tab(workspace::Section::Tasks)) } },
        { "sidebar calendar", { "Plan.md", button(QStringLiteral("sidebar-calendar")), active(workspace::Tab(workspace::Section::Calendar)) } },
        { "sidebar search", { "Plan.md", button(QStringLiteral("sidebar-search")), active(workspace::Tab(workspace::Section::Search)) } },
        { "sidebar profile", { "Plan.md", button(QStringLiteral("notebook-profile")), settings_at(6) } },
        { "sidebar refresh-notebook", { "Plan.md", after_new_file(button(QStringLiteral("refresh-notebook"))),
            [](Program& p) { return p.click_sidebar_row(QStringLiteral("Fresh.md")); } } },
        { "sidebar settings", { "Plan.md", button(QStringLiteral("sidebar-settings")), settings_at(3) } },
        // The tab strip's.
        { "tab", { "Other.md", button(QStringLiteral("Plan.md")), active(document_tab("Plan.md")) } },
        { "tab close", { "Other.md", [](Program& p) {
            QWidget* tab = p.wait_for_widget(QStringLiteral("Other.md"));
            QWidget* close = tab ? tab->findChild<QWidget*>(QStringLiteral("tab-close")) : nullptr;
            if (!close)
                return false;
            Program::click(close);
            return true;
        }, [](Program& p) {
            const auto& tabs = p.workspace().tab_strip.tabs;
            return std::find(tabs.begin(), tabs.end(), document_tab("Other.md")) == tabs.end();
        } } },
        // The note toolbar's, on the line the caret is in.
        { "toolbar heading", { "Plan.md", in_page(button(QStringLiteral("note-heading"))), note_contains("\n# First line\n") } },
        { "toolbar bullets", { "Plan.md", in_page(button(QStringLiteral("note-bullets"))), [](Program& p) { return note_contains("\n* First line\n")(p) || note_contains("\n- First line\n")(p); } } },
        { "toolbar numbered", { "Plan.md", in_page(button(QStringLiteral("note-numbered"))), note_contains("\n1. First line\n") } },
        // A new task line after the caret's.
        { "toolbar task", { "Plan.md", in_page(button(QStringLiteral("note-task"))), [](Program& p) {
            const std::string text = p.file("Plan.md");
            return text.find("First line\n") != std::string::npos && text.find(" [ ] <!-- tavrik:task ") != std::string::npos;
        } } },
        { "toolbar quote", { "Plan.md", in_page(button(QStringLiteral("note-quote"))), note_contains("\n> First line\n") } },
    };
    return table;
}

// The inspector's title made editable and `more` typed at its end; false
// when a step's widget never comes.
bool type_at_title_end(Program& program, const QString& more)
{
    QWidget* edit_title = program.wait_for_widget(QStringLiteral("edit-task-title"));
    if (!edit_title)
        return false;
    Program::click(edit_title);
    QWidget* title = program.wait_for_widget(QStringLiteral("task-title-input"));
    if (!title || !Program::wait_for([&] { return program.focused() == title; }))
        return false;
    program.key(Qt::Key_End);
    program.type(more);
    return true;
}

} // namespace

// The longest text the page hands the web channel: longer messages go in parts.
constexpr int PART_LENGTH = 65536;

// The texts of the note page's paragraphs, in order.
QStringList page_paragraphs(QWebEngineView* page)
{
    return page_value(page, QStringLiteral(
        "[...document.querySelectorAll('#editor .ProseMirror > p')].map((p) => p.textContent)")).toStringList();
}

// A click just past the end of the note page's paragraph `index`, then End,
// as the user puts the caret there; false when the caret did not come to it.
bool click_paragraph_end(Program& program, QWebEngineView* page, int index)
{
    const QVariantList box = page_value(page, QStringLiteral(
        "(() => { const p = document.querySelectorAll('#editor .ProseMirror > p')[%1]; if (!p) return [];"
        " const range = document.createRange(); range.selectNodeContents(p);"
        " const r = [...range.getClientRects()].at(-1); return [r.right, r.top + r.height / 2]; })()").arg(index)).toList();
    if (box.size() != 2)
        return false;
    const qreal zoom = page->zoomFactor();
    Program::click(page->focusProxy(), QPoint(int(box[0].toDouble() * zoom) + 2, int(box[1].toDouble() * zoom)));
    program.key(Qt::Key_End);
    return Program::wait_for([&] {
        return page_value(page, QStringLiteral(
            "(() => { const s = window.getSelection(); const n = s.focusNode;"
            " const p = (n?.nodeType === 3 ? n.parentElement : n)?.closest('p');"
            " return !!p && p === document.querySelectorAll('#editor .ProseMirror > p')[%1]"
            " && s.isCollapsed && s.focusOffset === (n.nodeType === 3 ? n.length : n.childNodes.length); })()").arg(index)).toBool();
    });
}

// Counts what the page hands the web channel from now on in the page's
// window.tavrikChannel: the parts of long messages, and the longest text.
bool watch_the_channel(QWebEngineView* page)
{
    return page_value(page, QStringLiteral(
        "(() => { const ipc = window.ipc; window.tavrikChannel = { parts: 0, longest: 0 };"
        " window.ipc = { postMessage: (text) => {"
        " window.tavrikChannel.longest = Math.max(window.tavrikChannel.longest, text.length);"
        " if (text.startsWith('tavrik-part ')) window.tavrikChannel.parts += 1;"
        " ipc.postMessage(text); } }; return true; })()")).toBool();
}

class JoinsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt's file dialog keeps its history in Qt's own settings file, at a
    // path Qt reads once: a program's scratch home, once removed, must stay
    // removed when a later dialog of the same run writes that history.
    void an_ended_program_leaves_no_folder_behind()
    {
        std::filesystem::path first;
        {
            Program program;
            first = program.home().parent_path();
            QFileDialog dialog(nullptr, QString(), QString::fromStdString(program.notebook().string()));
        }
        QVERIFY(!std::filesystem::exists(first));
        {
            Program program;
            QFileDialog dialog(nullptr, QString(), QString::fromStdString(program.notebook().string()));
        }
        QVERIFY2(!std::filesystem::exists(first), first.c_str());
    }

    // A window that goes while its note's task files are being written
    // (2,500 of them, after a word typed gave the lines their references):
    // the writing, which goes on, ends before the program's scratch folder
    // is removed, and the folder stays removed.
    void a_program_ended_while_writing_task_files_leaves_no_folder_behind()
    {
        std::string text = "# Long\n\nWords first.\n\n";
        for (int i = 0; i < 2500; ++i)
            text += "- [ ] Task " + std::to_string(i) + "\n";
        std::filesystem::path scratch;
        {
            Program program({ { "Long.md", text } });
            scratch = program.home().parent_path();
            QVERIFY(program.start());
            QVERIFY(program.open(QStringLiteral("Long.md")));
            QWebEngineView* page = program.note_page();
            QVERIFY(page);
            QVERIFY(Program::wait_for([&] { return Program::shown_text(page).contains(QStringLiteral("Task 2499")); }));
            QVERIFY(click_paragraph_end(program, page, 0));
            program.type(QStringLiteral(" typed"));
            // Gone once the first of them is on its way.
            const std::filesystem::path tasks = program.notebook() / ".tavrik" / "tasks";
            QVERIFY2(Program::wait_for([&] {
                std::error_code missing;
                return std::filesystem::directory_iterator(tasks, missing) != std::filesystem::directory_iterator();
            }), program.workspace().error.value_or("no error").c_str());
        }
        QVERIFY2(!std::filesystem::exists(scratch), scratch.c_str());
        // Nothing written later makes it again.
        QVERIFY2(!Program::wait_for([&] { return std::filesystem::exists(scratch); }, 3000), scratch.c_str());
    }

    void words_typed_into_the_page_reach_the_note_file()
    {
        Program program(TWO_NOTES);
        QWebEngineView* page = plan_at_its_end(program);
        QVERIFY(page);
        program.type(QStringLiteral(" and more"));
        QVERIFY(Program::wait_for([&] { return program.file("Plan.md") == "# Plan\n\nFirst line and more\n"; }));
    }

    // A page slow on every letter (each key keeps it 700 ms, longer than
    // the undo history joins edits over, as a long note on a busy machine
    // does), a word typed ahead of it in each of three paragraphs: each
    // Ctrl+Z takes back one word, as the keys were pressed together, and
    // the note saved after the third is the note as it was.
    void undo_in_a_slow_page_takes_back_one_word_at_a_time()
    {
        const std::string note = "# Words\n\nAlpha\n\nBeta\n\nGamma\n";
        Program program({ { "Words.md", note } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Words.md")));
        QWebEngineView* page = program.note_page();
        QVERIFY(page);
        QVERIFY(Program::wait_for([&] { return page_paragraphs(page).size() == 3; }));
        QVERIFY(page_value(page, QStringLiteral(
            "(() => { window.addEventListener('keydown', (event) => {"
            " if (event.key.length !== 1 || event.ctrlKey) return;"
            " const end = Date.now() + 700; while (Date.now() < end); }, true); return true; })()")).toBool());
        const QStringList words = { QStringLiteral(" one"), QStringLiteral(" two"), QStringLiteral(" three") };
        QStringList shown = { QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma") };
        for (int i = 0; i < 3; ++i) {
            QVERIFY(click_paragraph_end(program, page, i));
            program.type(words[i]);
            shown[i] += words[i];
            QVERIFY2(Program::wait_for([&] { return page_paragraphs(page) == shown; }),
                qPrintable(page_paragraphs(page).join(QStringLiteral(" | "))));
        }
        const std::string typed = "# Words\n\nAlpha one\n\nBeta two\n\nGamma three\n";
        QVERIFY2(Program::wait_for([&] { return program.file("Words.md") == typed; }), program.file("Words.md").c_str());
        const QList<QStringList> undone = {
            { QStringLiteral("Alpha one"), QStringLiteral("Beta two"), QStringLiteral("Gamma") },
            { QStringLiteral("Alpha one"), QStringLiteral("Beta"), QStringLiteral("Gamma") },
            { QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma") },
        };
        for (const QStringList& after : undone) {
            program.key(Qt::Key_Z, Qt::ControlModifier);
            QVERIFY2(Program::wait_for([&] { return page_paragraphs(page) == after; }),
                qPrintable(page_paragraphs(page).join(QStringLiteral(" | "))));
        }
        program.key(Qt::Key_S, Qt::ControlModifier);
        compare_file(program, "Words.md", note);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!workspace::has_unsaved_editor(program.workspace()));
        QCOMPARE(program.workspace().error.value_or(std::string()), std::string());
    }

    // To a note never shown in the page, or to one shown before (its tab
    // open, its state in the page's cache), and back to the note left: the
    // words typed before the switch are there, and so are the ones after.
    void words_typed_just_before_a_switch_stay_in_the_note_left_data()
    {
        QTest::addColumn<bool>("shown_before");
        QTest::newRow("to a new tab") << false;
        QTest::newRow("to an open tab") << true;
    }

    void words_typed_just_before_a_switch_stay_in_the_note_left()
    {
        QFETCH(bool, shown_before);
        Program program(TWO_NOTES);
        QWebEngineView* page = plan_at_its_end(program, shown_before ? QStringList { QStringLiteral("Other.md") } : QStringList());
        QVERIFY(page);
        program.type(QStringLiteral(" and more"));
        // As soon as the page shows the words: the page has had no time to
        // tell the window of them.
        QVERIFY(Program::wait_for([&] { return Program::shown_text(page).contains(QStringLiteral("and more")); }));
        QVERIFY(program.click_sidebar_row(QStringLiteral("Other.md")));
        QVERIFY(other_note_shown(program, page));
        QVERIFY(!Program::shown_text(page).contains(QStringLiteral("First line")));
        compare_file(program, "Plan.md", "# Plan\n\nFirst line and more\n");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(program.file("Other.md"), std::string("# Other\n\nElse\n"));
        QVERIFY(!workspace::has_unsaved_editor(program.workspace()));
        // Back to the note left, which the page shows from its cache: typing
        // goes on where the words are.
        QVERIFY(program.click_sidebar_row(QStringLiteral("Plan.md")));
        QVERIFY(Program::wait_for([&] { return Program::shown_text(page).contains(QStringLiteral("and more")); }));
        QVERIFY(program.click_page_end(page));
        program.type(QStringLiteral(" again"));
        QVERIFY(Program::wait_for([&] { return program.file("Plan.md") == "# Plan\n\nFirst line and more again\n"; }));
        // A kill now loses nothing: the words are in the file already.
        program.crash();
        QCOMPARE(program.file("Plan.md"), std::string("# Plan\n\nFirst line and more again\n"));
        QCOMPARE(program.file("Other.md"), std::string("# Other\n\nElse\n"));
    }

    // Words typed into a note, then the page busy for longer than a request
    // waits for its answer (six seconds of script, as taking in a long text
    // is on a loaded machine), more words typed while it is busy, and at
    // once a click on another note: the window waits for the busy page
    // instead of giving it up. Every letter ends in the note's file, the
    // click goes on to the other note, shown in the page, and no other file
    // changed.
    void keys_typed_into_a_busy_page_before_a_switch_all_reach_the_note_file()
    {
        Program program(TWO_NOTES);
        QWebEngineView* page = plan_at_its_end(program);
        QVERIFY(page);
        QVERIFY(type_shown(program, QStringLiteral(" typed")));
        // The next press keeps the page busy: the presses after it wait in
        // the engine until the page is free again.
        QVERIFY(page_value(page, QStringLiteral(
            "(() => { window.addEventListener('keydown', () => {"
            " const start = Date.now(); while (Date.now() - start < 6000) {} }, { capture: true, once: true });"
            " return true; })()")).toBool());
        program.type(QStringLiteral(" busy"));
        QVERIFY(program.click_sidebar_row(QStringLiteral("Other.md")));
        QVERIFY(other_note_shown(program, page));
        const std::string typed = "# Plan\n\nFirst line typed busy\n";
        compare_file(program, "Plan.md", typed);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(program.file("Other.md"), std::string("# Other\n\nElse\n"));
        QVERIFY(!program.workspace().pages.markdown_fallback);
        QVERIFY(!workspace::has_unsaved_editor(program.workspace()));
        QStringList notes;
        for (const auto& entry : std::filesystem::directory_iterator(program.notebook()))
            if (!entry.path().filename().string().starts_with('.'))
                notes << QString::fromStdString(entry.path().filename().string());
        notes.sort();
        QCOMPARE(notes, QStringList({ QStringLiteral("Other.md"), QStringLiteral("Plan.md") }));
    }

    // Words typed into a long note, which keeps the page busy with every
    // key, and at once a click on another note: the engine hands the page
    // the keys apart from the window's request for the note's text, which
    // may reach the page first, and at 1 MB the page takes longer over the
    // keys than a request waits for an answer. Every letter ends in the
    // file of the note left, and none in the note switched to.
    void keys_typed_into_a_long_note_right_before_a_switch_all_reach_its_file_data()
    {
        QTest::addColumn<int>("kilobytes");
        QTest::newRow("64 KB") << 64;
        QTest::newRow("1 MB") << 1024;
    }

    void keys_typed_into_a_long_note_right_before_a_switch_all_reach_its_file()
    {
        QFETCH(int, kilobytes);
        const std::string text = long_note_text(std::size_t(kilobytes));
        Program program({ { "Long.md", text }, { "Other.md", "# Other\n\nElse\n" } });
        QVERIFY(program.start());
        // The whole note is on the page before the caret goes to its end.
        QWebEngineView* page = long_note_shown_to_its_end(program, false);
        QVERIFY(page);
        QVERIFY(watch_the_channel(page));
        QVERIFY(program.click_page_end(page));
        // Few keys: each costs the page most of a second at 1 MB on a busy
        // machine.
        const QString words = QStringLiteral(" typed it");
        program.type(words);
        QVERIFY(program.click_sidebar_row(QStringLiteral("Other.md")));
        QVERIFY(other_note_shown(program, page));
        std::string typed = text;
        typed.replace(typed.rfind("Last line"), 9, "Last line" + words.toStdString());
        compare_long_file(program, "Long.md", typed, text.size());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(program.file("Other.md"), std::string("# Other\n\nElse\n"));
        // The note's text crossed the channel in parts, none of them long.
        const QVariantMap channel = page_value(page, QStringLiteral("window.tavrikChannel")).toMap();
        QVERIFY2(channel.value(QStringLiteral("parts")).toInt() >= 2, qPrintable(QVariant(channel).toString()));
        QVERIFY(channel.value(QStringLiteral("longest")).toInt() <= PART_LENGTH + 64);
        QVERIFY(!page_text(page).contains(words.trimmed()));
        QVERIFY(!workspace::has_unsaved_editor(program.workspace()));
        QCOMPARE(program.workspace().error.value_or(std::string()), std::string());
    }

    // Words typed into a long note right after the window is asked for
    // another note, while it waits for the note's text: the page, busy,
    // takes them after its answer and holds them, and the window has gone
    // on to the other note by the time the hold ends. Every letter ends in
    // the file of the note left, in order, and none in the note switched to.
    void keys_typed_into_a_long_note_after_its_text_was_asked_for_reach_its_file()
    {
        const std::string text = long_note_text(1024);
        Program program({ { "Long.md", text }, { "Other.md", "# Other\n\nElse\n" } });
        QVERIFY(program.start());
        QWebEngineView* page = long_note_shown_to_its_end(program, true);
        QVERIFY(page);
        QVERIFY(program.click_page_end(page));
        const QString before = QStringLiteral(" typed");
        const QString after = QStringLiteral(" kept");
        // Reading the note for its answer keeps the page busy.
        QVERIFY(slow_answers(page));
        program.type(before);
        // Off to the other note as a note link in the page asks: the page
        // keeps the focus while the window waits for the note's text. The
        // keys from now on reach the page after the request, and the page
        // takes them once it has answered.
        workspace::navigation::navigate_from_ui(
            program.workspace(), workspace::Selection::Document { workspace::NotebookPath::make("Other.md").value() });
        QVERIFY(workspace::web_editor::note_page(program.workspace())->pending_snapshot);
        QVERIFY(page_answering(program));
        program.type(after);
        QVERIFY(other_note_shown(program, page));
        std::string typed = text;
        typed.replace(typed.rfind("Last line"), 9, "Last line" + (before + after).toStdString());
        compare_long_file(program, "Long.md", typed, text.size());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(program.file("Other.md"), std::string("# Other\n\nElse\n"));
        QVERIFY(!page_text(page).contains(after.trimmed()));
        QVERIFY(!workspace::has_unsaved_editor(program.workspace()));
        QCOMPARE(program.workspace().error.value_or(std::string()), std::string());
    }

    // The keys a long note's page held past a switch, or reported before
    // it, are written into the note off the UI thread; that write held, the
    // user comes back to the note at once, types on and quits. The return
    // waits for the write (the page shows every letter), the quit writes the
    // rest, and the held write let go afterwards changes nothing.
    void a_note_lefts_write_held_is_waited_for_by_a_return_and_a_quit_data()
    {
        QTest::addColumn<bool>("reported");
        QTest::newRow("keys held past the switch") << false;
        QTest::newRow("keys reported before the switch") << true;
    }

    void a_note_lefts_write_held_is_waited_for_by_a_return_and_a_quit()
    {
        QFETCH(bool, reported);
        const std::string text = long_note_text(64);
        Program program({ { "Long.md", text }, { "Other.md", "# Other\n\nElse\n" } });
        workspace::reset_finish_for_tests();
        QVERIFY(program.start());
        QWebEngineView* page = long_note_shown_to_its_end(program, true);
        QVERIFY(page);
        auto held = std::make_shared<std::vector<workspace::BackgroundJob>>();
        program.workspace().wiring().ports.run_left_note_write
            = [held](workspace::BackgroundJob job) { held->push_back(std::move(job)); };
        QVERIFY(program.click_page_end(page));
        const QString kept = QStringLiteral(" kept");
        if (reported) {
            // The session holds the words, unsaved, when the row is clicked.
            program.type(kept);
            QVERIFY(Program::wait_for([&] {
                const auto& editor = program.workspace().session->editor();
                return editor && editor->dirty() && editor->text.find("Last line kept") != std::string::npos;
            }));
            QVERIFY(program.click_sidebar_row(QStringLiteral("Other.md")));
        } else {
            QVERIFY(slow_answers(page));
            workspace::navigation::navigate_from_ui(
                program.workspace(), workspace::Selection::Document { workspace::NotebookPath::make("Other.md").value() });
            QVERIFY(page_answering(program));
            program.type(kept);
        }
        QVERIFY(other_note_shown(program, page));
        QVERIFY(Program::wait_for([&] { return !held->empty(); }));
        QCOMPARE(program.file("Long.md"), text);

        QVERIFY(program.click_sidebar_row(QStringLiteral("Long.md")));
        std::string typed = text;
        typed.replace(typed.rfind("Last line"), 9, "Last line" + kept.toStdString());
        QCOMPARE(program.file("Long.md"), typed);
        QVERIFY(Program::wait_for([&] { return page_text(page).endsWith(QStringLiteral("Last line kept")); }));
        QVERIFY(program.click_page_end(page));
        program.type(QStringLiteral(" again"));
        QVERIFY(Program::wait_for([&] { return page_text(page).endsWith(QStringLiteral("Last line kept again")); }));
        program.action(Action::Quit)->trigger();
        QVERIFY(Program::wait_for([&] { return workspace::finish_done(); }));
        typed.replace(typed.rfind("Last line kept"), 14, "Last line kept again");
        compare_long_file(program, "Long.md", typed, text.size());
        for (const auto& job : *held)
            if (auto answer = job())
                answer();
        QCOMPARE(program.file("Long.md"), typed);
        QCOMPARE(program.file("Other.md"), std::string("# Other\n\nElse\n"));
        workspace::reset_finish_for_tests();
    }

    // Words typed into a note while the window waits for its text, on the
    // way to a note whose file cannot be written (a note link in the page
    // asks) or to a view that is no note (Ctrl+W on the only tab, Ctrl+F for
    // the search): the page takes them after its answer and holds them while
    // the window goes on. Every letter ends in the file of the note left,
    // and the note switched to stays read-only and as it was.
    void keys_typed_while_a_note_is_left_reach_its_file()
    {
        QFETCH(QString, to);
        const std::string plan = "# Plan\n\nFirst line\n";
        const std::string locked = "# Locked\n\nKept\n";
        Program program({ { "Plan.md", plan }, { "Locked.md", locked } });
        std::filesystem::permissions(program.notebook() / "Locked.md", std::filesystem::perms::owner_read);
        const auto writable = qScopeGuard([&] {
            std::filesystem::permissions(program.notebook() / "Locked.md", std::filesystem::perms::owner_all);
        });
        const bool read_only = to == QStringLiteral("read-only note");
        QVERIFY(program.start());
        if (read_only)
            QVERIFY(program.open(QStringLiteral("Locked.md")));
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        QWebEngineView* page = program.note_page();
        QVERIFY(page);
        QVERIFY(Program::wait_for([&] { return page_text(page).endsWith(QStringLiteral("First line")); }));
        QVERIFY(program.click_page_end(page));
        const QString before = QStringLiteral(" typed");
        const QString after = QStringLiteral(" kept");
        QVERIFY(slow_answers(page));
        program.type(before);
        if (read_only)
            workspace::navigation::navigate_from_ui(program.workspace(),
                workspace::Selection::Document { workspace::NotebookPath::make("Locked.md").value() });
        else
            program.key(to == QStringLiteral("closed tab") ? Qt::Key_W : Qt::Key_F, Qt::ControlModifier);
        QVERIFY(page_answering(program));
        program.type(after);
        QVERIFY(Program::wait_for([&] {
            const auto& session = program.workspace().session;
            if (!session)
                return false;
            const auto& editor = session->editor();
            if (read_only)
                return editor && editor->document.path().as_path() == "Locked.md";
            return !editor || editor->document.path().as_path() != "Plan.md";
        }));
        const std::string typed = "# Plan\n\nFirst line" + (before + after).toStdString() + "\n";
        compare_file(program, "Plan.md", typed);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(program.file("Locked.md"), locked);
        if (read_only) {
            QVERIFY(Program::wait_for([&] { return Program::shown_text(page).contains(QStringLiteral("Kept")); }));
            QCOMPARE(page_value(page, QStringLiteral("document.querySelector('#editor .ProseMirror').contentEditable")).toString(),
                QStringLiteral("false"));
        }
        QVERIFY(!workspace::has_unsaved_editor(program.workspace()));
        // The read-only note's own notice is all the error line says.
        QVERIFY(program.workspace().error.value_or(std::string()).find("Plan") == std::string::npos);
    }
    void keys_typed_while_a_note_is_left_reach_its_file_data()
    {
        QTest::addColumn<QString>("to");
        QTest::newRow("a read-only note") << QStringLiteral("read-only note");
        QTest::newRow("the only tab closed") << QStringLiteral("closed tab");
        QTest::newRow("the search") << QStringLiteral("search");
    }

    // Words typed into a task's description while the window waits for its
    // text on the way to a note: the task page takes them after its answer
    // and holds them while the inspector closes. They end in the task's
    // file, and the note switched to takes none of them.
    void keys_typed_into_a_task_description_while_the_task_is_left_reach_its_file()
    {
        const std::string id = "tsk_" + std::string(32, 'a');
        const auto task_file = [&](const std::string& body) {
            auto record = tavrik_markdown::task_file::TaskFile::make(id, "Call", false);
            record.body = body;
            return *tavrik_markdown::task_file::serialize_task_file(record);
        };
        Program program({ { "Tasks.md", "# Tasks\n\n- [ ] Call <!-- tavrik:task {\"v\":3,\"id\":\"" + id + "\"} -->\n" },
            { ".tavrik/tasks/" + id + ".md", task_file("First\n") }, { "Other.md", "# Other\n\nElse\n" } });
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        workspace::refresh_tasks(w);
        QVERIFY(Program::wait_for([&] { return !w.tasks.empty(); }));
        workspace::select_task(w, w.tasks.front());
        QVERIFY(Program::wait_for([&] {
            const auto* page = workspace::web_editor::task_page(w);
            return page && page->ready && page->visible;
        }));
        QWebEngineView* page = nullptr;
        // The window starts its note page early, hidden while no note shows.
        const auto note_page_shown = [&] {
            const auto* note = workspace::web_editor::note_page(w);
            return note && note->visible;
        };
        QVERIFY(Program::wait_for([&] {
            for (QWebEngineView* view : program.window()->findChildren<QWebEngineView*>())
                if (view->isVisible() && (!note_page_shown() || view != program.note_page())
                    && page_text(view).contains(QStringLiteral("First")))
                    page = view;
            return page != nullptr;
        }));
        QVERIFY(program.click_page_end(page));
        QVERIFY(slow_answers(page, QStringLiteral("getMarkdown")));
        workspace::navigation::navigate_from_ui(
            w, workspace::Selection::Document { workspace::NotebookPath::make("Other.md").value() });
        QVERIFY(page_answering(program, true));
        const QString typed = QStringLiteral(" kept");
        program.type(typed);
        QVERIFY(Program::wait_for([&] {
            const auto& editor = w.session->editor();
            return !w.inspector.selected_task && editor && editor->document.path().as_path() == "Other.md";
        }));
        const std::string expected = task_file("First" + typed.toStdString() + "\n");
        compare_file(program, ".tavrik/tasks/" + id + ".md", expected);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(program.file("Other.md"), std::string("# Other\n\nElse\n"));
        QCOMPARE(QString::fromStdString(w.error.value_or(std::string())), QString());
    }

    // A note of many tasks left for the board of all tasks: the window is on
    // the board, the note's task lines get their task files from the commit
    // made off the UI thread, and the note stays as it was.
    void a_note_of_many_tasks_left_for_the_board_gets_its_task_files()
    {
        constexpr int TASKS = 300;
        std::string calls = "# Calls\n\n";
        for (int i = 0; i < TASKS; ++i)
            calls += "- [ ] Call " + std::to_string(i) + " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_call" + std::to_string(i)
                + "\"} -->\n";
        Program program({ { "Calls.md", calls }, { "Other.md", "# Other\n" } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Calls.md")));
        QVERIFY(program.note_page());
        const auto task_file = [&](int i) { return program.file(".tavrik/tasks/tsk_call" + std::to_string(i) + ".md"); };
        QVERIFY(task_file(7).empty());

        QWidget* tasks = program.wait_for_widget(QStringLiteral("sidebar-tasks"));
        QVERIFY(tasks);
        Program::click(tasks);
        QVERIFY(Program::wait_for([&] {
            const workspace::Workspace& w = program.workspace();
            return w.session && w.session->selection().is_root() && !w.session->editor();
        }));
        QVERIFY(Program::wait_for([&] {
            for (int i = 0; i < TASKS; ++i)
                if (task_file(i).empty())
                    return false;
            return !workspace::committing_tasks(program.workspace());
        }));
        QVERIFY(QString::fromStdString(task_file(7)).contains(QStringLiteral("Call 7")));
        QCOMPARE(program.file("Calls.md"), calls);
        QCOMPARE(program.workspace().error.value_or(std::string()), std::string());
    }

    // A 1 MB note of task lines without references, typed into as soon as
    // its first screen shows, while the page still shows the rest a piece
    // at a time, then left for another note once the page has given the
    // references, or not left: once the saves are done, every task line has
    // a reference of its own and its task file, without another key, and the
    // words typed are where they were typed.
    void every_task_line_of_a_long_note_typed_into_gets_its_reference_and_file_data()
    {
        QTest::addColumn<bool>("left");
        QTest::newRow("stayed in") << false;
        QTest::newRow("left at once") << true;
    }

    void every_task_line_of_a_long_note_typed_into_gets_its_reference_and_file()
    {
        QFETCH(bool, left);
        std::string text = "# Tasks\n\nWords first.\n\n";
        int count = 0;
        // About a thousand tasks, spread through the note.
        while (text.size() < 1024 * 1024) {
            for (int i = 0; i < 8; ++i)
                text += "A paragraph of plain words that makes the note long, one line after another, up to a megabyte.\n\n";
            text += "- [ ] Task " + std::to_string(count++) + "\n\n";
        }
        text += "Last line\n";
        Program program({ { "Long.md", text }, { "Other.md", "# Other\n\nElse\n" } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Long.md")));
        QWebEngineView* page = program.note_page();
        QVERIFY(page);
        const QVariantList box = page_value(page, QStringLiteral(
            "(() => { const first = document.querySelector('#editor .ProseMirror > p'); if (!first) return [];"
            " const range = document.createRange(); range.selectNodeContents(first);"
            " const r = [...range.getClientRects()].at(-1); return [r.right, r.top + r.height / 2]; })()")).toList();
        QCOMPARE(box.size(), 2);
        const qreal zoom = page->zoomFactor();
        Program::click(page->focusProxy(), QPoint(int(box[0].toDouble() * zoom) + 2, int(box[1].toDouble() * zoom)));
        QVERIFY(Program::wait_for([&] {
            return page_value(page, QStringLiteral("window.getSelection().anchorNode?.textContent === 'Words first.'")).toBool();
        }));
        program.type(QStringLiteral(" typed"));
        if (left) {
            QVERIFY(Program::wait_for([&] {
                const auto& editor = program.workspace().session->editor();
                return editor && editor->text.find("<!-- tavrik:task ") != std::string::npos;
            }));
            QVERIFY(program.click_sidebar_row(QStringLiteral("Other.md")));
            QVERIFY(other_note_shown(program, page));
        }

        const std::regex marked(R"re(^- \[ \] Task (\d+) <!-- tavrik:task \{"v":3,"id":"(tsk_[0-9a-f]{32})"\} -->$)re");
        const auto task_lines = [](const std::string& note) {
            std::vector<std::string> lines;
            for (auto at = note.find("\n- ["); at != std::string::npos; at = note.find("\n- [", at + 1))
                lines.push_back(note.substr(at + 1, note.find('\n', at + 1) - at - 1));
            return lines;
        };
        const std::string marker = " <!-- tavrik:task ";
        const auto markers = [&](const std::string& note) {
            int found = 0;
            for (auto at = note.find(marker); at != std::string::npos; at = note.find(marker, at + 1))
                ++found;
            return found;
        };
        const auto all_marked = [&] { return markers(program.file("Long.md")) == count; };
        Program::wait_for([&] {
            return all_marked() && !workspace::has_unsaved_editor(program.workspace())
                && !workspace::committing_tasks(program.workspace());
        });
        const std::string written = program.file("Long.md");
        const auto lines = task_lines(written);
        QCOMPARE(lines.size(), std::size_t(count));
        std::set<std::string> ids;
        for (int i = 0; i < count; ++i) {
            std::smatch match;
            QVERIFY2(std::regex_match(lines[std::size_t(i)], match, marked), lines[std::size_t(i)].c_str());
            QCOMPARE(match[1].str(), std::to_string(i));
            ids.insert(match[2].str());
            const auto task = tavrik_markdown::task_file::parse_task_file(program.file(".tavrik/tasks/" + match[2].str() + ".md"));
            QVERIFY2(task && task->id == match[2].str() && task->title == "Task " + std::to_string(i), match[2].str().c_str());
        }
        QCOMPARE(ids.size(), std::size_t(count));
        std::string typed = text;
        typed.replace(typed.find("Words first."), 12, "Words first. typed");
        std::string unmarked = written;
        for (auto at = unmarked.find(marker); at != std::string::npos; at = unmarked.find(marker, at))
            unmarked.erase(at, unmarked.find("-->", at) + 3 - at);
        QVERIFY(unmarked == typed);
        QCOMPARE(program.file("Other.md"), std::string("# Other\n\nElse\n"));
        QCOMPARE(program.workspace().error.value_or(std::string()), std::string());
    }

    void the_header_settings_button_opens_the_writing_settings()
    {
        Program program(TWO_NOTES);
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        // The button shows once the sidebar is no longer docked.
        QVERIFY(!program.find(QStringLiteral("header-settings")));
        QWidget* toggle = program.wait_for_widget(QStringLiteral("toggle-sidebar"));
        QVERIFY(toggle);
        Program::click(toggle);
        QWidget* button = program.wait_for_widget(QStringLiteral("header-settings"));
        QVERIFY(button);
        Program::click(button);
        QWidget* settings = nullptr;
        QVERIFY(Program::wait_for([&] { return (settings = settings_window(program)) != nullptr; }));
        QVERIFY(Program::wait_for([&] {
            auto* page = settings->findChild<QWidget*>(QStringLiteral("settings-content-3"));
            return page && page->isVisible();
        }));
    }

    void activating_the_window_brings_its_dialog_to_the_front()
    {
        Program program(TWO_NOTES);
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        // Ctrl+N's dialog over the window.
        program.action(Action::NewNote)->trigger();
        QWidget* dialog = nullptr;
        QVERIFY(Program::wait_for([&] {
            const auto others = program.other_windows();
            dialog = others.empty() ? nullptr : others.front();
            return dialog && QApplication::activeWindow() == dialog;
        }));
        // Another application's window takes the focus, then the user
        // clicks the main window.
        QWidget elsewhere;
        elsewhere.resize(200, 200);
        elsewhere.show();
        QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
        elsewhere.activateWindow();
        QVERIFY(Program::wait_for([&] { return QApplication::activeWindow() == &elsewhere; }, 5000));
        program.window()->activateWindow();
        QVERIFY(Program::wait_for([&] { return QApplication::activeWindow() == dialog; }));
    }

    void the_divider_before_a_side_panel_resizes_it()
    {
        Program program(TWO_NOTES);
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        QWidget* history = program.wait_for_widget(QStringLiteral("note-history"));
        QVERIFY(history);
        Program::click(history);
        QWidget* panel = program.wait_for_widget(QStringLiteral("history-inspector"));
        QVERIFY(panel);
        QWidget* divider = program.wait_for_widget(QStringLiteral("resize-task-details"));
        QVERIFY(divider);
        const int before = panel->width();
        const QPoint middle = divider->rect().center();
        QTest::mousePress(divider, Qt::LeftButton, Qt::NoModifier, middle);
        QTest::mouseMove(divider, middle - QPoint(60, 0));
        QTest::mouseRelease(divider, Qt::LeftButton, Qt::NoModifier, middle - QPoint(60, 0));
        QVERIFY2(Program::wait_for([&] { return panel->width() >= before + 50; }),
            qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(panel->width())));
    }

    void a_tab_closed_before_a_crash_stays_closed()
    {
        const QStringList both = { QStringLiteral("{\"section\":\"tasks\"}"), QStringLiteral("\"Plan.md\""),
            QStringLiteral("\"Other.md\"") };
        Program program(TWO_NOTES);
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        QVERIFY(program.open(QStringLiteral("Other.md")));
        // A clean quit keeps both tabs.
        program.window()->close();
        QVERIFY(Program::wait_for([&] { return !program.window(); }));
        QCOMPARE(saved_tabs(program), both);

        QVERIFY(program.start());
        QVERIFY(Program::wait_for([&] { return program.workspace().tab_strip.tabs.size() == 3; }));
        QVERIFY(program.open(QStringLiteral("Other.md")));
        program.key(Qt::Key_W, Qt::ControlModifier);
        QVERIFY(Program::wait_for([&] { return program.workspace().tab_strip.tabs.size() == 2; }));
        QVERIFY(Program::wait_for([&] { return saved_tabs(program) == both.mid(0, 2); }, 5000));
        program.crash();

        QVERIFY(program.start());
        QVERIFY(Program::wait_for([&] { return program.workspace().tab_strip.tabs.size() >= 2; }));
        QTest::qWait(300);
        QCOMPARE(program.workspace().tab_strip.tabs.size(), std::size_t(2));
    }

    void a_task_window_stays_open_after_its_autosave()
    {
        Program program({ { "Tasks.md",
            "# Tasks\n\n- [ ] Water the plants <!-- tavrik:task {\"v\":3,\"id\":\"tsk_" + std::string(32, 'a') + "\"} -->\n" } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Tasks.md")));
        QVERIFY(Program::wait_for([&] { return program.click_task_row(QStringLiteral("Water the plants"), Qt::RightButton); }));
        QVERIFY(Program::wait_for([&] {
            return Program::choose_menu_item(QStringLiteral("task-menu"),
                { QStringLiteral("Open in New Window"), QString::fromUtf8("Otwórz w nowym oknie") });
        }));
        QWidget* window = nullptr;
        QVERIFY(Program::wait_for([&] {
            for (QWidget* other : program.other_windows())
                if (other->objectName() == QStringLiteral("tavrik::WorkspaceWindow"))
                    window = other;
            return window != nullptr;
        }));
        QPointer<QWidget> task_window(window);
        QWidget* completion = nullptr;
        QVERIFY(Program::wait_for([&] {
            completion = task_window ? task_window->findChild<QWidget*>(QStringLiteral("inspector-task-completion")) : nullptr;
            return completion && completion->isVisible();
        }));
        Program::click(completion);
        QVERIFY(Program::wait_for([&] { return program.file("Tasks.md").find("- [x] Water the plants") != std::string::npos; }));
        // Well past the moment it used to close itself.
        QTest::qWait(2000);
        QVERIFY(task_window && task_window->isVisible());
        // It shows the saved task: a second change saves over the first.
        completion = task_window->findChild<QWidget*>(QStringLiteral("inspector-task-completion"));
        QVERIFY(completion && completion->isVisible());
        Program::click(completion);
        QVERIFY(Program::wait_for([&] { return program.file("Tasks.md").find("- [ ] Water the plants") != std::string::npos; }));
        QTest::qWait(1000);
        QVERIFY(task_window && task_window->isVisible());
    }

    // A click on a row's completion circle on the board ticks the task in
    // its note and in the other note that shows it.
    void ticking_a_task_on_the_board_rewrites_its_lines()
    {
        const std::string marker = " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_" + std::string(32, 'b') + "\"} -->";
        Program program({ { "Tasks.md", "# Tasks\n\n- [ ] Water the plants" + marker + "\n- [ ] Pay rent\n" },
            { "Copy.md", "Also:\n- [ ] Water the plants" + marker + "\n" } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Tasks.md")));
        tavrik_desktop::workspace::view::task_list::BoardView* board = nullptr;
        int row = -1;
        QVERIFY(Program::wait_for([&] {
            board = dynamic_cast<tavrik_desktop::workspace::view::task_list::BoardView*>(
                program.find(QStringLiteral("board")));
            if (!board || !board->model() || !board->isVisible())
                return false;
            for (int i = 0; i < board->model()->rowCount(); ++i)
                if (board->model()->data(board->model()->index(i, 0), Qt::DisplayRole).toString() == "Water the plants")
                    row = i;
            return row >= 0;
        }));
        const QPoint circle = board->completion_rect(row).center()
            - QPoint(board->horizontalScrollBar()->value(), board->verticalScrollBar()->value());
        Program::click(board->viewport(), circle);
        QVERIFY2(Program::wait_for([&] {
            return program.file("Tasks.md").find("- [x] Water the plants") != std::string::npos
                && program.file("Copy.md").find("- [x] Water the plants") != std::string::npos;
        }), (program.file("Tasks.md") + " | " + program.file("Copy.md") + " | row " + std::to_string(row) + " at "
                + std::to_string(circle.x()) + "," + std::to_string(circle.y()) + " error "
                + program.workspace().error.value_or("")).c_str());
        QVERIFY(program.file("Tasks.md").find("- [ ] Pay rent") != std::string::npos);
    }

    // The board of all tasks with a second notebook shown: a click on a
    // task's circle ticks it in its own notebook's note, in either notebook,
    // and its row moves to the done group; the other notebook's rows and
    // files stay as they were.
    void ticking_on_the_board_of_two_notebooks_moves_the_row()
    {
        Program program({ { "Tasks.md", "# Tasks\n\n- [ ] Water the plants\n- [ ] Pay rent\n" }, { "Other.md", "# Other\n" } });
        const std::filesystem::path second = program.notebook().parent_path() / "Second";
        std::filesystem::create_directories(second);
        std::ofstream(second / "Plan.md", std::ios::binary) << "# Plan\n\n- [ ] Call mum\n";
        QVERIFY(program.start());
        auto& w = program.workspace();
        QVERIFY(w.task_board.own.current.all_notebooks);
        w.desktop_state.notebooks.push_back(workspace::NotebookState { second, {}, {}, workspace::Section::Tasks });
        workspace::refresh_tasks(w);
        // The tasks section, past its introduction.
        QVERIFY(button(QStringLiteral("sidebar-tasks"))(program));
        QVERIFY(button(QStringLiteral("finish-feature-intro"))(program));
        tavrik_desktop::workspace::view::task_list::BoardView* board = nullptr;
        // The row of a task of this title, and its group (0 to-do, 1 done).
        const auto row_of = [&](const std::string& title) -> std::pair<int, int> {
            // The board shown (a document's board may be kept hidden beside it).
            board = nullptr;
            for (auto* view : program.window()->findChildren<tavrik_desktop::workspace::view::task_list::BoardView*>())
                if (view->isVisible())
                    board = view;
            if (!board || !board->board_model())
                return { -1, -1 };
            for (int i = 0; i < board->board_model()->rowCount(); ++i)
                if (const auto& row = board->board_model()->row(i); row.task && row.task->title == title)
                    return { i, row.group };
            return { -1, -1 };
        };
        const auto tick = [&](const std::string& title) {
            const int row = row_of(title).first;
            if (row < 0)
                return false;
            Program::click(board->viewport(), board->completion_rect(row).center()
                    - QPoint(board->horizontalScrollBar()->value(), board->verticalScrollBar()->value()));
            return true;
        };
        const auto settled_in = [&](const std::string& title, int group) {
            return w.completion_ink.toggles.empty() && !workspace::tasks_loading(w) && row_of(title).second == group;
        };
        const auto listed = [&] {
            std::string titles = w.error.value_or("") + ":";
            for (const auto& task : w.tasks)
                titles += " " + task.title;
            return titles + (board && board->isVisible() ? " (board shown)" : " (no board)");
        };
        QVERIFY2(Program::wait_for([&] { return settled_in("Water the plants", 0) && settled_in("Call mum", 0); }),
            listed().c_str());
        const auto second_file = [&] {
            std::ifstream in(second / "Plan.md", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };

        QVERIFY(tick("Water the plants"));
        QVERIFY2(Program::wait_for([&] { return settled_in("Water the plants", 1); }),
            (program.file("Tasks.md") + " error " + w.error.value_or("")).c_str());
        QVERIFY(program.file("Tasks.md").find("- [x] Water the plants") != std::string::npos);
        QVERIFY(program.file("Tasks.md").find("- [ ] Pay rent") != std::string::npos);
        QCOMPARE(second_file(), std::string("# Plan\n\n- [ ] Call mum\n"));
        QCOMPARE(row_of("Call mum").second, 0);

        QVERIFY(tick("Call mum"));
        QVERIFY2(Program::wait_for([&] { return settled_in("Call mum", 1); }),
            (second_file() + " error " + w.error.value_or("")).c_str());
        QVERIFY(second_file().find("- [x] Call mum") != std::string::npos);
        QVERIFY(program.file("Tasks.md").find("- [x] Water the plants") != std::string::npos);
        QCOMPARE(row_of("Water the plants").second, 1);
        QCOMPARE(row_of("Pay rent").second, 0);
        QVERIFY(!w.error);
    }

    // Two circles clicked one right after the other, the second while the
    // first tick is still written: both rows show their tick at once and
    // both ticks reach the note, with the copy in the other note, and a
    // third click reopens the first task.
    void quick_ticks_on_the_board_all_reach_the_notes()
    {
        const std::string marker = " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_" + std::string(32, 'c') + "\"} -->";
        Program program({ { "Tasks.md", "# Tasks\n\n- [ ] Water the plants" + marker + "\n- [ ] Pay rent\n- [ ] Call mum\n" },
            { "Copy.md", "Also:\n- [ ] Water the plants" + marker + "\n" } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Tasks.md")));
        tavrik_desktop::workspace::view::task_list::BoardView* board = nullptr;
        const auto row_of = [&](const QString& title) {
            board = dynamic_cast<tavrik_desktop::workspace::view::task_list::BoardView*>(program.find(QStringLiteral("board")));
            if (!board || !board->model() || !board->isVisible())
                return -1;
            for (int i = 0; i < board->model()->rowCount(); ++i)
                if (board->model()->data(board->model()->index(i, 0), Qt::DisplayRole).toString() == title)
                    return i;
            return -1;
        };
        const auto tick = [&](const QString& title) {
            const int row = row_of(title);
            if (row < 0)
                return false;
            Program::click(board->viewport(), board->completion_rect(row).center()
                    - QPoint(board->horizontalScrollBar()->value(), board->verticalScrollBar()->value()));
            return true;
        };
        QVERIFY(Program::wait_for([&] { return row_of("Water the plants") >= 0 && row_of("Call mum") >= 0; }));
        QVERIFY(tick("Water the plants"));
        QVERIFY(tick("Call mum"));
        QCOMPARE(program.workspace().completion_ink.toggles.size(), std::size_t(2));
        const auto ticked = [&](const char* file, const char* line) { return program.file(file).find(line) != std::string::npos; };
        QVERIFY2(Program::wait_for([&] {
            return ticked("Tasks.md", "- [x] Water the plants") && ticked("Copy.md", "- [x] Water the plants")
                && ticked("Tasks.md", "- [x] Call mum");
        }), (program.file("Tasks.md") + " | " + program.file("Copy.md") + " error " + program.workspace().error.value_or("")).c_str());
        QVERIFY(ticked("Tasks.md", "- [ ] Pay rent"));

        // Once its ink has run, the row is in the done group and ticks back.
        QVERIFY(Program::wait_for([&] { return program.workspace().completion_ink.toggles.empty() && row_of("Water the plants") >= 0; }));
        QVERIFY(tick("Water the plants"));
        QVERIFY(Program::wait_for([&] {
            return ticked("Tasks.md", "- [ ] Water the plants") && ticked("Copy.md", "- [ ] Water the plants");
        }));
        QVERIFY(ticked("Tasks.md", "- [x] Call mum"));
        QVERIFY(!program.workspace().error);
    }

    // A row menu's tick and an inspector's edit (its completion and title,
    // then its save button), both written off the UI thread: each reaches
    // the note and the copy in the other note, and the rows follow.
    void a_menu_tick_and_an_inspector_edit_reach_the_notes()
    {
        const std::string water = " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_" + std::string(32, 'd') + "\"} -->";
        const std::string rent = " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_" + std::string(32, 'e') + "\"} -->";
        Program program({ { "Tasks.md", "# Tasks\n\n- [ ] Water the plants" + water + "\n- [ ] Pay rent" + rent + "\n" },
            { "Copy.md", "Also:\n- [ ] Water the plants" + water + "\n- [ ] Pay rent" + rent + "\n" } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Tasks.md")));
        QVERIFY(Program::wait_for([&] { return program.click_task_row(QStringLiteral("Water the plants"), Qt::RightButton); }));
        QVERIFY(Program::wait_for([&] {
            return Program::choose_menu_item(
                QStringLiteral("task-menu"), { QStringLiteral("Mark as complete"), QString::fromUtf8("Oznacz jako ukończone") });
        }));
        const auto has = [&](const char* file, const std::string& line) {
            return program.file(file).find(line) != std::string::npos;
        };
        QVERIFY2(Program::wait_for([&] {
            return has("Tasks.md", "- [x] Water the plants" + water) && has("Copy.md", "- [x] Water the plants" + water);
        }), (program.file("Tasks.md") + " | " + program.file("Copy.md") + " error " + program.workspace().error.value_or("")).c_str());
        QVERIFY(has("Tasks.md", "- [ ] Pay rent" + rent));

        // The other task's inspector: its completion, a new title, its save.
        QVERIFY(Program::wait_for([&] { return program.click_task_row(QStringLiteral("Pay rent")); }));
        QWidget* completion = program.wait_for_widget(QStringLiteral("inspector-task-completion"));
        QVERIFY(completion);
        Program::click(completion);
        QVERIFY(type_at_title_end(program, QStringLiteral(" today")));
        QWidget* save = program.wait_for_widget(QStringLiteral("save-task"));
        QVERIFY(save);
        Program::click(save);
        QVERIFY2(Program::wait_for([&] {
            return has("Tasks.md", "- [x] Pay rent today" + rent) && has("Copy.md", "- [x] Pay rent today" + rent);
        }), (program.file("Tasks.md") + " | " + program.file("Copy.md") + " error " + program.workspace().error.value_or("")).c_str());
        QCOMPARE(program.file("Tasks.md"),
            "# Tasks\n\n- [x] Water the plants" + water + "\n- [x] Pay rent today" + rent + "\n");
        QCOMPARE(program.file("Copy.md"), "Also:\n- [x] Water the plants" + water + "\n- [x] Pay rent today" + rent + "\n");
        QVERIFY(!program.workspace().error);
        QVERIFY(Program::wait_for([&] { return !program.workspace().inspector.selected_task; }));
    }

    // An inspector's edit saved with Ctrl+S and a task window's edit saved
    // by closing the window, both written off the UI thread: each reaches
    // the note and the copy in the other note, and the task window goes
    // once its edit is on disk.
    void inspector_edits_saved_by_ctrl_s_and_by_closing_a_task_window_reach_the_notes()
    {
        const std::string water = " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_" + std::string(32, 'f') + "\"} -->";
        const std::string rent = " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_" + std::string(32, '9') + "\"} -->";
        Program program({ { "Tasks.md", "# Tasks\n\n- [ ] Water the plants" + water + "\n- [ ] Pay rent" + rent + "\n" },
            { "Copy.md", "Also:\n- [ ] Water the plants" + water + "\n- [ ] Pay rent" + rent + "\n" } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Tasks.md")));
        const auto has = [&](const char* file, const std::string& line) {
            return program.file(file).find(line) != std::string::npos;
        };
        const auto report = [&] {
            return program.file("Tasks.md") + " | " + program.file("Copy.md") + " error "
                + program.workspace().error.value_or("");
        };

        // The inspector beside the board: a new title, then Ctrl+S.
        QVERIFY(Program::wait_for([&] { return program.click_task_row(QStringLiteral("Water the plants")); }));
        QVERIFY(type_at_title_end(program, QStringLiteral(" twice")));
        program.key(Qt::Key_S, Qt::ControlModifier);
        QVERIFY2(Program::wait_for([&] {
            return has("Tasks.md", "- [ ] Water the plants twice" + water) && has("Copy.md", "- [ ] Water the plants twice" + water);
        }), report().c_str());
        QVERIFY(!program.workspace().error);
        QVERIFY(Program::wait_for([&] { return !program.workspace().inspector.selected_task; }));

        // The other task in a window of its own: its title edited, then the
        // window closed before its autosave would come.
        QVERIFY(Program::wait_for([&] { return program.click_task_row(QStringLiteral("Pay rent"), Qt::RightButton); }));
        QVERIFY(Program::wait_for([&] {
            return Program::choose_menu_item(QStringLiteral("task-menu"),
                { QStringLiteral("Open in New Window"), QString::fromUtf8("Otwórz w nowym oknie") });
        }));
        QPointer<QWidget> task_window;
        QVERIFY(Program::wait_for([&] {
            for (QWidget* other : program.other_windows())
                if (other->objectName() == QStringLiteral("tavrik::WorkspaceWindow"))
                    task_window = other;
            return task_window != nullptr;
        }));
        const auto in_task_window = [&](const char* name) -> QWidget* {
            QWidget* found = task_window ? task_window->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
            return found && found->isVisible() ? found : nullptr;
        };
        QVERIFY(Program::wait_for([&] { return in_task_window("edit-task-title") != nullptr; }));
        Program::click(in_task_window("edit-task-title"));
        QWidget* window_title = nullptr;
        QVERIFY(Program::wait_for([&] { return (window_title = in_task_window("task-title-input")) != nullptr; }));
        QTest::keyClick(window_title, Qt::Key_End);
        QTest::keyClicks(window_title, QStringLiteral(" today"));
        task_window->close();
        QVERIFY2(Program::wait_for([&] {
            return has("Tasks.md", "- [ ] Pay rent today" + rent) && has("Copy.md", "- [ ] Pay rent today" + rent);
        }), report().c_str());
        QVERIFY(Program::wait_for([&] { return !task_window || !task_window->isVisible(); }));
        QCOMPARE(program.file("Tasks.md"),
            "# Tasks\n\n- [ ] Water the plants twice" + water + "\n- [ ] Pay rent today" + rent + "\n");
        QCOMPARE(program.file("Copy.md"),
            "Also:\n- [ ] Water the plants twice" + water + "\n- [ ] Pay rent today" + rent + "\n");
    }

    // A board of more tasks than are evaluated in place: its rows come from
    // the background evaluation, and after a tick they follow the file.
    // A right click on a task line of a note of 2,500 tasks: the page asks
    // for the task's menu and the note's tasks are listed off the UI
    // thread. Meanwhile the editor loses the focus and the page gives every
    // task line its reference, so the menu's task, known by its place, has
    // one by the time its entry is chosen: the menu opens all the same, and
    // "mark as complete" ticks that very line in the file, under its new
    // reference.
    void a_long_note_s_task_menu_ticks_its_line_after_the_page_gave_references()
    {
        std::string text = "# Long\n\nSome words first.\n\n";
        for (int i = 0; i < 2500; ++i)
            text += "- [ ] Task " + std::to_string(i) + "\n";
        Program program({ { "Long.md", text } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Long.md")));
        QWebEngineView* page = program.note_page();
        QVERIFY(page);
        QVERIFY(Program::wait_for([&] { return Program::shown_text(page).contains(QStringLiteral("Task 2499")); }));
        workspace::Workspace& w = program.workspace();
        // On a loaded machine the page may not give its text within the
        // window's time: the window says so and the user tries again.
        const std::string timed_out(locale::tr(workspace::web_editor::TIMED_OUT));
        const auto refused = [&] { return w.error == timed_out; };
        const auto right_click = [&] {
            const QVariantList box = page_value(page, QStringLiteral(
                "(() => { const item = [...document.querySelectorAll('#editor li.list-item')][7];"
                " if (!item || !item.innerText.includes('Task 7')) return [];"
                " const box = (item.querySelector('p') ?? item).getBoundingClientRect();"
                " return [box.left + box.width / 2, box.top + box.height / 2]; })()")).toList();
            if (box.size() != 2 || !page->focusProxy())
                return false;
            const qreal zoom = page->zoomFactor();
            w.error.reset();
            Program::click(page->focusProxy(), QPoint(int(box[0].toDouble() * zoom), int(box[1].toDouble() * zoom)),
                Qt::RightButton);
            return true;
        };
        const auto menu_open = menu_shown(QStringLiteral("task-menu"));
        // Why a retry could not be made.
        const auto state = [&] {
            return std::string(w.pages.markdown_fallback ? "the page was given up for the plain editor" : "the page shown")
                + ", error " + w.error.value_or("none");
        };
        // A page that did not answer in the window's time and stayed silent
        // is given up for the plain editor, which has no task menu: the
        // window's own way out on a starved machine, with nothing to try
        // again on.
        const auto given_up = [&] { return w.pages.markdown_fallback && refused(); };

        // The listings wait until the page has given the references.
        auto listings = std::make_shared<std::vector<workspace::BackgroundJob>>();
        w.wiring().ports.run_listing = [listings](workspace::BackgroundJob job) { listings->push_back(std::move(job)); };
        const auto release = [&] {
            w.wiring().ports.run_listing = workspace::qt_background;
            for (auto& job : std::exchange(*listings, {}))
                if (auto answer = job())
                    answer();
        };
        auto released = qScopeGuard(release);
        // The page's text is in and its tasks asked for: no menu before they
        // come.
        bool asked = false;
        for (int attempt = 0; attempt < 5 && !asked; ++attempt) {
            if (!right_click()) {
                if (given_up())
                    QSKIP("the page did not answer in time and was given up for the plain editor");
                QFAIL(state().c_str());
            }
            asked = Program::wait_for([&] { return !listings->empty() || refused(); }) && !listings->empty();
        }
        QVERIFY2(asked, w.error.value_or("no error").c_str());
        QVERIFY(!menu_open(program));
        // The editor loses the focus: the page gives the lines references.
        page_value(page, QStringLiteral(
            "(() => { const editor = document.querySelector('#editor .ProseMirror'); editor.focus(); editor.blur(); })()"));
        QVERIFY(Program::wait_for([&] {
            return w.session->editor()->text.find("- [ ] Task 7 <!-- tavrik:task") != std::string::npos;
        }));
        released.dismiss();
        release();
        QVERIFY2(Program::wait_for([&] { return menu_open(program); }), w.error.value_or("no error").c_str());

        const auto choose = [] {
            return Program::choose_menu_item(
                QStringLiteral("task-menu"), { QStringLiteral("Mark as complete"), QString::fromUtf8("Oznacz jako ukończone") });
        };
        // The user reads the menu: the note with its references is saved
        // meanwhile.
        QVERIFY2(Program::wait_for([&] { return program.file("Long.md").find("- [ ] Task 7 <!-- tavrik:task") != std::string::npos; }),
            state().c_str());
        QVERIFY(choose());
        bool written = false;
        for (int attempt = 0; attempt < 5 && !written; ++attempt) {
            written = Program::wait_for([&] { return !ticked_lines(program.file("Long.md")).empty() || refused(); })
                && !refused();
            if (!written && refused()) {
                const bool again = right_click() && Program::wait_for([&] { return menu_open(program); }) && choose();
                if (!again && given_up())
                    QSKIP("the page did not answer in time and was given up for the plain editor");
                QVERIFY2(again, state().c_str());
            }
        }
        QVERIFY2(written, (program.file("Long.md").substr(0, 300) + " | error " + w.error.value_or("none")).c_str());
        const auto ticked = ticked_lines(program.file("Long.md"));
        QCOMPARE(ticked.size(), std::size_t(1));
        QVERIFY2(ticked[0].starts_with("- [x] Task 7 <!-- tavrik:task"), ticked[0].c_str());
        QCOMPARE(w.error.value_or(std::string()), std::string());
    }

    void the_board_of_a_long_list_follows_a_ticked_task()
    {
        Program program({ { "Tasks.md", task_list_text() } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Tasks.md")));
        tavrik_desktop::workspace::view::task_list::BoardView* board = nullptr;
        const auto row_of = [&](const QString& title) {
            for (int i = 0; board && board->board_model() && i < board->board_model()->rowCount(); ++i)
                if (const auto& row = board->board_model()->row(i); row.task && row.task->title == title.toStdString())
                    return i;
            return -1;
        };
        QVERIFY(Program::wait_for([&] {
            board = dynamic_cast<tavrik_desktop::workspace::view::task_list::BoardView*>(
                program.find(QStringLiteral("board")));
            return board && board->isVisible() && row_of(QStringLiteral("Task number 2")) >= 0;
        }));
        const int row = row_of(QStringLiteral("Task number 2"));
        QCOMPARE(int(board->board_model()->row(row).group), 0);
        const QPoint circle = board->completion_rect(row).center()
            - QPoint(board->horizontalScrollBar()->value(), board->verticalScrollBar()->value());
        Program::click(board->viewport(), circle);
        // The one task ticked ("Task number 2" begins no other ticked line).
        QVERIFY2(Program::wait_for([&] { return program.file("Tasks.md").find("- [x] Task number 2") != std::string::npos; }),
            (program.file("Tasks.md").substr(0, 120) + " | " + program.workspace().error.value_or("")).c_str());
        // Once its ink has run, the row stands in the done group, and the
        // list around it stays in the file's order.
        QVERIFY(Program::wait_for([&] {
            const int moved = row_of(QStringLiteral("Task number 2"));
            return moved >= 0 && board->board_model()->row(moved).group == 1 && !board->board_model()->row(moved).held
                && board->board_model()->row(moved).task->completed;
        }));
        const int first = row_of(QStringLiteral("Task number 1"));
        QVERIFY(first >= 0);
        QCOMPARE(board->board_model()->row(first + 1).task->title, std::string("Task number 3"));
        QCOMPARE(board->board_model()->row(0).count, std::size_t(2499));
    }

    // A layout picked from the header's menu shows on the board of the open
    // list and reaches "task-views.json", whose write runs off the UI
    // thread; each pick after the other, the file ends with the last.
    void a_layout_picked_from_the_header_reaches_the_board_and_its_file()
    {
        Program program({ { "Tasks.md", task_list_text() } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Tasks.md")));
        using tavrik_desktop::workspace::view::task_list::BoardView;
        using Layout = tavrik_desktop::workspace::task_board::TaskListLayout;
        const auto board = [&] { return dynamic_cast<BoardView*>(program.find(QStringLiteral("board"))); };
        const auto stored = [&] {
            std::ifstream in(program.config_folder() / "task-views.json");
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        QVERIFY(Program::wait_for([&] { return board() && board()->isVisible() && board()->board_model()
            && board()->board_model()->rowCount() > 2500; }));
        const struct {
            QStringList item;
            Layout layout;
            const char* stored;
        } picks[] = {
            { { QStringLiteral("Tabela"), QStringLiteral("Table") }, Layout::Table, "\"layout\": \"table\"" },
            { { QStringLiteral("Karty"), QStringLiteral("Cards") }, Layout::Cards, "\"layout\": \"cards\"" },
        };
        for (const auto& pick : picks) {
            QWidget* button = program.wait_for_widget(QStringLiteral("task-list-layout"));
            QVERIFY(button);
            Program::click(button);
            QVERIFY(Program::wait_for([&] { return Program::choose_menu_item(QStringLiteral("task-list-layout-menu"), pick.item); }));
            QVERIFY(Program::wait_for([&] { return board() && board()->board_layout() == pick.layout; }));
            QVERIFY2(Program::wait_for([&] { return stored().find(pick.stored) != std::string::npos; }),
                (stored() + " | " + program.workspace().error.value_or("")).c_str());
        }
        QVERIFY(!program.workspace().error);
        QCOMPARE(board()->board_model()->rowCount() > 2500, true);
    }

    // The tasks section's introduction, pressed away: the board shows and
    // "feature-intros.json", written off the UI thread, keeps it finished
    // for the next start.
    void the_tasks_introduction_pressed_away_reaches_its_file()
    {
        Program program({ { "Tasks.md", "# Tasks\n\n- [ ] Water the plants\n" }, { "Other.md", "# Other\n" } });
        QVERIFY(program.start());
        QWidget* intro_done = program.wait_for_widget(QStringLiteral("finish-feature-intro"));
        QVERIFY(intro_done);
        Program::click(intro_done);
        const auto stored = [&] {
            std::ifstream in(program.config_folder() / "feature-intros.json");
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        QVERIFY(Program::wait_for([&] {
            auto* board = program.find(QStringLiteral("board"));
            return board && board->isVisible() && !program.find(QStringLiteral("feature-introduction"));
        }));
        QVERIFY2(Program::wait_for([&] { return stored().find("\"tasks\": true") != std::string::npos; }),
            (stored() + " | " + program.workspace().error.value_or("")).c_str());
        QCOMPARE(QString::fromStdString(stored()), QStringLiteral("{\n  \"tasks\": true,\n  \"calendar\": false\n}"));
        QVERIFY(!program.workspace().error);
    }

    // The notebook's board follows files another program changed, once the
    // notebook is refreshed (Ctrl+Shift+R), also when the listing before
    // kept every file: a note rewritten in place to the same size with its
    // modification time put back, then a task file written anew; the notes
    // that did not change stay listed.
    void the_board_follows_files_another_program_changed()
    {
        namespace fs = std::filesystem;
        const std::string id = "tsk_" + std::string(32, 'e');
        Program program({ { "Home.md", "# Home\n\n- [ ] Call Anna\n" },
            { "Work/Plan.md", "- [ ] Send the report <!-- tavrik:task {\"v\":3,\"id\":\"" + id + "\"} -->\n" },
            { "Work/Later.md", "- [ ] Book the trip\n" } });
        QVERIFY(program.start());
        // The tasks section's introduction first, then its board.
        QWidget* intro_done = program.wait_for_widget(QStringLiteral("finish-feature-intro"));
        QVERIFY(intro_done);
        Program::click(intro_done);
        tavrik_desktop::workspace::view::task_list::BoardView* board = nullptr;
        const auto has_row = [&](const std::string& title) { return board_has_row(board, title); };
        QVERIFY2(Program::wait_for([&] {
            board = dynamic_cast<tavrik_desktop::workspace::view::task_list::BoardView*>(
                program.find(QStringLiteral("board")));
            return board && board->isVisible() && has_row("Call Anna") && has_row("Send the report")
                && has_row("Book the trip");
        }), program.workspace().error.value_or("no error").c_str());
        auto& w = program.workspace();
        const auto refreshed = [&] {
            const auto version = w.task_listing.version;
            program.key(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
            return Program::wait_for(
                [&] { return w.task_listing.version != version && !tavrik_desktop::workspace::tasks_loading(w); });
        };
        // Once the files are older than the listing's coarse step a refresh
        // lists them, and the next one may keep them all.
        const fs::path home = program.notebook() / "Home.md";
        const auto written = fs::last_write_time(home);
        QVERIFY(Program::wait_for(
            [&] { return fs::file_time_type::clock::now() - written > std::chrono::milliseconds(2500); }));
        QVERIFY(refreshed());

        std::string text = program.file("Home.md");
        text.replace(text.find("Anna"), 4, "Emma");
        std::ofstream(home, std::ios::binary | std::ios::in | std::ios::out) << text;
        fs::last_write_time(home, written);
        QVERIFY(refreshed());
        QVERIFY2(Program::wait_for([&] { return has_row("Call Emma"); }), w.error.value_or("no error").c_str());
        QVERIFY(!has_row("Call Anna"));
        QVERIFY(has_row("Send the report") && has_row("Book the trip"));

        auto record = tavrik_markdown::task_file::TaskFile::make(id, "Send the final report", false);
        program.write(".tavrik/tasks/" + id + ".md", *tavrik_markdown::task_file::serialize_task_file(record));
        QVERIFY(refreshed());
        QVERIFY2(Program::wait_for([&] { return has_row("Send the final report"); }), w.error.value_or("no error").c_str());
        QVERIFY(has_row("Call Emma") && has_row("Book the trip"));
        QCOMPARE(program.file("Home.md"), std::string("# Home\n\n- [ ] Call Emma\n"));
    }

    // A task added through the quick add line of a list too long to be
    // listed between two frames: the file gets its line, the board its row
    // once the list's new tasks are in, and meanwhile the board keeps its
    // rows instead of going empty.
    void a_task_added_to_a_long_list_reaches_the_file_and_the_board()
    {
        Program program({ { "Tasks.md", task_list_text() } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Tasks.md")));
        tavrik_desktop::workspace::view::task_list::BoardView* board = nullptr;
        const auto has_row = [&](const std::string& title) { return board_has_row(board, title); };
        QVERIFY(Program::wait_for([&] {
            board = dynamic_cast<tavrik_desktop::workspace::view::task_list::BoardView*>(
                program.find(QStringLiteral("board")));
            return board && board->isVisible() && has_row("Task number 2");
        }));
        QWidget* quick_add = program.wait_for_widget(QStringLiteral("quick-task-input"));
        QVERIFY(quick_add);
        Program::click(quick_add);
        QVERIFY(Program::wait_for([&] { return program.focused() == quick_add; }));
        program.type(QStringLiteral("Paint the fence"));
        program.key(Qt::Key_Return);
        int fewest = board->board_model()->rowCount();
        QVERIFY2(Program::wait_for([&] {
            fewest = std::min(fewest, board->board_model() ? board->board_model()->rowCount() : 0);
            return has_row("Paint the fence");
        }), program.workspace().error.value_or("no error").c_str());
        QVERIFY(program.file("Tasks.md").find("- [ ] Paint the fence") != std::string::npos);
        QVERIFY(program.file("Tasks.md").find("- [ ] Task number 2499") != std::string::npos);
        QVERIFY(fewest > 2500);
        QCOMPARE(board->board_model()->row(0).count, std::size_t(2501));
        QVERIFY(has_row("Task number 2499"));
    }

    void the_system_notification_settings_row_opens_what_the_desktop_has_data()
    {
        QTest::addColumn<QString>("desktop");
        // The settings program found on the PATH; empty for none.
        QTest::addColumn<QString>("installed");
        // What the click starts; empty when the row is not offered.
        QTest::addColumn<QString>("started");
        QTest::newRow("GNOME") << "ubuntu:GNOME" << "gnome-control-center" << "gnome-control-center notifications";
        QTest::newRow("KDE") << "KDE" << "systemsettings" << "systemsettings kcm_notifications";
        QTest::newRow("GNOME without its settings") << "GNOME" << "" << "";
        QTest::newRow("another desktop") << "XFCE" << "xfce4-settings-manager" << "";
        QTest::newRow("no desktop named") << "" << "gnome-control-center" << "";
    }
    void the_system_notification_settings_row_opens_what_the_desktop_has()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, installed);
        QFETCH(QString, started);
        Program program(TWO_NOTES);
        // The settings programs this desktop has: scripts that write down
        // how they were started.
        const std::filesystem::path bin = program.home() / "bin";
        const std::filesystem::path record = program.home() / "started.txt";
        std::filesystem::create_directories(bin);
        if (!installed.isEmpty()) {
            const std::filesystem::path script = bin / installed.toStdString();
            std::ofstream(script) << "#!/bin/sh\necho \"" << installed.toStdString() << " $*\" > '" << record.string() << "'\n";
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        const QByteArray path = qgetenv("PATH");
        const QByteArray current = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("PATH", QByteArray::fromStdString(bin.string()));
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", path);
            qputenv("XDG_CURRENT_DESKTOP", current);
        });

        QVERIFY(program.start());
        program.action(Action::OpenSettings)->trigger();
        QWidget* settings = nullptr;
        QVERIFY(Program::wait_for([&] { return (settings = settings_window(program)) != nullptr; }));
        QWidget* category = nullptr;
        QVERIFY(Program::wait_for([&] {
            for (const QString& title : { QStringLiteral("Notifications"), QStringLiteral("Powiadomienia") })
                if (auto* found = settings->findChild<QWidget*>(title); found && found->isVisible())
                    category = found;
            return category != nullptr;
        }));
        Program::click(category);
        QWidget* page = nullptr;
        QVERIFY(Program::wait_for([&] {
            page = settings->findChild<QWidget*>(QStringLiteral("settings-content-7"));
            return page && page->isVisible() && page->findChild<QWidget*>(QStringLiteral("deadline-reminders"));
        }));
        auto* open = page->findChild<QWidget*>(QStringLiteral("system-notifications"));
        if (started.isEmpty()) {
            QVERIFY(!open);
            return;
        }
        QVERIFY(open && open->isVisible());
        Program::click(open);
        QVERIFY(Program::wait_for([&] {
            std::ifstream in(record);
            std::string line;
            std::getline(in, line);
            return QString::fromStdString(line) == started;
        }));
    }

    void every_command_of_the_window_does_its_work_data()
    {
        QTest::addColumn<QString>("name");
        for (const auto& [name, command] : commands())
            QTest::newRow(qPrintable(name)) << name;
    }
    void every_command_of_the_window_does_its_work()
    {
        QFETCH(QString, name);
        const Command& command = commands().at(name);
        Program program({ { "Plan.md", "# Plan\n\nFirst line\n" }, { "Other.md", "# Other\n\nElse\n" },
            { "Tasks.md", "# Tasks\n\n- [ ] Water the plants <!-- tavrik:task {\"v\":3,\"id\":\"tsk_" + std::string(32, 'b') + "\"} -->\n" } });
        QVERIFY(program.start());
        // Two document tabs, the wanted one open.
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        QVERIFY(program.open(QStringLiteral("Other.md")));
        if (!command.open.isEmpty())
            QVERIFY(program.open(command.open));
        QVERIFY(command.give(program));
        QVERIFY2(Program::wait_for([&] { return command.done(program); }), program.file("Plan.md").c_str());
    }
};

TAVRIK_PROGRAM_TEST_MAIN(JoinsTest)

#include "joins_test.moc"
