/*
 * Looks up a state's text by its numeric value.
 */
#include "game/state/instance_state.h"

#include <array>

namespace varu::game {

std::string_view instance_state_name(InstanceState state) {
  // The order must match the enum: Launching is 2 and picks "launching".
  static constexpr std::array<std::string_view, 6> kNames = {"idle",    "installing", "launching",
                                                             "running", "stopping",   "crashed"};
  return kNames[static_cast<std::size_t>(state)];
}

}  // namespace varu::game
