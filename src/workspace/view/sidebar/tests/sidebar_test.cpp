// The sidebar over a real notebook, driven through its widgets: the
// navigation highlights, the rows' clicks reaching a recording fake, the
// geometry of deep rows, the refresh spin, drags and the ghost.
#include "tavrik_desktop/workspace/view/sidebar/sidebar.h"

#include "fixture.h"
#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/view/sidebar/entry_menu.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/view/sidebar/model.h"
#include "tavrik_paper_dust/clock.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFutureWatcher>
#include <QMenu>
#include <QListView>
#include <QMenu>
#include <QToolTip>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest/QTest>

#include <limits>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::sidebar;
namespace paper_dust = tavrik_desktop::workspace::view::paper_dust;

namespace {

// Shared state between a test and its Recording fake. Both hold it through the same shared_ptr, so
// a test can change an answer after the sidebar is built and see it at the next refresh, and can
// read the log while the sidebar still owns the fake.
struct Calls {
    std::vector<std::string> log;
    // This flag and saved_in_use are the answers while views_from_calls is false. With
    // views_from_calls on they are ignored and the base class works the answers out.
    bool has_filters = false;
    bool saved_in_use = false;
    // Drag payloads go here and not into the log, so a test can check that a drag happened and
    // that the same gesture left the log empty.
    std::vector<SidebarDrag> drags;
    // Saved views per board ("" for the board of all tasks, else the task
    // list's path), and whether the board on screen has an unsaved filter.
    std::map<std::string, SavedViews> views;
    // Read only with views_from_calls on; otherwise the base class answers from the workspace.
    bool unsaved = false;
};

// Passes a source text through the same locale lookup as the interface, so expectations built with
// it follow the language in force at the call. The length goes along explicitly, as a string_view
// need not end in a zero byte.
QString shown_text(const char* text)
{
    const std::string_view shown = tavrik_desktop::locale::tr(text);
    return QString::fromUtf8(shown.data(), qsizetype(shown.size()));
}

// Labels (with "|" for a separator and "›" after a submenu) and icons of a menu.
QStringList menu_lines(const QMenu& menu)
{
    // One line per action in menu order, so comparing the whole list checks order, icons,
    // separators and enabled state together. A movable entry gives, for example, "Przenieś do
    // zeszytu icons/book.svg ›".
    QStringList lines;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            lines << QStringLiteral("|");
            continue;
        }
        // An action without the icon-path property gives an empty string here, so its line is the
        // text followed by one space.
        QString line = action->text() + QLatin1Char(' ') + action->property("icon-path").toString();
        if (action->menu())
            line += QStringLiteral(" ›");
        if (!action->isEnabled())
            line += QStringLiteral(" disabled");
        lines << line;
    }
    return lines;
}

// Compares the raw action text, in which a literal ampersand is doubled, and gives the first match
// or null. The callers use the result without a check, so they name items that the menu under test
// must have.
QAction* action_named(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Gives the path in the notebook's own spelling, with backslashes between its parts: the note made
// as Projekty/Plan.md is logged as "open Projekty\Plan.md".
std::string text(const NotebookPath& path)
{
    return path.text();
}

// Logs the calls that leave the sidebar; the saved views' questions answer
// from `calls` (by default only the two of the board of all tasks).
class Recording : public SidebarActions {
public:
    // Shares the record with the test instead of copying it; a copy would leave the test looking
    // at a log nothing writes to.
    explicit Recording(std::shared_ptr<Calls> calls) : m_calls(std::move(calls)) {}

    // The saved views and the unsaved filter come from `calls`, and the
    // questions about them answer as the sidebar's own defaults do.
    bool views_from_calls = false;
    // The clock the fading rows are painted at, if not the workspace's.
    const paper_dust::MonotonicClock* clock_at = nullptr;

    void new_note(Workspace&, QWidget&) const override { log("new_note"); }
    // The chosen view is not written, so the log reads "tasks" whichever saved view was clicked.
    void open_saved_task_view(Workspace&, std::optional<std::string>) const override { log("tasks"); }
    // The section is logged as its enum number, so expectations such as "section 2" depend on the
    // order of the enumerators.
    void show_section(Workspace&, Section section) const override { log("section " + std::to_string(int(section))); }
    void refresh_notebook(Workspace&) const override { log("refresh"); }
    void open_settings_page(Workspace&, int page, QWidget&) const override { log("settings " + std::to_string(page)); }
    // With views_from_calls on, the base class gives the answer, so its own logic is under test,
    // fed by the overridden saved_views and unsaved_filter below.
    bool has_global_filters(const Workspace& w) const override
    {
        return views_from_calls ? SidebarActions::has_global_filters(w) : m_calls->has_filters;
    }
    bool saved_view_in_use(const Workspace& w) const override
    {
        return views_from_calls ? SidebarActions::saved_view_in_use(w) : m_calls->saved_in_use;
    }
    // Without a document the lookup key is the empty string, which stands for the board of all
    // tasks. A document is looked up by its path text, and one with no record gets empty
    // SavedViews, so a test lists just the documents it cares about.
    SavedViews saved_views(const Workspace& w, const std::optional<DocumentKey>& document) const override
    {
        if (!views_from_calls)
            return SidebarActions::saved_views(w, document);
        auto found = m_calls->views.find(document ? document->second.text() : std::string());
        return found != m_calls->views.end() ? found->second : SavedViews {};
    }
    bool unsaved_filter(const Workspace& w, const std::optional<DocumentKey>& document) const override
    {
        return views_from_calls ? m_calls->unsaved : SidebarActions::unsaved_filter(w, document);
    }
    // The clock is handed out by reference and clock_at does not own it, so a clock set by a test
    // must live as long as the sidebar painting with it.
    const paper_dust::MonotonicClock& clock(const Workspace& w) const override
    {
        return clock_at ? *clock_at : SidebarActions::clock(w);
    }
    void toggle_folder(Workspace&, const Root&, const NotebookPath& p) const override { log("fold " + text(p)); }
    void open_sidebar_note(Workspace&, const Root&, const NotebookPath& p) const override { log("open " + text(p)); }
    // The last word tells a click on the task list itself from a click on one of its views:
    // "filter Tasks.md none" against "filter Tasks.md Dziś".
    void open_document_filter(Workspace&, const Root&, const NotebookPath& p, std::optional<std::string> v) const override
    {
        log("filter " + text(p) + (v ? " " + *v : " none"));
    }
    // Keeps a copy of the payload and starts no platform drag, so control comes straight back to
    // the test, which can go on to send the release.
    void start_drag(QWidget*, const SidebarDrag& drag) const override { m_calls->drags.push_back(drag); }
    void toggle_sidebar_trash(Workspace&) const override { log("trash toggle"); }
    // An item means one trash entry, logged by its name; no item means the whole trash, logged as
    // "purge all".
    void confirm_purge(Workspace&, QWidget&, const std::optional<std::pair<Root, std::string>>& item) const override
    {
        log(item ? "purge " + item->second : "purge all");
    }
    void open_trash_preview(Workspace&, QWidget&, const Root&, const std::string& name,
        const std::string& title) const override
    {
        log("preview " + name + " " + title);
    }
    void restore_sidebar_trash(Workspace&, const Root&, const std::string& name) const override
    {
        log("restore " + name);
    }
    // Also records whether the widget passed along is a top-level window. A dialog needs that as
    // its parent, so handing over an inner row or panel would change the logged line.
    void open_sync_dialog(Workspace&, QWidget& window, const Root& root) const override
    {
        log("share " + root.filename().string() + (window.isWindow() ? " over its window" : ""));
    }
    void set_note_pinned(Workspace&, const Root&, const NotebookPath& p, bool pinned) const override
    {
        log("pin " + text(p) + (pinned ? " on" : " off"));
    }
    void open_note_in_new_window(Workspace&, const Root&, const NotebookPath& p) const override
    {
        log("window " + text(p));
    }
    void rename_entry(Workspace&, QWidget&, const Root&, const NotebookPath& p, bool document) const override
    {
        log("rename " + text(p) + (document ? " document" : " folder"));
    }
    void trash_entry(Workspace&, QWidget&, const Root&, const NotebookPath& p, bool document) const override
    {
        log("trash " + text(p) + (document ? " document" : " folder"));
    }
    void choose_move_folder(Workspace&, QWidget&, const Root&, const NotebookPath& p) const override
    {
        log("move " + text(p));
    }
    void move_to_notebook(Workspace&, QWidget&, const Root&, const NotebookPath& p, const Root& target) const override
    {
        log("move " + text(p) + " to " + target.filename().string());
    }
    void new_document_at(Workspace&, QWidget&, const Root&, const NotebookPath& p) const override
    {
        log("new document in " + text(p));
    }
    void new_folder(Workspace&, QWidget&, const Root&, const NotebookPath& p) const override
    {
        log("new folder in " + text(p));
    }
    void reveal(const std::filesystem::path& path) const override { log("reveal " + path.string()); }
    void name_filter(Workspace&, QWidget&) const override { log("name filter"); }
    // A view of a document's board is logged with the file name alone, such as "remove Tasks.md
    // Tydzień"; without a document it belongs to the board of all tasks and reads "remove global
    // Praca".
    void remove_filter(Workspace&, const std::optional<std::filesystem::path>& document,
        const std::string& name) const override
    {
        log("remove " + (document ? document->filename().string() : std::string("global")) + " " + name);
    }

private:
    // Const because the overridden operations are const. The write goes through the pointer, so
    // the fake itself stays unchanged.
    void log(std::string line) const { m_calls->log.push_back(std::move(line)); }

    std::shared_ptr<Calls> m_calls;
};

// Returns the concrete type, not the base, so that a test can set clock_at or views_from_calls
// before it gives the object to a sidebar.
std::shared_ptr<Recording> recording(const std::shared_ptr<Calls>& calls)
{
    return std::make_shared<Recording>(calls);
}

} // namespace

