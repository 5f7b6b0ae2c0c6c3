// The Notebooks page offscreen over a workspace with stored and open
// notebooks: its rows and marks, switching and opening through the owner, a
// busy window and a gone owner.
#include "fixture.h"
#include "register.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/feature_state.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/view/settings/settings_window.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::settings;
namespace fs = std::filesystem;

namespace {

// An embedded view that does no work; a test makes the window busy by switching its running flag.
class BusyView final : public EmbeddedView {
public:
    QWidget* widget() override { return &m_widget; }
    bool busy() const override { return running; }
    void retarget(const std::optional<fs::path>&) override {}
    bool running = false;

private:
    // A member and not a heap object, so the view has to be destroyed before the page that its
    // widget is placed in, or that parent would delete it.
    QWidget m_widget;
};

// Records what was asked and drops the callback, so no folder is ever chosen and the tests look
// just at the request.
struct Picker final : setup::PathPicker {
    std::vector<setup::PathRequest> requests;
    void ask(QWidget&, const setup::PathRequest& request, std::function<void(setup::PathAnswer)>) override
    {
        requests.push_back(request);
    }
};

// findChild also searches child windows, so the owner could report a settings window nested under
// it; comparing window() with the top-level widget accepts just the one that really holds the
// view. Null means that none is visible.
SettingsWindow* notebook_settings_shown()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* view = top->findChild<SettingsWindow*>(); view && view->window() == top && top->isVisible())
            return view;
    return nullptr;
}

// Null until the Notebooks page has been built. title and rows use the result unchecked, so the
// page must have been shown before they are called.
QWidget* page(SettingsWindow& view) { return view.findChild<QWidget*>(QStringLiteral("settings-notebooks")); }

QString title(SettingsWindow& view)
{
    return page(view)->findChild<QLabel*>(QStringLiteral("notebooks-title"))->text();
}

// Takes the widgets that carry the "first" property and sorts them by their y position, so index 0
// is the top row on the screen. The positions mean something only after a layout pass, hence the
// settle before most calls.
std::vector<QWidget*> rows(SettingsWindow& view)
{
    std::vector<QWidget*> out;
    for (auto* row : page(view)->findChildren<QWidget*>(QStringLiteral("notebook-row")))
        if (!row->property("first").isNull() && row->parent())
            out.push_back(row);
    std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return out;
}

class NotebooksPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<Workspace> w;
    std::shared_ptr<Picker> picker;
    // Points into a view that the settings window's entity owns; it is set when the source makes
    // the view and must not be used after the window has closed.
    BusyView* sync = nullptr;
    fs::path first;
    fs::path second;

    // The stored notebooks and the one opened at the start are given separately, so a test can
    // open one that is not stored or store some and open none.
    void open_window(std::vector<fs::path> stored, std::optional<fs::path> open)
    {
        DesktopState state;
        for (auto& root : stored)
            state.notebooks.push_back(NotebookState { root, {}, std::nullopt, Section::Tasks });
        // Has to be in the fakes before main_window gets them, so that the workspace starts with
        // these notebooks.
        fakes->desktop_state = state;
        w = main_window(fakes, std::move(open));
        w->preferences = preferences::Preferences {};
        // Set again after the workspace was made, since the expected texts in the tests are
        // Polish.
        locale::set(false);
    }
    SettingsWindow* open(Page page = Page::Notebooks)
    {
        view::settings::open_settings_page(*w, page, *owner);
        // The window appears asynchronously. The loop waits for at most 400 times 5 ms, about two
        // seconds, and then qFatal ends the run, because QVERIFY cannot return from a function
        // with a result.
        for (int i = 0; i < 400 && !notebook_settings_shown(); ++i)
            QTest::qWait(5);
        if (!notebook_settings_shown())
            qFatal("the settings window did not open");
        SettingsWindow* view = notebook_settings_shown();
        settle();
        return view;
    }
    void settle()
    {
        // Deferred jobs can start timers and timers can queue jobs, so the round is repeated. The
        // short wait lets zero timers fire, among them the one behind the window's refresh.
        for (int i = 0; i < 3; ++i) {
            while (fakes->run_deferred()) {
            }
            QTest::qWait(1);
            QCoreApplication::processEvents();
        }
    }

