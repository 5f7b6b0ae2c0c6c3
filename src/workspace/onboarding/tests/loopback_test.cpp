// The signed-in first run from the e-mail address to the open workspace over
// the real sync client against the loopback server: the default server is
// the loopback one, the session file and "sync.json" live in the test's own
// folders, and each background job of the wizard is run by the test, so that
// what lies between them can be looked at.
#include "tavrik_desktop/workspace/onboarding/wizard.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/onboarding/restore/transfer.h"
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_desktop/workspace/sync/config.h"
#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_desktop/workspace/sync/protection.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"
#include "server.h"

#include <QtTest/QTest>

#include <map>

namespace tavrik_desktop::workspace::onboarding {

namespace fs = std::filesystem;
using testing::Fakes;
using testing::HeldJobs;
using testing::Scratch;
using tavrik_sync::testing::Server;

namespace {

// The files below a folder (relative path → bytes), the sync state left out.
std::map<std::string, std::string> files_in(const fs::path& root)
{
    // A map sorts by path, so two folders compare equal whatever order the file system lists them
    // in. Folders themselves are not entered, so an empty one goes unnoticed.
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        // Tests the last name alone, so skipping a dot folder is not enough: the file ".x/state"
        // is called "state" and would be taken. The recursion into such a folder is therefore
        // switched off as well.
        if (name.starts_with(".")) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            files[fs::relative(it->path(), root).generic_string()] = Scratch::read(it->path());
    }
    return files;
}

// One computer with its server. Members are destroyed from the last to the first, so the window
// goes before the held jobs, the fakes, the server and the folders it uses; the destructor's body
// runs before all of that.
struct LoopbackRun {
    Scratch scratch;
    std::unique_ptr<Server> server = Server::start();
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    HeldJobs jobs;
    std::unique_ptr<Workspace> workspace;
    QPointer<Wizard> wizard;

    LoopbackRun()
    {
        locale::set(false);
        // Begins with the real ports and replaces the few that would reach outside the test, so
        // the requests themselves go through the real client.
        sync::SyncPorts ports = sync::default_sync_ports();
        ports.default_server = server->url();
        // The path is copied into the closure: the ports are process-wide and must not refer back
        // to this object.
        ports.settings_folder = [folder = config()] { return std::optional(folder); };
        ports.data_folder = [folder = scratch.root() / "data"] { return std::optional(folder); };
        // The key that protects the stored token is kept in a file of the scratch folder, away
        // from the key of whoever runs the test.
        ports.protection = std::make_shared<sync::account::TokenProtection>(nullptr,
            sync::account::key_file_store(scratch.root() / "data" / "key"));
        ports.standard_error = [](std::string_view) {};
        // Jobs given to this port are dropped unrun. The wizard's own go to the held queue set
        // below, so no other sync work moves the server's state between two steps.
        ports.run_in_background = [](sync::BackgroundJob) {};
        // Set before the window and the wizard exist, so both find the loopback server from their
        // first call.
        sync::set_sync_ports(std::move(ports));
        fakes->preferences_path = scratch.preferences();
        fakes->documents = scratch.root() / "Documents";
        workspace = testing::main_window(fakes);
        // Replaced before the wizard starts, so its first job already lands in the queue that the
        // test runs by hand.
        workspace->wiring().ports.run_in_background = jobs.port();
        workspace->wizard = Wizard::start(scratch.preferences(), true, workspace.get(), workspace->preferences);
        wizard = workspace->wizard.get();
        // Each call runs deferred work and tells whether there was some; the loop ends when the
        // window's start-up work, including what it deferred in turn, is done.
        while (fakes->run_deferred()) {
        }
    }
    // The ports outlive the run, so a later test in the same process would otherwise still look
    // for this server and these folders.
    ~LoopbackRun() { sync::set_sync_ports(sync::default_sync_ports()); }

