// What an instance is doing as the front end sees it.
#pragma once

#include <cstdint>
#include <string_view>

namespace varu::game {

// Stored as 0..5 in events; named on the wire by `instance_state_name`.
enum class InstanceState : std::uint8_t { Idle, Installing, Launching, Running, Stopping, Crashed };

// "idle", "installing", "launching", "running", "stopping", "crashed".
std::string_view instance_state_name(InstanceState state);

}  // namespace varu::game
