/*
 * Tests the storage usage and canvas presence calls of the sync Api in two ways. Reply bodies are
 * handed straight to decode_reply to settle which JSON shapes are readable and how the values are
 * written back. The calls themselves run against a local test server, whose request log shows what
 * was sent. A signed-in Api comes from presence_signed_in, which registers the account and device
 * with that server first.
 */
#include "tavrik_sync/api.h"

#include "server.h"
#include "tavrik_sync/texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

using namespace std::chrono_literals;
using tavrik_common::Json;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::api::CanvasPresence;
using tavrik_sync::api::StorageUsage;
using tavrik_sync::testing::ScriptedReply;
using tavrik_sync::testing::Server;
namespace texts = tavrik_sync::texts;

namespace {

// A template because the calls under test return results of different types, while the tests only
// compare "ok" or the message.
template<typename T>
std::string presence_outcome(const tavrik_sync::Result<T>& result)
{
    return result ? std::string("ok") : result.error().message;
}

// Takes the session, user id and device from the test server directly, so that no test depends on
// the sign-in calls of the Api. Two calls with different addresses give two users who can meet in
// one notebook.
Api presence_signed_in(Server& server, std::string_view email, std::string_view device)
{
    Account account;
    account.server = server.url();
    account.token = server.session_for(email);
    account.user_id = server.user_id(email);
    account.email = std::string(email);
    account.device_id = server.add_device(email, device);
    return Api::create(account).value();
}

} // namespace

