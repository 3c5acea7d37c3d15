// The process entry: cleans the environment, then runs the dev host when
// the first argument is exactly "--dev-host", else the desktop application.
#pragma once

#include <span>

#include "app/startup/web_bundle.h"

namespace varu::app {

// SIGPIPE ignored; descriptors 0, 1 and 2 opened on /dev/null when closed;
// the soft limit of open descriptors raised to the hard one.
void prepare_process();

[[noreturn]] void process_main(int argc, char** argv, std::span<const WebFile> front_end);

}  // namespace varu::app
