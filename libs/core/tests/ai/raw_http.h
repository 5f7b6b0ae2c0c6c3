// A plain POSIX HTTP/1.1 client for the server's tests and benchmark: raw
// bytes out, replies parsed just enough to check status, headers and body.
#pragma once

#include "tavrik_common/json.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrik_core::ai::testing {

struct RawReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any case), or nothing.
    std::optional<std::string> header(std::string_view name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0)
                return value;
        }
        return std::nullopt;
    }
};

class RawClient {
public:
    // Connects to 127.0.0.1:port (or ::1 with `ipv6`); connected() tells.
    explicit RawClient(std::uint16_t port, bool ipv6 = false)
    {
        if (ipv6) {
            sockaddr_in6 address {};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            address.sin6_addr = in6addr_loopback;
            m_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                reset();
        } else {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                reset();
        }
    }
    ~RawClient() { reset(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }

    // Sends all of `bytes`; false when the server stopped taking them.
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // The next reply (an interim "100 Continue" counts as one), or nothing
    // when the connection closed or `wait` passed first.
    std::optional<RawReply> reply(std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        std::size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(until))
                return std::nullopt;
        }
        RawReply out;
        std::string head = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        std::string status_line = head.substr(0, line_end);
        if (status_line.size() < 12)
            return std::nullopt;
        out.status = std::stoi(status_line.substr(9, 3));
        while (line_end != std::string::npos) {
            const std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            out.headers.emplace_back(line.substr(0, colon), value);
        }
        if (out.status == 100)
            return out;
        const std::size_t length = std::stoul(out.header("Content-Length").value_or("0"));
        while (m_buffer.size() < length) {
            if (!fill(until))
                return std::nullopt;
        }
        out.body = m_buffer.substr(0, length);
        m_buffer.erase(0, length);
        return out;
    }

    // Whether the server closes the connection within `wait`, reading and
    // dropping what it still sends.
    bool closed_within(std::chrono::milliseconds wait)
    {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            if (!fill(until))
                return m_eof;
            m_buffer.clear();
        }
        return false;
    }

    int fd() const { return m_fd; }

private:
    // Reads once; false at the end of the stream, an error or the time.
    bool fill(std::chrono::steady_clock::time_point until)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready { m_fd, POLLIN, 0 };
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[65536];
        const ssize_t got = recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            m_eof = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    bool m_eof = false;
    std::string m_buffer;
};

// A POST of `body` to /mcp with the given Host and extra header lines (each
// ended by CRLF).
inline std::string post(std::string_view body, std::string_view host, std::string_view extra = {})
{
    std::string out = "POST /mcp HTTP/1.1\r\nHost: ";
    out.append(host);
    out.append("\r\nContent-Type: application/json\r\nContent-Length: ");
    out.append(std::to_string(body.size()));
    out.append("\r\n");
    out.append(extra);
    out.append("\r\n");
    out.append(body);
    return out;
}

// One tool call over the endpoint's HTTP, as an MCP client sends it: the
// reply's body, or what went wrong on the way.
inline std::string call_tool(std::uint16_t port, const std::string& name, const tavrik_common::Json& arguments)
{
    tavrik_common::Json request = tavrik_common::Json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = 1;
    request["method"] = "tools/call";
    request["params"] = tavrik_common::Json::object({ { "name", name }, { "arguments", arguments } });
    RawClient client(port);
    if (!client.connected())
        return "not connected";
    if (!client.send(post(tavrik_common::write_compact(request), "127.0.0.1:" + std::to_string(port))))
        return "not sent";
    auto reply = client.reply(std::chrono::seconds(40));
    if (!reply || reply->status != 200)
        return "no reply";
    return reply->body;
}

} // namespace tavrik_core::ai::testing
