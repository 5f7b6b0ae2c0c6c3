/*
 * Checks how the client's Api reads and changes an account profile over HTTP, with a test Server
 * at the other end. The helpers build an Account from what the Server hands out, compose reply
 * bodies and turn results into text. One test lets the Server answer by itself and inspects its
 * request log, one shows that bad calls fail with the log still empty, and one scripts replies to
 * pin down how status and body become a result. The log is cleared after the set-up calls, so that
 * what it holds afterwards comes from the calls under test.
 */
#include "tavrik_sync/api.h"

#include "server.h"
#include "tavrik_sync/texts.h"

#include <gtest/gtest.h>

#include <string>

using tavrik_common::Json;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::profile::AccountProfile;
using tavrik_sync::profile::ProfileChanges;
using tavrik_sync::testing::ScriptedReply;
using tavrik_sync::testing::Server;
namespace texts = tavrik_sync::texts;

namespace {

std::string exchange_sent(std::string_view text) { return std::string(text); }

// Turns a result into one string, so that a table can hold success and failure in the same column.
// The value itself is dropped; a test that cares about it has to look at the result as well.
template<typename T>
std::string exchange_outcome(const tavrik_sync::Result<T>& result)
{
    return result ? std::string("ok") : result.error().message;
}

// Token, user id and device are all asked of the server for the same email, so they belong
// together. Tests that need a broken account copy this one and clear a single field.
Account account_of(Server& server, std::string_view email)
{
    Account account;
    account.server = server.url();
    account.token = server.session_for(email);
    account.user_id = server.user_id(email);
    account.device_id = server.add_device(email, "laptop");
    return account;
}

// The texts are joined without escaping, so user and revision must not contain quotes or
// backslashes. There is no `updated_at`, which makes the result also a sample of a reply that
// leaves it out.
std::string profile_json(std::string_view user, std::string_view revision = "1")
{
    return R"({"user_id":")" + std::string(user) + R"(","name":"Ada","accent":"teal","avatar":"saw","revision":")"
        + std::string(revision) + R"("})";
}

} // namespace

TEST(ProfileExchange, ReadChangeAndConflict)
{
    auto server = Server::start();
    Api api = Api::create(account_of(*server, "ada@example.com")).value();
    auto current = api.profile();
    ASSERT_TRUE(current) << current.error();
    // A profile nobody has changed is at revision "0", which is the base the first update below
    // has to name.
    EXPECT_EQ(current->revision, "0");
    EXPECT_EQ(current->user_id, api.account().user_id);

    // Drops the requests made so far, such as the profile read above, so that the log size of 1
    // below counts the update alone.
    server->clear_log();
    // A trailing tab passes the check and is sent as given.
    const ProfileChanges changes { "Ada\t", std::nullopt, "coffee" };
    auto updated = api.update_profile("0", changes);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_FALSE(updated->conflict);
    EXPECT_EQ(updated->profile.name, "Ada\t");
    EXPECT_EQ(updated->profile.revision, "1");
    // Taken before the second update, so it holds exactly one request.
    const auto log = server->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method + " " + log[0].target, "PATCH /me/profile");
    // The accent was not given and is left out rather than sent as null. In this raw string the
    // tab is the two characters of its JSON escape.
    EXPECT_EQ(log[0].body, R"({"base_revision":"0","changes":{"name":"Ada\t","avatar":"coffee"}})");
    EXPECT_EQ(log[0].header("Authorization"), "Bearer " + api.account().token);

    // Based on the old revision: the server keeps its profile and says so.
    auto stale = api.update_profile("0", ProfileChanges { std::nullopt, "red", std::nullopt });
    ASSERT_TRUE(stale) << stale.error();
    EXPECT_TRUE(stale->conflict);
    // A conflict is a successful result that carries the server's current profile. Equality with
    // the earlier one shows that "red" was not applied.
    EXPECT_EQ(stale->profile, updated->profile);
}

TEST(ProfileExchange, RefusedBeforeSending)
{
    auto server = Server::start();
    Account account = account_of(*server, "ada@example.com");
    Api api = Api::create(account).value();
    Account no_token = account;
    // Creating an Api with an empty token or user id succeeds; the refusal comes only when a
    // profile call is made.
    no_token.token.clear();
    Api signed_out = Api::create(no_token).value();
    Account no_user = account;
    no_user.user_id.clear();
    Api no_user_api = Api::create(no_user).value();
    server->clear_log();

    // A valid change, so that where it is used below the refusal can only come from the account or
    // the revision.
    const ProfileChanges name { "Ada", std::nullopt, std::nullopt };
    EXPECT_EQ(exchange_outcome(signed_out.profile()), texts::SIGN_IN_FOR_PROFILE);
    EXPECT_EQ(exchange_outcome(signed_out.update_profile("0", name)), texts::SIGN_IN_FOR_PROFILE);
    EXPECT_EQ(exchange_outcome(no_user_api.profile()), texts::SIGN_IN_FOR_PROFILE);
    // The number is in range but has leading zeros, so it is refused for its spelling.
    EXPECT_EQ(exchange_outcome(api.update_profile("007", name)), "Invalid profile revision");
    EXPECT_EQ(exchange_outcome(api.update_profile("0", ProfileChanges {})), "Provide at least one profile field");
    EXPECT_EQ(exchange_outcome(api.update_profile("0", ProfileChanges { std::nullopt, "Blue", std::nullopt })), "Invalid profile accent");
    // The messages alone could also come from replies; the empty log shows that none of the calls
    // above reached the server.
    EXPECT_TRUE(server->requests().empty());
}

