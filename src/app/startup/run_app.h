// The desktop application's start: logging and the log file, the crash
// record, the framework plugins in their order, the `vthumb` scheme, the
// set-up hook, the window-event handler and the command entry, then the
// event loop. Never returns: the process ends with the loop's exit code, 1
// when the start fails, or 101 when the configuration can't be built.
#pragma once

#include <span>

#include "app/startup/web_bundle.h"

namespace varu::app {

[[noreturn]] void run_app(int argc, char** argv, std::span<const WebFile> front_end);

}  // namespace varu::app
