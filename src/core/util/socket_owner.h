// Who listens on a loopback TCP port: the socket's owner in /proc/net/tcp
// (and tcp6), matched by its inode to the descriptors of a process. Before a
// secret goes to a local endpoint named by a file (a host's port and pid),
// the endpoint is checked to be that process's, run by this user: after an
// unclean end, another user could have bound the freed port.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace varu::core {

enum class PortOwner {
  Ours,          // listened on by `pid`, which this user runs
  OtherUser,     // the listener, or `pid`, belongs to another user
  OtherProcess,  // this user's listener, but not one of `pid`'s sockets
  NoListener,    // nobody listens on the port
};

// Blocking (reads /proc).
PortOwner loopback_port_owner(std::uint16_t port, pid_t pid);

}  // namespace varu::core
