/*
 * Sends JSON request texts through execute() to a test server and compares the whole answer, or
 * the error text, with the expected string. A request starts as a template, fill() puts in the
 * account, address and paths, and execute_outcome() folds success and failure into one string. The
 * server's request log is the second witness: it shows what was sent and in which order, so tests
 * clear it before a step they want to judge. The last test hands its own lock to
 * execute_with_local_io() and holds or tries it from outside to see when a sync run needs it.
 */
#include "tavrik_sync/execute.h"

#include "server.h"
#include "tavrik_common/json.h"
#include "tavrik_common/local_io.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/invitation.h"
#include "tavrik_sync/replica.h"
#include "tavrik_sync/texts.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

using tavrik_common::Json;
using tavrik_sync::execute;
using tavrik_sync::execute_with_local_io;
using tavrik_sync::api::Account;
using tavrik_sync::testing::ScriptedReply;
using tavrik_sync::testing::Server;
namespace fs = std::filesystem;
using tavrik_sync::testing::read_file;
using tavrik_sync::testing::write_file;
namespace texts = tavrik_sync::texts;
using namespace std::chrono_literals;

namespace {

// Works in place. `from` must not be empty: an empty text is found at every position, so the loop
// would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again. With "$ROOT" to "/tmp" in "a$ROOTb", the match is at 1 and the search goes
    // on at 5, the "b".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The answer text, or "error: " and the error's text.
std::string execute_outcome(const tavrik_sync::Result<std::string>& answer)
{
    // JSON answers cannot begin with "error: ", so the prefix keeps a failure apart from a success
    // in a plain string comparison.
    return answer ? *answer : "error: " + answer.error().message;
}

// A notebook lock whose mutex is public, so that a test can hold it against a run or try it while
// the run is busy.
class ExecuteLocalIo : public tavrik_common::LocalIo {
public:
    std::mutex mutex;

    // Owns the mutex for as long as the guard lives; destroying the guard releases it, also when
    // an error path leaves early.
    class Hold : public Guard {
    public:
        explicit Hold(std::mutex& mutex) : m_lock(mutex) {}
        // A std::mutex has no poisoned state that could be taken over.
        bool took_over_poisoned() const override { return false; }

    private:
        std::unique_lock<std::mutex> m_lock;
    };

    // Blocks until the mutex is free. The mutex is not recursive, so a thread must drop its guard
    // before it asks for another one.
    std::unique_ptr<Guard> lock() override { return std::make_unique<Hold>(mutex); }
};

// Waits for something another thread brings about: up to 500 checks with 10 ms between them, so
// roughly five seconds before it gives up.
bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One more check, for a condition that came true during the last sleep.
    return condition();
}

// Gives each test its own server, temporary folder, notebook and owner account. The server is made
// by its member initialiser, so it already runs when SetUp asks it for the notebook and the
// session.
class Execute : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/tavrik-execute-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        base = name;
        root = base / "notebook";
        fs::create_directories(root);
        state = base / "config" / "replica.json";
        // Creates the folder but not replica.json itself: the first sync has to start without a
        // state file, and the table test checks that refused requests leave this folder empty.
        fs::create_directories(state.parent_path());
        notebook = server->add_notebook("ada@example.com", "Notes");
        owner = account("ada@example.com");
        // A fixed reply for GET /me; the "me" case in the table expects exactly these two members.
        server->add_route("GET", "me", [](const tavrik_sync::testing::Call&) {
            return tavrik_sync::testing::Reply { 200, Json { { "user_id", "u-1" }, { "email", "ada@example.com" } } };
        });
        // Whatever the setup left in the log is dropped, so sent() starts out empty.
        server->clear_log();
    }
    void TearDown() override { fs::remove_all(base); }

    // Takes session, user id and device straight from the server object, without going through the
    // sign-in commands, which have a test of their own.
    Account account(const std::string& email)
    {
        Account made;
        made.server = server->url();
        made.token = server->session_for(email);
        made.user_id = server->user_id(email);
        made.email = email;
        made.device_id = server->add_device(email, "Tavrik (linux) " + email);
        return made;
    }

    // The request with $SERVER, $ACCOUNT, $NOTEBOOK, $ROOT and $STATE filled in.
    std::string fill(std::string request, const Account* as = nullptr) const
    {
        // The account goes in as a JSON object, so templates write $ACCOUNT without quotes, while
        // the other placeholders stand inside quoted text. Those are inserted without JSON
        // escaping, so they must hold no quotes or backslashes. A null `as` means the owner.
        replace_all(request, "$ACCOUNT", (as ? *as : owner).to_bytes());
        replace_all(request, "$SERVER", server->url());
        replace_all(request, "$NOTEBOOK", notebook);
        replace_all(request, "$ROOT", root.string());
        replace_all(request, "$STATE", state.string());
        return request;
    }
    // Text without placeholders passes through unchanged, so a test may also give it a request it
    // has put together itself.
    std::string run(const std::string& request, const Account* as = nullptr) { return execute_outcome(execute(fill(request, as))); }

    // "METHOD /target" of every request since the log was cleared.
    std::vector<std::string> sent() const
    {
        std::vector<std::string> out;
        for (const auto& request : server->requests())
            out.push_back(request.method + " " + request.target);
        return out;
    }
    // Compares the whole target, so "/notebooks" does not match "/notebooks/<id>/invites".
    bool sent_to(std::string_view target) const
    {
        for (const auto& request : server->requests())
            if (request.target == target)
                return true;
        return false;
    }

    // As a member it outlives TearDown, so the folder is removed while the server still exists.
    std::unique_ptr<Server> server = Server::start();
    fs::path base;
    fs::path root;
    fs::path state;
    std::string notebook;
    Account owner;
};

