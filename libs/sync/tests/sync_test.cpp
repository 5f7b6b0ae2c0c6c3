/*
 * Runs the replica's sync engine against an in-process HTTP server and compares what lands on
 * disk, in the state file and in the server's log. The fixture holds one server, one notebook and
 * two devices of the same account, each with its own folder and state file. Remote input comes
 * from the second device's runs, or from documents built in memory, cut into payloads and appended
 * straight to the server's log. Server faults and a hook on file creation break a run at a chosen
 * point; the tests then check what was kept and that a later run completes the work. A replica is
 * dropped before its folder or state file is replaced, and opened again afterwards.
 */
#include "tavrik_sync/replica.h"

#include "server.h"
#include "tavrik_automerge/automerge.h"
#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/detail/testing.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace tavrik_sync::replica;
using tavrik_automerge::Change;
using tavrik_automerge::Document;
using tavrik_common::Json;
using tavrik_core::canvas::Board;
using tavrik_core::canvas::Node;
using tavrik_core::canvas::NodeKind;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::testing::Server;
using tavrik_sync::testing::SyncFault;
namespace fs = std::filesystem;
using tavrik_sync::testing::read_file;
using tavrik_sync::testing::write_file;
using tavrik_sync::testing::tree;
namespace texts = tavrik_sync::texts;

namespace {

// The payloads that carry `change` in parts of `part` bytes.
std::vector<Json> payloads(std::string_view entity, const Change& change, std::size_t part = CHUNK_BYTES)
{
    const std::string_view bytes = change.bytes();
    // Rounds up: 250 bytes in parts of 100 give (250 + 99) / 100 = 3. An empty change still yields
    // one payload, with empty data.
    const std::size_t count = std::max<std::size_t>(1, (bytes.size() + part - 1) / part);
    std::vector<Json> out;
    for (std::size_t index = 0; index < count; ++index) {
        Json payload = Json::object();
        payload["v"] = 1;
        payload["engine"] = ENGINE;
        payload["entity"] = entity;
        // The hash is of the whole change, not of this part, so it is the same in each payload of
        // the change. That is how a receiver knows which parts belong together, and it can check
        // them only once they are joined.
        payload["change"] = tavrik_sync::hash(bytes);
        payload["index"] = index;
        payload["count"] = count;
        // The cut is made before the encoding, so each part decodes on its own. substr stops at
        // the end of the bytes: part 2 of 250 bytes starts at 200 and holds the remaining 50.
        payload["data"] = tavrik_common::base64_encode(bytes.substr(index * part, part));
        out.push_back(std::move(payload));
    }
    return out;
}

// A document another device made: string fields and an optional text.
struct Made {
    std::string entity;
    Document document;
    // In the order they were made, so a change comes after those it depends on. edit() appends
    // here, and pushing a Made sends the whole list.
    std::vector<Change> changes;
};

// Builds a document without any replica, so a test can give it fields that a captured file would
// not have. Fields are written in key order, since std::map iterates sorted.
Made make_document(std::string entity, const std::map<std::string, std::string>& fields,
    std::optional<std::string> text = std::nullopt)
{
    Made made { std::move(entity), Document(), {} };
    for (const auto& [key, value] : fields)
        EXPECT_TRUE(made.document.put_str(key, value));
    // Without `text` the document has no text object at all, which differs from an empty text: a
    // document of kind "text" or "task" is then refused.
    if (text) {
        EXPECT_TRUE(made.document.put_text_object("text"));
        EXPECT_TRUE(made.document.update_text("text", *text));
    }
    // No heads to start from means the whole history is returned.
    made.changes = made.document.changes_since({}).value();
    return made;
}

// A further change of a made document.
Change edit(Made& made, const std::function<void(Document&)>& change)
{
    // Taken before the callback runs, so that changes_since returns just what the callback added.
    // The callback has to amount to exactly one change, because a single one is returned.
    const auto heads = made.document.heads();
    change(made.document);
    auto changes = made.document.changes_since(heads).value();
    EXPECT_EQ(changes.size(), 1u);
    made.changes.push_back(changes.front());
    return changes.front();
}

// One device of the account with its own notebook folder and replica.
struct Peer {
    fs::path root;
    fs::path state_path;
    // The Api belongs to the peer and is passed by reference to the replica when it opens and
    // again for each run.
    std::unique_ptr<Api> api;
    std::unique_ptr<Replica> replica;
    std::string notebook;
    // Only what open() is given. A run takes the role from the server: the owner's report says
    // "owner" although the replica was opened as "editor".
    std::string role = "editor";

