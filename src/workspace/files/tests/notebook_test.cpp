// Closing and discarding notebooks on real temporary notebooks, with HOME
// and the XDG folders in the scratch folder: the trash target's checks, what
// closing leaves of the window, the confirmation, and the real freedesktop
// trash of that home.
#include "support.h"

#include "background.h"
#include "fixture.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/files/notebook.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <QtTest/QTest>

#include <unistd.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::files;
using namespace tavrik_desktop::workspace::files::testing;
namespace fs = std::filesystem;

namespace {

// Exercises closing and discarding notebooks through a Workspace built on scratch folders. Before
// a test, init redirects the home folders and installs a Recorder for the file views. The test
// then usually fills the desktop state in the fakes and calls open_window, which wires ports that
// write into the test's own fields. Results are read from the live desktop state, the states the
// workspace saved, those recorded calls and the disk. The desktop state has to be set before
// open_window, and cleanup destroys the workspace and restores the environment.
const char* const ENVIRONMENT[] = { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME" };

// Roots recorded without tabs reopen with nothing to restore; pass tabs when a test checks that
// they come back.
NotebookState record(const fs::path& root, std::vector<SavedTab> tabs = {})
{
    return NotebookState { root, std::move(tabs), std::nullopt, Section::Tasks };
}

// Takes either the live desktop state or one of the saved ones, so a test can check that a closed
// root is gone from both.
bool lists(const DesktopState& state, const fs::path& root)
{
    return state.find_notebook(root) != nullptr;
}

} // namespace

// Qt Test runs init and cleanup around each slot and each data row, so the fields are shared state
// that must be reset there. Q_OBJECT in a .cpp file is why the .moc file is included at the end.
class NotebookTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // Supplies the state a window starts from and collects what it writes: saved_states grows with
    // each save, so back() is the latest.
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Background> background;
    // Its ports capture this test object, so it is dropped in cleanup while the fields they write
    // to are still there.
    std::unique_ptr<Workspace> w;
    // Keeps the questions asked and their confirm callbacks; calling confirmations.front() stands
    // for pressing the button.
    std::shared_ptr<Recorder> views;
    std::unique_ptr<QWidget> window;
    fs::path home;
    // An empty value means the variable was not set, so cleanup unsets it instead of leaving it as
    // an empty string.
    std::map<std::string, std::optional<QByteArray>> saved_environment;
    // What the trash port saw and answers; none: the real trash.
    std::vector<fs::path> trashed;
    // Two layers: the outer one chooses between a scripted answer and the real trash, the inner
    // one is the answer. An inner nullopt means the folder was taken, an inner text such as "Trash
    // refused" is the error.
    std::optional<std::optional<std::string>> trash_answer;
    // Roots whose sync was told to be forgotten. A plain closing and a failed discard must both
    // leave this empty.
    std::vector<fs::path> forgotten;
    // One entry for each call of the trash port, true when the notebook lock was already taken at
    // that moment.
    std::vector<bool> lock_held;
    bool modal_open = false;

