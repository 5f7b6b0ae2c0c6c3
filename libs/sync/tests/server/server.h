// A sync server for tests, on 127.0.0.1: HTTP/1.1 (or HTTPS with a
// certificate made at start) over POSIX sockets, a thread per connection,
// in-memory users, sign-in codes and hand-offs, devices, notebooks with
// per-user roles and invitations. It logs every request exactly as it came
// and can be told to answer a route with a scripted reply. Test support
// only: it speaks the endpoints the client calls, with what the client
// relies on in the replies, and is no server product.
#pragma once

#include "tavrik_common/json.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_sync::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct LoggedRequest {
    std::string method;
    std::string target; // as sent: "/notebooks/a%2Fb?x=1"
    Headers headers; // in the order sent, names as sent
    std::string body;
    std::size_t connection = 0; // 1 for the server's first connection, and so on

    // The value of the first header of that name (any case).
    std::optional<std::string> header(std::string_view name) const;
};

// A reply that replaces a route's own until cleared.
struct ScriptedReply {
    int status = 200;
    std::string body;
    Headers headers; // beside Content-Length; Content-Type application/json unless given
    std::chrono::milliseconds delay { 0 }; // before the head is sent
    bool close_without_reply = false;
    // Sends the head and half the body, waits this long, then the rest.
    std::chrono::milliseconds body_stall { 0 };

    static ScriptedReply answer(int status, std::string body)
    {
        ScriptedReply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
    static ScriptedReply closing()
    {
        ScriptedReply reply;
        reply.close_without_reply = true;
        return reply;
    }
    ScriptedReply delayed(std::chrono::milliseconds duration) const
    {
        ScriptedReply reply = *this;
        reply.delay = duration;
        return reply;
    }
    ScriptedReply stalled(std::chrono::milliseconds duration) const
    {
        ScriptedReply reply = *this;
        reply.body_stall = duration;
        return reply;
    }
};

struct Reply {
    int status = 200;
    tavrik_common::Json body;
};

// What a route handler is given.
struct Call {
    const LoggedRequest& request;
    std::vector<std::string> parameters; // the decoded path segments matched by "*"
    std::vector<std::pair<std::string, std::string>> query;
    tavrik_common::Json body; // null without a (JSON) body
    std::optional<std::string> user_id; // from a valid bearer token
};

// A malformed or failing page of the "sync" route.
enum class SyncFault {
    None,
    Gap,              // the first operation's sequence one too high
    WrongCursor,      // "cursor" one past the page
    HasMoreText,      // "has_more" as the string "true"/"false"
    NoAccepted,       // no "accepted" key
    ExtraAccepted,    // an acknowledgement of an id never pushed
    MissingAccepted,  // the last pushed id left out (nothing is stored for it either)
    ConflictingChunk, // a part of the page's last change twice, with other data
    UpperCaseChange,  // every "change" in upper case
    OtherEngine,      // every payload of another engine
    FloatVersion,     // every payload's "v" as 1.0
    ServerError,      // a 500 reply, nothing taken or stored
    EndlessPages,     // "latest_sequence" always one past the page, "has_more" true
};

// An operation of a notebook's log.
struct SyncOperation {
    std::uint64_t sequence = 0;
    std::string operation_id;
    std::string device_id;
    std::string local_sequence;
    tavrik_common::Json payload;
};

struct Device {
    std::string id;
    std::string name;
    bool revoked = false;
};

class Server {
public:
    struct Options {
        bool tls = false;
    };
    using Handler = std::function<Reply(const Call&)>;

    // Listens on 127.0.0.1 at a port the kernel picks. Aborts the test
    // program when it cannot.
    static std::unique_ptr<Server> start(Options options);
    static std::unique_ptr<Server> start() { return start(Options {}); }
    // Stops: closes every connection and joins every thread.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:P", or "https://…" in TLS mode.
    std::string url() const;
    // The PEM file of the self-signed certificate (TLS mode).
    std::string certificate_file() const;

    std::vector<LoggedRequest> requests() const;
    void clear_log();
    std::size_t connections() const;

    // `path` without leading "/" and without query: "notebooks".
    void script(std::string_view method, std::string_view path, ScriptedReply reply);
    void clear_scripts();

    // A route for a method and a pattern of segments, "*" matching one:
    // "notebooks/*/invites". Later routes of the same pattern win.
    void add_route(std::string_view method, std::string_view pattern, Handler handler);

    // Users and their sessions. A user is made on first mention.
    std::string user_id(std::string_view email);
    // A fresh bearer token for the user.
    std::string session_for(std::string_view email);
    // The last code "sent" to the address by auth/request-code.
    std::optional<std::string> code_sent_to(std::string_view email) const;
    // Completes a hand-off as the browser would, for that user.
    void complete_handoff(std::string_view handoff_id, std::string_view email);

    std::string add_device(std::string_view email, std::string_view name, bool revoked = false);
    void revoke_device(std::string_view email, std::string_view device_id);
    std::vector<Device> devices(std::string_view email) const;

    // A notebook owned by the user; `id` empty: a fresh UUID.
    std::string add_notebook(std::string_view owner_email, std::string_view name, std::string_view id = {});
    void set_role(std::string_view notebook_id, std::string_view email, std::string_view role);
    // Counts one change in the notebook (what "changes?after=" compares).
    void add_change(std::string_view notebook_id);
    // The sync route: one operation log per notebook, pushes deduplicated
    // by operation id. After `after_pages` good replies every reply of the
    // route has `fault`, until set back to None.
    void set_sync_fault(SyncFault fault, std::size_t after_pages = 0);
    std::vector<SyncOperation> sync_log(std::string_view notebook_id) const;
    // Appends an operation as another device's push would.
    void append_operation(std::string_view notebook_id, std::string_view device_id, tavrik_common::Json payload);
    // Marks an invitation as expired.
    void expire_invitation(std::string_view token);

    // Attachments. Uploads and downloads go to transfer addresses on this
    // server ("blobs/…"), which take no bearer token and check the headers
    // the attachment request listed.
    // The bytes stored under an attachment id, once uploaded.
    std::optional<std::string> attachment(std::string_view blob_id) const;
    // GET `path` (no leading "/") answers `size` bytes of 'x' with their
    // Content-Length and that Content-Type, written in chunks until the
    // client hangs up.
    void add_stream(std::string_view path, std::uint64_t size,
        std::string_view content_type = "application/octet-stream");
    // The body bytes the streams wrote to their sockets so far.
    std::uint64_t bytes_streamed() const;

    struct State;

private:
    Server();
    void add_standard_routes();

    std::unique_ptr<State> m_state;
};

} // namespace tavrik_sync::testing
