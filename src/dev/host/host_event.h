// An event as the dev host's broadcast channel carries it to every event
// stream: its name, its payload as compact JSON and, for the server-scoped
// kinds, the server id (dev_events.h renders them).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/async/broadcast.h"

namespace varu::dev {

struct HostEvent {
  std::string name;
  // Compact JSON: an object, or an array for the three list kinds; empty
  // when the payload couldn't be written.
  std::string data;
  // The server id of a server-scoped event (possibly empty); none for the
  // other kinds and for "task" events.
  std::optional<std::string> key;
  bool operator==(const HostEvent&) const = default;
};

using SharedHostEvent = std::shared_ptr<const HostEvent>;

// The host's event channel holds this many events for slow streams.
inline constexpr std::size_t kHostEventCapacity = 4096;
using HostEventSender = core::async::BroadcastSender<SharedHostEvent>;
using HostEventReceiver = core::async::BroadcastReceiver<SharedHostEvent>;

}  // namespace varu::dev
