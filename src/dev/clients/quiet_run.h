// A short helper run of the test clients' set-up (the sandbox probes, the
// CDS dump): no shell, all three standard streams on the null device, the
// JVM option variables left out of its environment, and killed when it
// outlives its limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace varu::dev {

// Runs `argv` (a first word without a slash is looked up on PATH) and gives
// whether it started and exited with status 0 within `limit`. A child still
// running at the limit gets SIGKILL and is reaped in the background.
bool run_quietly(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace varu::dev
