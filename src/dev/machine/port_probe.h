// Whether a TCP port can be taken on this machine: a listener bound on
// every interface, then on loopback, each closed at once, as a server binds
// (a connection of an earlier run waiting out its time doesn't count).
#pragma once

#include <cstdint>

namespace varu::dev {

// True when a listener can be bound at `port` on 0.0.0.0 and then on
// 127.0.0.1.
bool port_is_free(std::uint16_t port);

}  // namespace varu::dev