    fs::path config() const { return scratch.root() / "config"; }
    fs::path documents() const { return scratch.root() / "Documents" / "Tavrik"; }
    Wizard& w() { return *wizard; }
    // Runs the wizard's oldest background job and applies its answer.
    void step()
    {
        // A failed check here leaves this helper alone and the calling test goes on, so the first
        // message reported is the one to read. The same goes for the checks in sign_in().
        QVERIFY2(!jobs->empty(), "no job is waiting");
        if (auto answer = jobs.run_oldest())
            answer();
    }
    void drain()
    {
        // The queue is looked at again after each answer, because applying one may add the next
        // job, as restoring one notebook leads to the next.
        while (!jobs->empty())
            step();
    }
    // The address typed, the code the server sent typed, both submitted.
    void sign_in(const std::string& email)
    {
        // Two jobs are run: one sends the code, the other verifies it. The helper ends on the
        // Account page with the job that loads the account still waiting, which is why the tests
        // call step() once more right after it.
        w().select_step(Step::Email);
        w().email_input->set_text(QString::fromStdString(email));
        w().submit();
        step();
        QCOMPARE(w().progress.step, Step::Code);
        QCOMPARE(w().error, std::nullopt);
        const auto code = server->code_sent_to(email);
        QVERIFY(code.has_value());
        // The blanks around the code stand for a careless paste; the sign-in succeeds only if they
        // are removed before the code is sent.
        w().code_input->set_text(QString::fromStdString(" " + *code + " "));
        w().submit();
        step();
        QCOMPARE(w().error, std::nullopt);
        QCOMPARE(w().progress.step, Step::Account);
    }
    // Reads the file on disk each time, so it shows what was saved and not what the window holds
    // in memory.
    std::vector<sync::Binding> bindings() const { return sync::SyncConfig::load(config() / "sync.json").value().bindings; }
    Progress saved_progress() const
    {
        // A missing or unreadable file gives a default Progress, whose step is Welcome, so a
        // comparison with Done then fails instead of throwing.
        auto file = load_progress(progress_path(scratch.preferences()));
        return std::holds_alternative<Progress>(file) ? std::get<Progress>(file) : Progress {};
    }
    fs::path opened() const { return workspace->session ? workspace->session->notebook().root() : fs::path(); }
    // A second device of the same user, with a session made directly on the server and no code by
    // mail. It lets a test act as another computer without touching the wizard's session file.
    tavrik_sync::api::Account account_on_server(const std::string& email, const char* device)
    {
        return { server->url(), server->session_for(email), server->user_id(email), email,
            server->add_device(email, device) };
    }
};

} // namespace

