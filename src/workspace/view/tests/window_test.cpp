// The window through its public interface on a real workspace over a
// temporary notebook: layout numbers, what is shown, the commands clicks,
// keys and drags send (to recording fakes), and the refresh coalescing.
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/onboarding/wizard.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/history_view.h"
#include "tavrik_desktop/workspace/view/testing/simple_views.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/view/sidebar/model.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/theme.h"

#include <QAbstractButton>
#include <QListView>
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <QTextDocument>
#include <QUrl>
#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::view;
using namespace tavrik_desktop::workspace::testing;

namespace {

class FakePage final : public NativePage {
public:
    bool flag = true;
    int invisible_requests = 0;
    int tooltip_clears = 0;
    int leaves = 0;
    bool visible() const override { return flag; }
    void set_visible_flag(bool visible) override { flag = visible; }
    void request_invisible() override { ++invisible_requests; }
    void clear_tooltip_area() override { ++tooltip_clears; }
    void leave_document() override { ++leaves; }
};

class FakeHistory final : public HistoryView {
public:
    FakeHistory(std::filesystem::path root, NotebookPath document, FakePage* preview)
        : m_root(std::move(root)), m_document(std::move(document)), m_preview(preview)
    {
    }
    bool mark = false;
    std::filesystem::path root() const override { return m_root; }
    NotebookPath document() const override { return m_document; }
    bool hidden() const override { return mark; }
    void set_hidden(bool hidden) override { mark = hidden; }
    NativePage* preview_page() override { return m_preview; }

private:
    std::filesystem::path m_root;
    NotebookPath m_document;
    FakePage* m_preview;
};

// A content widget that counts the presses reaching it.
class Counter final : public QWidget {
public:
    int presses = 0;
protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

struct Recorder {
    std::vector<std::string> calls;
    bool modal_open = false;
    bool dialog = false;
    int raises = 0;
    FakePage note;
    FakePage canvas;
    FakePage task;
    bool with_pages = false;
};

WindowOptions recording(const std::shared_ptr<Recorder>& r)
{
    WindowOptions o = view::testing::with_simple_views();
    o.toast_layer = false;
    auto log = [r](const char* name) { return [r, name](Workspace&) { r->calls.emplace_back(name); }; };
    o.commands.save_from_ui = log("save");
    o.commands.open_settings_page = [r](Workspace&, int page, QWidget&) { r->calls.push_back("settings " + std::to_string(page)); };
    o.commands.open_ai_panel = [r](Workspace&, QWidget&) { r->calls.emplace_back("ai"); };
    o.commands.choose_markdown = [r](Workspace&, QWidget&) { r->calls.emplace_back("markdown"); };
    o.commands.choose_folder = [r](Workspace&, QWidget&) { r->calls.emplace_back("folder"); };
    o.commands.show_search = log("search");
    o.commands.refresh_notebook = log("refresh");
    o.commands.cycle_tab = [r](Workspace&, int step) { r->calls.push_back("cycle " + std::to_string(step)); };
    o.commands.new_note = [r](Workspace&, QWidget&) { r->calls.emplace_back("new"); };
    o.commands.close_current_tab = log("close");
    o.commands.finish_from_ui = log("finish");
    o.modals.is_open = [r](const QWidget*) { return r->modal_open; };
    o.modals.blocks_owner = [r](const QWidget*) { return r->dialog; };
    o.modals.raise = [r](const QWidget*) { ++r->raises; };
    o.pages = [r](Workspace&) {
        if (!r->with_pages)
            return NativePages {};
        return NativePages { &r->note, &r->canvas, &r->task };
    };
    o.views.document_view = [](const SlotContext&) {
        auto* counter = new Counter;
        counter->setObjectName(QStringLiteral("document-view"));
        return counter;
    };
    return o;
}

template<typename T = QWidget>
T* part(QWidget& window, const char* name)
{
    return window.findChild<T*>(QString::fromLatin1(name));
}

bool shown(QWidget& window, const char* name)
{
    auto* widget = part(window, name);
    return widget && widget->isVisibleTo(&window);
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Fakes> m_fakes;
    std::unique_ptr<Scratch> m_scratch;
    std::filesystem::path m_root;

    std::unique_ptr<Workspace> notebook_workspace()
    {
        auto w = main_window(m_fakes, m_root, true);
        w->sidebar.visible = true;
        w->tab_strip.tabs.clear();
        return w;
    }

private slots:
    void init()
    {
        m_fakes = std::make_shared<Fakes>();
        m_scratch = std::make_unique<Scratch>();
        m_root = m_scratch->notebook("Notes",
            { { "a.md", "# A\n" }, { "b.md", "# B\n" }, { "Board.canvas", "{}" },
              { "Tasks.md", "- [ ] Buy milk\n- [ ] Call Ann\n" }, { "crlf.md", "# Windows\r\nline\u00a0one\r\n" } });
    }

    void a_first_run_shows_the_wizard_until_a_markdown_file_is_handed_over()
    {
        Scratch config;
        auto fakes = std::make_shared<Fakes>();
        fakes->preferences_path = config.preferences();
        fakes->documents = config.root() / "Documents";
        fakes->wizard = [&config](QPointer<Workspace> workspace) {
            return onboarding::Wizard::start(config.preferences(), true, workspace, workspace->preferences);
        };
        auto w = main_window(fakes);
        QVERIFY(w->wizard);
        QCOMPARE(fakes->resizes, std::vector<QSize> { QSize(880, 560) });
        WorkspaceWindow window(*w, view::testing::with_simple_views());
        window.resize(880, 560);
        window.refresh_now();
        QCOMPARE(window.frame().mode, Mode::Wizard);
        QWidget* frame = window.findChild<QWidget*>(QStringLiteral("wizard"));
        QVERIFY(frame && frame->isVisibleTo(&window));
        QVERIFY(frame->findChild<QWidget*>(QStringLiteral("wizard-scroll-0")));
        // The system hands over a note: the window gets its size back and
        // shows the notebook.
        w->open_system_urls({ QUrl::fromLocalFile(QString::fromStdString((m_root / "a.md").string())).toString() });
        window.refresh_now();
        QVERIFY(!w->wizard);
        QCOMPARE(fakes->resizes.back(), QSize(1200, 800));
        QCOMPARE(window.frame().mode, Mode::Normal);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window.findChild<QWidget*>(QStringLiteral("wizard")));
    }

