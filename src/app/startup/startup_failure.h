// The fatal start path: an error line in the log, a native error dialog
// naming the log file, exit status 1.
#pragma once

#include <string>

namespace varu::app {

// The dialog's message for `text` ("…\n\nThe details are in <log>" when a
// log file is open).
std::string startup_failure_message(const std::string& text);

// Shows the error dialog (one OK button, no parent) and returns when it is
// dismissed; without a display it returns at once.
void show_startup_failure(const std::string& text);

// Logs "Varu Launcher couldn't start: {}", shows the dialog, exits with 1.
[[noreturn]] void start_failure(const std::string& text);

}  // namespace varu::app
