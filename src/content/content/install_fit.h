// How a Modrinth version fits an instance when it is installed: the content
// folder its loaders send it to, whether it runs there at all, the best of a
// version list, the loader lists the install asks Modrinth for, and the
// wording and params of errors about the instance.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/modrinth/records.h"
#include "content/util/content_kind.h"
#include "content/util/file_names.h"
#include "core/error.h"
#include "game/loader.h"

namespace varu::content {

// What content is installed for: the instance's game version as it stores
// it, and its loader.
struct InstallTarget {
  std::string game_version;
  game::Loader loader = game::Loader::Vanilla;
  bool operator==(const InstallTarget&) const = default;
};

// How a list of Modrinth loader names fits the target, and so the folder a
// file goes to.
enum class LoaderFit : std::uint8_t { ModLoader, ResourcePack, Shader, Datapack, None };

// mods, resourcepacks, shaderpacks, datapacks; `None` reads as mods.
ContentFolder loader_fit_folder(LoaderFit fit);

// `ModLoader` when a name is one the target accepts; else the first of
// "datapack", "iris", "optifine", "minecraft", "vanilla", "canvas" found in
// the list decides (datapack, shader, shader, resource pack x3); else, and
// for an empty list, `None`.
LoaderFit loader_fit(const InstallTarget& target, std::span<const std::string> loaders);

// The version lists the target's game version in Modrinth's form and its
// loaders fit.
bool version_fits_target(const InstallTarget& target, const Version& version);

// The best version to install of a list: listed (or no status), fitting and
// with a file; ranked by loader (mod loader first), type (release, beta,
// alpha, other) and then the latest publication (an unreadable date counts
// as the epoch); the earlier of equals wins. None when none qualifies.
const Version* install_loader_check(std::span<const Version> versions, const InstallTarget& target);

// The loader lists tried in order when a project's own version is chosen.
std::vector<std::vector<std::string>> install_loader_sets(const InstallTarget& target, ContentKind kind);

// The loaders a dependency is looked for with: the accepted ones, then
// "datapack", "minecraft", "iris", "optifine", "vanilla".
std::vector<std::string> install_any_loaders(const InstallTarget& target);

// "Minecraft {}" for vanilla, "Minecraft {} with {}" (the loader's display
// name) otherwise.
std::string install_target_text(const InstallTarget& target);

// A coded error with the params "minecraft" (the game version) and "loader"
// (the loader's lower-case name) set; other errors unchanged.
core::CoreError with_target_params(core::CoreError error, const InstallTarget& target);

}  // namespace varu::content
