// The restore of one server notebook on temporary folders, with a fake
// replica that writes a file into the folder and reports what the test sets.
#include "tavrik_desktop/workspace/onboarding/restore/transfer.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/sync/config.h"

#include "tavrik_desktop/workspace/sync/auto_sync.h"

#include "fixture.h"
#include "server.h"

#include <fstream>
#include <sstream>

#include <QtTest/QTest>

namespace tavrik_desktop::workspace::onboarding::restore {

namespace fs = std::filesystem;
using sync::Binding;
using sync::SyncConfig;
using tavrik_sync::api::Account;
using tavrik_sync::api::RemoteNotebook;
using tavrik_sync::replica::SyncReport;

namespace {

// Goes through the same translation as transfer, so a comparison holds only while the Polish
// literal here equals the one in transfer.cpp.
std::string said(std::string_view polish)
{
    return std::string(locale::tr(polish));
}

// A workspace in a temporary folder with one account, u1. The fields pending, reported_role and
// refusal steer the fake replica and may be changed between runs, because the fake reads them when
// it is called.
struct Bench {
    testing::Scratch scratch;
    // Default initialisers run in declaration order, so scratch has to stay above the paths built
    // from it.
    fs::path config = scratch.root() / "config";
    fs::path documents = scratch.root() / "Documents" / "Tavrik";
    Account account;
    std::uint64_t pending = 0;
    // The role the server reports; the listed one unless set.
    std::optional<std::string> reported_role;
    std::optional<std::string> refusal;
    // Roots of the runs that reached the point of writing. A run that ends in a refusal or a
    // failed check adds nothing, so an empty list proves that no folder was filled.
    std::vector<fs::path> synced;

    Bench()
    {
        locale::set(false);
        fs::create_directories(config);
        account.user_id = "u1";
        account.server = "https://sync.example";
    }
    ReplicaFactory replicas()
    {
        ReplicaFactory f;
        // The lambda keeps a pointer to this Bench, so the factory must not outlive it. run passes
        // it as a temporary that lasts for one transfer.
        f.open_and_sync = [this](const fs::path& root, const fs::path& state, const Account&,
                              const RemoteNotebook& notebook) -> Synced {
            // The binding is on disk before the first run.
            auto bindings = SyncConfig::load(config / "sync.json");
            if (!bindings || !bindings->binds(root))
                return std::string("not bound before the run");
            // The state path has to lie exactly two levels below the configuration folder:
            // config/a/b passes, config/b does not.
            if (state.parent_path().parent_path() != config)
                return std::string("state outside the configuration folder");
            if (refusal)
                return *refusal;
            synced.push_back(root);
            testing::Scratch::write(root / (notebook.name + ".md"), "# " + notebook.name + "\n");
            // Without reported_role the answer repeats the listed role, so transfer has no reason
            // to save a second time.
            return SyncReport { notebook.id, reported_role.value_or(notebook.role), "c1", pending, false };
        };
        return f;
    }
    std::variant<fs::path, std::string> run(const RemoteNotebook& notebook, std::optional<fs::path> location,
                                             std::optional<fs::path> target = std::nullopt)
    {
        return transfer(config, account, notebook, location, target, replicas());
    }
    // Read from disk on each call, so the tests see what transfer saved and not what it held in
    // memory.
    std::vector<Binding> bindings() const { return SyncConfig::load(config / "sync.json").value().bindings; }
    // Prepares the file before a run, for folders that need not exist. qFatal ends the whole test
    // process, since no later check would mean anything without the bindings.
    void bind(std::vector<Binding> bindings) const
    {
        if (!SyncConfig { std::move(bindings) }.save(config / "sync.json"))
            qFatal("sync.json not saved");
    }
};

// An empty string stands for success. Comparing it with an empty string makes a failing test print
// the sentence instead of a bare false.
std::string text(const std::variant<fs::path, std::string>& result)
{
    auto* failed = std::get_if<std::string>(&result);
    return failed ? *failed : std::string();
}

// The counterpart of text: a failed transfer gives an empty path.
fs::path folder(const std::variant<fs::path, std::string>& result)
{
    auto* made = std::get_if<fs::path>(&result);
    return made ? *made : fs::path();
}

} // namespace

// transfer with the fake replica. Qt Test calls each private slot as a test, and each one builds
// its own Bench, so no folder or binding carries over between them. Q_OBJECT in a .cpp file needs
// the include of transfer_test.moc at the end.
class TransferTest : public QObject {
    Q_OBJECT
private slots:
    void downloads_into_new_folders_with_their_bindings()
    {
        Bench bench;
        const RemoteNotebook first { "n1", "Praca", "owner" };
        const RemoteNotebook second { "n2", "Praca", "editor" };
        auto a = bench.run(first, bench.documents);
        // The same name and location as the first run but another id, so the second notebook must
        // get a folder of its own, "Praca (2)".
        auto b = bench.run(second, bench.documents);
        QCOMPARE(text(a), std::string());
        QCOMPARE(text(b), std::string());
        QCOMPARE(folder(a).filename(), fs::path("Praca"));
        QCOMPARE(folder(b).filename(), fs::path("Praca (2)"));
        QVERIFY(fs::exists(folder(b) / "Praca.md"));
        // transfer appends the new binding, so the order on disk follows the order of the runs.
        QCOMPARE(bench.bindings(), (std::vector<Binding> { { folder(a), "u1", "n1", "owner" },
                                       { folder(b), "u1", "n2", "editor" } }));
        // With neither a location nor a target this run can succeed only through the saved binding
        // of n1.
        QCOMPARE(text(bench.run(first, std::nullopt)), std::string());
        QCOMPARE(bench.synced.back(), folder(a));
    }