TEST(StorageUsage, ReadingRepliesOfEveryShape)
{
    const std::string notebooks = R"("notebooks":[{"id":"n1","name":"Notes","used_bytes":7}])";
    // The five numbers all differ, so a value read into the wrong field shows. The fragment has no
    // braces, so that the cases can add fields to it.
    const std::string totals = R"("limit_bytes":100,"used_bytes":7,"notebooks_bytes":1,"images_bytes":2,"files_bytes":4)";
    struct Case {
        std::string body;
        bool readable;
    };
    // A reply may be an object or an array in field order, and the two may be mixed, as with an
    // object holding notebooks as arrays. Unknown fields are ignored. A missing or repeated field,
    // a null, a negative number or a fraction makes the whole reply unreadable, also when the
    // fault lies within one notebook.
    const Case cases[] = {
        { "{" + totals + "," + notebooks + "}", true },
        { "{" + totals + "," + notebooks + R"(,"plan":"free"})", true },
        { "{" + totals + R"(,"notebooks":[]})", true },
        { R"([100,7,1,2,4,[["n1","Notes",7]]])", true },
        { R"({"limit_bytes":100,"used_bytes":7,"notebooks_bytes":1,"images_bytes":2,"files_bytes":4,"notebooks":[["n1","Notes",7]]})", true },
        { "{" + totals + "}", false },
        { R"({"limit_bytes":null,"used_bytes":7,"notebooks_bytes":1,"images_bytes":2,"files_bytes":4,"notebooks":[]})", false },
        { R"({"limit_bytes":100,"used_bytes":-1,"notebooks_bytes":1,"images_bytes":2,"files_bytes":4,"notebooks":[]})", false },
        { R"({"limit_bytes":100,"used_bytes":1.5,"notebooks_bytes":1,"images_bytes":2,"files_bytes":4,"notebooks":[]})", false },
        { R"({"limit_bytes":100,"limit_bytes":100,"used_bytes":7,"notebooks_bytes":1,"images_bytes":2,"files_bytes":4,"notebooks":[]})", false },
        { "{" + totals + R"(,"notebooks":[{"id":"n1","name":"Notes"}]})", false },
        { "{" + totals + R"(,"notebooks":[{"id":"n1","name":"Notes","used_bytes":-7}]})", false },
        { "{" + totals + R"(,"notebooks":{}})", false },
        { R"([100,7,1,2,4])", false },
        { R"("usage")", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto usage = tavrik_sync::api::decode_reply<StorageUsage>(c.body);
        if (!c.readable) {
            EXPECT_EQ(presence_outcome(usage), texts::DECODING_FAILED);
            // There is no value to look at after a failed decode.
            continue;
        }
        ASSERT_TRUE(usage) << usage.error();
        // The first and last of the five totals; in the array form they stand at positions 0 and
        // 4, so a shift in the order would be noticed.
        EXPECT_EQ(usage->limit_bytes, 100u);
        EXPECT_EQ(usage->files_bytes, 4u);
    }
    auto usage = tavrik_sync::api::decode_reply<StorageUsage>("{" + totals + "," + notebooks + R"(,"plan":"free"})");
    ASSERT_TRUE(usage);
    // Writing back drops the unknown plan field and keeps the order in which the fields were read.
    EXPECT_EQ(tavrik_common::write_compact(usage->to_json()), "{" + totals + "," + notebooks + "}");
}

TEST(StorageUsage, ComesFromTheServer)
{
    auto server = Server::start();
    Api api = presence_signed_in(*server, "ada@example.com", "laptop");
    const std::string notebook = server->add_notebook("ada@example.com", "Notes");
    // The text is 12 bytes long, which is the number that both the total and the notebook must
    // report.
    ASSERT_TRUE(api.put_blob(notebook, "twelve bytes"));
    auto usage = api.storage_usage();
    ASSERT_TRUE(usage) << usage.error();
    EXPECT_EQ(usage->used_bytes, 12u);
    ASSERT_EQ(usage->notebooks.size(), 1u);
    // The extra parentheses keep the commas within the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(usage->notebooks[0], (tavrik_sync::api::NotebookStorageUsage { notebook, "Notes", 12 }));
    EXPECT_EQ(server->requests().back().method + " " + server->requests().back().target, "GET /me/storage");

    // A scripted failure takes the place of the real answer; its status and code must come out as
    // the text for full storage.
    server->script("GET", "me/storage", ScriptedReply::answer(507, R"({"code":"sync_storage_full"})"));
    EXPECT_EQ(presence_outcome(api.storage_usage()), texts::STORAGE_FULL);
}

TEST(CanvasPresence, ReadingReplies)
{
    struct Case {
        const char* body;
        bool readable;
    };
    // A point is exactly two numbers: one, three, a null or a missing point makes the reply
    // unreadable. The cursor has to be a string, so the number 4 is refused although "4" is fine.
    const Case cases[] = {
        { R"({"cursor":"4","peers":[{"id":"p","user_id":"u","name":"Ada","point":[1.5,-2]}]})", true },
        { R"({"cursor":"4","peers":[],"interval":350})", true },
        { R"(["4",[["p","u","Ada",[1.5,-2]]]])", true },
        { R"({"cursor":"4","peers":[{"id":"p","user_id":"u","name":"Ada","point":[1]}]})", false },
        { R"({"cursor":"4","peers":[{"id":"p","user_id":"u","name":"Ada","point":[1,2,3]}]})", false },
        { R"({"cursor":"4","peers":[{"id":"p","user_id":"u","name":"Ada","point":[1,null]}]})", false },
        { R"({"cursor":"4","peers":[{"id":"p","user_id":"u","name":"Ada"}]})", false },
        { R"({"cursor":4,"peers":[]})", false },
        { R"({"peers":[]})", false },
        { R"({"cursor":"4","cursor":"5","peers":[]})", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto presence = tavrik_sync::api::decode_reply<CanvasPresence>(c.body);
        EXPECT_EQ(presence_outcome(presence), c.readable ? "ok" : texts::DECODING_FAILED);
        // Skips the refused replies and the readable one with no peers, neither of which has a
        // first peer to compare.
        if (presence && !presence->peers.empty()) {
            EXPECT_EQ(presence->peers[0].point, (std::array<float, 2> { 1.5f, -2.0f }));
            // The object and the array form must write the same text. The coordinate read as -2
            // comes back as -2.0, because points are held as floats.
            EXPECT_EQ(tavrik_common::write_compact(presence->to_json()),
                R"({"cursor":"4","peers":[{"id":"p","user_id":"u","name":"Ada","point":[1.5,-2.0]}]})");
        }
    }
}

// A point that cannot be sent does not fail the call: it goes out as null and the reply is still
// read. The limit of one million is inclusive on both sides. NaN and infinity, which JSON cannot
// express, also become null.
TEST(CanvasPresence, PointsAreSentOnlyInRange)
{
    auto server = Server::start();
    Api api = presence_signed_in(*server, "ada@example.com", "laptop");
    const std::string notebook = server->add_notebook("ada@example.com", "Notes");
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::optional<std::array<float, 2>> point;
        const char* sent;
    };
    // A float holds 1000001 exactly, so those cases are truly beyond the limit and are not rounded
    // back onto it.
    const Case cases[] = {
        { std::array<float, 2> { 1e6f, -1e6f }, "[1000000.0,-1000000.0]" },
        { std::array<float, 2> { 0.5f, 2.0f }, "[0.5,2.0]" },
        { std::array<float, 2> { 1000001.0f, 0.0f }, "null" },
        { std::array<float, 2> { 0.0f, -1000001.0f }, "null" },
        { std::array<float, 2> { nan, 0.0f }, "null" },
        { std::array<float, 2> { inf, 0.0f }, "null" },
        { std::nullopt, "null" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        // Leaves only the request of this case in the log, which the count below relies on.
        server->clear_log();
        ASSERT_EQ(presence_outcome(api.canvas_presence(notebook, "Boards/plan.canvas", c.point)), "ok");
        const auto log = server->requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].target, "/notebooks/" + notebook + "/canvas-presence");
        // Compared as text, so the order of the fields and the form of the numbers are fixed as
        // well.
        EXPECT_EQ(log[0].body, R"({"device_id":")" + api.account().device_id + R"(","path":"Boards/plan.canvas","point":)" + c.sent + "}");
    }
}

