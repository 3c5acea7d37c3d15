// Free TCP ports for a new dev server: a probe that binds a port on every
// interface and on loopback, and the search upward from the settings'
// `portBase` past the ports registered servers hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "core/error.h"

namespace varu::dev::sources {

// True when a listener can be bound at `port` on 0.0.0.0 and then on
// 127.0.0.1 (each closed at once).
bool port_is_free(std::uint16_t port);

// The first `count` ports from `base` up to (not including) base + 2000, or
// 65535 for a base of 63536 and more, that aren't `taken` and are free by
// `is_free` (empty: `port_is_free`). Fewer is `dev_no_free_port` "No free
// port was found for the server." with the detail "needed {} ports in
// {}..{}". Blocks (the real probe binds sockets).
core::Result<std::vector<std::uint16_t>> find_free_ports(std::size_t count, std::uint16_t base,
                                                         const std::set<std::uint16_t>& taken,
                                                         const std::function<bool(std::uint16_t)>& is_free = {});

}  // namespace varu::dev::sources
