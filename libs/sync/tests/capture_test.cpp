/*
 * Runs Replica::capture() on a real temporary folder against a test server and mostly judges the
 * result by the state file it leaves. A capture scans the folder, matches what it finds to known
 * entities, edits their Automerge documents, uploads attachments and queues the changes as
 * numbered operations before persisting. Each entity has two documents: disk_doc follows the file
 * on disk, and doc may also hold changes from other devices. Tests usually write files, call
 * capture(), then read the entities back through by_path() or stored(); some alter replica->state
 * by hand in between. The remaining tests call the task header, metadata and chunking functions
 * directly.
 */
#include "tavrik_sync/replica.h"

#include "server.h"
#include "tavrik_automerge/automerge.h"
#include "tavrik_common/digest.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/canvas_replica.h"
#include "tavrik_sync/detail/testing.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrik_sync::replica;
using tavrik_automerge::Document;
using tavrik_automerge::ValueKind;
using tavrik_common::Json;
using tavrik_core::canvas::Board;
using tavrik_core::canvas::Node;
using tavrik_core::canvas::NodeKind;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::testing::Server;
namespace fs = std::filesystem;
using tavrik_sync::testing::read_file;
using tavrik_sync::testing::write_file;

namespace {

std::string board_text(const Board& board) { return board.encode().value(); }

Board one_card_board(std::string text = "hello")
{
    Board board;
    Node card = Node::make(NodeKind::Sticky, 10, 20);
    card.text = std::move(text);
    board.nodes.push_back(std::move(card));
    return board;
}

// What a captured entity's document says, read back from the state file.
struct Seen {
    std::string id;
    // Entries of kind String, such as "kind", "path", "deleted", "hash" and "blob". Flags are
    // words here: "deleted" reads "true" or "false".
    std::map<std::string, std::string> strings;
    // Entries of kind Text, such as a note's "text". An entry of a third kind appears in neither
    // map.
    std::map<std::string, std::string> texts;
};

// Reads file.doc, the full document. To look at disk_doc instead, a caller puts it into the doc of
// a copy, as the test on joining local edits does.
Seen inspect(const std::string& id, const FileReplica& file)
{
    Seen seen { id, {}, {} };
    Document doc = load(file.doc).value();
    for (const std::string& key : doc.keys()) {
        auto value = doc.get(key);
        if (value->kind == ValueKind::String)
            seen.strings[key] = value->string;
        else if (value->kind == ValueKind::Text)
            seen.texts[key] = doc.text(key).value();
    }
    return seen;
}

class Capture : public ::testing::Test {
protected:
    // Builds the whole setting anew for each test: folder, account, device and notebook. The
    // replica is not opened here, so a test can write files, choose a role or pass a lock first.
    void SetUp() override
    {
        char name[] = "/tmp/tavrik-capture-XXXXXX";
        // mkdtemp replaces the X characters in place, so the name has to be a writable array. If
        // it fails, the assertion ends SetUp and GoogleTest does not run the test body.
        ASSERT_NE(::mkdtemp(name), nullptr);
        base = name;
        root = base / "notebook";
        fs::create_directories(root);
        // The state file lies beside the notebook and not inside it, so no scan comes across it.
        state_path = base / "config" / "replicas" / "H.json";
        fs::create_directories(state_path.parent_path());
        Account account;
        account.server = server->url();
        account.token = server->session_for("ada@example.com");
        account.user_id = server->user_id("ada@example.com");
        account.email = "ada@example.com";
        account.device_id = server->add_device("ada@example.com", "Tavrik (linux) test");
        api = std::make_unique<Api>(Api::create(account).value());
        notebook = server->add_notebook("ada@example.com", "Notes");
    }
    void TearDown() override
    {
        // The replica goes before the folder and the state file it works with.
        replica.reset();
        fs::remove_all(base);
    }

    // Stands for the start of a new sync run. The old replica is destroyed first, so what was
    // changed in its memory and not persisted is gone, and the new one starts from the state file.
    // If opening fails, replica stays null.
    void open(std::string_view role = "editor")
    {
        replica.reset();
        auto opened = Replica::open(root, state_path, *api, notebook, role);
        ASSERT_TRUE(opened) << opened.error();
        replica = std::make_unique<Replica>(std::move(*opened));
    }

    // Opens the replica once, then captures; "ok" or the error text.
    std::string capture()
    {
        // Opens only when there is no replica yet. Later calls reuse the same one, so a role
        // chosen with open() or a state altered by hand stays in force for the next capture.
        if (!replica)
            open();
        auto captured = replica->capture(*api);
        return captured ? std::string("ok") : captured.error().message;
    }

    // Reads the file and not replica->state, so a test sees what a later run would start from.
    State stored() const { return read_state(read_file(state_path)).value(); }

    // Live entities (present on disk) by path.
    std::map<std::string, Seen> by_path() const
    {
        std::map<std::string, Seen> found;
        // An entity whose file is gone has no disk_path and is left out. Should two entities claim
        // one path, emplace keeps the first; contents() further down is the helper that reports
        // such a case.
        for (const auto& [id, file] : stored().files)
            if (file.disk_path)
                found.emplace(*file.disk_path, inspect(id, file));
        return found;
    }

    std::map<std::string, std::string> kinds() const
    {
        std::map<std::string, std::string> found;
        // An entity without a "kind" entry shows as "?", so a comparison fails readably instead of
        // throwing.
        for (const auto& [path, seen] : by_path())
            found[path] = seen.strings.contains("kind") ? seen.strings.at("kind") : "?";
        return found;
    }

    // The board the document of the entity at `path` holds.
    std::string rendered(const std::string& path) const
    {
        // An entity without a disk_path compares unequal to every path, so deleted boards are
        // passed over.
        for (const auto& [id, file] : stored().files)
            if (file.disk_path == path)
                return tavrik_sync::canvas_replica::render(load(file.doc).value()).value();
        return "<none>";
    }

