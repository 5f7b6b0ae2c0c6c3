/*
 * Runs the complete desktop program inside a Qt Test process and drives its windows with simulated
 * input. run_tests builds the application and its services once and publishes them through
 * g_services, which Program::start needs to open a window. A Program first makes its scratch
 * folders and points the environment at them; start then keeps the main window in m_window, which
 * the lookup and input methods work from. Waiting is done by polling conditions while the event
 * loop turns, so that page replies and finished background jobs can arrive meanwhile. Destruction
 * deletes the windows, lets background jobs end and then removes the scratch folder.
 */
#include "program.h"

#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/view/sidebar/model.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_notebook/notebook.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtGui/QAction>
#include <QtGui/QContextMenuEvent>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace tavrik_desktop::app::testing {

namespace {

// Not owned: it points at the services on run_tests' stack, from just after they are built until
// the test object is gone. While it is null, Program::start returns false.
ApplicationServices* g_services = nullptr;

void set_environment(const char* name, const std::filesystem::path& value)
{
    // The environment belongs to the whole process, so of two Program objects the one constructed
    // later decides where HOME and the XDG folders point.
    qputenv(name, QByteArray::fromStdString(value.string()));
}

// What the page script gives back, waited for in the event loop.
QVariant page_answer(QWebEngineView* view, const QString& script)
{
    QVariant answer;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        answer = value;
        done = true;
    });
    (void)QTest::qWaitFor([&] { return done; }, PATIENCE_MS);
    // After a timeout this is still an invalid QVariant, which turns into an empty string, an
    // empty list or false. Callers therefore read a page that did not reply as one that gave a
    // negative answer.
    return answer;
}

// Waits until the background executors have run every job given them so
// far: the background pool, and each pool of one thread behind a marker job.
// Rounds go on while the last one found work (a job's answer may give
// another), a few at most.
void settle_background_jobs()
{
    const workspace::WorkspacePorts ports;
    const std::function<void(workspace::BackgroundJob)> lines[]
        = { ports.run_draft, ports.run_draft_sync, ports.run_board_write };
    QThreadPool& pool = tavrik_desktop::background::pool();
    bool busy = true;
    for (int round = 0; busy && round < 8; ++round) {
        // One count for each of the three lines, so it starts at 3 and reaches 0 once every marker
        // has run. It is shared with the markers because one may still run after a timeout has
        // ended this function.
        auto waiting = std::make_shared<std::atomic<int>>(int(std::size(lines)));
        for (const auto& line : lines)
            line([waiting] {
                // Atomic, since the marker may run on an executor's thread while the wait below
                // reads the count. The empty function it returns means there is no answer to carry
                // out.
                waiting->fetch_sub(1);
                return std::function<void()>();
            });
        // Read before the wait, because afterwards the pool is idle by definition. With two jobs
        // active here, busy stays true and another round follows; a round that finds the pool idle
        // before and after is the last one.
        busy = pool.activeThreadCount() > 0;
        if (!QTest::qWaitFor([&] { return *waiting == 0 && pool.activeThreadCount() == 0; }, PATIENCE_MS))
            return;
        // Lets the answers of finished jobs run on this thread. They may start further jobs, which
        // the check below notices.
        QCoreApplication::processEvents();
        busy = busy || pool.activeThreadCount() > 0;
    }
}

} // namespace

int run_tests(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& make_test)
{
    // Qt keeps its own settings (the file dialog's history) at the user
    // configuration path it reads once, at its first use: that would be the
    // first test's scratch home, made again after its removal at every later
    // write. They get a folder of this run instead.
    QTemporaryDir qt_settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qt_settings.path());
    // The same holds for the page engine's one profile, whose storage lies
    // below the data folder of its first use and is written until the
    // engine ends: it is made now, in a folder of this run that outlives
    // the engine.
    QTemporaryDir engine_data;
    // Qt WebEngine takes custom URL schemes only before the application object exists, so this has
    // to stay ahead of QApplication.
    register_page_schemes();
    QApplication application(argc, argv);
    int status = 0;
    {
        // The inner block destroys the services while the QApplication is still alive. The two
        // temporary folders are declared before the application, so they are removed after it.
        ApplicationServices services(application);
        g_services = &services;
        // The optional keeps an unset variable apart from an empty one: if it was unset before, it
        // is unset again below and not left behind as an empty value.
        const std::optional<QByteArray> data_home
            = qEnvironmentVariableIsSet("XDG_DATA_HOME") ? std::optional(qgetenv("XDG_DATA_HOME")) : std::nullopt;
        qputenv("XDG_DATA_HOME", QFile::encodeName(engine_data.path()));
        (void)workspace::web_editor::shared_profile();
        if (data_home)
            qputenv("XDG_DATA_HOME", *data_home);
        else
            qunsetenv("XDG_DATA_HOME");
        prepare_first_window();
        // Made only now, so that the test class's constructor may already rely on the services and
        // the first-window set-up.
        std::unique_ptr<QObject> test = make_test();
        status = QTest::qExec(test.get(), argc, argv);
        // Goes before g_services is cleared and before the services end, so that a Program held by
        // the test object is still torn down with the services alive.
        test.reset();
        g_services = nullptr;
    }
    return status;
}

