// Two program windows on one notebook shared through the loopback sync
// server, as two machines: the same note open in both pages, each typing in
// its own paragraph. The window under test (B, started as the program
// starts) takes the other one's text with "Sync now" of its settings, then
// clicks the open note's row in the sidebar (an overlay at a narrow width,
// docked at a wide one): its file must keep both texts, at either width.
#include "program.h"

#include "tavrik_desktop/app/modal_port.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/clock/clock.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_desktop/workspace/sync/auto_sync.h"
#include "tavrik_desktop/workspace/sync/config.h"
#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_desktop/workspace/sync/protection.h"
#include "tavrik_desktop/workspace/view/settings/settings.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "page_script.h"
#include "server.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>

#include <fstream>
#include <sstream>

using namespace tavrik_desktop;
using app::testing::PATIENCE_MS;
using app::testing::Program;
namespace we = tavrik_desktop::workspace::web_editor;
namespace fs = std::filesystem;

namespace {

using tavrik_desktop::workspace::web_editor::testing::run_script;

const char* const FIRST = "# Plan\n\nWritten on A\n\nIn the middle\n\nWritten on B\n";

std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

workspace::Workspace& of(QWidget* window)
{
    return *dynamic_cast<app::ViewWorkspace*>(app::workspace_of(window))->workspace();
}

QWebEngineView* page_view(QWidget* window) { return window->findChild<QWebEngineView*>(); }

QString page_text(QWebEngineView* view)
{
    return run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror')?.innerText ?? ''")).toString();
}

// Types at the end of the page's first paragraph, through the editor's own
// input handling (as a keyboard's text input arrives).
void type_into_first_paragraph(QWebEngineView* view, const QString& words)
{
    run_script(view, QStringLiteral(
        "(() => { const editor = document.querySelector('#editor .ProseMirror'); editor.focus();"
        " const paragraph = editor.querySelectorAll('p')[0];"
        " const range = document.createRange(); range.selectNodeContents(paragraph); range.collapse(false);"
        " const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range);"
        " document.execCommand('insertText', false, '%1'); })()").arg(words));
}

QAction* action_of(QWidget* window, const char* name)
{
    for (QAction* found : window->actions())
        if (found->objectName() == QLatin1String(name))
            return found;
    return nullptr;
}

QWidget* settings_window()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->findChild<QWidget*>(QStringLiteral("settings-category-list")))
            return top;
    return nullptr;
}

QListView* tree_of(QWidget* window) { return window->findChild<QListView*>(QStringLiteral("notebook-tree")); }

bool tree_shown(QWidget* window) { return tree_of(window) && tree_of(window)->isVisible(); }

// The sidebar shown or put away through the window's own action.
void show_sidebar(QWidget* window, bool shown)
{
    if (tree_shown(window) != shown)
        action_of(window, "tavrik::ToggleSidebar")->trigger();
}

} // namespace

class SyncWindowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<tavrik_sync::testing::Server> m_server;
    // Holds the automatic runs back: every exchange here is one the test asks for.
    clock::ManualClock m_clock;
    app::RegistryModals m_modals;

    // The other machine's window: opened like a main window on its own folder.
    QWidget* open_other_window(const fs::path& root)
    {
        app::Context context { &m_modals, {} };
        context.make_workspace = app::view_workspace_factory({});
        auto opened = open_workspace_window(context, app::WindowTarget { app::WindowTarget::Main { root, false } }, false);
        if (!opened)
            return nullptr;
        (*opened)->resize(1590, 900);
        return *opened;
    }

    // Waits until the window's page shows the note.
    static bool page_shows_note(QWidget* window)
    {
        return Program::wait_for([&] {
            const we::WebEditor* page = we::note_page(of(window));
            return page && page->ready && page_view(window) && page_view(window)->isVisible()
                && page_text(page_view(window)).contains(QStringLiteral("In the middle"));
        });
    }