    // Declared first and so destroyed last: the Api and the replica that talk to this server are
    // gone before it is. It is already running when SetUp asks for its address.
    std::unique_ptr<Server> server = Server::start();
    fs::path base;
    fs::path root;
    fs::path state_path;
    std::unique_ptr<Api> api;
    std::string notebook;
    std::unique_ptr<Replica> replica;
};

// Covers the choice of what is taken and of its kind. Dot names are skipped at each level, except
// that named folders inside ".tavrik" are entered. Within those, attachments and images are stored
// as they are, whatever their extension says.
TEST_F(Capture, ScanKeepsHiddenAndPrivateFoldersOutAndGivesEachFileItsKind)
{
    write_file(root / "NOTE.MD", "# Capitals\n");
    write_file(root / "a" / "b.md", "nested\n");
    write_file(root / "a" / ".hidden.md", "no");
    write_file(root / "a" / ".dir" / "c.md", "no");
    write_file(root / ".hidden" / "d.md", "no");
    write_file(root / ".tavrik" / "trash" / "t.md", "no");
    write_file(root / ".tavrik" / "history" / "h.md", "no");
    write_file(root / ".tavrik" / "drafts" / "d.md", "no");
    write_file(root / ".tavrik" / "task-history" / "x.md", "no");
    write_file(root / ".tavrik" / "state.json", "{}");
    write_file(root / ".tavrik" / "images" / "a.png", "\x89PNG");
    write_file(root / ".tavrik" / "images" / ".thumb.png", "no");
    write_file(root / ".tavrik" / "tasks" / "t.md", "<!-- tavrik:task-file {\"name\":\"Tasks\"} -->\nbody\n");
    write_file(root / ".tavrik" / "attachments" / "x.md", "# stored as is\n");
    // The line resembles a task header but carries no JSON object, so the file stays an ordinary
    // "text" note although it lies among the tasks.
    write_file(root / ".tavrik" / "tasks" / "short.md", "<!-- tavrik:task-file -->\nbody");
    write_file(root / ".tavrik" / "attachments" / "y.canvas", board_text(one_card_board()));
    write_file(root / "b.CaNvAs", board_text(one_card_board()));
    write_file(root / "picture.jpg", "jpeg bytes");
    fs::create_directories(root / "empty folder");

    ASSERT_EQ(capture(), "ok");
    // "a" and "empty folder" are entities of their own, while ".tavrik" and its subfolders are not
    // listed. A board has the kind "text" like a note; only its "canvas:base" entry tells the two
    // apart, which is checked next.
    const std::map<std::string, std::string> expected {
        { ".tavrik/attachments/x.md", "blob" },
        { ".tavrik/attachments/y.canvas", "blob" },
        { ".tavrik/images/a.png", "blob" },
        { ".tavrik/tasks/short.md", "text" },
        { ".tavrik/tasks/t.md", "task" },
        { "NOTE.MD", "text" },
        { "a", "directory" },
        { "a/b.md", "text" },
        { "b.CaNvAs", "text" },
        { "empty folder", "directory" },
        { "picture.jpg", "blob" },
    };
    EXPECT_EQ(kinds(), expected);
    const auto seen = by_path();
    EXPECT_TRUE(seen.at("b.CaNvAs").strings.contains("canvas:base"));
    EXPECT_FALSE(seen.at(".tavrik/attachments/y.canvas").strings.contains("canvas:base"));
    EXPECT_EQ(seen.at("NOTE.MD").texts.at("text"), "# Capitals\n");
    // The header line is not part of the task's text. Its fields go into "meta:" entries as JSON,
    // hence the quotation marks around the name.
    EXPECT_EQ(seen.at(".tavrik/tasks/t.md").texts.at("text"), "body\n");
    EXPECT_EQ(seen.at(".tavrik/tasks/t.md").strings.at("meta:name"), "\"Tasks\"");
    EXPECT_EQ(server->attachment(seen.at(".tavrik/images/a.png").strings.at("blob")), "\x89PNG");
}

TEST_F(Capture, ScanRefusesWhatCannotBeSynchronisedAndRecordsNothing)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    // A name that is not UTF-8 is refused even when its leading dot would have hidden it, so names
    // are checked before hidden ones are skipped. The oversized file comes from a comma
    // expression: write_file creates it empty, then resize_file stretches it to one byte over the
    // limit without any data being written.
    const std::vector<Case> cases {
        { "private folder as a file", [](const fs::path& r) { write_file(r / ".tavrik", "x"); },
            "Invalid private notebook directory" },
        { "private folder as a link",
            [](const fs::path& r) {
                fs::create_directories(r / "elsewhere");
                fs::create_directory_symlink(r / "elsewhere", r / ".tavrik");
            },
            "Invalid private notebook directory" },
        { "link at the root",
            [](const fs::path& r) {
                write_file(r / "target.md", "t");
                fs::create_symlink(r / "target.md", r / "link");
            },
            "Remove the symbolic link before enabling sync: link" },
        { "link in a folder",
            [](const fs::path& r) {
                fs::create_directories(r / "sub");
                fs::create_symlink("/tmp", r / "sub" / "away");
            },
            "Remove the symbolic link before enabling sync: sub/away" },
        { "link among attachments",
            [](const fs::path& r) {
                fs::create_directories(r / ".tavrik" / "attachments");
                fs::create_symlink("/etc/hostname", r / ".tavrik" / "attachments" / "a.bin");
            },
            "Remove the symbolic link before enabling sync: .tavrik/attachments/a.bin" },
        { "name not UTF-8", [](const fs::path& r) { write_file(r / "\xff.md", "x"); }, "Sync needs UTF-8 file names" },
        { "hidden name not UTF-8", [](const fs::path& r) { write_file(r / ".\xfe", "x"); },
            "Sync needs UTF-8 file names" },
        { "name the server cannot hold", [](const fs::path& r) { write_file(r / "a:b.md", "x"); },
            "Invalid synchronized path" },
        { "pipe", [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "pipe").c_str(), 0644), 0); },
            "Sync supports regular files up to 100 MiB" },
        { "file over 100 MiB",
            [](const fs::path& r) { fs::resize_file((write_file(r / "big.bin", ""), r / "big.bin"), MAX_FILE_SIZE + 1); },
            "Sync supports regular files up to 100 MiB" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        // An acceptable file lies beside each bad entry. Since the state stays empty even so, the
        // scan must have refused the folder before any entity was recorded.
        write_file(root / "kept.md", "kept");
        c.make(root);
        open();
        // Read after open(), so the comparison covers what capture() does and not what opening may
        // write.
        const std::string before = read_file(state_path);
        EXPECT_EQ(capture(), c.error);
        EXPECT_EQ(read_file(state_path), before);
        EXPECT_TRUE(replica->state.files.empty());
    }
}

// The counterpart to the refusals above: a link matters only where the scan would take it. A
// hidden link and a link in the place of ".tavrik/trash" are both passed over, and a file of
// exactly MAX_FILE_SIZE is still accepted, so the limit is inclusive.
TEST_F(Capture, HiddenLinksAreSkippedAndAFileOfExactlyTheLimitIsTaken)
{
    fs::create_symlink("/tmp", root / ".hidden-link");
    fs::create_directories(root / ".tavrik");
    fs::create_symlink("/tmp", root / ".tavrik" / "trash");
    write_file(root / "big.bin", "");
    fs::resize_file(root / "big.bin", MAX_FILE_SIZE);
    ASSERT_EQ(capture(), "ok");
    const auto seen = by_path();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.begin()->first, "big.bin");
    EXPECT_EQ(server->attachment(seen.begin()->second.strings.at("blob"))->size(), MAX_FILE_SIZE);
}

