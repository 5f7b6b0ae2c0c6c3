/*
 * Exercises Replica on a real temporary notebook folder with a real state file beside it. The
 * replay tests lay out the disk by hand, store a state whose files carry unfinished intents, then
 * open the replica and compare the folder tree and the stored state with the result the intents
 * describe. Others cover the checks made while opening, the two locks and the path rules. Injected
 * faults make chosen file operations fail, which shows that an intent stays on disk until its work
 * has been recorded. A replica holds its lock while it lives, so the scopes and temporaries in
 * these tests matter.
 */
#include "tavrik_sync/replica.h"

#include "tavrik_common/digest.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/history.h"
#include "tavrik_storage/recovery.h"
#include "tavrik_sync/api.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>

using namespace tavrik_sync::replica;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
namespace fs = std::filesystem;
using tavrik_sync::testing::read_file;
using tavrik_sync::testing::write_file;

namespace {

// Compared as text with the stored binding, so the hyphens count: TheStoredBindingMustMatch has
// the same digits without them refused.
constexpr const char* NOTEBOOK_ID = "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f";
// Begins with the full stop because the path comes directly before it in the whole message.
constexpr const char* CHANGED_SUFFIX = ". Restore the previous version or keep a separate copy before retrying.";

// Server, user and device must equal what store() writes into a state file; otherwise every replay
// test would be refused as belonging to another account.
Account account(std::string device = "D")
{
    return { "https://sync.example.com", "token", "U", std::nullopt, std::move(device) };
}

std::string b64(std::string_view bytes) { return tavrik_common::base64_encode(bytes); }

// The process-wide lock as the desktop's adapter behaves: a hold taken after
// a failed holder reports it and clears the mark.
class ReplicaLocalIo : public tavrik_common::LocalIo {
public:
    // Public so that a test can call try_lock() on it and see that an opening has let go of it.
    std::mutex mutex;
    // Set by a test to act as a failed holder. The next hold reads it and resets it in one step,
    // so only that hold reports it.
    bool poisoned = false;
    // Counts the holds taken, including one whose opening then fails. It is raised while the mutex
    // is held.
    int holds = 0;

    class FakeHold : public Guard {
    public:
        // The members are initialised in the order they are declared, so the mutex is already held
        // when the mark is read and cleared. Swapping the declarations of m_lock and m_took_over
        // would let two threads race for the mark.
        explicit FakeHold(ReplicaLocalIo& io) : m_lock(io.mutex), m_took_over(std::exchange(io.poisoned, false))
        {
            ++io.holds;
        }
        bool took_over_poisoned() const override { return m_took_over; }

    private:
        std::unique_lock<std::mutex> m_lock;
        bool m_took_over;
    };

    std::unique_ptr<Guard> lock() override { return std::make_unique<FakeHold>(*this); }
};

// Gives each test its own base folder with the notebook in it and the state path outside the
// notebook, as opening demands.
class Replicas : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp puts the chosen name in place of the X letters.
        char name[] = "/tmp/tavrik-replica-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        base = name;
        root = base / "notebook";
        // Only the notebook is created. The folder for the state file is left out, so that a test
        // can tell whether an opening has made it.
        fs::create_directories(root);
        state_path = base / "config" / "replicas" / "H.json";
        api = std::make_unique<Api>(Api::create(account()).value());
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the links some tests
    // put in the tree are no trouble here.
    void TearDown() override { fs::remove_all(base); }

    // The role defaults to the one store() writes. A null io means that no process-wide lock is
    // taken, as the end of APoisonedLockFailsOneOpeningOnly shows.
    tavrik_sync::Result<Replica> open_replica(std::string_view role = "editor", tavrik_common::LocalIo* io = nullptr) const
    {
        return Replica::open_with_local_io(root, state_path, *api, NOTEBOOK_ID, role, io);
    }

