/*
 * Plays the sync service for tests: a small HTTP/1.1 server on the loopback address, with TLS on
 * request and all its data in memory. One thread accepts connections and gives each its own
 * worker, which reads requests in serve() and passes them to answer(). There a request is logged,
 * then offered to the scripted replies, the transfer and stream addresses, and last the routes.
 * Threads share one State, guarded by its mutex. Route handlers run with that mutex held, so they
 * work on the State directly and must not call Server methods that lock it again.
 */
#include "server.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_common/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace tavrik_sync::testing {

using tavrik_common::Json;

namespace {

// For setup steps without which no test could run. Aborting stops the whole process at once and
// leaves the cause on standard error.
[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "test server: %s\n", what);
    std::abort();
}

// Codes not listed, such as the 501 sent for chunked bodies, get the word "Status". Clients go by
// the number, so the text is only for people.
std::string reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 507: return "Insufficient Storage";
    case 410: return "Gone";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Keeps empty segments: "a//b" gives three parts and an empty text gives one. Patterns and request
// paths both go through here, so their segment counts can be compared directly.
std::vector<std::string> split_path(std::string_view path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        segments.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return segments;
}

Reply message(int status, std::string_view text)
{
    return Reply { status, Json { { "message", std::string(text) } } };
}

// A socket, plain or under TLS.
struct Stream {
    // Borrowed, not owned: the descriptor is closed in ~Server, after the workers have ended.
    int fd = -1;
    SSL* ssl = nullptr;

    // End of input and errors both come back as -1, because the callers do the same for either:
    // give up the connection.
    long read_some(char* data, std::size_t size)
    {
        if (ssl) {
            int n = SSL_read(ssl, data, static_cast<int>(size));
            return n > 0 ? n : -1;
        }
        ssize_t n = ::recv(fd, data, size, 0);
        return n > 0 ? n : -1;
    }
    // Repeats until everything is out, since a socket may take only part of the data at a time.
    // False means the connection can no longer be used.
    bool write_all(std::string_view data)
    {
        while (!data.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error for plain sockets only.
            // Under TLS that depends on SIGPIPE being ignored, which start() sees to.
            long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                         : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
};

} // namespace

// Names match in any case, as HTTP requires, and the first of several equal headers wins.
std::optional<std::string> LoggedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (tavrik_common::unicode::equals_ascii_ignoring_case(key, name))
            return value;
    return std::nullopt;
}

// A "*" in the pattern stands for exactly one segment, and the handler receives these segments as
// parameters in their order from left to right.
struct Route {
    std::string method;
    std::vector<std::string> pattern;
    Server::Handler handler;
};

struct Notebook {
    std::string id;
    std::string name;
    std::map<std::string, std::string> roles; // user id → role
    // Raised by stored operations and also by add_change(), so it can be ahead of the length of
    // the log.
    std::uint64_t changes = 0;
    std::vector<SyncOperation> log; // sequence i + 1 at index i
};

struct Invitation {
    std::string notebook_id;
    std::string email;
    std::string role;
    bool accepted = false;
    bool expired = false;
};

// Passes through three stages: announced with hash, size and token; bytes received by PUT; then
// marked complete. Only a complete one can be downloaded, counts as storage or is found again by
// its hash, and a complete one always has its bytes.
struct Attachment {
    std::string notebook_id;
    std::string hash;
    std::uint64_t size = 0;
    std::string token; // the upload's, in its header
    std::optional<std::string> bytes; // once uploaded
    bool complete = false;
};

struct Pointer {
    std::string user_id;
    std::string device_id;
    // Kept exactly as the client sent it and handed to its peers unread.
    Json point;
};

struct Handoff {
    // Given only to whoever started the hand-off; polling with the id alone is refused.
    std::string poll_secret;
    std::optional<std::string> email; // set once completed
};

// The port, TLS context and certificate path are set before the acceptor starts and do not change
// while it runs, so they are read without a lock. The worker and socket lists stand above the
// mutex, yet are also changed under it while the server accepts connections.
struct Server::State {
    // Network.
    int listener = -1;
    std::uint16_t port = 0;
    SSL_CTX* tls = nullptr;
    std::string certificate_path;
    std::thread acceptor;
    std::vector<std::thread> workers;
    std::vector<int> open_sockets;
    // Atomic because the read and send loops look at it without the lock. It is nevertheless set
    // under the mutex, so that wait() cannot miss the change.
    std::atomic<bool> stopping { false };
    std::condition_variable wake; // delays end early when the server stops

    mutable std::mutex mutex; // everything below
    std::vector<LoggedRequest> log;
    std::size_t connections = 0;
    std::map<std::string, ScriptedReply> scripts; // "METHOD path"
    // Searched from the back, so a route added later takes precedence over an earlier one for the
    // same path.
    std::vector<Route> routes;

    std::map<std::string, std::string> users; // email → user id
    std::map<std::string, std::string> sessions; // token → user id
    std::map<std::string, std::pair<std::string, std::string>> challenges; // id → (email, code)
    std::map<std::string, std::string> codes; // email → last code
    std::map<std::string, Handoff> handoffs;
    std::map<std::string, std::vector<Device>> devices; // user id → devices
    std::vector<Notebook> notebooks;
    std::map<std::string, Invitation> invitations; // token → invitation
    std::map<std::string, Attachment> attachments; // blob id → attachment
    std::map<std::string, std::pair<std::uint64_t, std::string>> streams; // path → size, content type
    // Atomic because it grows while a stream is being sent, which happens outside the lock.
    std::atomic<std::uint64_t> streamed { 0 };
    std::map<std::string, Json> profiles; // user id → profile
    std::map<std::string, std::vector<Pointer>> pointers; // notebook + "\n" + path → pointers
    // Shared by all kinds of id, so their numbers run on across kinds, as in user-1 and then
    // device-2. Login codes and profile dates are derived from it too.
    std::uint64_t counter = 0;
    SyncFault sync_fault = SyncFault::None;
    std::size_t sync_good_pages = 0; // left before the fault applies

    std::string next(std::string_view prefix) { return std::string(prefix) + std::to_string(++counter); }

    // The caller must hold the mutex. An address seen for the first time becomes a user on the
    // spot, so tests need not register anyone. Addresses are compared exactly, case included.
    std::string user_locked(std::string_view email)
    {
        auto it = users.find(std::string(email));
        if (it != users.end())
            return it->second;
        std::string id = next("user-");
        users.emplace(std::string(email), id);
        return id;
    }
    // Searches by value, as the map runs from address to id. An unknown id gives an empty text.
    std::string email_of(const std::string& user_id) const
    {
        for (const auto& [email, id] : users)
            if (id == user_id)
                return email;
        return {};
    }
    // Adds a token without touching earlier ones, so a user can have several sessions at a time,
    // each lasting until its own logout.
    std::string new_session(const std::string& user_id)
    {
        std::string token = "tok-" + tavrik_common::random_alphanumeric(24);
        sessions.emplace(token, user_id);
        return token;
    }
    Json session_reply(const std::string& email)
    {
        const std::string id = user_locked(email);
        return Json { { "access_token", new_session(id) }, { "user", Json { { "id", id }, { "email", email } } } };
    }
    // Points into the vector, so the result must not be used after a notebook has been added or
    // erased.
    Notebook* notebook(std::string_view id)
    {
        for (auto& n : notebooks)
            if (n.id == id)
                return &n;
        return nullptr;
    }

