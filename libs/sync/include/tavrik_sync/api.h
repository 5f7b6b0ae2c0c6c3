// The client of the sync server: the signed-in account, the checked server
// address and `Api`, which sends every request of the sync client over
// HTTPS (HTTP on the local machine) with JSON bodies and a bearer token, and
// turns every failure into one of the texts of texts.h.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_sync/error.h"

#include <chrono>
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