    // A state file of this binding holding `files`.
    void store(std::map<std::string, FileReplica> files) const
    {
        // Writes the file without going through Replica, so a test can begin from a state that a
        // broken-off run would have left behind.
        State state;
        state.binding = { "https://sync.example.com", "U", NOTEBOOK_ID, "editor" };
        state.device_id = "D";
        state.files = std::move(files);
        write_file(state_path, write_state(state));
    }

    // Reads from disk each time, so a check made with it covers what was really saved and not what
    // a replica holds in memory.
    State stored() const { return read_state(read_file(state_path)).value(); }

    // Every file and folder below the root with its content, leaving out the
    // notebook's private history (which repeated archiving may grow).
    std::map<std::string, std::string> tree() const
    {
        std::map<std::string, std::string> found;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const std::string relative = fs::relative(it->path(), root).string();
            // Skips what lies under .tavrik except the tasks. The name .tavrik/tasks itself passes
            // and is recorded, while .tavrik/history and .tavrik/attachments are left out.
            if (relative.starts_with(".tavrik") && !relative.starts_with(".tavrik/tasks")) {
                // The .tavrik folder is not recorded but must still be descended into, or the
                // tasks below it would never be reached. Its other folders are cut off here.
                if (it->is_directory() && relative != ".tavrik")
                    it.disable_recursion_pending();
                continue;
            }
            // Folders get a marker in place of content, so an empty folder left behind or not
            // created also makes two trees differ.
            found[relative] = it->is_directory() ? "<dir>" : read_file(it->path());
        }
        return found;
    }

    fs::path base;
    fs::path root;
    fs::path state_path;
    // Owned by the fixture and passed by reference, so it outlives the replicas opened inside a
    // test body.
    std::unique_ptr<Api> api;
};

// The expected value is the hash the path must hold before the write. Leaving it out describes a
// path that should not exist yet.
Action write_action(std::string path, std::string_view bytes, std::optional<std::string> expected = std::nullopt)
{
    return { std::move(path), std::move(expected), b64(bytes), false };
}
// Having neither bytes nor the folder flag is what makes an action a removal. For a folder, the
// expected value is the word "directory" instead of a hash.
Action remove_action(std::string path, std::optional<std::string> expected)
{
    return { std::move(path), std::move(expected), std::nullopt, false };
}
Action folder_action(std::string path) { return { std::move(path), std::nullopt, std::nullopt, true }; }

// Builds an entity caught between planning and recording. The old path and hash are what the disk
// fields say now; path and hash are what they become once the intent is done. The doc differs from
// the empty disk_doc, so a test can see it being taken over.
FileReplica with_intent(std::vector<Action> actions, std::optional<std::string> path, std::optional<std::string> hash,
    std::optional<std::string> old_path = std::nullopt, std::optional<std::string> old_hash = std::nullopt)
{
    FileReplica file;
    file.doc = "QUJD";
    file.disk_doc = "";
    file.disk_path = std::move(old_path);
    file.disk_hash = std::move(old_hash);
    file.intent = Intent { std::move(actions), "QUJD", std::move(path), std::move(hash) };
    return file;
}

} // namespace

