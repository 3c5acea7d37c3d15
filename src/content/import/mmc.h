// The launchers of the MultiMC family (Prism Launcher, MultiMC, PolyMC): a
// root folder with the launcher's settings file, an instances folder with
// one folder per instance (instance.cfg, mmc-pack.json and the game folder
// .minecraft or minecraft), an icons folder and instgroups.json. Reading
// only; a broken instance comes back as a record with its status and error.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "content/import/instance_record.h"
#include "content/import/qt_ini.h"

namespace varu::content {

// The notices of this reader, in the order they can be appended.
inline constexpr std::string_view kNoticeUnsupportedInstanceType = "unsupported_instance_type";
inline constexpr std::string_view kNoticeUnsupportedComponent = "unsupported_component:";  // + uid
inline constexpr std::string_view kNoticeCustomLwjgl = "custom_lwjgl_ignored";
inline constexpr std::string_view kNoticeCustomPatches = "custom_patches_ignored";
inline constexpr std::string_view kNoticeJarMods = "jar_mods_ignored";

// Instance folder name to group name.
using GroupMap = std::map<std::string, std::string, std::less<>>;

// Records of a launcher folder keep their hooks, environment and JVM
// arguments; a folder picked on its own goes through `strip_commands`.
enum class ImportTrust : std::uint8_t { Trusted, Untrusted };

// One instance folder as a record. Never fails.
ImportedInstance read_mmc_instance(const std::filesystem::path& source_root, ImportKind kind,
                                   const std::filesystem::path& instance_dir, const std::filesystem::path& icons_dir,
                                   const GroupMap& groups, ImportTrust trust);

// True when the folder holds prismlauncher.cfg, polymc.cfg or multimc.cfg
// as a regular file (links followed).
bool is_mmc_root(const std::filesystem::path& dir);

// A root's folder setting: the value when given (an absolute one as it is,
// a relative one below the root), else `fallback` below the root.
std::filesystem::path resolve_root_dir(const qt_ini::Settings& settings, const std::filesystem::path& root,
                                       std::string_view key, std::string_view fallback);

// A launcher root with its instances, played ones first (newest first),
// then by name. `kind` is kept for prismlauncher.cfg; polymc.cfg and
// multimc.cfg fix their own. An empty `display_name` names the source by its
// kind. None when the folder is no root.
std::optional<ImportSource> read_mmc_root(const std::filesystem::path& root, ImportKind kind,
                                          std::string_view display_name);

// One instance folder picked on its own, as a Prism Launcher instance whose
// root is two levels up (or the folder itself near the top); untrusted.
ImportSource read_mmc_instance_folder(const std::filesystem::path& instance_dir);

}  // namespace varu::content
