// The new-document dialog's model over real notebooks: the notebooks it
// offers, its folder lists, the names it accepts and creating in another
// notebook.
#include "support.h"

#include "background.h"
#include "fixture.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/files/apply.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::files;
using namespace tavrik_desktop::workspace::files::testing;
namespace fs = std::filesystem;

// Drives the dialog's model through Workspace and the free functions new_note and new_document_at,
// on notebooks written to a scratch directory. A Recorder registered as the file views stands
// where the dialog's widgets would be, so tests act on the model directly and read back its state,
// the recorder's log and the disk. Background work runs when a test calls run_jobs. QtTest calls
// init and cleanup around each test and each data row, so no file made by one is seen by the next.
class NewDocumentTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Background> background;
    std::unique_ptr<Workspace> w;
    std::shared_ptr<Recorder> views;
    std::unique_ptr<QWidget> window;
    fs::path work;
    fs::path home;

    // Replaces the whole desktop state, not just adding to it: a test that wants Work listed must
    // name it again. Tests call this before open_window. The order of the roots is the order of
    // the dialog's destinations.
    void record(std::vector<fs::path> roots)
    {
        DesktopState state;
        for (auto& listed : roots)
            state.notebooks.push_back(NotebookState { std::move(listed), {}, std::nullopt });
        fakes->desktop_state = std::move(state);
    }
    // Destroys the window held before, so references taken from the old w are invalid afterwards.
    // Running the queued jobs here lets tests start from a settled workspace.
    void open_window(const fs::path& path)
    {
        w = background_window(fakes, background, path);
        background->run_jobs();
    }
    NewDocument& dialog()
    {
        // QVERIFY can't be used in a function that returns a reference, since it leaves with a
        // plain return. qFatal ends the run instead of dereferencing null.
        if (!views->dialog)
            qFatal("no dialog opened");
        return *views->dialog;
    }