    void the_offline_first_run_ends_on_the_first_note_of_a_new_notebook_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("notebook");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("heading");
        QTest::newRow("polish") << "pl_PL" << "Moje notatki" << "Pierwsza notatka.md" << "Plany na weekend.md"
                                << "# Spokojna sobota";
        QTest::newRow("english") << "en_US" << "My notes" << "First note.md" << "Weekend plans.md"
                                 << "# A calm Saturday";
    }
    void the_offline_first_run_ends_on_the_first_note_of_a_new_notebook()
    {
        QFETCH(QString, locale);
        QFETCH(QString, notebook);
        QFETCH(QString, note);
        QFETCH(QString, list);
        QFETCH(QString, heading);
        Scratch config;
        auto fakes = std::make_shared<Fakes>();
        fakes->preferences_path = config.preferences();
        fakes->documents = config.root() / "Documents";
        fakes->system_locale = locale;
        fakes->wizard = [&config](QPointer<Workspace> workspace) {
            return onboarding::Wizard::start(config.preferences(), true, workspace, workspace->preferences);
        };
        WorkspacePorts ports = fake_ports(fakes);
        ports.run_in_background = [](BackgroundJob job) {
            if (auto answer = job())
                answer();
        };
        auto w = Workspace::create(WindowTarget { WindowTarget::Main { std::nullopt, false } }, false, ports);
        QVERIFY(w->wizard);
        fakes->profile_syncs = 0;
        WorkspaceWindow window(*w, view::testing::with_simple_views());
        window.resize(880, 560);
        window.show();
        auto click = [&](const char* id) {
            window.refresh_now();
            QCoreApplication::processEvents();
            QWidget* frame = window.findChild<QWidget*>(QStringLiteral("wizard"));
            QVERIFY2(frame, id);
            QPushButton* button = nullptr;
            for (auto* candidate : frame->findChildren<QPushButton*>(QString::fromLatin1(id)))
                if (candidate->isVisibleTo(frame) && candidate->isEnabled()
                    && !candidate->testAttribute(Qt::WA_TransparentForMouseEvents)
                    && !candidate->parentWidget()->testAttribute(Qt::WA_TransparentForMouseEvents))
                    button = candidate;
            QVERIFY2(button, id);
            button->click();
        };
        click("setup-next");
        click("offline");
        click("setup-next");
        click("setup-next");
        window.refresh_now();
        QCoreApplication::processEvents();

        const auto root = std::filesystem::canonical(config.root() / "Documents" / "Tavrik" / notebook.toStdString());
        QVERIFY(Scratch::read(root / note.toStdString()).find(heading.toStdString()) != std::string::npos);
        QVERIFY(std::filesystem::exists(root / list.toStdString()));
        QVERIFY(!w->wizard);
        QCOMPARE(window.frame().mode, Mode::Normal);
        QCOMPARE(w->session->notebook().root(), root);
        QVERIFY(w->session->selection().document());
        QCOMPARE(w->session->selection().document()->text(), note.toStdString());
        // The note page takes the focus once it shows that note.
        QVERIFY(w->pages.pending_focus);
        QCOMPARE(w->pages.pending_focus->second.text(), note.toStdString());
        QCOMPARE(w->sidebar.visible, w->preferences.show_sidebar);
        QCOMPARE(fakes->resizes.back(), QSize(1200, 800));
        QCOMPARE(fakes->profile_syncs, 1);
        QVERIFY(std::filesystem::exists(config.root() / "config" / "preferences.json"));
        QCOMPARE(Scratch::read(config.root() / "config" / "onboarding.json"),
            std::string("{\n  \"step\": \"Done\",\n  \"parent\": null,\n  \"user\": null,\n  \"root\": null,\n"
                        "  \"first_note\": null,\n  \"preparing_local\": false,\n  \"starter_language\": null,\n"
                        "  \"new_remote\": null,\n  \"restored\": {}\n}"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.refresh_now();
        QVERIFY(!window.findChild<QWidget*>(QStringLiteral("wizard")));
    }

    void sidebar_docks_from_1000()
    {
        auto r = std::make_shared<Recorder>();
        auto w = notebook_workspace();
        WorkspaceWindow window(*w, recording(r));
        window.resize(1000, 800);
        window.refresh_now();
        QVERIFY(window.frame().docked);
        QCOMPARE(part(window, "sidebar-dock")->geometry(), QRect(0, 0, 256, 800));
        QCOMPARE(part(window, "main-column")->geometry(), QRect(256, 0, 744, 800));
        QCOMPARE(part(window, "resize-sidebar")->geometry(), QRect(251, 0, 5, 800));
        QVERIFY(!shown(window, "floating-sidebar"));
        QVERIFY(shown(window, "sidebar"));

        window.resize(999, 800);
        window.refresh_now();
        QVERIFY(window.frame().floating);
        QVERIFY(!shown(window, "sidebar-dock"));
        QVERIFY(shown(window, "floating-sidebar"));
        QCOMPARE(part(window, "main-column")->geometry(), QRect(0, 0, 999, 800));
        QCOMPARE(part(window, "floating-sidebar")->geometry(), QRect(0, 44, 999, 756));
        QVERIFY(shown(window, "sidebar-backdrop"));
        QVERIFY(shown(window, "sidebar"));

        // With a tab strip the layer starts below it and the header.
        navigation::navigate(*w, document("a.md"));
        window.refresh_now();
        QVERIFY(window.frame().tabs_shown);
        QCOMPARE(part(window, "floating-sidebar")->geometry().top(), 78);
        QCOMPARE(part(window, "main-column")->font().pixelSize(), 15);
        QCOMPARE(part(window, "tab-strip-slot")->height(), 34);
        QVERIFY(part(window, "header-slot")->height() >= 44);
    }

    void a_fading_tab_keeps_the_strip()
    {
        auto r = std::make_shared<Recorder>();
        auto fading = std::make_shared<bool>(true);
        auto w = notebook_workspace();
        WindowOptions options = recording(r);
        options.fading_tabs = [fading](const Workspace&) { return *fading; };
        WorkspaceWindow window(*w, std::move(options));
        window.resize(1280, 800);
        window.refresh_now();
        QVERIFY(w->tab_strip.tabs.empty());
        QVERIFY(shown(window, "tab-strip-slot"));
        *fading = false;
        window.refresh_now();
        QVERIFY(!shown(window, "tab-strip-slot"));
    }

    void sidebar_backdrop_flips_and_swallows()
    {
        auto r = std::make_shared<Recorder>();
        auto w = notebook_workspace();
        navigation::navigate(*w, document("a.md"));
        WorkspaceWindow window(*w, recording(r));
        window.resize(900, 700);
        window.show();
        window.refresh_now();
        auto* backdrop = part(window, "sidebar-backdrop");
        QVERIFY(backdrop && backdrop->isVisible());
        auto* content = part<Counter>(window, "document-view");
        QVERIFY(content);
        QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(600, 300));
        QCOMPARE(content->presses, 0);
        QVERIFY(!w->sidebar.visible);
        QCoreApplication::processEvents();
        QVERIFY(!shown(window, "floating-sidebar"));
    }

    void modal_backdrop_raises()
    {
        auto r = std::make_shared<Recorder>();
        auto w = notebook_workspace();
        navigation::navigate(*w, document("a.md"));
        WorkspaceWindow window(*w, recording(r));
        window.resize(1280, 800);
        window.show();
        QVERIFY(!shown(window, "modal-backdrop"));
        r->dialog = r->modal_open = true;
        window.refresh_now();
        auto* backdrop = part(window, "modal-backdrop");
        QVERIFY(backdrop->isVisible());
        QCOMPARE(backdrop->geometry(), QRect(0, 0, 1280, 800));
        auto* content = part<Counter>(window, "document-view");
        QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(700, 400));
        QCOMPARE(r->raises, 1);
        QCOMPARE(content->presses, 0);

        // A popover draws no backdrop.
        r->dialog = false;
        window.refresh_now();
        QVERIFY(!backdrop->isVisible());
    }