// One row of the table test. `request` and `expected` may both hold placeholders; an empty `sent`
// demands that the request is answered without asking the server.
struct ExecuteCase {
    const char* name;
    std::string request;
    std::string expected; // the answer, or "error: " and the text
    std::vector<std::string> sent;
};

// The key follows the text directly; no separator is added here.
std::string missing(std::string_view key) { return "error: " + std::string(texts::MISSING_PARAMETER) + std::string(key); }

// The rows also pin the order of the checks. A missing server is reported before an unknown
// action, "root" before "state", and the content of "changes" before a missing "base_revision", so
// reordering the checks in execute() changes the texts a caller sees.
TEST_F(Execute, RequestsAnswerTheirResultOrTheFirstFailingStepsText)
{
    // Taken from the JSON reader itself, so the "not_json" row demands that its message is passed
    // on unaltered without spelling it out here.
    const std::string reader_text = tavrik_common::parse_json("{").error().message;
    const std::string configuration = "{\"server\":\"" + std::string(tavrik_sync::api::DEFAULT_SERVER) + "\"}";
    const std::string unknown = "error: " + std::string(texts::UNKNOWN_COMMAND);
    const std::vector<ExecuteCase> cases = {
        { "empty_object", "{}", missing("action"), {} },
        { "array", "[]", missing("action"), {} },
        { "string", "\"x\"", missing("action"), {} },
        { "not_json", "{", "error: " + reader_text, {} },
        { "action_number", R"({"action":5,"server":"$SERVER"})", missing("action"), {} },
        { "configuration", R"({"action":"configuration"})", configuration, {} },
        { "configuration_reads_nothing", R"({"action":"configuration","account":{},"server":5})", configuration, {} },
        { "unknown_without_server", R"({"action":"nope"})", missing("server"), {} },
        { "unknown_with_server", R"({"action":"nope","server":"$SERVER"})", unknown, {} },
        { "unknown_with_account", R"({"action":"nope","account":$ACCOUNT})", unknown, {} },
        { "names_are_case_sensitive", R"({"action":"Health","server":"$SERVER"})", unknown, {} },
        { "server_not_text", R"({"action":"health","server":5})", missing("server"), {} },
        { "server_refused", R"({"action":"health","server":"http://example.com"})",
            "error: " + std::string(texts::HTTPS_REQUIRED), {} },
        { "health", R"({"action":"health","server":"$SERVER"})", R"({"status":"ok"})", { "GET /health" } },
        { "account_text_falls_back_to_server", R"({"action":"health","account":"x","server":"$SERVER"})",
            R"({"status":"ok"})", { "GET /health" } },
        { "account_without_device",
            R"({"action":"health","account":{"server":"$SERVER","token":"t","user_id":"u","email":null},"server":"$SERVER"})",
            "error: missing field `device_id`", {} },
        { "me", R"({"action":"me","account":$ACCOUNT})", R"({"user_id":"u-1","email":"ada@example.com"})",
            { "GET /me" } },
        { "notebooks", R"({"action":"notebooks","account":$ACCOUNT,"name":5})",
            R"([{"id":"$NOTEBOOK","name":"Notes","role":"owner"}])", { "GET /notebooks" } },
        { "accept_token_number", R"({"action":"accept","account":$ACCOUNT,"token":5})", missing("token"), {} },
        { "create_notebook_without_name", R"({"action":"create_notebook","account":$ACCOUNT})", missing("name"), {} },
        { "delete_notebook_without_id", R"({"action":"delete_notebook","account":$ACCOUNT})", missing("notebook_id"),
            {} },
        { "poll_login_arguments_in_order", R"({"action":"poll_login","server":"$SERVER","id":"h","device_name":"d"})",
            missing("secret"), {} },
        { "verify_code_arguments_in_order",
            R"({"action":"verify_code","server":"$SERVER","code":"1","device_name":"d"})", missing("challenge"), {} },
        { "request_code_without_email", R"({"action":"request_code","server":"$SERVER"})", missing("email"), {} },
        { "profile_update_without_changes", R"({"action":"profile_update","account":$ACCOUNT})",
            "error: invalid type: null, expected struct ProfileChanges", {} },
        { "profile_update_unknown_change", R"({"action":"profile_update","account":$ACCOUNT,"changes":{"colour":"red"}})",
            "error: unknown field `colour`, expected one of `name`, `accent`, `avatar`", {} },
        { "profile_update_without_base_revision",
            R"({"action":"profile_update","account":$ACCOUNT,"changes":{"name":"Ada"}})", missing("base_revision"),
            {} },
        { "sync_without_root_and_state", R"({"action":"sync","account":$ACCOUNT,"notebook_id":"$NOTEBOOK","role":"owner"})",
            missing("root"), {} },
        { "sync_without_state",
            R"({"action":"sync","account":$ACCOUNT,"root":"$ROOT","notebook_id":"$NOTEBOOK","role":"owner"})",
            missing("state"), {} },
        { "sync_without_role", R"({"action":"sync","account":$ACCOUNT,"root":"$ROOT","state":"$STATE","notebook_id":"$NOTEBOOK"})",
            missing("role"), {} },
        { "sync_role_refused_by_the_replica",
            R"({"action":"sync","account":$ACCOUNT,"root":"$ROOT","state":"$STATE","notebook_id":"$NOTEBOOK","role":"boss"})",
            "error: " + std::string(texts::INVALID_NOTEBOOK_ROLE), {} },
        { "invite_without_root", R"({"action":"invite","account":$ACCOUNT,"invite_role":"viewer","email":"b@x"})",
            missing("root"), {} },
    };
    // The checks in the loop do not end the test, so one wrong row does not hide the later ones,
    // and the trace names the row that failed.
    for (const ExecuteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the requests of earlier rows would count against this one.
        server->clear_log();
        // The expected text is filled too, because the "notebooks" row names $NOTEBOOK in its
        // answer.
        EXPECT_EQ(run(c.request), fill(c.expected));
        EXPECT_EQ(sent(), c.sent);
    }
    // Nothing of the failed sync requests reached the notebook or the
    // state folder.
    EXPECT_TRUE(fs::is_empty(root));
    // This also rules out a lock file or other leftovers beside replica.json.
    EXPECT_TRUE(fs::is_empty(state.parent_path()));
}

