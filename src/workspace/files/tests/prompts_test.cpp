// The file prompts on real notebooks: the names the dialog submits, its
// refusals, the trash confirmation and the new notebook.
#include "support.h"

#include "background.h"
#include "fixture.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/files/apply.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QFileInfo>
#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::files;
using namespace tavrik_desktop::workspace::files::testing;
namespace fs = std::filesystem;

// Runs the file prompts against a real notebook in a scratch folder, with a Recorder in place of
// the dialogs and a Picker in place of the path picker. A test calls prompt_file_now, then types
// into the recorded form and submits it, or calls the recorded confirmation. It then checks the
// form's error, the log of closings, the window's error and the files on disk. The recorder and
// the picker are installed outside the workspace, so init sets them before the window opens and
// cleanup clears them.
class PromptsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Background> background;
    std::unique_ptr<Workspace> w;
    // Holds the form last opened, the questions with their confirmations, and a log of events
    // whose order matters.
    std::shared_ptr<Recorder> views;
    // Gives back the answer a test has put in it, without showing a picker.
    std::shared_ptr<Picker> picker;
    std::unique_ptr<QWidget> window;
    // Read through the port at each call, so a test can set it after the window is open.
    bool modal_open = false;
    fs::path root;

    // Runs the queued jobs once, so the notebook is ready before the first prompt.
    void open_window(const fs::path& path)
    {
        WorkspacePorts ports = background_ports(fakes, background);
        ports.modal_open = [this] { return modal_open; };
        w = Workspace::create(WindowTarget { WindowTarget::Main { path, false } }, false, std::move(ports));
        background->run_jobs();
    }