    // Accepts a notebook folder or a single file. A second call in one test replaces the earlier
    // workspace, while the recorded calls stay.
    void open_window(const std::optional<fs::path>& path)
    {
        WorkspacePorts ports = background_ports(fakes, background);
        // Read through the field at each call, so a test can flip modal_open without opening the
        // window again.
        ports.modal_open = [this] { return modal_open; };
        ports.move_to_system_trash = [this](const fs::path& folder) -> std::optional<std::string> {
            trashed.push_back(folder);
            // The check before the move ran under this same hold of the lock.
            auto& io = tavrik_desktop::workspace::sync::NOTEBOOK_IO();
            lock_held.push_back(!io.mutex.try_lock());
            // A probe that succeeded has taken the lock itself and must give it back, or it would
            // stay locked after the port returns.
            if (!lock_held.back())
                io.mutex.unlock();
            // Only the outer layer is unwrapped, so a scripted success returns nullopt just as a
            // real one does.
            return trash_answer ? *trash_answer : system_trash(folder);
        };
        ports.forget_notebook_sync = [this](Workspace&, const fs::path& root) { forgotten.push_back(root); };
        // The ports are moved into the workspace here, so each override has to be in place before
        // this line.
        w = Workspace::create(WindowTarget { WindowTarget::Main { path, false } }, false, std::move(ports));
        settle();
    }
    // Runs the background jobs and waits for the walk of an opened notebook.
    void settle()
    {
        // The first pass runs what the opening queued, the wait lets the walk finish, and the
        // second pass runs what was queued in the meantime.
        background->run_jobs();
        QTRY_VERIFY(!navigation::walking(*w));
        background->run_jobs();
    }
    // Each notebook has the same two files: a.md to open and edit, and Folder/b.md for the nested
    // root and the restored tab.
    fs::path notebook(const std::string& name)
    {
        return scratch->notebook(name, { { "a.md", "# A\n" }, { "Folder/b.md", "# B\n" } });
    }

private slots:
    void init()
    {
        // The confirmation test compares Polish texts, so the language is fixed here.
        tavrik_desktop::locale::set(false);
        scratch = std::make_unique<Scratch>();
        home = scratch->root() / "home";
        // These folders must exist, because a missing target gives the file system's error instead
        // of the refusal the data rows expect. The empty name stands for the home folder itself.
        for (const char* sub : { "", "Documents", "Desktop", "Downloads", ".config", ".local/share" })
            fs::create_directories(home / sub);
        // Must run before the variables are overwritten below, or cleanup would restore the
        // scratch paths.
        for (const char* name : ENVIRONMENT)
            saved_environment[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        qputenv("HOME", QByteArray::fromStdString(home.string()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / ".local/share").string()));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / ".config").string()));
        fakes = std::make_shared<Fakes>();
        background = std::make_shared<Background>();
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        views = std::make_shared<Recorder>();
        set_file_views(views);
        window = std::make_unique<QWidget>();
        trashed.clear();
        lock_held.clear();
        // The default is a trash that reports success without touching the disk. A test that wants
        // the real one resets the outer optional.
        trash_answer = std::optional<std::string>();
        forgotten.clear();
        modal_open = false;
    }
    void cleanup()
    {
        // The views are set outside any workspace, so they would otherwise stay installed for the
        // next test.
        set_file_views(nullptr);
        w.reset();
        for (const auto& [name, value] : saved_environment) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }

    // Qt Test calls this before init, when the row's scratch folder does not exist yet. Rows
    // therefore use marks, "~" for the scratch home and "@" for the scratch root, which the test
    // resolves.
    void the_trash_takes_only_one_notebook_folder_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("single");
        QTest::addColumn<QString>("expected");
        const QString only(ONLY_NOTEBOOK_FOLDER.data());
        const QString nested(CLOSE_NESTED_FIRST.data());
        QTest::newRow("home") << "~" << "" << "" << only;
        QTest::newRow("documents") << "~/Documents" << "" << "" << only;
        QTest::newRow("desktop") << "~/Desktop" << "" << "" << only;
        QTest::newRow("downloads") << "~/Downloads" << "" << "" << only;
        QTest::newRow("configuration") << "~/.config" << "" << "" << only;
        QTest::newRow("data") << "~/.local/share" << "" << "" << only;
        QTest::newRow("file system root") << "/" << "" << "" << only;
        QTest::newRow("top-level folder") << "/srv" << "" << "" << only;
        QTest::newRow("a file") << "@/N/a.md" << "" << "" << only;
        // Both link rows lead to the real folder N, once as the last part of the path and once
        // through a parent. Each must be refused although N itself is accepted.
        QTest::newRow("a link to a notebook") << "@/link" << "" << "" << only;
        QTest::newRow("through a linked parent") << "@/linked/N" << "" << "" << only;
        QTest::newRow("another root inside") << "@/N" << "@/N/Folder" << "" << nested;
        QTest::newRow("the single document inside") << "@/N" << "" << "@/N/a.md" << nested;
        // N2 begins with the same letters as N but is not inside it, so a comparison of plain text
        // prefixes would fail this row.
        QTest::newRow("a neighbour with a longer name") << "@/N" << "@/N2" << "@/N2/a.md" << "";
        // The target is listed as a root here, which must not count as a root nested in itself.
        QTest::newRow("a plain notebook") << "@/N" << "@/N" << "" << "";
    }
    void the_trash_takes_only_one_notebook_folder()
    {
        QFETCH(QString, target);
        QFETCH(QString, open);
        QFETCH(QString, single);
        QFETCH(QString, expected);
        notebook("N");
        notebook("N2");
        fs::create_directory_symlink(scratch->root() / "N", scratch->root() / "link");
        fs::create_directory_symlink(scratch->root(), scratch->root() / "linked");
        // Swaps the mark for its folder: "@/N/a.md" becomes the scratch root plus "/N/a.md", while
        // "/srv" has no mark and passes unchanged.
        auto resolve = [&](const QString& text) -> fs::path {
            std::string path = text.toStdString();
            if (path.starts_with("~"))
                return home.string() + path.substr(1);
            if (path.starts_with("@"))
                return scratch->root().string() + path.substr(1);
            return path;
        };
        std::vector<fs::path> roots;
        if (!open.isEmpty())
            roots.push_back(resolve(open));
        // The target is added in every row, as a listed notebook would be. In the plain notebook
        // row N is therefore present twice and must still be accepted.
        roots.push_back(resolve(target));
        const auto document = single.isEmpty() ? std::nullopt : std::optional(resolve(single));
        const auto refused = check_trash_target(resolve(target), roots, document);
        // An accepted target returns nullopt, which value_or turns into the empty text used in the
        // expected column.
        QCOMPARE(QString::fromStdString(refused.value_or("")), expected);
    }
    // The wording depends on the system, so the test only requires some text that differs from the
    // fixed refusal.
    void a_missing_folder_gives_the_error_of_the_file_system()
    {
        const auto refused = check_trash_target(scratch->root() / "gone", {}, std::nullopt);
        QVERIFY(refused);
        QVERIFY(*refused != ONLY_NOTEBOOK_FOLDER);
        QVERIFY(!refused->empty());
    }

    // B is neither listed nor on disk. The call must answer with the fixed text and leave the
    // session of A alone.
    void closing_a_root_not_listed_says_it_is_closed()
    {
        open_window(notebook("A"));
        QCOMPARE(close_notebook_now(*w, scratch->root() / "B", SystemTrash::No),
            std::optional<std::string>(ALREADY_CLOSED));
        QVERIFY(w->session);
    }

    // The save comes before everything else in a closing. When it fails, the list, the saved
    // states, the trash and the sync must be as they were.
    void a_failing_save_closes_nothing()
    {
        const auto a = notebook("A");
        DesktopState state;
        state.notebooks = { record(a) };
        fakes->desktop_state = state;
        open_window(a);
        navigation::navigate(*w, document("a.md"));
        // With merging off, the edit in the window and the different text written to disk below
        // cannot be combined, so the save fails.
        w->session->set_merge_on_save(false);
        w->pages.markdown->set_text("# A\nmine\n");
        Scratch::write(a / "a.md", "# A\ntheirs\n");
        // Opening may already have saved states, so the count is taken just before the closing and
        // compared after it.
        const auto saves = fakes->saved_states.size();
        const auto failed = close_notebook_now(*w, a, SystemTrash::Yes);
        QVERIFY(failed);
        QCOMPARE(failed, w->error);
        QVERIFY(w->session);
        QVERIFY(lists(w->desktop_state, a));
        QCOMPARE(fakes->saved_states.size(), saves);
        QVERIFY(trashed.empty());
        QVERIFY(forgotten.empty());
    }

    // The list is A, B, C and B was never created, so closing A has to pass over B and open C.
    void closing_the_open_notebook_opens_the_next_one_that_exists()
    {
        const auto a = notebook("A");
        const auto c = notebook("C");
        const fs::path missing = scratch->root() / "B";
        DesktopState state;
        state.last = a;
        state.notebooks = { record(a), record(missing), record(c, { saved("Folder/b.md") }) };
        fakes->desktop_state = state;
        open_window(a);
        // Puts an entry for A in place, so that its absence after the closing shows it was
        // removed.
        w->sidebar.collapsed_folders[a].insert(rel("Folder"));
        QVERIFY(!close_notebook_now(*w, a, SystemTrash::No));
        // Opening the next notebook starts background work of its own, which must finish before
        // its tabs are checked.
        settle();
        QVERIFY(w->session);
        QCOMPARE(*w->notebook_root(), c);
        // Its saved tabs come back.
        QVERIFY(std::find(w->tab_strip.tabs.begin(), w->tab_strip.tabs.end(), Tab::document(rel("Folder/b.md"))) != w->tab_strip.tabs.end());
        QVERIFY(!lists(w->desktop_state, a));
        QVERIFY(!w->sidebar.expanded_notebooks.contains(a));
        QVERIFY(!w->sidebar.collapsed_folders.contains(a));
        QVERIFY(!lists(fakes->saved_states.back(), a));
        QCOMPARE(fakes->focus_calls > 0, true);
        QVERIFY(forgotten.empty());
    }

    void closing_the_last_notebook_leaves_the_setup_state()
    {
        const auto a = notebook("A");
        DesktopState state;
        state.last = a;
        state.notebooks = { record(a) };
        fakes->desktop_state = state;
        open_window(a);
        navigation::navigate(*w, document("a.md"));
        // Shown on purpose, so that the hidden sidebar checked below is a result of the closing.
        w->sidebar.visible = true;
        const int focus = fakes->focus_calls;
        QVERIFY(!close_notebook_now(*w, a, SystemTrash::No));
        QVERIFY(!w->session);
        QVERIFY(w->tab_strip.tabs.empty());
        QVERIFY(!w->sidebar.visible);
        QVERIFY(!w->error);
        QCOMPARE(fakes->focus_calls, focus + 1);
        const DesktopState& written = fakes->saved_states.back();
        QVERIFY(written.notebooks.empty());
        // The remembered last notebook must go too, since it named the root that was just closed.
        QVERIFY(!written.last);
        QVERIFY(fs::exists(a / "a.md"));
    }

    void closing_another_notebook_keeps_the_open_document()
    {
        const auto a = notebook("A");
        const auto b = notebook("B");
        DesktopState state;
        state.last = a;
        state.notebooks = { record(a), record(b) };
        fakes->desktop_state = state;
        open_window(a);
        navigation::navigate(*w, document("a.md"));
        // The first round selects a task of A and closes C, so the selection must survive. The
        // second selects a task of B and closes B, so it must be cleared.
        for (const auto& [root, cleared] : { std::pair(a, false), std::pair(b, true) }) {
            TaskReference task;
            task.root = root;
            task.id = "tsk_1";
            w->inspector.selected_task = task;
            if (!cleared) {
                // Another notebook closes: this notebook's task stays.
                const auto c = notebook("C");
                // The window has already taken its state from the fakes, so C is added to the live
                // list directly.
                w->desktop_state.notebooks.push_back(record(c));
                QVERIFY(!close_notebook_now(*w, c, SystemTrash::No));
                QVERIFY(w->inspector.selected_task);
                continue;
            }
            QVERIFY(!close_notebook_now(*w, b, SystemTrash::No));
            QVERIFY(!w->inspector.selected_task);
        }
        QCOMPARE(*w->notebook_root(), a);
        QCOMPARE(w->session->selection(), document("a.md"));
        QVERIFY(!lists(fakes->saved_states.back(), b));
        QVERIFY(lists(fakes->saved_states.back(), a));
        QVERIFY(fs::exists(b / "a.md"));
        QVERIFY(forgotten.empty());
    }

    void closing_a_file_opened_on_its_own()
    {
        const auto a = notebook("A");
        open_window(a / "a.md");
        QVERIFY(w->session && w->session->single_document());
        // The window was given a file, so the root to close is asked from the workspace instead of
        // being assumed.
        const auto root = *w->notebook_root();
        QVERIFY(!close_notebook_now(*w, root, SystemTrash::No));
        QVERIFY(!w->session);
        QVERIFY(fs::exists(a / "a.md"));
    }

    // The scripted trash moves nothing, so this checks the calls: one folder passed, the lock held
    // during the move, and the sync forgotten for that root.
    void discarding_moves_the_folder_and_forgets_its_sync()
    {
        const auto a = notebook("A");
        const auto b = notebook("B");
        DesktopState state;
        state.notebooks = { record(a), record(b) };
        fakes->desktop_state = state;
        open_window(a);
        QVERIFY(!close_notebook_now(*w, b, SystemTrash::Yes));
        QCOMPARE(trashed, std::vector<fs::path> { b });
        QCOMPARE(lock_held, std::vector<bool> { true });
        QCOMPARE(forgotten, std::vector<fs::path> { b });
        QVERIFY(!lists(w->desktop_state, b));

        // A refusal of the trash closes nothing.
        trash_answer = std::optional<std::string>("Trash refused");
        QCOMPARE(close_notebook_now(*w, a, SystemTrash::Yes), std::optional<std::string>("Trash refused"));
        QVERIFY(w->session);
        QVERIFY(lists(w->desktop_state, a));
        // Still the one entry from discarding B; the refused discard of A added none.
        QCOMPARE(forgotten.size(), std::size_t(1));
    }

    // Asking and discarding are separate steps: nothing reaches the trash until the recorded
    // confirmation is called.
    void the_confirmation_names_the_notebook_and_its_path()
    {
        const auto a = notebook("Notatki");
        open_window(a);
        confirm_trash_notebook(*w, *window, a);
        QCOMPARE(views->questions.size(), std::size_t(1));
        const auto& question = views->questions.front();
        QCOMPARE(question.message, QString("Przenieść zeszyt „Notatki” do Kosza?"));
        QCOMPARE(question.detail, std::optional<QString>(QString("Do Kosza trafią też dokumenty i załączniki z tego "
                                                                 "zeszytu.\n\n")
            + QString::fromStdString(a.string())));
        QCOMPARE(question.label, QString("Przenieś do Kosza"));
        QVERIFY(trashed.empty());
        views->confirmations.front()();
        QCOMPARE(trashed, std::vector<fs::path> { a });
        QVERIFY(!w->session);

        // Ignored while a dialog is open, and during a sync run.
        const auto b = notebook("B");
        open_window(b);
        modal_open = true;
        confirm_trash_notebook(*w, *window, b);
        modal_open = false;
        w->sync_running = true;
        confirm_trash_notebook(*w, *window, b);
        close_notebook(*w, *window, b);
        // The count is still the one question about the first notebook, so none of the three calls
        // above asked anything.
        QCOMPARE(views->questions.size(), std::size_t(1));
        QVERIFY(w->session);
    }

    void the_real_trash_takes_the_folder_with_its_old_path()
    {
        // Empties the outer layer, so the port goes on to system_trash and the folder really moves
        // within the scratch home.
        trash_answer.reset();
        const auto a = notebook("Notatki z pracy");
        const auto b = notebook("B");
        DesktopState state;
        state.notebooks = { record(b), record(a) };
        fakes->desktop_state = state;
        open_window(b);
        // A data folder not made yet is made for its trash.
        fs::remove_all(home / ".local/share");
        QVERIFY(!close_notebook_now(*w, a, SystemTrash::Yes));
        // The freedesktop trash keeps the folder under files and its old path in a .trashinfo file
        // of the same name under info.
        const fs::path trash = home / ".local/share/Trash";
        QVERIFY(!fs::exists(a));
        QCOMPARE(Scratch::read(trash / "files" / "Notatki z pracy" / "a.md"), std::string("# A\n"));
        const std::string info = Scratch::read(trash / "info" / "Notatki z pracy.trashinfo");
        // Slashes are kept and other reserved characters encoded, so the name ends as
        // "Notatki%20z%20pracy" in the Path line.
        const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(a.string()), "/");
        QVERIFY2(info.find("Path=" + encoded.toStdString() + "\n") != std::string::npos, info.c_str());
        QCOMPARE(forgotten, std::vector<fs::path> { a });
        QVERIFY(!lists(fakes->saved_states.back(), a));
    }

    void a_trash_that_refuses_shows_its_text_and_keeps_the_folder()
    {
        trash_answer.reset();
        const auto a = notebook("A");
        const auto b = notebook("B");
        // A plain file where the Trash folder belongs keeps the trash from being created, so the
        // move fails for real.
        Scratch::write(home / ".local/share/Trash", "in the way");
        DesktopState state;
        state.notebooks = { record(a), record(b) };
        fakes->desktop_state = state;
        open_window(a);
        confirm_trash_notebook(*w, *window, b);
        views->confirmations.front()();
        // The confirmation callback returns nothing to its caller, so the window's error is where
        // the text must appear.
        QVERIFY(w->error && !w->error->empty());
        QVERIFY(fs::exists(b / "a.md"));
        QVERIFY(lists(w->desktop_state, b));
        QVERIFY(forgotten.empty());
    }
};

// The class is local to this source file, so the test is handed out as a plain QObject.
std::unique_ptr<QObject> make_notebook_test()
{
    return std::make_unique<NotebookTest>();
}

#include "notebook_test.moc"
