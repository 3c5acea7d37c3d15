// The start check a Java runtime passes before it becomes the one in use:
// its `java -version` must exit with 0 within 5 seconds. Reads no version
// (that is the probe's job) and keeps no record.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace varu::game::java {

// Runs `console_java_path(java) -version` with the launcher's environment
// unchanged. Failures are `Area` `java_broken`: "The Java runtime doesn't
// start." (the captured error stream, or "{path}: {system error}" when it
// can't be started) or "The Java runtime doesn't answer." ("{path} -version
// timed out"), the path being the one given.
core::Status check_java_runs(const std::filesystem::path& java);

}  // namespace varu::game::java