TEST_F(Replicas, OpeningChecksInOrder)
{
    // An ordinary file that serves twice below: as a notebook root that is no folder, and as a
    // parent under which no state folder can be made.
    write_file(base / "file", "x");
    struct Case {
        fs::path root;
        fs::path state;
        const char* id;
        const char* role;
        std::string message;
    };
    // The order of the checks shows in the first row, where both the id and the role are bad and
    // the id is the one reported. "Owner" is refused because roles are compared with their case.
    const Case cases[] = {
        { root, state_path, "not-a-uuid", "Owner", "Invalid notebook ID" },
        { root, state_path, NOTEBOOK_ID, "Owner", "Invalid notebook role" },
        { root, state_path, NOTEBOOK_ID, "", "Invalid notebook role" },
        { base / "file", state_path, NOTEBOOK_ID, "owner", "Notebook must be a directory" },
        { base / "missing", state_path, NOTEBOOK_ID, "owner", "No such file or directory" },
        { root, "H.json", NOTEBOOK_ID, "owner", "Missing sync state directory" },
        { root, base / "file" / "H.json", NOTEBOOK_ID, "owner", "File exists" },
        { root, root / "H.json", NOTEBOOK_ID, "owner", "Sync replica state must be outside the synchronized notebook" },
        { root, root / "deep" / "er" / "H.json", NOTEBOOK_ID, "owner",
            "Sync replica state must be outside the synchronized notebook" },
    };
    for (const auto& c : cases) {
        auto opened = Replica::open(c.root, c.state, *api, c.id, c.role);
        ASSERT_FALSE(opened) << c.message;
        EXPECT_EQ(opened.error().message, c.message);
    }
    // Nothing was locked or written on the way.
    EXPECT_FALSE(fs::exists(state_path.parent_path()));
    // The lock file would stand beside H.json, so a refused state path inside the notebook must
    // not leave one there either.
    EXPECT_FALSE(fs::exists(root / "H.lock"));
    // A sibling whose name starts like the root is outside it.
    auto beside = Replica::open(root, base / "notebook-state" / "H.json", *api, NOTEBOOK_ID, "owner");
    EXPECT_TRUE(beside) << beside.error();
}

TEST_F(Replicas, FirstOpeningCreatesStateAndLockAndHoldsTheLock)
{
    {
        // The inner scope keeps this replica alive while the second opening is tried, and ends its
        // life before the third one.
        auto first = open_replica("owner");
        ASSERT_TRUE(first) << first.error();
        // The replica keeps the resolved path, which differs from the given one wherever a parent
        // folder is a symbolic link.
        EXPECT_EQ(first->root, fs::canonical(root));
        EXPECT_FALSE(first->changed);
        // Pins the file's exact bytes, including the order of the fields and the cursor being text
        // while the sequence is a number. Changing either breaks this check.
        EXPECT_EQ(read_file(state_path),
            std::string(R"({"version":1,"binding":{"server":"https://sync.example.com","user_id":"U","notebook_id":")")
                + NOTEBOOK_ID
                + R"(","role":"owner"},"device_id":"D","cursor":"0","sequence":0,"files":{},"pending":[],)"
                  R"("chunks":{},"published":false})");
        EXPECT_TRUE(fs::exists(state_path.parent_path() / "H.lock"));
        // With an extension it is replaced, as H.json gives H.lock; without one, .lock is added.
        EXPECT_EQ(lock_path(base / "state"), base / "state.lock");

        // Refused although it comes from the same process, so the lock counts for each opening and
        // not for each process.
        auto second = open_replica("owner");
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, "This notebook is already synchronizing");
    }
    auto again = open_replica("owner");
    EXPECT_TRUE(again) << again.error();
}

TEST_F(Replicas, TheStoredBindingMustMatch)
{
    // The result is a temporary that dies at the end of the statement, which frees the lock for
    // the next opening.
    ASSERT_TRUE(open_replica("editor"));
    // The role passed wins and is stored.
    ASSERT_TRUE(open_replica("viewer"));
    EXPECT_EQ(stored().binding.role, "viewer");

    State state = stored();
    // Stores a changed state and expects the refusal to leave the file byte for byte as it was. An
    // ASSERT in here leaves only the lambda, so the cases after a failed one still run.
    const auto refuse = [&](const State& changed, std::string_view id = NOTEBOOK_ID) {
        write_file(state_path, write_state(changed));
        const std::string before = read_file(state_path);
        auto opened = Replica::open(root, state_path, *api, id, "editor");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, "Sync replica belongs to another account, server, notebook or device");
        EXPECT_EQ(read_file(state_path), before);
    };
    // Each case starts from a fresh copy, so exactly one field differs and that field alone must
    // cause the refusal.
    State other = state;
    other.device_id = "D2";
    refuse(other);
    other = state;
    other.version = 2;
    refuse(other);
    other = state;
    other.binding.user_id = "U2";
    refuse(other);
    other = state;
    other.binding.server = "https://sync.example.org";
    refuse(other);
    // The same id without hyphens is another text.
    refuse(state, "6f1c2d3e4b5a4c7d8e9f0a1b2c3d4e5f");

    // A state file that cannot be read must be reported and kept. Replacing it with an empty state
    // would lose the cursor and the unfinished intents.
    write_file(state_path, "{\"version\":1}");
    auto broken = open_replica();
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("missing field `binding`")) << broken.error();
    EXPECT_EQ(read_file(state_path), "{\"version\":1}");
}

