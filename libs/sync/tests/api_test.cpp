/*
 * Checks the sync client's `Api` and its helpers by comparing outcomes, error texts included, and
 * the requests a test server logged. Address, record, reply and hash functions are called
 * directly; tests that need a peer start their own `Server`, so logs and scripts are not shared
 * between them. Such a test signs in or stays anonymous, may script a reply for a route, makes the
 * call and then reads `requests()`. Log entries follow the order of calls, so a call added or
 * moved inside a test shifts the indexes its assertions use.
 */
#include "tavrik_sync/api.h"

#include "server.h"
#include "tavrik_common/random.h"
#include "tavrik_sync/detail/testing.h"
#include "tavrik_sync/texts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. ServerProgram passes it to posix_spawn so that the
// child inherits the environment of the test.
extern char** environ;

using namespace std::chrono_literals;
using tavrik_common::Json;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::api::RemoteNotebook;
using tavrik_sync::api::server_url;
using tavrik_sync::testing::ScriptedReply;
using tavrik_sync::testing::Server;
namespace texts = tavrik_sync::texts;

namespace {

// Makes a std::string of a text constant, so that it can be joined with other text and kept in the
// string members of the case tables.
std::string sent(std::string_view text) { return std::string(text); }

// The text of a result: its error, or "ok".
template<typename T>
std::string outcome(const tavrik_sync::Result<T>& result)
{
    // Success of any type becomes the one word "ok", so a table can hold successes and failures in
    // a single column. The value itself is not looked at; tests that care about it unwrap the
    // result.
    return result ? std::string("ok") : result.error().message;
}

// Has no token, so its requests go out without an Authorization header.
Api anonymous(const Server& server) { return Api::anonymous(server.url()).value(); }

// An Api signed in as `email`, with a device registered on the server.
Api signed_in(Server& server, std::string_view email = "ada@example.com")
{
    // Session and device are made on the server directly, not through the client, so signing in
    // this way leaves the request log empty and the first call of a test is entry 0.
    Account account;
    account.server = server.url();
    account.token = server.session_for(email);
    account.user_id = server.user_id(email);
    account.email = std::string(email);
    account.device_id = server.add_device(email, "Tavrik (linux) test");
    return Api::create(account).value();
}

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port()
{
    // The address keeps port 0, which lets the kernel choose a free port on binding; getsockname
    // then tells which one. The socket never listens and is closed before the number is returned.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is kept in network byte order and has to be turned into the host's.
    return ntohs(address.sin_port);
}

} // namespace

// ---- addresses ----

TEST(ServerUrl, AcceptsHttpsAndLocalHttpInNormalForm)
{
    // `expected` holds either the normal form or the error text, and the loop compares whichever
    // the call gives.
    struct Case {
        std::string_view address;
        std::string_view expected;
    };
    const std::string https = sent(texts::HTTPS_REQUIRED);
    const Case cases[] = {
        { "https://Sync.Example.com:443/", "https://sync.example.com" },
        { "https://h:8443/", "https://h:8443" },
        { "https://h", "https://h" },
        { "  https://h/  ", "https://h" },
        { "http://LOCALHOST:8080", "http://localhost:8080" },
        { "http://localhost", "http://localhost" },
        { "http://127.0.0.1", "http://127.0.0.1" },
        { "http://127.0.0.1:80/", "http://127.0.0.1" },
        { "http://[::1]", "http://[::1]" },
        { "http://[0:0::1]:9000", "http://[::1]:9000" },
        { "https://Bücher.example", "https://xn--bcher-kva.example" },
        { "https://h//", https },
        { "https://h/x", https },
        { "https://h/?", https },
        { "https://h/#", https },
        { "https://h/?a=1", https },
        { "https://u@h/", https },
        { "https://:p@h/", https },
        { "https://u:p@h/", https },
        { "ftp://h", https },
        { "ws://localhost", https },
        { "http://192.168.1.2", https },
        { "http://example.com", https },
        { "http://localhost.example.com", https },
        { "http://127.0.0.2", https },
        { "mailto:a@b", https },
        { "sync.example.com", "relative URL without a base" },
        { "", "relative URL without a base" },
        { "https://h:99999", "invalid port number" },
        { "https://", "empty host" },
        { "https://1.2.3.999", "invalid IPv4 address" },
        { "https://[::1", "invalid IPv6 address" },
        { "https://a b", "invalid domain character" },
        { "https://xn--a.com", "invalid international domain name" },
    };
    for (const auto& c : cases) {
        auto result = server_url(c.address);
        EXPECT_EQ(result ? *result : result.error().message, c.expected) << c.address;
    }
}

TEST(ServerUrl, DefaultServerIsInNormalForm)
{
    // The default has to come through unchanged. A rejection would show here as a mismatch.
    EXPECT_EQ(server_url(tavrik_sync::api::DEFAULT_SERVER).value_or(""), tavrik_sync::api::DEFAULT_SERVER);
    EXPECT_TRUE(tavrik_sync::api::DEFAULT_SERVER.starts_with("https://"));
}

// ---- records ----