    // True when the whole time has passed, false when the server is stopping. The mutex is
    // released during the wait, so other connections go on, and the condition is checked first, so
    // a stop that came earlier ends the wait at once.
    bool wait(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, duration, [this] { return stopping.load(); });
    }

    void serve(int fd, std::size_t connection);
    // The transfer addresses and streams: nothing when `path` is neither.
    std::optional<bool> answer_raw(Stream& stream, const LoggedRequest& request, std::string_view path, bool keep_alive);
    // Returns whether the connection may carry another request; false makes serve() leave its
    // loop.
    bool answer(Stream& stream, LoggedRequest& request, bool& keep_alive);
};

namespace {

// Adds the JSON type only when there is a body and the caller named no type of its own, in
// whatever case it was written.
void send_reply(Stream& stream, int status, const std::string& body, const Headers& extra, bool keep_alive)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    bool content_type = false;
    for (const auto& [name, value] : extra) {
        head += name + ": " + value + "\r\n";
        content_type = content_type || tavrik_common::unicode::equals_ascii_ignoring_case(name, "Content-Type");
    }
    if (!content_type && !body.empty())
        head += "Content-Type: application/json\r\n";
    // Replies with 204 and 304 have no body, so they carry no length. For others the length tells
    // the client where the reply ends on a connection that stays open.
    if (status != 204 && status != 304)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!keep_alive)
        head += "Connection: close\r\n";
    head += "\r\n";
    // The result is not looked at: if the client is gone, the next read on this connection ends
    // it.
    stream.write_all(head + body);
}

// Self-signed certificate for 127.0.0.1 and localhost, made fresh.
SSL_CTX* make_tls(std::string& certificate_path)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (!key || !certificate)
        die("no key or certificate");
    // The value 2 means version 3 of the format, which is the one that allows the extensions added
    // below.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(std::time(nullptr)));
    // Valid from an hour ago until a day ahead, so a clock that is slightly behind still accepts
    // it.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, which is what makes the certificate self-signed.
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    // Clients compare the host they called with the alternative names. The loopback address has to
    // be listed as an IP entry because url() uses it. The CA flag lets a client take the PEM file
    // as its own trusted root.
    const std::pair<int, const char*> extensions[] = {
        { NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost" },
        { NID_basic_constraints, "critical,CA:TRUE" },
        { NID_key_usage, "critical,digitalSignature,keyCertSign" },
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Comes after all the fields and extensions, since the signature covers them and a later
    // change would make it invalid.
    if (!X509_sign(certificate, key, EVP_sha256()))
        die("cannot sign the certificate");

    // mkstemps fills in the X letters, so the array must be writable; 4 is the length of the
    // ".pem" ending it has to keep.
    char path[] = "/tmp/tavrik-test-server-XXXXXX.pem";
    int fd = mkstemps(path, 4);
    if (fd < 0)
        die("cannot write the certificate");
    // The stream takes over the descriptor, so fclose() closes both.
    FILE* file = fdopen(fd, "w");
    PEM_write_X509(file, certificate);
    std::fclose(file);
    certificate_path = path;

    SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
    if (!tls || SSL_CTX_use_certificate(tls, certificate) != 1 || SSL_CTX_use_PrivateKey(tls, key) != 1)
        die("cannot set up TLS");
    // The TLS context holds its own references to the key and certificate, so these can be
    // released here.
    X509_free(certificate);
    EVP_PKEY_free(key);
    return tls;
}

} // namespace