TEST(ProfileExchange, RepliesAndTheirOutcomes)
{
    auto server = Server::start();
    Api api = Api::create(account_of(*server, "ada@example.com")).value();
    const std::string me = api.account().user_id;
    const ProfileChanges change { std::nullopt, "red", std::nullopt };
    struct Case {
        const char* what;
        ScriptedReply reply;
        std::string result; // "ok", "conflict" or the error text
    };
    // A 200 holds the profile itself, a 409 holds it under `profile`, and both are checked for the
    // user and the fields. For other statuses the body still has to be JSON: a 500 with an object
    // gives the HTTP message, while a 500 with HTML gives the decoding text. The storage code in a
    // 500 does not change the message of an update.
    const Case cases[] = {
        { "updated", ScriptedReply::answer(200, profile_json(me)), "ok" },
        { "conflict", ScriptedReply::answer(409, R"({"profile":)" + profile_json(me, "9") + "}"), "conflict" },
        { "conflict without profile", ScriptedReply::answer(409, R"({"message":"stale"})"),
            exchange_sent(texts::MISSING_CONFLICT_PROFILE) },
        { "conflict of another user", ScriptedReply::answer(409, R"({"profile":)" + profile_json("user-99") + "}"),
            exchange_sent(texts::PROFILE_ACCOUNT_MISMATCH) },
        { "conflict with a bad revision", ScriptedReply::answer(409, R"({"profile":)" + profile_json(me, "-1") + "}"),
            "Invalid profile revision" },
        { "updated of another user", ScriptedReply::answer(200, profile_json("user-99")), exchange_sent(texts::PROFILE_ACCOUNT_MISMATCH) },
        { "updated without revision",
            ScriptedReply::answer(200, R"({"user_id":")" + me + R"(","name":"Ada","accent":"teal","avatar":"saw"})"),
            "missing field `revision`" },
        { "server error in JSON", ScriptedReply::answer(500, R"({"code":"sync_storage_full"})"), "HTTP 500: profile update failed" },
        { "server error in HTML", ScriptedReply::answer(500, "<html>oops</html>"), exchange_sent(texts::DECODING_FAILED) },
        { "empty", ScriptedReply::answer(200, ""), exchange_sent(texts::DECODING_FAILED) },
        { "not found", ScriptedReply::answer(404, "{}"), "HTTP 404: profile update failed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reply must be in place before the call it answers. The path is given without the
        // leading slash that the request log shows.
        server->script("PATCH", "me/profile", c.reply);
        // Revision and change are valid in each round, so the outcome depends on the scripted
        // reply alone.
        auto update = api.update_profile("1", change);
        // exchange_outcome would report a conflict as "ok", since it is no error, so the flag is
        // looked at here.
        EXPECT_EQ(update ? std::string(update->conflict ? "conflict" : "ok") : update.error().message, c.result);
    }

    struct GetCase {
        const char* what;
        ScriptedReply reply;
        std::string result;
    };
    // Reading words some failures differently from updating. A missing revision gives the general
    // decoding text here but names the field there, a 503 quotes the message from the body, and a
    // 507 with the storage code gets a text of its own.
    const GetCase reads[] = {
        { "read", ScriptedReply::answer(200, profile_json(me)), "ok" },
        { "another user", ScriptedReply::answer(200, profile_json("user-99")), exchange_sent(texts::PROFILE_ACCOUNT_MISMATCH) },
        { "unknown accent",
            ScriptedReply::answer(200, R"({"user_id":")" + me + R"(","name":"Ada","accent":"cyan","avatar":"saw","revision":"1"})"),
            "Invalid profile accent" },
        { "no revision", ScriptedReply::answer(200, R"({"user_id":")" + me + R"(","name":"Ada","accent":"teal","avatar":"saw"})"),
            exchange_sent(texts::DECODING_FAILED) },
        { "failed", ScriptedReply::answer(503, R"({"message":"down"})"), R"(HTTP 503: "down")" },
        { "storage full", ScriptedReply::answer(507, R"({"code":"sync_storage_full"})"), exchange_sent(texts::STORAGE_FULL) },
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.what);
        server->script("GET", "me/profile", c.reply);
        auto read = api.profile();
        EXPECT_EQ(exchange_outcome(read), c.result);
        // Holds for the first case only. The reply had no `updated_at`, yet writing the profile
        // puts it in as null.
        if (read) {
            EXPECT_EQ(tavrik_common::write_compact(read->to_json()),
                R"({"user_id":")" + me + R"(","name":"Ada","accent":"teal","avatar":"saw","revision":"1","updated_at":null})");
        }
    }
}