    // Qt Test pairs this slot with the test of the same name by the _data suffix and runs that
    // test once for each row.
    void a_binding_is_reused_only_for_a_real_folder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("reused");
        QTest::newRow("folder") << "folder" << true;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("file") << "file" << false;
        QTest::newRow("link to a folder") << "link" << false;
    }
    void a_binding_is_reused_only_for_a_real_folder()
    {
        QFETCH(QString, kind);
        QFETCH(bool, reused);
        Bench bench;
        const fs::path bound = bench.scratch.root() / "Bound";
        const fs::path real = bench.scratch.root() / "Real";
        fs::create_directories(real);
        if (kind == "folder")
            fs::create_directories(bound);
        else if (kind == "file")
            testing::Scratch::write(bound, "x");
        else if (kind == "link")
            fs::create_directory_symlink(real, bound);
        // The binding is written in all four cases; only what lies at its path differs.
        bench.bind({ { bound, "u1", "n1", "owner" } });
        auto result = bench.run({ "n1", "Praca", "owner" }, bench.documents);
        QCOMPARE(text(result), std::string());
        if (reused) {
            QCOMPARE(folder(result), bound);
        } else {
            // The new folder is expected under the resolved documents path, which differs from the
            // plain one when the temporary root is reached through a link.
            QCOMPARE(folder(result).parent_path(), fs::canonical(bench.documents));
            // The old binding gave way to the new one; the real folder is untouched.
            QCOMPARE(bench.bindings(), (std::vector<Binding> { { folder(result), "u1", "n1", "owner" } }));
            // In the link case this shows that the run did not write through the link.
            QVERIFY(fs::is_empty(real));
        }
    }

    // Four requests that must end before the save and before the replica. The same two bindings
    // serve them all, because a refusal leaves the file as it was.
    void folders_that_belong_elsewhere_are_refused()
    {
        Bench bench;
        const fs::path bound = bench.scratch.root() / "Bound";
        const fs::path other = bench.scratch.root() / "Other";
        fs::create_directories(bound);
        fs::create_directories(other);
        bench.bind({ { bound, "u1", "n1", "owner" }, { other, "u2", "n9", "owner" } });
        const auto before = bench.bindings();
        // Other also belongs to n9, but the check of n1's own binding comes first and decides the
        // sentence.
        QCOMPARE(text(bench.run({ "n1", "Praca", "owner" }, std::nullopt, other)),
                 said("Ten zeszyt ma już inny folder."));
        QCOMPARE(text(bench.run({ "n2", "Dom", "owner" }, std::nullopt, other)),
                 said("Ten folder należy do innego zeszytu."));
        // Here the account is the same, u1, and the notebook id alone makes the folder foreign.
        QCOMPARE(text(bench.run({ "n3", "Dom", "owner" }, std::nullopt, bound)),
                 said("Ten folder należy do innego zeszytu."));
        // n4 has no binding, location or target, so there is nothing to choose a folder from.
        QCOMPARE(text(bench.run({ "n4", "Dom", "owner" }, std::nullopt)), said("Wybierz folder"));
        QCOMPARE(bench.bindings(), before);
        QVERIFY(bench.synced.empty());
    }

    void a_run_with_changes_left_keeps_its_folder_for_the_retry()
    {
        Bench bench;
        bench.pending = 2;
        const RemoteNotebook notebook { "n1", "Praca", "owner" };
        // The fake fills the folder and reports 2 pending changes, so transfer answers with a
        // sentence although the binding is saved.
        QCOMPARE(text(bench.run(notebook, bench.documents)),
                 said("Pozostały zmiany do synchronizacji. Spróbuj ponownie."));
        QCOMPARE(bench.bindings().size(), std::size_t(1));
        const fs::path kept = bench.bindings()[0].root;
        bench.pending = 0;
        // The location is passed again, yet the binding wins. A fresh allocation would give a
        // second folder or a second binding.
        QCOMPARE(folder(bench.run(notebook, bench.documents)), kept);
        QCOMPARE(bench.bindings().size(), std::size_t(1));

        // A replica failure passes its sentence on, the binding stays.
        bench.refusal = said("Trwa już synchronizacja tego zeszytu. Poczekaj na jej zakończenie.");
        QCOMPARE(text(bench.run(notebook, bench.documents)), *bench.refusal);
        QCOMPARE(bench.bindings()[0].root, kept);
    }