TEST(Account, JsonFormIsCompactInFieldOrder)
{
    // Filled by position: server, token, user id, e-mail, device id. An absent e-mail is written
    // as null and not left out, and the bytes must read back to an equal account.
    Account account { "https://h", "t0k", "u1", std::nullopt, "d1" };
    EXPECT_EQ(account.to_bytes(), R"({"server":"https://h","token":"t0k","user_id":"u1","email":null,"device_id":"d1"})");
    account.email = "a@b";
    EXPECT_EQ(account.to_bytes(), R"({"server":"https://h","token":"t0k","user_id":"u1","email":"a@b","device_id":"d1"})");
    EXPECT_EQ(Account::parse(account.to_bytes()).value(), account);
}

// An object may have its members in any order and carry unknown ones, while an array must have
// exactly five elements in field order. The e-mail is the one field shown to be optional: without
// it the second case still gives `plain`, whereas a missing server or device id is named in the
// error.
TEST(Account, ReadingTakesObjectsAndFiveArrays)
{
    struct Case {
        std::string_view text;
        std::string_view expected; // the account's bytes, or the error
    };
    const std::string plain = R"({"server":"s","token":"t","user_id":"u","email":null,"device_id":"d"})";
    const std::string with_email = R"({"server":"s","token":"t","user_id":"u","email":"e","device_id":"d"})";
    const Case cases[] = {
        { R"({"server":"s","token":"t","user_id":"u","email":null,"device_id":"d"})", plain },
        { R"({"device_id":"d","user_id":"u","token":"t","server":"s"})", plain },
        { R"({"server":"s","token":"t","user_id":"u","email":"e","device_id":"d","extra":[1]})", with_email },
        { R"(["s","t","u",null,"d"])", plain },
        { R"(["s","t","u","e","d"])", with_email },
        { R"({"server":"s","token":"t","user_id":"u"})", "missing field `device_id`" },
        { R"({"token":"t","user_id":"u","device_id":"d"})", "missing field `server`" },
        { R"({"server":"s","token":"t","user_id":"u","device_id":"d","server":"x"})", "duplicate key \"server\"" },
        { R"({"server":"s","token":5,"user_id":"u","device_id":"d"})", "invalid type: integer `5`, expected a string" },
        { R"({"server":"s","token":"t","user_id":"u","email":1,"device_id":"d"})",
            "invalid type: integer `1`, expected a string or null" },
        { R"(["s","t","u",null])", "invalid length 4, expected an array of 5 elements" },
        { R"(["s","t","u",null,"d","x"])", "invalid length 6, expected an array of 5 elements" },
        { R"("s")", "invalid type: string \"s\", expected an account" },
    };
    for (const auto& c : cases) {
        // Compared through the written bytes, which covers the values, the field order and the
        // null e-mail at once.
        auto account = Account::parse(c.text);
        EXPECT_EQ(account ? account->to_bytes() : account.error().message, c.expected) << c.text;
    }
}

// The role is plain text and keeps its case, as "Viewer" does here. An unknown member such as
// `size` is read over and does not come back when the record is written.
TEST(RemoteNotebook, ReadingTakesObjectsAndThreeArrays)
{
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        { R"({"id":"n1","name":"Home","role":"owner"})", R"({"id":"n1","name":"Home","role":"owner"})" },
        { R"({"role":"Viewer","size":10,"name":"N","id":"x"})", R"({"id":"x","name":"N","role":"Viewer"})" },
        { R"(["n1","Home","editor"])", R"({"id":"n1","name":"Home","role":"editor"})" },
        { R"({"id":"n1","name":"Home"})", "missing field `role`" },
        { R"({"id":1,"name":"Home","role":"owner"})", "invalid type: integer `1`, expected a string" },
        { R"(["n1","Home"])", "invalid length 2, expected an array of 3 elements" },
        { R"(["n1","Home",null])", "invalid type: null, expected a string" },
    };
    for (const auto& c : cases) {
        // from_json() takes a parsed tree, so these texts must be valid JSON; broken input belongs
        // to the tests of decode_reply() below.
        auto value = tavrik_common::parse_json(c.text).value();
        auto notebook = RemoteNotebook::from_json(value);
        EXPECT_EQ(notebook ? tavrik_common::write_compact(notebook->to_json()) : notebook.error().message, c.expected)
            << c.text;
    }
}

// The requested type decides what is accepted: any JSON value, any array, one record or a list of
// records. Bad syntax, a repeated key and a wrong shape all give the one decoding text, without
// the detail that the record readers report. One bad record fails the whole list.
TEST(Replies, DecodingByReplyType)
{
    using tavrik_sync::api::decode_reply;
    const std::string decoding = sent(texts::DECODING_FAILED);
    EXPECT_EQ(tavrik_common::write_compact(decode_reply<Json>(R"([1,{"a":2}])").value()), R"([1,{"a":2}])");
    EXPECT_EQ(outcome(decode_reply<Json>("")), decoding);
    EXPECT_EQ(outcome(decode_reply<Json>(R"({"a":1,"a":2})")), decoding);
    EXPECT_EQ(decode_reply<std::vector<Json>>("[1,2]").value().size(), 2u);
    EXPECT_EQ(outcome(decode_reply<std::vector<Json>>("{}")), decoding);
    EXPECT_EQ(decode_reply<RemoteNotebook>(R"(["a","b","c"])").value(), (RemoteNotebook { "a", "b", "c" }));
    EXPECT_EQ(outcome(decode_reply<RemoteNotebook>(R"({"id":"a","name":"b"})")), decoding);
    EXPECT_TRUE(decode_reply<std::vector<RemoteNotebook>>("[]").value().empty());
    EXPECT_EQ(outcome(decode_reply<std::vector<RemoteNotebook>>(R"([{"id":"a","name":"b","role":"owner"},{"id":"c","name":"d"}])")),
        decoding);
}

// The list reader works on the parser's events; it must accept exactly
// what the records' reader accepts on the parsed tree.
TEST(Replies, NotebookListReaderAgreesWithTheRecordReader)
{
    // No results are written beside these bodies, since the loop derives them from the tree. They
    // cover white space, both record forms, unknown members with an `id` or `role` nested inside,
    // repeated keys at several depths, wrong types, wrong lengths, cut-off text, trailing text,
    // escapes, a byte order mark and bytes that are not UTF-8.
    const std::string_view bodies[] = {
        "[]", " [ ] ", R"([{"id":"a","name":"b","role":"c"}])", R"([["a","b","c"],{"role":"r","name":"n","id":"i"}])",
        R"([{"id":"a","name":"b","role":"c","x":{"id":1,"role":[null,{"a":{}}]},"y":[[]],"z":-1.5e3}])",
        R"([{"id":"a","name":"b","role":"c","x":{"k":1,"k":2}}])", R"([{"id":"a","id":"a","name":"b","role":"c"}])",
        R"([{"id":"a","name":"b","role":"c","n":1,"n":1}])", R"([{"id":"a","name":"b"}])", R"([{"id":"a","name":"b","role":null}])",
        R"([{"id":"a","name":"b","role":["c"]}])", R"([{"id":"a","name":"b","role":{"c":1}}])", R"([{"id":5,"name":"b","role":"c"}])",
        R"([["a","b"]])", R"([["a","b","c","d"]])", R"([["a","b",3]])", R"([["a","b",["c"]]])", R"(["a"])", "[1]", "[null]",
        "{}", R"({"id":"a","name":"b","role":"c"})", "\"x\"", "null", "", "[", "[{}", R"([{"id":"a","name":"b","role":"c"}] x)",
        R"([{"id":"\u00e9\n","name":"\ud83d\ude00","role":"c"}])", "\xEF\xBB\xBF[]", "[\"\xFF\"]",
        R"([{"id":"a","name":"b","role":"c"},{"id":"d","name":"e"}])", R"([{"id":"a","name":"b","role":"c"},7])",
    };
    for (std::string_view body : bodies) {
        // Becomes "error" if the body does not parse, is no array or holds a bad element;
        // otherwise it is the compact records joined together. A failure replaces what was
        // gathered before it, so a good record followed by 7 is expected to give "error" alone.
        std::string expected;
        auto tree = tavrik_common::parse_json(body);
        if (!tree || !tree->is_array()) {
            expected = "error";
        } else {
            for (const auto& element : *tree) {
                auto notebook = RemoteNotebook::from_json(element);
                if (!notebook) {
                    expected = "error";
                    break;
                }
                expected += tavrik_common::write_compact(notebook->to_json());
            }
        }
        // The list reader's records are written and joined in the same way, so both strings match
        // only if the readers agree on acceptance and on every field.
        auto read = tavrik_sync::api::decode_reply<std::vector<RemoteNotebook>>(body);
        std::string got;
        if (!read) {
            got = "error";
            // Whatever the cause, the list reader must report the one decoding text.
            EXPECT_EQ(read.error().message, texts::DECODING_FAILED);
        } else {
            for (const auto& notebook : *read)
                got += tavrik_common::write_compact(notebook.to_json());
        }
        EXPECT_EQ(got, expected) << body;
    }
}

// Letter case matters: the replica compares this text exactly with the hash an incoming change is
// named by.
TEST(Hash, IsLowercaseSha256)
{
    EXPECT_EQ(tavrik_sync::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(tavrik_sync::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// ---- the envelope, as the server sees it ----

TEST(Envelope, RequestsCarryOnlyTheirOwnHeaders)
{
    // Two clients share one server here, one with a token and one without, so the same call can be
    // compared with and without it.
    auto server = Server::start();
    auto api = signed_in(*server);
    const std::string token = api.account().token;
    auto none = anonymous(*server);

    // The order of these five calls fixes the log indexes below: 0 the list, 1 and 2 the two
    // logins, 3 the creation, 4 the members.
    ASSERT_TRUE(api.notebooks());
    ASSERT_TRUE(api.begin_login());
    ASSERT_TRUE(none.begin_login());
    ASSERT_TRUE(api.create_notebook_with_id("0f8fad5b-d9cb-469f-a165-70867728950e", "Zeszyt \"1\""));
    // No such notebook exists, so the call fails. It is made for the target it leaves in the log,
    // where the slash must be escaped.
    ASSERT_TRUE(api.members("a/b").error().message.starts_with("HTTP 404"));

    const auto log = server->requests();
    ASSERT_EQ(log.size(), 5u);
    using Headers = tavrik_sync::testing::Headers;
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    // A GET: Host and the token, nothing else.
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/notebooks");
    // The whole header list is compared, so a header added by the HTTP library, such as Accept or
    // User-Agent, would fail the test.
    EXPECT_EQ(log[0].headers, (Headers { { "Host", host }, { "Authorization", "Bearer " + token } }));
    EXPECT_EQ(log[0].body, "");
    // A POST without body: Content-Length 0, no Content-Type.
    EXPECT_EQ(log[1].target, "/auth/handoffs");
    EXPECT_EQ(log[1].headers, (Headers { { "Host", host }, { "Authorization", "Bearer " + token }, { "Content-Length", "0" } }));
    // No token, no Authorization.
    EXPECT_EQ(log[2].headers, (Headers { { "Host", host }, { "Content-Length", "0" } }));
    // A body: compact, in insertion order, as JSON.
    EXPECT_EQ(log[3].body, R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Zeszyt \"1\""})");
    // A body adds Content-Type and Content-Length to Host and Authorization, which makes the four
    // headers counted below.
    EXPECT_EQ(log[3].header("Content-Type"), "application/json");
    EXPECT_EQ(log[3].header("Content-Length"), std::to_string(log[3].body.size()));
    EXPECT_EQ(log[3].headers.size(), 4u);
    // An identifier is one segment.
    EXPECT_EQ(log[4].target, "/notebooks/a%2Fb/members");
    // All over one connection.
    EXPECT_EQ(server->connections(), 2u); // one per Api
}

TEST(Envelope, IdentifiersAndCursorsAreEncoded)
{
    auto server = Server::start();
    auto api = signed_in(*server);
    // Sent raw, the slash would split this identifier into two path segments, the question mark
    // would start the query and the number sign would cut off the rest.
    const std::string id = server->add_notebook("ada@example.com", "N", "a/b ?#");
    // The cursor is the sequence already known. Nothing lies after 0 yet; once one change is added
    // there is something after 0 but nothing after 1.
    EXPECT_EQ(api.wait_for_changes(id, "0").value(), false);
    server->add_change(id);
    EXPECT_EQ(api.wait_for_changes(id, "0").value(), true);
    EXPECT_EQ(api.wait_for_changes(id, "1").value(), false);
    // The ampersand must travel as part of the value. The server then sees one malformed cursor
    // and refuses it, where a raw one would have added a second `after` parameter.
    EXPECT_EQ(outcome(api.wait_for_changes(id, "1&after=0")), R"(HTTP 400: "Invalid cursor")");
    // Two dots left as they are could be resolved as a step up the path, so they too are escaped.
    EXPECT_EQ(outcome(api.members("..")), R"(HTTP 404: "Notebook not found")");
    // Entry 0 is the first wait, entry 3 the one with the malformed cursor and entry 4 the members
    // call.
    const auto log = server->requests();
    EXPECT_EQ(log[0].target, "/notebooks/a%2Fb%20%3F%23/changes?after=0");
    EXPECT_EQ(log[3].target, "/notebooks/a%2Fb%20%3F%23/changes?after=1%26after%3D0");
    EXPECT_EQ(log[4].target, "/notebooks/%2E%2E/members");
}

TEST(Envelope, FailedRepliesBecomeTheirTexts)
{
    auto server = Server::start();
    auto api = signed_in(*server);
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    const std::string full = sent(texts::STORAGE_FULL);
    // The storage code wins over any status, as 409 and 500 show. Otherwise the `message` is shown
    // as compact JSON, so a string keeps its quotes and escapes, 42 stays bare and null is printed
    // as null. A body that is no object, or has no message, gives the general text. With 200 or
    // 204 the body must decode.
    const Case cases[] = {
        { 302, "<html><body>Moved</body></html>", R"(HTTP 302: "Sync request failed")" },
        { 409, R"({"code":"sync_storage_full","message":"x"})", full },
        { 500, R"({"code":"sync_storage_full"})", full },
        { 404, R"({"message":"Invitation not found"})", R"(HTTP 404: "Invitation not found")" },
        { 401, R"({"message":"Invalid login code \"1\"\n"})", R"(HTTP 401: "Invalid login code \"1\"\n")" },
        { 429, R"({"message":42})", "HTTP 429: 42" },
        { 403, R"({"message":null})", "HTTP 403: null" },
        { 500, R"({"message":{"b":1,"a":[true]}})", R"(HTTP 500: {"b":1,"a":[true]})" },
        { 503, R"(["message"])", R"(HTTP 503: "Sync request failed")" },
        { 400, R"({"code":"other"})", R"(HTTP 400: "Sync request failed")" },
        { 404, "", R"(HTTP 404: "Sync request failed")" },
        { 204, "", sent(texts::DECODING_FAILED) },
        { 200, "not json", sent(texts::DECODING_FAILED) },
        { 200, R"([{"id":"a","name":"b","role":"owner"}])", "ok" },
    };
    for (const auto& c : cases) {
        server->script("GET", "notebooks", ScriptedReply::answer(c.status, c.body));
        // Cleared in each round, so that the count below covers this one call.
        server->clear_log();
        EXPECT_EQ(outcome(api.notebooks()), c.expected) << c.status << " " << c.body;
        // Never a second request: no redirect followed, no retry.
        EXPECT_EQ(server->requests().size(), 1u) << c.status;
    }
    // All these replies, failed ones included, leave the connection usable for the next call.
    EXPECT_EQ(server->connections(), 1u);
}

TEST(Envelope, RepliesPastTheCapAreRefusedWhole)
{
    auto server = Server::start();
    auto api = signed_in(*server);
    // A list padded with white space to exactly the cap, and one byte past it.
    const auto padded = [](std::string open, std::string close, std::size_t size) {
        // Fills the middle with spaces up to the exact total: "[" and "]" with a size of 5 give
        // three spaces between them. JSON allows the white space, so size is the only thing that
        // can make such a body fail.
        return open + std::string(size - open.size() - close.size(), ' ') + close;
    };
    const std::string at_cap = padded("[", "]", tavrik_sync::api::MAX_REPLY_BYTES);
    const std::string past_cap = padded("[", "]", tavrik_sync::api::MAX_REPLY_BYTES + 1);
    // Points at the body instead of holding it, so these large strings are not copied into the
    // table.
    struct Case {
        int status;
        const std::string* body;
        std::string expected;
    };
    // Read whole, this body would give the message "big". Expecting the general text instead shows
    // that the body was dropped and not cut and read in part.
    const std::string failure = padded(R"({"message":"big")", "}", tavrik_sync::api::MAX_REPLY_BYTES + 1);
    const std::vector<Case> cases {
        { 200, &at_cap, "ok" },
        { 200, &past_cap, sent(texts::DECODING_FAILED) },
        // An error status keeps its status and loses the body it cannot hold.
        { 500, &failure, R"(HTTP 500: "Sync request failed")" },
    };
    for (const auto& c : cases) {
        server->script("GET", "notebooks", ScriptedReply::answer(c.status, *c.body));
        EXPECT_EQ(outcome(api.notebooks()), c.expected) << c.status << " " << c.body->size();
    }
    // The health check has to keep to the same cap, although its status and its `status` member
    // would both pass.
    server->script("GET", "health", ScriptedReply::answer(200, padded(R"({"status":"ok")", "}", tavrik_sync::api::MAX_REPLY_BYTES + 1)));
    EXPECT_EQ(outcome(api.health()), sent(texts::DECODING_FAILED));
}

TEST(Envelope, TransportFailuresAndTimeOuts)
{
    auto server = Server::start();
    auto api = signed_in(*server);
    const std::string url = server->url() + "/notebooks";
    // The full text of a request that got no response head; the address is added to the constant
    // by the client.
    const std::string sending = sent(texts::SENDING_FAILED) + " for url (" + url + ")";

    // The head arrives after the time-out.
    server->script("GET", "notebooks", ScriptedReply::answer(200, "[]").delayed(1500ms));
    auto started = std::chrono::steady_clock::now();
    // The client waits 300 ms for a head that comes after 1500 ms. The bound of 1200 ms below lies
    // between the two, so it holds only if the client gave up by itself.
    EXPECT_EQ(outcome(api.request_with_timeout<Json>("GET", "notebooks", std::nullopt, 300ms)), sending);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms);

    // The head arrives, the body stalls past the time-out.
    server->script("GET", "notebooks", ScriptedReply::answer(200, R"([{"id":"a","name":"b","role":"c"}])").stalled(1500ms));
    // The status has already arrived, so the same time-out now counts as a body that cannot be
    // decoded and no longer as a request that was not sent.
    EXPECT_EQ(outcome(api.request_with_timeout<Json>("GET", "notebooks", std::nullopt, 300ms)), sent(texts::DECODING_FAILED));
    // Under a failed status a body that does not arrive counts as null.
    server->script("GET", "notebooks", ScriptedReply::answer(500, R"({"message":"late"})").stalled(1500ms));
    EXPECT_EQ(outcome(api.request_with_timeout<Json>("GET", "notebooks", std::nullopt, 300ms)),
        R"(HTTP 500: "Sync request failed")");

    // The server reads the request and closes without a word.
    server->script("GET", "notebooks", ScriptedReply::closing());
    // A connection closed without a reply gives the same text as a head that comes too late.
    EXPECT_EQ(outcome(api.notebooks()), sending);

    // A method must be one token, so a space inside it and an empty text are both refused, with a
    // text of their own instead of the sending failure.
    EXPECT_EQ(outcome(api.request("PO ST", "notebooks", std::nullopt)), sent(texts::INVALID_METHOD));
    EXPECT_EQ(outcome(api.request("", "notebooks", std::nullopt)), sent(texts::INVALID_METHOD));

    // After every failure the Api still works.
    server->clear_scripts();
    EXPECT_TRUE(api.notebooks());

    // Nobody listening.
    const std::uint16_t port = closed_port();
    // Making the Api does not connect, so value() succeeds although nobody listens on the port;
    // the failure appears with the first request.
    Account account = api.account();
    account.server = "http://127.0.0.1:" + std::to_string(port);
    auto nowhere = Api::create(account).value();
    EXPECT_EQ(outcome(nowhere.notebooks()), "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/notebooks)");
}

TEST(Envelope, MakingAnApi)
{
    // An address refused by server_url() is refused here with the same text.
    EXPECT_EQ(outcome(Api::anonymous("http://example.com")), sent(texts::HTTPS_REQUIRED));
    EXPECT_EQ(outcome(Api::anonymous("example.com")), "relative URL without a base");
    auto api = Api::anonymous("HTTPS://Sync.Example.com:443/").value();
    // An anonymous account holds the address in normal form and nothing else, in contrast to
    // create() below.
    EXPECT_EQ(api.account(), (Account { "https://sync.example.com", "", "", std::nullopt, "" }));
    // The account is kept as given; only its check uses the normal form.
    Account account { "https://H:443", "t", "u", "e", "d" };
    EXPECT_EQ(Api::create(account).value().account(), account);
    account.server = "https://h/x";
    // create() keeps the spelling it is given but still refuses an address with a path.
    EXPECT_EQ(outcome(Api::create(account)), sent(texts::HTTPS_REQUIRED));
}

// ---- sign-in ----

TEST(SignIn, EmailCodeRegistersTheDeviceOnce)
{
    auto server = Server::start();
    auto api = anonymous(*server);
    // The challenge identifies this login attempt; the code itself goes by e-mail and is read back
    // from the server.
    Json challenge = api.request_code("ada@example.com").value();
    const std::string code = server->code_sent_to("ada@example.com").value();

    // A wrong code does not use up the challenge, for the right code is accepted with the same one
    // just below. ServerProgram shows codes of eight digits, so six zeros do not equal one by
    // chance.
    EXPECT_EQ(outcome(api.verify_code(challenge["challenge_id"].get<std::string>(), "000000", "Tavrik (linux) 1")),
        R"(HTTP 401: "Invalid or expired login code")");
    Account account = api.verify_code(challenge["challenge_id"].get<std::string>(), code, "Tavrik (linux) 1").value();
    EXPECT_EQ(account.server, server->url());
    EXPECT_EQ(account.user_id, server->user_id("ada@example.com"));
    EXPECT_EQ(account.email, "ada@example.com");
    EXPECT_FALSE(account.token.empty());
    ASSERT_EQ(server->devices("ada@example.com").size(), 1u);
    EXPECT_EQ(account.device_id, server->devices("ada@example.com")[0].id);

    // The five requests are the code request, the failed check, the good check, the device list
    // and the registration. The failed check is thus followed by no device call.
    const auto log = server->requests();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].body, R"({"email":"ada@example.com"})");
    EXPECT_EQ(log[2].body, R"({"challenge_id":")" + challenge["challenge_id"].get<std::string>() + R"(","code":")" + code + R"("})");
    // The check of the code goes out without a token, since its reply is what brings one.
    EXPECT_FALSE(log[2].header("Authorization"));
    // The device calls carry the new token.
    EXPECT_EQ(log[3].method + " " + log[3].target, "GET /devices");
    EXPECT_EQ(log[3].header("Authorization"), "Bearer " + account.token);
    EXPECT_EQ(log[4].method + " " + log[4].target, "POST /devices");
    EXPECT_EQ(log[4].body, R"({"name":"Tavrik (linux) 1"})");

    // Signing in again reuses the device; once it is revoked, a new one of
    // the same name is registered.
    challenge = api.request_code("ada@example.com").value();
    // The device is found again by its name, so no second one is registered.
    Account again = api.verify_code(challenge["challenge_id"].get<std::string>(),
        server->code_sent_to("ada@example.com").value(), "Tavrik (linux) 1").value();
    EXPECT_EQ(again.device_id, account.device_id);
    EXPECT_EQ(server->devices("ada@example.com").size(), 1u);
    server->revoke_device("ada@example.com", account.device_id);
    challenge = api.request_code("ada@example.com").value();
    Account third = api.verify_code(challenge["challenge_id"].get<std::string>(),
        server->code_sent_to("ada@example.com").value(), "Tavrik (linux) 1").value();
    EXPECT_NE(third.device_id, account.device_id);
    // The revoked device stays in the server's list, which is why there are two and the new one is
    // at index 1.
    ASSERT_EQ(server->devices("ada@example.com").size(), 2u);
    EXPECT_EQ(server->devices("ada@example.com")[1].name, "Tavrik (linux) 1");
}

