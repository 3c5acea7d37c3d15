/*
 * Picks the Java for a server and builds the arguments it is started with. The version found by
 * `choose_server_java` decides the name of the class-data archive and which JVM flags may be
 * passed.
 */
#include "dev/manager/server_java.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/util/paths.h"
#include "game/java/runtime_store.h"

namespace varu::dev {

core::Result<FoundJava> choose_server_java(const DevManager& manager, std::uint32_t major,
                                           const std::optional<std::string>& caller_java) {
  // Stays empty when there is neither a caller's path nor a service. A service that fails ends the
  // call here, with no search after it.
  std::optional<std::filesystem::path> candidate;
  if (caller_java) {
    const core::Paths paths{.root = launcher_home(manager.dev_home())};
    candidate = game::java::resolve_current_java(paths, *caller_java);
  } else if (const auto& provider = manager.java_service()) {
    candidate = VARU_TRY(provider(major));
  }
  return find_java(candidate, major);
}

std::filesystem::path cds_archive_path(const std::filesystem::path& cds_folder, const FoundJava& java) {
  // For example, "21.0.4+7 LTS" gives `java-21.0.4+7_LTS.jsa`. An archive fits only the JVM that
  // made it, hence one file per version.
  std::string version = java.version;
  std::ranges::replace_if(version, [](char c) { return c == ' ' || c == '/' || c == '\\'; }, '_');
  return cds_folder / fmt::format("java-{}.jsa", version);
}

std::vector<std::string> server_jvm_args(const ServerConfig& c, const FoundJava& java,
                                         const std::optional<std::filesystem::path>& cds_archive) {
  const std::uint32_t max_heap = c.memory_mb >= 257 ? c.memory_mb : 256;
  // The first heap size must not exceed the largest, or the JVM won't start: 300 MB gives 300 for
  // both, 2048 gives 512 and 2048.
  const std::uint32_t min_heap = c.kind == ServerKind::Velocity ? 128 : std::min<std::uint32_t>(512, max_heap);
  std::vector<std::string> args = {fmt::format("-Xms{}M", min_heap), fmt::format("-Xmx{}M", max_heap),
                                   "-XX:+UseSerialGC"};
  // An older JVM would stop at this flag.
  if (java.major >= 25) args.emplace_back("-XX:+UseCompactObjectHeaders");
  if (c.launch.c1_only) args.emplace_back("-XX:TieredStopAtLevel=1");
  if (c.launch.cds && java.major >= 19 && cds_archive) {
    args.emplace_back("-XX:+AutoCreateSharedArchive");
    args.push_back(fmt::format("-XX:SharedArchiveFile={}", cds_archive->string()));
    args.emplace_back("-Xlog:cds=off");
    args.emplace_back("-Xlog:cds+dynamic=off");
  }
  for (const char* p : {"-Dterminal.jline=false", "-Dterminal.ansi=true", "-Dfile.encoding=UTF-8"}) args.emplace_back(p);
  // These come last, since the JVM takes the later of two equal flags.
  args.insert(args.end(), c.launch.jvm_args.begin(), c.launch.jvm_args.end());
  return args;
}

std::vector<std::string> server_game_args(ServerKind kind) {
  if (kind == ServerKind::Velocity) return {};
  return {"--nogui"};
}

}  // namespace varu::dev
