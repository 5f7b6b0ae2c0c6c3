// Two program windows on one notebook shared through the loopback sync
// server, as two machines: the same note open in both pages, each typing in
// its own paragraph. The second window takes the first one's text with
// "Sync now" of its settings, then clicks the open note's row in the
// sidebar (an overlay at a narrow width, docked at a wide one): its file
// must keep both texts, at either width.
#include "tavrik_desktop/app/modal_port.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/clock/clock.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/ai_panel/ai_panel.h"
#include "tavrik_desktop/workspace/files/view/dialogs.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/task_board/views.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_desktop/workspace/sync/auto_sync.h"
#include "tavrik_desktop/workspace/sync/config.h"
#include "tavrik_desktop/workspace/sync/open.h"
#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_desktop/workspace/sync/protection.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/view/settings/settings.h"
#include "tavrik_desktop/workspace/view/sidebar/model.h"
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
namespace we = tavrik_desktop::workspace::web_editor;
namespace fs = std::filesystem;

namespace {

// Only how long a wait may last before the test gives up on a state that
// never comes; every wait ends as soon as its state is there.
constexpr int PATIENCE_MS = 60000;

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

// Types at the end of the page's paragraph `index`, through the editor's own
// input handling (as a keyboard's text input arrives).
void type_into(QWebEngineView* view, int index, const QString& words)
{
    run_script(view, QStringLiteral(
        "(() => { const editor = document.querySelector('#editor .ProseMirror'); editor.focus();"
        " const paragraph = editor.querySelectorAll('p')[%1];"
        " const range = document.createRange(); range.selectNodeContents(paragraph); range.collapse(false);"
        " const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range);"
        " document.execCommand('insertText', false, '%2'); })()").arg(index).arg(words));
}

QString page_text(QWebEngineView* view)
{
    return run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror')?.innerText ?? ''")).toString();
}

QWidget* visible_top_level_with(const char* child)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->findChild<QWidget*>(QString::fromLatin1(child)))
            return top;
    return nullptr;
}

} // namespace

class SyncWindowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<tavrik_sync::testing::Server> m_server;
    // Holds the automatic runs back: every exchange here is one the test asks for.
    clock::ManualClock m_clock;
    std::vector<QPointer<QWidget>> m_windows;
    app::RegistryModals m_modals;

    static workspace::Workspace& of(QWidget* window)
    {
        return *dynamic_cast<app::ViewWorkspace*>(app::workspace_of(window))->workspace();
    }
    static QWebEngineView* page_view(QWidget* window) { return window->findChild<QWebEngineView*>(); }

    QWidget* open_window(const fs::path& root, int width)
    {
        app::Context context { &m_modals, {} };
        context.make_workspace = app::view_workspace_factory({});
        auto opened = open_workspace_window(context, app::WindowTarget { app::WindowTarget::Main { root, false } }, false);
        if (!opened)
            return nullptr;
        QWidget* window = *opened;
        m_windows.emplace_back(window);
        window->resize(width, 900);
        return window;
    }

    // Opens the note in the window and waits for its page to show it.
    static bool show_plan(QWidget* window)
    {
        workspace::navigation::navigate(
            of(window), workspace::Selection::Document { tavrik_notebook::NotebookPath::make("Plan.md").value() });
        // A narrow window may start with its sidebar over the note: put away, as a user does to type.
        auto* tree = window->findChild<QListView*>(QStringLiteral("notebook-tree"));
        if (window->width() < 1000 && tree && QTest::qWaitFor([&] { return tree->isVisible(); }, 2000))
            action(window, "tavrik::ToggleSidebar")->trigger();
        return QTest::qWaitFor(
            [&] {
                const we::WebEditor* page = we::note_page(of(window));
                return page && page->ready && page_view(window) && page_view(window)->isVisible()
                    && page_text(page_view(window)).contains(QStringLiteral("In the middle"));
            },
            PATIENCE_MS);
    }

    static QAction* action(QWidget* window, const char* name)
    {
        for (QAction* found : window->actions())
            if (found->objectName() == QLatin1String(name))
                return found;
        return nullptr;
    }

    // Clicks the note's own row in the window's sidebar tree.
    static bool click_plan_row(QWidget* window)
    {
        using workspace::view::sidebar::SidebarModel;
        auto* tree = window->findChild<QListView*>(QStringLiteral("notebook-tree"));
        if (!tree || !tree->isVisible())
            return false;
        auto* model = static_cast<SidebarModel*>(tree->model());
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i, 0);
            if (!index.data(SidebarModel::IdRole).toString().endsWith(QStringLiteral("Plan.md"))
                || index.data(SidebarModel::KindRole).toInt() != int(workspace::view::sidebar::RowKind::Entry))
                continue;
            const QRect rect = tree->visualRect(index).adjusted(model->row(index)->indent(), 0, 0, 0);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
            return true;
        }
        return false;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_server = tavrik_sync::testing::Server::start();
        const fs::path base = fs::canonical(m_dir->path().toStdString());
        const fs::path settings = *preferences::Preferences::path();
        fs::create_directories(settings.parent_path());
        auto ports = workspace::sync::default_sync_ports();
        ports.default_server = m_server->url();
        ports.protection = std::make_shared<workspace::sync::account::TokenProtection>(
            nullptr, workspace::sync::account::key_file_store(base / "sync-session.key"));
        ports.clock = &m_clock;
        workspace::sync::set_sync_ports(std::move(ports));
    }
    void cleanup()
    {
        for (auto& window : m_windows)
            delete window.data();
        m_windows.clear();
        QCoreApplication::processEvents();
        workspace::sync::AutoSync::instance().jobs.clear();
        workspace::sync::set_sync_ports(workspace::sync::default_sync_ports());
        m_server.reset();
        m_dir.reset();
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
        using workspace::sync::Binding;
        using workspace::sync::SyncConfig;
        const fs::path base = fs::canonical(m_dir->path().toStdString());
        const fs::path settings = preferences::Preferences::path()->parent_path();
        const std::string email = "ada@example.test";
        const tavrik_sync::api::Account account { m_server->url(), m_server->session_for(email),
            m_server->user_id(email), email, m_server->add_device(email, "Tavrik (linux) window") };
        QVERIFY(workspace::sync::account::save_account(account).has_value());
        const std::string remote = m_server->add_notebook(email, "Notes");
        const fs::path a = base / "A";
        const fs::path b = base / "B";
        fs::create_directories(a);
        fs::create_directories(b);
        std::ofstream(a / "Plan.md", std::ios::binary) << FIRST;
        const Binding on_a { a, account.user_id, remote, "owner" };
        const Binding on_b { b, account.user_id, remote, "owner" };
        const SyncConfig config { { on_a, on_b } };
        QVERIFY(config.save(settings / SyncConfig::FILE_NAME).has_value());
        using tavrik_sync::replica::SyncReport;
        QVERIFY(std::holds_alternative<SyncReport>(workspace::sync::synchronize(settings, account, on_a).result));
        QVERIFY(std::holds_alternative<SyncReport>(workspace::sync::synchronize(settings, account, on_b).result));
        QCOMPARE(file_text(b / "Plan.md"), std::string(FIRST));

        QWidget* window_a = open_window(a, 1590);
        QWidget* window_b = open_window(b, width);
        QVERIFY(window_a && window_b);
        QVERIFY(QTest::qWaitForWindowExposed(window_a) && QTest::qWaitForWindowExposed(window_b));
        QVERIFY(show_plan(window_a));
        QVERIFY(show_plan(window_b));

        // B types in its last paragraph; the window has it.
        type_into(page_view(window_b), 2, QStringLiteral(" and more from B"));
        QTRY_VERIFY_WITH_TIMEOUT(contains(of(window_b).session->editor()->text, "Written on B and more from B"), PATIENCE_MS);
        // A types in its first paragraph, saves and syncs.
        type_into(page_view(window_a), 0, QStringLiteral(" and more from A"));
        QTRY_VERIFY_WITH_TIMEOUT(contains(file_text(a / "Plan.md"), "Written on A and more from A"), PATIENCE_MS);
        QVERIFY(std::holds_alternative<SyncReport>(workspace::sync::synchronize(settings, account, on_a).result));

        // On B, as a user reaches the settings at this width: the sidebar
        // shown (an overlay when narrow), its settings, "Sync now".
        if (!window_b->findChild<QListView*>(QStringLiteral("notebook-tree"))
            || !window_b->findChild<QListView*>(QStringLiteral("notebook-tree"))->isVisible())
            action(window_b, "tavrik::ToggleSidebar")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(window_b->findChild<QListView*>(QStringLiteral("notebook-tree"))
                && window_b->findChild<QListView*>(QStringLiteral("notebook-tree"))->isVisible(),
            PATIENCE_MS);
        QTest::mouseClick(window_b->findChild<QAbstractButton*>(QStringLiteral("sidebar-settings")), Qt::LeftButton);
        const QString sync_title
            = QString::fromUtf8(locale::tr(workspace::view::settings::page_info(workspace::view::settings::Page::Sync).title));
        QWidget* sync_category = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(visible_top_level_with("settings-category-list")
                && (sync_category = visible_top_level_with("settings-category-list")->findChild<QWidget*>(sync_title))
                && sync_category->isVisible(),
            PATIENCE_MS);
        QTest::mouseClick(sync_category, Qt::LeftButton);
        QAbstractButton* sync_now = nullptr;
        QTest::qWaitFor([&] { return visible_top_level_with("settings-category-list")
                && (sync_now = visible_top_level_with("settings-category-list")->findChild<QAbstractButton*>(
                        QStringLiteral("sync-this-root")))
                && sync_now->isVisible() && sync_now->isEnabled(); },
            20000);
        if (!sync_now) {
            QStringList names;
            if (QWidget* top = visible_top_level_with("settings-category-list"))
                for (auto* button : top->findChildren<QAbstractButton*>())
                    names << button->objectName() + (button->isVisible() ? "" : "(hidden)");
            QFAIL(qPrintable(names.join(',')));
        }
        QPointer<QWidget> settings_window = sync_now->window();
        QTest::mouseClick(sync_now, Qt::LeftButton);
        const std::string both_first = "Written on A and more from A\n\nIn the middle\n\nWritten on B and more from B\n";
        QTRY_VERIFY_WITH_TIMEOUT(!of(window_b).sync_running && contains(file_text(b / "Plan.md"), both_first), PATIENCE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(contains(of(window_b).session->editor()->text, both_first), PATIENCE_MS);
        settings_window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!settings_window || !settings_window->isVisible(), PATIENCE_MS);

        // The already-open note's row, clicked: nothing the sync brought is lost.
        QTRY_VERIFY_WITH_TIMEOUT(click_plan_row(window_b), PATIENCE_MS);
        // Past the autosave of anything the click took from the page.
        QTest::qWait(int(workspace::AUTOSAVE_DELAY.count()) + 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!workspace::has_unsaved_editor(of(window_b)), PATIENCE_MS);
        QCOMPARE(file_text(b / "Plan.md"), "# Plan\n\n" + both_first);
        QCOMPARE(of(window_b).session->editor()->text, "# Plan\n\n" + both_first);
        // The page comes to show it too once in sight.
        if (width > 1000)
            QTRY_VERIFY_WITH_TIMEOUT(
                page_text(page_view(window_b)).contains(QStringLiteral("Written on A and more from A")), PATIENCE_MS);
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    // Drawn as the program draws here.
    we::apply_rendering();
    we::register_schemes();
    QApplication app(argc, argv);
    // What the program installs before its first window.
    workspace::ai_panel::install_settings_page();
    workspace::sync::install_settings_page();
    workspace::files::view::install();
    workspace::task_board::install();
    SyncWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "sync_windows_test.moc"
