// Which process listens on a TCP port: the listening sockets of
// /proc/net/tcp and /proc/net/tcp6 at that port, matched by their inode to
// the socket links under each process's /proc/{pid}/fd. Only the processes
// whose descriptors this user may read are seen (its own, or all as root),
// so another user's listener stays unnamed. Blocking (it reads /proc).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varu::dev {

struct PortOwner {
  std::uint32_t pid = 0;
  std::string name;  // the process's command name (/proc/{pid}/comm)
};

// The inodes of the sockets listening at `port` in the text of a
// /proc/net/tcp or tcp6 table (its header line skipped; lines that don't
// read are left out).
std::vector<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port);

// The first process found holding a socket that listens at `port`; none
// when no listener is seen or its holder can't be read.
std::optional<PortOwner> port_owner(std::uint16_t port);

}  // namespace varu::dev
