// One managed mod of the content manifest: the checked record, its releases
// and dependencies, and the reader that checks one element of `mods`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "core/json/document.h"

namespace varu::core::security {

// Something left out of, or cut from, a signed document's entries.
struct EntryProblem {
  std::string message;
  std::optional<std::string> context;
  bool operator==(const EntryProblem&) const = default;
};

struct ManifestDependency {
  std::string modrinth;
  std::string title;  // trimmed
  bool required = true;
  bool operator==(const ManifestDependency&) const = default;
};

struct ManifestRelease {
  std::string version;
  std::string minecraft;
  std::string loader;  // always "fabric"
  std::string file;
  std::string url;
  std::string sha1;
  std::string sha512;
  std::optional<std::string> min_loader;
  std::uint64_t size = 0;
  bool operator==(const ManifestRelease&) const = default;
};

inline constexpr std::string_view kOptimizedInstanceKind = "varu-optimized";

struct ManifestMod {
  std::string id;
  std::string name;  // trimmed
  std::string mod_id;
  std::set<std::string> instances;  // holds kOptimizedInstanceKind or nothing
  std::vector<ManifestDependency> dependencies;
  std::vector<ManifestRelease> releases;  // at most one per (minecraft, loader)
  bool operator==(const ManifestMod&) const = default;
};

// Checks one element of `mods`. Problems with single targets or releases are
// appended to `problems` and the rest kept; a fault in the mod as a whole
// gives its sentence (problems appended before it stay).
TextResult<ManifestMod> read_manifest_mod(const json::Value& entry,
                                                          std::vector<EntryProblem>& problems);

// A managed mod's download URL: https on the maker's download host, default
// port, no credentials, query or fragment, a file under the mods folders.
std::optional<std::string> check_mod_url(std::string_view text);

}  // namespace varu::core::security