private slots:
    void init()
    {
        tavrik_desktop::locale::set(false);
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        background = std::make_shared<Background>();
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        // Full contains nothing but a hidden file, for the refusal to trash a folder that only
        // looks empty.
        root = scratch->notebook("Notes",
            { { "Plan.md", "# Plan\n" }, { "Map.canvas", "{}" }, { "Projects/Plan.md", "# P\n" },
                { "Folder/x.md", "" }, { "Full/.hidden", "x" } });
        // The notebook helper is given files, so a folder without any has to be made separately.
        fs::create_directories(root / "Empty");
        views = std::make_shared<Recorder>();
        set_file_views(views);
        picker = std::make_shared<Picker>();
        // Sharing the recorder puts the picker's entry in the same log as the form's closing,
        // which lets a test compare their order.
        picker->recorder = views;
        setup::set_path_picker(picker);
        window = std::make_unique<QWidget>();
        modal_open = false;
        open_window(root);
    }
    void cleanup()
    {
        set_file_views(nullptr);
        setup::set_path_picker(nullptr);
        w.reset();
    }

    // An extension is kept only when it matches the wanted one, in any letter case. Otherwise the
    // wanted one is appended: "Plan 2.txt" as a note becomes "Plan 2.txt.md".
    void markdown_name_keeps_a_matching_extension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("expected");
        QTest::newRow("added") << "Plan" << "md" << "Plan.md";
        QTest::newRow("kept") << "Plan.md" << "md" << "Plan.md";
        QTest::newRow("any case") << "Plan 2.MD" << "md" << "Plan 2.MD";
        QTest::newRow("other extension") << "Plan 2.txt" << "md" << "Plan 2.txt.md";
        QTest::newRow("canvas") << "X.CANVAS" << "canvas" << "X.CANVAS";
        QTest::newRow("canvas name as a note") << "X.CANVAS" << "md" << "X.CANVAS.md";
    }
    void markdown_name_keeps_a_matching_extension()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(markdown_name(name.toStdString(), extension.toStdString())), expected);
    }

    // The document flag decides the treatment: a document gets its old extension back, so "Board"
    // for Map.canvas gives "Board.canvas", while a folder name is only trimmed.
    void renaming_submits_the_name_the_entry_should_get_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("document");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("its title") << "Plan.md" << true << "Plan" << "Plan.md";
        QTest::newRow("a new title") << "Plan.md" << true << "Plan 2" << "Plan 2.md";
        QTest::newRow("upper-case extension") << "Plan.md" << true << "Plan 2.MD" << "Plan 2.MD";
        QTest::newRow("another extension") << "Plan.md" << true << "Plan 2.txt" << "Plan 2.txt.md";
        QTest::newRow("canvas") << "Map.canvas" << true << "Board" << "Board.canvas";
        QTest::newRow("folder") << "Folder" << false << "  Ideas  " << "Ideas";
    }
    void renaming_submits_the_name_the_entry_should_get()
    {
        QFETCH(QString, entry);
        QFETCH(bool, document);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        const NotebookPath path = rel(entry.toUtf8().constData());
        prompt_file_now(*w, *window, FilePrompt { FilePrompt::Rename { document, path } });
        QVERIFY(views->form);
        QCOMPARE(views->form->title(), std::string_view("Zmień nazwę"));
        QCOMPARE(views->form->confirm_label(), std::string_view("Zapisz"));
        // A document is offered without its last extension, "Plan" for Plan.md; a folder is
        // offered under its full name.
        QCOMPARE(views->form->input->text(), document ? QFileInfo(entry).completeBaseName() : entry);
        views->form->input->set_text(typed);
        // The argument tells whether Ctrl is held; plain Enter submits.
        views->form->input->press_enter(false);
        QCOMPARE(views->log, std::vector<std::string> { "closed" });
        QVERIFY(fs::exists(root / result.toStdString()));
        // Submitting the unchanged title leaves the same path, so only a real change may remove
        // the old entry.
        if (entry != result)
            QVERIFY(!fs::exists(root / entry.toStdString()));
    }

    void refused_names_keep_the_dialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("blank") << "   ";
        QTest::newRow("hidden") << ".hidden";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
    }
    // A refused name must leave the form open with the typed text intact, so the user can correct
    // it.
    void refused_names_keep_the_dialog()
    {
        QFETCH(QString, typed);
        // An empty path means the root of the notebook.
        prompt_file_now(*w, *window, FilePrompt { FilePrompt::NewFolder { NotebookPath {} } });
        QVERIFY(views->form);
        QCOMPARE(views->form->confirm_label(), std::string_view("Utwórz"));
        views->form->input->set_text(typed);
        views->form->submit();
        QCOMPARE(views->form->error, std::optional(std::string(INVALID_NAME)));
        QCOMPARE(views->form->input->text(), typed);
        QVERIFY(views->log.empty());
        // For "a/b", a folder made part by part would have left "a" behind.
        QVERIFY(!fs::exists(root / "a"));
    }

    // Checks both halves of a rename: what can be refused at once stays in the form, and what
    // fails later must reach the window, because the form is gone by then.
    void a_rename_closes_the_form_once_on_its_way()
    {
        std::vector<BackgroundJob> held;
        // Replaces the port on the open workspace and holds the jobs back, so the test can change
        // the disk between submitting and moving.
        w->wiring().ports.run_relocation = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        // What the move would refuse shows in the form at once: the name taken.
        prompt_file_now(*w, *window, FilePrompt { FilePrompt::Rename { false, rel("Folder") } });
        // A folder called Empty already exists, so the form must refuse the name and no job may be
        // queued.
        views->form->input->set_text("Empty");
        views->form->submit();
        QVERIFY(views->form->error && !views->form->error->empty());
        QVERIFY(views->log.empty());
        QVERIFY(held.empty());

        // Accepted: the form closes while the notes are read, and a failure
        // found at the end goes to the window's error line.
        views->form->input->set_text("Ideas");
        views->form->submit();
        QCOMPARE(views->log, std::vector<std::string> { "closed" });
        QCOMPARE(held.size(), std::size_t(1));
        // Takes the source away after the form has accepted the name, so the held work can no
        // longer succeed.
        fs::rename(root / "Folder", root / "Moved away");
        // Cleared so that the error checked at the end can only come from the held jobs.
        w->error.reset();
        // The preparation, then the move written.
        while (!held.empty()) {
            // The job is taken out of the list before it runs, because its answer may add the next
            // step to the same list. The loop goes on until no step is left.
            BackgroundJob job = std::move(held.front());
            held.erase(held.begin());
            if (auto answer = job())
                answer();
        }
        QVERIFY(w->error && !w->error->empty());
        QVERIFY(!fs::exists(root / "Ideas"));
        QVERIFY(fs::exists(root / "Moved away" / "x.md"));
    }

    // The second press uses the same form, which also shows that Ctrl+Enter did not close it.
    void ctrl_enter_does_not_submit()
    {
        prompt_file_now(*w, *window, FilePrompt { FilePrompt::NewFolder { rel("Folder") } });
        views->form->input->set_text("Inner");
        views->form->input->press_enter(true);
        QVERIFY(!fs::exists(root / "Folder" / "Inner"));
        views->form->input->press_enter(false);
        QVERIFY(fs::is_directory(root / "Folder" / "Inner"));
    }

    void a_failed_operation_shows_in_the_dialog()
    {
        prompt_file_now(*w, *window, FilePrompt { FilePrompt::Rename { true, rel("Plan.md") } });
        // Pretends the form was opened for another notebook. The submit must then be refused
        // instead of renaming Plan.md in the current one.
        views->form->root = scratch->root() / "Elsewhere";
        views->form->input->set_text("Other");
        views->form->submit();
        QCOMPARE(views->form->error, std::optional(std::string(NOTEBOOK_SWITCHED)));
        QVERIFY(views->log.empty());
        QVERIFY(fs::exists(root / "Plan.md"));
    }

    // Both kinds of prompt are tried, since one opens a form and the other asks a question.
    void prompts_are_dropped_while_a_modal_is_open()
    {
        modal_open = true;
        prompt_file_now(*w, *window, FilePrompt { FilePrompt::NewFolder { NotebookPath {} } });
        prompt_file_now(*w, *window, FilePrompt { FilePrompt::Trash { true, rel("Plan.md") } });
        QCOMPARE(views->forms_opened, 0);
        QVERIFY(views->questions.empty());
    }

    // The question shows a note by its path without the extension, so notes of the same title in
    // different folders can be told apart.
    void trashing_asks_first_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("document");
        QTest::addColumn<QString>("message");
        QTest::newRow("note") << "Projects/Plan.md" << true << "Przenieść „Projects/Plan” do Kosza?";
        QTest::newRow("folder") << "Empty" << false << "Przenieść „Empty” do Kosza?";
    }
    void trashing_asks_first()
    {
        QFETCH(QString, entry);
        QFETCH(bool, document);
        QFETCH(QString, message);
        prompt_file_now(*w, *window, FilePrompt { FilePrompt::Trash { document, rel(entry.toUtf8().constData()) } });
        QCOMPARE(views->questions.size(), std::size_t(1));
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE(views->questions.front(), (tavrik_desktop::modal::Question { message, std::nullopt, QStringLiteral("Przenieś do Kosza") }));
        // Asking alone must not touch the entry; it goes only once the confirmation is called.
        QVERIFY(fs::exists(root / entry.toStdString()));
        views->confirmations.front()();
        QVERIFY(!fs::exists(root / entry.toStdString()));
    }

    // The question is still asked and the refusal comes after the confirmation, so it is reported
    // in the window's error.
    void trashing_a_folder_that_holds_anything_is_refused()
    {
        prompt_file_now(*w, *window, FilePrompt { FilePrompt::Trash { false, rel("Full") } });
        views->confirmations.front()();
        QCOMPARE(w->error, std::optional<std::string>("Only empty folders can be moved to trash"));
        QVERIFY(fs::exists(root / "Full" / ".hidden"));
    }

    void a_new_notebook_closes_the_dialog_before_the_picker()
    {
        const fs::path parent = scratch->root() / "Parent";
        fs::create_directories(parent);
        // The picked folder is the parent; the new notebook is made inside it under the typed
        // name.
        picker->answer = setup::PathAnswer { setup::PathAnswer::Paths { { parent } } };
        prompt_file_now(*w, *window, FilePrompt { FilePrompt::NewNotebook {} });
        QCOMPARE(views->form->title(), std::string_view("Nowy zeszyt"));
        views->form->input->set_text(" Journal ");
        views->form->submit();
        // The order is the point: the form has to be closed before the picker opens.
        QCOMPARE(views->log, (std::vector<std::string> { "closed", "picker" }));
        // The name was typed as " Journal ", so the spaces around it must be gone from the folder.
        QVERIFY(fs::is_directory(parent / "Journal"));
        QVERIFY(w->session);
        QVERIFY(tavrik_desktop::workspace::same_path(w->session->notebook().root(), parent / "Journal"));
    }

    // Cancelling is not a failure: the old notebook stays open and no error is shown.
    void a_cancelled_picker_changes_nothing()
    {
        picker->answer = setup::PathAnswer { setup::PathAnswer::Cancelled {} };
        prompt_file_now(*w, *window, FilePrompt { FilePrompt::NewNotebook {} });
        views->form->input->set_text("Journal");
        views->form->submit();
        QVERIFY(tavrik_desktop::workspace::same_path(w->session->notebook().root(), root));
        QVERIFY(!w->error);
    }
};

// Hands the test out as a plain QObject, because its class is known only in this source file.
std::unique_ptr<QObject> make_prompts_test()
{
    return std::make_unique<PromptsTest>();
}

#include "prompts_test.moc"