// Each test gets a new scratch directory, fakes and call record from init(), then builds its
// workspace and sidebar, mostly through open(). From there the pattern is to act on a widget, call
// refresh() if state changed, fetch the rows again and compare the rows or calls->log.
class SidebarTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Calls> calls;
    std::unique_ptr<Workspace> w;
    // The sidebar is built over *w, so it has to be destroyed before the workspace. Being declared
    // after it gives that order, and cleanup() keeps to it explicitly.
    std::unique_ptr<QWidget> view;

    // Builds the notebook, the workspace and the sidebar in that order, then waits until the
    // widget is exposed so that it has real geometry to click on. A failed QVERIFY in here returns
    // from this helper alone, and the calling test goes on.
    void open(const std::map<std::string, std::string>& files, std::shared_ptr<SidebarActions> actions = nullptr)
    {
        auto root = scratch->notebook("Work", files);
        w = main_window(fakes, root);
        // Without actions of its own a test gets the plain recording fake over the shared record,
        // so answers written to `calls` before open() already count for the first rows.
        view.reset(sidebar(*w, actions ? std::move(actions) : recording(calls)));
        // A fixed size keeps row geometry the same from run to run and leaves the rows of these
        // small notebooks inside the viewport, where they can be clicked.
        view->resize(260, 700);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        refresh();
    }
    // The argument says whether the sidebar floats. False also clears WA_NoMousePropagation again
    // after a floating refresh, which the profile test relies on.
    void refresh() { refresh_sidebar(view.get(), false); }
    // Looks a widget up by object name anywhere under the sidebar and gives null when there is
    // none. Most tests use the result directly, since the ids are checked in the frame test.
    template<typename T = QWidget>
    T* find(const char* id)
    {
        return view->findChild<T*>(QString::fromLatin1(id));
    }
    QListView* tree() { return find<QListView>("notebook-tree"); }
    // Scans from the top, so the first row with the id wins: a pinned note and its row in the tree
    // share an id, and the pinned one, standing higher, is returned. A missing id gives an invalid
    // index. Indexes do not outlive a model reset, so ask again after a refresh.
    QModelIndex row(const QString& id)
    {
        auto* model = tree()->model();
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->index(i, 0).data(SidebarModel::IdRole).toString() == id)
                return model->index(i, 0);
        return {};
    }
    // The index has to be valid, as the row pointer is dereferenced unchecked. Like the index, the
    // result belongs to the current rows and should not be kept over a refresh.
    const SidebarRow& row_of(const QModelIndex& index)
    {
        return *static_cast<SidebarModel*>(tree()->model())->row(index);
    }
    // Events go to the viewport, not to the list view: visualRect gives viewport coordinates, and
    // that is where an item view receives its mouse input.
    void click_at(const QPoint& at)
    {
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, at);
    }
    // Aims at the centre of the delegate's body rectangle, which starts after the indent, so that
    // the click meets the row's content at any depth.
    void click_row(const QString& id)
    {
        const QModelIndex index = row(id);
        QVERIFY2(index.isValid(), qPrintable(id));
        click_at(SidebarDelegate::body(row_of(index), tree()->visualRect(index)).center());
    }

    // Opens the context menu of a row and gives its items' texts; triggers
    // the item `choose` when given.
    QStringList menu_of(const QString& id, const QString& choose = {})
    {
        // An unknown row and a row without a menu both give an empty list, so a test that expects
        // no menu first checks that the row is there.
        const QModelIndex index = row(id);
        if (!index.isValid())
            return {};
        const QPoint at = tree()->visualRect(index).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree()->viewport()->mapToGlobal(at));
        // sendEvent delivers synchronously, so the menu, if the row has one, already exists when
        // it is looked up on the next line.
        QApplication::sendEvent(tree()->viewport(), &event);
        auto* menu = view->findChild<QMenu*>(QStringLiteral("context-menu"));
        if (!menu)
            return {};
        QStringList texts;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            texts << action->text();
            if (action->text() == choose)
                chosen = action;
        }
        // Triggered while the menu is still alive, since the action belongs to it; the log is
        // complete when the texts are returned.
        if (chosen)
            chosen->trigger();
        menu->close();
        // Deleted at once instead of being left to the event loop. findChild looks by name, and a
        // leftover menu could be found by the next call in place of the new one.
        delete menu;
        return texts;
    }
    // The Trash of the open notebook holding Plan.md from Projekty, and a
    // second notebook whose trash failed to list.
    void show_trash(bool expanded)
    {
        // Writes the listing's result straight into the workspace, so no trash folder has to
        // exist. Each NotebookTrash holds either its entries or an error text; the markup in that
        // text is there for the test that the reason is shown escaped.
        const auto root = *w->notebook_root();
        w->sidebar.trash.notebooks = { NotebookTrash { root,
                                   std::vector<tavrik_notebook::managed::TrashEntry> {
                                       { "entry-1", rel("Projekty/Plan.md") } } },
            NotebookTrash { scratch->root() / "Other", std::string("<b>bad</b> metadata") } };
        w->sidebar.trash.expanded = expanded;
        // The listing's own answer tells the tree the same way.
        touch_sidebar(*w);
        refresh();
    }

