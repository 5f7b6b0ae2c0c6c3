/*
 * Drives `Api::put_blob` and `Api::get_blob` against an in-process test server and checks both the
 * results and the exact requests that reached it. An upload runs as a POST describing the bytes, a
 * PUT to the address in the reply, and a POST that completes it; a download asks for a
 * description, then fetches the address found there. Tests either let the server answer by itself
 * or script single replies, the upload ones through `Scripted::answer`. Failures are compared as
 * text, so a changed error message breaks these tests. The request log is shared by all calls on a
 * server, so it is cleared before the calls whose requests are counted.
 */
#include "tavrik_sync/api.h"

#include "server.h"
#include "tavrik_sync/texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tavrik_common::Json;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::api::MAX_BLOB_BYTES;
using tavrik_sync::testing::ScriptedReply;
using tavrik_sync::testing::Server;
namespace texts = tavrik_sync::texts;

namespace {

// An explicit conversion, because a `std::string_view` does not turn into a `std::string`
// implicitly and the case table stores its expected results as strings.
std::string transfer_sent(std::string_view text) { return std::string(text); }

// Folds success and failure into one string, so that a table row or a single EXPECT_EQ covers
// both. The value of a success is dropped; tests that need it keep the result itself.
template<typename T>
std::string transfer_outcome(const tavrik_sync::Result<T>& result)
{
    return result ? std::string("ok") : result.error().message;
}

// Token, user id and device are all taken from the server for the same `email`, so the account is
// consistent with what that server knows. The server has to outlive the calls made through the
// returned Api, since the account holds its address.
Api transfer_signed_in(Server& server, std::string_view email = "ada@example.com")
{
    Account account;
    account.server = server.url();
    account.token = server.session_for(email);
    account.user_id = server.user_id(email);
    account.email = std::string(email);
    account.device_id = server.add_device(email, "Tavrik (linux) test");
    return Api::create(account).value();
}

// Has the form of a digest, 64 hexadecimal digits, but is not the hash of the "bytes" the tests
// upload. Uploads answered with it still succeed, which shows that `put_blob` takes over the
// checksum the server reports and judges only its form.
const std::string DIGEST = std::string(64, 'a');

// A test server whose attachment request of the notebook is answered with
// `reply`; the PUT address "blobs-scripted" is scripted as `put`.
struct Scripted {
    // Members are initialised in declaration order: `api` and `notebook` both use `server`, so it
    // must stay first. Destruction runs the other way, and the Api goes before its server.
    std::unique_ptr<Server> server = Server::start();
    Api api = transfer_signed_in(*server);
    std::string notebook = server->add_notebook("ada@example.com", "Notes");

    // Script paths have no leading slash, while the targets in the request log do.
    std::string attachments() const { return "notebooks/" + notebook + "/attachments"; }
    std::string upload_url() const { return server->url() + "/blobs-scripted"; }
    // Scripts all three steps of an upload, even when the case should stop earlier; the log then
    // shows how far the client really went. The completion path is fixed to "b1", so a `reply`
    // meant to reach that step has to carry this blob id.
    void answer(Json reply, ScriptedReply put = ScriptedReply::answer(200, ""), Json completion = Json { { "hash", DIGEST } })
    {
        server->script("POST", attachments(), ScriptedReply::answer(200, tavrik_common::write_compact(reply)));
        server->script("PUT", "blobs-scripted", std::move(put));
        server->script("POST", attachments() + "/b1/complete",
            ScriptedReply::answer(200, tavrik_common::write_compact(completion)));
        // Drops the requests of earlier cases, so that the log starts at the upload under test.
        server->clear_log();
    }
    // A complete reply that asks for the bytes. Cases start from it and spoil one part, such as
    // passing a list for `headers`.
    Json upload(Json headers = Json::object()) const
    {
        return Json { { "blob_id", "b1" }, { "upload_url", upload_url() }, { "headers", std::move(headers) } };
    }
};

} // namespace