    void open()
    {
        // The old replica goes first, so that two of them are never open on the same state file.
        replica.reset();
        auto opened = Replica::open(root, state_path, *api, notebook, role);
        ASSERT_TRUE(opened) << opened.error();
        replica = std::make_unique<Replica>(std::move(*opened));
    }
    // "ok" or the run's error.
    std::string sync()
    {
        // Opened on first use, so a test can still change the notebook, the state path or the
        // files between SetUp and the first run.
        if (!replica)
            open();
        auto report = replica->sync(*api);
        return report ? std::string("ok") : report.error().message;
    }
    std::string state_file() const { return read_file(state_path); }
    // What was persisted, parsed from the file. This can differ from replica->state, the copy in
    // memory, and the tests compare the two on purpose.
    State stored() const { return read_state(state_file()).value(); }
};

// googletest makes a new fixture object for each test, so the server, its log and its faults start
// fresh every time.
class Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        tavrik_sync::replica::detail::set_capture_persist_interval(std::chrono::milliseconds(1000));
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal. The unique name keeps test programs that run at the same time
        // apart.
        char name[] = "/tmp/tavrik-exchange-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        base = name;
        // Comes before the peers, because peer() copies the notebook's id into each of them.
        notebook = server->add_notebook("ada@example.com", "Notes");
        a = peer("a");
        b = peer("b");
    }
    void TearDown() override
    {
        // The replicas go before the folders they work in are removed.
        a.replica.reset();
        b.replica.reset();
        fs::remove_all(base);
    }

    // Each call signs in anew and registers another device, so calling it again with the same name
    // gives a new device of the same account and not the earlier one.
    Peer peer(const std::string& name, const std::string& email = "ada@example.com")
    {
        Peer made;
        made.root = base / name / "notebook";
        fs::create_directories(made.root);
        // Beside the notebook folder and not inside it, so that the state file does not show up in
        // tree() or get captured as a file of the notebook. Only the notebook folder is created
        // here.
        made.state_path = base / name / "config" / "replica.json";
        Account account;
        account.server = server->url();
        account.token = server->session_for(email);
        account.user_id = server->user_id(email);
        account.email = email;
        account.device_id = server->add_device(email, "Tavrik (linux) " + name);
        made.api = std::make_unique<Api>(Api::create(account).value());
        made.notebook = notebook;
        return made;
    }

    // Appends every change of `made` as another device's operations.
    void push(const Made& made, const std::string& device = "device-other")
    {
        for (const Change& change : made.changes)
            push(made.entity, change, device);
    }
    // Goes straight into the server's log, without a request or a replica. The default device id
    // is not one that peer() registered, so the replicas see these operations as someone else's
    // and not as their own echo.
    void push(const std::string& entity, const Change& change, const std::string& device = "device-other")
    {
        for (Json& payload : payloads(entity, change))
            server->append_operation(notebook, device, std::move(payload));
    }

    // The bodies of the sync requests since the log was cleared.
    std::vector<Json> sync_bodies() const
    {
        std::vector<Json> bodies;
        for (const auto& request : server->requests())
            if (request.target == "/sync")
                bodies.push_back(tavrik_common::parse_json(request.body).value());
        return bodies;
    }
    // Counts the requests that ask for an attachment. The bytes themselves travel over "blobs/…"
    // addresses, which are left out, so one download counts once.
    std::size_t downloads() const
    {
        std::size_t count = 0;
        for (const auto& request : server->requests())
            if (request.method == "GET" && request.target.starts_with("/notebooks/")
                && request.target.find("/attachments/") != std::string::npos)
                ++count;
        return count;
    }

    // Declared before the peers and therefore destroyed after them: their Api objects are gone by
    // the time the server stops.
    std::unique_ptr<Server> server = Server::start();
    fs::path base;
    std::string notebook;
    Peer a;
    Peer b;
};

// Entities have to be well-formed UUIDs; one such as "abc" is refused with INVALID_SYNC_ENTITY.
constexpr std::string_view FIRST = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view SECOND = "22222222-2222-4222-8222-222222222222";

TEST_F(Exchange, ANotebookMissingFromTheListStopsBeforeCaptureAndPushesNothing)
{
    // Owned by another user, so it is not among the notebooks that ada's account can see.
    const std::string foreign = server->add_notebook("eve@example.com", "Hers");
    a.notebook = foreign;
    write_file(a.root / "a.md", "mine\n");
    EXPECT_EQ(a.sync(), texts::ACCESS_REMOVED);
    EXPECT_TRUE(sync_bodies().empty());
    // The local file is not in the state, which shows that the access check comes before capture
    // and not just before the push.
    EXPECT_TRUE(a.stored().files.empty());
    EXPECT_TRUE(a.stored().pending.empty());
}

TEST_F(Exchange, RequestsCarryTheirKeysInOrderAndBatchesOfTwenty)
{
    // Each short note becomes one operation, so 25 files need two requests: 20 operations, then 5.
    for (int i = 0; i < 25; ++i)
        write_file(a.root / ("n" + std::to_string(i) + ".md"), "note " + std::to_string(i) + "\n");
    ASSERT_EQ(a.sync(), "ok");
    const std::vector<Json> bodies = sync_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : bodies[0].items())
        keys.push_back(key);
    // The order is compared as well, not just the set of keys.
    EXPECT_EQ(keys, (std::vector<std::string> { "notebook_id", "device_id", "cursor", "operations", "limit" }));
    EXPECT_EQ(bodies[0]["cursor"], "0");
    EXPECT_EQ(bodies[0]["limit"], 200);
    EXPECT_EQ(bodies[0]["device_id"], a.api->account().device_id);
    EXPECT_EQ(bodies[0]["operations"].size(), 20u);
    EXPECT_EQ(bodies[1]["operations"].size(), 5u);
    const State state = a.stored();
    EXPECT_TRUE(state.pending.empty());
    EXPECT_TRUE(state.published);
    EXPECT_EQ(state.cursor, "25");
    // Own operations came back and left the sequence where capture had it.
    EXPECT_EQ(state.sequence, 25u);
    // The report is the expected one in every field: the role as the server gives it, the cursor
    // after the 25th operation, nothing pending, and published.
    const SyncReport report = a.replica->report();
    EXPECT_EQ(tavrik_common::write_compact(report.to_json()),
        tavrik_common::write_compact(SyncReport { notebook, "owner", "25", 0, true }.to_json()));
    EXPECT_EQ(server->sync_log(notebook).size(), 25u);

    // An idle run: one request with nothing pushed, and an empty page ends it.
    server->clear_log();
    ASSERT_EQ(a.sync(), "ok");
    ASSERT_EQ(sync_bodies().size(), 1u);
    EXPECT_EQ(sync_bodies()[0]["operations"], Json::array());
    EXPECT_EQ(sync_bodies()[0]["cursor"], "25");
}

