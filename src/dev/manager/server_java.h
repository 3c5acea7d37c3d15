// The Java a dev server starts with and, for the launcher's own servers,
// the command line after it: heap, collector, compact headers, C1-only
// compilation, class-data sharing with its per-Java archive, the terminal
// and encoding properties, the record's own JVM arguments, the jar and the
// game arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "dev/machine/java.h"
#include "dev/manager/dev_manager.h"
#include "dev/records/server_config.h"

namespace varu::dev {

// The Java of at least `major`: the caller's path (moved to the current
// install when it points into an older one of a launcher runtime), else what
// the manager's Java service prepares, else what `find_java` finds on its
// own; checked by `find_java`. Blocking.
core::Result<FoundJava> choose_server_java(const DevManager& manager, std::uint32_t major,
                                           const std::optional<std::string>& caller_java);

// `{folder}/java-{version}.jsa`, the version with spaces, "/" and "\" as "_".
std::filesystem::path cds_archive_path(const std::filesystem::path& cds_folder, const FoundJava& java);

// The JVM arguments of a launcher server, in order; the class-data archive
// only with CDS on, Java 19 or newer and an archive given.
std::vector<std::string> server_jvm_args(const ServerConfig& config, const FoundJava& java,
                                         const std::optional<std::filesystem::path>& cds_archive);

// "--nogui" for every kind but Velocity.
std::vector<std::string> server_game_args(ServerKind kind);

}  // namespace varu::dev