Program::Program(const Files& files)
{
    // Resolves symbolic links in the temporary path. add_notebook later compares folders with path
    // equality, which goes by the text of the path and would see two spellings of one folder as
    // different. canonical throws when the folder does not exist.
    const std::filesystem::path scratch = std::filesystem::canonical(m_scratch.path().toStdString());
    m_home = scratch / "home";
    m_notebook = scratch / "Notebook";
    std::filesystem::create_directories(m_home / "config");
    std::filesystem::create_directories(m_home / "data");
    std::filesystem::create_directories(m_home / "cache");
    std::filesystem::create_directories(m_notebook);
    set_environment("HOME", m_home);
    set_environment("XDG_CONFIG_HOME", m_home / "config");
    set_environment("XDG_DATA_HOME", m_home / "data");
    set_environment("XDG_CACHE_HOME", m_home / "cache");
    for (const auto& [path, bytes] : files)
        write(path, bytes);
}

Program::~Program()
{
    // The windows go first, as their deletion can hand the executors more work, which the settling
    // below then waits for. The scratch folder is a member, so it is removed only after this body
    // has ended.
    crash();
    // What the program still writes once its window is gone (a long note's
    // task files, the last draft) goes on off the UI thread, as it does when
    // a window of the program closes: it ends before the scratch folder goes,
    // which it would otherwise make again.
    settle_background_jobs();
}

bool Program::start()
{
    if (!g_services)
        return false;
    StartupArguments arguments;
    arguments.startup_path = m_notebook;
    StartupPorts ports = startup_ports(g_services->context());
    // Wraps the program's own port: the window is opened just as before, and a successful result
    // is also remembered in m_window for the other methods.
    ports.open_window = [this, open = ports.open_window](WindowTarget target, bool no_state_files) {
        auto opened = open(std::move(target), no_state_files);
        if (opened)
            m_window = *opened;
        return opened;
    };
    bool failed = false;
    // Replaces the port that ends the program, so a failed startup makes start() return false and
    // the test process goes on.
    ports.quit = [&failed](int) { failed = true; };
    continue_startup(std::move(arguments), ports);
    // The application's windows show a few turns after their build.
    if (failed || !m_window || !wait_for([this] { return m_window && m_window->isVisible(); })
        || !QTest::qWaitForWindowExposed(m_window))
        return false;
    // A shown window may not have its notebook yet. The workspace is looked up again at each poll,
    // since the session can appear while events are handled.
    return wait_for([this] {
        const workspace::Workspace& w = workspace();
        return w.session && !w.session->tree_pending();
    });
}

namespace {

// Answers the one question it is asked with `folder`, then gives the
// system's dialog back.
struct FolderAnswer final : workspace::setup::PathPicker {
    std::filesystem::path folder;
    void ask(QWidget&, const workspace::setup::PathRequest&, std::function<void(workspace::setup::PathAnswer)> answer) override
    {
        // Copied to a local first, because taking the picker down on the next line releases a
        // reference to this object, and it may be the last one.
        const std::filesystem::path chosen = folder;
        // Done before the answer is given, so that a further question asked while the answer is
        // handled goes to the system's dialog.
        workspace::setup::set_path_picker(nullptr);
        answer(workspace::setup::PathAnswer { workspace::setup::PathAnswer::Paths { { chosen } } });
    }
};

} // namespace

std::filesystem::path Program::notebook_folder(std::string_view name) const
{
    // The parent of the first notebook is the scratch folder, so "Second" gives <scratch>/Second,
    // next to <scratch>/Notebook. Nothing is created or checked here.
    return m_notebook.parent_path() / std::filesystem::path(std::string(name));
}

