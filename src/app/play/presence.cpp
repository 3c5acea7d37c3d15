/*
 * Returns presence to idle by passing the handle, null included, to the online setter.
 */
#include "app/play/presence.h"

namespace varu::app {

void play_busy(online::PresenceHandle* handle) { online::presence_set_idle(handle); }

}  // namespace varu::app
