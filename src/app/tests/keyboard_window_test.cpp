// The whole program, run as main runs it, on a notebook of its own: what the
// user types goes into the note. Right after a new note is made through the
// new-document dialog, after a press in the empty part of a note's page,
// around the tool calls of an MCP client, and after a draft an earlier run
// left is taken back. Keys and clicks go to the
// widget that has the focus, as a keyboard's and a mouse's do; the note's
// file is what tells.
#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/ai_panel/app_bridge.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "page_script.h"
#include "raw_http.h"
#include "tavrik_common/json.h"
#include "tavrik_core/ai/server.h"
#include "tavrik_storage/recovery.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

using namespace tavrik_desktop;
using namespace std::chrono_literals;
namespace we = tavrik_desktop::workspace::web_editor;
using tavrik_desktop::workspace::web_editor::testing::run_script;

namespace {

// Only how long a wait may last before the test gives up on a state that
// never comes; every wait ends as soon as its state is there.
constexpr int PATIENCE_MS = 60000;

std::filesystem::path notebook_root;

std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

class KeyboardWindowTest : public QObject {
    Q_OBJECT

public:
    explicit KeyboardWindowTest(QWidget* window) : m_window(window) {}

private:
    QPointer<QWidget> m_window;

    workspace::Workspace& w()
    {
        auto* port = dynamic_cast<app::ViewWorkspace*>(app::workspace_of(m_window));
        return *port->workspace();
    }
    QWebEngineView* page_view() { return m_window->findChild<QWebEngineView*>(); }

    // The note page shows `path` and is ready for keys.
    bool page_shows(const char* path)
    {
        const we::WebEditor* page = we::note_page(w());
        return page && page->ready && page->visible && page->document
            && page->document->second == std::filesystem::path(path);
    }

