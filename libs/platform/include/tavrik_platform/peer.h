// Who is on the other end of a loopback TCP connection.
#pragma once

#include <optional>

#include <sys/types.h>

namespace tavrik_platform {

// The user id that owns the client socket of `connected`, a TCP socket this
// process accepted on an IPv4 loopback address: the kernel's socket table is
// asked for the socket whose source and destination are our socket's peer and
// local address (netlink sock_diag; /proc/net/tcp where netlink is refused).
// Nothing when the connection is not IPv4 or no such socket is found (the
// client already left, or it lives in another network namespace).
std::optional<uid_t> loopback_peer_uid(int connected);

// The same answer read from /proc/net/tcp alone: the fallback above, on its
// own so that it can be checked where netlink answers.
std::optional<uid_t> loopback_peer_uid_from_proc(int connected);

} // namespace tavrik_platform