TEST_F(Exchange, TheReportReadsBackWhatItWrites)
{
    const SyncReport report { "nb", "viewer", "17", 3, false };
    // Pins the exact text, key order included, for whoever reads the report as JSON.
    EXPECT_EQ(tavrik_common::write_compact(report.to_json()),
        R"({"notebook_id":"nb","role":"viewer","cursor":"17","pending":3,"published":false})");
    EXPECT_EQ(SyncReport::from_json(report.to_json()).value(), report);
    // Wrong values are refused and not converted: neither a negative count nor the word "false" in
    // place of the boolean gives a report.
    Json broken = report.to_json();
    broken["pending"] = -1;
    EXPECT_FALSE(SyncReport::from_json(broken));
    broken = report.to_json();
    broken["published"] = "false";
    EXPECT_FALSE(SyncReport::from_json(broken));
}

TEST_F(Exchange, AViewerPullsWithAnEmptyBatchAndKeepsPendingChangesOtherwise)
{
    Made note = make_document(std::string(FIRST), { { "path", "a.md" }, { "kind", "text" }, { "deleted", "false" } }, "remote\n");
    push(note);
    server->set_role(notebook, "ada@example.com", "viewer");
    // Even an empty batch needs its (empty) acknowledgements.
    server->set_sync_fault(SyncFault::NoAccepted);
    EXPECT_EQ(a.sync(), texts::MISSING_ACKNOWLEDGEMENTS);
    server->set_sync_fault(SyncFault::None);
    // Drops the request of the refused run, so that the one counted below belongs to the good run.
    server->clear_log();
    ASSERT_EQ(a.sync(), "ok");
    ASSERT_EQ(sync_bodies().size(), 1u);
    EXPECT_EQ(sync_bodies()[0]["operations"], Json::array());
    EXPECT_EQ(read_file(a.root / "a.md"), "remote\n");
    EXPECT_EQ(a.replica->report().role, "viewer");

    // Changes captured while still an editor stay queued for a viewer.
    server->set_role(notebook, "ada@example.com", "editor");
    write_file(b.root / "b.md", "local\n");
    // Opened by hand, with the default role "editor", because capture() is called directly here
    // and not through sync(). It queues the change without sending it.
    b.open();
    ASSERT_TRUE(b.replica->capture(*b.api));
    server->set_role(notebook, "ada@example.com", "viewer");
    server->clear_log();
    EXPECT_EQ(b.sync(), texts::VIEWER_PENDING);
    // The run stops before its first sync request, so it does not pull either. Sending an empty
    // batch instead would hide that local changes are stuck.
    EXPECT_TRUE(sync_bodies().empty());
    // The server refuses a viewer's push as well.
    Json body = Json { { "notebook_id", notebook }, { "device_id", b.api->account().device_id }, { "cursor", "0" },
        { "operations", Json::array({ Json { { "operation_id", "x" }, { "local_sequence", "1" }, { "payload", Json::object() } } }) },
        { "limit", 200 } };
    EXPECT_FALSE(b.api->request("POST", "sync", body));
    // Still just the remote note pushed at the start.
    EXPECT_EQ(server->sync_log(notebook).size(), 1u);
    EXPECT_FALSE(b.stored().pending.empty());
    // The new role is persisted although the run ended in an error.
    EXPECT_EQ(b.stored().binding.role, "viewer");
}

TEST_F(Exchange, RefusedPagesLeaveTheStateOfThePreviousCycle)
{
    // 201 operations: the first page of 200 is good, the second refused.
    for (int i = 0; i < 201; ++i) {
        // One small change per document, so each takes one operation and the log ends at sequence
        // 201.
        Made note = make_document(tavrik_common::uuid_v4(),
            { { "path", "n" + std::to_string(i) + ".md" }, { "kind", "text" }, { "deleted", "false" } }, "x\n");
        push(note);
    }
    struct Case {
        SyncFault fault;
        std::string_view text;
    };
    const Case cases[] = {
        { SyncFault::Gap, texts::SEQUENCE_GAP },
        { SyncFault::WrongCursor, texts::INVALID_PAGE_CURSOR },
        { SyncFault::HasMoreText, texts::INVALID_PAGE_CURSOR },
        { SyncFault::NoAccepted, texts::MISSING_ACKNOWLEDGEMENTS },
        { SyncFault::ExtraAccepted, texts::BATCH_NOT_ACKNOWLEDGED },
        { SyncFault::ConflictingChunk, texts::CONFLICTING_CHUNKS },
        { SyncFault::UpperCaseChange, texts::CHANGE_CHECKSUM_MISMATCH },
        { SyncFault::OtherEngine, texts::UNSUPPORTED_OPERATION },
        { SyncFault::FloatVersion, texts::UNSUPPORTED_OPERATION },
        { SyncFault::ServerError, "Sync failed" },
    };
    // Opened before the loop to get the state from before any run; its bytes are put back after
    // each case.
    a.open();
    const std::string initial = a.state_file();
    std::string after_first;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        // One good page first, so the fault hits the second request, the one that would bring
        // operation 201.
        server->set_sync_fault(c.fault, 1);
        const std::string result = a.sync();
        // Searched for and not compared, because the message may hold more than the expected
        // words.
        EXPECT_NE(result.find(c.text), std::string::npos) << result;
        const State state = a.stored();
        // The cursor stays at the end of the good page. Had it moved to 201, the next run would
        // skip an operation that was never taken.
        EXPECT_EQ(state.cursor, "200");
        EXPECT_TRUE(state.chunks.empty());
        // The good first page was kept (and written back no file yet).
        EXPECT_EQ(state.files.size(), 200u);
        EXPECT_FALSE(fs::exists(a.root / "n0.md"));
        // The refused page left memory as the file has it.
        EXPECT_EQ(write_state(a.replica->state), a.state_file());
        // The first case sets the yardstick: whatever the fault, the state left behind has to be
        // the same byte for byte.
        if (after_first.empty())
            after_first = a.state_file();
        EXPECT_EQ(a.state_file(), after_first);
        // Back to the start for the next case.
        a.replica.reset();
        // Written only once the replica is dropped, and read again by open(); otherwise the
        // replica in memory would go on from cursor 200.
        write_file(a.state_path, initial);
        a.open();
    }
    server->set_sync_fault(SyncFault::None);
    // The loop left the state at its start, so this run fetches both pages. n200.md is the file of
    // the 201st operation, the one refused in each case.
    ASSERT_EQ(a.sync(), "ok");
    EXPECT_EQ(read_file(a.root / "n200.md"), "x\n");
}