bool Program::add_notebook(std::string_view name, const Files& files)
{
    const std::filesystem::path folder = notebook_folder(name);
    std::filesystem::create_directories(folder);
    for (const auto& [path, bytes] : files) {
        const std::filesystem::path target = folder / std::filesystem::path(path);
        std::filesystem::create_directories(target.parent_path());
        // The temporary stream is closed at the end of the statement, so the bytes are written out
        // before the window is asked to open the folder.
        std::ofstream(target, std::ios::binary) << bytes;
    }
    // Looked up before the picker is replaced, so this early return leaves the picker as it was.
    QWidget* menu_button = find(QStringLiteral("notebook-actions"));
    if (!menu_button)
        return false;
    // Held until the function returns, so the address compared at the end cannot have been reused
    // by another picker.
    auto picker = std::make_shared<FolderAnswer>();
    picker->folder = folder;
    workspace::setup::set_path_picker(picker);
    click(menu_button);
    // The menu may take a few turns to show, so the choice is tried again until one click has been
    // made. The empty menu name accepts whichever menu is open, and both languages' labels are
    // given.
    const bool chosen = wait_for([] {
        return choose_menu_item(QString(), { QStringLiteral("Otwórz zeszyt"), QStringLiteral("Open notebook") });
    });
    // All three conditions are needed: the old session may still be in place when the menu item
    // has been clicked, and the new one may have the right root while its tree is still being
    // listed.
    const bool opened = chosen && wait_for([&] {
        const workspace::Workspace& w = workspace();
        return w.session && w.session->notebook().root() == folder && !w.session->tree_pending();
    });
    // Never asked: the system's dialog comes back all the same.
    if (&workspace::setup::path_picker() == picker.get())
        workspace::setup::set_path_picker(nullptr);
    return opened;
}