private slots:
    void cleanup()
    {
        workspace::sync::AutoSync::instance().jobs.clear();
        workspace::sync::set_sync_ports(workspace::sync::default_sync_ports());
        m_server.reset();
    }

    void a_page_that_missed_a_sync_never_writes_its_older_text_back_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("overlay sidebar") << 798;
        QTest::newRow("docked sidebar") << 1590;
    }
    void a_page_that_missed_a_sync_never_writes_its_older_text_back()
    {
        QFETCH(int, width);
        using tavrik_sync::replica::SyncReport;
        using workspace::sync::Binding;
        using workspace::sync::SyncConfig;
        Program program;
        QTemporaryDir other;
        m_server = tavrik_sync::testing::Server::start();
        auto ports = workspace::sync::default_sync_ports();
        ports.default_server = m_server->url();
        ports.protection = std::make_shared<workspace::sync::account::TokenProtection>(
            nullptr, workspace::sync::account::key_file_store(program.home() / "sync-session.key"));
        ports.clock = &m_clock;
        workspace::sync::set_sync_ports(std::move(ports));

        // One account, one server notebook, bound on both machines and
        // synced once from A.
        const fs::path settings = program.config_folder();
        fs::create_directories(settings);
        const std::string email = "ada@example.test";
        const tavrik_sync::api::Account account { m_server->url(), m_server->session_for(email),
            m_server->user_id(email), email, m_server->add_device(email, "Tavrik (linux) window") };
        QVERIFY(workspace::sync::account::save_account(account).has_value());
        const std::string remote = m_server->add_notebook(email, "Notes");
        const fs::path a = fs::canonical(other.path().toStdString());
        const fs::path b = program.notebook();
        std::ofstream(a / "Plan.md", std::ios::binary) << FIRST;
        const Binding on_a { a, account.user_id, remote, "owner" };
        const Binding on_b { b, account.user_id, remote, "owner" };
        const SyncConfig config { { on_a, on_b } };
        QVERIFY(config.save(settings / SyncConfig::FILE_NAME).has_value());
        QVERIFY(std::holds_alternative<SyncReport>(workspace::sync::synchronize(settings, account, on_a).result));
        QVERIFY(std::holds_alternative<SyncReport>(workspace::sync::synchronize(settings, account, on_b).result));
        QCOMPARE(program.file("Plan.md"), std::string(FIRST));

        QWidget* window_a = open_other_window(a);
        QVERIFY(window_a && QTest::qWaitForWindowExposed(window_a));
        workspace::navigation::navigate(
            of(window_a), workspace::Selection::Document { tavrik_notebook::NotebookPath::make("Plan.md").value() });
        QVERIFY(page_shows_note(window_a));

        QVERIFY(program.start());
        QWidget* window_b = program.window();
        window_b->resize(width, 900);
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        // A narrow window's sidebar lies over the note: unless it went away
        // with the click, it is put away, as a user does to type.
        if (!Program::wait_for([&] { return !tree_shown(window_b); }, 2000))
            show_sidebar(window_b, false);
        QVERIFY(page_shows_note(window_b));

        // B types at the end of its last paragraph; the window has it.
        QWebEngineView* page_b = program.note_page();
        QVERIFY(page_b && program.click_page_end(page_b));
        program.type(QStringLiteral(" and more from B"));
        QVERIFY(Program::wait_for(
            [&] { return contains(of(window_b).session->editor()->text, "Written on B and more from B"); }));
        // A types in its first paragraph, saves and syncs.
        type_into_first_paragraph(page_view(window_a), QStringLiteral(" and more from A"));
        QVERIFY(Program::wait_for([&] { return contains(file_text(a / "Plan.md"), "Written on A and more from A"); }));
        QVERIFY(std::holds_alternative<SyncReport>(workspace::sync::synchronize(settings, account, on_a).result));

        // On B, as a user reaches them: the sidebar (an overlay when narrow),
        // its settings button, the synchronization page, "Sync now".
        show_sidebar(window_b, true);
        QVERIFY(Program::wait_for([&] { return tree_shown(window_b); }));
        Program::click(program.wait_for_widget(QStringLiteral("sidebar-settings")));
        const QString sync_title
            = QString::fromUtf8(locale::tr(workspace::view::settings::page_info(workspace::view::settings::Page::Sync).title));
        QWidget* sync_category = nullptr;
        QVERIFY(Program::wait_for([&] {
            return settings_window() && (sync_category = settings_window()->findChild<QWidget*>(sync_title))
                && sync_category->isVisible();
        }));
        Program::click(sync_category);
        QAbstractButton* sync_now = nullptr;
        QVERIFY(Program::wait_for([&] {
            return settings_window()
                && (sync_now = settings_window()->findChild<QAbstractButton*>(QStringLiteral("sync-this-root")))
                && sync_now->isVisible() && sync_now->isEnabled();
        }));
        QPointer<QWidget> shown_settings = sync_now->window();
        Program::click(sync_now);
        const std::string both = "# Plan\n\nWritten on A and more from A\n\nIn the middle\n\nWritten on B and more from B\n";
        QVERIFY(Program::wait_for([&] { return !of(window_b).sync_running && program.file("Plan.md") == both; }));
        QVERIFY(Program::wait_for([&] { return of(window_b).session->editor()->text == both; }));
        shown_settings->close();
        QVERIFY(Program::wait_for([&] { return !shown_settings || !shown_settings->isVisible(); }));

        // The already-open note's row, clicked: nothing the sync brought is lost.
        QVERIFY(Program::wait_for([&] { return program.click_sidebar_row(QStringLiteral("Plan.md")); }));
        // Past the autosave of anything the click took from the page.
        QTest::qWait(int(workspace::AUTOSAVE_DELAY.count()) + 1000);
        QVERIFY(Program::wait_for([&] { return !workspace::has_unsaved_editor(of(window_b)); }));
        QCOMPARE(program.file("Plan.md"), both);
        QCOMPARE(of(window_b).session->editor()->text, both);
        // The page shows it too once in sight.
        if (width < 1000 && !Program::wait_for([&] { return !tree_shown(window_b); }, 2000))
            show_sidebar(window_b, false);
        QVERIFY(Program::wait_for(
            [&] { return page_text(page_view(window_b)).contains(QStringLiteral("Written on A and more from A")); }));
    }
};

TAVRIK_PROGRAM_TEST_MAIN(SyncWindowsTest)

#include "sync_windows_test.moc"
