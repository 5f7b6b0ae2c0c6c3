// A replica killed with SIGKILL in the middle of a write-back: at every
// write, flush, rename and folder creation in turn, and at random moments.
// The run happens in a child process (this program re-run with
// TAVRIK_CRASH_CHILD set); the parent checks what the kill left, reopens the
// replica, syncs again and compares with a run that was never interrupted.
#include "tavrik_sync/replica.h"

#include "server.h"
#include "tavrik_automerge/automerge.h"
#include "tavrik_common/digest.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_sync/api.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this. spawn() reads it to hand the child a copy of the
// parent's environment.
extern char** environ;

using namespace tavrik_sync::replica;
using tavrik_automerge::Document;
using tavrik_common::Json;
using tavrik_core::canvas::Board;
using tavrik_core::canvas::Node;
using tavrik_core::canvas::NodeKind;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::testing::Server;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;
namespace fs = std::filesystem;
using tavrik_sync::testing::read_file;
using tavrik_sync::testing::write_file;
using tavrik_sync::testing::tree;

namespace {

// The variable holds the path of a JSON settings file. When it is unset, CrashChild.Run skips
// itself, so an ordinary run of the test program passes over it.
constexpr const char* CHILD = "TAVRIK_CRASH_CHILD";

// A plain byte search, so it finds text that history keeps verbatim.
bool in_history(const fs::path& root, std::string_view text)
{
    for (const char* folder : { "history", "task-history" }) {
        const fs::path history = root / ".tavrik" / folder;
        // recursive_directory_iterator throws on a missing folder, and a replica may have only one
        // of the two, or neither.
        if (!fs::exists(history))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(history))
            if (entry.is_regular_file() && read_file(entry.path()).find(text) != std::string::npos)
                return true;
    }
    return false;
}

// The sync engine's temporary files anywhere below `folder`.
std::vector<std::string> temporaries(const fs::path& folder)
{
    // The folder itself must exist. Directories with the prefix count as well as files.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".tavrik-sync-"))
            found.push_back(entry.path().string());
    return found;
}

// The documents and disk fields of a state, without the parts a run may
// leave differently (operation ids, timing).
std::map<std::string, std::string> documents(const State& state)
{
    std::map<std::string, std::string> found;
    // Keyed by document id, so two states compare equal regardless of the order of their files.
    // "-" stands for an absent field, and the intent suffix makes a file with an unfinished intent
    // differ from the same file without one.
    for (const auto& [id, file] : state.files)
        found[id] = file.doc + "|" + file.disk_path.value_or("-") + "|" + file.disk_hash.value_or("-")
            + (file.intent ? "|intent" : "");
    return found;
}

Board board_with(std::vector<std::string> texts)
{
    Board board;
    float x = 0;
    for (std::string& text : texts) {
        // x grows before it is used: the first card lands at 100, the second at 200, so the cards
        // do not share a position.
        Node card = Node::make(NodeKind::Sticky, x += 100, 20);
        card.text = std::move(text);
        board.nodes.push_back(std::move(card));
    }
    return board;
}

// The child: opens the replica and syncs, killed by itself at the k-th disk
// step when k is given.
TEST(CrashChild, Run)
{
    const char* config = std::getenv(CHILD);
    if (!config)
        GTEST_SKIP() << "run by the crash tests only";
    const Json settings = tavrik_common::parse_json(read_file(config)).value();
    const Account account = Account::from_json(settings["account"]).value();
    // 0 means no kill: the test on k > 0 then fails first and the steps are not even counted.
    const int k = settings["k"].get<int>();
    int steps = 0;
    // One counter serves all four fault points, because each std::function copy keeps a reference
    // to the same steps. With k = 3 the third disk step kills the process, whichever kinds the
    // first two were. SIGKILL cannot be caught, so no destructor or buffered write runs
    // afterwards.
    const auto step = [&]() -> int {
        if (k > 0 && ++steps == k)
            ::raise(SIGKILL);
        return 0;
    };
    // Installed before the replica is opened, so that disk steps taken while opening are counted
    // too. The vector keeps the faults in force to the end of the test, and being declared after
    // steps it is destroyed before the counter the hooks refer to.
    std::vector<std::unique_ptr<ScopedFault>> faults;
    for (FaultPoint point : { FaultPoint::Write, FaultPoint::Sync, FaultPoint::Rename, FaultPoint::MakeDirectory })
        faults.push_back(std::make_unique<ScopedFault>(point, std::function<int()>(step)));
    Api api = Api::create(account).value();
    auto replica = Replica::open(settings["root"].get<std::string>(), settings["state"].get<std::string>(), api,
        settings["notebook"].get<std::string>(), "owner");
    // A failed assertion makes the child exit with a non-zero status, which is how the parent
    // learns that the run itself failed rather than being killed.
    ASSERT_TRUE(replica) << replica.error();
    auto report = replica->sync(api);
    ASSERT_TRUE(report) << report.error();
}