TEST_F(Capture, RenamesKeepTheEntityOnlyWhenOneVanishedEntryMatches)
{
    write_file(root / "a.md", "alpha\n");
    // The twins have equal content, so once both have vanished nothing tells which of them a new
    // file came from.
    write_file(root / "twin1.md", "same\n");
    write_file(root / "twin2.md", "same\n");
    write_file(root / "edited.md", "before\n");
    fs::create_directories(root / "folder");
    ASSERT_EQ(capture(), "ok");
    const auto first = by_path();
    const State before = stored();

    fs::rename(root / "a.md", root / "renamed.md");
    fs::rename(root / "twin1.md", root / "twin3.md");
    fs::rename(root / "twin2.md", root / "twin4.md");
    // Removed and written again under another name with different content. There is no vanished
    // entry whose content matches, so this cannot count as a rename.
    fs::remove(root / "edited.md");
    write_file(root / "moved.md", "after\n");
    fs::rename(root / "folder", root / "folder2");
    ASSERT_EQ(capture(), "ok");
    const auto second = by_path();
    const State after = stored();

    // An unedited rename: same entity, new path, nothing deleted.
    EXPECT_EQ(second.at("renamed.md").id, first.at("a.md").id);
    EXPECT_EQ(second.at("renamed.md").strings.at("path"), "renamed.md");
    EXPECT_EQ(second.at("renamed.md").strings.at("deleted"), "false");
    // A folder matches any vanished folder.
    EXPECT_EQ(second.at("folder2").id, first.at("folder").id);
    // Two candidates of equal content: both new, both old ones deleted.
    for (const char* twin : { "twin3.md", "twin4.md" }) {
        EXPECT_NE(second.at(twin).id, first.at("twin1.md").id);
        EXPECT_NE(second.at(twin).id, first.at("twin2.md").id);
    }
    // Edited and moved: a new entity, the old one deleted with its last path.
    EXPECT_NE(second.at("moved.md").id, first.at("edited.md").id);
    for (const char* gone : { "twin1.md", "twin2.md", "edited.md" }) {
        SCOPED_TRACE(gone);
        const std::string& id = first.at(gone).id;
        // A deleted entity stays in the state, because its deletion still has to reach other
        // devices. It loses disk_path and disk_hash, while its document keeps the last path beside
        // the "deleted" flag.
        const FileReplica& file = after.files.at(id);
        EXPECT_FALSE(file.disk_path);
        EXPECT_FALSE(file.disk_hash);
        const Seen seen = inspect(id, file);
        EXPECT_EQ(seen.strings.at("deleted"), "true");
        EXPECT_EQ(seen.strings.at("path"), gone);
    }
    // Five entities existed: three single notes or twins, "edited.md" and the folder, with "a.md"
    // among them. The two renames reuse theirs, and "twin3.md", "twin4.md" and "moved.md" add one
    // each, which makes eight.
    EXPECT_EQ(after.files.size(), before.files.size() + 3);
}

TEST_F(Capture, AttachmentsAreUploadedOnceAndEmptyFilesNever)
{
    write_file(root / "empty.txt", "");
    ASSERT_EQ(capture(), "ok");
    auto seen = by_path().at("empty.txt");
    EXPECT_EQ(seen.strings.at("kind"), "blob");
    EXPECT_EQ(seen.strings.at("blob"), "");
    EXPECT_EQ(seen.strings.at("hash"), tavrik_common::sha256_hex(""));
    // The log is still empty after opening and one capture, so the three requests counted below
    // all belong to "paper.pdf".
    EXPECT_TRUE(server->requests().empty());

    const std::string bytes = "%PDF-1.7 some bytes";
    write_file(root / "paper.pdf", bytes);
    ASSERT_EQ(capture(), "ok");
    seen = by_path().at("paper.pdf");
    const auto log = server->requests();
    // One upload takes three steps: announce the attachment, send its bytes, then complete it
    // under the id that the document records as "blob". The second capture sends nothing for
    // "empty.txt".
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method + " " + log[0].target, "POST /notebooks/" + notebook + "/attachments");
    EXPECT_EQ(log[1].method, "PUT");
    EXPECT_EQ(log[2].method + " " + log[2].target,
        "POST /notebooks/" + notebook + "/attachments/" + seen.strings.at("blob") + "/complete");
    EXPECT_EQ(seen.strings.at("hash"), tavrik_common::sha256_hex(bytes));
    EXPECT_EQ(server->attachment(seen.strings.at("blob")), bytes);
}

TEST_F(Capture, RefusalsLeaveTheStateAsItWas)
{
    // A note that is not UTF-8 ends the run with its path.
    write_file(root / "a.md", "caf\xe9");
    EXPECT_EQ(capture(), "Invalid UTF-8 Markdown: a.md");
    fs::remove(root / "a.md");

    // A pending write: nothing is read.
    write_file(root / "note.md", "text");
    ASSERT_EQ(capture(), "ok");
    // An intent stands for a write to disk that was begun and not finished. It is planted by hand
    // and persisted, so that the file read next is the one capture() must leave alone.
    replica->state.files.begin()->second.intent = Intent { {}, "", std::nullopt, std::nullopt };
    ASSERT_TRUE(replica->persist());
    const std::string with_intent = read_file(state_path);
    // Makes listing a directory fail. Since capture() still answers with the message about pending
    // writes and not with an I/O error, it must check for intents before it looks at the folder.
    tavrik_platform::ScopedFault no_listing(tavrik_platform::FaultPoint::ListDirectory, EIO);
    EXPECT_EQ(capture(), "Finish pending sync writes first");
    EXPECT_EQ(read_file(state_path), with_intent);
}

// Unlike a refusal by the scan, a failure while files are being read keeps the work done so far.
// "a.md" comes before "b.md", so its entity and operations are already complete and are persisted
// although the run ends in an error.
TEST_F(Capture, ARunThatFailsPartWayKeepsTheEntitiesBeforeTheFailure)
{
    write_file(root / "a.md", "fine");
    write_file(root / "b.md", "caf\xe9");
    EXPECT_EQ(capture(), "Invalid UTF-8 Markdown: b.md");
    const State state = stored();
    ASSERT_EQ(state.files.size(), 1u);
    EXPECT_EQ(state.files.begin()->second.disk_path, "a.md");
    EXPECT_FALSE(state.pending.empty());
    // Nothing has been sent yet, so each number given out still belongs to an operation in the
    // queue. A difference would mean a number used without an operation or the reverse.
    EXPECT_EQ(state.sequence, state.pending.size());
    for (const Operation& operation : state.pending)
        EXPECT_EQ(operation.payload["entity"], state.files.begin()->first);
    // The memory of the run matches what was persisted.
    EXPECT_EQ(replica->state.pending, state.pending);
    // If memory and file differed here, the next capture by the same replica would build on
    // something other than what a restart would read.
    EXPECT_EQ(replica->state.files, state.files);
}

// The process-wide notebook lock as the desktop's adapter behaves.
class FakeLocalIo : public tavrik_common::LocalIo {
public:
    std::mutex mutex;
    // Set by a test to play a holder that failed. The next guard takes the flag over and clears
    // it, so it is reported once.
    bool poisoned = false;
    // Counts how often the lock was taken in total; it does not go down when a guard is released.
    int holds = 0;