TEST_F(Replicas, APoisonedLockFailsOneOpeningOnly)
{
    ReplicaLocalIo io;
    io.poisoned = true;
    auto failed = open_replica("editor", &io);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Notebook access lock was poisoned");
    // Shows that the failed opening gave its hold back. A lock gained by try_lock has to be
    // released by hand before the next opening.
    ASSERT_TRUE(io.mutex.try_lock());
    io.mutex.unlock();
    EXPECT_FALSE(io.poisoned);

    auto next = open_replica("editor", &io);
    ASSERT_TRUE(next) << next.error();
    // One hold for the failed opening and one for this one.
    EXPECT_EQ(io.holds, 2);
    ASSERT_TRUE(io.mutex.try_lock()) << "released before the replica is returned";
    io.mutex.unlock();

    // Without an adapter the call still succeeds, with an empty guard, so callers must not take a
    // null guard for an error.
    auto none = lock_local_io(nullptr);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, nullptr);
}

TEST(ReplicaPaths, ValidatePath)
{
    // 1995 letters plus the five characters of /b.md make 2000, the longest path accepted. The row
    // that puts one more letter in front has 2001 and is refused.
    const std::string long_path = std::string(1995, 'a') + "/b.md";
    struct Case {
        std::string path;
        const char* message; // nullptr: accepted
    };
    // Below .tavrik only files in the tasks, attachments and images folders pass, not the tasks
    // folder itself or a hidden name in it. The name is matched with its case, so .Tavrik counts
    // as just another hidden folder. The row with a zero byte gives its length, since the text
    // would otherwise end at that byte.
    const Case cases[] = {
        { "notes/a.md", nullptr },
        { ".tavrik/tasks/tsk_1.md", nullptr },
        { ".tavrik/attachments/x/y.pdf", nullptr },
        { ".tavrik/images/p.png", nullptr },
        { long_path, nullptr },
        { "", "Invalid synchronized path" },
        { "/a", "Invalid synchronized path" },
        { "a/", "Invalid synchronized path" },
        { "a//b", "Invalid synchronized path" },
        { "./a", "Invalid synchronized path" },
        { "a/../b", "Invalid synchronized path" },
        { "C:x", "Invalid synchronized path" },
        { "a\\b", "Invalid synchronized path" },
        { std::string("a\0b", 3), "Invalid synchronized path" },
        { "a" + long_path, "Invalid synchronized path" },
        { ".tavrik", "Private notebook metadata cannot be synchronized" },
        { ".tavrik/tasks", "Private notebook metadata cannot be synchronized" },
        { ".tavrik/trash/x", "Private notebook metadata cannot be synchronized" },
        { ".tavrik/tasks/.x", "Private notebook metadata cannot be synchronized" },
        { ".git/config", "Hidden paths cannot be synchronized" },
        { "notes/.old.md", "Hidden paths cannot be synchronized" },
        { ".Tavrik/tasks/x.md", "Hidden paths cannot be synchronized" },
    };
    // Guards the sum above, without which the two length rows would no longer sit on either side
    // of the limit.
    ASSERT_EQ(long_path.size(), 2000u);
    for (const auto& c : cases) {
        auto valid = validate_path(c.path);
        if (!c.message) {
            EXPECT_TRUE(valid) << c.path << ": " << valid.error();
        } else {
            ASSERT_FALSE(valid) << c.path;
            EXPECT_EQ(valid.error().message, c.message) << c.path;
        }
    }
}

