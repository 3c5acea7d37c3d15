// Finding the Java installations of the machine and the launcher's own
// runtimes, and the Java list the front end shows (`java_list`): every
// candidate probed through the probe cache, at most 8 at once, those that
// don't answer left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"

namespace varu::game::java {

class ProbeCache;

struct JavaCandidate {
  std::filesystem::path path;  // as the search built it, not resolved
  bool managed = false;
  bool operator==(const JavaCandidate&) const = default;
};

// Where the search looks; the defaults are the real machine, tests point
// them at fixtures.
struct JavaSearchRoots {
  std::filesystem::path system_root = "/";  // prefix of /opt, /usr/lib/jvm, ...
  std::optional<std::filesystem::path> home;  // none: the process's home folder
  // An environment variable (JAVA_HOME, PATH); empty: the process environment.
  std::function<std::optional<std::string>(std::string_view)> env;
  std::chrono::milliseconds budget{2000};  // for the Java-home part of the search
};

// Managed runtimes in use, then the Java homes (JAVA_HOME, /opt/jdk*,
// JetBrains Toolbox's jbr folders, the usual JVM folders), then PATH. Each
// candidate must be a regular file; the first path found for one canonical
// file wins. Never fails.
std::vector<JavaCandidate> find_java_candidates(const core::Paths& paths, const JavaSearchRoots& roots = {});

struct JavaListEntry {
  std::string path;
  std::uint32_t major = 0;
  std::string version;
  std::optional<std::string> vendor;
  std::string arch;
  bool managed = false;
  bool operator==(const JavaListEntry&) const = default;
};

// The listed Javas in candidate order (managed ones under their stable path).
std::vector<JavaListEntry> java_list(const core::Paths& paths, ProbeCache& cache, const JavaSearchRoots& roots = {});

// The answer of `java_list` as JSON text: an array of objects with keys
// path, major, version, vendor (left out when none), arch, managed.
core::Result<std::string> java_list_json(const std::vector<JavaListEntry>& entries);

}  // namespace varu::game::java