// Covers two sources of error text: a refusal before anything is sent, and one built from a
// server's reply.
TEST_F(Execute, ErrorTextsNeverCarryTheBearerToken)
{
    // The account is written out because it needs a refused server address together with a token
    // that would be easy to spot in the text.
    const std::string request
        = fill(R"({"action":"notebooks","account":{"server":"http://example.com","token":"SECRET-TOKEN","user_id":"u","email":null,"device_id":"d"}})");
    EXPECT_EQ(execute_outcome(execute(request)), "error: " + std::string(texts::HTTPS_REQUIRED));
    server->script("GET", "notebooks", ScriptedReply::answer(500, R"({"message":"broken"})"));
    const std::string answer = run(R"({"action":"notebooks","account":$ACCOUNT})");
    EXPECT_TRUE(answer.starts_with("error: HTTP 500")) << answer;
    // If the token were empty, find() would return 0 and the check would fail, so it cannot pass
    // without a real token.
    EXPECT_EQ(answer.find(owner.token), std::string::npos);
}

TEST_F(Execute, SignInAnswersNullWhilePendingThenTheAccountWithItsToken)
{
    const Json handoff = tavrik_common::parse_json(run(R"({"action":"begin_login","server":"$SERVER"})")).value();
    ASSERT_TRUE(handoff["id"].is_string()) << handoff;
    // Filled once and sent twice without change, so the two different answers come from the
    // server's state and not from the request.
    const std::string poll = fill(R"({"action":"poll_login","server":"$SERVER","id":")" + handoff["id"].get<std::string>()
        + R"(","secret":")" + handoff["poll_secret"].get<std::string>() + R"(","device_name":"Tavrik (linux) desk"})");
    EXPECT_EQ(execute_outcome(execute(poll)), "null");

    // Plays the part of the person who confirms the sign-in elsewhere; until then polling answers
    // null, which is a success and not an error.
    server->complete_handoff(handoff["id"].get<std::string>(), "bea@example.com");
    const std::string answer = execute_outcome(execute(poll));
    const Json account = tavrik_common::parse_json(answer).value();
    std::vector<std::string> keys;
    for (const auto& [key, value] : account.items())
        keys.push_back(key);
    // Compares a list, so the order of the members is fixed as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string> { "server", "token", "user_id", "email", "device_id" }));
    EXPECT_EQ(account["server"], server->url());
    EXPECT_EQ(account["user_id"], server->user_id("bea@example.com"));
    EXPECT_EQ(account["email"], "bea@example.com");
    // Two polls were made, yet one device must exist: the pending poll may not register any.
    ASSERT_EQ(server->devices("bea@example.com").size(), 1u);
    EXPECT_EQ(account["device_id"], server->devices("bea@example.com")[0].id);
    // The answer is the account itself: it signs the next request in.
    EXPECT_EQ(run(R"({"action":"notebooks","account":)" + answer + "}"), "[]");

    // The code sign-in ends in the same account form.
    const Json challenge
        = tavrik_common::parse_json(run(R"({"action":"request_code","server":"$SERVER","email":"cy@example.com"})"))
              .value();
    // Reads the code from the server's record in place of a mailbox; it exists only after
    // request_code has run.
    const std::string code = server->code_sent_to("cy@example.com").value();
    const std::string verified = run(R"({"action":"verify_code","server":"$SERVER","challenge":")"
        + challenge["challenge_id"].get<std::string>() + R"(","code":")" + code + R"(","device_name":"desk"})");
    // Parsing the answer as an Account proves that it has the form later requests need.
    const Account signed_in = Account::parse(verified).value();
    EXPECT_EQ(signed_in.user_id, server->user_id("cy@example.com"));
    EXPECT_FALSE(signed_in.token.empty());
    EXPECT_EQ(run(R"({"action":"logout","account":)" + verified + "}"), R"({"ok":true})");
}

