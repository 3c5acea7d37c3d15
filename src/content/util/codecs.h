// Small codecs of the content side: the metadata formats a content file
// carries, the loader family its declarations are read for, the JSON names
// of loaders, and the wording of version constraints and of Fabric Loader's
// suggestions after a failed start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json/document.h"
#include "game/instance/instance_config.h"

namespace varu::content {

// Which metadata file was understood in a content file, in this order:
// "fabric", "quilt", "neoforge", "mods_toml", "legacy_forge".
enum class MetaFormat : std::uint8_t { Fabric, Quilt, NeoForge, ModsToml, LegacyForge };

// The family a jar's declarations are read as, in this order: "fabric",
// "quilt", "forge", "neoforge" (forge before neoforge, unlike `Loader`).
enum class LoaderFamily : std::uint8_t { Fabric, Quilt, Forge, NeoForge };

std::string_view meta_format_name(MetaFormat format);
std::string_view loader_family_name(LoaderFamily family);

// vanilla and fabric: fabric; quilt: quilt; forge: forge; neoforge: neoforge.
LoaderFamily loader_family_of(game::Loader loader);

// Readers of the exact lowercase names, from a JSON string or from raw bytes.
// An unknown name fails with "unknown variant `{}`, expected {names}" (raw
// bytes that aren't UTF-8 are quoted lossily).
core::json::Read<MetaFormat> read_meta_format(const core::json::Value& v);
core::json::Read<LoaderFamily> read_loader_family(const core::json::Value& v);
core::json::Read<game::Loader> read_loader(const core::json::Value& v);
core::json::Read<MetaFormat> meta_format_from_bytes(std::string_view bytes);
core::json::Read<LoaderFamily> loader_family_from_bytes(std::string_view bytes);

// Sets the member "loader" of `object` to the loader's lowercase name.
void loader_json_write(nlohmann::ordered_json& object, game::Loader loader);

// A requirement on a mod's version.
struct VersionConstraint {
  enum class Kind : std::uint8_t { AtLeast, NewerThan, AtMost, OlderThan, Exact, AnyOf };
  Kind kind = Kind::Exact;
  std::string version;               // all kinds but AnyOf
  std::vector<std::string> any_of;   // AnyOf
  bool operator==(const VersionConstraint&) const = default;
};

// The constraint inside a sentence: "a version newer than 0.5.3", "0.92.0 or
// newer", the exact text, or the texts joined with " or ".
std::string version_constraint_phrase(const VersionConstraint& c);
// The same where the sentence already names the mod: "newer than 0.5.3".
std::string version_constraint_plain(const VersionConstraint& c);

// One remedy Fabric Loader proposes.
struct FabricReplace {
  std::string name;
  std::optional<std::string> version;
  VersionConstraint constraint;
};
struct FabricInstall {
  std::string name;
  std::optional<VersionConstraint> constraint;
};
struct FabricRemove {
  std::string name;
};
using FabricSuggestion = std::variant<FabricReplace, FabricInstall, FabricRemove>;

// "Fabric suggests: replace sodium 0.5.0 with a version newer than 0.5.3."
// and the like.
std::string fabric_suggestion_text(const FabricSuggestion& s);

}  // namespace varu::content