// Runs one connection on its own thread, request after request, until the client leaves, asks to
// close, or the server stops. It does not close the socket: the number stays in open_sockets, and
// closing it early could let a new connection get the same number while ~Server still uses the old
// entry.
void Server::State::serve(int fd, std::size_t connection)
{
    Stream stream { fd, nullptr };
    if (tls) {
        stream.ssl = SSL_new(tls);
        SSL_set_fd(stream.ssl, fd);
        // A failed handshake is an expected case, for example a client that does not trust the
        // certificate. Only this connection ends.
        if (SSL_accept(stream.ssl) != 1) {
            SSL_free(stream.ssl);
            return;
        }
    }
    // Lives across requests, because a read may bring in the start of the next request along with
    // the end of this one.
    std::string buffer;
    char chunk[16384];
    bool keep_alive = true;
    while (keep_alive && !stopping) {
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            long n = stream.read_some(chunk, sizeof chunk);
            // A client that hangs up between two requests ends here as well, which is the normal
            // end of a connection.
            if (n <= 0)
                goto done;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        LoggedRequest request;
        request.connection = connection;
        // A view into the buffer, valid only until the erase below. Method, target and headers are
        // copied out before that.
        std::string_view head(buffer.data(), head_end);
        std::size_t line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        // The target lies between the first and the last space. In "GET /a HTTP/1.1" these are at
        // 3 and 6, so two characters are taken from position 4. A line with fewer than two spaces
        // is answered with 400.
        std::size_t first = line.find(' '), last = line.rfind(' ');
        if (first == std::string_view::npos || last == first) {
            send_reply(stream, 400, "", {}, false);
            break;
        }
        request.method = std::string(line.substr(0, first));
        request.target = std::string(line.substr(first + 1, last - first - 1));
        std::size_t content_length = 0;
        bool chunked = false;
        // With no header lines the loop starts at the end and does not run. The last header has no
        // line break inside the view, so its end is taken from the size of the head.
        for (std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2; at < head.size();) {
            std::size_t end = head.find("\r\n", at);
            if (end == std::string_view::npos)
                end = head.size();
            std::string_view header = head.substr(at, end - at);
            std::size_t colon = header.find(':');
            if (colon != std::string_view::npos) {
                std::string name(header.substr(0, colon));
                std::string value(tavrik_common::unicode::trim_ascii(header.substr(colon + 1)));
                if (tavrik_common::unicode::equals_ascii_ignoring_case(name, "Content-Length"))
                    content_length = std::strtoull(value.c_str(), nullptr, 10);
                if (tavrik_common::unicode::equals_ascii_ignoring_case(name, "Transfer-Encoding"))
                    chunked = true;
                // The request is still answered; the reply then says the connection closes, and
                // the loop ends after it.
                if (tavrik_common::unicode::equals_ascii_ignoring_case(name, "Connection")
                    && tavrik_common::unicode::equals_ascii_ignoring_case(value, "close"))
                    keep_alive = false;
                request.headers.emplace_back(std::move(name), std::move(value));
            }
            at = end + 2;
        }
        // Four more than the end of the head, to drop the blank line too. The buffer now begins
        // with the body.
        buffer.erase(0, head_end + 4);
        while (buffer.size() < content_length) {
            long n = stream.read_some(chunk, sizeof chunk);
            if (n <= 0)
                goto done;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        request.body = buffer.substr(0, content_length);
        // Takes away this body only, so bytes of a following request stay for the next round.
        buffer.erase(0, content_length);
        // The connection has to close, since the chunks still to be read would be taken for the
        // next request. Such a request never reaches answer(), so it does not appear in the log
        // either.
        if (chunked) {
            send_reply(stream, 501, R"({"message":"chunked bodies are not spoken here"})", {}, false);
            break;
        }
        if (!answer(stream, request, keep_alive))
            break;
    }
done:
    // Sends the closing message of TLS and frees the session. The socket below it stays open.
    if (stream.ssl) {
        SSL_shutdown(stream.ssl);
        SSL_free(stream.ssl);
    }
}

// Tries the possible answers in a fixed order: script, transfer or stream address, route, and 404
// if none fits. A script therefore overrides even a standard route.
bool Server::State::answer(Stream& stream, LoggedRequest& request, bool& keep_alive)
{
    const std::string target = request.target;
    std::string_view path = target;
    std::string_view query;
    // Scripts, streams and routes are looked up without the query and the leading slash:
    // "/notebooks/7/changes?after=3" becomes "notebooks/7/changes" with "after=3" kept apart.
    if (auto q = path.find('?'); q != std::string_view::npos) {
        query = path.substr(q + 1);
        path = path.substr(0, q);
    }
    if (path.starts_with('/'))
        path.remove_prefix(1);

    // Copied out, so the delays below run without the lock and clear_scripts() cannot take the
    // reply away in the middle.
    std::optional<ScriptedReply> scripted;
    {
        std::lock_guard lock(mutex);
        // Logged before any answer is chosen, so requests that get no reply at all are seen by the
        // tests too.
        log.push_back(request);
        auto it = scripts.find(request.method + " " + std::string(path));
        if (it != scripts.end())
            scripted = it->second;
    }
    if (scripted) {
        // False from wait() means the server is stopping, and then no reply is sent.
        if (scripted->delay.count() > 0 && !wait(scripted->delay))
            return false;
        if (scripted->close_without_reply)
            return false;
        // Announces the full length but sends only half, then waits and sends the rest. A body of
        // 9 bytes goes out as 4 and then 5, so a client can be caught waiting in the middle of a
        // body.
        if (scripted->body_stall.count() > 0) {
            std::string head = "HTTP/1.1 " + std::to_string(scripted->status) + " " + reason(scripted->status)
                + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(scripted->body.size())
                + "\r\n\r\n";
            const std::size_t half = scripted->body.size() / 2;
            if (!stream.write_all(head + scripted->body.substr(0, half)) || !wait(scripted->body_stall))
                return false;
            return stream.write_all(scripted->body.substr(half));
        }
        send_reply(stream, scripted->status, scripted->body, scripted->headers, keep_alive);
        return keep_alive;
    }

    // No value means that the path is neither kind of raw address and the routes should be tried.
    if (auto handled = answer_raw(stream, request, path, keep_alive))
        return *handled;

    Reply reply = message(404, "Not found");
    {
        // Held from the search to the end of the handler, so each handler sees and changes the
        // state as one step. Sending comes after it is released.
        std::unique_lock lock(mutex);
        const auto segments = split_path(path);
        const Route* match = nullptr;
        std::vector<std::string> parameters;
        // Goes from the newest route to the oldest, which lets a test replace a standard endpoint
        // by adding its own.
        for (auto it = routes.rbegin(); it != routes.rend() && !match; ++it) {
            if (it->method != request.method || it->pattern.size() != segments.size())
                continue;
            std::vector<std::string> found;
            bool fits = true;
            // The path was split before decoding, so an encoded slash inside a parameter does not
            // add a segment. Fixed segments are compared as they arrived.
            for (std::size_t i = 0; i < segments.size() && fits; ++i) {
                if (it->pattern[i] == "*")
                    found.push_back(tavrik_common::url::percent_decode(segments[i]));
                else
                    fits = it->pattern[i] == segments[i];
            }
            if (fits) {
                match = &*it;
                parameters = std::move(found);
            }
        }
        if (match) {
            // Stays null when the request has no body; handlers that need members find none and
            // answer with their own 400.
            Json body;
            bool bad_body = false;
            if (!request.body.empty()) {
                auto parsed = tavrik_common::parse_json(request.body);
                bad_body = !parsed;
                if (parsed)
                    body = std::move(parsed).value();
            }
            // An unknown token or none at all leaves this empty. It is up to each handler to
            // demand a user, as sign-in and health do without one.
            std::optional<std::string> user;
            if (auto auth = request.header("Authorization"); auth && auth->starts_with("Bearer ")) {
                auto session = sessions.find(auth->substr(7));
                if (session != sessions.end())
                    user = session->second;
            }
            // Checked only once a route has matched, so a bad body sent to an unknown path still
            // gets 404.
            if (bad_body) {
                reply = message(400, "Invalid JSON body");
            } else {
                Call call { request, std::move(parameters), tavrik_common::url::parse_form(query), std::move(body), user };
                // Handlers run under the state's lock.
                reply = match->handler(call);
            }
        }
    }
    const std::string body = reply.status == 204 ? std::string() : tavrik_common::write_compact(reply.body);
    send_reply(stream, reply.status, body, {}, keep_alive);
    return keep_alive;
}

// Looks up and stores under the lock but sends after it, so a large or slow transfer does not hold
// up other connections.
std::optional<bool> Server::State::answer_raw(Stream& stream, const LoggedRequest& request, std::string_view path,
    bool keep_alive)
{
    std::optional<std::uint64_t> stream_size;
    std::string stream_type;
    std::string reply_body;
    int status = 0;
    {
        std::lock_guard lock(mutex);
        // Only GET reaches a stream. Another method on the same path goes on to the checks below.
        if (auto it = streams.find(std::string(path)); it != streams.end() && request.method == "GET") {
            stream_size = it->second.first;
            stream_type = it->second.second;
        } else if (!path.starts_with("blobs/"))
            return std::nullopt;
        else {
            const std::string id = tavrik_common::url::percent_decode(path.substr(6));
            auto found = attachments.find(id);
            // Refused before anything else: a client must use the headers it was given for the
            // transfer and not send its session along.
            if (request.header("Authorization")) {
                status = 400; // transfer addresses are not the API's
                reply_body = R"({"message":"Unexpected authorization"})";
            } else if (found == attachments.end()) {
                status = 404;
                reply_body = R"({"message":"Not found"})";
            } else if (request.method == "PUT") {
                Attachment& attachment = found->second;
                // An absent header compares as unequal, so both must be present and equal to what
                // the attachments route handed out.
                if (request.header("x-upload-token") != attachment.token
                    || request.header("Content-Type") != "application/octet-stream") {
                    status = 403;
                    reply_body = R"({"message":"Invalid upload signature"})";
                } else if (tavrik_common::sha256_hex(request.body) != attachment.hash
                    || request.body.size() != attachment.size) {
                    status = 400;
                    reply_body = R"({"message":"Bytes do not match the hash"})";
                } else {
                    // Storing the bytes does not complete the attachment. A GET still answers 404
                    // until the complete route has been called.
                    attachment.bytes = request.body;
                    status = 200;
                }
            } else if (request.method == "GET" && found->second.complete) {
                status = 200;
                reply_body = *found->second.bytes;
            } else {
                status = 404;
                reply_body = R"({"message":"Not found"})";
            }
        }
    }
    if (!stream_size) {
        // Refusals pass no type, so send_reply() marks their text as JSON; a successful transfer
        // is sent as plain bytes.
        send_reply(stream, status, reply_body,
            status == 200 ? Headers { { "Content-Type", "application/octet-stream" } } : Headers {}, keep_alive);
        return keep_alive;
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + stream_type + "\r\nContent-Length: "
        + std::to_string(*stream_size) + "\r\n\r\n";
    if (!stream.write_all(head))
        return false;
    // One block of 65536 bytes is sent over and over, so a stream of any size needs no more
    // memory. For 150000 bytes that makes two full pieces and one of 18928.
    const std::string piece(1 << 16, 'x');
    // Also ends when the server stops, so a long stream cannot hold up ~Server.
    for (std::uint64_t left = *stream_size; left > 0 && !stopping;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        if (!stream.write_all(std::string_view(piece).substr(0, n)))
            return false;
        // Counted once a piece has been handed to the socket, which can be ahead of what the
        // client has read.
        streamed += n;
        left -= n;
    }
    return keep_alive;
}

Server::Server() : m_state(std::make_unique<State>()) {}

// Has the TLS context, the listening socket and the routes ready before the acceptor thread
// starts, so the first client already finds everything in place.
std::unique_ptr<Server> Server::start(Options options)
{
    // A client that hangs up while a TLS reply or close_notify is written ends that
    // connection; the socket BIO writes with plain write(), so the signal is ignored.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<Server> server(new Server());
    // The State has its own allocation, so the threads' references to it stay valid when the
    // caller moves the returned pointer around.
    State& state = *server->m_state;
    if (options.tls)
        state.tls = make_tls(state.certificate_path);
    state.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Zero lets the system pick a free port, so several servers can run side by side.
    // getsockname() then puts the chosen one into this structure.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (state.listener < 0 || ::bind(state.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(state.listener, 64) != 0
        || ::getsockname(state.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        die("cannot listen on 127.0.0.1");
    state.port = ntohs(address.sin_port);
    server->add_standard_routes();
    state.acceptor = std::thread([&state] {
        while (!state.stopping) {
            int fd = ::accept4(state.listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // An accept that fails for another reason, such as a client gone too early, must
                // not end the loop.
                if (state.stopping)
                    break;
                continue;
            }
            // Without this, small writes could be held back to be joined with later ones, which
            // would blur the timing of stalled replies.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Looks at stopping again under the lock. Either the connection is listed before
            // ~Server goes through the lists, or it is dropped here, so no worker can start
            // unnoticed.
            std::lock_guard lock(state.mutex);
            if (state.stopping) {
                ::close(fd);
                break;
            }
            // Numbers start at 1 and are written into each logged request, so a test can tell
            // whether a client reused its connection.
            const std::size_t connection = ++state.connections;
            state.open_sockets.push_back(fd);
            state.workers.emplace_back([&state, fd, connection] {
                // When this returns, the shutdown below tells the client that the connection is
                // over, while the descriptor stays reserved.
                state.serve(fd, connection);
                ::shutdown(fd, SHUT_RDWR);
            });
        }
    });
    return server;
}

// The order matters: raise the flag, wake the delays, end the acceptor, end the workers, and only
// then close and free what they were using.
Server::~Server()
{
    State& state = *m_state;
    {
        std::lock_guard lock(state.mutex);
        // Changed under the mutex so that it cannot fall between a waiting thread's check and its
        // sleep, where the wake-up would be lost.
        state.stopping = true;
    }
    state.wake.notify_all();
    ::shutdown(state.listener, SHUT_RDWR);
    // Joined before the workers are collected, because it is the only thread that adds to the
    // list.
    state.acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(state.mutex);
        // Makes blocked reads and writes return, so that workers waiting for a silent client can
        // finish.
        for (int fd : state.open_sockets)
            ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out and joined without the lock, since a worker may still need the
        // mutex to finish its request. Joining with it held could wait forever.
        workers = std::move(state.workers);
    }
    for (auto& worker : workers)
        worker.join();
    // Only now is no thread left that could use these numbers.
    for (int fd : state.open_sockets)
        ::close(fd);
    ::close(state.listener);
    if (state.tls)
        SSL_CTX_free(state.tls);
    if (!state.certificate_path.empty())
        std::remove(state.certificate_path.c_str());
}

std::uint16_t Server::port() const { return m_state->port; }

// Takes no lock, which is what allows the attachment handlers to call it while the mutex is held.
std::string Server::url() const
{
    return std::string(m_state->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_state->port);
}

std::string Server::certificate_file() const { return m_state->certificate_path; }

// Returns a copy, so a test can go through it while more requests come in.
std::vector<LoggedRequest> Server::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->log;
}

void Server::clear_log()
{
    std::lock_guard lock(m_state->mutex);
    m_state->log.clear();
}

std::size_t Server::connections() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->connections;
}