TEST_F(Replicas, SafePathAndDiskEntry)
{
    EXPECT_EQ(safe_path(root, "a/b/c.md").value(), root / "a" / "b" / "c.md");
    // A path with nothing at it is a success without a value, which callers must tell apart from
    // an error.
    EXPECT_EQ(disk_entry(root, "a/b/c.md").value(), std::nullopt);
    EXPECT_EQ(safe_path(root, "../x").error().message, "Invalid synchronized path");

    fs::create_directories(base / "elsewhere");
    // Here the link is a parent folder in the middle of the path; further down it is the last
    // part. Both have to be refused, since either would lead out of the notebook.
    fs::create_directory_symlink(base / "elsewhere", root / "a");
    EXPECT_EQ(safe_path(root, "a/b/c.md").error().message, "Sync refuses symbolic links");
    write_file(base / "elsewhere" / "n.md", "x");
    fs::create_symlink(base / "elsewhere" / "n.md", root / "link.md");
    EXPECT_EQ(disk_entry(root, "link.md").error().message, "Sync refuses symbolic links");

    fs::create_directories(root / "folder");
    // A folder is reported with no bytes and the flag set, so an empty file and a folder stay
    // distinct.
    EXPECT_EQ(disk_entry(root, "folder").value(), (Disk { "", true }));
    write_file(root / "folder" / "n.md", "text");
    EXPECT_EQ(disk_entry(root, "folder/n.md").value(), (Disk { "text", false }));

    // Sparse files: the limit itself is read, one byte more is refused.
    const fs::path big = root / "big.bin";
    write_file(big, "");
    fs::resize_file(big, MAX_FILE_SIZE);
    {
        // The scope frees the large buffer before the file is grown and looked at again.
        auto largest = disk_entry(root, "big.bin");
        ASSERT_TRUE(largest) << largest.error();
        EXPECT_EQ((*largest)->bytes.size(), MAX_FILE_SIZE);
    }
    fs::resize_file(big, MAX_FILE_SIZE + 1);
    EXPECT_EQ(disk_entry(root, "big.bin").error().message, "Sync supports regular files up to 100 MiB");
    // Opening a pipe for reading normally blocks until a writer comes, so the refusal has to come
    // without waiting for one or this test would hang.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(disk_entry(root, "pipe").error().message, "Sync supports regular files up to 100 MiB");
}

TEST_F(Replicas, ReplayFinishesAnInterruptedMove)
{
    // The new place was written, the old one not yet removed.
    write_file(root / "notes" / "b.md", "moved");
    // Still holds the text its removal expects, so the replay may delete it.
    write_file(root / "notes" / "a.md", "moved");
    const std::string hash = tavrik_sync::hash("moved");
    // The write expects an empty place, yet the file is already there with the target bytes. The
    // replay has to take that as a step already done and not as a clash.
    store({ { "e1",
        with_intent({ write_action("notes/b.md", "moved"), remove_action("notes/a.md", hash) }, "notes/b.md", hash,
            "notes/a.md", hash) } });

    auto replica = open_replica();
    ASSERT_TRUE(replica) << replica.error();
    EXPECT_TRUE(replica->changed);
    // Comparing the whole tree also shows that no temporary file was left behind.
    EXPECT_EQ(tree(), (std::map<std::string, std::string> { { "notes", "<dir>" }, { "notes/b.md", "moved" } }));
    const State state = stored();
    const FileReplica& file = state.files.at("e1");
    EXPECT_EQ(file.intent, std::nullopt);
    EXPECT_EQ(file.disk_path, "notes/b.md");
    EXPECT_EQ(file.disk_hash, hash);
    EXPECT_EQ(file.disk_doc, "QUJD");
    // Memory and disk must agree after a replay, or the next save would bring back the old fields.
    EXPECT_EQ(replica->state, stored());
}