    void native_pages_hide_once()
    {
        auto r = std::make_shared<Recorder>();
        r->with_pages = true;
        auto w = notebook_workspace();
        navigation::navigate(*w, document("a.md"));
        select_task(*w, TaskReference(w->tasks.front()));
        WorkspaceWindow window(*w, recording(r));
        window.resize(1280, 800);
        window.refresh_now();
        QCOMPARE(r->note.invisible_requests, 0);
        QCOMPARE(r->task.invisible_requests, 0);
        QCOMPARE(r->canvas.invisible_requests, 1);
        QVERIFY(!r->canvas.flag);

        // A dialog leaves the pages as they are, behind its backdrop.
        r->note.flag = r->task.flag = true;
        r->dialog = true;
        window.refresh_now();
        window.refresh_now();
        QCOMPARE(r->note.invisible_requests, 0);
        QCOMPARE(r->task.invisible_requests, 0);
        QCOMPARE(r->canvas.invisible_requests, 1);
        QVERIFY(r->note.flag && r->task.flag);

        // A sync run covers the window: each page once, then its flag is clear.
        r->dialog = false;
        r->note.flag = r->canvas.flag = r->task.flag = true;
        w->sync_running = true;
        window.refresh_now();
        window.refresh_now();
        QCOMPARE(r->note.invisible_requests, 1);
        QCOMPARE(r->canvas.invisible_requests, 2);
        QCOMPARE(r->task.invisible_requests, 1);
        QVERIFY(!r->note.flag && !r->task.flag && !r->canvas.flag);
        QVERIFY(r->note.tooltip_clears >= 2);
        w->sync_running = false;

        // A canvas or a task list: the note page leaves its document.
        navigation::navigate(*w, document("Board.canvas"));
        QVERIFY2(!w->error, w->error ? w->error->c_str() : "");
        window.refresh_now();
        QCOMPARE(r->note.leaves, 1);
        navigation::navigate(*w, document("Tasks.md"));
        window.refresh_now();
        QCOMPARE(r->note.leaves, 2);
        QCOMPARE(r->note.invisible_requests, 1);
    }

