/*
 * Runs the setup commands on notebook folders in a scratch directory, with a picker that records
 * questions instead of showing a dialog. init() installs that picker and opens a window on the
 * Notes notebook; a test then calls a command, looks at what was asked, answers, and checks the
 * workspace, the disk and the saved states. Answers run inside choose() or answer(), so their
 * effects can be checked on the next line. Functions ending in _data supply the rows for the test
 * of the same name.
 */
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/feature_state.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/setup/commands.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "background.h"
#include "fixture.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::setup;
using namespace tavrik_desktop::workspace::testing;
namespace fs = std::filesystem;

// Lets QTest columns and QFETCH carry std::string, which they can do only for types known to the
// meta-type system.
Q_DECLARE_METATYPE(std::string)

namespace {

// Keeps every question; the test answers it when it likes.
struct Picker final : PathPicker {
    struct Asked {
        PathRequest request;
        std::function<void(PathAnswer)> answer;
    };
    // In the order of asking. Answered entries stay in the list, so its size counts the questions
    // asked so far.
    std::vector<Asked> asked;

    void ask(QWidget&, const PathRequest& request, std::function<void(PathAnswer)> answer) override
    {
        asked.push_back({ request, std::move(answer) });
    }
    // Answers the newest question, so there must be one, and each is answered once. The callback
    // is moved out before it runs: if it asked again, `asked` could grow and move the element it
    // was stored in.
    void answer(PathAnswer answer)
    {
        auto last = std::move(asked.back().answer);
        last(std::move(answer));
    }
    // An empty list is still a Paths answer, not a cancel, and tests that separate case.
    void choose(std::vector<fs::path> paths) { answer(PathAnswer { PathAnswer::Paths { std::move(paths) } }); }
};

// The root need not exist: the tests only need a selected task whose edits the inspector can hold.
TaskReference some_task()
{
    TaskReference task;
    task.root = "/nowhere";
    task.id = "tsk_1";
    task.title = "Pay the rent";
    return task;
}

} // namespace

class CommandsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Background> background;
    // Shared with the process-wide slot, so a test can read the questions the commands put to it.
    std::shared_ptr<Picker> picker;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<Workspace> w;
    // `notes` is open when a test begins; `other` is a second notebook to switch to.
    fs::path notes;
    fs::path other;

    // Replaces the workspace; without a path the window starts with no notebook. The background
    // jobs are run before returning, so a test does not begin with them still waiting.
    void open_window(std::optional<fs::path> path)
    {
        w = background_window(fakes, background, std::move(path));
        background->run_jobs();
    }
    // Needs an open session, so it cannot be used after open_window(std::nullopt) until a notebook
    // is opened.
    fs::path root() const { return w->session->notebook().root(); }
    // Inspector edits the window refuses to leave.
    void edit_task()
    {
        select_task(*w, some_task());
        // Flipping the flag makes the task differ from its selected state; flipping it again takes
        // the edit back.
        w->inspector.completed = !w->inspector.completed;
        QVERIFY(task_is_dirty(*w));
    }
    // Each call starts with a new input, so text from an earlier call in the same test is lost.
    void type_name(const QString& name)
    {
        start_new_notebook(*w, *window);
        w->setup_input->set_text(name);
    }