class LoopbackTest : public QObject {
    Q_OBJECT
private slots:
    void an_account_with_notebooks_restores_them_and_opens_the_first()
    {
        LoopbackRun run;
        const std::string email = "ala@example.com";
        // Two notebooks uploaded before from another computer.
        const auto elsewhere = run.account_on_server(email, "Tavrik (linux) elsewhere");
        const std::map<std::string, std::map<std::string, std::string>> written {
            { "Praca", { { "Plan.md", "# Plan\n\n- [ ] raport\n" }, { "Spotkania/Wtorek.md", "# Wtorek\n" } } },
            { "Dom", { { "Zakupy.md", "# Zakupy\n\n- [x] chleb\n- [ ] mleko\n" } } },
        };
        // The other computer has its own configuration folder, so the bindings it writes do not
        // appear in the wizard's "sync.json".
        Scratch other;
        for (const auto& [name, files] : written) {
            // A target and no location: the existing folder is linked to the notebook and its
            // files go up. The second test passes the two the other way round to download.
            const tavrik_sync::api::RemoteNotebook notebook { run.server->add_notebook(email, name), name, "owner" };
            auto uploaded
                = restore::transfer(other.root() / "config", elsewhere, notebook, std::nullopt, other.notebook(name, files));
            QVERIFY(std::holds_alternative<fs::path>(uploaded));
        }
        // The server decides the order of the list. It is read here instead of assumed, since the
        // restoring and the choice of the notebook to open are checked against it.
        auto listed = tavrik_sync::api::Api::create(elsewhere).value().notebooks();
        QVERIFY(listed.has_value() && listed->size() == 2);
        const std::string first = listed->front().name;

        run.sign_in(email);
        // The session is already on disk before the profile and the notebooks are asked for, so a
        // failure in that next job would not lose the sign-in.
        QVERIFY(sync::account::load_account().value().has_value());
        run.step(); // the account, its profile and notebooks
        // With two notebooks on the server the wizard goes straight from Account to Restore and
        // skips the page for making a notebook.
        QCOMPARE(run.w().progress.step, Step::Restore);
        QCOMPARE(run.w().remote_notebooks.size(), std::size_t(2));
        run.step(); // the first notebook
        // Checkpointed before the next one starts.
        const Progress saved = run.saved_progress();
        // One of two: the record names the finished notebook by its server id while the second job
        // still waits, so the saved file tells which notebooks are done.
        QCOMPARE(saved.restored.size(), std::size_t(1));
        QCOMPARE(saved.restored.begin()->first, listed->front().id);
        run.drain();

        QVERIFY(!run.workspace->wizard);
        QCOMPARE(run.saved_progress().step, Step::Done);
        std::vector<sync::Binding> expected;
        for (const auto& notebook : *listed) {
            const fs::path folder = run.documents() / notebook.name;
            QCOMPARE(files_in(folder), written.at(notebook.name));
            expected.push_back({ folder, elsewhere.user_id, notebook.id, "owner" });
        }
        auto bindings = run.bindings();
        // Both lists are sorted by folder because the order of the bindings in the file is not
        // what is tested.
        std::sort(bindings.begin(), bindings.end(), [](const auto& a, const auto& b) { return a.root < b.root; });
        std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.root < b.root; });
        QCOMPARE(bindings, expected);
        // The window's configuration in memory has to follow the file, or the restored notebooks
        // would count as unbound until the next start.
        QCOMPARE(run.workspace->sync_config.bindings.size(), std::size_t(2));
        // The first of the server's list is opened, not the one restored last.
        QCOMPARE(run.opened(), run.documents() / first);
        // What was uploaded from the other computer is as it was.
        for (const auto& [name, files] : written)
            QCOMPARE(files_in(other.root() / name), files);
    }

    void a_new_account_uploads_its_first_notebook_then_names_its_profile()
    {
        LoopbackRun run;
        const std::string email = "ola@example.com";
        run.sign_in(email);
        run.step();
        // An account without notebooks takes the other branch: it is offered a new notebook, and
        // Restore later serves to upload it.
        QCOMPARE(run.w().progress.step, Step::Notebook);

        run.w().submit(); // the offered name, in Documents/Tavrik
        run.step();
        QCOMPARE(run.w().progress.step, Step::Restore);
        QVERIFY(run.w().uploading());
        // The id is chosen on this computer and recorded before the server has the notebook, which
        // is what lets a retry name the same one.
        const std::string id = *run.w().progress.new_remote;
        const fs::path root = *run.w().progress.root;
        // Translated like the name the wizard offers, so the test does not depend on the language
        // in use.
        const std::string name(locale::tr("Moje notatki"));
        QCOMPARE(root, run.documents() / name);
        // The first upload stops on a failing server after the notebook was
        // made there; the retry asks for the same id and finishes it.
        run.server->set_sync_fault(tavrik_sync::testing::SyncFault::ServerError);
        run.step();
        QCOMPARE(run.w().error,
                 std::optional(std::string(locale::tr(
                     "Serwer synchronizacji jest chwilowo niedostępny. Spróbuj ponownie za chwilę."))));
        // After the failure the page and the id both stay. Were the id dropped, the retry would
        // make a second notebook beside the one already on the server.
        QCOMPARE(run.w().progress.step, Step::Restore);
        QCOMPARE(run.w().progress.new_remote, std::optional(id));
        run.server->set_sync_fault(tavrik_sync::testing::SyncFault::None);
        // On the Restore page submitting asks for the next sync again; it just queues the job,
        // which the following step() runs.
        run.w().submit();
        run.step();
        QCOMPARE(run.w().error, std::nullopt);
        QCOMPARE(run.w().progress.step, Step::Profile);
        // Cleared once the upload is complete, so a later start does not take the notebook for one
        // still to be uploaded.
        QVERIFY(!run.w().progress.new_remote);
        // Exactly one binding: the failed attempt left no second entry for the same folder.
        QCOMPARE(run.bindings(), (std::vector<sync::Binding> { { root, run.server->user_id(email), id, "owner" } }));

        run.w().name_input->set_text(QStringLiteral("Ola"));
        run.w().submit();
        // Drained instead of stepped, so the test does not depend on how many jobs the last page
        // needs.
        run.drain();
        QVERIFY(!run.workspace->wizard);
        QCOMPARE(run.opened(), root);
        QCOMPARE(run.workspace->preferences.profile_name, std::optional(std::string("Ola")));

        // The server holds the notebook under the id made here, its notes
        // and the name; another computer downloads the same files.
        const auto again = run.account_on_server(email, "Tavrik (linux) elsewhere");
        auto api = tavrik_sync::api::Api::create(again).value();
        auto listed = api.notebooks().value();
        // The count is the proof that the retry reused the notebook; two would mean that the
        // failed attempt left a copy behind.
        QCOMPARE(listed.size(), std::size_t(1));
        QCOMPARE(listed[0].id, id);
        QCOMPARE(listed[0].name, name);
        QCOMPARE(api.profile().value().name, std::string("Ola"));
        Scratch other;
        // A location and no target: the folder is made below the location under the notebook's
        // name, and the files come down into it.
        auto downloaded = restore::transfer(other.root() / "config", again, listed[0],
                                            other.root() / "Documents" / "Tavrik", std::nullopt);
        QVERIFY(std::holds_alternative<fs::path>(downloaded));
        const auto here = files_in(root);
        // Checked before the comparison below, because two empty maps would be equal and prove
        // nothing about the download.
        QCOMPARE(here.size(), std::size_t(2));
        QCOMPARE(files_in(std::get<fs::path>(downloaded)), here);
    }
};

namespace {
testing::Registration<LoopbackTest> loopback_test_registration;
}

} // namespace tavrik_desktop::workspace::onboarding

#include "loopback_test.moc"
