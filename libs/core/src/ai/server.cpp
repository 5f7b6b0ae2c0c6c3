// The MCP server's loop: Asio's single-threaded io_context on a thread of its
// own, each connection read through Beast's request parser by hand so that
// every limit is ours: the head, the body's size and time, the lifetime.
// A whole request is answered on a worker thread, since a tool call waits
// for the window: many clients' calls wait together and the window answers
// them in one go. The only file that sees Boost.
#include "tavrik_core/ai/server.h"

#include "tavrik_platform/peer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>
#include <limits>
#include <list>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace tavrik_core::ai {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

constexpr std::size_t READ_SIZE = 256 * 1024;
// With less than this left of its lifetime a connection is not offered for
// another request: a client could not count on sending one in time.
constexpr auto LAST_REQUEST_MARGIN = std::chrono::seconds(2);

tavrik_common::Error system_error(const error_code& error)
{
    const int number = error.category() == boost::system::system_category() ? error.value() : 0;
    return tavrik_common::Error { number ? tavrik_common::kind_from_errno(number) : tavrik_common::ErrorKind::Other,
        error.message() };
}

} // namespace

namespace {

// Reads one request off a byte buffer with the server's limits: the head
// first (body limit off, so a foreign Host declaring a huge length still
// gets 403), its checks, then the body. Knows nothing of sockets or time.
class RequestReader {
public:
    enum class Step {
        NeedMore, // feed more bytes
        Accepted, // the head passed its checks; the body's time starts
        Refused, // answer refusal(); the request ends there
        Ready, // take() the whole request
    };

    RequestReader(std::uint16_t port, std::size_t body_limit, bool same_user)
        : m_port(port)
        , m_body_limit(body_limit)
        , m_same_user(same_user)
    {
        m_parser.header_limit(static_cast<std::uint32_t>(HEAD_LIMIT));
        // Not boost::none: 1.74 compares a length against an empty limit as
        // if it were exceeded.
        m_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    }

    Step feed(boost::beast::flat_buffer& buffer)
    {
        for (;;) {
            if (m_in_body && m_parser.is_done())
                return Step::Ready;
            if (buffer.size() == 0)
                return Step::NeedMore;
            error_code error;
            const std::size_t used = m_parser.put(buffer.data(), error);
            buffer.consume(used);
            if (error == http::error::need_more)
                return Step::NeedMore;
            if (error)
                return refuse(m_in_body ? 413 : error == http::error::header_limit ? 431 : 400);
            if (!m_in_body && m_parser.is_header_done())
                return head_done();
            if (used == 0)
                return Step::NeedMore;
        }
    }

    // The client closed its side: a body cut short is answered like an
    // oversized one; otherwise there is nothing to answer.
    Step end_of_stream() { return m_in_body && !m_parser.is_done() ? refuse(413) : Step::NeedMore; }

