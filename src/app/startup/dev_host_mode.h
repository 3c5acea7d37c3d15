// The headless dev-host mode (`varu-launcher --dev-host`): logging to
// standard error, a runtime of its own, the data folder and HTTP context,
// then the dev host until it ends. No window, tray, commands or log file.
#pragma once

#include "core/error.h"

namespace varu::app {

// Prepares the data folder and the HTTP context and runs the dev host.
core::Status dev_host_start();

// The exit status of an outcome of `dev_host_start` (0 or 1); prints the
// failure line "dev host: [code] message detail" to standard error.
int dev_host_exit_status(const core::Status& outcome);

// Runs the whole mode and ends the process with its exit status (it never
// returns), without waiting for the tasks that still watch servers left
// running.
int dev_host_main();

}  // namespace varu::app
