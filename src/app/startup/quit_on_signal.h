// Quits the launcher on SIGTERM, SIGINT or SIGHUP ("signal: quitting"), the
// same way the tray's quit entry does.
#pragma once

#include "desktop/app.h"

namespace varu::app {

// Watches the signals on the main loop; call on the main thread.
void quit_on_signal(desktop::App& app);

}  // namespace varu::app
