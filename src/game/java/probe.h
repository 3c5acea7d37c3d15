// The Java probe and its cache. A probe runs a Java once with
// `-XshowSettings:properties -version` and reads its property listing; the
// process-wide ProbeCache keeps every successful probe in
// "cache/java-probes.json", keyed by the executable's canonical path and valid
// while its size and whole-second modification time stay the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/error.h"
#include "game/java/java_properties.h"

namespace varu::game::java {

struct CachedProbe {
  std::uint64_t mtime = 0;  // whole Unix seconds; 0 when unknown or before 1970
  std::uint64_t size = 0;
  JavaProbe probe;
  bool operator==(const CachedProbe&) const = default;
};

using ProbeMap = std::unordered_map<std::string, CachedProbe>;

// One per process. The map is loaded from the file by the first probe and
// never re-read; the mutex is held only for the map itself, never across a
// file, the blocking pool or a child process.
class ProbeCache {
 public:
  explicit ProbeCache(std::filesystem::path file) : path_(std::move(file)) {}
  ProbeCache(const ProbeCache&) = delete;
  ProbeCache& operator=(const ProbeCache&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  friend core::Result<JavaProbe> probe_java_cached(ProbeCache& cache, const std::filesystem::path& java);
  std::filesystem::path path_;
  std::mutex mu_;
  std::optional<ProbeMap> entries_;
};

// The probe of `java`, from the cache while its entry is valid, else by
// running it (and then recorded). Errors: `Io` when the path can't be
// resolved (the caller's path) or its metadata read (the resolved path);
// `Area` `java_broken` "This Java doesn't work." when the run gives no probe.
core::Result<JavaProbe> probe_java_cached(ProbeCache& cache, const std::filesystem::path& java);

// Runs the (canonical) `java` and reads its listing; no cache.
core::Result<JavaProbe> probe_java(const std::filesystem::path& java);

// The cache file's text and its reader (a damaged file is an error here; the
// cache treats it as empty).
core::Result<std::string> write_probe_map(const ProbeMap& map);
core::Result<ProbeMap> read_probe_map(std::string_view text);

}  // namespace varu::game::java