TEST_F(Replicas, ReplayStopsAtAChangedPathAndKeepsTheIntent)
{
    // Neither the expected text "base" nor the new text "remote", so the replay can only take it
    // for someone's edit and must leave it alone.
    write_file(root / "a.md", "the user's edit");
    // The value "h" is no real hash, yet the last opening succeeds, so what decides here is the
    // hash the action expects and not the one in the intent.
    store({ { "e1", with_intent({ write_action("a.md", "remote", tavrik_sync::hash("base")) }, "a.md", "h") },
        { "e2", with_intent({ folder_action("later") }, "later", "directory") } });
    const std::string message = "The file changed during sync and was kept: a.md" + std::string(CHANGED_SUFFIX);
    // Twice, because a stop must leave everything as it found it: the second opening has to meet
    // the same state and give the same message.
    for (int run = 0; run < 2; ++run) {
        auto replica = open_replica();
        ASSERT_FALSE(replica);
        EXPECT_EQ(replica.error().message, message);
        EXPECT_EQ(read_file(root / "a.md"), "the user's edit");
        EXPECT_TRUE(stored().files.at("e1").intent);
        EXPECT_FALSE(fs::exists(root / "later")) << "entities after the stop wait too";
    }
    // Once the path holds what was expected, the replay goes through.
    write_file(root / "a.md", "base");
    auto replica = open_replica();
    ASSERT_TRUE(replica) << replica.error();
    EXPECT_EQ(read_file(root / "a.md"), "remote");
    EXPECT_TRUE(fs::is_directory(root / "later"));
}

TEST_F(Replicas, ReplayFailuresKeepTheIntent)
{
    fs::create_directories(root / "old");
    write_file(root / "old" / "untracked.txt", "mine");
    // Removing a folder works only when it is empty. The untracked file makes it fail, and that
    // failure is what protects files that sync does not know about.
    store({ { "e1", with_intent({ remove_action("old", "directory") }, std::nullopt, std::nullopt, "old", "directory") } });
    auto replica = open_replica();
    ASSERT_FALSE(replica);
    EXPECT_EQ(replica.error().message, "Directory not empty");
    EXPECT_TRUE(stored().files.at("e1").intent);
    EXPECT_EQ(read_file(root / "old" / "untracked.txt"), "mine");

    // Refused paths and bad bytes fail the replay the same way.
    struct Case {
        Action action;
        const char* message;
    };
    // Stored actions are checked again at replay, so a state file cannot make it write outside the
    // notebook or into private folders. The last row has two characters where base64 text comes in
    // groups of four.
    const Case cases[] = {
        { write_action("../x.md", "x"), "Invalid synchronized path" },
        { write_action(".tavrik/history/x.md", "x"), "Private notebook metadata cannot be synchronized" },
        { Action { "x.md", std::nullopt, "QQ", false }, "Invalid base64 text" },
    };
    for (const auto& c : cases) {
        store({ { "e1", with_intent({ c.action }, "x.md", "h") } });
        auto refused = open_replica();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, c.message);
        EXPECT_TRUE(stored().files.at("e1").intent);
    }
}

