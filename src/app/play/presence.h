// The play side's part in Discord presence: `play_busy` is what the play
// side calls when no game runs any more (the idle activity with the current
// page). The input and its other setters live with presence itself.
#pragma once

#include "online/presence/input.h"

namespace varu::app {

// The idle activity; nothing without a handle.
void play_busy(online::PresenceHandle* handle);

}  // namespace varu::app