    void document_drag_hides_note_page()
    {
        auto r = std::make_shared<Recorder>();
        r->with_pages = true;
        auto drag = std::make_shared<ActiveDrag>(ActiveDrag::Folder);
        auto w = notebook_workspace();
        navigation::navigate(*w, document("a.md"));
        WindowOptions options = recording(r);
        options.active_drag = [drag] { return *drag; };
        WorkspaceWindow window(*w, std::move(options));
        window.resize(1280, 800);
        window.refresh_now();
        QCOMPARE(r->note.invisible_requests, 0);
        *drag = ActiveDrag::Document;
        window.refresh_now();
        QCOMPARE(r->note.invisible_requests, 1);
    }

    void history_follows_the_open_document()
    {
        auto r = std::make_shared<Recorder>();
        auto w = notebook_workspace();
        navigation::navigate(*w, document("a.md"));
        FakePage preview;
        auto history = std::make_unique<FakeHistory>(m_root, rel("a.md"), &preview);
        FakeHistory* held = history.get();
        w->history = std::move(history);
        WorkspaceWindow window(*w, recording(r));
        window.resize(1280, 800);
        window.refresh_now();
        QCOMPARE(w->history.get(), static_cast<QObject*>(held));
        QVERIFY(!held->mark);
        QCOMPARE(preview.invisible_requests, 0);

        // A dialog leaves the note page, and so the preview, as they are.
        r->dialog = true;
        window.refresh_now();
        QVERIFY(!held->mark);
        QCOMPARE(preview.invisible_requests, 0);
        r->dialog = false;

        // A sync run hides the note page: the stale mark flips, the preview hides.
        w->sync_running = true;
        window.refresh_now();
        QVERIFY(held->mark);
        QCOMPARE(preview.invisible_requests, 1);
        w->sync_running = false;
        window.refresh_now();
        QVERIFY(!held->mark);

        // Another document drops it.
        navigation::navigate(*w, document("b.md"));
        window.refresh_now();
        QVERIFY(!w->history);

        // So does a canvas, even for its own history.
        navigation::navigate(*w, document("Board.canvas"));
        w->history = std::make_unique<FakeHistory>(m_root, rel("Board.canvas"), nullptr);
        window.refresh_now();
        QVERIFY(!w->history);
    }

    void the_plain_note_view_changes_nothing_by_showing()
    {
        auto w = notebook_workspace();
        navigation::navigate(*w, document("crlf.md"));
        QVERIFY(w->session->editor());
        WindowOptions options = view::testing::with_simple_views();
        options.toast_layer = false;
        WorkspaceWindow window(*w, std::move(options));
        window.resize(1280, 800);
        window.show();
        window.refresh_now();
        QCoreApplication::processEvents();
        window.refresh_now();
        QVERIFY(!w->session->editor()->dirty());
        QVERIFY(m_fakes->pending().empty());
        // The user's typing does reach the note.
        auto* editor = part<QPlainTextEdit>(window, "markdown-editor");
        QVERIFY(editor);
        editor->moveCursor(QTextCursor::End);
        editor->insertPlainText(QStringLiteral("more"));
        QVERIFY(w->session->editor()->dirty());
    }