TEST(SignIn, BrowserHandOffPollsUntilSignedIn)
{
    auto server = Server::start();
    auto api = anonymous(*server);
    Json handoff = api.begin_login().value();
    const std::string id = handoff["id"].get<std::string>();
    const std::string secret = handoff["poll_secret"].get<std::string>();
    EXPECT_TRUE(handoff["browser_ticket"].is_string());

    // value() unwraps the result and leaves an optional account, which is empty while nobody has
    // signed in through the browser. Waiting is thus no error.
    auto waiting = api.poll_login(id, secret, "dev").value();
    EXPECT_FALSE(waiting);
    server->complete_handoff(id, "bob@example.com");
    auto account = api.poll_login(id, secret, "dev").value();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->user_id, server->user_id("bob@example.com"));
    // Beginning a login sends no body; the poll sends both the identifier and the secret from the
    // first reply.
    EXPECT_EQ(server->requests()[0].body, "");
    EXPECT_EQ(server->requests()[1].body, R"({"id":")" + id + R"(","poll_secret":")" + secret + R"("})");
    // A hand-off gives out its session once: after the successful poll it is no longer found.
    EXPECT_EQ(outcome(api.poll_login(id, secret, "dev")), R"(HTTP 404: "Login handoff not found")");

    // Logging out ends the session.
    auto signed_api = Api::create(*account).value();
    // Uses the polled account, so the logout carries its token. The same token is refused by the
    // next call.
    EXPECT_TRUE(signed_api.logout());
    EXPECT_EQ(server->requests().back().header("Authorization"), "Bearer " + account->token);
    EXPECT_EQ(server->requests().back().header("Content-Length"), "0");
    EXPECT_EQ(outcome(signed_api.notebooks()), R"(HTTP 401: "Missing or invalid session")");
    // Without a token no header at all.
    EXPECT_EQ(outcome(api.logout()), R"(HTTP 401: "Missing or invalid session")");
    EXPECT_FALSE(server->requests().back().header("Authorization"));
}

