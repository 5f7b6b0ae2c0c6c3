// The blocking HTTP client under the sync client's requests: one libcurl
// easy handle, whose connection cache is reused by this client only.
// Internal to libs/sync; the server client and attachment transfer share
// it (link previews make a handle of their own per request, pinned to the
// addresses they checked).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_sync::http {

struct Request {
    std::string method; // a valid method token (see valid_method)
    std::string url;
    // Sent as given, in this order (an empty value is sent empty); the
    // client adds none of its own beyond Host and, with a body or for POST
    // and PUT, Content-Length. Names must be tokens and values free of CR,
    // LF and NUL (see valid_header).
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // A body the caller keeps alive during perform, sent without a copy
    // (used when `body` is empty).
    std::optional<std::string_view> borrowed_body;
    // Covers connecting, sending and receiving the whole reply.
    std::chrono::milliseconds timeout { 45'000 };
    // The most body bytes kept; the transfer is aborted once more arrive
    // (the reply then holds body_limit + 1 bytes and `over_limit`).
    std::optional<std::size_t> body_limit;
};

enum class Outcome {
    Complete, // status and whole body arrived
    NoReply, // no status line (connection, name lookup, TLS, time-out, connection lost)
    BodyFailed, // the head arrived, the body did not (time-out or connection lost)
};

struct Response {
    Outcome outcome = Outcome::NoReply;
    int status = 0; // with Complete and BodyFailed
    std::string body; // what arrived
    bool over_limit = false; // more than the request's body_limit arrived
};

// An HTTP method token (RFC 9110): one or more of the token characters.
bool valid_method(std::string_view method);
// A header the client can send unchanged: a token name and a value
// without CR, LF or NUL (which would end the header early).
bool valid_header(std::string_view name, std::string_view value);
// The standard reason phrase of an HTTP status ("Not Found"), empty for a
// status without one.
std::string_view reason_phrase(int status);

class Client {
public:
    // Nothing when libcurl cannot make a handle.
    static std::unique_ptr<Client> create();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Blocks until the reply is complete, fails or the time-out expires.
    // Redirects are not followed, no proxy is used (proxy variables are not
    // read), only http and https are spoken, and server certificates are
    // checked (peer and host name) against the system's CA bundle.
    Response perform(const Request& request);

    // Trusts the certificates of this PEM file instead of the system bundle:
    // for tests against a server with a certificate of their own.
    void set_ca_file(std::string path) { m_ca_file = std::move(path); }
    const std::string& ca_file() const { return m_ca_file; }

private:
    explicit Client(void* handle) : m_handle(handle) {}

    void* m_handle; // CURL*
    std::string m_ca_file;
};

} // namespace tavrik_sync::http