TEST(Attachments, UploadThenDownloadThroughTheTransferAddresses)
{
    auto server = Server::start();
    Api api = transfer_signed_in(*server);
    const std::string notebook = server->add_notebook("ada@example.com", "Notes");
    const std::string bytes = "\x89PNG\r\n\x1a\n and more";
    server->clear_log();

    auto stored = api.put_blob(notebook, bytes);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->checksum, tavrik_sync::hash(bytes));
    EXPECT_EQ(server->attachment(stored->id), bytes);
    const auto log = server->requests();
    // An ASSERT, because the lines below index the log and would read past its end if a request
    // were missing.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method + " " + log[0].target, "POST /notebooks/" + notebook + "/attachments");
    // Compared as raw text, so the order of the fields and the absence of spaces count as well as
    // the values.
    EXPECT_EQ(log[0].body, R"({"hash":")" + tavrik_sync::hash(bytes) + R"(","size":)" + std::to_string(bytes.size()) + R"(,"image_policy":"2048-500kb-v1"})");
    EXPECT_EQ(log[1].method + " " + log[1].target, "PUT /blobs/" + stored->id);
    EXPECT_EQ(log[1].body, bytes);
    // The transfer address gets neither the session token nor headers the HTTP library might add
    // by itself. The completing POST, which goes to the API again, does carry the token.
    EXPECT_FALSE(log[1].header("Authorization"));
    EXPECT_FALSE(log[1].header("Expect"));
    EXPECT_FALSE(log[1].header("Accept"));
    EXPECT_FALSE(log[1].header("Transfer-Encoding"));
    EXPECT_EQ(log[1].header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(log[2].method + " " + log[2].target, "POST /notebooks/" + notebook + "/attachments/" + stored->id + "/complete");
    EXPECT_TRUE(log[2].header("Authorization"));

    // The same bytes again: the server has them, one request and no bytes.
    server->clear_log();
    auto again = api.put_blob(notebook, bytes);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *stored);
    EXPECT_EQ(server->requests().size(), 1u);

    server->clear_log();
    auto fetched = api.get_blob(notebook, stored->id, stored->checksum);
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(*fetched, bytes);
    const auto downloads = server->requests();
    // First the description, then the bytes; only the second request goes to the transfer address.
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[1].target, "/blobs/" + stored->id);
    EXPECT_FALSE(downloads[1].header("Authorization"));
    EXPECT_FALSE(downloads[1].header("Content-Type"));
}