TEST_F(Execute, NotebookAndAccountActionsAnswerTheirRecords)
{
    const Json made = tavrik_common::parse_json(run(R"({"action":"create_notebook","account":$ACCOUNT,"name":"Plans"})")).value();
    EXPECT_EQ(made["name"], "Plans");
    EXPECT_EQ(made["role"], "owner");
    const std::string id = made["id"].get<std::string>();
    // The list read next must hold just the notebook from SetUp, which shows that the deletion
    // took effect on the server.
    EXPECT_EQ(run(R"({"action":"delete_notebook","account":$ACCOUNT,"notebook_id":")" + id + "\"}"),
        R"({"deleted":true})");
    EXPECT_EQ(run(R"({"action":"notebooks","account":$ACCOUNT})"), fill(R"([{"id":"$NOTEBOOK","name":"Notes","role":"owner"}])"));

    const Json usage = tavrik_common::parse_json(run(R"({"action":"storage_usage","account":$ACCOUNT})")).value();
    // Checks the form of the answer and leaves the figures open.
    EXPECT_TRUE(tavrik_sync::api::StorageUsage::from_json(usage)) << usage;
    const std::string profile = run(R"({"action":"profile_get","account":$ACCOUNT})");
    const Json read = tavrik_common::parse_json(profile).value();
    ASSERT_TRUE(read.is_object()) << profile;
    EXPECT_EQ(read["user_id"], owner.user_id);
    // The update names the revision just read. Nothing has changed the profile in between, so
    // "conflict" has to be false.
    const std::string update = run(R"({"action":"profile_update","account":$ACCOUNT,"changes":{"name":"Ada"},"base_revision":")"
        + read["revision"].get<std::string>() + "\"}");
    const Json updated = tavrik_common::parse_json(update).value();
    ASSERT_TRUE(updated.is_object()) << update;
    EXPECT_EQ(updated["profile"]["name"], "Ada");
    EXPECT_EQ(updated["conflict"], false);
}

