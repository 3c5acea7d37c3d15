// Who listens on a loopback TCP port: the socket's owner in /proc/net/tcp
// (and tcp6), matched by its inode to the descriptors of a process. Before a
// secret goes to a local endpoint named by a file (a host's port and pid),
// the endpoint is checked to be that process's, run by this user: after an
// unclean end, another user could have bound the freed port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace varu::core {

enum class PortOwner {
  Ours,          // listened on by `pid`, which this user runs
  OtherUser,     // the listener, or `pid`, belongs to another user
  OtherProcess,  // this user's listener, but not one of `pid`'s sockets
  NoListener,    // nobody listens on the port
};

// Blocking (reads /proc).
PortOwner loopback_port_owner(std::uint16_t port, pid_t pid);

// The port of "http://127.0.0.1:<port>" (a final "/" allowed), the form a
// local endpoint's file names it in; none for any other text.
std::optional<std::uint16_t> loopback_url_port(std::string_view url);

}  // namespace varu::core