// Give the path without a leading slash, since answer() removes it before the lookup. A script
// replaces an earlier one for the same method and path and answers each such request until
// clear_scripts() is called.
void Server::script(std::string_view method, std::string_view path, ScriptedReply reply)
{
    std::lock_guard lock(m_state->mutex);
    m_state->scripts[std::string(method) + " " + std::string(path)] = std::move(reply);
}

void Server::clear_scripts()
{
    std::lock_guard lock(m_state->mutex);
    m_state->scripts.clear();
}

// The pattern is split like a request path, so it is written without a leading slash too.
void Server::add_route(std::string_view method, std::string_view pattern, Handler handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->routes.push_back(Route { std::string(method), split_path(pattern), std::move(handler) });
}

// Creates the user if the address is new, so asking for an id also registers it.
std::string Server::user_id(std::string_view email)
{
    std::lock_guard lock(m_state->mutex);
    return m_state->user_locked(email);
}

std::string Server::session_for(std::string_view email)
{
    std::lock_guard lock(m_state->mutex);
    return m_state->new_session(m_state->user_locked(email));
}

// The last code stays readable after it has been used, because verify-code removes only the
// challenge.
std::optional<std::string> Server::code_sent_to(std::string_view email) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->codes.find(std::string(email));
    if (it == m_state->codes.end())
        return std::nullopt;
    return it->second;
}

// Stands in for the browser's side of a sign-in: the next poll with the right secret gets a
// session. An unknown id is ignored.
void Server::complete_handoff(std::string_view handoff_id, std::string_view email)
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->handoffs.find(std::string(handoff_id));
    if (it != m_state->handoffs.end())
        it->second.email = std::string(email);
}

// The id is drawn before the user is looked up, so on a fresh server a new address gets device-1
// and its user is user-2.
std::string Server::add_device(std::string_view email, std::string_view name, bool revoked)
{
    std::lock_guard lock(m_state->mutex);
    const std::string id = m_state->next("device-");
    m_state->devices[m_state->user_locked(email)].push_back(Device { id, std::string(name), revoked });
    return id;
}

// The device remains in the list with its flag set, and the user's sessions are not touched.
void Server::revoke_device(std::string_view email, std::string_view device_id)
{
    std::lock_guard lock(m_state->mutex);
    for (auto& device : m_state->devices[m_state->user_locked(email)])
        if (device.id == device_id)
            device.revoked = true;
}

// Unlike its neighbours it does not create a user; an unknown address just has no devices.
std::vector<Device> Server::devices(std::string_view email) const
{
    std::lock_guard lock(m_state->mutex);
    auto user = m_state->users.find(std::string(email));
    if (user == m_state->users.end())
        return {};
    auto it = m_state->devices.find(user->second);
    return it == m_state->devices.end() ? std::vector<Device>() : it->second;
}