// Asks as "editor" although the account owns the notebook. The reports expected below say "owner",
// so the role in the answer is the server's and not the one requested.
constexpr const char* SYNC = R"({"action":"sync","account":$ACCOUNT,"root":"$ROOT","state":"$STATE","notebook_id":"$NOTEBOOK","role":"editor"})";

TEST_F(Execute, SyncAnswersTheReportAndReleasesTheReplicaAlsoOnFailure)
{
    write_file(root / "a.md", "alpha\n");
    // One file makes one operation, which moves the cursor from the start to "1".
    EXPECT_EQ(run(SYNC), fill(R"({"notebook_id":"$NOTEBOOK","role":"owner","cursor":"1","pending":0,"published":true})"));
    EXPECT_EQ(server->sync_log(notebook).size(), 1u);

    write_file(root / "b.md", "beta\n");
    // From here the server fails sync requests, after b.md has already been written and waits to
    // be sent.
    server->set_sync_fault(tavrik_sync::testing::SyncFault::ServerError);
    // The second run(SYNC) is evaluated only if the check fails, so normally one failed run takes
    // place.
    EXPECT_TRUE(run(SYNC).starts_with("error: HTTP 500")) << run(SYNC);
    server->set_sync_fault(tavrik_sync::testing::SyncFault::None);
    // The failed run let go of the replica's lock file.
    EXPECT_EQ(run(SYNC), fill(R"({"notebook_id":"$NOTEBOOK","role":"owner","cursor":"2","pending":0,"published":true})"));
    EXPECT_EQ(read_file(root / "a.md"), "alpha\n");
}

// Left without its closing brace, so that each use can add "invite_role", or nothing, and close
// the object itself.
constexpr const char* INVITE = R"({"action":"invite","account":$ACCOUNT,"root":"$ROOT","state":"$STATE","notebook_id":"$NOTEBOOK","role":"owner","email":"bea@example.com")";

TEST_F(Execute, InviteSynchronisesFirstAndNeedsAFullyPublishedOwner)
{
    const std::string owner_only = "error: " + std::string(texts::OWNER_ONLY_INVITES);
    write_file(root / "a.md", "alpha\n");

    // A wrongly spelled role fails after the run, whose effects stay.
    EXPECT_EQ(run(std::string(INVITE) + R"(,"invite_role":"Viewer"})"), "error: " + std::string(texts::INVALID_INVITATION_ROLE));
    EXPECT_EQ(server->sync_log(notebook).size(), 1u);
    EXPECT_TRUE(fs::exists(state));
    EXPECT_FALSE(sent_to("/notebooks/" + notebook + "/invites"));

    // Needed for the "/sync" check below, which must see this run's request and not that of the
    // refused one.
    server->clear_log();
    const std::string answer = run(std::string(INVITE) + R"(,"invite_role":"viewer"})");
    const Json invited = tavrik_common::parse_json(answer).value();
    ASSERT_TRUE(invited.is_object()) << answer;
    const std::string token = invited["token"].get<std::string>();
    EXPECT_EQ(answer, R"({"token":")" + token + R"(","email":"bea@example.com","role":"viewer"})");
    EXPECT_EQ(tavrik_sync::invitation_token("tavrik://invite?token=" + token), token);
    EXPECT_TRUE(sent_to("/sync"));

    // An editor is told so before "invite_role" is looked at: a missing one
    // does not change the text.
    const Account editor = account("bea@example.com");
    // The server now knows the account as an editor while the request still says "owner"; the
    // refusal shows that the server's word counts.
    server->set_role(notebook, "bea@example.com", "editor");
    // A separate state file and folder make this a second replica that does not continue the
    // owner's.
    const fs::path editor_state = base / "bea" / "replica.json";
    fs::create_directories(editor_state.parent_path());
    fs::path editor_root = base / "bea" / "notebook";
    fs::create_directories(editor_root);
    std::string as_editor = std::string(INVITE) + "}";
    // Must come before run(), because fill() would put the owner's paths into these two
    // placeholders.
    replace_all(as_editor, "$STATE", editor_state.string());
    replace_all(as_editor, "$ROOT", editor_root.string());
    server->clear_log();
    EXPECT_EQ(run(as_editor, &editor), owner_only);
    // The note has arrived, so the refusal came after a complete sync and not in place of it.
    EXPECT_EQ(read_file(editor_root / "a.md"), "alpha\n");
    EXPECT_FALSE(sent_to("/notebooks/" + notebook + "/invites"));

    // A run that leaves a change half received has not published.
    Json part = Json::object();
    // The change announces two parts, and the one with index 0 is the only one ever added, so it
    // stays incomplete however often the client syncs.
    part["v"] = 1;
    part["engine"] = tavrik_sync::replica::ENGINE;
    part["entity"] = "33333333-3333-4333-8333-333333333333";
    part["change"] = tavrik_sync::hash("whole");
    part["index"] = 0;
    part["count"] = 2;
    part["data"] = "d2hv";
    server->append_operation(notebook, "device-other", part);
    server->clear_log();
    // Account and invitation role are the same as in the invitation that succeeded above; the half
    // received change alone turns the answer into a refusal.
    EXPECT_EQ(run(std::string(INVITE) + R"(,"invite_role":"viewer"})"), owner_only);
    EXPECT_FALSE(sent_to("/notebooks/" + notebook + "/invites"));
}

