// The client of the sync server: the signed-in account, the checked server
// address and `Api`, which sends every request of the sync client over
// HTTPS (HTTP on the local machine) with JSON bodies and a bearer token, and
// turns every failure into one of the texts of texts.h.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_sync/error.h"
#include "tavrik_sync/profile.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_sync::http {
class Client;
}

namespace tavrik_sync::api {

class Api;

namespace detail {
void set_ca_file(Api& api, std::string path);
}

using tavrik_common::Json;

// The sync server used when no other is configured: an https base address
// without path, set at build time (TAVRIK_DEFAULT_SYNC_SERVER).
extern const std::string_view DEFAULT_SERVER;

inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT { 45'000 };
inline constexpr std::chrono::milliseconds HEALTH_TIMEOUT { 5'000 };
inline constexpr std::chrono::milliseconds PRESENCE_TIMEOUT { 3'000 };
// The largest attachment a download takes.
inline constexpr std::size_t MAX_BLOB_BYTES = 104'857'600;
// The most a reply of the sync server (or of an upload address) may hold.
// The largest the protocol sends is a page of the sync exchange: at most 200
// operations, each one change chunk of 32,768 base64 characters and a few
// short keys, so under 7 MiB; a notebook, member or storage list of tens of
// thousands of entries stays under it too. A longer reply is a broken or
// hostile server's and is refused ("error decoding response body", or the
// "HTTP " text of an error status without its body) before it can take the
// desktop's memory. Attachment downloads have MAX_BLOB_BYTES.
inline constexpr std::size_t MAX_REPLY_BYTES = 16 * 1024 * 1024;

// The signed-in account. The token is opaque: sent back verbatim as the
// bearer token, never parsed, shown or logged.
struct Account {
    std::string server; // in server_url's form
    std::string token; // empty before sign-in
    std::string user_id;
    std::optional<std::string> email;
    std::string device_id; // empty until the device is registered

    // {"server":…,"token":…,"user_id":…,"email":… or null,"device_id":…}
    Json to_json() const;
    // The compact JSON text of to_json().
    std::string to_bytes() const;
    // An object with string "server", "token", "user_id" and "device_id"
    // (a missing one fails with "missing field `name`") and "email" a
    // string, null or absent; other members are ignored. Or an array of
    // exactly five values in field order.
    static Result<Account> from_json(const Json& value);
    // from_json of JSON text; a member given twice is refused.
    static Result<Account> parse(std::string_view text);

    friend bool operator==(const Account&, const Account&) = default;
};

// A notebook on the server as the signed-in user sees it.
struct RemoteNotebook {
    std::string id;
    std::string name;
    std::string role; // "owner", "editor" or "viewer", kept as the server sent it

    // {"id":…,"name":…,"role":…}
    Json to_json() const;
    // An object with string "id", "name" and "role" (other members ignored)
    // or an array of exactly three strings.
    static Result<RemoteNotebook> from_json(const Json& value);

    friend bool operator==(const RemoteNotebook&, const RemoteNotebook&) = default;
};

// One notebook's share of the account's storage.
struct NotebookStorageUsage {
    std::string id;
    std::string name;
    std::uint64_t used_bytes = 0;

    // {"id":…,"name":…,"used_bytes":…}
    Json to_json() const;
    // An object with every member above (others ignored) or an array of the
    // three values; the count must be a non-negative integer.
    static Result<NotebookStorageUsage> from_json(const Json& value);

    friend bool operator==(const NotebookStorageUsage&, const NotebookStorageUsage&) = default;
};

// The account's storage: the limit, what is in use and how it divides.
struct StorageUsage {
    std::uint64_t limit_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t notebooks_bytes = 0;
    std::uint64_t images_bytes = 0;
    std::uint64_t files_bytes = 0;
    std::vector<NotebookStorageUsage> notebooks; // in the server's order

    // The members above in this order.
    Json to_json() const;
    // An object with every member (others ignored) or an array of the six
    // values; counts must be non-negative integers.
    static Result<StorageUsage> from_json(const Json& value);

    friend bool operator==(const StorageUsage&, const StorageUsage&) = default;
};

// Another person's pointer on a canvas.
struct CanvasPointer {
    std::string id;
    std::string user_id;
    std::string name;
    std::array<float, 2> point {}; // x, y

    // {"id":…,"user_id":…,"name":…,"point":[x,y]}
    Json to_json() const;
    // An object with every member (others ignored) or an array of the four
    // values; "point" exactly two numbers.
    static Result<CanvasPointer> from_json(const Json& value);

    friend bool operator==(const CanvasPointer&, const CanvasPointer&) = default;
};

// The pointers of the others on a canvas, and the notebook's change cursor
// (opaque: compared for equality only).
struct CanvasPresence {
    std::string cursor;
    std::vector<CanvasPointer> peers;

    // {"cursor":…,"peers":[…]}
    Json to_json() const;
    // An object with both members (others ignored) or an array of the two.
    static Result<CanvasPresence> from_json(const Json& value);

    friend bool operator==(const CanvasPresence&, const CanvasPresence&) = default;
};

// An attachment as the server stores it: what a note's document records.
struct StoredBlob {
    std::string id;
    std::string checksum; // SHA-256, 64 lower-case hexadecimal digits

    friend bool operator==(const StoredBlob&, const StoredBlob&) = default;
};

// The normal form of a sync server address: "https://host[:port]", or
// "http://" for localhost, 127.0.0.1 and [::1]; host lower case, default
// port dropped, no trailing "/". An address with credentials, a path other
// than "/", a query or a fragment is refused with texts::HTTPS_REQUIRED;
// one that is no URL with the URL parser's text. Pure; any thread.
Result<std::string> server_url(std::string_view address);

// A 2xx reply body decoded as the reply type T: a JSON value, an array of
// values, a remote notebook or a list of them. Text that is not such JSON
// (repeated members included) fails with texts::DECODING_FAILED. Each reply
// type adds its own specialisation.
template<typename T>
Result<T> decode_reply(std::string_view body);
template<>
Result<Json> decode_reply<Json>(std::string_view body);
template<>
Result<std::vector<Json>> decode_reply<std::vector<Json>>(std::string_view body);
template<>
Result<RemoteNotebook> decode_reply<RemoteNotebook>(std::string_view body);
template<>
Result<std::vector<RemoteNotebook>> decode_reply<std::vector<RemoteNotebook>>(std::string_view body);
template<>
Result<StorageUsage> decode_reply<StorageUsage>(std::string_view body);
template<>
Result<CanvasPresence> decode_reply<CanvasPresence>(std::string_view body);

// One account's client of the sync server, with an HTTP client and
// connection cache of its own. Every call blocks (up to its time-out), so
// run it on a background thread; one Api serves one job at a time. An Api
// stays usable after any failure.
class Api {
public:
    // Checks the account's server with server_url (its error is returned)
    // and keeps the account unchanged.
    static Result<Api> create(Account account);
    // An Api for the bare server address, before sign-in: no token, user or
    // device.
    static Result<Api> anonymous(std::string_view server);

    Api(Api&&) noexcept;
    Api& operator=(Api&&) noexcept;
    ~Api();

    const Account& account() const { return m_account; }

    // One request to server + "/" + path (path has no leading "/"; a query
    // is part of it), with the bearer token when the account has one and
    // `body` as compact JSON. A 2xx reply is decoded as T; every failure is
    // one of the envelope's texts.
    template<typename T>
    Result<T> request_with_timeout(std::string_view method, std::string_view path, const std::optional<Json>& body,
        std::chrono::milliseconds timeout)
    {
        std::string reply = TAVRIK_TRY(send(method, path, body, timeout));
        return decode_reply<T>(reply);
    }
    // request_with_timeout with the 45-second time-out.
    Result<Json> request(std::string_view method, std::string_view path, const std::optional<Json>& body);

    // Sign-in. The challenge and hand-off replies come back as JSON values.
    Result<Json> request_code(std::string_view email);
    Result<Account> verify_code(std::string_view challenge_id, std::string_view code, std::string_view device_name);
    Result<Json> begin_login();
    // Nothing while the server still waits for the browser.
    Result<std::optional<Account>> poll_login(std::string_view id, std::string_view poll_secret,
        std::string_view device_name);
    // The account of a session reply, with this installation's device: an
    // active device of exactly this name is reused, else one is registered.
    // Fails with texts::MISSING_SESSION_TOKEN, MISSING_ACCOUNT_ID or
    // MISSING_DEVICE_ID, or a request's text.
    Result<Account> account_from_session(const Json& session, std::string_view device_name);
    Result<Json> logout();

    // Notebooks, invitations and health.
    Result<std::vector<RemoteNotebook>> notebooks();
    Result<RemoteNotebook> create_notebook(std::string_view name);
    Result<RemoteNotebook> create_notebook_with_id(std::string_view id, std::string_view name);
    // Refuses an id that is no UUID with texts::INVALID_NOTEBOOK_ID and
    // sends nothing; sends a UUID exactly as given.
    Result<Json> delete_notebook(std::string_view id);
    Result<Json> invite(std::string_view notebook_id, std::string_view email, std::string_view role);
    Result<Json> accept(std::string_view token);
    Result<std::vector<Json>> members(std::string_view notebook_id);
    // The reply's boolean "changed"; texts::INVALID_CHANGE_NOTIFICATION
    // when there is none.
    Result<bool> wait_for_changes(std::string_view notebook_id, std::string_view after);
    // GET health without token, within 5 seconds: texts::SERVER_OFFLINE for
    // a non-2xx status, texts::SERVER_NOT_READY unless "status" is "ok".
    Result<void> health();

    // Attachments. The bytes travel to and from an address the server
    // gives, without the bearer token; only https addresses (http on the
    // local machine) are used, others fail with texts::BUILDER_ERROR.
    // Stores `bytes` unless the server already has them; returns the
    // attachment's id and its checksum in lower case.
    Result<StoredBlob> put_blob(std::string_view notebook_id, std::string_view bytes);
    // The attachment's bytes, at most MAX_BLOB_BYTES of them, checked
    // against `expected` (hexadecimal, either case): a longer or different
    // body fails with texts::CHECKSUM_MISMATCH.
    Result<std::string> get_blob(std::string_view notebook_id, std::string_view blob_id, std::string_view expected);

    // GET me/storage.
    Result<StorageUsage> storage_usage();
    // Sends this device's pointer on the canvas at `path` (null when there
    // is none or it lies beyond ±1e6) and gets the others', within
    // PRESENCE_TIMEOUT. An id that is no UUID fails with
    // texts::INVALID_NOTEBOOK_ID before anything is sent.
    Result<CanvasPresence> canvas_presence(std::string_view notebook_id, std::string_view path,
        std::optional<std::array<float, 2>> point);

    // The account profile. `profile` must belong to `user_id` and hold a
    // valid revision, name, accent and avatar; it is returned unchanged.
    static Result<profile::AccountProfile> check_profile(std::string_view user_id, profile::AccountProfile profile);
    // GET me/profile, checked. Needs a token and a user id.
    Result<profile::AccountProfile> profile();
    // PATCH me/profile with the changes based on `base_revision`. A 409
    // with the server's current profile is no failure: `conflict` is set.
    Result<profile::ProfileUpdate> update_profile(std::string_view base_revision, const profile::ProfileChanges& changes);

private:
    friend void detail::set_ca_file(Api& api, std::string path);

    enum class Bearer { Send, Omit };

    Api(Account account, std::unique_ptr<http::Client> client);
    // Steps shared by every request: the 2xx body, or the failure's text.
    Result<std::string> send(std::string_view method, std::string_view path, const std::optional<Json>& body,
        std::chrono::milliseconds timeout, Bearer bearer = Bearer::Send);

    Account m_account;
    std::unique_ptr<http::Client> m_client;
};

} // namespace tavrik_sync::api
