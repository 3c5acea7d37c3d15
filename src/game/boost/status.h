// The Boost agent's status file, `<game folder>/logs/varu-boost.json`: what
// the agent inside the game did with each of its patches. The agent writes
// it; the launcher only reads it back for the front end.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varu::game::boost {

struct BoostPatch {
  std::string id;
  std::string feature;
  std::string state;  // "applied", "skipped" or "off", taken as written
  std::optional<std::string> reason;
  std::optional<std::string> mod;
  std::optional<std::string> mixin;
  std::optional<std::string> jar;
  bool operator==(const BoostPatch&) const = default;
};

struct BoostStatus {
  std::string version;
  std::string mc;
  std::string look;
  std::vector<std::string> claims;
  std::vector<BoostPatch> patches;
  bool operator==(const BoostStatus&) const = default;
};

// The file's path inside an instance's game folder.
std::filesystem::path status_path(const std::filesystem::path& game_dir);

// Parses the file's text: an object (or an array of the five values in key
// order). Missing top-level keys take their defaults and unknown keys are
// ignored; a key given twice, a value of the wrong type, a patch without
// `id`, `feature` or `state`, or anything after the value makes the whole
// text unreadable: none.
std::optional<BoostStatus> parse_status(std::string_view text);

// Reads and parses the file; a file that can't be read is none. Blocking.
std::optional<BoostStatus> read_status(const std::filesystem::path& path);

// The status as the front end gets it: keys in record order, absent patch
// keys left out.
nlohmann::ordered_json status_json(const BoostStatus& status);

}  // namespace varu::game::boost