TEST(CanvasPresence, PeersSeeEachOther)
{
    auto server = Server::start();
    Api ada = presence_signed_in(*server, "ada@example.com", "laptop");
    Api bob = presence_signed_in(*server, "bob@example.com", "desktop");
    const std::string notebook = server->add_notebook("ada@example.com", "Notes");
    // The notebook belongs to the other account, so the second one is given a role in it before
    // making its call.
    server->set_role(notebook, "bob@example.com", "editor");
    ASSERT_EQ(presence_outcome(ada.canvas_presence(notebook, "plan.canvas", std::array<float, 2> { 3, 4 })), "ok");
    // One change recorded in the notebook, which is the "1" expected as the cursor below.
    server->add_change(notebook);
    // Asks without a point of its own and still gets the peers. Only the other user is listed, not
    // the caller.
    auto seen = bob.canvas_presence(notebook, "plan.canvas", std::nullopt);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(seen->cursor, "1");
    ASSERT_EQ(seen->peers.size(), 1u);
    EXPECT_EQ(seen->peers[0].user_id, ada.account().user_id);
    EXPECT_EQ(seen->peers[0].point, (std::array<float, 2> { 3, 4 }));
    // Peers are kept apart by canvas path: the same notebook with another path shows nobody.
    auto other_canvas = bob.canvas_presence(notebook, "other.canvas", std::nullopt);
    ASSERT_TRUE(other_canvas);
    EXPECT_TRUE(other_canvas->peers.empty());
}

TEST(CanvasPresence, IdentifierChecksAndTimeOut)
{
    auto server = Server::start();
    Api api = presence_signed_in(*server, "ada@example.com", "laptop");
    server->clear_log();
    // Refused by the client itself, as the empty log after it proves.
    EXPECT_EQ(presence_outcome(api.canvas_presence("notebook-1", "a.canvas", std::nullopt)), texts::INVALID_NOTEBOOK_ID);
    EXPECT_TRUE(server->requests().empty());

    // An identifier in capitals is valid and goes into the path as it stands, without being turned
    // to lower case.
    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    server->add_notebook("ada@example.com", "Notes", upper);
    EXPECT_EQ(presence_outcome(api.canvas_presence(upper, "a.canvas", std::nullopt)), "ok");
    EXPECT_EQ(server->requests().back().target, "/notebooks/" + upper + "/canvas-presence");

    // The reply is readable but comes after 3.5 seconds, so only the client's own time limit can
    // make this call fail.
    server->script("POST", "notebooks/" + upper + "/canvas-presence",
        ScriptedReply::answer(200, R"({"cursor":"1","peers":[]})").delayed(3500ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(presence_outcome(api.canvas_presence(upper, "a.canvas", std::nullopt)),
        "error sending request for url (" + server->url() + "/notebooks/" + upper + "/canvas-presence)");
    // Less than the server's delay, so passing means that the client gave up by itself and did not
    // wait for the reply. The steady clock is not affected when the system time is changed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3400ms);
}