TEST(Attachments, UploadRepliesAndTheirOutcomes)
{
    Scripted s;
    // One upload per row. Rows that leave `put` or `completion` as `{}` are expected to end before
    // that step, which `methods` confirms.
    struct Case {
        const char* what;
        Json reply;
        ScriptedReply put;
        Json completion;
        std::string result; // "ok" or the error text
        std::vector<std::string> methods; // the requests, in order
    };
    // Six letters and 58 zeros make 64 digits, so only the case of the letters differs from an
    // ordinary digest.
    const std::string upper = "ABCDEF" + std::string(58, '0');
    const std::vector<std::string> all = { "POST", "PUT", "POST" };
    // Only a boolean true in `exists` skips the transfer: false and the string "true" both lead to
    // all three requests. A missing or non-string `blob_id` fails even when `exists` is true. Bad
    // headers or a bad address end the upload after the first POST, before any PUT. A 302 counts
    // as a finished PUT and its Location is not visited. The checksum must have exactly 64
    // hexadecimal digits, so 63, 65 or a "g" at the end are refused. The NUL value needs its
    // explicit length 3, or the string would end after "a".
    const Case cases[] = {
        { "exists", Json { { "blob_id", "b1" }, { "exists", true }, { "hash", DIGEST } }, {}, {}, "ok", { "POST" } },
        { "exists false", [&] { Json r = s.upload(); r["exists"] = false; return r; }(), ScriptedReply::answer(200, ""),
            Json { { "hash", DIGEST } }, "ok", all },
        { "exists not a boolean", [&] { Json r = s.upload(); r["exists"] = "true"; return r; }(),
            ScriptedReply::answer(200, ""), Json { { "hash", DIGEST } }, "ok", all },
        { "no blob id", Json { { "exists", true }, { "hash", DIGEST } }, {}, {}, transfer_sent(texts::INVALID_BLOB_RESPONSE), { "POST" } },
        { "blob id a number", Json { { "blob_id", 7 }, { "exists", true }, { "hash", DIGEST } }, {}, {},
            transfer_sent(texts::INVALID_BLOB_RESPONSE), { "POST" } },
        { "no upload url", Json { { "blob_id", "b1" }, { "headers", Json::object() } }, {}, {},
            transfer_sent(texts::MISSING_UPLOAD_URL), { "POST" } },
        { "no headers", Json { { "blob_id", "b1" }, { "upload_url", s.upload_url() } }, {}, {},
            transfer_sent(texts::MISSING_UPLOAD_HEADERS), { "POST" } },
        { "headers a list", s.upload(Json::array()), {}, {}, transfer_sent(texts::MISSING_UPLOAD_HEADERS), { "POST" } },
        { "storage full", s.upload(), ScriptedReply::answer(507, ""), {}, transfer_sent(texts::STORAGE_FULL), { "POST", "PUT" } },
        { "not found", s.upload(), ScriptedReply::answer(404, "gone"), {},
            "HTTP status client error (404 Not Found) for url (" + s.upload_url() + ")", { "POST", "PUT" } },
        { "server error", s.upload(), ScriptedReply::answer(500, ""), {},
            "HTTP status server error (500 Internal Server Error) for url (" + s.upload_url() + ")", { "POST", "PUT" } },
        { "redirect not followed", s.upload(),
            [] { auto r = ScriptedReply::answer(302, ""); r.headers = { { "Location", "/elsewhere" } }; return r; }(),
            Json { { "hash", DIGEST } }, "ok", all },
        { "63 digits", s.upload(), ScriptedReply::answer(200, ""), Json { { "hash", DIGEST.substr(1) } },
            transfer_sent(texts::MISSING_STORED_CHECKSUM), all },
        { "65 digits", s.upload(), ScriptedReply::answer(200, ""), Json { { "hash", DIGEST + "a" } },
            transfer_sent(texts::MISSING_STORED_CHECKSUM), all },
        { "not hexadecimal", s.upload(), ScriptedReply::answer(200, ""), Json { { "hash", DIGEST.substr(1) + "g" } },
            transfer_sent(texts::MISSING_STORED_CHECKSUM), all },
        { "no hash beside exists", Json { { "blob_id", "b1" }, { "exists", true } }, {}, {},
            transfer_sent(texts::MISSING_STORED_CHECKSUM), { "POST" } },
        { "upper case", s.upload(), ScriptedReply::answer(200, ""), Json { { "hash", upper } }, "ok", all },
        { "header value breaking the line", s.upload(Json { { "x-a", "a\r\nX-Evil: 1" } }), {}, {},
            transfer_sent(texts::BUILDER_ERROR), { "POST" } },
        { "header value with NUL", s.upload(Json { { "x-a", std::string("a\0b", 3) } }), {}, {},
            transfer_sent(texts::BUILDER_ERROR), { "POST" } },
        { "header name no token", s.upload(Json { { "x a", "1" } }), {}, {}, transfer_sent(texts::BUILDER_ERROR), { "POST" } },
        { "plain http elsewhere",
            Json { { "blob_id", "b1" }, { "upload_url", "http://example.com/u" }, { "headers", Json::object() } }, {}, {},
            transfer_sent(texts::BUILDER_ERROR), { "POST" } },
        { "no address at all",
            Json { { "blob_id", "b1" }, { "upload_url", "not a url" }, { "headers", Json::object() } }, {}, {},
            transfer_sent(texts::BUILDER_ERROR), { "POST" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.answer(c.reply, c.put, c.completion);
        auto stored = s.api.put_blob(s.notebook, "bytes");
        EXPECT_EQ(transfer_outcome(stored), c.result);
        std::vector<std::string> methods;
        for (const auto& request : s.server->requests())
            methods.push_back(request.method);
        // Compares order and number, so an extra request, such as a retry or a followed redirect,
        // fails the case even if the result is right.
        EXPECT_EQ(methods, c.methods);
        if (stored) {
            EXPECT_EQ(stored->id, "b1");
            // Kept in lower case, as every device's digest is.
            EXPECT_EQ(stored->checksum, c.what == std::string("upper case") ? "abcdef" + std::string(58, '0') : DIGEST);
        }
    }
}

TEST(Attachments, UploadSendsExactlyTheListedHeaders)
{
    Scripted s;
    struct Case {
        Json headers;
        std::vector<std::pair<std::string, std::string>> expected; // beside Host and Content-Length
    };
    // Values that are not strings are sent as empty headers: 5 and null both become "". The third
    // row is not in alphabetical order, so it also checks that the order of the reply is kept.
    const Case cases[] = {
        { Json { { "x-a", 5 }, { "x-b", nullptr } }, { { "x-a", "" }, { "x-b", "" } } },
        { Json::object(), {} },
        { Json { { "X-Sig", "s1" }, { "Content-Type", "image/png" }, { "x-amz-date", "20260101" } },
            { { "X-Sig", "s1" }, { "Content-Type", "image/png" }, { "x-amz-date", "20260101" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tavrik_common::write_compact(c.headers));
        s.answer(s.upload(c.headers));
        ASSERT_EQ(transfer_outcome(s.api.put_blob(s.notebook, "bytes")), "ok");
        const auto log = s.server->requests();
        ASSERT_EQ(log.size(), 3u);
        std::vector<std::pair<std::string, std::string>> got;
        // Leaves out the two headers that every such PUT needs. Whatever else the client added
        // would stay in `got` and fail the comparison.
        for (const auto& [name, value] : log[1].headers)
            if (name != "Host" && name != "Content-Length")
                got.emplace_back(name, value);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Attachments, TransferFailuresNameTheAddress)
{
    Scripted s;
    // The connection is closed instead of answered, so there is no status to report and the
    // message names just the address.
    s.answer(s.upload(), ScriptedReply::closing());
    EXPECT_EQ(transfer_outcome(s.api.put_blob(s.notebook, "bytes")), "error sending request for url (" + s.upload_url() + ")");

    // A download address that is gone, or refused.
    const std::string description = "notebooks/" + s.notebook + "/attachments/b1";
    // Replaces the description for "b1", so each call below points the next download at another
    // address.
    auto download_at = [&](std::string url) {
        s.server->script("GET", description, ScriptedReply::answer(200, tavrik_common::write_compact(Json { { "download_url", url } })));
    };
    // Nothing is scripted for this path; the 404 is the server's own answer for an unknown blob.
    download_at(s.server->url() + "/blobs/none");
    EXPECT_EQ(transfer_outcome(s.api.get_blob(s.notebook, "b1", DIGEST)),
        "HTTP status client error (404 Not Found) for url (" + s.server->url() + "/blobs/none)");
    s.server->script("GET", "down", ScriptedReply::answer(503, ""));
    download_at(s.server->url() + "/down");
    EXPECT_EQ(transfer_outcome(s.api.get_blob(s.notebook, "b1", DIGEST)),
        "HTTP status server error (503 Service Unavailable) for url (" + s.server->url() + "/down)");
    download_at("http://example.com/d");
    s.server->clear_log();
    EXPECT_EQ(transfer_outcome(s.api.get_blob(s.notebook, "b1", DIGEST)), texts::BUILDER_ERROR);
    // The one request is the description. A request to the other host could not show up in this
    // log, so the refusal itself is proved by the error text above.
    EXPECT_EQ(s.server->requests().size(), 1u);
    s.server->script("GET", description, ScriptedReply::answer(200, R"({"url":"x"})"));
    EXPECT_EQ(transfer_outcome(s.api.get_blob(s.notebook, "b1", DIGEST)), texts::MISSING_DOWNLOAD_URL);
    // An error on the description request is reported with the server's message in quotes, unlike
    // errors of a transfer address, which give the status and the URL.
    s.server->script("GET", description, ScriptedReply::answer(404, R"({"message":"Attachment not found"})"));
    EXPECT_EQ(transfer_outcome(s.api.get_blob(s.notebook, "b1", DIGEST)), R"(HTTP 404: "Attachment not found")");
}

TEST(Attachments, DownloadsAreCheckedAndCapped)
{
    Scripted s;
    const std::string description = "notebooks/" + s.notebook + "/attachments/b1";
    // Serves `size` generated bytes under `path` and makes them the download of "b1". The
    // description stays scripted until the next call, so several downloads can follow one
    // `stream`.
    auto stream = [&](std::string path, std::uint64_t size) {
        s.server->add_stream(path, size);
        s.server->script("GET", description,
            ScriptedReply::answer(200, tavrik_common::write_compact(Json { { "download_url", s.server->url() + "/" + path } })));
    };
    // The stream's bytes must equal this content, or the first download below would not match its
    // digest.
    const std::string full(MAX_BLOB_BYTES, 'x');
    const std::string full_digest = tavrik_sync::hash(full);

    // Exactly the cap is still accepted; the limit is inclusive.
    stream("full", MAX_BLOB_BYTES);
    auto fetched = s.api.get_blob(s.notebook, "b1", full_digest);
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(fetched->size(), MAX_BLOB_BYTES);
    std::string capitals = full_digest;
    // `std::toupper` is undefined for negative values, hence the cast to unsigned char. Digits
    // pass through unchanged.
    for (char& c : capitals)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(transfer_outcome(s.api.get_blob(s.notebook, "b1", capitals)), "ok");
    EXPECT_EQ(transfer_outcome(s.api.get_blob(s.notebook, "b1", DIGEST)), texts::CHECKSUM_MISMATCH);

    stream("one-more", MAX_BLOB_BYTES + 1);
    // The digest given is that of the first MAX_BLOB_BYTES bytes. A client that merely cut the
    // stream at the cap would find it matching, so the mismatch shows that the extra byte is
    // noticed.
    EXPECT_EQ(transfer_outcome(s.api.get_blob(s.notebook, "b1", full_digest)), texts::CHECKSUM_MISMATCH);

    // A hostile address that never ends: the client hangs up after the cap.
    const std::uint64_t before = s.server->bytes_streamed();
    stream("endless", 1ull << 30);
    EXPECT_EQ(transfer_outcome(s.api.get_blob(s.notebook, "b1", full_digest)), texts::CHECKSUM_MISMATCH);
    const std::uint64_t sent_bytes = s.server->bytes_streamed() - before;
    // What the sockets' buffers took beyond the cap stays far from the whole.
    EXPECT_LT(sent_bytes, MAX_BLOB_BYTES + (64ull << 20));
    // The Api is usable afterwards.
    EXPECT_EQ(transfer_outcome(s.api.get_blob(s.notebook, "b1", full_digest)), texts::CHECKSUM_MISMATCH);
}

TEST(Attachments, StoredChecksumInCapitalsStillDownloads)
{
    auto server = Server::start();
    Api api = transfer_signed_in(*server);
    const std::string notebook = server->add_notebook("ada@example.com", "Notes");
    const std::string bytes = "picture";
    auto stored = api.put_blob(notebook, bytes);
    ASSERT_TRUE(stored) << stored.error();
    // A server that reports its checksum in capitals, as one may.
    std::string capitals = tavrik_sync::hash(bytes);
    for (char& c : capitals)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // With `exists` true the second upload ends after this reply, so the checksum in capitals is
    // the one `put_blob` has to put into lower case.
    server->script("POST", "notebooks/" + notebook + "/attachments",
        ScriptedReply::answer(200, tavrik_common::write_compact(Json { { "blob_id", stored->id }, { "exists", true }, { "hash", capitals } })));
    auto again = api.put_blob(notebook, bytes);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->checksum, tavrik_sync::hash(bytes));
    // From here the server answers by itself again, with the blob stored by the first upload.
    server->clear_scripts();
    EXPECT_EQ(transfer_outcome(api.get_blob(notebook, stored->id, again->checksum)), "ok");
    // `get_blob` must also accept capitals directly, for a checksum that did not pass through
    // `put_blob`.
    EXPECT_EQ(transfer_outcome(api.get_blob(notebook, stored->id, capitals)), "ok");
}