// Three runs: one with the lock held from outside, one caught while it waits for the network, and
// one that is given no lock.
TEST_F(Execute, SyncWithTheNotebookLockWaitsForItOnlyAroundDiskWork)
{
    write_file(root / "a.md", "alpha\n");
    ExecuteLocalIo io;
    const std::string request = fill(SYNC);

    // Held elsewhere: the run waits at opening and leaves the notebook and
    // the server alone.
    std::unique_lock held(io.mutex);
    // Needs its own thread, since this one holds the mutex the run is going to wait for.
    auto running = std::async(std::launch::async, [&] { return execute_outcome(execute_with_local_io(request, &io)); });
    // A timeout is the wanted result here: the run is still blocked when its traces are looked
    // for.
    EXPECT_EQ(running.wait_for(300ms), std::future_status::timeout);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(server->sync_log(notebook).empty());
    EXPECT_EQ(std::vector<fs::path>(fs::recursive_directory_iterator(root), {}), std::vector<fs::path> { root / "a.md" });
    // Must come before get(), or both threads would wait for each other for good.
    held.unlock();
    EXPECT_EQ(running.get(), fill(R"({"notebook_id":"$NOTEBOOK","role":"owner","cursor":"1","pending":0,"published":true})"));

    // While the server holds back a page, the lock is free.
    server->clear_log();
    // The page is empty and repeats cursor "1", so the delay is the one thing that sets this run
    // apart and its report stays the same.
    server->script("POST", "sync",
        ScriptedReply::answer(200, R"({"operations":[],"cursor":"1","latest_sequence":"1","has_more":false,"accepted":[]})")
            .delayed(600ms));
    auto idle = std::async(std::launch::async, [&] { return execute_outcome(execute_with_local_io(request, &io)); });
    // Once the request has arrived, the client is waiting for the reply, which leaves up to 600 ms
    // to look at the lock.
    ASSERT_TRUE(eventually([&] { return sent_to("/sync"); }));
    EXPECT_TRUE(io.mutex.try_lock());
    io.mutex.unlock();
    // Checked after the lock was tried: a run that is still going shows that the mutex was free
    // during the wait and not because the run was over.
    EXPECT_EQ(idle.wait_for(0ms), std::future_status::timeout) << "the page was not held back";
    EXPECT_EQ(idle.get(), fill(R"({"notebook_id":"$NOTEBOOK","role":"owner","cursor":"1","pending":0,"published":true})"));
    // Later runs must reach the server's own sync handling again.
    server->clear_scripts();

    // Without a lock given, none is taken.
    held.lock();
    write_file(root / "b.md", "beta\n");
    // This thread holds the mutex itself, so a plain execute() that tried to take it would never
    // return.
    EXPECT_EQ(execute_outcome(execute(request)),
        fill(R"({"notebook_id":"$NOTEBOOK","role":"owner","cursor":"2","pending":0,"published":true})"));
    held.unlock();
}

} // namespace