// Without an id a random one is made. A given id is taken as it is, and since notebook() returns
// the first match, a test should not use one twice.
std::string Server::add_notebook(std::string_view owner_email, std::string_view name, std::string_view id)
{
    std::lock_guard lock(m_state->mutex);
    Notebook notebook;
    notebook.id = id.empty() ? tavrik_common::uuid_v4() : std::string(id);
    notebook.name = std::string(name);
    notebook.roles[m_state->user_locked(owner_email)] = "owner";
    m_state->notebooks.push_back(notebook);
    return notebook.id;
}

// Adds the user as a member or replaces the role already held. Nothing happens for an unknown
// notebook.
void Server::set_role(std::string_view notebook_id, std::string_view email, std::string_view role)
{
    std::lock_guard lock(m_state->mutex);
    if (auto* notebook = m_state->notebook(notebook_id))
        notebook->roles[m_state->user_locked(email)] = std::string(role);
}

// Raises only the counter. The changes route then reports news while the sync log stays as it was.
void Server::add_change(std::string_view notebook_id)
{
    std::lock_guard lock(m_state->mutex);
    if (auto* notebook = m_state->notebook(notebook_id))
        ++notebook->changes;
}

// With ServerError and 2, the next two sync requests are answered normally and the third and later
// ones fail. Each call replaces both the fault and the count.
void Server::set_sync_fault(SyncFault fault, std::size_t after_pages)
{
    std::lock_guard lock(m_state->mutex);
    m_state->sync_fault = fault;
    m_state->sync_good_pages = after_pages;
}

std::vector<SyncOperation> Server::sync_log(std::string_view notebook_id) const
{
    std::lock_guard lock(m_state->mutex);
    if (const Notebook* notebook = m_state->notebook(notebook_id))
        return notebook->log;
    return {};
}

// Puts an operation into the log as if another device had pushed it, with no check of role or
// device. With four stored operations, the new one gets sequence 5 and also "5" as its local
// sequence.
void Server::append_operation(std::string_view notebook_id, std::string_view device_id, Json payload)
{
    std::lock_guard lock(m_state->mutex);
    if (auto* notebook = m_state->notebook(notebook_id)) {
        const std::uint64_t sequence = notebook->log.size() + 1;
        notebook->log.push_back(SyncOperation { sequence, tavrik_common::uuid_v4(), std::string(device_id),
            std::to_string(sequence), std::move(payload) });
        ++notebook->changes;
    }
}

void Server::expire_invitation(std::string_view token)
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->invitations.find(std::string(token));
    if (it != m_state->invitations.end())
        it->second.expired = true;
}

// Gives the bytes only once the upload was completed, so a test can tell a finished upload from a
// started one.
std::optional<std::string> Server::attachment(std::string_view blob_id) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->attachments.find(std::string(blob_id));
    if (it == m_state->attachments.end() || !it->second.complete)
        return std::nullopt;
    return it->second.bytes;
}

void Server::add_stream(std::string_view path, std::uint64_t size, std::string_view content_type)
{
    std::lock_guard lock(m_state->mutex);
    m_state->streams[std::string(path)] = { size, std::string(content_type) };
}

std::uint64_t Server::bytes_streamed() const { return m_state->streamed; }

