#include "tests/support/port_block.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace varu::testing {
namespace {

// A socket bound to `port` on `address` (listening when `listen` is set),
// without SO_REUSEADDR, so a port anything holds, a closed connection's
// TIME_WAIT included, is refused; an invalid one when it can't be bound.
base::UniqueFd bound(std::uint16_t port, in_addr_t address, bool listen) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return base::UniqueFd();
  if (listen && ::listen(fd.get(), 1) != 0) return base::UniqueFd();
  return fd;
}

// Whether a server could bind `port` now, on every address and on loopback,
// as the dev servers' port search probes it, but stricter: a port a closed
// connection still holds counts as taken.
bool free_now(std::uint16_t port) {
  // One at a time: the first is closed before the second binds.
  if (!bound(port, INADDR_ANY, false)) return false;
  return static_cast<bool>(bound(port, INADDR_LOOPBACK, false));
}

}  // namespace

std::uint16_t port_blocks_end() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  if (!(range >> low) || low > 65535) return 32768;
  return static_cast<std::uint16_t>(low);
}

PortBlock PortBlock::claim(std::uint16_t need, std::uint16_t first_try) {
  return claim_below(port_blocks_end(), need, first_try);
}

PortBlock PortBlock::claim_below(std::uint16_t end, std::uint16_t need, std::uint16_t first_try) {
  if (need == 0 || need >= kSize)
    throw std::invalid_argument("a port block holds " + std::to_string(kSize - 1) + " ports for a test, not " +
                                std::to_string(need));
  const unsigned blocks = end > kFirst ? (end - kFirst) / kSize : 0;
  // The range's usual start, which leaves room for over a hundred blocks.
  constexpr std::uint16_t kUsualEphemeralStart = 32768;
  if (blocks == 0)
    throw std::runtime_error(
        "the ephemeral range starts at " + std::to_string(end) + " and leaves no room for port blocks from " +
        std::to_string(kFirst) + " below it: start it at " + std::to_string(kUsualEphemeralStart) +
        ", its usual start, or at " + std::to_string(kFirst + kSize) + " at least (net.ipv4.ip_local_port_range)");
  // Processes side by side start their search at different blocks.
  const unsigned start =
      first_try >= kFirst ? (first_try - kFirst) / kSize % blocks : static_cast<unsigned>(::getpid()) % blocks;
  unsigned claimed = 0;
  unsigned in_use = 0;
  for (unsigned i = 0; i < blocks; ++i) {
    const auto base = static_cast<std::uint16_t>(kFirst + (start + i) % blocks * kSize);
    base::UniqueFd claim = bound(static_cast<std::uint16_t>(base + kSize - 1), INADDR_ANY, true);
    if (!claim) {
      ++claimed;
      continue;
    }
    bool free = true;
    for (std::uint16_t port = base; free && port < base + kSize - 1; ++port) free = free_now(port);
    if (free) return PortBlock(base, std::move(claim));
    ++in_use;
  }
  const std::string taken = std::to_string(claimed) + " claimed, " + std::to_string(in_use) + " with a port in use";
  const std::string span = std::to_string(kFirst) + ".." + std::to_string(end);
  if (end < kUsualEphemeralStart)
    throw std::runtime_error("the ephemeral range starts at " + std::to_string(end) + ", below its usual " +
                             std::to_string(kUsualEphemeralStart) + ", and leaves room for only " +
                             std::to_string(blocks) + (blocks == 1 ? " block" : " blocks") + " of ports in " + span +
                             ", all taken (" + taken + "): start it higher (net.ipv4.ip_local_port_range)" +
                             " or run fewer tests at once");
  throw std::runtime_error("every one of the " + std::to_string(blocks) + " blocks of ports in " + span +
                           " is taken (" + taken + "): run fewer tests at once, or end the test processes that" +
                           " hold the claims (a block's claim listens on its last port)");
}

}  // namespace varu::testing