TEST_F(Exchange, AcknowledgementsMustNameExactlyTheBatch)
{
    write_file(a.root / "a.md", "a\n");
    write_file(a.root / "b.md", "b\n");
    // The server stores the first operation and leaves the second out of its reply. The replica
    // does not settle for the half that was acknowledged: both stay pending and the cursor does
    // not move.
    server->set_sync_fault(SyncFault::MissingAccepted);
    EXPECT_EQ(a.sync(), texts::BATCH_NOT_ACKNOWLEDGED);
    EXPECT_EQ(a.stored().pending.size(), 2u);
    EXPECT_EQ(a.stored().cursor, "0");
    // The retry sends the same ids again; the server keeps each once.
    server->set_sync_fault(SyncFault::None);
    ASSERT_EQ(a.sync(), "ok");
    EXPECT_TRUE(a.stored().pending.empty());
    // Two and not three: the operation stored on the first try is recognised by its id when it
    // comes again. A retry therefore has to reuse the ids and not make new ones.
    EXPECT_EQ(server->sync_log(notebook).size(), 2u);
}

TEST_F(Exchange, ARunStopsAfterTenThousandRequestsAndTheNextResumes)
{
    push(make_document(std::string(FIRST), { { "path", "a.md" }, { "kind", "text" }, { "deleted", "false" } }, "a\n"));
    // Ten thousand flushed persists: on a memory file system when there is
    // one, where a flush costs nothing.
    std::optional<fs::path> memory;
    // When the folder is missing or mkdtemp fails, the state path from SetUp stays in use and the
    // test still holds, only slower.
    if (char name[] = "/dev/shm/tavrik-exchange-XXXXXX"; fs::is_directory("/dev/shm") && ::mkdtemp(name)) {
        memory = name;
        a.state_path = *memory / "replica.json";
    }
    // Each reply claims that one more operation waits, so the run has no natural end and only the
    // limit on requests stops it.
    server->set_sync_fault(SyncFault::EndlessPages);
    EXPECT_EQ(a.sync(), texts::MORE_TO_PROCESS);
    EXPECT_EQ(sync_bodies().size(), 10'000u);
    // What came in is kept; write-back waits for a run that ends.
    EXPECT_EQ(a.stored().cursor, "1");
    EXPECT_FALSE(fs::exists(a.root / "a.md"));
    server->set_sync_fault(SyncFault::None);
    ASSERT_EQ(a.sync(), "ok");
    EXPECT_EQ(read_file(a.root / "a.md"), "a\n");
    // Releases the state file before its folder goes; this folder lies outside `base`, so TearDown
    // does not remove it.
    a.replica.reset();
    if (memory)
        fs::remove_all(*memory);
}

TEST_F(Exchange, PartsOfOneChangeMeetAcrossRunsInAnyOrder)
{
    Made note = make_document(std::string(FIRST), { { "path", "parts.md" }, { "kind", "text" }, { "deleted", "false" } },
        std::string(300, 'p'));
    // The parts below are cut from this single change, so the document has to consist of just one.
    ASSERT_EQ(note.changes.size(), 1u);
    std::vector<Json> parts = payloads(note.entity, note.changes[0], 100);
    // At least three, so that a middle part is still absent after the first and the last have
    // arrived.
    ASSERT_GE(parts.size(), 3u);
    const std::size_t last = parts.size() - 1;
    // The last part on the first page, the first on the second.
    server->append_operation(notebook, "device-other", parts[last]);
    // With the part before them these 199 fill the first page of 200. The two copies of part 0
    // then land on the second page, hence two requests.
    for (int i = 0; i < 199; ++i)
        push(make_document(tavrik_common::uuid_v4(),
            { { "path", "f" + std::to_string(i) + ".md" }, { "kind", "text" }, { "deleted", "false" } }, "f\n"));
    server->append_operation(notebook, "device-other", parts[0]);
    server->append_operation(notebook, "device-other", parts[0]); // the same part again
    ASSERT_EQ(a.sync(), "ok");
    EXPECT_EQ(sync_bodies().size(), 2u);
    // One entry although two different parts have come in: parts are gathered per change. The
    // repeated part does no harm because its data is the same; with other data it would be refused
    // as conflicting.
    EXPECT_EQ(a.stored().chunks.size(), 1u);
    // A change that still lacks parts keeps the notebook from counting as published, although the
    // run itself is "ok".
    EXPECT_FALSE(a.stored().published);
    EXPECT_FALSE(fs::exists(a.root / "parts.md"));
    for (std::size_t i = 1; i < last; ++i)
        server->append_operation(notebook, "device-other", parts[i]);
    ASSERT_EQ(a.sync(), "ok");
    EXPECT_TRUE(a.stored().chunks.empty());
    EXPECT_TRUE(a.stored().published);
    EXPECT_EQ(read_file(a.root / "parts.md"), std::string(300, 'p'));
}

TEST_F(Exchange, AChangeWaitsForItsDependencyAndCompletesWhenItArrives)
{
    Made note = make_document(std::string(FIRST), { { "path", "dep.md" }, { "kind", "text" }, { "deleted", "false" } }, "one\n");
    const Change second = edit(note, [](Document& doc) { ASSERT_TRUE(doc.update_text("text", "one\ntwo\n")); });
    // Only the second change goes out; the first, which it builds on, is held back.
    push(note.entity, second);
    EXPECT_EQ(a.sync(), texts::MISSING_DEPENDENCIES);
    // The operation was taken in although the run reports an error, so it is not fetched again.
    // The change has to be kept in the state until its dependency comes.
    EXPECT_EQ(a.stored().cursor, "1");
    EXPECT_FALSE(fs::exists(a.root / "dep.md"));
    // Gets sequence 2, after the change that depends on it. The text then shows both edits, so the
    // order of arrival does not matter.
    push(note.entity, note.changes[0]);
    ASSERT_EQ(a.sync(), "ok");
    EXPECT_EQ(read_file(a.root / "dep.md"), "one\ntwo\n");
}

// The checks of one incoming operation, each on its own fresh state.
TEST_F(Exchange, IncomingOperationsAreCheckedFieldByField)
{
    Made note = make_document(std::string(FIRST), { { "path", "a.md" }, { "kind", "text" } }, "t");
    // The change is small enough for one payload, index 0 of 1, so a single operation completes
    // it.
    const Json good_payload = payloads(note.entity, note.changes[0]).front();
    // Builds a new operation from the good payload on each call, so what one case spoils does not
    // reach the next.
    const auto operation = [&](const std::function<void(Json&)>& spoil) {
        Json op = Json { { "sequence", "1" }, { "device_id", "device-other" }, { "local_sequence", "1" },
            { "payload", good_payload } };
        spoil(op);
        return op;
    };
    struct Case {
        std::string name;
        std::function<void(Json&)> spoil;
        std::string_view text;
    };
    // An empty text marks a case that is accepted. The limits are met from just outside:
    // 9223372036854775808 is 2^63, one more than a signed 64-bit number holds; a count of 8193 is
    // too many; index 1 is one past the end when the count is 1; sequence 2 leaves a gap after 0.
    const std::vector<Case> cases {
        { "good", [](Json&) {}, "" },
        { "plus sequence", [](Json& op) { op["sequence"] = "+1"; }, "" },
        { "numeric sequence", [](Json& op) { op["sequence"] = 1; }, texts::INVALID_SERVER_SEQUENCE },
        { "signed sequence", [](Json& op) { op["sequence"] = "-1"; }, texts::INVALID_SERVER_SEQUENCE },
        { "huge sequence", [](Json& op) { op["sequence"] = "9223372036854775808"; }, texts::INVALID_SERVER_SEQUENCE },
        { "gap", [](Json& op) { op["sequence"] = "2"; }, texts::SEQUENCE_GAP },
        { "float version", [](Json& op) { op["payload"]["v"] = 1.0; }, texts::UNSUPPORTED_OPERATION },
        { "version 2", [](Json& op) { op["payload"]["v"] = 2; }, texts::UNSUPPORTED_OPERATION },
        { "no engine", [](Json& op) { op["payload"].erase("engine"); }, texts::UNSUPPORTED_OPERATION },
        { "numeric entity", [](Json& op) { op["payload"]["entity"] = 5; }, texts::MALFORMED_OPERATION },
        { "no uuid", [](Json& op) { op["payload"]["entity"] = "abc"; }, texts::INVALID_SYNC_ENTITY },
        { "short hash", [](Json& op) { op["payload"]["change"] = "abc"; }, texts::INVALID_CHANGE_HASH },
        { "no count", [](Json& op) { op["payload"].erase("count"); }, texts::MISSING_CHUNK_COUNT },
        { "negative index", [](Json& op) { op["payload"]["index"] = -1; }, texts::MISSING_CHUNK_INDEX },
        { "zero count", [](Json& op) { op["payload"]["count"] = 0; }, texts::INVALID_CHUNK_BOUNDS },
        { "too many", [](Json& op) { op["payload"]["count"] = 8193; }, texts::INVALID_CHUNK_BOUNDS },
        { "index past", [](Json& op) { op["payload"]["index"] = 1; }, texts::INVALID_CHUNK_BOUNDS },
        { "numeric data", [](Json& op) { op["payload"]["data"] = 7; }, texts::MALFORMED_OPERATION },
        { "upper-case hash", [](Json& op) {
            // Upper-case digits get past the check of the hash's form but not the comparison with
            // the computed one, which is exact. The cast is needed because toupper is undefined
            // for negative char values.
            std::string change = op["payload"]["change"];
            for (char& c : change)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            op["payload"]["change"] = change; }, texts::CHANGE_CHECKSUM_MISMATCH },
        { "other bytes", [](Json& op) { op["payload"]["data"] = tavrik_common::base64_encode("other"); },
            texts::CHANGE_CHECKSUM_MISMATCH },
    };
    a.open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied so that a case does not find the document or the parts left by the one before.
        a.replica->state.files.clear();
        a.replica->state.chunks.clear();
        // The last sequence seen, passed in and moved on by receive(): 0 means that 1 has to come
        // next, and a good operation leaves it at 1.
        std::uint64_t previous = 0;
        auto received = a.replica->receive(operation(c.spoil), previous);
        if (c.text.empty()) {
            ASSERT_TRUE(received) << received.error();
            EXPECT_EQ(previous, 1u);
            // The parts are dropped once the change is complete and applied.
            EXPECT_TRUE(a.replica->state.chunks.empty());
            EXPECT_EQ(load(a.replica->state.files.at(note.entity).doc).value().text("text").value(), "t");
        } else {
            ASSERT_FALSE(received);
            EXPECT_EQ(received.error().message, c.text);
        }
    }

    // An own echo raises the local sequence, never lowers it.
    a.replica->state.chunks.clear();
    // Starts below the echoed 41, so the raise can be seen. Local numbers must not fall back, or a
    // later operation could reuse one already given out.
    a.replica->state.sequence = 3;
    std::uint64_t previous = 0;
    ASSERT_TRUE(a.replica->receive(operation([&](Json& op) {
        op["device_id"] = a.replica->state.device_id;
        op["local_sequence"] = "41";
    }),
        previous));
    EXPECT_EQ(a.replica->state.sequence, 41u);
    // `previous` is 1 by now, so this operation has to be sequence 2. Its local number 7 is lower
    // than 41 and is ignored.
    ASSERT_TRUE(a.replica->receive(operation([&](Json& op) {
        op["sequence"] = "2";
        op["device_id"] = a.replica->state.device_id;
        op["local_sequence"] = "7";
    }),
        previous));
    EXPECT_EQ(a.replica->state.sequence, 41u);
}