    void the_board_shows_its_loading_line_until_the_tasks_arrive()
    {
        auto listings = std::make_shared<std::vector<BackgroundJob>>();
        WorkspacePorts ports = fake_ports(m_fakes);
        ports.run_listing = [listings](BackgroundJob job) { listings->push_back(std::move(job)); };
        auto w = Workspace::create(WindowTarget { WindowTarget::Main { m_root, false } }, true, std::move(ports));
        w->feature_intros.tasks = true;
        WindowOptions options = view::testing::with_simple_views();
        options.toast_layer = false;
        WorkspaceWindow window(*w, std::move(options));
        window.resize(1280, 800);
        window.show();
        window.refresh_now();
        // The window and its tree are there; the board says it is loading.
        QVERIFY(shown(window, "sidebar"));
        QVERIFY(shown(window, "loading-tasks"));
        QVERIFY(!shown(window, "no-tasks"));
        const auto loading_text = QString::fromUtf8(tavrik_desktop::locale::tr("Wczytywanie…").data());
        const auto labels = part(window, "loading-tasks")->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [&](QLabel* label) { return label->text() == loading_text; }));

        QCOMPARE(listings->size(), std::size_t(1));
        auto answer = listings->front()();
        listings->clear();
        answer();
        window.refresh_now();
        QVERIFY(!shown(window, "loading-tasks"));
        auto* rows = part<QListView>(window, "task-rows");
        QVERIFY(rows && rows->isVisibleTo(&window));
        QCOMPARE(rows->model()->rowCount(), 2);
        QCOMPARE(rows->model()->index(0, 0).data().toString(), QStringLiteral("Buy milk"));

        // A notebook without tasks says so once its listing is in.
        std::filesystem::remove(m_root / "Tasks.md");
        refresh_tasks(*w);
        window.refresh_now();
        QVERIFY(shown(window, "task-rows"));
        listings->front()()();
        listings->clear();
        window.refresh_now();
        QVERIFY(shown(window, "no-tasks"));
        QVERIFY(!shown(window, "task-rows"));
    }

    void the_sidebar_shows_its_loading_line_until_the_walk_ends()
    {
        auto walks = std::make_shared<std::vector<BackgroundJob>>();
        WorkspacePorts ports = fake_ports(m_fakes);
        ports.run_walk = [walks](BackgroundJob job) { walks->push_back(std::move(job)); };
        auto w = Workspace::create(WindowTarget { WindowTarget::Main { m_root, false } }, true, std::move(ports));
        w->feature_intros.tasks = true;
        WindowOptions options = view::testing::with_simple_views();
        options.toast_layer = false;
        WorkspaceWindow window(*w, std::move(options));
        window.resize(1280, 800);
        window.show();
        window.refresh_now();
        // The window is there with its sidebar; under the notebook, the
        // loading line in the window's language.
        QVERIFY(shown(window, "sidebar"));
        auto* tree = part<QListView>(window, "notebook-tree");
        QVERIFY(tree);
        auto texts = [&] {
            QStringList out;
            for (int i = 0; i < tree->model()->rowCount(); ++i)
                out << tree->model()->index(i, 0).data().toString();
            return out;
        };
        const auto loading_text = QString::fromUtf8(tavrik_desktop::locale::tr("Wczytywanie…").data());
        QCOMPARE(texts().size(), 2);
        QCOMPARE(texts().at(1), loading_text);

        QCOMPARE(walks->size(), std::size_t(1));
        walks->front()()();
        walks->clear();
        window.refresh_now();
        QTRY_VERIFY(texts().contains(QStringLiteral("a")));
        QVERIFY(!texts().contains(loading_text));
        QVERIFY(texts().contains(QStringLiteral("Tasks")));
    }

    void a_sidebar_click_opens_a_note_and_typing_saves_it()
    {
        auto w = notebook_workspace();
        WindowOptions options = view::testing::with_simple_views();
        options.toast_layer = false;
        WorkspaceWindow window(*w, std::move(options));
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.refresh_now();
        auto* tree = part(window, "sidebar")->findChild<QListView*>(QStringLiteral("notebook-tree"));
        QVERIFY(tree);
        QModelIndex row;
        for (int i = 0; i < tree->model()->rowCount(); ++i)
            if (tree->model()->index(i, 0).data(view::sidebar::SidebarModel::IdRole).toString() == QStringLiteral("b.md"))
                row = tree->model()->index(i, 0);
        QVERIFY(row.isValid());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(row).center());
        QCoreApplication::processEvents();
        QVERIFY(w->session->editor());
        QCOMPARE(QString::fromStdString(w->session->editor()->document.path().text()), QStringLiteral("b.md"));
        auto* editor = part<QPlainTextEdit>(window, "markdown-editor");
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->toPlainText(), QStringLiteral("# B\n"));
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, QStringLiteral("Hello"));
        m_fakes->run_timers();
        QCOMPARE(Scratch::read(m_root / "b.md"), std::string("# B\nHello"));
    }

    // A language saved in the settings reaches the views built before it.
    void a_change_of_language_builds_the_views_again()
    {
        tavrik_desktop::locale::set(false);
        auto w = notebook_workspace();
        WindowOptions options = view::testing::with_simple_views();
        options.toast_layer = false;
        WorkspaceWindow window(*w, std::move(options));
        window.resize(1280, 800);
        window.show();
        window.refresh_now();
        auto* tasks = part<QAbstractButton>(window, "sidebar-tasks");
        QVERIFY(tasks);
        QCOMPARE(tasks->text(), QStringLiteral("Wszystkie zadania"));
        auto* conflict = part<QPushButton>(window, "resolve-conflict");
        QCOMPARE(conflict->text(), QStringLiteral("Porównaj wersje"));

        tavrik_desktop::locale::set(true);
        window.refresh_now();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        tasks = part<QAbstractButton>(window, "sidebar-tasks");
        QVERIFY(tasks);
        QCOMPARE(tasks->text(), QStringLiteral("All Tasks"));
        QCOMPARE(conflict->text(), QString::fromUtf8(tavrik_desktop::locale::tr("Porównaj wersje").data()));
        QVERIFY(conflict->text() != QStringLiteral("Porównaj wersje"));
        tavrik_desktop::locale::set(false);
    }

    void single_note_window()
    {
        auto r = std::make_shared<Recorder>();
        auto w = notebook_workspace();
        navigation::navigate(*w, document("a.md"));
        w->note_window = true;
        w->error = "Zapis się nie udał <b>x</b>";
        w->save_conflict = true;
        WorkspaceWindow window(*w, recording(r));
        window.resize(1280, 800);
        window.refresh_now();
        QVERIFY(!shown(window, "sidebar-dock") && !shown(window, "floating-sidebar"));
        QVERIFY(!shown(window, "tab-strip-slot"));
        QVERIFY(!shown(window, "header-slot"));
        QVERIFY(shown(window, "error-bar"));
        QVERIFY(shown(window, "resolve-conflict"));
        QTest::mouseClick(part<QPushButton>(window, "resolve-conflict"), Qt::LeftButton);
        QCOMPARE(m_fakes->conflicts_opened, 1);

        // Without a notebook it shows the setup screen and still the error bar.
        w->session.reset();
        window.refresh_now();
        QCOMPARE(window.frame().content, Content::Setup);
        QVERIFY(shown(window, "setup-screen"));
        QVERIFY(shown(window, "error-bar"));
    }

    void root_actions_in_a_main_window()
    {
        auto r = std::make_shared<Recorder>();
        auto w = notebook_workspace();
        WindowOptions options = recording(r);
        options.shortcuts = [](RootAction action) {
            if (action == RootAction::SaveNote)
                return QList<QKeySequence> { QKeySequence(QStringLiteral("Ctrl+S")) };
            if (action == RootAction::ToggleSidebar)
                return QList<QKeySequence> { QKeySequence(QStringLiteral("Ctrl+Shift+B")) };
            return QList<QKeySequence> {};
        };
        WorkspaceWindow window(*w, std::move(options));
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        part(window, "workspace-root")->setFocus();

        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(r->calls, std::vector<std::string> { "save" });
        const bool before = w->sidebar.visible;
        QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w->sidebar.visible, !before);

        r->calls.clear();
        for (RootAction action : ROOT_ACTIONS)
            if (action != RootAction::ToggleSidebar)
                window.root_action(action)->trigger();
        QCOMPARE(r->calls, (std::vector<std::string> { "save", "settings 3", "ai", "markdown", "folder", "search",
                               "refresh", "cycle -1", "cycle 1", "new", "close", "finish" }));

        // With the settings window open only it and Quit's raise get through.
        r->calls.clear();
        r->modal_open = r->dialog = true;
        window.refresh_now();
        for (RootAction action : ROOT_ACTIONS)
            window.trigger(action);
        QCOMPARE(r->calls, std::vector<std::string> { "settings 3" });
        QCOMPARE(r->raises, 1);

        // A popover alone also stops SaveNote.
        r->calls.clear();
        r->dialog = false;
        window.trigger(RootAction::SaveNote);
        QVERIFY(r->calls.empty());
    }

    void root_actions_in_a_single_note_window()
    {
        auto r = std::make_shared<Recorder>();
        auto w = notebook_workspace();
        navigation::navigate(*w, document("a.md"));
        w->note_window = true;
        WorkspaceWindow window(*w, recording(r));
        window.resize(680, 640);
        window.refresh_now();
        const bool sidebar = w->sidebar.visible;
        for (RootAction action : ROOT_ACTIONS)
            window.trigger(action);
        QCOMPARE(r->calls, (std::vector<std::string> { "save", "settings 3", "close", "finish" }));
        QCOMPARE(w->sidebar.visible, sidebar);
    }

    void toggle_sidebar_needs_a_notebook()
    {
        auto r = std::make_shared<Recorder>();
        auto w = main_window(m_fakes, std::nullopt, true);
        WorkspaceWindow window(*w, recording(r));
        window.resize(1400, 800);
        window.refresh_now();
        QCOMPARE(window.frame().content, Content::Setup);
        const bool before = w->sidebar.visible;
        window.trigger(RootAction::ToggleSidebar);
        QCOMPARE(w->sidebar.visible, before);
    }

    void dragging_the_sidebar_handle_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<float>("width");
        QTest::newRow("100") << 100 << 165.0f;
        QTest::newRow("700") << 700 << 480.0f;
        QTest::newRow("300") << 300 << 300.0f;
    }
    void dragging_the_sidebar_handle()
    {
        auto r = std::make_shared<Recorder>();
        auto w = notebook_workspace();
        WorkspaceWindow window(*w, recording(r));
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* handle = part(window, "resize-sidebar");
        QVERIFY(handle->isVisible());
        QCOMPARE(handle->cursor().shape(), Qt::SplitHCursor);
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 100));
        QFETCH(int, x);
        // The pointer leaves the handle at once: the resize follows it.
        QTest::mouseMove(handle, handle->mapFrom(&window, QPoint(x, 400)));
        QTEST(w->sidebar.width, "width");
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFrom(&window, QPoint(x, 400)));
        QCoreApplication::processEvents();
        QCOMPARE(part(window, "sidebar-dock")->width(), int(w->sidebar.width));
    }

    void one_sidebar_width_docked_and_floating()
    {
        auto r = std::make_shared<Recorder>();
        auto w = notebook_workspace();
        WorkspaceWindow window(*w, recording(r));
        window.resize(999, 800);
        window.refresh_now();
        QVERIFY(window.frame().floating);
        window.panel_drag(PanelDivider { true }, 300);
        QCoreApplication::processEvents();
        QCOMPARE(part(window, "sidebar-float")->width(), 300);
        window.resize(1200, 800);
        window.refresh_now();
        QVERIFY(window.frame().docked);
        QCOMPARE(part(window, "sidebar-dock")->width(), 300);
    }

    void dragging_the_details_handle()
    {
        auto r = std::make_shared<Recorder>();
        auto w = notebook_workspace();
        w->feature_intros.tasks = true;
        WindowOptions options = recording(r);
        // A task board with a details panel and its handle.
        options.views.task_board = [](const SlotContext& context) {
            auto* board = new QWidget;
            board->setObjectName(QStringLiteral("task-board"));
            auto* handle = panel_divider(false, tavrik_desktop::theme::kit().colours, board);
            handle->setGeometry(600, 0, 5, 400);
            (void)context;
            return board;
        };
        WorkspaceWindow window(*w, std::move(options));
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!w->details_width);
        auto* handle = part(window, "resize-task-details");
        QVERIFY(handle && handle->isVisible());
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 10));
        QTest::mouseMove(handle, handle->mapFrom(&window, QPoint(1100, 300)));
        QCOMPARE(w->details_width, std::optional<float>(280.0f));
        QTest::mouseMove(handle, handle->mapFrom(&window, QPoint(200, 300)));
        QCOMPARE(w->details_width, std::optional<float>(780.0f));
        QTest::mouseMove(handle, handle->mapFrom(&window, QPoint(800, 300)));
        QCOMPARE(w->details_width, std::optional<float>(400.0f));
        QTest::mouseRelease(handle, Qt::LeftButton);
        // Kept when the window widens later.
        window.resize(1600, 800);
        window.refresh_now();
        QCOMPARE(w->details_width, std::optional<float>(400.0f));
        QCOMPARE(details_panel_width(w->details_width, 1600), 400.0f);
    }

    void an_idle_window_refreshes_nothing()
    {
        auto r = std::make_shared<Recorder>();
        auto w = notebook_workspace();
        WorkspaceWindow window(*w, recording(r));
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        const int settled = window.refresh_count();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(window.refresh_count(), settled);
        // Many changes in one turn make one refresh.
        w->notify();
        w->notify();
        w->notify();
        QCOMPARE(window.refresh_count(), settled);
        QCoreApplication::processEvents();
        QCOMPARE(window.refresh_count(), settled + 1);
    }

    void intro_and_content()
    {
        auto r = std::make_shared<Recorder>();
        auto w = notebook_workspace();
        WorkspaceWindow window(*w, recording(r));
        window.resize(1280, 800);
        window.refresh_now();
        QCOMPARE(window.frame().content, Content::TasksIntro);
        QVERIFY(shown(window, "feature-introduction"));
        select_task(*w, TaskReference(w->tasks.front()));
        window.refresh_now();
        QCOMPARE(window.frame().content, Content::Tasks);
        QVERIFY(!part(window, "feature-introduction") || !shown(window, "feature-introduction"));
    }

    // ----- Single-task window.

    std::unique_ptr<Workspace> task_workspace()
    {
        auto w = notebook_workspace();
        w->note_window = true;
        w->task_window = true;
        TaskReference task = w->tasks.front();
        select_task(*w, task);
        return w;
    }

    void task_draft_saves_once_after_the_last_edit()
    {
        auto r = std::make_shared<Recorder>();
        auto w = task_workspace();
        WorkspaceWindow window(*w, recording(r));
        window.resize(460, 580);
        window.refresh_now();
        QCOMPARE(window.frame().mode, Mode::SingleTask);
        QVERIFY(m_fakes->pending().empty());

        for (const char* title : { "Buy", "Buy oat", "Buy oat milk" }) {
            w->inspector.title_input->set_text(QString::fromLatin1(title));
            QCoreApplication::processEvents();
        }
        auto pending = m_fakes->pending();
        QCOMPARE(pending.size(), std::size_t(1));
        QCOMPARE(pending.front()->delay, std::chrono::milliseconds(650));
        // A refresh with the same inputs schedules nothing new.
        window.refresh_now();
        QCOMPARE(m_fakes->pending().size(), std::size_t(1));
        m_fakes->run_timers();
        QCOMPARE(w->inspector.selected_task->title, std::string("Buy oat milk"));
        QVERIFY(!task_is_dirty(*w));

        // Back to the saved values: the pending save is cancelled.
        w->inspector.title_input->set_text(QStringLiteral("Buy oat"));
        QCoreApplication::processEvents();
        QCOMPARE(m_fakes->pending().size(), std::size_t(1));
        w->inspector.title_input->set_text(QStringLiteral("Buy oat milk"));
        QCoreApplication::processEvents();
        QVERIFY(m_fakes->pending().empty());
        QVERIFY(!w->inspector.draft);
    }

    void task_window_saves_to_the_task_file()
    {
        auto w = task_workspace();
        WindowOptions options = view::testing::with_simple_views();
        options.toast_layer = false;
        WorkspaceWindow window(*w, std::move(options));
        window.refresh_now();
        w->inspector.title_input->set_text(QStringLiteral("Buy oat milk"));
        QCoreApplication::processEvents();
        m_fakes->run_timers();
        QVERIFY(!w->error);
        QCOMPARE(w->inspector.selected_task->title, std::string("Buy oat milk"));
        QVERIFY(!task_is_dirty(*w));
        bool found = false;
        for (const auto& task : w->tasks)
            found = found || task.title == "Buy oat milk";
        QVERIFY(found);
    }

    void task_window_without_a_task_closes()
    {
        auto r = std::make_shared<Recorder>();
        auto w = task_workspace();
        WorkspaceWindow window(*w, recording(r));
        window.resize(460, 580);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.root_action(RootAction::SaveNote) == nullptr);
        window.trigger(RootAction::Quit);
        QVERIFY(r->calls.empty());
        r->dialog = true;
        window.refresh_now();
        QVERIFY(!shown(window, "modal-backdrop"));
        w->inspector.selected_task.reset();
        w->notify();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(!window.isVisible());
    }

    void viewer_task_is_read_only()
    {
        auto r = std::make_shared<Recorder>();
        auto w = task_workspace();
        w->sync_config.bindings.push_back(Binding { m_root, "", "", "viewer" });
        w->session.reset();
        w->inspector.selected_task->due = "2030-03-01";
        WorkspaceWindow window(*w, recording(r));
        window.resize(460, 580);
        window.refresh_now();
        QVERIFY(shown(window, "read-only-task"));
        // A date-only deadline as the badges show it, without a time.
        QCOMPARE(part<QLabel>(window, "read-only-deadline")->text(), QStringLiteral("01.03.2030"));
        auto* status = part<QLabel>(window, "read-only-status");
        QCOMPARE(status->text(), QStringLiteral("Do zrobienia"));
        QCOMPARE(part<QLabel>(window, "read-only-title")->textFormat(), Qt::PlainText);
        auto* description = part<QTextBrowser>(window, "read-only-description");
        QVERIFY(!description->openLinks());
        QVERIFY(!description->openExternalLinks());
        // Nothing is fetched for the text, local or remote.
        QVERIFY(!description->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/hostname")))
                     .isValid());
        QVERIFY(!description->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("https://example.org/a.png")))
                     .isValid());
        QVERIFY(!shown(window, "task-inspector"));
    }

    // 350,000 headings are some 10M px tall in the description, past where
    // Qt's layout never returns (about 8.4M px): it shows a message.
    void a_viewer_task_too_tall_to_lay_out_shows_a_message()
    {
        auto r = std::make_shared<Recorder>();
        auto w = task_workspace();
        w->sync_config.bindings.push_back(Binding { m_root, "", "", "viewer" });
        w->session.reset();
        std::string notes;
        notes.reserve(350'000 * 6);
        for (int i = 0; i < 350'000; ++i)
            notes += "# ab\n\n";
        w->inspector.selected_task->notes = notes;
        WorkspaceWindow window(*w, recording(r));
        window.resize(460, 580);
        window.show();
        window.refresh_now();
        QVERIFY(shown(window, "read-only-task"));
        auto* description = part<QTextBrowser>(window, "read-only-description");
        const QString message
            = tavrik_desktop::qt(tavrik_desktop::locale::tr("Ta notatka jest zbyt długa, by pokazać jej podgląd."));
        QTRY_COMPARE_WITH_TIMEOUT(description->toPlainText(), message, 240000);
        // Laid out to its end, the loop running meanwhile.
        QTRY_VERIFY(description->document()->lastBlock().layout()->lineCount() > 0);
    }

    void discard_task_draft()
    {
        auto r = std::make_shared<Recorder>();
        auto w = task_workspace();
        WorkspaceWindow window(*w, recording(r));
        window.resize(460, 580);
        window.refresh_now();
        w->inspector.title_input->set_text(QStringLiteral("Edited"));
        w->error = "Nie udało się zapisać zadania";
        window.refresh_now();
        QVERIFY(shown(window, "task-error"));
        QTest::mouseClick(part<QPushButton>(window, "discard-task-draft"), Qt::LeftButton);
        QVERIFY(!w->error);
        QVERIFY(w->inspector.selected_task);
        QCOMPARE(w->inspector.title_input->text(), QStringLiteral("Buy milk"));
        QVERIFY(!task_is_dirty(*w));
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