    bool in_body() const { return m_in_body; }
    // Whether every byte of the request was read: only then may the
    // connection go on after a refusal.
    bool complete() const { return m_parser.is_done(); }
    bool keep_alive() const { return m_parser.get().keep_alive(); }
    bool continue_expected() const
    {
        auto value = m_parser.get()[http::field::expect];
        static constexpr std::string_view WANTED = "100-continue";
        return !m_parser.is_done() && value.size() == WANTED.size()
            && std::equal(value.begin(), value.end(), WANTED.begin(),
                [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    }
    const HttpResponse& refusal() const { return m_refusal; }

    HttpRequest take()
    {
        HttpRequest request = std::move(m_request);
        request.body = std::move(m_parser.get().body());
        return request;
    }

private:
    Step refuse(int status)
    {
        m_refusal = response(status);
        return Step::Refused;
    }

    Step head_done()
    {
        const auto& head = m_parser.get();
        m_request.method = std::string(head.method_string());
        m_request.target = std::string(head.target());
        for (const auto& field : head)
            m_request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        m_request.same_user = m_same_user;
        if (auto refusal = check_head(m_request, m_port)) {
            m_refusal = *refusal;
            return Step::Refused;
        }
        const auto declared = m_parser.content_length();
        if (declared && *declared > m_body_limit)
            return refuse(413);
        m_parser.body_limit(m_body_limit);
        // A chunked body would grow its string by doubling, briefly holding
        // the old and the new copy: reserved at the limit, only the pages it
        // fills are ever touched.
        if (m_parser.chunked())
            m_parser.get().body().reserve(m_body_limit);
        m_in_body = true;
        return Step::Accepted;
    }

    const std::uint16_t m_port;
    const std::size_t m_body_limit;
    const bool m_same_user;
    http::request_parser<http::string_body> m_parser;
    HttpRequest m_request;
    HttpResponse m_refusal;
    bool m_in_body = false;
};

class McpConnection;

// The notebook lock of a server given none: calls run side by side, and
// writers must still take turns.
class ServerLock : public tavrik_common::LocalIo {
public:
    std::unique_ptr<Guard> lock() override { return std::make_unique<Hold>(m_mutex); }

private:
    class Hold : public Guard {
    public:
        explicit Hold(std::mutex& mutex)
            : m_lock(mutex)
        {
        }
        bool took_over_poisoned() const override { return false; }

    private:
        std::unique_lock<std::mutex> m_lock;
    };

    std::mutex m_mutex;
};

// At most this many requests are answered at once; more wait for a worker.
constexpr std::size_t MAX_WORKERS = 128;

// Threads for the requests, started as they are needed (most of a worker's
// time goes to waiting for the window) and kept until the pool ends.
class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { join(); }

    void post(std::function<void()> job)
    {
        std::lock_guard lock(m_lock);
        m_jobs.push_back(std::move(job));
        if (m_idle == 0 && m_threads.size() < MAX_WORKERS) {
            try {
                m_threads.emplace_back([this] { work(); });
                return;
            } catch (const std::system_error&) {
                // No thread to be had: the ones there are take the job.
                if (m_threads.empty())
                    throw;
            }
        }
        m_wake.notify_one();
    }

    // Runs what was posted to its end and ends the threads.
    void join()
    {
        {
            std::lock_guard lock(m_lock);
            m_ending = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads)
            if (thread.joinable())
                thread.join();
        m_threads.clear();
    }

private:
    void work()
    {
        pthread_setname_np(pthread_self(), "tavrik-mcp-call");
        std::unique_lock lock(m_lock);
        for (;;) {
            if (m_jobs.empty()) {
                if (m_ending)
                    return;
                ++m_idle;
                m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
                --m_idle;
                continue;
            }
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_ending = false;
};

} // namespace

struct McpServer::Loop {
    asio::io_context context { 1 };
    tcp::acceptor acceptor { context };
    asio::steady_timer retry { context };
    std::shared_ptr<const tavrik_notebook::Notebook> fixed;
    std::shared_ptr<bridge::AppBridge> bridge;
    ServerOptions options;
    std::uint16_t port = 0;
    uid_t owner = geteuid();
    // The connections that still run, to close them on stop.
    std::list<std::weak_ptr<McpConnection>> connections;
    // Numbers the connections: a connection is one client of the bridge.
    std::uint64_t next_client = 1;
    // The writers' lock when the server was given none. Only calls use it,
    // and they all end (with the workers, declared after it) before it goes.
    std::unique_ptr<ServerLock> own_lock;
    Workers workers;
    std::thread thread;

    void accept();
    void stop();
};

namespace {

// One client socket from acceptance to close. All on the loop's thread.
class McpConnection : public std::enable_shared_from_this<McpConnection> {
public:
    McpConnection(McpServer::Loop& loop, tcp::socket socket)
        : m_loop(loop)
        , m_socket(std::move(socket))
        , m_timer(loop.context)
        , m_deadline(Clock::now() + loop.options.lifetime)
    {
    }

    void start(std::uint64_t client)
    {
        m_client = client;
        const auto uid = tavrik_platform::loopback_peer_uid(m_socket.native_handle());
        m_same_user = uid && *uid == m_loop.owner;
        error_code ignored;
        m_socket.non_blocking(true, ignored);
        next_request();
    }

    // The server stops: an answer on its way still leaves, then the
    // connection closes.
    void stop()
    {
        m_stopping = true;
        if (!m_writing && !m_serving)
            close();
    }

    void close()
    {
        error_code ignored;
        disarm();
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_closed = true;
    }

private:
    void next_request()
    {
        m_reader.emplace(m_loop.port, m_loop.options.body_limit, m_same_user);
        pump();
    }

    // Parses what is buffered, then what the socket already holds; waits only
    // when both are used up. So a request that arrived while the loop was
    // busy elsewhere is answered even if the connection's time ran out.
    void pump()
    {
        while (!m_closed) {
            if (!parse())
                return;
            error_code error;
            const std::size_t got = m_socket.read_some(m_buffer.prepare(READ_SIZE), error);
            if (error == asio::error::would_block || error == asio::error::try_again) {
                wait_for_bytes();
                return;
            }
            if (error == asio::error::eof) {
                if (m_reader->end_of_stream() == RequestReader::Step::Refused) {
                    m_socket.shutdown(tcp::socket::shutdown_receive, m_ignored);
                    refuse();
                } else {
                    close();
                }
                return;
            }
            if (error) {
                close();
                return;
            }
            m_buffer.commit(got);
        }
    }

    // Feeds the buffer to the reader; false once the request moved on (to
    // an answer, or to a close).
    bool parse()
    {
        for (;;) {
            switch (m_reader->feed(m_buffer)) {
            case RequestReader::Step::NeedMore:
                return true;
            case RequestReader::Step::Accepted:
                m_body_deadline = Clock::now() + m_loop.options.body_time;
                if (m_reader->continue_expected())
                    send_continue();
                if (m_closed)
                    return false;
                continue;
            case RequestReader::Step::Refused:
                refuse();
                return false;
            case RequestReader::Step::Ready:
                answer();
                return false;
            }
        }
    }

    void send_continue()
    {
        static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
        // Small enough for the socket's buffer; a client that does not read
        // it will not send its body either, and the body's time runs out.
        error_code error;
        asio::write(m_socket, asio::buffer(CONTINUE.data(), CONTINUE.size()), error);
        if (error && error != asio::error::would_block)
            close();
    }

    void wait_for_bytes()
    {
        const auto now = Clock::now();
        if (now >= m_deadline) {
            close();
            return;
        }
        auto until = m_deadline;
        if (m_reader->in_body()) {
            if (now >= m_body_deadline) {
                send(response(408), true);
                return;
            }
            until = std::min(until, m_body_deadline);
        }
        arm(until, [](McpConnection& self) { self.m_socket.cancel(self.m_ignored); });
        m_socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& error) {
            self->disarm();
            if (error && error != asio::error::operation_aborted) {
                self->close();
                return;
            }
            self->pump();
        });
    }

    // Serves the request on a worker; the answer comes back to the loop's
    // thread, which keeps running (for the other connections) until it has.
    void answer()
    {
        const bool keep_alive = m_reader->keep_alive();
        m_serving = true;
        auto work = asio::make_work_guard(m_loop.context);
        try {
            post_answer(keep_alive, std::move(work));
        } catch (const std::exception&) {
            // Not even one worker to be had.
            m_serving = false;
            close();
        }
    }

    template<typename Work>
    void post_answer(bool keep_alive, Work work)
    {
        m_loop.workers.post(
            [self = shared_from_this(), request = std::make_shared<HttpRequest>(m_reader->take()), keep_alive,
                work = std::make_shared<decltype(work)>(std::move(work))] {
                auto reply = std::make_shared<std::optional<HttpResponse>>();
                try {
                    bridge::ClientScope client(self->m_client);
                    *reply = serve(*request, self->m_loop.fixed, *self->m_loop.bridge, self->m_loop.port);
                } catch (const std::exception&) {
                }
                asio::post(self->m_loop.context, [self, reply, keep_alive, work] {
                    self->m_serving = false;
                    if (self->m_closed)
                        return;
                    if (!*reply) {
                        self->close();
                        return;
                    }
                    self->send(std::move(**reply), !keep_alive);
                });
            });
    }

    // A refusal that leaves body bytes unread closes the connection: they
    // must not be read as the next request.
    void refuse() { send(m_reader->refusal(), !m_reader->complete()); }

    void send(HttpResponse reply, bool close_after)
    {
        disarm();
        m_response.emplace(static_cast<http::status>(reply.status), 11);
        m_response->set(http::field::content_type, "application/json");
        m_response->body() = std::move(reply.body);
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(m_deadline - Clock::now());
        m_close_after = close_after || left < LAST_REQUEST_MARGIN;
        if (m_close_after)
            m_response->keep_alive(false);
        else
            m_response->set(http::field::keep_alive, "timeout=" + std::to_string(left.count()));
        m_response->prepare_payload();

        // A client that does not read its answer is cut at the end of its
        // lifetime, but a late answer still gets the body's time to leave.
        arm(std::max(m_deadline, Clock::now() + m_loop.options.body_time),
            [](McpConnection& self) { self.m_socket.cancel(self.m_ignored); });
        m_writing = true;
        http::async_write(m_socket, *m_response, [self = shared_from_this()](const error_code& error, std::size_t) {
            self->m_writing = false;
            self->disarm();
            self->m_response.reset();
            if (error || self->m_stopping)
                self->close();
            else if (self->m_close_after)
                self->linger();
            else
                self->next_request();
        });
    }

    // Closing with unread bytes would send a reset that can destroy the
    // answer before the client reads it: end our side, then discard what
    // still comes for a short while.
    void linger()
    {
        m_socket.shutdown(tcp::socket::shutdown_send, m_ignored);
        arm(Clock::now() + m_loop.options.body_time, [](McpConnection& self) { self.close(); });
        drain();
    }

    void drain()
    {
        m_socket.async_read_some(
            m_buffer.prepare(READ_SIZE), [self = shared_from_this()](const error_code& error, std::size_t got) {
                if (error || self->m_closed) {
                    self->close();
                    return;
                }
                self->m_buffer.commit(got);
                self->m_buffer.consume(self->m_buffer.size());
                self->drain();
            });
    }

    // One timer guards whatever the connection waits for. A handler whose
    // expiry was already queued when the wait it guarded ended must not act
    // on the next one, so each arming has a number of its own.
    template<typename Action>
    void arm(Clock::time_point until, Action action)
    {
        const std::uint64_t armed = ++m_armed;
        m_timer.expires_at(until);
        m_timer.async_wait([self = shared_from_this(), armed, action](const error_code& error) {
            if (!error && armed == self->m_armed)
                action(*self);
        });
    }

    void disarm()
    {
        ++m_armed;
        m_timer.cancel();
    }

    McpServer::Loop& m_loop;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    const Clock::time_point m_deadline;
    Clock::time_point m_body_deadline;
    bool m_same_user = false;
    bool m_closed = false;
    bool m_close_after = false;
    bool m_writing = false;
    bool m_stopping = false;
    bool m_serving = false;
    std::uint64_t m_client = 0;
    std::uint64_t m_armed = 0;
    boost::beast::flat_buffer m_buffer;
    std::optional<RequestReader> m_reader;
    std::optional<http::response<http::string_body>> m_response;
    error_code m_ignored;
};

} // namespace

void McpServer::Loop::accept()
{
    acceptor.async_accept([this](const error_code& error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (error) {
            // Out of descriptors, say: try again a little later rather than
            // spinning.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](const error_code& waited) {
                if (!waited)
                    accept();
            });
            return;
        }
        connections.remove_if([](const auto& connection) { return connection.expired(); });
        auto connection = std::make_shared<McpConnection>(*this, std::move(socket));
        connections.push_back(connection);
        connection->start(next_client++);
        accept();
    });
}