// Whether any file below the notebook's private history holds `text`.
bool in_history(const fs::path& root, std::string_view text)
{
    const fs::path history = root / ".tavrik" / "history";
    // The iterator throws on a missing folder, and the history exists only once something has been
    // archived.
    if (!fs::exists(history))
        return false;
    for (const auto& entry : fs::recursive_directory_iterator(history))
        if (entry.is_regular_file() && read_file(entry.path()).find(text) != std::string::npos)
            return true;
    return false;
}

// Runs `action` once, at the n-th temporary file the run creates (the
// state's persists among them): a change made behind the engine's back at a
// chosen moment of a run.
struct AtCreate {
    // Counts from 1. The action runs when `seen` reaches n exactly, so later creations do not
    // repeat it.
    int n;
    std::function<void()> action;
    int seen = 0;
    // Declared last, so it is set up after the fields it uses and removed before they go. It
    // captures `this`, so the object must stay where it was made. Returning 0 injects no error:
    // the file is created as usual.
    tavrik_platform::ScopedFault fault { tavrik_platform::FaultPoint::Create, [this] {
                                            if (++seen == n)
                                                action();
                                            return 0;
                                        } };
};

// Looks a document up by where its file lies on disk, not by the path it claims; the two differ
// for conflict copies. Gives an empty string when there is none.
std::string id_at(const State& state, std::string_view path)
{
    for (const auto& [id, file] : state.files)
        if (file.disk_path == path)
            return id;
    return {};
}