    class Hold : public Guard {
    public:
        // Members are initialised in the order of their declaration, so m_lock has the mutex
        // before the flag is read and reset. Swapping the two declarations would touch the flag
        // without the lock.
        explicit Hold(FakeLocalIo& io) : m_lock(io.mutex), m_took_over(std::exchange(io.poisoned, false))
        {
            ++io.holds;
        }
        bool took_over_poisoned() const override { return m_took_over; }

    private:
        std::unique_lock<std::mutex> m_lock;
        bool m_took_over;
    };

    std::unique_ptr<Guard> lock() override { return std::make_unique<Hold>(*this); }
};

TEST_F(Capture, TheNotebookLockIsHeldForTheWalkOnly)
{
    FakeLocalIo io;
    // The replica keeps using the lock it is given here. Calling the fixture's open() instead
    // would replace it with one that knows nothing of this object.
    auto opened = Replica::open_with_local_io(root, state_path, *api, notebook, "editor", &io);
    ASSERT_TRUE(opened) << opened.error();
    replica = std::make_unique<Replica>(std::move(*opened));
    // Opening may take the lock as well, so the count for the capture starts from here.
    const int after_open = io.holds;

    // An upload finds the lock free.
    std::atomic<int> free_during_upload = -1;
    // The handler runs while capture() waits for the reply, so it asks from another thread, where
    // try_lock gives a meaningful answer; this is also why the result is atomic. The value starts
    // at -1, so a final 1 proves both that the route was called and that the lock was free.
    server->add_route("POST", "notebooks/*/attachments", [&](const tavrik_sync::testing::Call&) {
        const bool free = io.mutex.try_lock();
        if (free)
            io.mutex.unlock();
        free_during_upload = free;
        // The error ends the run at the upload, which is all this part needs. It is also why the
        // capture is expected not to be "ok".
        return tavrik_sync::testing::Reply { 500, Json { { "error", "stop here" } } };
    });
    write_file(root / "a.md", "a");
    write_file(root / "f" / "b.md", "b");
    write_file(root / "picture.png", "png");
    EXPECT_NE(capture(), "ok");
    EXPECT_EQ(free_during_upload, 1);
    // One hold covers the whole walk, the nested folder included. Taking the lock again for each
    // folder or for the upload would raise the count further.
    EXPECT_EQ(io.holds, after_open + 1);

    // A lock left by a failed holder fails the run before anything is read.
    io.poisoned = true;
    const std::string before = read_file(state_path);
    EXPECT_EQ(capture(), "Notebook access lock was poisoned");
    EXPECT_EQ(read_file(state_path), before);
    EXPECT_FALSE(io.poisoned);
}

// The first capture runs as an editor so that the viewer has a recorded state to compare the
// folder with. As long as the files match it, a viewer's capture succeeds and writes nothing. One
// edited note turns it into an error, and both the state and the edit stay as they are.
TEST_F(Capture, AViewerCapturesNothingAndRefusesLocalEdits)
{
    write_file(root / "a.md", "one");
    write_file(root / "b.md", "two");
    ASSERT_EQ(capture(), "ok");

    open("viewer");
    const std::string before = read_file(state_path);
    EXPECT_EQ(capture(), "ok");
    EXPECT_EQ(read_file(state_path), before);

    write_file(root / "b.md", "edited");
    EXPECT_EQ(capture(),
        "This notebook is read-only. Local edits have been kept; restore them or make a private copy before syncing.");
    EXPECT_EQ(read_file(state_path), before);
    EXPECT_EQ(read_file(root / "b.md"), "edited");
}

// The folder holds a sample of each kind: notes, a nested one, a task, an attachment and a board.
// An identical state file means that no operation was queued and no document saved differently; an
// equal number of requests means that the picture was not uploaded again.
TEST_F(Capture, ASecondRunOverAnUntouchedFolderChangesNothing)
{
    write_file(root / "a.md", "alpha");
    write_file(root / "f" / "b.md", "beta");
    write_file(root / ".tavrik" / "tasks" / "t.md", "<!-- tavrik:task-file {\"a\":1} -->\nx");
    write_file(root / "pic.png", "png");
    write_file(root / "board.canvas", board_text(one_card_board()));
    ASSERT_EQ(capture(), "ok");
    const std::string before = read_file(state_path);
    const std::size_t requests = server->requests().size();
    ASSERT_EQ(capture(), "ok");
    EXPECT_EQ(read_file(state_path), before);
    EXPECT_EQ(server->requests().size(), requests);
}

TEST_F(Capture, EditsBecomeOperationsWhoseChangesTheDocumentHolds)
{
    write_file(root / "a.md", "first line\n");
    ASSERT_EQ(capture(), "ok");
    write_file(root / "a.md", "first line\nsecond line\n");
    ASSERT_EQ(capture(), "ok");
    const State state = stored();
    ASSERT_EQ(state.files.size(), 1u);
    const auto& [id, file] = *state.files.begin();
    EXPECT_EQ(inspect(id, file).texts.at("text"), "first line\nsecond line\n");
    EXPECT_EQ(state.sequence, state.pending.size());
    Document doc = load(file.doc).value();
    // The two sets are compared both ways: each change in the document must be queued, or other
    // devices would miss it, and each queued change must be in the document. Sets are used because
    // a change cut into several chunks repeats its hash in every operation.
    std::set<std::string> held;
    for (const auto& change : doc.changes_since({}).value())
        held.insert(tavrik_sync::hash(change.bytes()));
    std::set<std::string> queued;
    for (const Operation& operation : state.pending) {
        EXPECT_EQ(operation.payload["entity"], id);
        queued.insert(operation.payload["change"].get<std::string>());
    }
    EXPECT_EQ(queued, held);
    // The edit writes the inserted characters only: "path", "deleted" and
    // "kind" keep the operations that set them, so a concurrent rename or
    // deletion elsewhere wins over this edit.
    const auto last = tavrik_automerge::Change::parse(
        tavrik_common::base64_decode(state.pending.back().payload["data"].get<std::string>()).value())
                          .value();
    // One operation for each inserted character: "second line\n" has 12, all ASCII, so bytes and
    // characters agree. Writing "path", "kind" or "deleted" again, or replacing the text as a
    // whole, would raise the number. The last queued operation can be parsed alone because such a
    // small change fits into one chunk.
    EXPECT_EQ(last.op_count(), std::string("second line\n").size());
}