TEST(SignIn, SessionRepliesAndDevices)
{
    // `poll_reply` and `devices_reply` are what the server answers, and `registers` tells whether
    // a new device must have been requested.
    struct Case {
        const char* name;
        std::string poll_reply;
        std::string devices_reply; // "" for the server's own list
        std::string expected; // the device id, or the error
        bool registers;
    };
    const std::string session = R"({"access_token":"tok-1","user":{"id":"u-1","email":"a@b"}})";
    // Only the boolean true means waiting; false and "yes" both go on to read the session. A
    // device is reused if its name matches exactly and `revoked_at` is absent or null, so "DEV"
    // does not match "dev" and a revoked entry is passed over for a live one. A matching entry
    // with a numeric id is an error, even though a usable one follows it.
    const Case cases[] = {
        { "pending", R"({"pending":true})", "", "waiting", false },
        { "pending false", R"({"pending":false,"access_token":"tok-1","user":{"id":"u-1"}})", "[]", "new", true },
        { "pending string", R"({"pending":"yes","access_token":"tok-1","user":{"id":"u-1"}})", "[]", "new", true },
        { "empty", "{}", "", sent(texts::MISSING_SESSION_TOKEN), false },
        { "numeric token", R"({"access_token":1,"user":{"id":"u"}})", "", sent(texts::MISSING_SESSION_TOKEN), false },
        { "no user", R"({"access_token":"t"})", "", sent(texts::MISSING_ACCOUNT_ID), false },
        { "numeric user id", R"({"access_token":"t","user":{"id":7}})", "", sent(texts::MISSING_ACCOUNT_ID), false },
        { "active after revoked", session,
            R"([{"id":"d-old","name":"dev","revoked_at":"2026-01-01"},{"id":"d-live","name":"dev"}])", "d-live", false },
        { "null revoked", session, R"([{"id":"d-null","name":"dev","revoked_at":null}])", "d-null", false },
        { "only revoked", session, R"([{"id":"d-old","name":"dev","revoked_at":"2026-01-01"}])", "new", true },
        { "other case", session, R"([{"id":"d-up","name":"DEV"}])", "new", true },
        { "numeric id", session, R"([{"id":5,"name":"dev"},{"id":"d-2","name":"dev"}])", sent(texts::MISSING_DEVICE_ID), false },
        { "object list", session, R"({"devices":[]})", sent(texts::DECODING_FAILED), false },
        { "failed list", session, "HTTP 500", R"(HTTP 500: "Sync request failed")", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that neither the log nor a script carries over.
        auto server = Server::start();
        auto api = anonymous(*server);
        server->script("POST", "auth/handoffs/poll", ScriptedReply::answer(200, c.poll_reply));
        // This value is a marker and not a body: it asks for a failed status instead of a list.
        if (c.devices_reply == "HTTP 500")
            server->script("GET", "devices", ScriptedReply::answer(500, ""));
        else if (!c.devices_reply.empty())
            server->script("GET", "devices", ScriptedReply::answer(200, c.devices_reply));
        // Scripted in all cases, also where no registration is expected, so a client that
        // registered wrongly would get an answer and be caught by the check on the log.
        server->script("POST", "devices", ScriptedReply::answer(201, R"({"id":"new"})"));
        auto result = api.poll_login("h", "s", "dev");
        // Three outcomes share one string: the error text, "waiting" for an empty optional, or the
        // device id of the account.
        std::string got = !result ? result.error().message : *result ? (*result)->device_id : "waiting";
        EXPECT_EQ(got, c.expected);
        bool registered = false;
        for (const auto& request : server->requests())
            registered = registered || (request.method == "POST" && request.target == "/devices");
        // The device id alone would not show a needless registration made beside a reused device,
        // so the log is searched as well.
        EXPECT_EQ(registered, c.registers);
        if (result && *result) {
            EXPECT_EQ((*result)->token, "tok-1");
            EXPECT_EQ((*result)->server, server->url());
        }
    }
}

TEST(SignIn, RegistrationWithoutAnIdFails)
{
    auto server = Server::start();
    auto api = anonymous(*server);
    server->script("GET", "devices", ScriptedReply::answer(200, "[]"));
    server->script("POST", "devices", ScriptedReply::answer(201, R"({"name":"dev"})"));
    // The session is passed in directly, without a login, so the two device requests are the only
    // ones involved.
    EXPECT_EQ(outcome(api.account_from_session(Json::parse(R"({"access_token":"t","user":{"id":"u"}})"), "dev")),
        sent(texts::MISSING_DEVICE_ID));
    // A session without e-mail gives an account without one.
    server->script("POST", "devices", ScriptedReply::answer(201, R"({"id":"d"})"));
    // The e-mail here is a number and counts as absent, whereas a numeric token or user id fails
    // the sign-in in the table above.
    auto account = api.account_from_session(Json::parse(R"({"access_token":"t","user":{"id":"u","email":3}})"), "dev").value();
    EXPECT_EQ(account.to_bytes(), R"({"server":")" + server->url() + R"(","token":"t","user_id":"u","email":null,"device_id":"d"})");
}

// ---- notebooks, invitations, health ----

TEST(Notebooks, ListCreateDeleteInOrder)
{
    auto server = Server::start();
    auto api = signed_in(*server);
    EXPECT_TRUE(api.notebooks().value().empty());
    RemoteNotebook first = api.create_notebook("Dom").value();
    EXPECT_EQ(first.name, "Dom");
    EXPECT_EQ(first.role, "owner");
    EXPECT_TRUE(tavrik_common::parse_uuid(first.id));
    // Upper case has to survive: the identifier comes back as given and stands unchanged in the
    // target of the deletion.
    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    RemoteNotebook second = api.create_notebook_with_id(upper, "Praca").value();
    EXPECT_EQ(second.id, upper);
    EXPECT_EQ(api.notebooks().value(), (std::vector<RemoteNotebook> { first, second }));

    server->clear_log();
    // An identifier that is no UUID is refused before anything is sent, which the empty log below
    // proves; the log was cleared just before for that purpose.
    EXPECT_EQ(outcome(api.delete_notebook("notebook-1")), sent(texts::INVALID_NOTEBOOK_ID));
    EXPECT_EQ(outcome(api.delete_notebook("")), sent(texts::INVALID_NOTEBOOK_ID));
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(api.delete_notebook(upper));
    EXPECT_EQ(server->requests().back().method, "DELETE");
    EXPECT_EQ(server->requests().back().target, "/notebooks/" + upper);
    // A DELETE without a body carries no Content-Length, unlike a POST without a body, which sends
    // 0.
    EXPECT_FALSE(server->requests().back().header("Content-Length"));
    EXPECT_EQ(api.notebooks().value(), (std::vector<RemoteNotebook> { first }));

    // A member of another name is read over; a missing role fails the list.
    server->script("GET", "notebooks",
        ScriptedReply::answer(200, R"([{"id":"a","name":"A","role":"viewer","size":5},{"id":"b","name":"B"}])"));
    EXPECT_EQ(outcome(api.notebooks()), sent(texts::DECODING_FAILED));
    // The array form of a record is accepted inside a list too.
    server->script("GET", "notebooks", ScriptedReply::answer(200, R"([["a","A","viewer"]])"));
    EXPECT_EQ(api.notebooks().value(), (std::vector<RemoteNotebook> { { "a", "A", "viewer" } }));
    // The reply to a creation is read as a full record, so a missing role fails the call in spite
    // of the status 201.
    server->script("POST", "notebooks", ScriptedReply::answer(201, R"({"id":"a","name":"A"})"));
    EXPECT_EQ(outcome(api.create_notebook("A")), sent(texts::DECODING_FAILED));
}

TEST(Notebooks, InvitationsAndMembers)
{
    auto server = Server::start();
    // Three accounts on one server: the owner, the one invited, and a third who must not get in
    // with another's invitation.
    auto owner = signed_in(*server, "ada@example.com");
    auto guest = signed_in(*server, "bob@example.com");
    auto stranger = signed_in(*server, "eve@example.com");
    const std::string id = owner.create_notebook("Wspólny").value().id;

    Json invitation = owner.invite(id, "bob@example.com", "editor").value();
    const std::string token = invitation["token"].get<std::string>();
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(server->requests().back().body, R"({"email":"bob@example.com","role":"editor"})");
    EXPECT_EQ(server->requests().back().target, "/notebooks/" + id + "/invites");

    // Neither a try by the wrong account nor an unknown token uses up the invitation, since the
    // guest can still accept it afterwards.
    EXPECT_EQ(outcome(stranger.accept(token)), R"(HTTP 403: "Invitation belongs to another verified email")");
    EXPECT_EQ(outcome(guest.accept("nope")), R"(HTTP 404: "Invitation not found")");
    EXPECT_TRUE(guest.accept(token));
    EXPECT_EQ(server->requests().back().body, R"({"token":")" + token + R"("})");
    EXPECT_EQ(outcome(guest.accept(token)), R"(HTTP 409: "Invitation already accepted")");
    // The guest's role is the one named in the invitation.
    EXPECT_EQ(guest.notebooks().value(), (std::vector<RemoteNotebook> { { id, "Wspólny", "editor" } }));

    Json second = owner.invite(id, "eve@example.com", "viewer").value();
    // Expiry is set on the server directly, so the test does not have to wait for it.
    server->expire_invitation(second["token"].get<std::string>());
    EXPECT_EQ(outcome(stranger.accept(second["token"].get<std::string>())), R"(HTTP 410: "Invitation expired or revoked")");

    auto members = owner.members(id).value();
    // The owner and the guest. The expired invitation added nobody, so the stranger is told that
    // the notebook does not exist, not that access is denied.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(outcome(stranger.members(id)), R"(HTTP 404: "Notebook not found")");
}

TEST(Notebooks, ChangeNotifications)
{
    auto server = Server::start();
    auto api = signed_in(*server);
    struct Case {
        std::string body;
        std::string expected;
    };
    const std::string invalid = sent(texts::INVALID_CHANGE_NOTIFICATION);
    // `changed` must be a JSON boolean. A string, a number, null, a missing member and a body that
    // is no object are all invalid notifications, while an empty body is no JSON and gives the
    // decoding text. Other members, such as the cursor in the second case, are ignored.
    const Case cases[] = {
        { R"({"changed":true})", "true" },
        { R"({"changed":false,"cursor":"9"})", "false" },
        { R"({"changed":"yes"})", invalid },
        { R"({"changed":1})", invalid },
        { R"({"changed":null})", invalid },
        { R"({})", invalid },
        { R"([true])", invalid },
        { "", sent(texts::DECODING_FAILED) },
    };
    for (const auto& c : cases) {
        server->script("GET", "notebooks/n/changes", ScriptedReply::answer(200, c.body));
        auto changed = api.wait_for_changes("n", "17");
        EXPECT_EQ(changed ? (*changed ? "true" : "false") : changed.error().message, c.expected) << c.body;
    }
    // The cursor passed in goes out as the `after` parameter.
    EXPECT_EQ(server->requests().back().target, "/notebooks/n/changes?after=17");
}

TEST(Health, StatusTextsTokenAndTimeOut)
{
    auto server = Server::start();
    auto api = signed_in(*server);
    // This Api has a token, and the health request must still go out without it.
    EXPECT_TRUE(api.health());
    EXPECT_EQ(server->requests().back().target, "/health");
    EXPECT_FALSE(server->requests().back().header("Authorization"));

    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    const std::string offline = sent(texts::SERVER_OFFLINE);
    const std::string not_ready = sent(texts::SERVER_NOT_READY);
    // A status of 503 or 302 means offline, even if the body says "ok". With 200 the `status`
    // member must be exactly the string "ok": other case, another type or no object means not
    // ready, and a body that is no JSON gives the decoding text.
    const Case cases[] = {
        { 503, R"({"status":"ok"})", offline },
        { 302, "", offline },
        { 200, R"({"status":"OK"})", not_ready },
        { 200, R"({"status":true})", not_ready },
        { 200, R"({})", not_ready },
        { 200, R"("ok")", not_ready },
        { 200, "<html>", sent(texts::DECODING_FAILED) },
        { 200, R"({"status":"ok","version":"1"})", "ok" },
    };
    for (const auto& c : cases) {
        server->script("GET", "health", ScriptedReply::answer(c.status, c.body));
        EXPECT_EQ(outcome(api.health()), c.expected) << c.status << " " << c.body;
        EXPECT_FALSE(server->requests().back().header("Authorization"));
    }

    // The reply comes after 6 seconds, later than the client waits. The bounds below place the
    // time-out near 5 seconds, and the upper one stays under 6 so that the late reply cannot be
    // what ended the call.
    server->script("GET", "health", ScriptedReply::answer(200, R"({"status":"ok"})").delayed(6000ms));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(api.health()), "error sending request for url (" + server->url() + "/health)");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 5900ms);
}