TEST_F(Exchange, LiveDocumentsClaimingOnePathGetConflictCopiesBesideIt)
{
    struct Case {
        std::string claimed;
        std::string copy;
    };
    // The mark is the first eight characters of the copied document's id. It goes before the last
    // extension only, so "x.tar.gz" becomes "x.tar (conflict 22222222).gz", and at the end of a
    // name without one.
    const Case cases[] = {
        { "a.md", "a (conflict 22222222).md" },
        { "README", "README (conflict 22222222)" },
        { "d/x.tar.gz", "d/x.tar (conflict 22222222).gz" },
    };
    int row = 0;
    for (const Case& c : cases) {
        // Changes only the last digit of the ids, so each row has its own pair of documents while
        // the first eight characters, which the copy's name shows, stay the same.
        const std::string tail = "-1111-4111-8111-11111111111" + std::to_string(row++);
        push(make_document("11111111" + tail, { { "path", c.claimed }, { "kind", "text" }, { "deleted", "false" } },
            "first " + c.claimed));
        push(make_document("22222222" + tail, { { "path", c.claimed }, { "kind", "text" }, { "deleted", "false" } },
            "second " + c.claimed));
    }
    ASSERT_EQ(a.sync(), "ok");
    for (const Case& c : cases) {
        EXPECT_EQ(read_file(a.root / c.claimed), "first " + c.claimed);
        EXPECT_EQ(read_file(a.root / c.copy), "second " + c.claimed);
    }
    // The copy is only a place on disk: the document keeps its claim.
    const State state = a.stored();
    const std::string copied = id_at(state, "a (conflict 22222222).md");
    ASSERT_FALSE(copied.empty());
    EXPECT_EQ(value(load(state.files.at(copied).doc).value(), "path").value(), "a.md");
    EXPECT_TRUE(state.published);
}

TEST_F(Exchange, AFolderMovedWithItsNoteLeavesNothingAtTheOldPlace)
{
    write_file(b.root / "A" / "n.md", "inside\n");
    ASSERT_EQ(b.sync(), "ok");
    ASSERT_EQ(a.sync(), "ok");
    ASSERT_EQ(read_file(a.root / "A" / "n.md"), "inside\n");
    // Moved with a plain rename outside the engine, so b's next run has to work out the move from
    // what it finds on disk.
    fs::rename(b.root / "A", b.root / "B");
    ASSERT_EQ(b.sync(), "ok");
    ASSERT_EQ(a.sync(), "ok");
    EXPECT_EQ(read_file(a.root / "B" / "n.md"), "inside\n");
    // The folder has to go too, not just the note that was in it.
    EXPECT_FALSE(fs::exists(a.root / "A"));
    EXPECT_EQ(tree(a.root), tree(b.root));
}

TEST_F(Exchange, ADeletedDocumentNeverWrittenNeedsNoDiskAction)
{
    push(make_document(std::string(FIRST), { { "path", "gone.md" }, { "kind", "text" }, { "deleted", "true" } }, "x"));
    ASSERT_EQ(a.sync(), "ok");
    EXPECT_FALSE(fs::exists(a.root / "gone.md"));
    const FileReplica file = a.stored().files.at(std::string(FIRST));
    // The document counts as settled although no file was written: nothing is planned for the disk
    // and no place on it is recorded. Otherwise each later run would try to delete a file that was
    // never there.
    EXPECT_EQ(file.disk_doc, file.doc);
    EXPECT_FALSE(file.intent);
    EXPECT_FALSE(file.disk_path);
    EXPECT_FALSE(a.replica->changed);
}