void McpServer::Loop::stop()
{
    error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    for (auto& weak : connections) {
        if (auto connection = weak.lock())
            connection->stop();
    }
    connections.clear();
    // The context's run ends by itself once the last answer has left.
}

McpServer::McpServer(std::shared_ptr<bridge::AppBridge> bridge, std::unique_ptr<Loop> loop)
    : m_bridge(std::move(bridge))
    , m_loop(std::move(loop))
{
}

tavrik_common::Result<std::unique_ptr<McpServer>> McpServer::start_with_local_io(
    const std::filesystem::path& root, tavrik_common::LocalIo* local_io, const ServerOptions& options)
{
    auto loop = std::make_unique<Loop>();
    loop->options = options;
    if (!root.empty()) {
        auto notebook = tavrik_notebook::Notebook::open(root);
        if (!notebook)
            return notebook.error();
        loop->fixed = std::make_shared<const tavrik_notebook::Notebook>(std::move(*notebook));
    }

    // Asio's acceptor sets SO_REUSEADDR, as its one-step constructor would;
    // Linux still refuses a second listener on the same port.
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
    error_code error;
    loop->acceptor.open(endpoint.protocol(), error);
    if (!error)
        loop->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        loop->acceptor.bind(endpoint, error);
    if (!error)
        loop->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error)
        loop->acceptor.non_blocking(true, error);
    if (error)
        return system_error(error);
    loop->port = loop->acceptor.local_endpoint(error).port();
    if (error)
        return system_error(error);

    if (!local_io) {
        loop->own_lock = std::make_unique<ServerLock>();
        local_io = loop->own_lock.get();
    }
    auto bridge = std::make_shared<bridge::AppBridge>(local_io, options.bridge_timeout);
    loop->bridge = bridge;
    Loop* running = loop.get();
    try {
        loop->thread = std::thread([running] {
            pthread_setname_np(pthread_self(), "tavrik-mcp");
            running->accept();
            try {
                running->context.run();
            } catch (const std::exception&) {
                // A failure of the loop itself ends serving; the window's
                // side of the bridge keeps working.
            }
        });
    } catch (const std::system_error& failure) {
        return tavrik_common::Error::from_errno(failure.code().value());
    }
    // Named here as well, so that it carries its name once start returns.
    pthread_setname_np(loop->thread.native_handle(), "tavrik-mcp");
    return std::unique_ptr<McpServer>(new McpServer(std::move(bridge), std::move(loop)));
}

