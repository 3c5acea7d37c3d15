// A content pack: a named, numbered list of Modrinth projects grouped in
// sets by Minecraft version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varu::content {

// One project of a set.
struct PackMod {
  std::string project_id;  // 8 ASCII letters or digits
  std::string slug;
  std::string title;
  std::string why;
  bool operator==(const PackMod&) const = default;
};

// The mods for the game versions any one of `minecraft`'s predicates holds for.
struct PackSet {
  std::vector<std::string> minecraft;
  std::vector<PackMod> mods;  // in priority order
  bool operator==(const PackSet&) const = default;
};

struct PackDefinition {
  std::string id;
  std::string name;
  std::uint32_t revision = 0;
  std::string loader;  // "fabric"
  std::vector<PackSet> sets;
  bool operator==(const PackDefinition&) const = default;
};

}  // namespace varu::content
