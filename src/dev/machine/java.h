// A Java executable that can run a dev server: one the user named, checked,
// or one found on the machine (JAVA_HOME, then the first `java` on PATH).
// Its version is learnt by running it once with `-version` and kept for the
// rest of the process, so an executable is never run twice for it. This
// knows nothing of the launcher's own runtimes: callers try those first.
//
// The probe and the search run the executable and wait for it (at most 15
// seconds): blocking work for the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace varu::dev {

struct FoundJava {
  std::filesystem::path path;  // as probed, not made canonical
  std::string version;         // as printed ("21.0.2", "1.8.0_292")
  std::uint32_t major = 0;
  bool operator==(const FoundJava&) const = default;
};

// With a path: that executable, when it is at least Java `needed`
// (`java_too_old` otherwise). Without: the first candidate new enough, or
// `java_missing` "Java {} or newer wasn't found." with a note per candidate.
core::Result<FoundJava> find_java(const std::optional<std::filesystem::path>& explicit_path, std::uint32_t needed);

// The version of one executable, from the process's cache or by running it:
// `java_missing` when it can't be run, `java_invalid` when it prints no
// readable version on standard error or doesn't answer within 15 seconds.
core::Result<FoundJava> probe_java_version(const std::filesystem::path& path);

// The version text and major of `-version` output ("version \"17.0.2\"",
// the old "1.8" numbering read as 8).
std::optional<std::pair<std::string, std::uint32_t>> parse_java_version(std::string_view text);

// What to try when no path was named, at most two: JAVA_HOME's bin/java
// (unchecked) and the first regular file `java` on PATH.
std::vector<std::filesystem::path> java_candidates();

// `found` when its major is at least `needed`; else `java_too_old`.
core::Result<FoundJava> require_java_major(const FoundJava& found, std::uint32_t needed);

}  // namespace varu::dev