TEST(Tls, SelfSignedCertificateIsRefusedUnlessTrusted)
{
    auto server = Server::start(Server::Options { .tls = true });
    auto api = Api::anonymous(server->url()).value();
    EXPECT_EQ(outcome(api.health()), "error sending request for url (https://127.0.0.1:" + std::to_string(server->port()) + "/health)");
    // The handshake fails before any HTTP is sent, so the server logs nothing.
    EXPECT_TRUE(server->requests().empty());

    // Makes the server's certificate trusted for this one Api, which then works although its
    // earlier call failed.
    tavrik_sync::api::detail::set_ca_file(api, server->certificate_file());
    EXPECT_EQ(outcome(api.health()), "ok");
    // A refusal for want of a session comes from the server itself, so it shows that this request
    // passed the encrypted connection too.
    EXPECT_EQ(outcome(api.notebooks()), R"(HTTP 401: "Missing or invalid session")");
    EXPECT_EQ(server->requests().size(), 2u);
}

// The desktop recognises these texts word for word.
TEST(Texts, AreTheOnesTheDesktopRecognises)
{
    // Written out in full on purpose of comparison: the other tests use the constants and would
    // follow a changed text without failing.
    EXPECT_EQ(texts::STORAGE_FULL, "Sync storage is full. Free space in the notebook owner\xE2\x80\x99s account and try again.");
    EXPECT_EQ(texts::HTTPS_REQUIRED, "Sync server must use HTTPS (HTTP is allowed only on localhost).");
    // Joined with the words the client adds, because this is the beginning of the message as a
    // caller gets it.
    EXPECT_EQ(std::string(texts::SENDING_FAILED) + " for url (", "error sending request for url (");
    EXPECT_EQ(texts::DECODING_FAILED, "error decoding response body");
    // Both health texts share these first 25 characters; what follows them is not fixed here.
    EXPECT_EQ(texts::SERVER_OFFLINE.substr(0, 25), "Synchronization server is");
    EXPECT_EQ(texts::SERVER_NOT_READY.substr(0, 25), "Synchronization server is");
}

