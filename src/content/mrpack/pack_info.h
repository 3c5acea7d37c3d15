// What a modpack says about itself and the files it brings, as the modpack
// installer takes a pack: `PackInfo` (the first ten keys of an instance's
// modpack record) and its parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/loader.h"

namespace varu::content {

// One downloadable file of a pack.
struct PackFile {
  std::string path;  // relative to the game folder, "/"-separated
  std::uint64_t size = 0;
  std::optional<std::string> sha1;    // lowercase hex
  std::optional<std::string> sha512;  // lowercase hex
  bool optional = false;
  std::vector<std::string> urls;
  bool operator==(const PackFile&) const = default;
};

// A file the pack's override folders wrote: its path and the SHA-512 of
// what was written.
struct WrittenOverride {
  std::string path;
  std::string sha512;
  bool operator==(const WrittenOverride&) const = default;
};

struct PackInfo {
  std::string name;
  std::string version_id;  // the pack's own version label
  std::optional<std::string> summary;
  std::string game_version;
  game::Loader loader = game::Loader::Vanilla;
  std::optional<std::string> loader_version;
  std::vector<PackFile> files;
  std::uint64_t total_bytes = 0;  // the sum of the files' sizes
  std::vector<std::string> foreign_hosts;
  std::vector<WrittenOverride> overrides;
  bool operator==(const PackInfo&) const = default;
};

}  // namespace varu::content