TEST_F(Exchange, AnUnchangedAttachmentIsReadFromDiskNotDownloaded)
{
    // The length is given because the bytes hold a zero, at which a plain C string would end.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\x01pixels", 15);
    write_file(a.root / "pic.png", bytes);
    ASSERT_EQ(a.sync(), "ok");
    ASSERT_EQ(b.sync(), "ok");
    EXPECT_EQ(read_file(b.root / "pic.png"), bytes);
    // The one download is b's; a already has the file.
    EXPECT_EQ(downloads(), 1u);

    // Another writer recorded the same checksum in upper case.
    const State state = a.stored();
    const std::string id = id_at(state, "pic.png");
    Document document = load(state.files.at(id).doc).value();
    const auto heads = document.heads();
    std::string upper = value(document, "hash").value().value();
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(document.put_str("hash", upper));
    // Goes in under the picture's own entity, so b receives a changed hash for a file it already
    // has. Compared with regard to case, it would look like new content and be fetched again.
    push(id, document.changes_since(heads).value().front());

    server->clear_log();
    ASSERT_EQ(b.sync(), "ok");
    EXPECT_EQ(downloads(), 0u);
    EXPECT_EQ(read_file(b.root / "pic.png"), bytes);
}

TEST_F(Exchange, FilesChangedBehindTheEngineAreKept)
{
    write_file(b.root / "a.md", "shared\n");
    ASSERT_EQ(b.sync(), "ok");
    ASSERT_EQ(a.sync(), "ok");

    // Edited locally after capture (at the first page's persist), changed
    // remotely.
    write_file(b.root / "a.md", "remote\n");
    write_file(b.root / "c.md", "remote c\n");
    fs::create_directories(b.root / "F");
    ASSERT_EQ(b.sync(), "ok");
    {
        AtCreate edit { 2, [&] {
                           write_file(a.root / "a.md", "local\n");
                           write_file(a.root / "c.md", "unrelated\n");
                           fs::create_directories(a.root / "F");
                       } };
        // Entities with the longest old paths go first: a.md stops the run.
        EXPECT_EQ(a.sync(), std::string(texts::CHANGED_DURING_SYNC) + "a.md");
    }
    // Neither file is overwritten: a.md because it no longer holds what the engine last saw there,
    // c.md because the run stopped before it.
    EXPECT_EQ(read_file(a.root / "a.md"), "local\n");
    EXPECT_EQ(read_file(a.root / "c.md"), "unrelated\n");

    // The next run captures both as local edits: the folder that was there
    // already was taken as it is.
    ASSERT_EQ(a.sync(), "ok");
    EXPECT_TRUE(fs::is_directory(a.root / "F"));
}

TEST_F(Exchange, RemoteFilesOntoUnrelatedLocalOnesAreRefusedFolderOntoFolderIsNot)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> remote;
        std::function<void(const fs::path&)> local;
        std::string result;
    };
    const std::vector<Case> cases {
        { "file onto file", [](const fs::path& r) { write_file(r / "c.md", "remote\n"); },
            [](const fs::path& r) { write_file(r / "c.md", "unrelated\n"); },
            std::string(texts::DESTINATION_EXISTS) + "c.md" },
        { "folder onto file", [](const fs::path& r) { fs::create_directories(r / "c.md"); },
            [](const fs::path& r) { write_file(r / "c.md", "unrelated\n"); },
            std::string(texts::DESTINATION_EXISTS) + "c.md" },
        { "folder onto folder", [](const fs::path& r) { fs::create_directories(r / "F"); },
            [](const fs::path& r) { fs::create_directories(r / "F"); }, "ok" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Redoes SetUp by hand for each case. The notebook has to be new as well, since the server
        // keeps running and the old one's log would bring in the files of the case before.
        a.replica.reset();
        b.replica.reset();
        fs::remove_all(base);
        notebook = server->add_notebook("ada@example.com", c.name);
        a = peer("a");
        b = peer("b");
        c.remote(b.root);
        ASSERT_EQ(b.sync(), "ok");
        // Opened ahead of the hook, so that files created by opening are not counted and the
        // second creation falls at the same moment of the run in each case.
        a.open();
        const std::map<std::string, std::string> before = [&] {
            AtCreate local { 2, [&] { c.local(a.root); } };
            EXPECT_EQ(a.sync(), c.result);
            return tree(a.root);
        }();
        // Refused: what was there is untouched.
        if (c.result != "ok") {
            EXPECT_EQ(tree(a.root), before);
        }
    }
}

TEST_F(Exchange, DocumentsOfUnknownKindsOrWithoutTextAreRefused)
{
    struct Case {
        std::map<std::string, std::string> fields;
        bool text;
        std::string_view result;
    };
    // An unknown and a missing kind, both text-bearing kinds without a text object, and a path
    // that would leave the notebook folder.
    const Case cases[] = {
        { { { "path", "x.md" }, { "kind", "x" } }, true, texts::UNSUPPORTED_FILE_KIND },
        { { { "path", "x.md" } }, true, texts::UNSUPPORTED_FILE_KIND },
        { { { "path", "x.md" }, { "kind", "text" } }, false, texts::MISSING_TEXT_OBJECT },
        { { { "path", "x.md" }, { "kind", "task" } }, false, texts::MISSING_TEXT_OBJECT },
        { { { "path", "../x.md" }, { "kind", "text" } }, true, texts::INVALID_SYNC_PATH },
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row);
        a.replica.reset();
        // The parent holds the notebook and its state, so both go; a state left behind would
        // belong to another notebook.
        fs::remove_all(a.root.parent_path());
        notebook = server->add_notebook("ada@example.com", "n" + std::to_string(row++));
        a = peer("a");
        push(make_document(std::string(FIRST), c.fields, c.text ? std::optional<std::string>("t") : std::nullopt));
        EXPECT_EQ(a.sync(), c.result);
        EXPECT_TRUE(tree(a.root).empty());
    }
}

