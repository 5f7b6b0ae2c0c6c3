/*
 * Finds the user id owning the client end of an IPv4 TCP connection when that end is a socket of
 * this same machine. The connected descriptor is first turned into its local and peer addresses;
 * swapped round, those two name the client's own socket in the kernel's tables. A netlink query is
 * tried first and the text table in /proc is the fallback, while a second entry point uses the
 * table alone. When the ends cannot be read or no entry matches, the result is empty rather than a
 * default uid.
 */
#include "tavrik_platform/peer.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrik_platform {

namespace {

// Both ends stay in network byte order, as the socket calls fill them, so ports and addresses can
// be copied into netlink fields and compared with them unconverted.
struct Ends {
    sockaddr_in local {};
    sockaddr_in peer {};
};

// Empty for an invalid descriptor, for a socket without a peer (getpeername fails) and for any
// family but AF_INET. An IPv6 socket reports AF_INET6 even for a client with a mapped IPv4
// address, so it is refused as well.
std::optional<Ends> ends_of(int connected)
{
    Ends ends;
    socklen_t size = sizeof ends.local;
    if (getsockname(connected, reinterpret_cast<sockaddr*>(&ends.local), &size) != 0 || ends.local.sin_family != AF_INET)
        return std::nullopt;
    // The length is both input and output: getsockname has overwritten it, so it is set afresh for
    // the second call.
    size = sizeof ends.peer;
    if (getpeername(connected, reinterpret_cast<sockaddr*>(&ends.peer), &size) != 0 || ends.peer.sin_family != AF_INET)
        return std::nullopt;
    return ends;
}

// Sole owner of a descriptor, closing it on whichever return path is taken. Copying is deleted
// because two owners would close the same number twice. A negative value is accepted and not
// closed, so the result of socket() can be wrapped before it is checked.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// One exact lookup (no dump) of the client's socket: its source is our peer,
// its destination our local end.
std::optional<uid_t> ask_netlink(const Ends& ends)
{
    Fd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0)
        return std::nullopt;
    // Waits one second at most: without a limit a missing answer would block the caller, with it
    // recv fails and the caller goes on to /proc.
    timeval wait { 1, 0 };
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = ends.peer.sin_port;
    message.request.id.idiag_dport = ends.local.sin_port;
    message.request.id.idiag_src[0] = ends.peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = ends.local.sin_addr.s_addr;
    message.request.id.idiag_if = 0;
    // No cookie is known for the client's socket, so this value asks for a match on addresses and
    // ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
        != static_cast<ssize_t>(sizeof message))
        return std::nullopt;

    alignas(nlmsghdr) std::array<char, 8192> buffer;
    const ssize_t got = recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (got <= 0)
        return std::nullopt;
    int left = static_cast<int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
            return std::nullopt; // NLMSG_ERROR: no such socket, or refused
        // The length is checked before the payload is read as inet_diag_msg, so a short message is
        // not read past its end.
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;
        const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // The uid counts only if both ports and both addresses are the ones asked for; an answer
        // about another socket is passed over.
        if (diag->id.idiag_sport == ends.peer.sin_port && diag->id.idiag_dport == ends.local.sin_port
            && diag->id.idiag_src[0] == ends.peer.sin_addr.s_addr
            && diag->id.idiag_dst[0] == ends.local.sin_addr.s_addr)
            return static_cast<uid_t>(diag->idiag_uid);
    }
    return std::nullopt;
}

// The kernel prints an address as the hex of its 32 bits in host order and a
// port as plain hex.
std::string proc_address(const sockaddr_in& address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
    return text;
}

std::optional<uid_t> ask_proc(const Ends& ends)
{
    std::ifstream table("/proc/net/tcp");
    if (!table)
        return std::nullopt;
    const std::string source = proc_address(ends.peer);
    const std::string destination = proc_address(ends.local);
    std::string line;
    std::getline(table, line); // column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        // The uid is the eighth column, so the seven before it are read only to get past them. The
        // two queue sizes are joined by a colon and count as one field.
        std::string slot, local, remote, state, queues, timer, retransmits;
        long uid = -1;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        // A connection within one machine has a row for both of its ends. Our own row holds the
        // addresses the other way round, so only the client's matches.
        if (local == source && remote == destination && uid >= 0)
            return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

} // namespace

std::optional<uid_t> loopback_peer_uid(int connected)
{
    auto ends = ends_of(connected);
    if (!ends)
        return std::nullopt;
    if (auto uid = ask_netlink(*ends))
        return uid;
    return ask_proc(*ends);
}

// Skips netlink, which lets the tests check the table lookup even where netlink answers.
std::optional<uid_t> loopback_peer_uid_from_proc(int connected)
{
    auto ends = ends_of(connected);
    if (!ends)
        return std::nullopt;
    return ask_proc(*ends);
}

} // namespace tavrik_platform
