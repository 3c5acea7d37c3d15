// The listing of the scenario files of the registered workspaces: each file
// that a workspace's `tests` patterns find, checked, with who does what in a
// few lines ("2 × wander r=16 walk", "1 × idle"), or with the error that
// its check gave. Blocking file work.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varu::dev {

// One workspace to scan: its id, its folder and its `tests` patterns.
struct ScenarioSource {
  std::string workspace;
  std::filesystem::path root;
  std::vector<std::string> patterns;
};

// One listed file. A file that fails has its name from the file, empty or
// zero values, and `error`.
struct ScenarioEntry {
  std::string name;
  std::string file;
  std::string workspace;
  std::optional<std::string> description;
  std::string server;
  std::uint32_t bots = 0;
  std::uint64_t duration_s = 0;
  bool record_packets = false;
  std::string packs;
  std::vector<std::string> behaviors;
  std::optional<std::string> error;
  bool operator==(const ScenarioEntry&) const = default;
};

// Every regular file the patterns find (relative ones below the workspace's
// folder; a bad pattern finds nothing), once per workspace, checked with its
// file name (without the last extension) as fallback name. Sorted by name,
// ASCII case ignored, keeping the scan order among equals. Blocking.
std::vector<ScenarioEntry> scan_scenarios(const std::vector<ScenarioSource>& sources);

// The entry's object, keys in ascending byte order; `description` and
// `error` only when present.
nlohmann::ordered_json scenario_entry_json(const ScenarioEntry& entry);

}  // namespace varu::dev