TEST_F(Capture, LocalEditsJoinWhatTheFullDocumentAlreadyHolds)
{
    write_file(root / "a.md", "one\n");
    ASSERT_EQ(capture(), "ok");
    // A change from another device, in the full document only.
    FileReplica& file = replica->state.files.begin()->second;
    Document doc = load(file.doc).value();
    ASSERT_TRUE(doc.put_str("from elsewhere", "yes"));
    // Only doc receives the foreign entry and disk_doc stays behind. The next edit therefore has
    // to be made against what was on disk and then joined into both documents.
    file.doc = save(doc);
    ASSERT_TRUE(replica->persist());

    write_file(root / "a.md", "one\ntwo\n");
    ASSERT_EQ(capture(), "ok");
    const State state = stored();
    const auto& [id, after] = *state.files.begin();
    const Seen full = inspect(id, after);
    EXPECT_EQ(full.strings.at("from elsewhere"), "yes");
    EXPECT_EQ(full.texts.at("text"), "one\ntwo\n");
    // inspect() reads doc, so disk_doc is moved there in a copy. The local edit must have reached
    // it, whereas the entry from the other device must not have.
    FileReplica disk_only = after;
    disk_only.doc = after.disk_doc;
    const Seen disk = inspect(id, disk_only);
    EXPECT_FALSE(disk.strings.contains("from elsewhere"));
    EXPECT_EQ(disk.texts.at("text"), "one\ntwo\n");
}