private slots:
    void init()
    {
        locale::set(false);
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        fakes->system_locale = QStringLiteral("pl_PL");
        first = scratch->notebook("First", { { "a.md", "# A\n" } });
        second = scratch->notebook("Second", { { "b.md", "# B\n" } });
        owner = std::make_unique<QWidget>();
        owner->resize(1200, 900);
        owner->show();
        picker = std::make_shared<Picker>();
        setup::set_path_picker(picker);
        sync = nullptr;
        // The sources are shared by the whole program and this callback holds the test object, so
        // cleanup puts the defaults back. The plain pointer is taken before the view is moved out
        // to its new owner.
        embedded_sources().sync_view = [this](Workspace&) {
            auto view = std::make_unique<BusyView>();
            sync = view.get();
            return std::unique_ptr<EmbeddedView>(std::move(view));
        };
    }
    void cleanup()
    {
        // The window is closed and the events are run while the workspace and the owner widget
        // still exist; both are released last. A test that already released the workspace leaves a
        // null pointer, which reset accepts.
        if (SettingsWindow* view = notebook_settings_shown())
            modal::close(view);
        settle();
        embedded_sources() = EmbeddedSources();
        setup::set_path_picker(nullptr);
        w.reset();
        owner.reset();
    }

    void without_notebooks_the_card_says_how_to_add_one()
    {
        open_window({}, std::nullopt);
        SettingsWindow* view = open();
        QCOMPARE(title(*view), QStringLiteral("Otwarte zeszyty · 0"));
        auto* empty = page(*view)->findChild<QLabel*>(QStringLiteral("notebooks-empty"));
        QVERIFY(empty && empty->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("Otwórz folder, aby dodać pierwszy zeszyt."));
        QVERIFY(rows(*view).empty());
    }

    void an_open_notebook_not_stored_is_listed_once_as_active()
    {
        // Nothing is stored, so the single row has to come from the open notebook alone.
        open_window({}, first);
        SettingsWindow* view = open();
        QCOMPARE(title(*view), QStringLiteral("Otwarte zeszyty · 1"));
        const auto listed = rows(*view);
        QCOMPARE(listed.size(), std::size_t(1));
        auto* mark = listed[0]->findChild<QWidget*>(QStringLiteral("notebook-active"));
        QVERIFY(mark && mark->isVisible());
        QCOMPARE(mark->findChild<QLabel*>()->text(), QStringLiteral("Aktywny"));
        // The active notebook is already open, so its row offers no button.
        QVERIFY(!listed[0]->findChild<QPushButton*>());
    }

    void opening_another_row_moves_the_mark_and_keeps_the_window()
    {
        open_window({ first, second }, second);
        SettingsWindow* view = open();
        auto listed = rows(*view);
        QCOMPARE(listed.size(), std::size_t(2));
        // The button's name ends in the row's index: First is row 0 and has a button, while Second
        // is row 1, is active and has none. After the click the two change places.
        auto* open_first = page(*view)->findChild<QPushButton*>(QStringLiteral("open-notebook-0"));
        QVERIFY(open_first && listed[0]->isAncestorOf(open_first));
        QCOMPARE(open_first->text(), QStringLiteral("Otwórz"));
        QVERIFY(!page(*view)->findChild<QPushButton*>(QStringLiteral("open-notebook-1")));
        QVERIFY(listed[1]->findChild<QWidget*>(QStringLiteral("notebook-active")));
        // A higher count with the same window pointer shows that the page was refreshed in place
        // and not opened anew.
        const int before = view->refresh_count();
        QTest::mouseClick(open_first, Qt::LeftButton);
        settle();
        QVERIFY(same_path(w->session->notebook().root(), first));
        QCOMPARE(notebook_settings_shown(), view);
        QVERIFY(view->refresh_count() > before);
        // Fetched again because the refresh may have replaced the row widgets.
        listed = rows(*view);
        QCOMPARE(listed.size(), std::size_t(2));
        QVERIFY(listed[0]->findChild<QWidget*>(QStringLiteral("notebook-active")));
        QVERIFY(page(*view)->findChild<QPushButton*>(QStringLiteral("open-notebook-1")));
    }

    void add_asks_the_owner_for_a_folder()
    {
        open_window({ first }, first);
        SettingsWindow* view = open();
        auto* add = page(*view)->findChild<QPushButton*>(QStringLiteral("add-notebook"));
        QVERIFY(add);
        QCOMPARE(add->toolTip(), QStringLiteral("Otwórz zeszyt"));
        QTest::mouseClick(add, Qt::LeftButton);
        settle();
        // One click gives exactly one request, and since the picker does not answer, the settings
        // window has to stay as it was.
        QCOMPARE(picker->requests.size(), std::size_t(1));
        QCOMPARE(picker->requests[0].prompt, QStringLiteral("Otwórz zeszyt"));
        QCOMPARE(notebook_settings_shown(), view);
    }

    void a_busy_window_ignores_both_buttons()
    {
        open_window({ first, second }, second);
        // Opens on the Sync page first, so that the embedded view is made and sync points to it;
        // without that the window could not be made busy.
        SettingsWindow* view = open(Page::Sync);
        view->select_page(Page::Notebooks);
        settle();
        // Changing the flag signals nothing, so the page still shows its buttons as before. The
        // clicks therefore test that the handlers themselves refuse while busy.
        sync->running = true;
        QTest::mouseClick(page(*view)->findChild<QPushButton*>(QStringLiteral("open-notebook-0")), Qt::LeftButton);
        QTest::mouseClick(page(*view)->findChild<QPushButton*>(QStringLiteral("add-notebook")), Qt::LeftButton);
        settle();
        QVERIFY(same_path(w->session->notebook().root(), second));
        QVERIFY(picker->requests.empty());
        // Lets cleanup close a window that is idle again.
        sync->running = false;
    }

    void a_gone_owner_lists_nothing()
    {
        open_window({ first, second }, second);
        SettingsWindow* view = open();
        // Becomes null if the window is destroyed along with the workspace, which the check after
        // settle rules out.
        QPointer<SettingsWindow> alive(view);
        // The workspace's destroyed signal schedules a refresh, which settle lets run before the
        // page is read.
        w.reset();
        settle();
        QVERIFY(alive);
        QCOMPARE(title(*view), QStringLiteral("Otwarte zeszyty · 0"));
        QVERIFY(rows(*view).empty());
        QVERIFY(page(*view)->findChild<QLabel*>(QStringLiteral("notebooks-empty")));
        // The add button is still there, but with no workspace the click must not reach the
        // picker.
        QTest::mouseClick(page(*view)->findChild<QPushButton*>(QStringLiteral("add-notebook")), Qt::LeftButton);
        settle();
        QVERIFY(picker->requests.empty());
    }

    void a_row_shows_its_folder_as_plain_text()
    {
        // The slash in the closing tag separates folders, so the last one is named "b>" while the
        // whole path still contains the markup.
        const fs::path marked = scratch->notebook(
            "a folder with a rather long name/and another level below it/<b>Plans</b>", {});
        // The root folder has no last component to use as a name, so its row is expected to show
        // "/" itself.
        open_window({ fs::path("/"), marked }, std::nullopt);
        SettingsWindow* view = open();
        const auto listed = rows(*view);
        QCOMPARE(listed.size(), std::size_t(2));
        // Both rows carry the property, true on the top one and false on the other; rows relies on
        // its being set.
        QVERIFY(!listed[0]->property("first").isNull() && listed[0]->property("first").toBool());
        QVERIFY(!listed[1]->property("first").toBool());
        auto* root_name = listed[0]->findChild<QLabel*>(QStringLiteral("notebook-name"));
        QCOMPARE(root_name->text(), QStringLiteral("/"));

        const QString path = QString::fromStdString(marked.string());
        // The block with a row's texts has the full path as its object name, which is how it is
        // found here.
        auto* texts = listed[1]->findChild<QWidget*>(path);
        QVERIFY(texts);
        // Qt may take a tool tip for rich text, so the path is escaped there: "<" becomes "&lt;".
        // The labels are set to plain text and need no escaping.
        QCOMPARE(texts->toolTip(), path.toHtmlEscaped());
        auto* name = texts->findChild<QLabel*>(QStringLiteral("notebook-name"));
        auto* shown = texts->findChild<QLabel*>(QStringLiteral("notebook-path"));
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(shown->textFormat(), Qt::PlainText);
        QCOMPARE(name->font().weight(), QFont::DemiBold);
        // Holds whether or not the path was cut: "/tmp/a fo…" loses its last character and the
        // rest must begin the real path.
        QVERIFY(path.startsWith(shown->text().chopped(shown->text().endsWith(QChar(0x2026)) ? 1 : 0)));
        auto* box = listed[1]->findChild<QWidget*>(QStringLiteral("notebook-icon-box"));
        QCOMPARE(box->size(), QSize(32, 32));
        QWidget* book = nullptr;
        for (auto* child : box->findChildren<QWidget*>())
            if (child->property("assetPath").toString() == QStringLiteral("icons/book.svg"))
                book = child;
        QVERIFY(book);
        QCOMPARE(book->size(), QSize(18, 18));
        // A long path is cut off with an ellipsis instead of widening the page.
        view->window()->resize(600, 600);
        // The new size reaches the label through layout events, so they have to run before its
        // text is read.
        settle();
        QVERIFY2(shown->text().endsWith(QChar(0x2026)), qPrintable(shown->text()));
        QVERIFY(shown->width() > 0 && shown->width() < 600);
    }
};

// Constructed at program start, so the class is registered without main having to name it.
view::settings::testing::Registered<NotebooksPageTest> notebooks_page_test_registration;

} // namespace

#include "notebooks_test.moc"