private slots:
    void init()
    {
        // False selects Polish. Some tests switch to English, so the language is set here and
        // again in cleanup().
        tavrik_desktop::locale::set(false);
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        background = std::make_shared<Background>();
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        // The capital extension of "Read me.MD" serves the test that compares extensions without
        // regard to case. Both notebooks must be on disk before open_window opens the first.
        notes = scratch->notebook("Notes", { { "Plan.md", "# Plan\n" }, { "Read me.MD", "# R\n" } });
        other = scratch->notebook("Other", { { "a.md", "# A\n" } });
        picker = std::make_shared<Picker>();
        set_path_picker(picker);
        window = std::make_unique<QWidget>();
        open_window(notes);
    }
    void cleanup()
    {
        // Brings back the system's dialog, so that the fake does not stay installed after the
        // test.
        set_path_picker(nullptr);
        w.reset();
        tavrik_desktop::locale::set(false);
    }

    void the_pickers_ask_for_their_kind_in_the_notebook_with_a_translated_prompt_data()
    {
        // Command 0 is choose_folder, 1 is choose_markdown, and 2 types a name and calls
        // create_notebook.
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("folder") << 0 << int(PathRequest::Kind::Folders) << false << "Otwórz zeszyt";
        QTest::newRow("markdown") << 1 << int(PathRequest::Kind::Files) << false << "Otwórz plik Markdown";
        QTest::newRow("new notebook") << 2 << int(PathRequest::Kind::Folders) << false << "Wybierz miejsce dla zeszytu";
        QTest::newRow("folder, English") << 0 << int(PathRequest::Kind::Folders) << true << "Open notebook";
        QTest::newRow("markdown, English") << 1 << int(PathRequest::Kind::Files) << true << "Open a Markdown file";
        QTest::newRow("new notebook, English") << 2 << int(PathRequest::Kind::Folders) << true
                                               << "Choose a location for the notebook";
    }
    void the_pickers_ask_for_their_kind_in_the_notebook_with_a_translated_prompt()
    {
        QFETCH(int, command);
        QFETCH(int, kind);
        QFETCH(bool, english);
        QFETCH(QString, prompt);
        tavrik_desktop::locale::set(english);
        if (command == 0)
            choose_folder(*w, *window);
        else if (command == 1)
            choose_markdown(*w, *window);
        else {
            type_name(QStringLiteral("Plany"));
            create_notebook(*w, *window);
        }
        QCOMPARE(picker->asked.size(), std::size_t(1));
        QCOMPARE(int(picker->asked[0].request.kind), kind);
        QCOMPARE(picker->asked[0].request.prompt, prompt);
        QCOMPARE(picker->asked[0].request.start, w->session->notebook().root());
        // The Markdown command offers every file too; the extension is checked only when the
        // answer comes.
        QVERIFY(picker->asked[0].request.filter.isEmpty());
    }

    void refused_names_keep_the_input_and_open_no_picker_data()
    {
        QTest::addColumn<std::string>("name");
        QTest::newRow("empty") << std::string();
        // Trimmed to the empty name before the check, while the input keeps its three blanks.
        QTest::newRow("blank") << std::string("   ");
        QTest::newRow("hidden") << std::string(".x");
        QTest::newRow("slash") << std::string("a/b");
        QTest::newRow("backslash") << std::string("a\\b");
        // The length of 3 keeps the NUL inside the string; without it the text would end after
        // "a".
        QTest::newRow("nul") << std::string("a\0b", 3);
        QTest::newRow("dot") << std::string(".");
        QTest::newRow("dot dot") << std::string("..");
    }
    void refused_names_keep_the_input_and_open_no_picker()
    {
        QFETCH(std::string, name);
        // Built with an explicit size for the same reason, so the NUL reaches the input.
        const QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
        type_name(text);
        create_notebook(*w, *window);
        QCOMPARE(w->error, std::optional<std::string>(INVALID_NOTEBOOK_NAME));
        QVERIFY(w->setup_input);
        QCOMPARE(w->setup_input->text(), text);
        QVERIFY(picker->asked.empty());
    }

    void a_trimmed_name_becomes_the_new_notebook()
    {
        // With no notebook open, the creation has to build the session instead of switching an
        // existing one.
        open_window(std::nullopt);
        const fs::path parent = scratch->root() / "Parent";
        fs::create_directories(parent);
        type_name(QStringLiteral("  Plany  "));
        w->error = "earlier";
        // Set up after type_name, which notifies as well, so only the changes made by
        // create_notebook are counted.
        QSignalSpy changes(w.get(), &Workspace::changed);
        create_notebook(*w, *window);
        QVERIFY(!w->error);
        QCOMPARE(picker->asked.size(), std::size_t(1));
        // The cleared error line is redrawn before the dialog is answered.
        QCOMPARE(changes.count(), 1);
        picker->choose({ parent });
        QVERIFY(!w->error);
        QVERIFY(fs::is_directory(parent / "Plany"));
        QVERIFY(w->session);
        QVERIFY(same_path(root(), parent / "Plany"));
        // The name input is gone once the notebook is open; after a failure it stays for another
        // try.
        QVERIFY(!w->setup_input);
        QVERIFY(!fakes->saved_states.empty());
        // The last state written is the one stored after the switch, and it names the new
        // notebook.
        QVERIFY(same_path(*fakes->saved_states.back().last, parent / "Plany"));
    }

    void without_a_name_input_nothing_happens()
    {
        // The error must survive, which shows that the command returns before it clears anything.
        w->error = "kept";
        create_notebook(*w, *window);
        QVERIFY(picker->asked.empty());
        QCOMPARE(w->error, std::optional<std::string>("kept"));
    }

    void a_new_notebook_starts_with_a_fresh_focused_input_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("Polish") << false << "np. Projekty";
        QTest::newRow("English") << true << "e.g. Projects";
    }
    void a_new_notebook_starts_with_a_fresh_focused_input()
    {
        QFETCH(bool, english);
        QFETCH(QString, placeholder);
        tavrik_desktop::locale::set(english);
        type_name(QStringLiteral("Earlier"));
        w->error = "earlier";
        // Turns null only if the old input is deleted, so the test can tell a new input from an
        // old one that was emptied.
        QPointer<TextInput> earlier(w->setup_input.get());
        start_new_notebook(*w, *window);
        QVERIFY(!earlier);
        QCOMPARE(w->setup_input->text(), QString());
        QCOMPARE(w->setup_input->placeholder(), placeholder);
        QVERIFY(!w->error);
    }

    void the_answer_data()
    {
        QTest::addColumn<bool>("markdown");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("opens");
        // Whether the answer causes a state to be written. This is separate from `opens`, which
        // says whether the picked path is the one shown afterwards.
        QTest::addColumn<bool>("remembers");
        QTest::newRow("a folder") << false << "Other" << "" << true << true;
        // The folder is still shown, so it counts as open, but picking it again writes no state.
        QTest::newRow("the open folder") << false << "Notes" << "" << true << false;
        QTest::newRow("capital MD") << true << "Notes/Read me.MD" << "" << true << true;
        QTest::newRow("markdown extension") << true << "Notes/x.markdown" << NOT_MARKDOWN << false << false;
        QTest::newRow("text file") << true << "Notes/a.txt" << NOT_MARKDOWN << false << false;
        QTest::newRow("no extension") << true << "Notes/README" << NOT_MARKDOWN << false << false;
    }
    void the_answer()
    {
        QFETCH(bool, markdown);
        QFETCH(QString, picked);
        QFETCH(QString, error);
        QFETCH(bool, opens);
        QFETCH(bool, remembers);
        // The refused files exist on disk, so their rows fail because of the extension and not
        // because a file is absent.
        for (const char* name : { "x.markdown", "a.txt", "README" })
            Scratch::write(notes / name, "# x\n");
        const fs::path path = scratch->root() / picked.toStdString();
        markdown ? choose_markdown(*w, *window) : choose_folder(*w, *window);
        // Counted between the command and its answer, so only writes caused by the answer matter.
        const auto writes = fakes->saved_states.size();
        picker->choose({ path });
        QCOMPARE(fakes->saved_states.size() > writes, remembers);
        QCOMPARE(QString::fromStdString(w->error.value_or("")), error);
        const auto& session = *w->session;
        // A single document is compared by its full file path, a notebook by its root.
        const fs::path shown = session.single_document() ? root() / session.single_document()->as_path() : root();
        QCOMPARE(same_path(shown, path), opens);
        // After a refusal the window still shows the Notes folder as a notebook, not as a single
        // document.
        if (!opens)
            QVERIFY(same_path(root(), notes) && !session.single_document());
    }

    void of_several_paths_only_the_first_opens()
    {
        choose_folder(*w, *window);
        // The first path is the notebook that is not open, so using the second would leave the
        // root unchanged and fail the test.
        picker->choose({ other, notes });
        QVERIFY(same_path(root(), other));
    }

    void a_cancel_or_no_path_keeps_everything_and_a_failure_shows_its_text()
    {
        type_name(QStringLiteral("Plany"));
        create_notebook(*w, *window);
        picker->answer(PathAnswer { PathAnswer::Cancelled {} });
        // The cancel left the typed name in place, so the same input can be used again without
        // typing.
        create_notebook(*w, *window);
        picker->choose({});
        QVERIFY(!w->error);
        QCOMPARE(w->setup_input->text(), QStringLiteral("Plany"));
        QVERIFY(same_path(root(), notes));
        choose_folder(*w, *window);
        picker->answer(PathAnswer { PathAnswer::Failed { "Portal unavailable" } });
        QCOMPARE(w->error, std::optional<std::string>("Portal unavailable"));
        QVERIFY(same_path(root(), notes));
    }

    void an_answer_after_the_window_or_workspace_went_is_dropped()
    {
        choose_folder(*w, *window);
        // Only the window goes here. The workspace is still there to check, and it must not have
        // switched.
        window.reset();
        picker->choose({ other });
        QVERIFY(same_path(root(), notes));
        window = std::make_unique<QWidget>();
        choose_folder(*w, *window);
        // Now the workspace goes while the window stays. Nothing is left to compare: the test
        // passes if the late answer runs without touching the deleted workspace.
        w.reset();
        picker->choose({ other });
    }

    void task_edits_refuse_before_and_after_the_picker()
    {
        // First case: the edits exist before the command, so the picker is not even asked.
        edit_task();
        choose_folder(*w, *window);
        QVERIFY(picker->asked.empty());
        QCOMPARE(w->error, std::optional<std::string>("Zapisz lub odrzuć zmiany zadania przed przejściem dalej."));

        // Takes the edit back, so that the next command gets as far as the picker.
        w->inspector.completed = !w->inspector.completed;
        w->error.reset();
        choose_folder(*w, *window);
        QCOMPARE(picker->asked.size(), std::size_t(1));
        // Second case: the edit is made while the question is open, and the answer has to be
        // refused by the second check in finish_location.
        w->inspector.completed = !w->inspector.completed;
        picker->choose({ other });
        QCOMPARE(w->error, std::optional<std::string>("Zapisz lub odrzuć zmiany zadania przed przejściem dalej."));
        QVERIFY(same_path(root(), notes));
    }

    void an_existing_folder_is_not_reused()
    {
        // The parent already has a folder of the wanted name, with a file in it that must come
        // through unchanged.
        fs::create_directories(scratch->root() / "Plany");
        Scratch::write(scratch->root() / "Plany" / "keep.md", "keep\n");
        const auto writes = fakes->saved_states.size();
        type_name(QStringLiteral("Plany"));
        create_notebook(*w, *window);
        picker->choose({ scratch->root() });
        QVERIFY(w->error);
        QVERIFY(!w->error->empty());
        QVERIFY(same_path(root(), notes));
        QVERIFY(w->setup_input);
        QCOMPARE(Scratch::read(scratch->root() / "Plany" / "keep.md"), std::string("keep\n"));
        // The workspace state is stored before the creation is tried, so even this failed attempt
        // writes one.
        QVERIFY(fakes->saved_states.size() > writes);
    }

    void the_open_document_is_saved_before_the_creation()
    {
        navigation::navigate(*w, document("Plan.md"));
        background->run_jobs();
        // The test does not save this edit itself; it must reach Plan.md as part of moving to the
        // new notebook.
        w->pages.markdown->set_text(QStringLiteral("# Plan\nmore\n"));
        type_name(QStringLiteral("Plany"));
        create_notebook(*w, *window);
        picker->choose({ scratch->root() });
        QVERIFY(!w->error);
        QVERIFY(same_path(root(), scratch->root() / "Plany"));
        QCOMPARE(Scratch::read(notes / "Plan.md"), std::string("# Plan\nmore\n"));
    }

    void a_failed_save_creates_nothing()
    {
        navigation::navigate(*w, document("Plan.md"));
        background->run_jobs();
        w->pages.markdown->set_text(QStringLiteral("# Plan\nmore\n"));
        // The note's file became a folder: its save cannot replace it.
        fs::remove(notes / "Plan.md");
        // The inner folder keeps "Plan.md" from being empty, so it cannot simply be removed to
        // make room for the file.
        fs::create_directories(notes / "Plan.md" / "inside");
        type_name(QStringLiteral("Plany"));
        create_notebook(*w, *window);
        picker->choose({ scratch->root() });
        QVERIFY(w->error);
        // The save comes before the creation, so when it fails no folder may be left behind.
        QVERIFY(!fs::exists(scratch->root() / "Plany"));
        QVERIFY(same_path(root(), notes));
    }

    void the_creation_waits_for_the_notebook_lock()
    {
        type_name(QStringLiteral("Plany"));
        create_notebook(*w, *window);
        std::atomic<bool> held = false;
        // Written by the holder while it still has the lock; a true value would mean that the
        // folder was made without waiting.
        std::atomic<bool> created_while_held = false;
        const fs::path made = scratch->root() / "Plany";
        std::thread holder([&] {
            auto guard = sync::lock_notebook_io();
            held = true;
            // Gives the main thread 100 ms to reach the lock. The check that follows still runs
            // under the guard, which is released only when the lambda ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            created_while_held = fs::exists(made);
        });
        // The answer must not be given before the holder has the lock, or the creation could go
        // first and the test would fail without reason.
        while (!held)
            std::this_thread::yield();
        // Runs the creation on this thread, which blocks here until the holder lets the lock go.
        picker->choose({ scratch->root() });
        holder.join();
        QVERIFY(!created_while_held);
        QVERIFY(fs::is_directory(made));
    }

    void the_sidebar_of_a_first_notebook_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("first");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("show_sidebar");
        QTest::addColumn<bool>("shown");
        // The same four cases run for a created and for an opened notebook, eight rows in all,
        // because both ways end in the same sidebar rule.
        for (bool create : { false, true }) {
            const char* how = create ? "created" : "opened";
            QTest::addRow("%s, wide", how) << create << true << 1000.0 << true << true;
            // 1000 and 999 lie on the two sides of the width limit, so the first row shows the
            // sidebar and this one does not.
            QTest::addRow("%s, narrow", how) << create << true << 999.0 << true << false;
            QTest::addRow("%s, switched off", how) << create << true << 1280.0 << false << false;
            // Width and preference would both allow the sidebar, but a notebook was already open,
            // so it stays hidden.
            QTest::addRow("%s, not the first", how) << create << false << 1280.0 << true << false;
        }
    }
    void the_sidebar_of_a_first_notebook()
    {
        QFETCH(bool, create);
        QFETCH(bool, first);
        QFETCH(double, width);
        QFETCH(bool, show_sidebar);
        QFETCH(bool, shown);
        fakes->viewport_width = width;
        open_window(first ? std::nullopt : std::optional<fs::path>(notes));
        w->preferences.show_sidebar = show_sidebar;
        // Hidden at the start, so a visible sidebar at the end can only come from the command or
        // its answer.
        w->sidebar.visible = false;
        if (create) {
            type_name(QStringLiteral("Plany"));
            create_notebook(*w, *window);
        } else {
            choose_folder(*w, *window);
        }
        // A creation takes the picked folder as the parent, while opening takes it as the notebook
        // itself.
        picker->choose({ create ? scratch->root() : other });
        QVERIFY(w->session);
        QCOMPARE(w->sidebar.visible, shown);
    }

    void a_sync_run_stops_only_the_open_commands()
    {
        // Both open commands are dropped at the snapshot gate without a question. create_notebook
        // goes straight to choose_location, so it still asks, and that is the one question counted
        // at the end.
        w->sync_running = true;
        choose_folder(*w, *window);
        choose_markdown(*w, *window);
        QVERIFY(picker->asked.empty());
        type_name(QStringLiteral("Plany"));
        create_notebook(*w, *window);
        QCOMPARE(picker->asked.size(), std::size_t(1));
    }
};

std::unique_ptr<QObject> make_commands_test()
{
    return std::make_unique<CommandsTest>();
}

#include "commands_test.moc"