TEST_F(Replicas, OverwrittenDocumentsAreArchivedFirst)
{
    write_file(root / "n.md", "note before");
    // The mixed-case ending checks that documents are recognised whatever the case of their
    // extension.
    write_file(root / "b.Canvas", "canvas before");
    write_file(root / ".tavrik" / "tasks" / "t.md", "task before");
    write_file(root / ".tavrik" / "attachments" / "f.pdf", "pdf before");
    const auto h = [](std::string_view text) { return tavrik_sync::hash(text); };
    // Covers an overwritten note, a removed canvas, an overwritten task and an overwritten
    // attachment. The first three must leave their old text in the history, while the attachment
    // is replaced without a copy.
    store({ { "e1", with_intent({ write_action("n.md", "note after", h("note before")) }, "n.md", h("note after")) },
        { "e2", with_intent({ remove_action("b.Canvas", h("canvas before")) }, std::nullopt, std::nullopt) },
        { "e3",
            with_intent({ write_action(".tavrik/tasks/t.md", "task after", h("task before")) }, ".tavrik/tasks/t.md",
                h("task after")) },
        { "e4",
            with_intent({ write_action(".tavrik/attachments/f.pdf", "pdf after", h("pdf before")) },
                ".tavrik/attachments/f.pdf", h("pdf after")) } });
    auto replica = open_replica();
    ASSERT_TRUE(replica) << replica.error();

    auto notebook = tavrik_notebook::Notebook::open(root).value();
    // Collects the contents of the saved versions, so the comparisons below check both their
    // number and their text.
    const auto history = [&](const char* path) {
        std::vector<std::string> texts;
        for (const auto& version :
            tavrik_storage::recovery::versions(notebook, tavrik_notebook::path::NotebookPath::make(path).value()).value())
            texts.push_back(read_file(version));
        return texts;
    };
    EXPECT_EQ(history("n.md"), std::vector<std::string> { "note before" });
    EXPECT_EQ(history("b.Canvas"), std::vector<std::string> { "canvas before" });
    // Task versions are kept in a history of their own, found by the task's file name and not by
    // its notebook path.
    auto task_folder = tavrik_storage::recovery::existing_directory(notebook, tavrik_storage::history::Kind::TaskHistory,
        "t.md")
                           .value();
    ASSERT_TRUE(task_folder);
    int task_versions = 0;
    // Counts by content, so the check asks for exactly one copy of the old text whatever else the
    // folder holds.
    for (const auto& entry : fs::directory_iterator(*task_folder))
        if (read_file(entry.path()) == "task before")
            ++task_versions;
    EXPECT_EQ(task_versions, 1);
    EXPECT_EQ(read_file(root / "n.md"), "note after");
    EXPECT_FALSE(fs::exists(root / "b.Canvas"));
    EXPECT_EQ(read_file(root / ".tavrik" / "attachments" / "f.pdf"), "pdf after");
    EXPECT_FALSE(fs::exists(root / ".tavrik" / "history" / "attachments"));
}

TEST_F(Replicas, RecoverOnAnOpenReplica)
{
    auto replica = open_replica();
    ASSERT_TRUE(replica) << replica.error();

    // The disk fields stay until the write that clears the intent succeeds.
    replica->state.files["e1"] = with_intent({ write_action("n.md", "new") }, "n.md", tavrik_sync::hash("new"), "o.md", "h");
    ASSERT_TRUE(replica->persist());
    // A copy of the entity with its intent, which must come through the failed run unchanged both
    // in memory and on disk.
    const FileReplica before = replica->state.files.at("e1");
    {
        // Fail the state file's rename: the notebook file's came first.
        ScopedFault fault(FaultPoint::Rename, EIO, 1);
        auto recovered = replica->recover();
        ASSERT_FALSE(recovered);
        EXPECT_EQ(recovered.error().message, "failed to persist temporary file: Input/output error");
    }
    // The notebook file was already replaced, so the change has to be reported although recover()
    // failed.
    EXPECT_TRUE(replica->changed);
    EXPECT_EQ(read_file(root / "n.md"), "new");
    EXPECT_EQ(replica->state.files.at("e1"), before);
    EXPECT_EQ(stored().files.at("e1"), before);
    // The file already holds the new bytes, so this run has only the recording left to do.
    ASSERT_TRUE(replica->recover());
    EXPECT_EQ(stored().files.at("e1").disk_path, "n.md");
    EXPECT_EQ(stored().files.at("e1").intent, std::nullopt);

    // A notebook folder swapped for a link stops every replay.
    replica->state.files["e2"] = with_intent({ folder_action("f") }, "f", "directory");
    // The content stays reachable through the link, so only a check of the root itself can notice
    // the swap. Without it the folder would be created in the place the link points to.
    const fs::path moved = base / "moved";
    fs::rename(replica->root, moved);
    fs::create_directory_symlink(moved, replica->root);
    auto stopped = replica->recover();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "The synchronized notebook is no longer a directory");
    EXPECT_FALSE(fs::exists(moved / "f"));
}