std::map<std::string, std::string> Program::notebook_files(const std::filesystem::path& root)
{
    std::map<std::string, std::string> files;
    for (auto at = std::filesystem::recursive_directory_iterator(root); at != std::filesystem::recursive_directory_iterator(); ++at) {
        // Matches at any depth. The iterator would enter the folder on its next increment, so the
        // recursion has to be called off before the loop goes on.
        if (at->path().filename() == ".tavrik") {
            at.disable_recursion_pending();
            continue;
        }
        if (!at->is_regular_file())
            continue;
        std::ifstream in(at->path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // The keys use "/" on every platform, as in "plans/a.md", and the map sorts them, so two
        // results compare equal whatever order the file system lists its entries in.
        files.emplace(at->path().lexically_relative(root).generic_string(), bytes.str());
    }
    return files;
}

void Program::crash()
{
    // Deleting one window also deletes the top-level widgets it owns, such as its dialogs. The
    // QPointer of such a widget turns null, and deleting null does nothing, so no widget is
    // deleted twice.
    QList<QPointer<QWidget>> windows;
    for (QWidget* top : QApplication::topLevelWidgets())
        windows << top;
    // Deletion skips QWidget::close, so no close event reaches the window and nothing that hangs
    // on one runs. This covers all top-level widgets of the process, not just m_window.
    for (const auto& top : windows)
        delete top.data();
    QCoreApplication::processEvents();
}

std::filesystem::path Program::config_folder() const
{
    return m_home / "config" / "Tavrik Desktop";
}

std::string Program::file(std::string_view path) const
{
    // A stream that could not be opened yields no bytes, so a missing file and an empty one look
    // the same to the caller.
    std::ifstream in(m_notebook / std::filesystem::path(std::string(path)), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Program::write(std::string_view path, std::string_view bytes) const
{
    const std::filesystem::path target = m_notebook / std::filesystem::path(std::string(path));
    std::filesystem::create_directories(target.parent_path());
    // Replaces the whole content of an existing file. Binary mode keeps line endings as given, and
    // the stream is closed by the end of the statement, so a read that follows sees the new bytes.
    std::ofstream(target, std::ios::binary) << bytes;
}

workspace::Workspace& Program::workspace() const
{
    // Requires a window that start() has opened and that still exists; call neither before start()
    // nor after crash(), since the pointers on the way are not checked.
    auto* port = dynamic_cast<ViewWorkspace*>(workspace_of(m_window));
    return *port->workspace();
}

std::vector<QWidget*> Program::other_windows() const
{
    std::vector<QWidget*> windows;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != m_window && top->isVisible() && top->isWindow() && !top->inherits("QMenu")
            && top->windowType() != Qt::ToolTip)
            windows.push_back(top);
    return windows;
}

QAction* Program::action(Action wanted) const
{
    // The action is found by object name, which is taken to be its registered name. A string_view
    // need not end in a null byte, so the size goes along in the conversion.
    const std::string_view registered = workspace::view::root_action_info(wanted).name;
    const QString name = QString::fromUtf8(registered.data(), static_cast<qsizetype>(registered.size()));
    return m_window ? m_window->findChild<QAction*>(name) : nullptr;
}

QWidget* Program::find(const QString& name) const
{
    if (!m_window)
        return nullptr;
    // Several children may share a name, some of them on hidden pages, so the search goes on until
    // a visible one turns up. A widget counts as visible only if its ancestors are shown too.
    for (QWidget* child : m_window->findChildren<QWidget*>(name))
        if (child->isVisible())
            return child;
    return nullptr;
}

QWidget* Program::wait_for_widget(const QString& name) const
{
    QWidget* found = nullptr;
    (void)wait_for([&] { return (found = find(name)) != nullptr; });
    return found;
}

bool Program::click_sidebar_row(const QString& id, Qt::MouseButton button) const
{
    auto* tree = qobject_cast<QAbstractItemView*>(find(QStringLiteral("notebook-tree")));
    // sidebar_row finds the tree by the same lookup and returns an invalid index when there is
    // none, so a valid index also means that `tree` is not null.
    const QModelIndex index = sidebar_row(id);
    if (!index.isValid())
        return false;
    // visualRect is in viewport coordinates, so a row scrolled out of view would give a point
    // outside the viewport. Scrolling comes first for that reason.
    tree->scrollTo(index);
    const QPoint at = tree->visualRect(index).center();
    click(tree->viewport(), at, button);
    if (button == Qt::RightButton) {
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(tree->viewport(), &menu);
    }
    return true;
}

bool Program::shows_sidebar_row(const QString& id) const
{
    return sidebar_row(id).isValid();
}

namespace {

std::vector<std::string> tree_lines(const tavrik_notebook::Snapshot& tree)
{
    std::vector<std::string> out;
    // Keeps the order of the snapshot: a folder "plans" becomes "plans/", while a note "a.md"
    // stays "a.md". Two trees match only if the order of their entries matches too.
    for (const auto& entry : tree.entries)
        out.push_back(entry.path.text() + (entry.is_folder ? "/" : ""));
    return out;
}

} // namespace

QString Program::shown_text(QWebEngineView* page)
{
    // Shared with the callback, so a reply that comes after the wait has given up still has a
    // place to write to. The optional tells no reply yet from a reply with empty text.
    auto answer = std::make_shared<std::optional<QString>>();
    page->page()->runJavaScript(QStringLiteral("document.querySelector('#editor .ProseMirror')?.innerText ?? ''"),
        [answer](const QVariant& value) { *answer = value.toString(); });
    wait_for([&] { return answer->has_value(); }, 10000);
    return answer->value_or(QString());
}

void Program::HeldRelocations::take(std::function<std::function<void()>()> job)
{
    // The lock covers both the test of m_open and the hand-over, so a job cannot be queued just
    // after release has emptied the list.
    std::lock_guard lock(m_mutex);
    if (m_open)
        workspace::qt_background(std::move(job));
    else
        m_jobs.push_back(std::move(job));
}

std::size_t Program::HeldRelocations::size()
{
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

void Program::HeldRelocations::let_go_held() { release(false); }

void Program::HeldRelocations::let_go() { release(true); }

void Program::HeldRelocations::release(bool open)
{
    // Held for the whole hand-over: a job arriving meanwhile waits, so the held jobs are passed on
    // first and in the order they came. With two jobs held, let_go_held passes both on, size()
    // becomes 0 and a third job is held again; after let_go the third would go straight through.
    std::lock_guard lock(m_mutex);
    m_open = open;
    for (auto& job : m_jobs)
        workspace::qt_background(std::move(job));
    m_jobs.clear();
}

std::shared_ptr<Program::HeldRelocations> Program::hold_relocations() const
{
    auto held = std::make_shared<HeldRelocations>();
    // The port shares ownership, so the queue lives on with the port even if the case drops its
    // pointer. A second call puts a new queue in the port and leaves jobs held by the first one
    // there.
    workspace().wiring().ports.run_relocation = [held](workspace::BackgroundJob job) { held->take(std::move(job)); };
    return held;
}

std::vector<std::string> Program::session_tree() const
{
    const workspace::Workspace& w = workspace();
    return w.session ? tree_lines(w.session->snapshot()) : std::vector<std::string> {};
}

std::vector<std::string> Program::scanned_tree() const
{
    // Opens the folder afresh, independently of the window's session. It is the first notebook's
    // folder, so the result is comparable with session_tree() only while that notebook is the open
    // one.
    return tree_lines(tavrik_notebook::Notebook::open(m_notebook).expect("opens").scan().expect("scans"));
}

QModelIndex Program::sidebar_row(const QString& id) const
{
    auto* tree = qobject_cast<QAbstractItemView*>(find(QStringLiteral("notebook-tree")));
    if (!tree || !tree->model())
        return {};
    const QAbstractItemModel& rows = *tree->model();
    // Looks at the model's top-level rows only and returns the first match, so a row has to be at
    // that level to be found.
    for (int i = 0; i < rows.rowCount(); ++i) {
        const QModelIndex index = rows.index(i, 0);
        if (rows.data(index, workspace::view::sidebar::SidebarModel::IdRole).toString() == id)
            return index;
    }
    return {};
}

bool Program::click_button(const QStringList& text)
{
    return wait_for([&] {
        // The "&" that marks a shortcut letter is removed before comparing, so "&Save" matches
        // "Save". The match is on the whole text and, unlike in choose_menu_item, is
        // case-sensitive.
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QPushButton* button : top->findChildren<QPushButton*>())
                if (button->isVisible() && text.contains(button->text().remove(QLatin1Char('&')))) {
                    // Returns right after the click, because the click may close the window and
                    // destroy widgets in the lists being walked.
                    click(button);
                    return true;
                }
        return false;
    });
}

bool Program::open(const QString& path)
{
    // Tried again only until the row exists; after one successful click the second wait just
    // watches for the result.
    if (!wait_for([&] { return click_sidebar_row(path); }))
        return false;
    return wait_for([&] {
        const workspace::Workspace& w = workspace();
        const auto* document = w.session ? w.session->selection().document() : nullptr;
        return document && QString::fromStdString(document->text()) == path && w.session->editor();
    });
}

void Program::click(QWidget* widget)
{
    click(widget, widget->rect().center());
}

void Program::click(QWidget* widget, QPoint at, Qt::MouseButton button)
{
    // The click goes where the mouse would put it: the innermost widget
    // under the point.
    QWidget* target = widget;
    // childAt gives the innermost child, or null when the point lies on the widget itself. The
    // point must be mapped along: for a child at (10, 20), the point (15, 25) becomes (5, 5).
    if (QWidget* child = widget->childAt(at)) {
        at = child->mapFrom(widget, at);
        target = child;
    }
    QTest::mouseClick(target, button, Qt::NoModifier, at);
}

bool Program::click_task_row(const QString& title, Qt::MouseButton button) const
{
    auto* board = qobject_cast<QAbstractItemView*>(find(QStringLiteral("board")));
    if (!board || !board->model())
        return false;
    const QAbstractItemModel& rows = *board->model();
    for (int i = 0; i < rows.rowCount(); ++i) {
        const QModelIndex index = rows.index(i, 0);
        // The whole title has to match, and the first row that does is used when several tasks
        // share a title.
        if (rows.data(index, Qt::DisplayRole).toString() != title)
            continue;
        board->scrollTo(index);
        click(board->viewport(), board->visualRect(index).center(), button);
        return true;
    }
    return false;
}

bool Program::choose_menu_item(const QString& menu, const QStringList& text)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* popup = qobject_cast<QMenu*>(top);
        if (!popup || !popup->isVisible() || (!menu.isEmpty() && popup->objectName() != menu))
            continue;
        for (QAction* item : popup->actions())
            if (text.contains(item->text().remove(QLatin1Char('&')), Qt::CaseInsensitive)) {
                // A menu's items are not widgets of their own, so the click goes to the menu at
                // the place where the item is drawn.
                click(popup, popup->actionGeometry(item).center());
                return true;
            }
    }
    return false;
}