    // The binding is first saved with the listed role, editor, then saved again as viewer once the
    // report arrives.
    void the_reported_role_is_written_back()
    {
        Bench bench;
        bench.reported_role = "viewer";
        auto result = bench.run({ "n1", "Praca", "editor" }, bench.documents);
        QCOMPARE(bench.bindings(), (std::vector<Binding> { { folder(result), "u1", "n1", "viewer" } }));
    }

    void an_unreadable_sync_file_stops_before_anything()
    {
        Bench bench;
        // The JSON is cut off inside its array, so the load fails before a folder is allocated.
        testing::Scratch::write(bench.config / "sync.json", "{\"bindings\":[");
        // Only the presence of a sentence is checked, because its wording comes from the loader.
        QVERIFY(!text(bench.run({ "n1", "Praca", "owner" }, bench.documents)).empty());
        QVERIFY(!fs::exists(bench.documents));
        QVERIFY(bench.synced.empty());
    }
};


// The real replica against the loopback server: an upload from one
// configuration folder, the download of it into another.
class TransferOverServerTest : public QObject {
    Q_OBJECT
private slots:
    void an_upload_comes_down_on_another_computer()
    {
        locale::set(false);
        auto server = tavrik_sync::testing::Server::start();
        const std::string email = "ala@example.com";
        const Account ala { server->url(), server->session_for(email), server->user_id(email), email,
            server->add_device(email, "Tavrik (linux) test") };
        const std::string remote = server->add_notebook(email, "Notatki");
        const RemoteNotebook notebook { remote, "Notatki", "owner" };

        testing::Scratch here;
        const fs::path root = here.notebook("Notatki", { { "Plan.md", "# Plan\n\n- [ ] chleb\n" } });
        // No sync.json is written beforehand, so this transfer starts without bindings. The target
        // is the existing folder, which makes the run an upload.
        auto uploaded = transfer(here.root() / "config", ala, notebook, std::nullopt, root);
        QCOMPARE(text(uploaded), std::string());
        // A non-empty log shows that the run reached the server and did not merely succeed
        // locally.
        QVERIFY(!server->sync_log(remote).empty());
        QVERIFY(fs::exists(sync::journal_path(here.root() / "config", ala.user_id, remote, folder(uploaded))));

        testing::Scratch there;
        // The same user with a session and a device of its own, as a second computer would have.
        const Account again { server->url(), server->session_for(email), ala.user_id, email,
            server->add_device(email, "Tavrik (linux) other") };
        auto downloaded = transfer(there.root() / "config", again, notebook, there.root() / "Documents" / "Tavrik",
                                   std::nullopt);
        QCOMPARE(text(downloaded), std::string());
        // Binary mode keeps line endings as they are, so the comparison is byte for byte.
        std::ifstream plan(folder(downloaded) / "Plan.md", std::ios::binary);
        std::stringstream bytes;
        bytes << plan.rdbuf();
        QCOMPARE(bytes.str(), std::string("# Plan\n\n- [ ] chleb\n"));
        // The original is as it was.
        std::ifstream original(root / "Plan.md", std::ios::binary);
        std::stringstream kept;
        kept << original.rdbuf();
        QCOMPARE(kept.str(), std::string("# Plan\n\n- [ ] chleb\n"));

        // A second opener of the same replica is told to wait.
        auto api = tavrik_sync::api::Api::create(again);
        QVERIFY(api.has_value());
        const fs::path state = sync::journal_path(there.root() / "config", again.user_id, remote, folder(downloaded));
        // held must stay alive through the transfer below. That transfer finds the binding of the
        // download, arrives at the same folder and state path, and meets the replica opened here.
        auto held = tavrik_sync::replica::Replica::open(folder(downloaded), state, *api, remote, "owner");
        QVERIFY(held.has_value());
        QCOMPARE(text(transfer(there.root() / "config", again, notebook, there.root() / "Documents" / "Tavrik",
                     std::nullopt)),
                 said("Trwa już synchronizacja tego zeszytu. Poczekaj na jej zakończenie."));
    }
};

namespace {
testing::Registration<TransferTest> transfer_test_registration;
testing::Registration<TransferOverServerTest> over_server;
}

} // namespace tavrik_desktop::workspace::onboarding::restore

#include "transfer_test.moc"