// A long note's document stays loaded from one capture to the next, but
// what the state records for the entity decides: a document changed there
// in between (written back from elsewhere) is what the next edit joins, and
// the queued changes with that one make the stored document.
TEST_F(Capture, ALongNoteEditedRunAfterRunJoinsWhatTheStateRecords)
{
    std::string text;
    while (text.size() < 200'000)
        text += "a line of a long note, " + std::to_string(text.size()) + "\n";
    write_file(root / "long.md", text);
    ASSERT_EQ(capture(), "ok");
    // Replaces one character by another, which keeps the length and gives the second capture a
    // very small edit in a large text.
    text[1'000] = '#';
    write_file(root / "long.md", text);
    ASSERT_EQ(capture(), "ok");

    FileReplica& file = replica->state.files.begin()->second;
    Document elsewhere = load(file.disk_doc).value();
    const auto heads = elsewhere.heads();
    ASSERT_TRUE(elsewhere.put_str("from elsewhere", "yes"));
    // This change was put straight into the state and never queued, so the replay at the end must
    // add it from here. Edits made after it depend on it.
    const auto remote = elsewhere.changes_since(heads).value();
    // Changes the state in memory under the replica's feet. The document left loaded by the
    // capture before no longer matches it and must not be the one that the next edit is built on.
    file.disk_doc = file.doc = save(elsewhere);

    text[150'000] = '#';
    write_file(root / "long.md", text);
    ASSERT_EQ(capture(), "ok");
    const State state = stored();
    const auto& [id, after] = *state.files.begin();
    Seen seen = inspect(id, after);
    EXPECT_EQ(seen.strings["from elsewhere"], "yes");
    EXPECT_EQ(seen.texts["text"], text);
    EXPECT_EQ(after.disk_doc, after.doc);

    std::vector<tavrik_automerge::Change> changes = remote;
    std::string parts;
    // Puts chunks back together. With a count of 2, index 0 gives 1 < 2 and the loop reads on;
    // index 1 gives 2 < 2, which is false, so the joined bytes are parsed as one change and the
    // buffer is emptied for the next.
    for (const Operation& operation : state.pending) {
        parts += tavrik_common::base64_decode(operation.payload["data"].get<std::string>()).value();
        if (operation.payload["index"].get<std::uint64_t>() + 1 < operation.payload["count"].get<std::uint64_t>())
            continue;
        changes.push_back(tavrik_automerge::Change::parse(parts).value());
        parts.clear();
    }
    Document replayed;
    ASSERT_TRUE(replayed.apply_changes(changes));
    // A change whose predecessors are absent would be listed as missing a dependency. An empty
    // list, with equal heads below, shows that the queue and the foreign change together make up
    // the entire stored document.
    EXPECT_TRUE(replayed.missing_deps().empty());
    EXPECT_EQ(replayed.text("text").value(), text);
    EXPECT_EQ(replayed.heads(), load(after.disk_doc).value().heads());
}

// The changes queued in `pending` from `from` on, each assembled from its chunks.
std::vector<tavrik_automerge::Change> queued_changes(const State& state, std::size_t from = 0)
{
    std::vector<tavrik_automerge::Change> changes;
    std::string parts;
    // `from` must point at the first chunk of a change, since joining starts there with an empty
    // buffer. The size of the queue after a finished capture is such a place.
    for (std::size_t i = from; i < state.pending.size(); ++i) {
        const Json& payload = state.pending[i].payload;
        parts += tavrik_common::base64_decode(payload["data"].get<std::string>()).value();
        if (payload["index"].get<std::uint64_t>() + 1 < payload["count"].get<std::uint64_t>())
            continue;
        changes.push_back(tavrik_automerge::Change::parse(parts).value());
        parts.clear();
    }
    return changes;
}

// Each sync run opens the replica afresh; the document a long note's last
// capture left loaded is what the next run edits. Whether it comes loaded
// or is loaded from the state, the edit gives the same operations, a peer
// holding the document as it was gets the new text from them, and the
// stored document is the peer's.
TEST_F(Capture, ALongNoteEditedInTheNextRunGivesTheChangesALoadedDocumentGives)
{
    // Each line mixes characters of one, two, three and four bytes in UTF-8. Byte offsets and
    // character positions drift apart from the first line on, so an edit that confuses them lands
    // in the wrong place.
    std::string base;
    for (int line = 0; base.size() < 100'000; ++line)
        base += "line " + std::to_string(line) + ": caf\u00e9, \u6f22\u5b57 and \U0001F600 in a long note\n";
    // Just behind a line break, so the cut falls between characters and the byte replaced there is
    // the "l" of "line".
    const std::size_t middle = base.find('\n', base.size() / 2) + 1;
    const std::size_t accent = base.find("\u00e9", middle);
    // Also the start of a line, at least 5000 bytes further on. Cutting at two line starts leaves
    // valid UTF-8, without which the capture would refuse the note.
    const std::size_t span_end = base.find('\n', middle + 5'000) + 1;
    struct Case {
        const char* name;
        std::string edited;
    };
    const std::vector<Case> cases {
        { "insert at the start", "X" + base },
        { "replace in the middle", base.substr(0, middle) + "#" + base.substr(middle + 1) },
        { "append at the end", base + "a last line\n" },
        { "a two-byte character becomes a four-byte one",
            base.substr(0, accent) + "\U0001F680" + base.substr(accent + std::string("\u00e9").size()) },
        { "a deletion over many lines", base.substr(0, middle) + base.substr(span_end) },
        { "everything deleted", "" },
    };
    for (const Case& edit : cases) {
        SCOPED_TRACE(edit.name);
        std::map<bool, std::uint64_t> ops; // by whether the document was kept loaded
        for (const bool kept : { true, false }) {
            SCOPED_TRACE(kept ? "kept loaded" : "loaded from the state");
            replica.reset();
            // Both rounds start without a state and with the same base text, so they differ only
            // in whether the document was still loaded.
            fs::remove(state_path);
            write_file(root / "long.md", base);
            open();
            ASSERT_EQ(capture(), "ok");
            const State before = stored();
            ASSERT_EQ(before.files.size(), 1u);

            // A new replica, as in the next sync run. The loaded document outlives the old one
            // because it is kept outside the replica, so the second round has to drop it
            // explicitly.
            open();
            if (!kept)
                tavrik_sync::replica::detail::forget_kept_documents();
            write_file(root / "long.md", edit.edited);
            ASSERT_EQ(capture(), "ok");
            const State after = stored();
            const auto& [id, file] = *after.files.begin();
            EXPECT_EQ(inspect(id, file).texts.at("text"), edit.edited);
            EXPECT_EQ(file.doc, file.disk_doc);

            // Skips what the first capture queued, leaving the changes made by the edit alone.
            const auto changes = queued_changes(after, before.pending.size());
            ASSERT_FALSE(changes.empty());
            for (const auto& change : changes)
                ops[kept] += change.op_count();
            // The peer starts from the document as it was before the edit and receives nothing but
            // the queued changes, just as another device would.
            Document peer = load(before.files.begin()->second.doc).value();
            ASSERT_TRUE(peer.apply_changes(changes));
            EXPECT_TRUE(peer.missing_deps().empty());
            EXPECT_EQ(peer.text("text").value(), edit.edited);
            EXPECT_EQ(peer.heads(), load(file.disk_doc).value().heads());
        }
        // Counts are compared and not bytes, because each round creates its own entity and
        // document. Equal counts show that the kept document does not lead to a larger or
        // different kind of edit.
        EXPECT_EQ(ops[true], ops[false]);
    }
}

// What another run recorded for the entity in between (a peer's change
// written back, say) is what the next run's edit joins, not the document
// the run before left loaded.
TEST_F(Capture, ALongNoteChangedInTheStateBetweenRunsIsLoadedAgain)
{
    std::string text;
    while (text.size() < 100'000)
        text += "a line of a long note, " + std::to_string(text.size()) + "\n";
    write_file(root / "long.md", text);
    ASSERT_EQ(capture(), "ok");

    // A second replica alters and persists the entity and a third one captures. What the first
    // capture left loaded is out of date by then, although nothing told it so; only the recorded
    // state can reveal it.
    open();
    FileReplica& file = replica->state.files.begin()->second;
    Document elsewhere = load(file.disk_doc).value();
    ASSERT_TRUE(elsewhere.put_str("from elsewhere", "yes"));
    file.disk_doc = file.doc = save(elsewhere);
    ASSERT_TRUE(replica->persist());

    open();
    text[50'000] = '#';
    write_file(root / "long.md", text);
    ASSERT_EQ(capture(), "ok");
    const State state = stored();
    const auto& [id, after] = *state.files.begin();
    const Seen seen = inspect(id, after);
    EXPECT_EQ(seen.strings.at("from elsewhere"), "yes");
    EXPECT_EQ(seen.texts.at("text"), text);
    // The entry must be in disk_doc too, since that is the document the edit was made on. Finding
    // it in doc alone would mean that the outdated one had been used.
    EXPECT_EQ(load(after.disk_doc).value().get("from elsewhere")->string, "yes");
}

TEST(TaskHeader, ReadsOnlyAWellFormedFirstLineOfATaskFile)
{
    struct Case {
        const char* path;
        std::string text;
        std::optional<std::string> header; // compact JSON
        std::string body;
    };
    // An absent header means that the file is an ordinary note. The path must name a file below
    // ".tavrik/tasks/" and the JSON must be an object, so "[]" is refused. Behind the header,
    // carriage returns and a single line feed are dropped: "\r\r\n\nrest\n" leaves "\nrest\n",
    // which keeps the blank line in the body.
    const std::vector<Case> cases {
        { ".tavrik/tasks/t.md", "<!-- tavrik:task-file {} -->\r\nbody", "{}", "body" },
        { ".tavrik/tasks/t.md", "<!-- tavrik:task-file {\"a\":[1]} -->", "{\"a\":[1]}", "" },
        { ".tavrik/tasks/t.md", "<!-- tavrik:task-file {} -->\r\r\n\nrest\n", "{}", "\nrest\n" },
        // 25 bytes, prefix and suffix sharing their space: too short.
        { ".tavrik/tasks/t.md", "<!-- tavrik:task-file -->\nbody", std::nullopt, "" },
        { ".tavrik/tasks/t.md", "<!-- tavrik:task-file  -->\nbody", std::nullopt, "" },
        { ".tavrik/tasks/t.md", "<!-- tavrik:task-file [] -->\nbody", std::nullopt, "" },
        { ".tavrik/tasks/t.md", "<!-- tavrik:task-file {bad} -->\nbody", std::nullopt, "" },
        { ".tavrik/tasks/t.md", "text\n<!-- tavrik:task-file {} -->\n", std::nullopt, "" },
        { "tasks/t.md", "<!-- tavrik:task-file {} -->\nbody", std::nullopt, "" },
        { ".tavrik/tasks", "<!-- tavrik:task-file {} -->\nbody", std::nullopt, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = task_header(c.path, c.text);
        ASSERT_EQ(read.has_value(), c.header.has_value());
        if (read) {
            EXPECT_EQ(tavrik_common::write_compact(read->header), *c.header);
            EXPECT_EQ(read->body, c.body);
        }
    }
}

TEST(TaskMetadata, WritesFieldsAndPropertiesAndRemovesStaleKeys)
{
    Document doc;
    ASSERT_TRUE(doc.put_str("meta:old", "1"));
    ASSERT_TRUE(doc.put_str("property:gone", "{}"));
    ASSERT_TRUE(doc.put_str("meta:name", "\"Tasks\""));
    // Has neither the "meta:" nor the "property:" prefix, so the removal of stale keys must leave
    // it alone.
    ASSERT_TRUE(doc.put_str("text", "kept"));
    // Taken after the preparation, so that the changes counted below are those of
    // update_metadata() alone.
    const auto heads = doc.heads();
    const Json header = Json::parse(
        R"({"name":"Tasks","properties":[{"id":"p1","type":"text"},{"id":"p0","options":[1,2]}],"order":3})");
    ASSERT_TRUE(update_metadata(doc, header));
    const std::vector<std::string> keys { "meta:name", "meta:order", "meta:properties", "property:p0", "property:p1",
        "text" };
    EXPECT_EQ(doc.keys(), keys);
    // The entries themselves are listed in sorted order, "p0" before "p1". The order given in the
    // header survives only in this list of ids.
    EXPECT_EQ(doc.get("meta:properties")->string, R"(["p1","p0"])");
    EXPECT_EQ(doc.get("property:p1")->string, R"({"id":"p1","type":"text"})");
    EXPECT_EQ(doc.get("meta:order")->string, "3");
    // "meta:name" held the same text and was not written again.
    auto changes = doc.changes_since(heads).value();
    ASSERT_EQ(changes.size(), 1u);
    // Two removals, "meta:old" and "property:gone", and four writes: "meta:order",
    // "meta:properties", "property:p0" and "property:p1".
    EXPECT_EQ(changes[0].op_count(), 2u + 4u);

    // An absent id, an id that is not a string and a property that is not an object all end in the
    // same message.
    for (const char* bad : { R"({"properties":[{"name":"x"}]})", R"({"properties":[{"id":7}]})",
             R"({"properties":["p"]})" }) {
        SCOPED_TRACE(bad);
        Document other;
        auto written = update_metadata(other, Json::parse(bad));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, "Task property is missing an ID");
    }
}

TEST_F(Capture, TaskFilesWithoutAHeaderFieldLoseTheirStaleKeys)
{
    const fs::path file = root / ".tavrik" / "tasks" / "t.md";
    write_file(file, "<!-- tavrik:task-file {\"name\":\"A\",\"properties\":[{\"id\":\"p\"}]} -->\nbody");
    ASSERT_EQ(capture(), "ok");
    auto seen = by_path().at(".tavrik/tasks/t.md");
    EXPECT_EQ(seen.strings.at("meta:properties"), "[\"p\"]");
    EXPECT_EQ(seen.strings.at("property:p"), "{\"id\":\"p\"}");

    // An empty object is still a header, so the file remains a task while the name, the property
    // list and the property itself disappear. The body is the same as before, so the metadata
    // alone has to bring about the update.
    write_file(file, "<!-- tavrik:task-file {} -->\r\nbody");
    ASSERT_EQ(capture(), "ok");
    seen = by_path().at(".tavrik/tasks/t.md");
    EXPECT_EQ(seen.strings.at("kind"), "task");
    EXPECT_EQ(seen.texts.at("text"), "body");
    for (const auto& [key, value] : seen.strings)
        EXPECT_FALSE(key.starts_with("meta:") || key.starts_with("property:")) << key;

    // The error of update_metadata() comes out of the capture with its wording unchanged.
    write_file(file, "<!-- tavrik:task-file {\"properties\":[{}]} -->\nbody");
    EXPECT_EQ(capture(), "Task property is missing an ID");
}

// A change of exactly `size` bytes, made by one string of the right length.
tavrik_automerge::Change change_of(std::size_t size)
{
    // A change is some bytes longer than the string inside it, so the lengths from size - 200 up
    // to size - 1 are tried in turn. For a size below 200 the subtraction wraps round, the loop
    // does not run and the helper reports a failure.
    for (std::size_t length = size - 200; length < size; ++length) {
        // A new document for each attempt, so that it has exactly one change and nothing from the
        // attempt before counts towards its size.
        Document doc;
        EXPECT_TRUE(doc.put_str("k", std::string(length, 'x')));
        auto changes = doc.changes_since({}).value();
        if (changes.at(0).bytes().size() == size)
            return changes[0];
    }
    ADD_FAILURE() << "no change of " << size << " bytes";
    return Document().changes_since({}).value().at(0);
}

TEST_F(Capture, EnqueueCutsAChangeIntoChunksWithPayloadsInOrder)
{
    open();
    // The smallest change that needs two chunks: the first is full and the second carries a single
    // byte, as checked further down.
    const auto change = change_of(CHUNK_BYTES + 1);
    // The counter holds the last number given out, so the two chunks get 42 and 43 and the counter
    // ends at 43.
    replica->state.sequence = 41;
    ASSERT_TRUE(replica->enqueue("entity-1", change));
    ASSERT_EQ(replica->state.pending.size(), 2u);
    EXPECT_EQ(replica->state.sequence, 43u);
    std::string joined;
    for (std::size_t i = 0; i < 2; ++i) {
        const Operation& operation = replica->state.pending[i];
        EXPECT_EQ(operation.local_sequence, std::to_string(42 + i));
        EXPECT_EQ(operation.operation_id.size(), 36u);
        std::vector<std::string> keys;
        for (const auto& [key, value] : operation.payload.items())
            keys.push_back(key);
        // Compared as a list, so the order of the keys in the payload is part of what is fixed
        // here.
        EXPECT_EQ(keys, (std::vector<std::string> { "v", "engine", "entity", "change", "index", "count", "data" }));
        EXPECT_EQ(operation.payload["v"], 1);
        EXPECT_EQ(operation.payload["engine"], "tavrik-automerge-file");
        EXPECT_EQ(operation.payload["entity"], "entity-1");
        // Both chunks carry the hash of the whole change and not of their own part, which ties
        // them together.
        EXPECT_EQ(operation.payload["change"], tavrik_sync::hash(change.bytes()));
        EXPECT_EQ(operation.payload["index"], i);
        EXPECT_EQ(operation.payload["count"], 2);
        joined += tavrik_common::base64_decode(operation.payload["data"].get<std::string>()).value();
    }
    EXPECT_EQ(tavrik_common::base64_decode(replica->state.pending[1].payload["data"].get<std::string>())->size(), 1u);
    EXPECT_EQ(joined, change.bytes());
    EXPECT_NE(replica->state.pending[0].operation_id, replica->state.pending[1].operation_id);

    // At the end of the counter nothing is queued, not even a first chunk.
    for (std::uint64_t start : { std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max() - 1 }) {
        // At the maximum no number is left, and one below it there is a single one for two chunks.
        // Both must be refused before anything is queued, as half a change could not be put
        // together again.
        replica->state.pending.clear();
        replica->state.sequence = start;
        auto queued = replica->enqueue("entity-1", change);
        ASSERT_FALSE(queued);
        EXPECT_EQ(queued.error().message, "Local sequence exhausted");
        EXPECT_TRUE(replica->state.pending.empty());
        EXPECT_EQ(replica->state.sequence, start);
    }
}

TEST_F(Capture, ABoardStoredAsAnAttachmentIsUpgradedWithTheRightBaseline)
{
    // Stored as an attachment first: not valid yet when captured.
    write_file(root / "same.canvas", "not a board");
    write_file(root / "older.canvas", "not a board either");
    ASSERT_EQ(capture(), "ok");
    EXPECT_EQ(kinds().at("same.canvas"), "blob");

    // The same bytes as the attachment holds: the current board is the base.
    // Make the entity's record hold a board's bytes under its hash, as it
    // would have been had the file been a board another version stored.
    const Board older = one_card_board("older text");
    const Board now = one_card_board("now");
    // Turns an entity stored as a "blob" into one whose attachment really is the given board. The
    // board is uploaded first, so a later capture can download it under the recorded id.
    auto pin_blob = [&](const std::string& path, const Board& board) {
        const std::string bytes = board_text(board);
        auto stored = api->put_blob(notebook, bytes).value();
        for (auto& [id, file] : replica->state.files) {
            if (file.disk_path != path)
                continue;
            Document disk_doc = load(file.disk_doc).value();
            const auto heads = disk_doc.heads();
            ASSERT_TRUE(disk_doc.put_str("hash", stored.checksum));
            ASSERT_TRUE(disk_doc.put_str("blob", stored.id));
            Document doc = load(file.doc).value();
            // The entries are written once, in disk_doc, and the resulting changes applied to doc.
            // Writing them separately in both would create two concurrent changes for the same
            // keys.
            ASSERT_TRUE(doc.apply_changes(disk_doc.changes_since(heads).value()));
            file.doc = save(doc);
            file.disk_doc = save(disk_doc);
            // Decides which way the capture goes. "same.canvas" is written with these very bytes
            // and counts as unchanged, while "older.canvas" gets a different board and counts as
            // edited.
            file.disk_hash = tavrik_sync::hash(bytes);
        }
    };
    pin_blob("same.canvas", now);
    pin_blob("older.canvas", older);
    write_file(root / "same.canvas", board_text(now));
    write_file(root / "older.canvas", board_text(now));
    ASSERT_TRUE(replica->persist());
    // Forgets the uploads made by pin_blob, so that the log shows the requests of the capture
    // alone.
    server->clear_log();
    ASSERT_EQ(capture(), "ok");

    const auto seen = by_path();
    // Unchanged on disk, but upgraded: the baseline is the board itself.
    const Seen& same = seen.at("same.canvas");
    EXPECT_EQ(same.strings.at("kind"), "text");
    EXPECT_EQ(Board::decode(same.strings.at("canvas:base")).value().nodes.at(0).text, "now");
    // The board equals its own baseline, so there is no difference that would need an entry.
    for (const auto& [key, value] : same.strings)
        EXPECT_FALSE(key.starts_with("canvas:field:")) << key;
    // Changed: the attachment's board is downloaded and becomes the baseline.
    const Seen& old = seen.at("older.canvas");
    EXPECT_EQ(Board::decode(old.strings.at("canvas:base")).value().nodes.at(0).text, "older text");
    EXPECT_EQ(rendered("older.canvas"), board_text(now));
    // The older board is no longer on disk, so its only source is the server. A GET request proves
    // that the baseline came from there.
    bool downloaded = false;
    for (const auto& request : server->requests())
        downloaded = downloaded || request.method == "GET";
    EXPECT_TRUE(downloaded);
}

TEST_F(Capture, AnInvalidBoardIsKeptOnceItsDocumentIsACanvas)
{
    write_file(root / "b.canvas", board_text(one_card_board()));
    ASSERT_EQ(capture(), "ok");
    const std::string before = read_file(state_path);
    // JSON cut off in the middle, as a half-written file would be. A file first seen in this
    // condition is stored as an attachment, as in the test before; here the document is already a
    // canvas, so the capture stops and leaves both file and state alone.
    write_file(root / "b.canvas", "{\"nodes\": [");
    EXPECT_EQ(capture(), "The Canvas file is invalid and was kept: b.canvas");
    EXPECT_EQ(read_file(state_path), before);
    EXPECT_EQ(read_file(root / "b.canvas"), "{\"nodes\": [");

    // A removed card shows as "null" entries; the rendered board lacks it.
    Board two = one_card_board("one");
    two.nodes.push_back(Node::make(NodeKind::Text, 300, 0));
    write_file(root / "c.canvas", board_text(two));
    // The invalid board has to go first, or the next capture would stop at it again.
    fs::remove(root / "b.canvas");
    ASSERT_EQ(capture(), "ok");
    two.nodes.pop_back();
    write_file(root / "c.canvas", board_text(two));
    ASSERT_EQ(capture(), "ok");
    EXPECT_EQ(rendered("c.canvas"), board_text(two));
}

// Every live entity as path, kind and text (or board), ids left out.
std::map<std::string, std::string> contents(const State& state)
{
    // Lets two runs be compared that gave the same files different entity ids. For attachments
    // just the kind is shown, as their documents have no "text".
    std::map<std::string, std::string> found;
    for (const auto& [id, file] : state.files) {
        if (!file.disk_path)
            continue;
        const Seen seen = inspect(id, file);
        std::string shown = seen.strings.at("kind");
        if (seen.texts.contains("text"))
            shown += ": " + seen.texts.at("text");
        // A path that occurs twice means that a file was captured as two live entities, which a
        // crash between two runs could otherwise cause unnoticed.
        EXPECT_TRUE(found.emplace(*file.disk_path, shown).second) << "twice: " << *file.disk_path;
    }
    return found;
}

// Every queued change is held by its entity's document.
void expect_pending_held(const State& state)
{
    std::map<std::string, std::set<std::string>> held;
    // The check goes one way: a document may hold more changes than are queued. An entity that is
    // queued but not in the state has an empty set here, so its operations fail the check too.
    for (const auto& [id, file] : state.files)
        for (const auto& change : load(file.doc).value().changes_since({}).value())
            held[id].insert(tavrik_sync::hash(change.bytes()));
    for (const Operation& operation : state.pending) {
        const std::string entity = operation.payload["entity"];
        EXPECT_TRUE(held[entity].contains(operation.payload["change"].get<std::string>())) << entity;
    }
}

TEST_F(Capture, ACrashWhilePersistingLosesNothingTheNextRunCannotCaptureAgain)
{
    // 300 notes spread over ten folders by i % 10. The folders are entities as well, which makes
    // the 310 expected below.
    for (int i = 0; i < 300; ++i)
        write_file(root / ("folder " + std::to_string(i % 10)) / ("note " + std::to_string(i) + ".md"),
            "# Note " + std::to_string(i) + "\n\nbody\n");
    ASSERT_EQ(capture(), "ok");
    const std::map<std::string, std::string> expected = contents(stored());
    ASSERT_EQ(expected.size(), 310u);

    // Persisting after every entity puts a crash between any two of them.
    struct EveryEntity {
        // The interval is a setting of the whole process. Putting it back in the destructor
        // restores it even when a failed assertion leaves the test early, so later tests are not
        // slowed down.
        EveryEntity() { tavrik_sync::replica::detail::set_capture_persist_interval(std::chrono::milliseconds(0)); }
        ~EveryEntity() { tavrik_sync::replica::detail::set_capture_persist_interval(std::chrono::seconds(1)); }
    } every_entity;
    for (int k : { 1, 2, 77, 160, 310, 311 }) {
        SCOPED_TRACE(k);
        replica.reset();
        fs::remove(state_path);
        // Opened before the fault is set, so the renames counted below are those of the capture.
        open();
        {
            // Persisting ends in a rename. The fault lets k - 1 of them through and fails the
            // k-th, so k = 1 loses everything and k = 310 comes near the last entity. If a capture
            // made fewer than 311 renames, the last round would return "ok" and fail the
            // expectation.
            tavrik_platform::ScopedFault crash(tavrik_platform::FaultPoint::Rename, EIO, k - 1);
            EXPECT_NE(capture(), "ok");
        }
        // The process ends with the fault; the next one starts from the file.
        open();
        ASSERT_EQ(capture(), "ok");
        const State state = stored();
        EXPECT_EQ(contents(state), expected);
        expect_pending_held(state);
        // The numbers used by the interrupted run and by the one after it must still match the
        // queue, without a gap or a number given out twice.
        EXPECT_EQ(state.sequence, state.pending.size());
    }
}

} // namespace