// prepare() runs once per test and fixes the snapshot and the expected results; each round is then
// restore(), spawn(), waitpid and check_after_kill(). The server lives in the parent and stays up
// through the rounds, while the child reaches it by the URL in its account.
class Crash : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/tavrik-crash-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        base = name;
        notebook = server->add_notebook("ada@example.com", "Notes");
        work = base / "work";
        snapshot = base / "snapshot";
        account_a = account("crash a");
        account_b = account("crash b");
    }
    void TearDown() override { fs::remove_all(base); }

    // Each call registers another device for the same user, so it is called once per device and
    // the result is kept. The child gets account_a as JSON and so syncs as the same device as the
    // parent.
    Account account(const std::string& device)
    {
        Account made;
        made.server = server->url();
        made.token = server->session_for("ada@example.com");
        made.user_id = server->user_id("ada@example.com");
        made.email = "ada@example.com";
        made.device_id = server->add_device("ada@example.com", device);
        return made;
    }

    // Opens a new Api and Replica each time, so nothing carries over between calls except the
    // files on disk and what the server holds. Errors come back as text so that a failed
    // comparison with "ok" prints the reason.
    std::string sync(const fs::path& root, const fs::path& state, const Account& account)
    {
        Api api = Api::create(account).value();
        auto replica = Replica::open(root, state, api, notebook, "owner");
        if (!replica)
            return replica.error().message;
        auto report = replica->sync(api);
        return report ? std::string("ok") : report.error().message;
    }

    // Device b makes the old files, a takes them in; b then makes every
    // kind of change, and a snapshot of a's folder and state is kept.
    void prepare()
    {
        const fs::path b = base / "b" / "notebook";
        const fs::path b_state = base / "b" / "state" / "replica.json";
        fs::create_directories(b);
        write_file(b / "edit.md", "old edit\n");
        write_file(b / "move.md", "move me\n");
        write_file(b / "gone.md", "delete me\n");
        write_file(b / ".tavrik" / "tasks" / "t.md", "<!-- tavrik:task-file {\"name\":\"Old\"} -->\n- [ ] a\n");
        write_file(b / "board.canvas", board_with({ "one", "two" }).encode().value());
        write_file(b / "pic.png", std::string("\x89PNG old", 8));
        ASSERT_EQ(sync(b, b_state, account_b), "ok");
        fs::create_directories(work / "notebook");
        ASSERT_EQ(sync(work / "notebook", work / "state" / "replica.json", account_a), "ok");
        // What device a holds before it hears of the changes below: the "old" side of
        // check_after_kill.
        before = tree(work / "notebook");

        write_file(b / "edit.md", "new edit\n");
        write_file(b / "new.md", "new note\n");
        fs::create_directories(b / "moved");
        fs::rename(b / "move.md", b / "moved" / "move.md");
        fs::remove(b / "gone.md");
        write_file(b / ".tavrik" / "tasks" / "t.md", "<!-- tavrik:task-file {\"name\":\"New\"} -->\n- [x] a\n");
        write_file(b / "board.canvas", board_with({ "ONE", "two" }).encode().value());
        // The explicit length is needed because the first byte is zero, where a plain C string
        // would end.
        write_file(b / ".tavrik" / "attachments" / "file.bin", std::string("\0\1\2 new attachment", 19));
        ASSERT_EQ(sync(b, b_state, account_b), "ok");

        // A second document claiming new.md, from a device of its own; its id
        // sorts last, so it is the one placed beside.
        Document claim;
        ASSERT_TRUE(claim.put_str("path", "new.md"));
        ASSERT_TRUE(claim.put_str("kind", "text"));
        ASSERT_TRUE(claim.put_str("deleted", "false"));
        ASSERT_TRUE(claim.put_text_object("text"));
        ASSERT_TRUE(claim.update_text("text", "claimed too\n"));
        const auto change = claim.changes_since({}).value().front();
        Json payload = Json::object();
        payload["v"] = 1;
        payload["engine"] = ENGINE;
        payload["entity"] = "ffffffff-ffff-4fff-bfff-ffffffffffff";
        // The hash is taken over the raw bytes, not over the base64 text sent as data.
        payload["change"] = tavrik_sync::hash(change.bytes());
        payload["index"] = 0;
        payload["count"] = 1;
        payload["data"] = tavrik_common::base64_encode(change.bytes());
        // Goes straight to the server, after b's last sync and before a's next one, so a meets
        // both claims on new.md in the same run.
        server->append_operation(notebook, "device-elsewhere", payload);

        // Must come before the sync below: the snapshot has to hold a replica that still has all
        // of b's changes to take in.
        fs::copy(work, snapshot, fs::copy_options::recursive);
        // The uninterrupted run.
        ASSERT_EQ(sync(work / "notebook", work / "state" / "replica.json", account_a), "ok");
        after = tree(work / "notebook");
        after_documents = documents(read_state(read_file(work / "state" / "replica.json")).value());
        // The name beside carries the first eight characters of the entity id above. These checks
        // guard the reference itself, since every later round is compared with it.
        ASSERT_EQ(after.at("new (conflict ffffffff).md"), "claimed too\n");
        ASSERT_EQ(after.at("moved/move.md"), "move me\n");
        ASSERT_FALSE(after.contains("gone.md"));
    }

    // Rewinds a's folder and state but not the server, which keeps whatever a killed child had
    // already sent. The old tree is removed first because fs::copy reports an error for a file
    // that already exists.
    void restore()
    {
        fs::remove_all(work);
        fs::copy(snapshot, work, fs::copy_options::recursive);
    }

    // Starts the child; its pid.
    pid_t spawn(int k)
    {
        const fs::path config = base / "child.json";
        Json settings = Json::object();
        settings["account"] = account_a.to_json();
        settings["root"] = (work / "notebook").string();
        settings["state"] = (work / "state" / "replica.json").string();
        settings["notebook"] = notebook;
        settings["k"] = k;
        write_file(config, tavrik_common::write_compact(settings));
        // Linux's link to the running binary, which works whatever the current directory or
        // argv[0].
        const std::string program = fs::read_symlink("/proc/self/exe").string();
        // Keeps the child to the one test; without the filter it would run the Crash tests too and
        // spawn children of its own.
        const std::string filter = "--gtest_filter=CrashChild.Run";
        const std::string variable = std::string(CHILD) + "=" + config.string();
        // Holds pointers, not copies: the inherited strings and variable must stay alive until
        // posix_spawn returns. The list has to end in a null pointer.
        std::vector<char*> environment;
        for (char** e = environ; *e; ++e)
            environment.push_back(*e);
        environment.push_back(const_cast<char*>(variable.c_str()));
        environment.push_back(nullptr);
        char* argv[] = { const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Silences the child's standard output; its standard error still shows.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // a pid.
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // What the kill left, then the replay and a second run.
    void check_after_kill(const std::string& label)
    {
        SCOPED_TRACE(label);
        const auto now = tree(work / "notebook");
        std::set<std::string> paths;
        for (const auto& [path, bytes] : before)
            paths.insert(path);
        for (const auto& [path, bytes] : after)
            paths.insert(path);
        for (const auto& [path, bytes] : now) {
            // Leftover temporaries are allowed at this point, at the top or in a subfolder. The
            // sync below has to clear them.
            if (!path.starts_with(".tavrik-sync-") && path.find("/.tavrik-sync-") == std::string::npos) {
                EXPECT_TRUE(paths.contains(path)) << "unexpected " << path;
            }
        }
        for (const std::string& path : paths) {
            const auto is = now.find(path);
            const auto old = before.find(path);
            const auto wanted = after.find(path);
            // A path may be missing only if one side lacks it: gone.md is absent from after and
            // new.md from before, but edit.md is in both and must be there.
            if (is == now.end()) {
                EXPECT_TRUE(old == before.end() || wanted == after.end()) << path << " missing";
                continue;
            }
            // For edit.md that means exactly "old edit\n" or "new edit\n"; a cut-off "new" fails.
            EXPECT_TRUE((old != before.end() && old->second == is->second)
                || (wanted != after.end() && wanted->second == is->second))
                << path << " holds neither its old nor its new bytes";
        }
        // The loop alone would accept losing the file altogether, since each of its two paths is
        // missing from one side.
        EXPECT_TRUE(now.contains("move.md") || now.contains("moved/move.md"));

        // Runs in the parent with no faults installed, starting from the folder and state file the
        // kill left.
        ASSERT_EQ(sync(work / "notebook", work / "state" / "replica.json", account_a), "ok");
        EXPECT_EQ(tree(work / "notebook"), after);
        EXPECT_EQ(documents(read_state(read_file(work / "state" / "replica.json")).value()), after_documents);
        EXPECT_TRUE(in_history(work / "notebook", "old edit"));
        // Searches the state folder as well as the notebook.
        EXPECT_TRUE(temporaries(work).empty());
    }

    std::unique_ptr<Server> server = Server::start();
    fs::path base;
    fs::path work;
    fs::path snapshot;
    std::string notebook;
    Account account_a;
    Account account_b;
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
    std::map<std::string, std::string> after_documents;
};

TEST_F(Crash, AKillAtEveryDiskStepLeavesOldOrNewBytesAndTheNextRunFinishes)
{
    prepare();
    // A failed ASSERT inside prepare() returns from prepare() only, so the test has to stop
    // itself.
    if (HasFatalFailure())
        return;
    // Declared outside the loop because its final value is checked after it. That value is one
    // more than the number of disk steps in the last run.
    int k = 1;
    for (;; ++k) {
        ASSERT_LT(k, 5000) << "the run never completed";
        restore();
        const pid_t pid = spawn(k);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The child exits by itself once k is past its last step: with 30 steps, k = 30 still
        // kills and k = 31 ends the loop.
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the child's run failed at k = " << k;
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        check_after_kill("k = " + std::to_string(k));
        // Stops at the first bad round, counting EXPECT failures too, so that one fault is not
        // reported again for each later k.
        if (HasFailure())
            return;
    }
    // The run has many steps: it writes every kind of change.
    EXPECT_GT(k, 20);
}

TEST_F(Crash, KillsAtRandomMomentsLeaveNothingHalfWritten)
{
    prepare();
    if (HasFatalFailure())
        return;
    // How long an uninterrupted child takes, to aim the kills inside it.
    restore();
    // The time includes starting the process, so some kills may land before the replica is opened.
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    const pid_t whole = spawn(0);
    ASSERT_EQ(::waitpid(whole, &status, 0), whole);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto duration = std::chrono::steady_clock::now() - started;

    // The fixed seed repeats the same fractions of the range, though where a kill lands still
    // depends on timing.
    std::mt19937 random(86);
    std::uniform_int_distribution<std::int64_t> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
    for (int kill = 0; kill < 12; ++kill) {
        restore();
        const pid_t pid = spawn(0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(pid, SIGKILL);
        // The child may have finished before the signal. Until this wait its pid stays reserved,
        // so the kill cannot reach another process.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A clean exit is accepted as well; the checks then run on a completed sync, where they
        // must hold just the same.
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
        check_after_kill("random kill " + std::to_string(kill));
        if (HasFailure())
            return;
    }
}

} // namespace
