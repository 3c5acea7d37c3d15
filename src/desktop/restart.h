// Starting the application again after it has exited: a small detached
// child waits until this process is gone (so a single-instance application
// doesn't hand its start back to the one that is leaving), then runs the
// executable with the given arguments.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/error.h"

namespace varu::desktop {

// The exit code of a restart; only its low 8 bits reach a parent on Linux.
inline constexpr int kRestartExitCode = 2147483647;

// Forks the waiting child (in a session of its own) and returns at once.
Result<void> start_after_exit(const std::filesystem::path& executable, const std::vector<std::string>& argv);

}  // namespace varu::desktop