private slots:
    void init()
    {
        // The language flag is global and most expected texts are Polish. Resetting it here also
        // covers a test that failed before it could restore the flag.
        tavrik_desktop::locale::set(false);
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        background = std::make_shared<Background>();
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        // Later expectations rest on this tree: Work has the nested folders Plans and Plans/Q1 and
        // a c.md for the name clash, while Home has one file and no folders.
        work = scratch->notebook("Work", { { "Plans/Q1/a.md", "" }, { "Plans/b.md", "" }, { "c.md", "" } });
        home = scratch->notebook("Home", { { "list.md", "" } });
        record({ work, home });
        views = std::make_shared<Recorder>();
        set_file_views(views);
        window = std::make_unique<QWidget>();
        open_window(work);
    }
    void cleanup()
    {
        set_file_views(nullptr);
        // The next init replaces scratch before it opens a window, so without this the old
        // workspace would outlive the directory it was opened on.
        w.reset();
    }

    void opens_on_the_open_notebook_where_new_entries_go()
    {
        navigation::navigate(*w, document("Plans/b.md"));
        new_note(*w, *window);
        QCOMPARE(views->dialogs_opened, 1);
        QCOMPARE(dialog().destinations.size(), std::size_t(2));
        QCOMPARE(dialog().notebook, std::size_t(0));
        // The preset comes from the document navigated to: Plans/b.md lies in Plans.
        QCOMPARE(dialog().folder, rel("Plans"));
        QCOMPARE(dialog().kind, DocumentKind::Note);
        QCOMPARE(*dialog().destinations[0].folders, (std::vector<NotebookPath> { rel("Plans"), rel("Plans/Q1") }));
        const auto folders = dialog().folder_menu();
        QCOMPARE(folders.labels, (std::vector<QString> { "Folder główny", "Plans", "Plans/Q1" }));
        // The menu puts the root first, so its indexes run one ahead of the destination's folders:
        // Plans is 0 there and 1 here.
        QCOMPARE(folders.current, std::size_t(1));
        QVERIFY(folders.enabled);
        const auto notebooks = dialog().notebook_menu();
        QCOMPARE(notebooks.labels, (std::vector<QString> { "Work", "Home" }));
        QVERIFY(notebooks.enabled);
    }

    void only_writable_notebooks_are_offered()
    {
        // The viewer role rules out Home, and making the session read-only then rules out Work
        // too. With no destination left, the message goes to the workspace, as there is no dialog
        // to show it.
        fakes->sync_config = SyncConfig { { { home, "", "", "viewer" } } };
        open_window(work);
        w->session->set_writable(false);
        new_document_at(*w, *window, work, NotebookPath {});
        QCOMPARE(views->dialogs_opened, 0);
        QCOMPARE(w->error, std::optional<std::string>("Otwórz zeszyt z prawem zapisu, aby utworzyć dokument."));

        w->session->set_writable(true);
        w->error.reset();
        new_document_at(*w, *window, home, NotebookPath {});
        QCOMPARE(views->dialogs_opened, 1);
        QCOMPARE(dialog().destinations.size(), std::size_t(1));
        // The root asked for is not offered: the first one, at its root.
        QCOMPARE(dialog().destinations[0].root, work);
        QCOMPARE(dialog().folder, NotebookPath {});
        QVERIFY(!dialog().notebook_menu().enabled);
    }

    void an_unlisted_single_document_is_not_offered()
    {
        // With an empty list, the window's own document is not enough to offer its folder as a
        // destination.
        record({});
        open_window(work / "c.md");
        new_note(*w, *window);
        QCOMPARE(views->dialogs_opened, 0);
        QVERIFY(w->error);
    }

    void notebooks_of_the_same_name_show_their_paths()
    {
        // Both roots end in Work, so each of those two is labelled with its full path. Home is
        // unique and keeps its short name.
        const fs::path other = scratch->notebook("Other/Work", { { "z.md", "" } });
        record({ work, home, other });
        open_window(work);
        new_note(*w, *window);
        QCOMPARE(dialog().notebook_menu().labels,
            (std::vector<QString> { QString::fromStdString(work.string()), "Home",
                QString::fromStdString(other.string()) }));
    }

    void a_preset_folder_that_is_gone_falls_back_to_the_root()
    {
        new_document_at(*w, *window, work, rel("Gone"));
        QCOMPARE(dialog().folder, NotebookPath {});
        QCOMPARE(dialog().folder_menu().current, std::size_t(0));
    }

    // The error belongs to the submitted name and place: changing the kind leaves it standing,
    // picking a folder or notebook clears it.
    void picking_keeps_or_clears_the_error()
    {
        new_note(*w, *window);
        dialog().name->set_text(".x");
        dialog().submit();
        QVERIFY(dialog().error);
        dialog().choose_kind(DocumentKind::Canvas);
        QVERIFY(dialog().error);
        dialog().pick_folder(dialog().folder_list(), 1);
        QVERIFY(!dialog().error);
        QCOMPARE(dialog().folder, rel("Plans"));

        // The name is still ".x", so this brings the error back for pick_notebook to clear.
        dialog().submit();
        // The same notebook keeps its folder; another one starts at its root.
        dialog().pick_notebook(0);
        QVERIFY(!dialog().error);
        QCOMPARE(dialog().folder, rel("Plans"));
        dialog().pick_notebook(1);
        QCOMPARE(dialog().folder, NotebookPath {});
        // Home has no folders, so the root is the one choice and the menu is disabled.
        QVERIFY(!dialog().folder_menu().enabled);
    }

    void an_unreadable_notebook_shows_why_and_is_read_again()
    {
        // The path is listed but not yet on disk, so reading its folders fails. The missing value
        // in folders marks that, and the menu list still holds the root.
        const fs::path gone = scratch->root() / "Gone";
        record({ work, gone });
        open_window(work);
        new_note(*w, *window);
        dialog().pick_notebook(1);
        QVERIFY(dialog().error);
        QVERIFY(!dialog().destinations[1].folders);
        QCOMPARE(dialog().folder_list().size(), std::size_t(1));
        fs::create_directories(gone / "Sub");
        // Picking the notebook already chosen must read it again, or the folder just created would
        // stay unseen.
        dialog().pick_notebook(1);
        QVERIFY(!dialog().error);
        QCOMPARE(*dialog().destinations[1].folders, std::vector<NotebookPath> { rel("Sub") });
    }

    // A row fills either file or error: an empty error means the name is accepted. An error of "*"
    // accepts any message.
    void names_become_files_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("note") << int(DocumentKind::Note) << "  Idea  " << "Idea.md" << "";
        // The reserved name is matched without regard to case, with or without the extension, but
        // only for notes: the task list row below may use it.
        QTest::newRow("legacy name") << int(DocumentKind::Note) << "tasks.MD" << ""
                                     << "Nazwa „Tasks” jest używana przez starsze listy zadań. Wybierz inną nazwę notatki.";
        QTest::newRow("legacy name, bare") << int(DocumentKind::Note) << "Tasks" << ""
                                           << "Nazwa „Tasks” jest używana przez starsze listy zadań. Wybierz inną nazwę notatki.";
        QTest::newRow("task list") << int(DocumentKind::TaskList) << "Tasks" << "Tasks.md" << "";
        QTest::newRow("canvas") << int(DocumentKind::Canvas) << "X.CANVAS" << "X.CANVAS" << "";
        // An extension counts only for its own kind, so a note gets .md added: X.CANVAS becomes
        // X.CANVAS.md.
        QTest::newRow("canvas name as a note") << int(DocumentKind::Note) << "X.CANVAS" << "X.CANVAS.md" << "";
        QTest::newRow("blank") << int(DocumentKind::Note) << "   " << ""
                               << "Podaj nazwę bez ukośników i kropki na początku.";
        QTest::newRow("slash") << int(DocumentKind::Canvas) << "a/b" << ""
                               << "Podaj nazwę bez ukośników i kropki na początku.";
        QTest::newRow("taken") << int(DocumentKind::Note) << "c" << "" << "*";
    }
    void names_become_files()
    {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(QString, file);
        QFETCH(QString, error);
        new_note(*w, *window);
        dialog().choose_kind(DocumentKind(kind));
        dialog().name->set_text(typed);
        dialog().submit();
        if (error.isEmpty()) {
            // The condition in the message avoids dereferencing an empty error when the name was
            // accepted.
            QVERIFY2(!dialog().error, dialog().error ? dialog().error->c_str() : "");
            QCOMPARE(views->log, std::vector<std::string> { "closed" });
            // No jobs are run after submit, so the file and the open editor must be in place when
            // it returns.
            QVERIFY(fs::exists(work / file.toStdString()));
            QCOMPARE(w->session->editor()->document.path(), rel(file.toUtf8().constData()));
            if (DocumentKind(kind) == DocumentKind::TaskList)
                QVERIFY(Scratch::read(work / "Tasks.md").starts_with("<!-- tavrik:task-list {\"v\":1} -->\n"));
        } else {
            QVERIFY(dialog().error);
            if (error != "*")
                QCOMPARE(QString::fromStdString(*dialog().error), error);
            // A refused name leaves the dialog open with the text exactly as typed, spaces
            // included.
            QVERIFY(views->log.empty());
            QCOMPARE(dialog().name->text(), typed);
        }
    }

    void english_texts_follow_the_flag()
    {
        tavrik_desktop::locale::set(true);
        new_note(*w, *window);
        dialog().name->set_text(".x");
        dialog().submit();
        QCOMPARE(dialog().error, std::optional<std::string>("Enter a name without slashes or a leading period."));
        tavrik_desktop::locale::set(false);
    }

    void enter_creates_and_ctrl_enter_does_not()
    {
        new_note(*w, *window);
        dialog().name->set_text("Keyed");
        dialog().name->press_enter(true);
        // Checked before the plain Enter, which creates the very file whose absence is tested
        // here.
        QVERIFY(!fs::exists(work / "Keyed.md"));
        dialog().name->press_enter(false);
        QVERIFY(fs::exists(work / "Keyed.md"));
    }

    void creating_in_another_notebook_switches_first()
    {
        new_note(*w, *window);
        dialog().pick_notebook(1);
        dialog().name->set_text("list");
        dialog().submit();
        // The name is taken there: the error shows and the switch stays.
        QVERIFY(dialog().error);
        QVERIFY(same_path(w->session->notebook().root(), home));
        // The existing list.md was empty and must still be, so the refused creation wrote nothing
        // into it.
        QCOMPARE(Scratch::read(home / "list.md"), std::string());
        dialog().name->set_text("fresh");
        dialog().submit();
        QCOMPARE(views->log, std::vector<std::string> { "closed" });
        QVERIFY(fs::exists(home / "fresh.md"));
        QCOMPARE(w->session->editor()->document.path(), rel("fresh.md"));
    }

    void a_second_entry_does_nothing_while_a_dialog_is_open()
    {
        bool open = true;
        WorkspacePorts ports = background_ports(fakes, background);
        // The port has to be replaced before the ports are moved into the workspace, which is why
        // this window is built by hand and not with open_window.
        ports.modal_open = [&open] { return open; };
        w = Workspace::create(WindowTarget { WindowTarget::Main { work, false } }, false, std::move(ports));
        background->run_jobs();
        new_note(*w, *window);
        QCOMPARE(views->dialogs_opened, 0);
    }
};

// Returns a plain QObject, so the runner can hold the test without seeing its class, which stays
// in this source file along with its moc output.
std::unique_ptr<QObject> make_new_document_test()
{
    return std::make_unique<NewDocumentTest>();
}

#include "new_document_test.moc"