    // A note opened from the sidebar's row, the page showing it with `text`.
    void open_from_sidebar(const char* path, const QString& text)
    {
        workspace::navigation::navigate(w(),
            workspace::Selection::Document { tavrik_notebook::NotebookPath::make(path).value() });
        QTRY_VERIFY_WITH_TIMEOUT(page_shows(path), PATIENCE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(page_view()->isVisible() && page_view()->focusProxy(), PATIENCE_MS);
        QTRY_COMPARE_WITH_TIMEOUT(
            run_script(page_view(), QStringLiteral(
                "(document.querySelector('#editor .ProseMirror')?.innerText ?? '').replace(/\\s+/g, ' ').trim()")).toString(),
            text, PATIENCE_MS);
    }

    // The keys of `text` to whatever widget has the keyboard focus.
    static void type(const QString& text)
    {
        for (QChar c : text) {
            QWidget* focused = QApplication::focusWidget();
            QVERIFY2(focused, "no widget has the focus");
            QTest::keyClick(focused, c.toLatin1());
        }
    }

    // The page has the window's focus and its editor the page's, so the next
    // keys go into the note.
    bool editor_focused()
    {
        QWidget* focused = QApplication::focusWidget();
        QWebEngineView* view = page_view();
        if (!view || !focused || (focused != view && !view->isAncestorOf(focused)))
            return false;
        return run_script(view, QStringLiteral("!!document.activeElement?.closest('#editor .ProseMirror')")).toBool();
    }

    // A click on the note's text puts the caret at its end.
    void click_end_of_text()
    {
        QWebEngineView* view = page_view();
        const QVariantList point = run_script(view, QStringLiteral(
            "(() => { const p = [...document.querySelectorAll('#editor .ProseMirror p')].pop();"
            " const range = document.createRange(); range.selectNodeContents(p);"
            " const r = [...range.getClientRects()].pop(); return [r.right - 1, r.top + r.height / 2]; })()")).toList();
        QCOMPARE(point.size(), 2);
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(int(point[0].toDouble()), int(point[1].toDouble())));
        QTRY_VERIFY_WITH_TIMEOUT(editor_focused(), PATIENCE_MS);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_window);
        m_window->activateWindow();
        QApplication::setActiveWindow(m_window);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == m_window, PATIENCE_MS);
    }
    void cleanup() { workspace::ai_panel::stop_ai(w()); }

    void a_new_note_from_the_dialog_takes_what_is_typed_next_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shortcut");
        QTest::newRow("ctrl-n in the page") << "Fresh" << true;
        QTest::newRow("the sidebar's new-document button") << "Second fresh" << false;
    }
    void a_new_note_from_the_dialog_takes_what_is_typed_next()
    {
        QFETCH(QString, name);
        QFETCH(bool, shortcut);
        write_file(notebook_root / "Plan.md", "# Plan\n\nHello plan\n");
        workspace::navigation::refresh_notebook_now(w());
        open_from_sidebar("Plan.md", QStringLiteral("Plan Hello plan"));
        if (QTest::currentTestFailed())
            return;
        click_end_of_text();
        if (QTest::currentTestFailed())
            return;
        if (shortcut) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
        } else {
            auto* area = m_window->findChild<QWidget*>(QStringLiteral("create-in-notebook"));
            QVERIFY(area);
            auto* button = area->findChild<QPushButton*>();
            QVERIFY(button && button->isVisible());
            QTest::mouseClick(button, Qt::LeftButton);
        }
        // The dialog's name field has the keyboard.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() && QApplication::focusWidget()->window() != m_window, PATIENCE_MS);
        QWidget* dialog = QApplication::focusWidget()->window();
        type(name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), PATIENCE_MS);
        if (QTest::currentTestFailed())
            return;
        const std::string file = name.toStdString() + ".md";
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(notebook_root / file), PATIENCE_MS);
        // The window is on the new note, and what is typed is in its file.
        QTRY_VERIFY_WITH_TIMEOUT(page_shows(file.c_str()), PATIENCE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(editor_focused(), PATIENCE_MS);
        type(QStringLiteral("hello"));
        QTRY_COMPARE_WITH_TIMEOUT(file_text(notebook_root / file), std::string("hello\n"), PATIENCE_MS);
        QCOMPARE(file_text(notebook_root / "Plan.md"), std::string("# Plan\n\nHello plan\n"));
    }

    void a_press_in_the_empty_page_puts_the_caret_in_the_note_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<double>("height");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty note, well below the placeholder") << "" << 0.8 << "below\n";
        QTest::newRow("empty note, just below the placeholder") << "" << 0.3 << "below\n";
        QTest::newRow("below the last block") << "# Plan\n\nLast line\n" << 0.8 << "# Plan\n\nLast linebelow\n";
    }
    void a_press_in_the_empty_page_puts_the_caret_in_the_note()
    {
        QFETCH(QString, note);
        QFETCH(double, height);
        QFETCH(QString, expected);
        static int count = 0;
        const std::string file = "Press " + std::to_string(++count) + ".md";
        write_file(notebook_root / file, note.toStdString());
        workspace::navigation::refresh_notebook_now(w());
        open_from_sidebar(file.c_str(), note.isEmpty() ? QString() : QStringLiteral("Plan Last line"));
        if (QTest::currentTestFailed())
            return;
        // The keyboard is elsewhere in the window first.
        auto* strip = m_window->findChild<QWidget*>(QStringLiteral("tab-strip-slot"));
        QVERIFY(strip);
        strip->setFocusPolicy(Qt::StrongFocus);
        strip->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(strip->hasFocus(), PATIENCE_MS);

        QWidget* surface = page_view()->focusProxy();
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(surface->width() / 2, int(surface->height() * height)));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() == surface, PATIENCE_MS);
        type(QStringLiteral("below"));
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(file_text(notebook_root / file)), expected, PATIENCE_MS);
    }

    // The buttons around the note (the sidebar's foot, the header, the
    // history panel's) take no focus from a click: pressed in turn while the
    // user types (a settings window they open closed by Escape), the next
    // keys still go into the note.
    void a_press_on_a_button_around_the_note_leaves_the_keyboard_in_it_data()
    {
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("opens_settings");
        QTest::newRow("sidebar settings") << QStringList { "sidebar-settings" } << true;
        QTest::newRow("sidebar profile") << QStringList { "notebook-profile" } << true;
        QTest::newRow("sidebar refresh") << QStringList { "refresh-notebook" } << false;
        QTest::newRow("header sidebar toggle, off and on") << QStringList { "toggle-sidebar", "toggle-sidebar" } << false;
        QTest::newRow("header history, opened and closed") << QStringList { "note-history", "note-history" } << false;
        QTest::newRow("history closed by its own button") << QStringList { "note-history", "close-history" } << false;
    }
    void a_press_on_a_button_around_the_note_leaves_the_keyboard_in_it()
    {
        QFETCH(QStringList, buttons);
        QFETCH(bool, opens_settings);
        static int count = 0;
        const std::string file = "Pressed " + std::to_string(++count) + ".md";
        write_file(notebook_root / file, "Start\n");
        workspace::navigation::refresh_notebook_now(w());
        open_from_sidebar(file.c_str(), QStringLiteral("Start"));
        if (QTest::currentTestFailed())
            return;
        click_end_of_text();
        if (QTest::currentTestFailed())
            return;
        type(QStringLiteral(" pre"));
        QString typed;
        for (const QString& button : buttons) {
            QWidget* pressed = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((pressed = m_window->findChild<QWidget*>(button)) && pressed->isVisible(), PATIENCE_MS);
            QTest::mouseClick(pressed, Qt::LeftButton);
            if (!opens_settings) {
                typed += QString::number(typed.size());
                type(typed.right(1));
            }
        }
        if (opens_settings) {
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() && QApplication::activeWindow() != m_window, PATIENCE_MS);
            QWidget* settings = QApplication::activeWindow();
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : settings, Qt::Key_Escape);
            QTRY_VERIFY_WITH_TIMEOUT(!settings->isVisible(), PATIENCE_MS);
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == m_window, PATIENCE_MS);
        }
        QTRY_VERIFY_WITH_TIMEOUT(editor_focused(), PATIENCE_MS);
        type(QStringLiteral(" post"));
        QTRY_COMPARE_WITH_TIMEOUT(file_text(notebook_root / file), "Start pre" + typed.toStdString() + " post\n", PATIENCE_MS);
    }

    // The error line's "Przywróć tekst" hides with the offer it answers: the
    // keyboard goes to the note, at the end of the text taken back, not to
    // the next button of the window (where a space would press it).
    void a_draft_taken_back_leaves_the_keyboard_where_its_text_ends()
    {
        // The note is in the notebook from the start (main writes it).
        QVERIFY(tavrik_storage::recovery::checkpoint(w().session->notebook(),
            tavrik_notebook::NotebookPath::make("Drafted.md").value(), "Start\n\nlost words\n\nEnd\n"));
        open_from_sidebar("Drafted.md", QStringLiteral("Start End"));
        if (QTest::currentTestFailed())
            return;
        QPushButton* restore = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (restore = m_window->findChild<QPushButton*>(QStringLiteral("restore-draft"))) && restore->isVisible(), PATIENCE_MS);
        QTest::mouseClick(restore, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!restore->isVisible(), PATIENCE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(editor_focused(), PATIENCE_MS);
        type(QStringLiteral(" typed"));
        QTRY_COMPARE_WITH_TIMEOUT(
            file_text(notebook_root / "Drafted.md"), std::string("Start\n\nlost words typed\n\nEnd\n"), PATIENCE_MS);
    }

    void an_mcp_tool_call_leaves_the_keyboard_in_the_note_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("arguments");
        // What the reply holds, when it tells of a note's text.
        QTest::addColumn<QString>("holds");
        QTest::newRow("list_notes") << "list_notes" << "{}" << "";
        QTest::newRow("read_note") << "read_note" << R"({"path":"Other.md"})" << R"(Other note\\n)";
        // The note typed in is read with what was typed.
        QTest::newRow("read_note of the note typed in") << "read_note" << R"({"path":"Typed.md"})" << R"(Start pre\\n)";
        // Written with the revision the client read just before.
        QTest::newRow("patch_note on another note") << "patch_note" << R"({"path":"Other.md","old_text":"Other","new_text":"Patched"})" << "";
        QTest::newRow("create_note") << "create_note" << R"({"path":"From the client.md","markdown":"Made by the client\n"})" << "";
    }
    void an_mcp_tool_call_leaves_the_keyboard_in_the_note()
    {
        QFETCH(QString, tool);
        QFETCH(QString, arguments);
        QFETCH(QString, holds);
        write_file(notebook_root / "Typed.md", "Start\n");
        write_file(notebook_root / "Other.md", "Other note\n");
        std::filesystem::remove(notebook_root / "From the client.md");
        workspace::navigation::refresh_notebook_now(w());
        // The endpoint on a port of its own, so that tests never meet.
        w().wiring().ports.start_mcp_server = [] {
            tavrik_core::ai::ServerOptions options;
            options.port = 0;
            return tavrik_core::ai::McpServer::start_with_local_io({}, &workspace::sync::notebook_local_io(), options);
        };
        QVERIFY(workspace::ai_panel::start_ai(w()));
        const std::uint16_t port = w().mcp_server->port();

        open_from_sidebar("Typed.md", QStringLiteral("Start"));
        if (QTest::currentTestFailed())
            return;
        click_end_of_text();
        if (QTest::currentTestFailed())
            return;
        type(QStringLiteral(" pre"));
        auto call = std::async(std::launch::async, [port, tool, arguments] {
            tavrik_common::Json given = tavrik_common::Json::parse(arguments.toStdString());
            if (tool == QLatin1String("patch_note")) {
                const tavrik_common::Json read = tavrik_common::Json::parse(
                    tavrik_core::ai::testing::call_tool(port, "read_note", tavrik_common::Json::object({ { "path", given["path"] } })), nullptr, false);
                if (!read.contains("result"))
                    return std::string("no revision");
                given["revision"] = tavrik_common::Json::parse(
                    read["result"]["content"][0]["text"].get<std::string>())["revision"];
            }
            return tavrik_core::ai::testing::call_tool(port, tool.toStdString(), given);
        });
        QVERIFY(QTest::qWaitFor([&] { return call.wait_for(0ms) == std::future_status::ready; }, PATIENCE_MS));
        const std::string reply = call.get();
        QVERIFY2(reply.find("\"isError\":false") != std::string::npos, reply.c_str());
        QVERIFY2(reply.find(holds.toStdString()) != std::string::npos, reply.c_str());
        type(QStringLiteral(" post"));
        QTRY_COMPARE_WITH_TIMEOUT(file_text(notebook_root / "Typed.md"), std::string("Start pre post\n"), PATIENCE_MS);
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("TMPDIR", home.path().toUtf8());
    notebook_root = std::filesystem::path(home.path().toStdString()) / "Notes";
    std::filesystem::create_directories(notebook_root);
    write_file(notebook_root / "Plan.md", "# Plan\n\nHello plan\n");
    write_file(notebook_root / "Drafted.md", "Start\n\nEnd\n");

    int failures = -1;
    app::RunHooks hooks;
    hooks.main_window_opened = [&](QWidget* window) {
        QTimer::singleShot(0, window, [&, window] {
            (void)QTest::qWaitForWindowExposed(window);
            KeyboardWindowTest test(window);
            failures = QTest::qExec(&test, argc, argv);
            QCoreApplication::exit(0);
        });
    };
    const int status = app::run({ "tavrik-desktop", notebook_root.string() }, hooks);
    if (failures < 0)
        std::fprintf(stderr, "FAIL: the main window did not open (exit status %d)\n", status);
    return failures == 0 && status == 0 ? 0 : 1;
}

#include "keyboard_window_test.moc"
