// Minecraft version ranges in the two notations content files use:
// predicate lists (Fabric and Quilt: any string holds when all its
// comparators hold) and Maven interval ranges (Forge and NeoForge). Every
// answer is three-valued; undetermined (text or a game version that can't be
// read, snapshots and pre-releases among them) never rejects anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content/content/index.h"
#include "content/content/pack_definition.h"
#include "game/instance/instance_config.h"

namespace varu::content {

enum class Tri : std::uint8_t { False, True, Undetermined };

// One to four unsigned components; a missing one counts as 0 when compared.
using GameVersionNumber = std::vector<std::uint64_t>;

// -1, 0, 1.
int compare_versions(const GameVersionNumber& a, const GameVersionNumber& b);

Tri mcrange_matches(const std::vector<std::string>& predicates, std::string_view game_version);
Tri mcrange_interval_matches(std::string_view range, std::string_view game_version);

// The verdict of a file's metadata against an instance.
struct MetaFits {};
struct MetaNoLoader {};
struct MetaNotForLoader {
  std::vector<game::Loader> made_for;
  game::Loader loader;
};
struct MetaOutsideVersions {
  std::vector<std::string> declared;
  std::string game_version;
};
using MetaFit = std::variant<MetaFits, MetaNoLoader, MetaNotForLoader, MetaOutsideVersions>;

// `connector`: the instance holds a mod with the id "connector" (NeoForge
// then runs Fabric mods too).
MetaFit meta_fit(const FileMeta& meta, game::Loader loader, std::string_view game_version, bool connector);

// The first set whose predicates are true for the game version, or none.
const PackSet* pack_set_for_version(const PackDefinition& pack, std::string_view game_version);

}  // namespace varu::content