QWidget* Program::focused() const
{
    // Without a focused widget the keys go to the active window, and without that to the main one,
    // which is null if it is gone.
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return m_window;
}

void Program::key(Qt::Key key, Qt::KeyboardModifiers modifiers) const
{
    QTest::keyClick(focused(), key, modifiers);
}

void Program::type(const QString& text) const
{
    // The focus is looked up again for each character, since a key can move it, for example by
    // opening a popup that takes the rest of the text.
    for (const QChar c : text)
        QTest::keyClicks(focused(), QString(c));
}

QWebEngineView* Program::note_page() const
{
    QWebEngineView* view = nullptr;
    const bool ready = wait_for([&] {
        const workspace::web_editor::WebEditor* page = workspace::web_editor::note_page(workspace());
        if (!page || !page->ready || !m_window)
            return false;
        for (QWebEngineView* candidate : m_window->findChildren<QWebEngineView*>())
            if (candidate->isVisible())
                view = candidate;
        return view != nullptr;
    });
    if (!ready)
        return nullptr;
    const auto& editor = workspace().session->editor();
    if (!editor)
        return view;
    // Shows the open note once its first line is on the page.
    const std::string& text = editor->text;
    // Without a line break this is npos, and substr then takes the whole text as the first line.
    const std::size_t line_end = text.find('\n');
    // The page shows a heading without its marks, so "# Plan" is looked for as "Plan". If nothing
    // is left, there is no text to wait for and the view is returned at once.
    QString first = QString::fromStdString(text.substr(0, line_end)).remove(QLatin1Char('#')).trimmed();
    if (first.isEmpty())
        return view;
    const bool shown = wait_for([&] {
        return page_answer(view, QStringLiteral("document.querySelector('#editor .ProseMirror')?.innerText ?? ''"))
            .toString()
            .contains(first);
    });
    return shown ? view : nullptr;
}