tavrik_common::Result<std::unique_ptr<McpServer>> McpServer::start(
    const std::filesystem::path& root, const ServerOptions& options)
{
    return start_with_local_io(root, nullptr, options);
}

std::uint16_t McpServer::port() const { return m_loop->port; }

McpServer::~McpServer()
{
    // Closed first: a request waiting for the window ends at once, so the
    // join below does not wait for the bridge's time-out.
    m_bridge->close();
    Loop* loop = m_loop.get();
    asio::post(loop->context, [loop] { loop->stop(); });
    if (loop->thread.joinable())
        loop->thread.join();
    loop->workers.join();
}

std::optional<HttpResponse> answer_bytes(std::string_view bytes,
    const std::shared_ptr<const tavrik_notebook::Notebook>& fixed, bridge::AppBridge& bridge, std::uint16_t port)
{
    boost::beast::flat_buffer buffer;
    auto space = buffer.prepare(bytes.size());
    std::memcpy(space.data(), bytes.data(), bytes.size());
    buffer.commit(bytes.size());
    RequestReader reader(port, BODY_LIMIT, true);
    for (;;) {
        switch (reader.feed(buffer)) {
        case RequestReader::Step::Accepted:
            continue;
        case RequestReader::Step::Refused:
            return reader.refusal();
        case RequestReader::Step::Ready:
            return serve(reader.take(), fixed, bridge, port);
        case RequestReader::Step::NeedMore:
            if (reader.end_of_stream() == RequestReader::Step::Refused)
                return reader.refusal();
            return std::nullopt;
        }
    }
}

} // namespace tavrik_core::ai
