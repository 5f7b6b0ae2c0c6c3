/*
 * Tests the lookup of a client's uid over real sockets within one process. The first test connects
 * two clients to a listener on the loopback address and expects the test's own uid through both
 * the normal lookup and the /proc one. The second hands in descriptors without an IPv4 peer and
 * expects nothing.
 */
#include "tavrik_platform/peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrik_platform {
namespace {

// Closes its descriptor at scope end, so an assertion that leaves the test early does not leak it.
struct Socket {
    int fd = -1;
    explicit Socket(int domain = AF_INET, int type = SOCK_STREAM) : fd(socket(domain, type, 0)) {}
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

sockaddr_in loopback(std::uint16_t port = 0)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

TEST(LoopbackPeer, FindsTheClientsOwner)
{
    Socket listener;
    auto address = loopback();
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.fd, 4), 0);
    // Binding to port 0 let the kernel pick a free port; reading the address back gives the
    // clients the real one.
    socklen_t size = sizeof address;
    ASSERT_EQ(getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size), 0);

    // Two clients at once: each accepted socket names its own client.
    Socket first, second;
    ASSERT_EQ(connect(first.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(connect(second.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (int i = 0; i < 2; ++i) {
        // The -1 goes in as the domain, so socket() fails and fd starts at -1; accept then fills
        // it without losing an open descriptor.
        Socket accepted(-1);
        accepted.fd = accept(listener.fd, nullptr, nullptr);
        ASSERT_GE(accepted.fd, 0);
        EXPECT_EQ(loopback_peer_uid(accepted.fd), getuid());
        EXPECT_EQ(loopback_peer_uid_from_proc(accepted.fd), getuid());
    }
}

TEST(LoopbackPeer, NothingWithoutAnIpv4Connection)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(loopback_peer_uid(pair[0]), std::nullopt);
    EXPECT_EQ(loopback_peer_uid_from_proc(pair[0]), std::nullopt);
    ::close(pair[0]);
    ::close(pair[1]);

    // It is an IPv4 socket, so the local end is found, but asking for its peer fails.
    Socket unconnected;
    EXPECT_EQ(loopback_peer_uid(unconnected.fd), std::nullopt);
    EXPECT_EQ(loopback_peer_uid(-1), std::nullopt);
}

} // namespace
} // namespace tavrik_platform