bool Program::click_page_end(QWebEngineView* page) const
{
    // The script gives the right edge and the vertical middle of the last line. A wrapped
    // paragraph has a rectangle for each line, and the last of them is taken; a block without any
    // falls back to its own box. An editor with no blocks gives an empty list, which fails the
    // size check below.
    const QVariantList box = page_answer(page, QStringLiteral(
        "(() => { const blocks = document.querySelectorAll('#editor .ProseMirror > *');"
        " const last = blocks[blocks.length - 1]; if (!last) return [];"
        " const range = document.createRange(); range.selectNodeContents(last);"
        " const rects = range.getClientRects(); const r = rects[rects.length - 1] ?? last.getBoundingClientRect();"
        " return [r.right, r.top + r.height / 2]; })()")).toList();
    if (box.size() != 2 || !page->focusProxy())
        return false;
    // The page measures in CSS pixels and the widget in its own, which differ by the zoom. At a
    // zoom of 1.5, the position (200, 40) becomes (302, 60), including the 2 pixels that put the
    // click just past the end of the text.
    const qreal zoom = page->zoomFactor();
    // The focus proxy is the widget that takes the page's input, so the click is sent there and
    // not to the view around it.
    click(page->focusProxy(), QPoint(int(box[0].toDouble() * zoom) + 2, int(box[1].toDouble() * zoom)));
    if (!wait_for([page] { return page->focusProxy() && page->focusProxy()->hasFocus(); }))
        return false;
    // The click waits in the page's input queue, and a command the window
    // sends the page (a script call, which travels apart from input) can
    // overtake it and act where the caret was before: the caret is placed
    // once the page has it in the last line (and an editable note's editor
    // the focus).
    return wait_for([page] {
        return page_answer(page, QStringLiteral(
            "(() => { const editor = document.querySelector('#editor .ProseMirror');"
            " const blocks = editor ? editor.querySelectorAll(':scope > *') : [];"
            " const last = blocks[blocks.length - 1]; const selection = window.getSelection();"
            " return !!last && (!editor.isContentEditable || editor.contains(document.activeElement))"
            " && selection.rangeCount > 0 && last.contains(selection.anchorNode); })()")).toBool();
    });
}

bool Program::wait_for(const std::function<bool()>& condition, int ms)
{
    // The condition is called repeatedly while events are handled, so it must bear repetition.
    // Conditions that click return true as soon as the click is made, which keeps them from
    // clicking twice.
    return QTest::qWaitFor(condition, ms);
}

} // namespace tavrik_desktop::app::testing
