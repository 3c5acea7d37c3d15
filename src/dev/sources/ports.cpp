/*
 * Searches upward from a base port for ports that are neither reserved by the caller nor in use,
 * and gives all that were asked for or an error.
 */
#include "dev/sources/ports.h"

#include <fmt/format.h>

#include "dev/machine/port_probe.h"

namespace varu::dev::sources {

// The `dev::` qualifier reaches the real probe; without it this function would call itself.
bool port_is_free(std::uint16_t port) { return dev::port_is_free(port); }

core::Result<std::vector<std::uint16_t>> find_free_ports(std::size_t count, std::uint16_t base,
                                                         const std::set<std::uint16_t>& taken,
                                                         const std::function<bool(std::uint16_t)>& is_free) {
  // Computed in 32 bits so the sum can't wrap: 25565 gives 27565, 63535 gives 65535.
  const std::uint32_t end = base >= 63536 ? 65535 : static_cast<std::uint32_t>(base) + 2000;
  std::vector<std::uint16_t> found;
  for (std::uint32_t p = base; p < end && found.size() < count; ++p) {
    const auto port = static_cast<std::uint16_t>(p);
    // `taken` is tested first, so reserved ports are never probed.
    if (!taken.contains(port) && (is_free ? is_free(port) : port_is_free(port))) found.push_back(port);
  }
  if (found.size() < count)
    return core::fail(core::CoreError::area("dev_no_free_port", "No free port was found for the server.", {},
                                            fmt::format("needed {} ports in {}..{}", count, base, end)));
  return found;
}

}  // namespace varu::dev::sources