// The endpoints of sign-in, devices, notebooks, invitations and health.
// Handlers run under the state's lock and read the state directly.
void Server::add_standard_routes()
{
    // The handlers keep this reference. They are stored in the State itself, so they cannot
    // outlive it.
    State& s = *m_state;
    // An absent member, one that is no text and a body that is no object all give nothing, so
    // handlers need only one check.
    auto text_member = [](const Json& body, const char* name) -> std::optional<std::string> {
        if (body.is_object() && body.contains(name) && body[name].is_string())
            return body[name].get<std::string>();
        return std::nullopt;
    };
    // Captured by copy, like the helper lambdas, because this function has returned long before a
    // handler runs.
    const Reply unauthorised = message(401, "Missing or invalid session");

    add_route("GET", "health", [](const Call&) { return Reply { 200, Json { { "status", "ok" } } }; });

    add_route("POST", "auth/request-code", [&s, text_member](const Call& call) {
        auto email = text_member(call.body, "email");
        if (!email)
            return message(400, "Missing email");
        // Raises the counter from which the code below is worked out. At counter 1 the code is
        // 10000000 + 7919 = 10007919, and the remainder keeps it below 100000000, so it has eight
        // digits.
        const std::string id = s.next("challenge-");
        // Eight digits, as the desktop's code pages ask for, different for
        // each challenge.
        const std::string code = std::to_string(10000000 + (s.counter * 7919) % 90000000);
        // Earlier challenges for the same address stay valid; only the code reported to tests is
        // replaced by the newest.
        s.challenges[id] = { *email, code };
        s.codes[*email] = code;
        return Reply { 200, Json { { "challenge_id", id }, { "retry_after", 30 }, { "expires_in", 600 } } };
    });
    add_route("POST", "auth/verify-code", [&s, text_member](const Call& call) {
        auto id = text_member(call.body, "challenge_id");
        auto code = text_member(call.body, "code");
        // A request without an id is treated like one with an unknown id, so both end in the same
        // refusal.
        auto it = id ? s.challenges.find(*id) : s.challenges.end();
        // A wrong code leaves the challenge in place, so the client can try again with the right
        // one.
        if (it == s.challenges.end() || !code || it->second.second != *code)
            return message(401, "Invalid or expired login code");
        // Copied before the erase, which would destroy the text. Removing the challenge makes a
        // code work only once.
        const std::string email = it->second.first;
        s.challenges.erase(it);
        return Reply { 200, s.session_reply(email) };
    });
    add_route("POST", "auth/handoffs", [&s](const Call&) {
        const std::string id = s.next("handoff-");
        Handoff handoff { tavrik_common::random_alphanumeric(32), std::nullopt };
        s.handoffs[id] = handoff;
        // Hands out the secret this one time; later replies do not repeat it.
        return Reply { 200, Json { { "id", id }, { "poll_secret", handoff.poll_secret },
                                { "browser_ticket", tavrik_common::random_alphanumeric(32) }, { "expires_in", 600 } } };
    });
    add_route("POST", "auth/handoffs/poll", [&s, text_member](const Call& call) {
        auto id = text_member(call.body, "id");
        auto secret = text_member(call.body, "poll_secret");
        auto it = id ? s.handoffs.find(*id) : s.handoffs.end();
        // An unknown id and a wrong secret get the same reply, so a caller cannot learn which ids
        // exist.
        if (it == s.handoffs.end() || !secret || it->second.poll_secret != *secret)
            return message(404, "Login handoff not found");
        // Pending until complete_handoff() has set the address. The poll after that signs the user
        // in and removes the hand-off, so a further one gets 404.
        if (!it->second.email)
            return Reply { 200, Json { { "pending", true } } };
        const std::string email = *it->second.email;
        s.handoffs.erase(it);
        return Reply { 200, s.session_reply(email) };
    });
    add_route("POST", "auth/logout", [&s, unauthorised](const Call& call) {
        if (!call.user_id)
            return unauthorised;
        // The header is sure to be there: a user is set only when it was found with "Bearer " in
        // front, and 7 is the length of that prefix. Only this session ends, not the user's
        // others.
        const std::string token = call.request.header("Authorization")->substr(7);
        s.sessions.erase(token);
        return Reply { 200, Json { { "ok", true } } };
    });

    add_route("GET", "devices", [&s, unauthorised](const Call& call) {
        if (!call.user_id)
            return unauthorised;
        Json list = Json::array();
        // Revoked devices are listed as well. Clients recognise them by a time in revoked_at,
        // which is null for the rest.
        for (const auto& device : s.devices[*call.user_id])
            list.push_back(Json { { "id", device.id }, { "name", device.name },
                { "revoked_at", device.revoked ? Json("2026-01-01T00:00:00Z") : Json() } });
        return Reply { 200, list };
    });
    add_route("POST", "devices", [&s, unauthorised, text_member](const Call& call) {
        if (!call.user_id)
            return unauthorised;
        auto name = text_member(call.body, "name");
        if (!name)
            return message(400, "Missing device name");
        const std::string id = s.next("device-");
        s.devices[*call.user_id].push_back(Device { id, *name, false });
        return Reply { 201, Json { { "id", id }, { "name", *name }, { "revoked_at", nullptr } } };
    });

    auto notebook_json = [](const Notebook& notebook, const std::string& role) {
        return Json { { "id", notebook.id }, { "name", notebook.name }, { "role", role } };
    };
    add_route("GET", "notebooks", [&s, unauthorised, notebook_json](const Call& call) {
        if (!call.user_id)
            return unauthorised;
        Json list = Json::array();
        // Shows only notebooks in which the caller has a role, each with that role.
        for (const auto& notebook : s.notebooks)
            if (auto role = notebook.roles.find(*call.user_id); role != notebook.roles.end())
                list.push_back(notebook_json(notebook, role->second));
        return Reply { 200, list };
    });
    add_route("POST", "notebooks", [&s, unauthorised, text_member, notebook_json](const Call& call) {
        if (!call.user_id)
            return unauthorised;
        auto name = text_member(call.body, "name");
        if (!name)
            return message(400, "Missing notebook name");
        // The client may choose the id itself, which is what makes a repeated request
        // recognisable.
        std::string id = text_member(call.body, "id").value_or(tavrik_common::uuid_v4());
        if (const Notebook* existing = s.notebook(id)) {
            // The owner asking again for the same id (an upload retried
            // after its first run failed) gets the notebook it made.
            auto role = existing->roles.find(*call.user_id);
            // Anyone other than the owner gets a conflict, members included.
            if (role != existing->roles.end() && role->second == "owner")
                return Reply { 200, notebook_json(*existing, "owner") };
            return message(409, "Notebook already exists");
        }
        Notebook notebook { id, *name, { { *call.user_id, "owner" } }, 0, {} };
        s.notebooks.push_back(notebook);
        return Reply { 201, notebook_json(notebook, "owner") };
    });
    // The caller's role in the notebook of the first parameter, or the reply
    // that refuses the call.
    auto role_in = [&s, unauthorised](const Call& call, std::string& role) -> std::optional<Reply> {
        if (!call.user_id)
            return unauthorised;
        // Relies on the first "*" of the pattern being the notebook id, so it suits only routes
        // built that way.
        Notebook* notebook = s.notebook(call.parameters[0]);
        // The empty iterator only gives both branches one type. It is not compared, because the
        // test for a null notebook comes first.
        auto it = notebook ? notebook->roles.find(*call.user_id) : std::map<std::string, std::string>::iterator();
        // Someone who is no member gets the same 404 as for an unknown id, so the reply does not
        // reveal that the notebook exists.
        if (!notebook || it == notebook->roles.end())
            return message(404, "Notebook not found");
        role = it->second;
        return std::nullopt;
    };
    add_route("DELETE", "notebooks/*", [&s, role_in](const Call& call) {
        std::string role;
        if (auto refused = role_in(call, role))
            return *refused;
        if (role != "owner")
            return message(403, "Only the owner can delete a notebook");
        // Attachments and invitations are left in their maps. Accepting an invitation to a
        // notebook that is gone is answered with 410.
        std::erase_if(s.notebooks, [&](const Notebook& n) { return n.id == call.parameters[0]; });
        return Reply { 200, Json { { "deleted", true } } };
    });
    add_route("POST", "notebooks/*/invites", [&s, role_in, text_member](const Call& call) {
        std::string role;
        if (auto refused = role_in(call, role))
            return *refused;
        if (role != "owner")
            return message(403, "Only the owner can invite");
        auto email = text_member(call.body, "email");
        auto invited_role = text_member(call.body, "role");
        // Ownership cannot be given by invitation; only these two roles are accepted.
        if (!email || !invited_role || (*invited_role != "viewer" && *invited_role != "editor"))
            return message(400, "Invalid invitation");
        std::uint8_t bytes[32];
        tavrik_common::random_bytes(bytes);
        const std::string token = tavrik_common::base64url_encode(std::string_view(reinterpret_cast<char*>(bytes), 32));
        // The last two members take their defaults, so the invitation starts neither accepted nor
        // expired.
        s.invitations[token] = Invitation { call.parameters[0], *email, *invited_role };
        return Reply { 201, Json { { "token", token }, { "email", *email }, { "role", *invited_role } } };
    });
    add_route("POST", "invites/accept", [&s, unauthorised, text_member, notebook_json](const Call& call) {
        if (!call.user_id)
            return unauthorised;
        auto token = text_member(call.body, "token");
        auto it = token ? s.invitations.find(*token) : s.invitations.end();
        if (it == s.invitations.end())
            return message(404, "Invitation not found");
        Invitation& invitation = it->second;
        // An invitation that is both expired and accepted is reported as expired, since this check
        // comes first. The address is compared last, so others who hold the token also learn its
        // status.
        if (invitation.expired)
            return message(410, "Invitation expired or revoked");
        if (invitation.accepted)
            return message(409, "Invitation already accepted");
        if (invitation.email != s.email_of(*call.user_id))
            return message(403, "Invitation belongs to another verified email");
        Notebook* notebook = s.notebook(invitation.notebook_id);
        // The notebook may have been deleted since the invitation was sent.
        if (!notebook)
            return message(410, "Invitation expired or revoked");
        invitation.accepted = true;
        // Replaces a role the user may already have in the notebook.
        notebook->roles[*call.user_id] = invitation.role;
        return Reply { 200, Json { { "notebook", notebook_json(*notebook, invitation.role) } } };
    });
    add_route("GET", "notebooks/*/members", [&s, role_in](const Call& call) {
        std::string role;
        if (auto refused = role_in(call, role))
            return *refused;
        Json list = Json::array();
        for (const auto& [user, member_role] : s.notebook(call.parameters[0])->roles)
            list.push_back(Json { { "user_id", user }, { "email", s.email_of(user) }, { "role", member_role } });
        return Reply { 200, list };
    });
    add_route("GET", "notebooks/*/changes", [&s, role_in](const Call& call) {
        std::string role;
        if (auto refused = role_in(call, role))
            return *refused;
        std::optional<std::uint64_t> after;
        // Takes only whole decimal numbers; anything else leaves the cursor unset and leads to
        // 400. If the name comes twice, the last valid value counts.
        for (const auto& [name, value] : call.query)
            if (name == "after" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
                after = std::strtoull(value.c_str(), nullptr, 10);
        if (!after)
            return message(400, "Invalid cursor");
        // At 3 changes, a cursor of 2 reports news and a cursor of 3 does not.
        return Reply { 200, Json { { "changed", s.notebook(call.parameters[0])->changes > *after } } };
    });

    // The operation exchange: the batch is stored first (once per operation
    // id), then the page after the request's cursor is given, own
    // operations included.
    add_route("POST", "sync", [&s, unauthorised, text_member](const Call& call) {
        if (!call.user_id)
            return unauthorised;
        auto notebook_id = text_member(call.body, "notebook_id");
        auto device_id = text_member(call.body, "device_id");
        auto cursor_text = text_member(call.body, "cursor");
        // The notebook is named in the body and not in the path, so role_in cannot be used and the
        // same membership check is made here.
        Notebook* notebook = notebook_id ? s.notebook(*notebook_id) : nullptr;
        auto role = notebook ? notebook->roles.find(*call.user_id) : std::map<std::string, std::string>::iterator();
        if (!notebook || role == notebook->roles.end())
            return message(404, "Notebook not found");
        // The cursor is a number written as text, and one sent as a JSON number is refused.
        if (!device_id || !cursor_text || cursor_text->empty()
            || cursor_text->find_first_not_of("0123456789") != std::string::npos || !call.body.contains("operations")
            || !call.body["operations"].is_array())
            return message(400, "Invalid sync request");
        const Json& pushed = call.body["operations"];
        // Viewers may still pull, by sending an empty batch.
        if (role->second == "viewer" && !pushed.empty())
            return message(403, "Viewers cannot push changes");
        // Brought into the range 1 to 200: a limit of 0 becomes 1, 500 becomes 200, and a request
        // without one gets 200.
        std::uint64_t limit = 200;
        if (call.body.contains("limit") && call.body["limit"].is_number_unsigned())
            limit = std::min<std::uint64_t>(200, std::max<std::uint64_t>(1, call.body["limit"].get<std::uint64_t>()));
        // Decided before the count goes down, so with one good page left this request is still
        // answered normally. Requests refused above do not use up a page.
        const SyncFault fault = s.sync_good_pages > 0 ? SyncFault::None : s.sync_fault;
        if (s.sync_good_pages > 0)
            --s.sync_good_pages;
        // Comes before anything is stored, so a push that fails this way leaves the log untouched
        // and can be repeated.
        if (fault == SyncFault::ServerError)
            return message(500, "Sync failed");

        // Also names operations stored earlier, so a client that repeats a push after losing the
        // reply still gets them confirmed.
        Json accepted = Json::array();
        for (std::size_t i = 0; i < pushed.size(); ++i) {
            const Json& operation = pushed[i];
            auto id = text_member(operation, "operation_id");
            auto local = text_member(operation, "local_sequence");
            if (!id || !local || !operation.contains("payload"))
                return message(400, "Invalid sync operation");
            // Leaves out the last operation of the batch altogether: it is neither stored nor
            // confirmed.
            if (fault == SyncFault::MissingAccepted && i + 1 == pushed.size())
                continue;
            // Recognises a repeated operation by its id, so sending a batch twice stores each
            // operation once.
            const bool known = std::any_of(notebook->log.begin(), notebook->log.end(),
                [&](const SyncOperation& stored) { return stored.operation_id == *id; });
            if (!known) {
                // The new sequence is the size plus one, which keeps the rule that sequence n
                // stands at index n - 1. Reading a page depends on it.
                notebook->log.push_back(SyncOperation { notebook->log.size() + 1, *id, *device_id, *local,
                    operation["payload"] });
                ++notebook->changes;
            }
            accepted.push_back(Json { { "operation_id", *id } });
        }
        if (fault == SyncFault::ExtraAccepted)
            accepted.push_back(Json { { "operation_id", tavrik_common::uuid_v4() } });

        const std::uint64_t after = std::strtoull(cursor_text->c_str(), nullptr, 10);
        const std::uint64_t latest = notebook->log.size();
        Json operations = Json::array();
        // Stays at the request's cursor when there is nothing to give, so an empty page does not
        // move the client.
        std::uint64_t last = after;
        // With five stored operations, cursor 2 and limit 2, this gives sequences 3 and 4. Then
        // last is 4, and has_more is true because 4 is below 5.
        for (std::uint64_t sequence = after + 1; sequence <= latest && sequence <= after + limit; ++sequence) {
            const SyncOperation& stored = notebook->log[sequence - 1];
            // A copy, so the faults below spoil only the reply and the log keeps the true payload.
            Json payload = stored.payload;
            if (fault == SyncFault::UpperCaseChange && payload.contains("change") && payload["change"].is_string()) {
                std::string change = payload["change"].get<std::string>();
                for (char& c : change)
                    c = char(std::toupper(static_cast<unsigned char>(c)));
                payload["change"] = change;
            }
            if (fault == SyncFault::OtherEngine)
                payload["engine"] = "other-engine";
            // A floating-point number where an integer is usual, to see whether the client insists
            // on the type.
            if (fault == SyncFault::FloatVersion)
                payload["v"] = 1.0;
            // The Gap fault moves each sequence up by one while the cursor keeps its true value,
            // so the first operation no longer follows the request's cursor.
            operations.push_back(Json { { "sequence", std::to_string(sequence + (fault == SyncFault::Gap ? 1 : 0)) },
                { "device_id", stored.device_id }, { "local_sequence", stored.local_sequence },
                { "payload", std::move(payload) } });
            last = sequence;
        }
        if (fault == SyncFault::ConflictingChunk && !operations.empty()) {
            // One part of a longer change twice, with different data.
            Json repeated = operations.back();
            if (repeated["payload"].contains("count") && repeated["payload"]["count"].is_number_unsigned())
                repeated["payload"]["count"] = repeated["payload"]["count"].get<std::uint64_t>() + 1;
            for (const char* data : { "AAAA", "BBBB" }) {
                // The two copies differ only in data and sequence and come after the real page. If
                // last was 4 they become 5 and 6, and the cursor moves along with them.
                repeated["sequence"] = std::to_string(++last);
                repeated["payload"]["data"] = data;
                operations.push_back(repeated);
            }
        }
        // An empty page returns the cursor text exactly as it was sent.
        std::string cursor = operations.empty() ? *cursor_text : std::to_string(last);
        if (fault == SyncFault::WrongCursor)
            cursor = std::to_string(last + 1);
        // With EndlessPages the announced end is always beyond the page just given, so has_more
        // stays true however often the client asks.
        const std::uint64_t announced = fault == SyncFault::EndlessPages ? std::max(latest, last) + 1 : latest;
        Json reply = Json::object();
        reply["operations"] = std::move(operations);
        reply["cursor"] = cursor;
        reply["latest_sequence"] = std::to_string(announced);
        // The same answer as text instead of a boolean, for clients that have to check the type.
        if (fault == SyncFault::HasMoreText)
            reply["has_more"] = last < announced ? "true" : "false";
        else
            reply["has_more"] = last < announced;
        // The operations have been stored all the same; only the confirmation is left out of the
        // reply.
        if (fault != SyncFault::NoAccepted)
            reply["accepted"] = std::move(accepted);
        return Reply { 200, reply };
    });

    // Attachments: stored once per notebook and hash.
    add_route("POST", "notebooks/*/attachments", [this, &s, role_in](const Call& call) {
        std::string role;
        if (auto refused = role_in(call, role))
            return *refused;
        const Json& body = call.body;
        // The policy must match this exact text. When it is absent, the null default is unequal
        // too and the request is refused.
        if (!body.is_object() || !body.contains("hash") || !body["hash"].is_string() || !body.contains("size")
            || !body["size"].is_number_unsigned() || body.value("image_policy", Json()) != "2048-500kb-v1")
            return message(400, "Invalid attachment request");
        const std::string hash = body["hash"].get<std::string>();
        // Only a completed attachment of the same notebook counts. One whose upload was broken off
        // is not found, so the client gets a new id and starts again.
        for (const auto& [id, attachment] : s.attachments)
            if (attachment.notebook_id == call.parameters[0] && attachment.hash == hash && attachment.complete)
                return Reply { 200, Json { { "blob_id", id }, { "exists", true }, { "hash", hash } } };
        const std::string id = s.next("blob-");
        Attachment attachment { call.parameters[0], hash, body["size"].get<std::uint64_t>(),
            tavrik_common::random_alphanumeric(24), std::nullopt, false };
        s.attachments[id] = attachment;
        // The client has to send these headers unchanged with its PUT, because answer_raw()
        // compares both of them.
        return Reply { 200, Json { { "blob_id", id }, { "exists", false }, { "upload_url", url() + "/blobs/" + id },
                                { "headers", Json { { "x-upload-token", attachment.token },
                                                 { "Content-Type", "application/octet-stream" } } } } };
    });
    add_route("POST", "notebooks/*/attachments/*/complete", [&s, role_in](const Call& call) {
        std::string role;
        if (auto refused = role_in(call, role))
            return *refused;
        auto it = s.attachments.find(call.parameters[1]);
        // The notebook is checked as well, so a member of one notebook cannot complete an
        // attachment of another by its id. Calling this again after success gives the same reply.
        if (it == s.attachments.end() || it->second.notebook_id != call.parameters[0] || !it->second.bytes)
            return message(409, "Upload not received");
        it->second.complete = true;
        return Reply { 200, Json { { "blob_id", it->first }, { "hash", it->second.hash } } };
    });
    add_route("GET", "notebooks/*/attachments/*", [this, &s, role_in](const Call& call) {
        std::string role;
        if (auto refused = role_in(call, role))
            return *refused;
        auto it = s.attachments.find(call.parameters[1]);
        // An attachment that is uploaded but not completed looks the same to the caller as one
        // that does not exist.
        if (it == s.attachments.end() || it->second.notebook_id != call.parameters[0] || !it->second.complete)
            return message(404, "Attachment not found");
        return Reply { 200, Json { { "download_url", url() + "/blobs/" + it->first } } };
    });

    // Storage: attachments count as files, a notebook's as its own.
    add_route("GET", "me/storage", [&s, unauthorised](const Call& call) {
        if (!call.user_id)
            return unauthorised;
        // Sums over the notebooks in which the caller has any role, not only those they own.
        std::uint64_t total = 0;
        Json notebooks = Json::array();
        for (const auto& notebook : s.notebooks) {
            if (!notebook.roles.contains(*call.user_id))
                continue;
            std::uint64_t used = 0;
            // Uses the announced size, which equals the real one because the upload was compared
            // with it. Unfinished uploads do not count.
            for (const auto& [id, attachment] : s.attachments)
                if (attachment.notebook_id == notebook.id && attachment.complete)
                    used += attachment.size;
            total += used;
            notebooks.push_back(Json { { "id", notebook.id }, { "name", notebook.name }, { "used_bytes", used } });
        }
        // The limit is 1024 times 1024 times 1024 bytes. It is only reported; the attachments
        // route does not compare anything with it.
        return Reply { 200, Json { { "limit_bytes", 1073741824 }, { "used_bytes", total }, { "notebooks_bytes", 0 },
                                { "images_bytes", 0 }, { "files_bytes", total }, { "notebooks", notebooks } } };
    });

    // Presence: the last point of each device on a canvas; a device sees
    // the others'.
    add_route("POST", "notebooks/*/canvas-presence", [&s, role_in](const Call& call) {
        std::string role;
        if (auto refused = role_in(call, role))
            return *refused;
        const Json& body = call.body;
        if (!body.is_object() || !body.contains("device_id") || !body["device_id"].is_string() || !body.contains("path")
            || !body["path"].is_string() || !body.contains("point"))
            return message(400, "Invalid presence");
        const std::string device = body["device_id"].get<std::string>();
        // Notebook and path together form the key, with a line break between them, so the same
        // canvas path in two notebooks stays apart.
        auto& here = s.pointers[call.parameters[0] + "\n" + body["path"].get<std::string>()];
        // The device's old point goes first, so it has at most one on each canvas. A null point
        // then means that the device has left.
        std::erase_if(here, [&](const Pointer& p) { return p.device_id == device; });
        if (!body["point"].is_null())
            here.push_back(Pointer { *call.user_id, device, body["point"] });
        Json peers = Json::array();
        for (const auto& p : here)
            if (p.device_id != device)
                peers.push_back(Json { { "id", p.device_id }, { "user_id", p.user_id }, { "name", s.email_of(p.user_id) },
                    { "point", p.point } });
        // The cursor is the number of changes, the same value the changes route compares with, so
        // a client learns of news along with its presence.
        return Reply { 200, Json { { "cursor", std::to_string(s.notebook(call.parameters[0])->changes) }, { "peers", peers } } };
    });

    // Profiles: one per user, a change only on its current revision.
    auto profile_of = [&s](const std::string& user) -> Json& {
        // Creates the default profile on first use. The returned reference stays valid because
        // inserting into a map does not move its other entries.
        auto it = s.profiles.find(user);
        if (it == s.profiles.end())
            it = s.profiles.emplace(user, Json { { "user_id", user }, { "name", "" }, { "accent", "system" },
                { "avatar", "initials" }, { "revision", "0" }, { "updated_at", nullptr } }).first;
        return it->second;
    };
    add_route("GET", "me/profile", [unauthorised, profile_of](const Call& call) {
        if (!call.user_id)
            return unauthorised;
        return Reply { 200, profile_of(*call.user_id) };
    });
    add_route("PATCH", "me/profile", [&s, unauthorised, profile_of](const Call& call) {
        if (!call.user_id)
            return unauthorised;
        // A reference to the stored profile, so the assignments below take effect at once. The
        // checks therefore come before the first of them.
        Json& current = profile_of(*call.user_id);
        const Json& body = call.body;
        if (!body.is_object() || !body.contains("base_revision") || !body["base_revision"].is_string()
            || !body.contains("changes") || !body["changes"].is_object())
            return message(400, "Invalid profile update");
        // Refuses a change based on an older revision, so two devices cannot overwrite each other
        // unseen. The reply carries the current profile, on which the client can redo its change.
        if (body["base_revision"] != current["revision"])
            return Reply { 409, Json { { "message", "Profile changed" }, { "profile", current } } };
        // Other keys are passed over without an error, so a client cannot set its id or revision
        // this way.
        for (const auto& [key, value] : body["changes"].items())
            if (key == "name" || key == "accent" || key == "avatar")
                current[key] = value;
        // The revision is kept as text, so it is read, raised and written back: "0" becomes "1".
        current["revision"] = std::to_string(std::stoull(current["revision"].get<std::string>()) + 1);
        // The remainder keeps the day between 1 and 9, which suits the fixed zero in front:
        // counter 12 gives 1 + 3, day 04. Raising the counter makes two updates in a row carry
        // different times.
        current["updated_at"] = "2026-01-0" + std::to_string(1 + s.counter++ % 9) + "T00:00:00Z";
        return Reply { 200, current };
    });
}

} // namespace tavrik_sync::testing