private slots:
    // Qt Test runs this before each test function and before each row of a data-driven one, so no
    // log or fake setting carries over.
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        calls = std::make_shared<Calls>();
    }
    // Runs after a failed test too. The language is set back here because it is global to the
    // process and would change the labels of later tests. The view goes before the workspace it
    // shows, and the scratch directory last, after the workspace that works in it.
    void cleanup()
    {
        tavrik_desktop::locale::set(false);
        view.reset();
        w.reset();
        scratch.reset();
    }

    void the_frame_has_its_ids_and_sizes()
    {
        open({ { "Plan.md", "# Plan\n" } });
        QCOMPARE(view->objectName(), QStringLiteral("notebook-sidebar"));
        // The ids are what the other tests look widgets up by, so a renamed one fails here with
        // its name as the message.
        for (const char* id : { "create-in-notebook", "new-note", "notebook-actions", "sidebar-navigation",
                 "sidebar-tasks", "sidebar-calendar", "sidebar-search", "notebook-tree", "notebook-profile",
                 "refresh-notebook", "sidebar-settings", "refresh-spin" })
            QVERIFY2(find(id), id);
        QCOMPARE(find("sidebar-title")->height(), 56);
        QCOMPARE(find("sidebar-tasks")->height(), 40);
        QCOMPARE(find("new-note")->size(), QSize(28, 28));
        // Buttons with NoFocus leave the keyboard focus where it was, so clicking refresh or
        // settings does not take it from the widget in use.
        QCOMPARE(find("refresh-notebook")->focusPolicy(), Qt::NoFocus);
        QCOMPARE(find("sidebar-settings")->focusPolicy(), Qt::NoFocus);
        // Five clicks and one comparison of the whole log, which checks the order and that no
        // click caused a second call. The settings button opens page 3 and the profile page 6,
        // both through the same operation.
        QTest::mouseClick(find("sidebar-settings"), Qt::LeftButton);
        QTest::mouseClick(find("refresh-notebook"), Qt::LeftButton);
        QTest::mouseClick(find("notebook-profile"), Qt::LeftButton);
        QTest::mouseClick(find("new-note"), Qt::LeftButton);
        QTest::mouseClick(find("sidebar-calendar"), Qt::LeftButton);
        QCOMPARE(calls->log,
            (std::vector<std::string> { "settings 3", "refresh", "settings 6", "new_note", "section 2" }));
    }

    void the_tasks_row_gives_its_highlight_to_a_saved_view_while_the_list_is_unfolded()
    {
        open({ { "Plan.md", "# Plan\n" } });
        auto* tasks = static_cast<QAbstractButton*>(find("sidebar-tasks"));
        QVERIFY(tasks->property("active").toBool());
        // The fake now says that a saved view is in use. With the list unfolded that view's own
        // row is visible and carries the highlight, so the Tasks row must give it up.
        calls->has_filters = true;
        calls->saved_in_use = true;
        refresh();
        QVERIFY(!tasks->property("active").toBool());
        // The chevron folds the list and never opens the Tasks section.
        QTest::mouseClick(tasks, Qt::LeftButton, {}, QPoint(tasks->width() - 20, tasks->height() / 2));
        QVERIFY(w->sidebar.filters_collapsed);
        QVERIFY(calls->log.empty());
        // The view is still in use, but its row is now hidden by the fold, so the highlight
        // returns to the Tasks row. Otherwise nothing would show where the user is.
        refresh();
        QVERIFY(tasks->property("active").toBool());
        // A selected document highlights no navigation row.
        navigation::navigate(*w, document("Plan.md"));
        refresh();
        QVERIFY(!tasks->property("active").toBool());
        QVERIFY(!find("sidebar-calendar")->property("active").toBool());
        QVERIFY(!find("sidebar-search")->property("active").toBool());
    }

    void row_clicks_reach_their_operations()
    {
        // Three kinds of row: a folder, a plain note and a task list. The last is recognised by
        // its name, so its click asks for the document's filter instead of opening a note.
        open({ { "Projekty/Plan.md", "# Plan\n" }, { "Tasks.md", "- [ ] Mleko\n" }, { "Luźne.md", "x\n" } });
        click_row(QStringLiteral("Projekty"));
        // The note can still be clicked after the click on its folder, because the fake logs "fold
        // Projekty" without folding anything.
        click_row(QStringLiteral("Projekty\\Plan.md"));
        click_row(QStringLiteral("Tasks.md"));
        // The folder's chevron folds too, never opens.
        const QModelIndex folder = row(QStringLiteral("Projekty"));
        click_at(SidebarDelegate::chevron(row_of(folder), tree()->visualRect(folder)).center());
        QCOMPARE(calls->log, (std::vector<std::string> { "fold Projekty", "open Projekty\\Plan.md",
                                 "filter Tasks.md none", "fold Projekty" }));
        // The notebook's root row folds the notebook in the workspace.
        click_row(QStringLiteral("notebook-toggle"));
        // Unlike the folder clicks, this one passes by the fake and changes the workspace. With no
        // notebook expanded just the root row is left, hence the single row after the refresh.
        QVERIFY(w->sidebar.expanded_notebooks.empty());
        refresh();
        QCOMPARE(tree()->model()->rowCount(), 1);
        click_row(QStringLiteral("notebook-toggle"));
        refresh();
        QVERIFY(row(QStringLiteral("Luźne.md")).isValid());
    }

    void pinned_rows_open_their_note_and_the_header_folds_them()
    {
        open({ { "Plan.md", "x\n" }, { "Inne.md", "y\n" } });
        // Pins through the workspace's real function, not through the fake, which would log the
        // request and change nothing.
        set_note_pinned(*w, *w->notebook_root(), rel("Plan.md"), true);
        refresh();
        // The pinned row comes first under the header; the tree row after.
        QCOMPARE(tree()->model()->index(1, 0).data(SidebarModel::IdRole).toString(), QStringLiteral("Plan.md"));
        QCOMPARE(tree()->model()->index(1, 0).data(SidebarModel::KindRole).toInt(), int(RowKind::Pinned));
        const QModelIndex pin = tree()->model()->index(1, 0);
        click_at(SidebarDelegate::body(row_of(pin), tree()->visualRect(pin)).center());
        QCOMPARE(calls->log, (std::vector<std::string> { "open Plan.md" }));
        click_row(QStringLiteral("pinned-toggle"));
        QVERIFY(w->sidebar.pinned_collapsed);
        refresh();
        // The header stays at row 0, so with the pinned row folded away the notebook's root moves
        // up from row 2 to row 1.
        QCOMPARE(tree()->model()->index(1, 0).data(SidebarModel::KindRole).toInt(), int(RowKind::NotebookRoot));
    }

    void keys_act_on_the_current_row_and_an_idle_refresh_keeps_the_rows()
    {
        open({ { "Plan.md", "x\n" } });
        // Attached after open(), so the reset from the first build is not counted.
        QSignalSpy resets(tree()->model(), &QAbstractItemModel::modelReset);
        refresh();
        refresh();
        QCOMPARE(resets.count(), 0);
        tree()->setFocus();
        tree()->setCurrentIndex(row(QStringLiteral("Plan.md")));
        // Return on the current row takes the same path as a click on it, hence the same log line.
        QTest::keyClick(tree(), Qt::Key_Return);
        QCOMPARE(calls->log, (std::vector<std::string> { "open Plan.md" }));
        // A change of the fold state, here for a note's path, is enough for the next refresh to
        // reset the model, and it does so exactly once.
        toggle_folder(*w, *w->notebook_root(), rel("Plan.md"));
        refresh();
        QCOMPARE(resets.count(), 1);
    }

    void large_trees_are_built_on_a_worker_and_the_newest_build_wins()
    {
        auto root = scratch->notebook("Work", { { "Projekty/Plan.md", "x\n" }, { "Tasks.md", "- [ ] a\n" } });
        w = main_window(fakes, root);
        auto services = recording(calls);
        // A threshold of one row sends even this tiny tree to the worker. It is set before the
        // sidebar is built so that the first build follows it too.
        services->background_rows_from = 1;
        view.reset(sidebar(*w, services));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        refresh_sidebar(view.get(), false);
        // The rows arrive through the event loop, so the check has to be retried while events are
        // processed; a plain QVERIFY would look too early.
        QTRY_VERIFY(row(QStringLiteral("Projekty\\Plan.md")).isValid());
        QCOMPARE(row(QStringLiteral("Tasks.md")).data(SidebarModel::IconRole).toString(), QStringLiteral("list-checks"));
        // Two changes in a row: only the second one's rows stay.
        toggle_folder(*w, root, rel("Projekty"));
        // This refresh asks for rows without the note, the next one for rows with it again, so the
        // first answer is outdated before it can be used.
        refresh();
        toggle_folder(*w, root, rel("Projekty"));
        refresh();
        QTRY_VERIFY(row(QStringLiteral("Projekty\\Plan.md")).isValid());
        // The wait above can pass at once on rows that were never replaced. Draining the pool and
        // delivering the queued answers gives the outdated build its chance to land, so the last
        // check proves that it was dropped.
        tavrik_desktop::background::pool().waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(row(QStringLiteral("Projekty\\Plan.md")).isValid());
    }

    void a_tree_built_on_a_worker_equals_the_one_built_at_once()
    {
        // Task lists by their marker and by their name in other cases, a
        // name that only starts like one, a canvas, a fold, a pin and the
        // open document: the worker is told each of them without the
        // workspace.
        const std::string marker = "<!-- tavrik:task-list {\"v\":1} -->\n";
        auto root = scratch->notebook("Work",
            { { "Projekty/Plan.md", "# Plan\n" }, { "Projekty/Stare/Notatka.md", "x\n" }, { "TASKS.md", "- [ ] a\n" },
                { "Archiwum/tasks.md", "- [ ] b\n" }, { "Listy/Zakupy.md", marker + "- [ ] c\n" },
                { "Tablica.canvas", "{}\n" }, { "Tasks.md.md", "x\n" }, { "Luźne.md", "y\n" } });
        w = main_window(fakes, root);
        set_note_pinned(*w, root, rel("Luźne.md"), true);
        toggle_folder(*w, root, rel("Projekty/Stare"));
        navigation::navigate(*w, document("Projekty/Plan.md"));
        // Both sidebars show the same workspace and differ in the threshold alone: the maximum
        // keeps every build on this thread, while one sends every non-empty tree to the worker. A
        // difference in rows therefore comes from where they were built.
        auto at_once = recording(calls);
        at_once->background_rows_from = std::numeric_limits<std::size_t>::max();
        auto on_worker = recording(calls);
        on_worker->background_rows_from = 1;
        std::unique_ptr<QWidget> direct(sidebar(*w, at_once));
        std::unique_ptr<QWidget> worker(sidebar(*w, on_worker));
        // The lambda returns the rows by value, so a comparison or loop works on a copy and not on
        // the model's own storage.
        auto rows = [](const std::unique_ptr<QWidget>& side) {
            auto* list = side->findChild<QListView*>(QStringLiteral("notebook-tree"));
            return static_cast<SidebarModel*>(list->model())->rows();
        };
        // Looks at tree entries alone, since the pinned row shares its id with the note's row.
        // "none" means the entry has no row, as for Notatka.md inside the folded folder.
        auto icon = [&](const std::unique_ptr<QWidget>& side, const char* id) {
            for (const auto& row : rows(side))
                if (row.kind == RowKind::Entry && row.id() == id)
                    return row.icon;
            return std::string("none");
        };
        // The worker's sidebar starts empty and its first answer is awaited here. Comparing before
        // that would set an empty list against a full one.
        QTRY_VERIFY(!rows(worker).empty());
        QVERIFY(rows(worker) == rows(direct));
        QCOMPARE(icon(direct, "TASKS.md"), std::string("list-checks"));
        QCOMPARE(icon(direct, "Archiwum\\tasks.md"), std::string("list-checks"));
        QCOMPARE(icon(direct, "Listy\\Zakupy.md"), std::string("list-checks"));
        // The whole file name has to match, in any case: TASKS.md and tasks.md count as task
        // lists, while Tasks.md.md merely begins like one and stays a plain file.
        QCOMPARE(icon(direct, "Tasks.md.md"), std::string("file"));
        QCOMPARE(icon(direct, "Tablica.canvas"), std::string("table"));
        QCOMPARE(icon(direct, "Projekty\\Stare\\Notatka.md"), std::string("none"));
        // The open document is judged by its unsaved text.
        w->session->update_editor_text(marker + "- [ ] d\n");
        refresh_sidebar(direct.get(), false);
        refresh_sidebar(worker.get(), false);
        QCOMPARE(icon(direct, "Projekty\\Plan.md"), std::string("list-checks"));
        QTRY_VERIFY(rows(worker) == rows(direct));
    }

    // Which documents have saved views is asked on the UI thread: for a
    // task list only the name tells, found on the worker, the rows are built
    // again once it has views; a tree already searched is not searched again.
    void saved_views_of_a_task_list_known_by_its_name_reach_worker_rows()
    {
        auto root = scratch->notebook("Work", { { "Archiwum/tasks.md", "- [ ] b\n" }, { "Plan.md", "x\n" } });
        w = main_window(fakes, root);
        // Forgets the documents already known as task lists, so that Archiwum/tasks.md can be
        // recognised by its name alone, which happens on the worker.
        w->sidebar.task_list_documents.clear();
        auto asked = std::make_shared<std::vector<std::string>>();
        // Only the task list answers that it has views, and every question
        // is kept.
        class Asked final : public Recording {
        public:
            Asked(std::shared_ptr<Calls> calls, std::shared_ptr<std::vector<std::string>> asked)
                : Recording(std::move(calls)), m_asked(std::move(asked))
            {
            }
            bool document_has_views(const Workspace&, const std::filesystem::path&, const NotebookPath& path,
                bool) const override
            {
                m_asked->push_back(path.text());
                return path.text() == "Archiwum\\tasks.md";
            }

        private:
            // Shared with the test, as the question is put through a const method and the test
            // reads the list while the sidebar still holds the fake.
            std::shared_ptr<std::vector<std::string>> m_asked;
        };
        auto services = std::make_shared<Asked>(calls, asked);
        services->background_rows_from = 1;
        std::unique_ptr<QWidget> side(sidebar(*w, services));
        auto* list = side->findChild<QListView*>(QStringLiteral("notebook-tree"));
        // None covers both a row without views and no row at all. The folding step below relies on
        // the second: with Archiwum folded, its task list has no row.
        auto leading = [&] {
            for (const auto& r : static_cast<SidebarModel*>(list->model())->rows())
                if (r.kind == RowKind::Entry && r.id() == "Archiwum\\tasks.md")
                    return r.leading;
            return Leading::None;
        };
        QTRY_VERIFY(leading() == Leading::Views);
        // Only the task list was asked about, never the other documents.
        auto only_the_task_list = [&] {
            // The check for emptiness is needed because all_of holds for an empty list, which
            // would let a sidebar that never asked pass.
            return !asked->empty()
                && std::all_of(asked->begin(), asked->end(), [](const auto& p) { return p == "Archiwum\\tasks.md"; });
        };
        QVERIFY(only_the_task_list());
        // A change of the rows over the same tree keeps the views.
        toggle_folder(*w, root, rel("Archiwum"));
        refresh_sidebar(side.get(), false);
        QTRY_VERIFY(leading() == Leading::None);
        // Unfolding brings the row back, and Views must come with it. If the rebuild forgot what
        // was learned from the tree, the row would return with None and the wait would run out.
        toggle_folder(*w, root, rel("Archiwum"));
        refresh_sidebar(side.get(), false);
        QTRY_VERIFY(leading() == Leading::Views);
        QVERIFY(only_the_task_list());
    }

    void a_deep_row_is_indented_six_levels_at_most()
    {
        open({ { "a/b/c/d/e/f/g/Deep.md", "x\n" } });
        const QModelIndex deep = row(QStringLiteral("a\\b\\c\\d\\e\\f\\g\\Deep.md"));
        // The file lies under seven folders. At 16 px a level that would be 112 px of indent; the
        // cap of six levels holds it at 96, so the body starts 113 px into the row.
        QVERIFY(deep.isValid());
        const QRect rect = tree()->visualRect(deep);
        QCOMPARE(rect.height(), 36);
        // 96 px of indent, the 14 px slot and its 2 px gap, 1 px of padding.
        QCOMPARE(SidebarDelegate::body(row_of(deep), rect).left() - rect.left(), 96 + 1 + 14 + 2);
    }

    void the_refresh_icon_spins_while_feedback_or_a_sync_runs()
    {
        open({ { "Plan.md", "x\n" } });
        auto* spin = find("refresh-spin");
        QVERIFY(!spin->property("spinning").toBool());
        // Set directly on the workspace, so no sync has to run. The icon reads the flag at the
        // next refresh, which is why a refresh follows each change.
        w->sync_running = true;
        refresh();
        QVERIFY(spin->property("spinning").toBool());
        w->sync_running = false;
        refresh();
        QVERIFY(!spin->property("spinning").toBool());
    }

    void dragging_a_row_hands_its_payload_to_the_drag()
    {
        open({ { "Projekty/Plan.md", "x\n" } });
        const QModelIndex index = row(QStringLiteral("Projekty\\Plan.md"));
        const QPoint start = SidebarDelegate::body(row_of(index), tree()->visualRect(index)).center();
        // Press, move and release are sent one by one because a drag begins in the middle of the
        // gesture, at a move with the left button held. The 30 px are well past Qt's default drag
        // distance of 10.
        QTest::mousePress(tree()->viewport(), Qt::LeftButton, {}, start);
        // A move event names no button as its cause and reports the held one in the buttons state,
        // hence NoButton followed by LeftButton.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(30, 0)), tree()->viewport()->mapToGlobal(start),
            Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree()->viewport(), &move);
        QTest::mouseRelease(tree()->viewport(), Qt::LeftButton, {}, start + QPoint(30, 0));
        QCOMPARE(calls->drags.size(), std::size_t(1));
        // std::get throws if the payload is of another kind, so this line also checks that a tree
        // row is dragged as an Entry.
        const auto& entry = std::get<SidebarDrag::Entry>(calls->drags[0].value);
        QCOMPARE(entry.path, rel("Projekty/Plan.md"));
        // The label is the name without its extension, while the path keeps it.
        QCOMPARE(entry.label, std::string("Plan"));
        QVERIFY(entry.is_document);
        // A drag is no click.
        QVERIFY(calls->log.empty());
    }

    void the_profile_name_is_plain_text_and_a_floating_sidebar_keeps_the_mouse()
    {
        open({ { "Plan.md", "x\n" } });
        // Markup in the name must come out as typed. If it were interpreted, the name would read
        // "Ana" in bold and the tags would be lost.
        w->preferences.profile_name = "<b>Ana</b>";
        refresh_sidebar(view.get(), true);
        QCOMPARE(find("profile-name")->accessibleName(), QStringLiteral("<b>Ana</b>"));
        // With this attribute, mouse events that the floating sidebar leaves unhandled stop at it
        // and do not travel on to its parent widget.
        QVERIFY(view->testAttribute(Qt::WA_NoMousePropagation));
        refresh();
        QVERIFY(!view->testAttribute(Qt::WA_NoMousePropagation));
    }

    void the_ghost_cuts_a_long_label()
    {
        const SidebarDrag drag { SidebarDrag::Notebook { "/n/Work", std::string(200, 'x') } };
        // At a pixel ratio of 1.0 the pixmap's width equals the logical width. 200 characters
        // would need far more than 220 px, so a width between 180 and 232 shows a label cut to
        // fill the box.
        const QPixmap picture = ghost(drag, 1.0);
        // 220 px of box and 6 px of shadow on either side.
        QVERIFY(picture.width() <= 220 + 12 && picture.width() > 180);
        const SidebarDrag small { SidebarDrag::Notebook { "/n/Work", "W" } };
        // The box follows a short label and does not stay at its full width.
        QVERIFY(ghost(small, 1.0).width() < 100);
    }

    // ----- The Trash section.

    void the_trash_section_shows_only_with_something_in_it()
    {
        open({ { "a.md", "" } });
        QVERIFY(!row(QStringLiteral("trash-toggle")).isValid());
        show_trash(false);
        const QModelIndex header = row(QStringLiteral("trash-toggle"));
        QVERIFY(header.isValid());
        QVERIFY(row_of(header).collapsed);
        // The last row of the tree, 8 px below the rows above it.
        QCOMPARE(header.row(), tree()->model()->rowCount() - 1);
        QCOMPARE(tree()->visualRect(header).height(), TRASH_MARGIN + TREE_ROW_HEIGHT);
        // The header's row exists while the section is folded, but its items get no rows at all.
        QVERIFY(!row(QStringLiteral("entry-1")).isValid());
        click_row(QStringLiteral("trash-toggle"));
        // The fake logs the click and leaves the section folded, so the state for the menu check
        // below is unchanged.
        QCOMPARE(calls->log, std::vector<std::string> { "trash toggle" });
        QCOMPARE(menu_of(QStringLiteral("trash-toggle"), shown_text("Usuń wszystko")),
            QStringList { shown_text("Usuń wszystko") });
        QCOMPARE(calls->log.back(), std::string("purge all"));
    }

    void a_trash_item_acts_through_its_button_and_menu()
    {
        open({ { "a.md", "" } });
        show_trash(true);
        const QModelIndex item = row(QStringLiteral("entry-1"));
        QVERIFY(item.isValid());
        const QRect rect = tree()->visualRect(item);
        QCOMPARE(rect.height(), TRASH_ROW_HEIGHT);
        QCOMPARE(item.data(Qt::DisplayRole).toString(), QStringLiteral("Plan"));
        // The second line tells where the item came from: the notebook's label and then the
        // folder, without the file name, which is already the title.
        QCOMPARE(QString::fromStdString(row_of(item).detail), QString::fromStdString(notebook_label(*w->notebook_root()) + "/Projekty"));
        // A left click on the row itself does nothing.
        click_at(rect.center());
        QVERIFY(calls->log.empty());
        const QRect button = SidebarDelegate::restore_button(row_of(item), rect);
        QCOMPARE(button.size(), QSize(TRASH_BUTTON, TRASH_BUTTON));
        // QRect::right() is the last pixel inside a rectangle on both sides of this comparison, so
        // the difference is a true gap of 4 px.
        QCOMPARE(button.right(), rect.right() - 4);
        // The tooltip belongs to a part of the row, so the event carries a position, and the text
        // depends on the button being under it. Sending the event spares the hover delay.
        QHelpEvent help(QEvent::ToolTip, button.center(), tree()->viewport()->mapToGlobal(button.center()));
        QApplication::sendEvent(tree()->viewport(), &help);
        QVERIFY2(QToolTip::text().contains(shown_text("Przywróć")), qPrintable(QToolTip::text()));
        QToolTip::hideText();
        click_at(button.center());
        QCOMPARE(calls->log, std::vector<std::string> { "restore entry-1" });
        // The texts are compared after the chosen item has run, so this one call checks the menu's
        // order and adds the preview line to the log.
        QCOMPARE(menu_of(QStringLiteral("entry-1"), shown_text("Otwórz")),
            (QStringList { shown_text("Otwórz"), shown_text("Przywróć"), shown_text("Usuń") }));
        menu_of(QStringLiteral("entry-1"), shown_text("Przywróć"));
        menu_of(QStringLiteral("entry-1"), shown_text("Usuń"));
        // The first restore came from the button and the second from the menu: both ways end in
        // the same operation with the same entry name.
        QCOMPARE(calls->log, (std::vector<std::string> { "restore entry-1", "preview entry-1 Plan", "restore entry-1",
                                 "purge entry-1" }));
    }

    void a_trash_that_failed_shows_one_line_with_the_reason()
    {
        open({ { "a.md", "" } });
        show_trash(true);
        const QModelIndex line = row(QStringLiteral("trash-error"));
        QVERIFY(line.isValid());
        // The line begins with the notebook's folder name, since several notebooks can have a
        // trash and the reader must see which one failed.
        QCOMPARE(line.data(Qt::DisplayRole).toString(), QStringLiteral("Other \u00b7 ") + shown_text("Kosz niedostępny"));
        // The reason as plain text, never read as markup.
        const QString tip = line.data(Qt::ToolTipRole).toString();
        // Qt shows a tooltip that looks like rich text as markup, so the reason is escaped and its
        // angle brackets appear as entities.
        QVERIFY2(tip.contains(QStringLiteral("&lt;b&gt;bad&lt;/b&gt;")), qPrintable(tip));
        QVERIFY(menu_of(QStringLiteral("trash-error")).isEmpty());
    }

    void a_deleted_item_fades_where_it_stood()
    {
        open({ { "a.md", "" } });
        // Static because the sidebar keeps a pointer to the clock and is destroyed in cleanup(),
        // after this function's locals are gone.
        static paper_dust::ManualClock clock;
        auto services = recording(calls);
        services->clock_at = &clock;
        // Replaces the sidebar made by open(), whose actions have no clock of their own. The
        // workspace stays, so the rest of the test works on the same notebook.
        view.reset(sidebar(*w, std::move(services)));
        view->resize(260, 700);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        const auto root = *w->notebook_root();
        w->sidebar.trash.notebooks = { NotebookTrash { root,
            std::vector<tavrik_notebook::managed::TrashEntry> { { "entry-1", rel("a.md") }, { "entry-3", rel("c.md") } } } };
        w->sidebar.trash.expanded = true;
        touch_sidebar(*w);
        // The 1 is the place the item held in the listing. With entry-1 and entry-3 left, the
        // fading entry-2 belongs between them and not at the end.
        w->paper_dust.push_trash(root, 1, "entry-2", rel("Projekty/Długi.md"),
            paper_dust::Dust::make(paper_dust::Appearing::No, clock, paper_dust::Motion::Normal));
        refresh();
        const QModelIndex ghost = row(QStringLiteral("entry-2"));
        QVERIFY(ghost.isValid());
        QCOMPARE(ghost.row(), row(QStringLiteral("entry-1")).row() + 1);
        QCOMPARE(row_of(ghost).kind, RowKind::TrashGhost);
        QCOMPARE(tree()->visualRect(ghost).height(), TRASH_ROW_HEIGHT);
        // Its rows below keep their place until it collapses.
        const int below = tree()->visualRect(row(QStringLiteral("entry-3"))).top();
        // QRect::bottom() is the last line inside the row, so the next row starts one pixel
        // further. While the fade is at its start, the ghost takes up the full height of a normal
        // item.
        QCOMPARE(below, tree()->visualRect(ghost).bottom() + 1);
        // No button, no menu, no clicks.
        QVERIFY(SidebarDelegate::restore_button(row_of(ghost), tree()->visualRect(ghost)).isEmpty());
        QVERIFY(menu_of(QStringLiteral("entry-2")).isEmpty());
        click_at(tree()->visualRect(ghost).center());
        QVERIFY(calls->log.empty());
        // Half its height at 300 ms.
        clock.advance(std::chrono::milliseconds(300));
        refresh();
        // The list keeps the geometry of its last layout. Laying out again makes visualRect
        // reflect the height the row has at the new time.
        tree()->doItemsLayout();
        QCOMPARE(tree()->visualRect(row(QStringLiteral("entry-2"))).height(), TRASH_ROW_HEIGHT / 2);
    }

    // A tree large enough for the worker is built there while a row fades
    // too, and the fade's frames only resize that row: at 100,000 entries
    // each build on the UI thread held it some 150 ms, once a frame.
    void a_fading_row_of_a_large_tree_is_built_once_on_the_worker()
    {
        static paper_dust::ManualClock clock;
        auto services = recording(calls);
        services->clock_at = &clock;
        services->background_rows_from = 1;
        open({ { "a.md", "" }, { "b.md", "" } }, services);
        // Each build on the worker has a future watcher among the sidebar's children for as long
        // as it runs, so counting them tells how many builds are under way.
        auto builds = [&] { return view->findChildren<QFutureWatcherBase*>().size(); };
        QTRY_VERIFY(row(QStringLiteral("b.md")).isValid());
        // The rows can be there before the watcher is gone. Waiting for zero keeps the first build
        // out of the counts that follow.
        QTRY_COMPARE(builds(), qsizetype(0));
        w->paper_dust.push_entry(*w->notebook_root(), 1, tavrik_notebook::Entry { false, rel("gone.md") },
            paper_dust::Dust::make(paper_dust::Appearing::No, clock, paper_dust::Motion::Normal));
        refresh();
        // No event is processed between the refresh and these two checks, so the new build is
        // surely still pending: it is counted, and its row is not there yet.
        QCOMPARE(builds(), qsizetype(1));
        QVERIFY(!row(QStringLiteral("gone.md")).isValid());
        QTRY_VERIFY(row(QStringLiteral("gone.md")).isValid());
        QCOMPARE(row(QStringLiteral("gone.md")).row(), row(QStringLiteral("a.md")).row() + 1);
        QTRY_COMPARE(builds(), qsizetype(0));
        tree()->doItemsLayout();
        // The full height is taken before the clock moves, as the measure for the shrunken row
        // below.
        const int whole = tree()->visualRect(row(QStringLiteral("gone.md"))).height();
        clock.advance(std::chrono::milliseconds(300));
        refresh();
        // The count right after the refresh shows that this frame started no build; the changed
        // height comes from laying out the rows that are already there.
        QCOMPARE(builds(), qsizetype(0));
        tree()->doItemsLayout();
        const int later = tree()->visualRect(row(QStringLiteral("gone.md"))).height();
        QVERIFY2(later > 0 && later < whole, qPrintable(QStringLiteral("%1 of %2").arg(later).arg(whole)));
        // Once it has faded, the rows are built again without it.
        w->paper_dust = {};
        refresh();
        QCOMPARE(builds(), qsizetype(1));
        QTRY_VERIFY(!row(QStringLiteral("gone.md")).isValid());
        QVERIFY(row(QStringLiteral("b.md")).isValid());
    }

    // The actions of the saved-view tests: the views come from `calls`,
    // and the seams answer from them.
    std::shared_ptr<SidebarActions> with_views()
    {
        auto s = recording(calls);
        s->views_from_calls = true;
        return s;
    }
    // Unlike menu_of, this leaves the menu open and owned by the view, so a test can inspect and
    // trigger it. Earlier menus may still be there, hence the last child is taken; a caller
    // opening a second menu checks that it differs from the first.
    QMenu* open_menu(const QString& id)
    {
        const QModelIndex index = row(id);
        if (!index.isValid())
            return nullptr;
        const QPoint at = SidebarDelegate::body(row_of(index), tree()->visualRect(index)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree()->viewport(), &event);
        const auto menus = view->findChildren<QMenu*>();
        return menus.isEmpty() ? nullptr : menus.back();
    }

    // Supplies the rows for the test of the same name without the suffix, which Qt Test runs once
    // for each of them.
    void entry_menus_list_their_items_in_order_data()
    {
        QTest::addColumn<bool>("document");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("movable");
        QTest::addColumn<QStringList>("expected");
        // The parts every menu shares. The move to another notebook stands between the two, and
        // only where the entry is movable.
        const QStringList tail { "|", "Zmień nazwę icons/text-cursor.svg", "Przenieś do folderu… icons/folder-open.svg" };
        const QStringList end { "Przenieś do kosza icons/trash-2.svg", "|",
            "Pokaż w menedżerze plików icons/folder-open.svg" };
        const QStringList document { "Otwórz dokument icons/file.svg", "Otwórz w nowym oknie icons/file.svg" };
        QTest::newRow("document") << true << false << false << false
            << document + QStringList { "Przypnij dokument icons/pin.svg" } + tail + end;
        // Folded is set for a document here, and pinned for a folder in the next row. Neither may
        // change the menu, as a document has no fold and a folder no pin.
        QTest::newRow("pinned document") << true << true << true << true
            << document + QStringList { "Odepnij dokument icons/pin.svg" } + tail
                + QStringList { "Przenieś do zeszytu icons/book.svg ›" } + end;
        QTest::newRow("folder") << false << false << true << false
            << QStringList { "Zwiń folder icons/chevron-down.svg", "Nowy dokument icons/plus.svg",
                   "Nowy folder icons/folder.svg" } + tail + end;
        QTest::newRow("collapsed folder") << false << true << false << true
            << QStringList { "Rozwiń folder icons/chevron-right.svg", "Nowy dokument icons/plus.svg",
                   "Nowy folder icons/folder.svg" } + tail + QStringList { "Przenieś do zeszytu icons/book.svg ›" } + end;
    }
    void entry_menus_list_their_items_in_order()
    {
        QFETCH(bool, document);
        QFETCH(bool, collapsed);
        QFETCH(bool, pinned);
        QFETCH(bool, movable);
        QFETCH(QStringList, expected);
        w = main_window(fakes);
        // The other notebooks are the same in every row, so it is the movable flag, not an empty
        // list, that leaves the submenu out.
        EntryMenuState state { "/n/Work", rel("Folder/Plan.md"), { "/n/Other", "/n/R&D" }, document, collapsed, pinned,
            movable };
        QWidget window;
        QMenu menu;
        fill_menu(menu, entry_menu_items(state), QPointer<Workspace>(w.get()), recording(calls), window, state);
        QCOMPARE(menu_lines(menu), expected);
        if (movable) {
            // In a Qt menu a single ampersand marks the next letter as a shortcut and is not
            // shown. Doubling it makes the folder R&D read as it is named.
            QMenu* sub = action_named(menu, QStringLiteral("Przenieś do zeszytu"))->menu();
            // Names never become mnemonics.
            QCOMPARE(menu_lines(*sub), (QStringList { "Other icons/book.svg", "R&&D icons/book.svg" }));
        }
    }

    void entry_menu_items_reach_their_operations()
    {
        w = main_window(fakes);
        QWidget window;
        // The flags read document, not collapsed, pinned, movable. Because the note is pinned, its
        // pin item asks for the opposite, "pin Plan.md off".
        EntryMenuState state { "/n/Work", rel("Plan.md"), { "/n/Other" }, true, false, true, true };
        QMenu menu;
        fill_menu(menu, entry_menu_items(state), QPointer<Workspace>(w.get()), recording(calls), window, state);
        // Triggers the items in menu order, so the log repeats that order. The submenu's own
        // action is skipped, as it opens a list and does no work; its first notebook is triggered
        // afterwards and comes last in the log.
        for (QAction* action : menu.actions())
            if (!action->isSeparator() && !action->menu())
                action->trigger();
        action_named(menu, QStringLiteral("Przenieś do zeszytu"))->menu()->actions().front()->trigger();
        QCOMPARE(calls->log, (std::vector<std::string> { "open Plan.md", "window Plan.md", "pin Plan.md off",
                                 "rename Plan.md document", "move Plan.md", "trash Plan.md document",
                                 "reveal /n/Work/Plan.md", "move Plan.md to Other" }));
        calls->log.clear();
        EntryMenuState folder { "/n/Work", rel("A/B"), {}, false, true, false, false };
        QMenu folder_menu;
        fill_menu(folder_menu, entry_menu_items(folder), QPointer<Workspace>(w.get()), recording(calls), window, folder);
        for (QAction* action : folder_menu.actions())
            if (!action->isSeparator())
                action->trigger();
        // Expanding and folding are the same toggle, so the collapsed folder logs "fold" as well.
        // The notebook path has backslashes, while the one for the file manager is a full file
        // system path with the root in front.
        QCOMPARE(calls->log, (std::vector<std::string> { "fold A\\B", "new document in A\\B", "new folder in A\\B",
                                 "rename A\\B folder", "move A\\B", "trash A\\B folder", "reveal /n/Work/A/B" }));
        // A click after the workspace went does nothing.
        calls->log.clear();
        // Destroying the workspace clears the QPointer kept by the menu's actions. They outlive it
        // because the menu belongs to this test.
        w.reset();
        menu.actions().front()->trigger();
        QVERIFY(calls->log.empty());
    }

    void the_menu_state_offers_the_other_writable_notebooks_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<bool>("movable");
        // Neither the notebook itself nor one nested with it is offered, in either direction: /n
        // leaves out /n/inner, and the reverse. /n2 stays, as it shares letters with /n but does
        // not lie inside it.
        QTest::newRow("listed") << "/n" << QStringList { "/n2", "/m" } << true;
        QTest::newRow("nested inside another") << "/n/inner" << QStringList { "/n2", "/m" } << true;
        // Moving takes an entry away from its notebook, so one the user may only view is not
        // movable, although the writable targets are still listed. The last row gives the same
        // result for a root that is not known at all.
        QTest::newRow("a viewer notebook") << "/v" << QStringList { "/n", "/n/inner", "/n2", "/m" } << false;
        QTest::newRow("neither listed nor open") << "/x" << QStringList { "/n", "/n/inner", "/n2", "/m" } << false;
    }
    void the_menu_state_offers_the_other_writable_notebooks()
    {
        QFETCH(QString, root);
        QFETCH(QStringList, others);
        QFETCH(bool, movable);
        DesktopState state;
        // The order matters: the expected lists keep the order in which the notebooks are listed
        // here.
        for (const char* listed : { "/n", "/n/inner", "/n2", "/v", "/m" })
            state.notebooks.push_back(NotebookState { listed, {}, std::nullopt, Section::Tasks });
        fakes->desktop_state = state;
        // Roles come from the sync bindings. A viewer's notebook is no target, an editor's is, and
        // one without a binding, such as /n2, counts as writable.
        fakes->sync_config = SyncConfig { { Binding { "/v", "", "", "viewer" }, Binding { "/m", "", "", "editor" } } };
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        // Built after the fakes are filled, so that the workspace starts with the listed notebooks
        // and roles.
        w = main_window(fakes);
        const auto got = entry_menu_state(*w, root.toStdString(), rel("a.md"), true);
        QStringList listed;
        for (const auto& other : got.other_notebooks)
            listed << QString::fromStdString(other.string());
        QCOMPARE(listed, others);
        QCOMPARE(got.movable, movable);
    }

    void a_right_click_opens_the_entry_menu_of_the_row()
    {
        open({ { "Plan.md", "# Plan\n" }, { "Projekty/a.md", "x\n" } });
        // Folded beforehand so that the menu's first item must offer to unfold, which shows that
        // the state is read from the workspace for the row clicked.
        toggle_folder(*w, *w->notebook_root(), rel("Projekty"));
        set_note_pinned(*w, *w->notebook_root(), rel("Plan.md"), true);
        refresh();
        QMenu* menu = open_menu(QStringLiteral("Projekty"));
        QVERIFY(menu);
        QCOMPARE(menu_lines(*menu).front(), QStringLiteral("Rozwiń folder icons/chevron-right.svg"));
        // The pinned row (first under its header) gets the document menu.
        QMenu* pinned = open_menu(QStringLiteral("Plan.md"));
        QVERIFY(pinned && pinned != menu);
        action_named(*pinned, QStringLiteral("Odepnij dokument"))->trigger();
        QCOMPARE(calls->log, std::vector<std::string> { "pin Plan.md off" });
        // The notebook row's creation items are the shared ones.
        QMenu* root = open_menu(QStringLiteral("notebook-toggle"));
        QVERIFY(root);
        QCOMPARE(menu_lines(*root).mid(0, 2),
            (QStringList { "Nowy dokument icons/plus.svg", "Nowy folder icons/folder.svg" }));
        // Its share item asks for the sharing dialog of that notebook.
        calls->log.clear();
        // The log line names the notebook's folder and confirms that the dialog gets a top-level
        // window as its parent.
        action_named(*root, shown_text("Udostępnij…"))->trigger();
        QCOMPARE(calls->log, std::vector<std::string> { "share Work over its window" });
    }

    void in_english_only_the_notebook_names_stay()
    {
        w = main_window(fakes);
        tavrik_desktop::locale::set(true);
        QWidget window;
        EntryMenuState state { "/n/Work", rel("Plan.md"), { "/n/Notatki" }, true, false, false, true };
        QMenu menu;
        fill_menu(menu, entry_menu_items(state), QPointer<Workspace>(w.get()), recording(calls), window, state);
        const QStringList lines = menu_lines(menu);
        QCOMPARE(lines.front(), QStringLiteral("Open document icons/file.svg"));
        QCOMPARE(lines.back(), QStringLiteral("Show in file manager icons/folder-open.svg"));
        QVERIFY(lines.contains(QStringLiteral("Move to folder… icons/folder-open.svg")));
        // Position 6 follows from the menu's order: open, new window, pin, separator, rename, move
        // to folder, move to notebook. It is found by position because the label is now in
        // English.
        QMenu* sub = menu.actions().at(6)->menu();
        QVERIFY(sub);
        // The folder keeps its Polish name: it is the user's own text and is not looked up for
        // translation.
        QCOMPARE(sub->actions().front()->text(), QStringLiteral("Notatki"));
    }

    void saved_views_of_all_tasks_sit_under_the_tasks_row()
    {
        // The second field names the view in use. Praca is at index 1, so the row
        // saved-task-view:1 is the one expected to be highlighted.
        calls->views[""] = SavedViews { { "Dziś", "Praca", "Dom" }, "Praca" };
        open({ { "Plan.md", "# Plan\n" } }, with_views());
        auto ids = [&] {
            QStringList found;
            // The prefix "save" covers both the view rows and save-task-filter, so one list shows
            // their order, and a star marks the highlighted one.
            for (auto* row : find("sidebar-navigation")->findChildren<QAbstractButton*>())
                if (row->objectName().startsWith(QStringLiteral("save")))
                    found << row->objectName() + (row->property("active").toBool() ? QStringLiteral(" *") : QString());
            return found;
        };
        QCOMPARE(ids(), (QStringList { "saved-task-view:0", "saved-task-view:1 *", "saved-task-view:2" }));
        // Highlighted only while the board is on screen.
        navigation::navigate(*w, document("Plan.md"));
        refresh();
        QCOMPARE(ids(), (QStringList { "saved-task-view:0", "saved-task-view:1", "saved-task-view:2" }));
        // Selecting the root brings the board of all tasks back on screen. Together with an
        // unsaved filter this adds the row for saving it, while the view in use keeps its
        // highlight.
        navigation::navigate(*w, tavrik_core::Selection::Root {});
        calls->unsaved = true;
        refresh();
        QCOMPARE(ids(), (QStringList { "saved-task-view:0", "saved-task-view:1 *", "saved-task-view:2",
                            "save-task-filter" }));
        QTest::mouseClick(find("saved-task-view:2"), Qt::LeftButton);
        QTest::mouseClick(find("save-task-filter"), Qt::LeftButton);
        QCOMPARE(calls->log, (std::vector<std::string> { "tasks", "name filter" }));
        // A right click offers "Usuń filtr".
        auto* saved = find("saved-task-view:1");
        // Emits the signal a right click would cause. The row's menu hangs on that signal, so no
        // mouse event has to be made up.
        emit saved->customContextMenuRequested(QPoint(4, 4));
        QMenu* menu = view->findChild<QMenu*>(QStringLiteral("context-menu"));
        QVERIFY(menu);
        QCOMPARE(menu_lines(*menu), QStringList { "Usuń filtr icons/trash-2.svg" });
        menu->actions().front()->trigger();
        QCOMPARE(calls->log.back(), std::string("remove global Praca"));
    }

    // Saved views count as rows for the worker's threshold: a small tree
    // whose task list has many views is built off the UI thread as well.
    void many_saved_views_under_a_small_tree_are_built_on_a_worker()
    {
        SavedViews many;
        for (int i = 0; i < 40; ++i)
            many.names.push_back("View " + std::to_string(i));
        calls->views["Tasks.md"] = many;
        auto services = with_views();
        // Three entries alone stay under it; with the views they reach it.
        services->background_rows_from = 20;
        open({ { "Tasks.md", "- [ ] Mleko\n" }, { "z.md", "x\n" }, { "Folder/y.md", "x\n" } }, services);
        // Index 39 is the last of the 40 views, so its row shows that the whole list has arrived.
        QTRY_VERIFY(row(QStringLiteral("saved-task-view:39")).isValid());
        toggle_folder(*w, *w->notebook_root(), rel("Folder"));
        refresh();
        // Nothing changed on this thread: the rows come with the worker's answer.
        QVERIFY(row(QStringLiteral("Folder\\y.md")).isValid());
        QTRY_VERIFY(!row(QStringLiteral("Folder\\y.md")).isValid());
        QVERIFY(row(QStringLiteral("saved-task-view:39")).isValid());
        QVERIFY(row(QStringLiteral("z.md")).isValid());
    }

    // A task list's saved views as the window's board holds them: a change
    // of the board through its commands shows at the next refresh, and the
    // refreshes between changes keep the rows.
    void a_task_lists_saved_views_follow_the_board()
    {
        open({ { "Tasks.md", "- [ ] Mleko\n" }, { "z.md", "x\n" } });
        navigation::navigate(*w, document("Tasks.md"));
        refresh();
        const std::filesystem::path list = *w->notebook_root() / "Tasks.md";
        // Changes a copy of the board and stores it whole, as the commands do, then refreshes
        // once. The path given to filters_mut is the full file path, not the one relative to the
        // notebook.
        const auto store = [&](std::vector<std::string> names) {
            task_board::TaskBoard board = w->task_board;
            auto& set = board.filters_mut(list);
            set.saved.clear();
            for (auto& name : names)
                set.saved.emplace_back(std::move(name), task_board::TaskView::defaults());
            QVERIFY(task_board::store_task_board(*w, std::move(board)));
            refresh();
        };
        // View rows are numbered from zero without gaps, so counting up to the first missing id
        // collects them all. With no views the first lookup fails and the list is empty.
        const auto shown = [&] {
            std::vector<std::string> names;
            for (int i = 0; row(QStringLiteral("saved-task-view:%1").arg(i)).isValid(); ++i)
                names.push_back(row_of(row(QStringLiteral("saved-task-view:%1").arg(i))).label);
            return names;
        };
        using Names = std::vector<std::string>;
        store({ "Dziś", "Tydzień" });
        QTRY_COMPARE(shown(), (Names { "Dziś", "Tydzień" }));
        // Refreshing without a change must neither drop nor repeat the rows, so the same two names
        // are expected at once, without a wait.
        for (int i = 0; i < 3; ++i)
            refresh();
        QCOMPARE(shown(), (Names { "Dziś", "Tydzień" }));
        store({ "Dziś", "Tydzień", "Dom" });
        QTRY_COMPARE(shown(), (Names { "Dziś", "Tydzień", "Dom" }));
        // Going from three views to one checks that rows are removed as well as added, and that
        // the numbering starts from zero again.
        store({ "Dom" });
        QTRY_COMPARE(shown(), (Names { "Dom" }));
        store({});
        QTRY_COMPARE(shown(), Names {});
    }

    void a_task_lists_saved_views_sit_under_its_row()
    {
        calls->views["Tasks.md"] = SavedViews { { "Dziś", "Tydzień" }, "Tydzień" };
        open({ { "Tasks.md", "- [ ] Mleko\n" }, { "z.md", "x\n" } }, with_views());
        navigation::navigate(*w, document("Tasks.md"));
        // The save row under the task list needs the document's board on screen and an unsaved
        // filter, so both are set before the refresh.
        calls->unsaved = true;
        refresh();
        QTRY_VERIFY(row(QStringLiteral("saved-task-view:1")).isValid());
        QVERIFY(row_of(row(QStringLiteral("saved-task-view:1"))).active);
        QVERIFY(row(QStringLiteral("save-task-filter")).isValid());
        click_row(QStringLiteral("saved-task-view:0"));
        click_row(QStringLiteral("save-task-filter"));
        QMenu* menu = open_menu(QStringLiteral("saved-task-view:1"));
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), QStringLiteral("context-menu"));
        // The menu was opened on index 1, so the removal names Tydzień and the file it belongs to,
        // not the board of all tasks.
        menu->actions().front()->trigger();
        QCOMPARE(calls->log,
            (std::vector<std::string> { "filter Tasks.md Dziś", "name filter", "remove Tasks.md Tydzień" }));
    }
};

// Hands over an owned test object as a plain QObject, which is all qExec needs; its slots are
// found through the meta-object.
std::unique_ptr<QObject> make_drop_zones_test();

// Runs both test objects in one process under one application object, which has to exist before
// the first widget. qExec returns its number of failures, so the sum is zero, and the exit code
// success, only if both passed.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    {
        SidebarTest test;
        failed += QTest::qExec(&test, argc, argv);
    }
    // The temporary unique_ptr lives until the end of the full expression, so the object stays
    // alive throughout its run.
    failed += QTest::qExec(make_drop_zones_test().get(), argc, argv);
    return failed;
}

#include "sidebar_test.moc"