TEST(RenderTask, HeaderFieldsInKeyOrderPropertiesInTheirListedOrder)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> keys;
        std::string header;
    };
    // In the first case "b" and "a" come in listed order, "z" has no property of its own and 7 is
    // no name, so both drop out, and the unlisted "c" follows at the end. Without a list the
    // header has no properties at all. The header sits in an HTML comment that "-->" would end, so
    // each pair of dashes is escaped: of "---" the first two are, the third stays. JSON reads the
    // escapes back as dashes.
    const std::vector<Case> cases {
        { "listed then unnamed",
            { { "meta:name", R"("Tasks")" }, { "meta:properties", R"(["b","a","z",7])" },
                { "property:a", R"({"id":"a"})" }, { "property:b", R"({"id":"b"})" },
                { "property:c", R"({"id":"c"})" } },
            R"({"name":"Tasks","properties":[{"id":"b"},{"id":"a"},{"id":"c"}]})" },
        { "no properties array", { { "meta:name", R"("T")" }, { "property:a", R"({"id":"a"})" } }, R"({"name":"T"})" },
        { "comment end escaped", { { "meta:name", R"("a-->b---c")" } },
            R"({"name":"a\u002d\u002d>b\u002d\u002d-c"})" },
        { "others ignored", { { "meta:a", "1" }, { "path", "x" }, { "meta:b", "null" } }, R"({"a":1,"b":null})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document document;
        for (const auto& [key, text] : c.keys)
            ASSERT_TRUE(document.put_str(key, text));
        EXPECT_EQ(render_task(document, "body\n").value(), "<!-- tavrik:task-file " + c.header + " -->\nbody\n");
    }
    // A stored value that is not valid JSON makes the whole rendering fail; it is not left out or
    // copied as it is.
    Document broken;
    ASSERT_TRUE(broken.put_str("meta:name", "{not json"));
    EXPECT_FALSE(render_task(broken, ""));
}

TEST_F(Exchange, TwoReplicasConvergeOnEveryKindOfEdit)
{
    // Three runs are the least for both directions: a sends its changes, b takes them and sends
    // its own, a takes those.
    const auto both = [&] {
        ASSERT_EQ(a.sync(), "ok");
        ASSERT_EQ(b.sync(), "ok");
        ASSERT_EQ(a.sync(), "ok");
    };
    const auto converged = [&] {
        EXPECT_EQ(tree(a.root), tree(b.root));
        for (Peer* p : { &a, &b }) {
            EXPECT_EQ(p->replica->report().pending, 0u);
            EXPECT_TRUE(p->replica->report().published);
        }
    };
    Board board;
    for (const char* text : { "left", "right" }) {
        Node card = Node::make(NodeKind::Sticky, 10, 20);
        card.text = text;
        board.nodes.push_back(std::move(card));
    }
    write_file(a.root / "p.md", "one\n\ntwo\n");
    write_file(a.root / "r.md", "rename me\n");
    write_file(a.root / "d.md", "delete me\n");
    write_file(a.root / "board.canvas", board.encode().value());
    // Task files lie below .tavrik, but tree() skips only the history and trash folders there, so
    // this file is compared as well.
    write_file(a.root / ".tavrik" / "tasks" / "t.md",
        "<!-- tavrik:task-file {\"name\":\"Tasks\",\"properties\":[{\"id\":\"p\",\"name\":\"P\"}]} -->\n- [ ] x\n");
    both();
    converged();

    // From here both devices edit the same synced version with no run in between, so each pair of
    // edits is concurrent: different paragraphs, a rename against an edit, a deletion against an
    // edit, and different cards of one board.
    write_file(a.root / "p.md", "ONE\n\ntwo\n");
    write_file(b.root / "p.md", "one\n\nTWO\n");
    fs::rename(a.root / "r.md", a.root / "renamed.md");
    write_file(b.root / "r.md", "rename me, edited\n");
    fs::remove(a.root / "d.md");
    write_file(b.root / "d.md", "delete me, edited\n");
    Board left = Board::decode(read_file(a.root / "board.canvas")).value();
    left.nodes[0].text = "LEFT";
    write_file(a.root / "board.canvas", left.encode().value());
    Board right = Board::decode(read_file(b.root / "board.canvas")).value();
    right.nodes[1].text = "RIGHT";
    write_file(b.root / "board.canvas", right.encode().value());
    const std::string picture("\xff\xd8\xff\0jpeg", 8);
    write_file(b.root / "pic.jpg", picture);
    both();
    // a's last run may itself have sent something while merging; this run lets b take it before
    // the two are compared.
    ASSERT_EQ(b.sync(), "ok");
    converged();

    EXPECT_EQ(read_file(a.root / "p.md"), "ONE\n\nTWO\n");
    EXPECT_FALSE(fs::exists(a.root / "r.md"));
    // The rename and the edit both survive: the new text is under the new name.
    EXPECT_EQ(read_file(a.root / "renamed.md"), "rename me, edited\n");
    EXPECT_FALSE(fs::exists(a.root / "d.md"));
    // The deletion wins over the edit, but the edited text is not lost: b, where it was written,
    // keeps it in its private history.
    EXPECT_TRUE(in_history(b.root, "delete me, edited"));
    const Board merged = Board::decode(read_file(a.root / "board.canvas")).value();
    ASSERT_EQ(merged.nodes.size(), 2u);
    EXPECT_EQ(merged.nodes[0].text, "LEFT");
    EXPECT_EQ(merged.nodes[1].text, "RIGHT");
    EXPECT_EQ(read_file(a.root / "pic.jpg"), picture);

    // Idle runs change nothing more.
    const auto files = tree(a.root);
    both();
    converged();
    EXPECT_EQ(tree(a.root), files);
}

} // namespace