// Stops the replay at each of its writes, flushes, renames, creations and
// folder creations in turn; the next opening must end where an uninterrupted
// one does.
TEST_F(Replicas, EveryInterruptedReplayFinishesAtTheNextOpening)
{
    const auto h = [](std::string_view text) { return tavrik_sync::hash(text); };
    // Puts back the same starting point before each attempt. The state folder goes too, so nothing
    // of the previous attempt, its lock file included, can affect the next.
    const auto prepare = [&] {
        fs::remove_all(root);
        fs::remove_all(state_path.parent_path());
        write_file(root / "notes" / "old.md", "old text");
        write_file(root / "gone.md", "gone");
        write_file(root / ".tavrik" / "tasks" / "t.md", "task");
        // A map replays in key order, so the letters in front fix the sequence: the move, the new
        // folder, the removal, then the task.
        store({
            { "a-move",
                with_intent({ write_action("moved/deep/new.md", "old text"), remove_action("notes/old.md", h("old text")) },
                    "moved/deep/new.md", h("old text"), "notes/old.md", h("old text")) },
            { "b-folder", with_intent({ folder_action("x/y/z") }, "x/y/z", "directory") },
            { "c-remove", with_intent({ remove_action("gone.md", h("gone")) }, std::nullopt, std::nullopt, "gone.md", h("gone")) },
            { "d-task",
                with_intent({ write_action(".tavrik/tasks/t.md", "task 2", h("task")) }, ".tavrik/tasks/t.md", h("task 2")) },
        });
    };
    prepare();
    // Runs once without faults, to record the tree and state bytes that each broken-off run is
    // measured against.
    ASSERT_TRUE(open_replica());
    const auto expected_tree = tree();
    const std::string expected_state = read_file(state_path);
    EXPECT_EQ(expected_tree.at("moved/deep/new.md"), "old text");
    EXPECT_EQ(expected_tree.count("notes/old.md"), 0u);

    for (FaultPoint point : { FaultPoint::Write, FaultPoint::Sync, FaultPoint::Rename, FaultPoint::Create,
             FaultPoint::MakeDirectory }) {
        // Proves that the fault was really met. Without this count, a kind of call the replay
        // never makes would pass unnoticed.
        int interruptions = 0;
        // The number of calls let through before the fault: 0 hits the first, 3 the fourth.
        for (int skip = 0;; ++skip) {
            // Bounds the loop, which would otherwise run forever if each attempt were interrupted.
            ASSERT_LT(skip, 200) << "the replay never ran out of calls";
            prepare();
            bool interrupted;
            {
                ScopedFault fault(point, EIO, skip);
                // Only this opening runs under the fault, which ends with the scope, so the next
                // one has to finish with what the first left on disk.
                interrupted = !open_replica();
            }
            auto finished = open_replica();
            ASSERT_TRUE(finished) << int(point) << " " << skip << ": " << finished.error();
            EXPECT_EQ(tree(), expected_tree) << int(point) << " " << skip;
            EXPECT_EQ(read_file(state_path), expected_state) << int(point) << " " << skip;
            // An opening that succeeds has run out of calls to break, so a larger skip would add
            // nothing.
            if (!interrupted)
                break;
            ++interruptions;
        }
        EXPECT_GT(interruptions, 0) << int(point);
    }
}