// The server as a program: its port on the first line, then commands.
TEST(ServerProgram, ServesUntilItsInputEnds)
{
    // The first pipe becomes the child's standard input and the second its standard output; index
    // 0 is the reading end and 1 the writing end. O_CLOEXEC closes the original descriptors in the
    // child. Without it the child would hold the writing end of its own input and never see it
    // end.
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so descriptors 0 and 1 stay
    // open in the started program.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const char* program = TAVRIK_SYNC_TEST_SERVER_PROGRAM;
    char* argv[] = { const_cast<char*>(program), nullptr };
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, so 0 is success.
    ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The stream takes over the descriptor, so the fclose at the end closes both.
    FILE* out = fdopen(from_child[0], "r");
    auto read_line = [&] {
        // fgets keeps the line break. At the end of the output the result is empty, so a program
        // that stopped early fails the check on the port.
        char line[4096] = {};
        return std::string(std::fgets(line, sizeof line, out) ? line : "");
    };
    const std::string port = read_line();
    ASSERT_FALSE(port.empty());
    // Cuts off the line break that follows the port.
    auto api = Api::anonymous("http://127.0.0.1:" + port.substr(0, port.size() - 1)).value();
    EXPECT_TRUE(api.health());
    ASSERT_TRUE(api.request_code("ada@example.com"));
    // Two commands in one write. Each is answered by one line, in this order, so the reads below
    // must keep to it.
    const std::string command = "code ada@example.com\nlog\n";
    ASSERT_EQ(::write(to_child[1], command.data(), command.size()), static_cast<ssize_t>(command.size()));
    EXPECT_EQ(read_line().size(), 9u); // eight digits and the line break
    auto log = tavrik_common::parse_json(read_line()).value();
    // The health check and the code request are all the program has received, which makes the code
    // request entry 1.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["body"], R"({"email":"ada@example.com"})");
    ::close(to_child[1]);
    // The writing end was closed just above, which is the end of input the program waits for. In
    // the reverse order waitpid would block, as the child would still be waiting for commands.
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::fclose(out);
}
