// Removing what the Java store no longer needs: superseded runtime folders,
// staging folders and archives of interrupted installs, folders set aside
// during a replacement. Never a folder a running process executes from,
// never anything touched within the last hour, never the runtime in use of
// a name. Runs once in the background at start-up; reports only log events.
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "core/util/paths.h"

namespace varu::game::java {

// The executables of the running processes, from `<proc>/<pid>/exe`.
std::vector<std::filesystem::path> java_processes_in_use(const std::filesystem::path& proc = "/proc");

// True when an executable lies inside the folder or inside its canonical path.
bool runs_from(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& executables);

void prune_java_runtimes(const core::Paths& paths, const std::filesystem::path& proc = "/proc");

}  // namespace varu::game::java
