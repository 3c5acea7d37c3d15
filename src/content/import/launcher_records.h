// The files in which other launchers describe their instances, read as
// records: every record is a JSON object, keys are matched exactly, unknown
// keys are skipped with their values, a field given twice is "duplicate
// field `{}`" and a value of the wrong type names the record it expected
// ("invalid type: {}, expected struct {}"). Errors come with the line and
// column where reading stopped (`ReadError::text`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/document.h"

namespace varu::content {

// mmc-pack.json of a MultiMC-family instance.
struct MmcRequirement {
  std::optional<std::string> uid;
  std::optional<std::string> suggests;
};
struct MmcComponent {
  std::optional<std::string> uid;
  std::optional<std::string> version;
  std::vector<MmcRequirement> cached_requires;
  bool disabled = false;
};
struct MmcPack {
  std::uint32_t format_version = 0;
  std::vector<MmcComponent> components;
};
core::json::Read<MmcPack> read_mmc_pack(std::string_view text);

// instgroups.json: group name to the instance folder names in it (a group
// named twice keeps its last entry).
using InstanceGroups = std::map<std::string, std::vector<std::string>, std::less<>>;
// The whole file; no `groups` gives no groups.
core::json::Read<InstanceGroups> read_instgroups(std::string_view text);

// minecraftinstance.json of a CurseForge instance. Keys come in several
// spellings; a field given twice, under one spelling or two, is a duplicate.
struct CurseForgeLoader {  // an entry of the manifest's modLoaders
  std::string id;
  bool primary = false;
};
struct CurseForgeManifest {
  bool has_minecraft = false;
  std::optional<std::string> version;
  std::vector<CurseForgeLoader> mod_loaders;
};
struct CurseForgeBaseLoader {
  std::optional<std::string> name;
  std::optional<std::string> maven_version_string;
};
struct CurseForgeInstance {
  std::optional<std::string> name;
  std::optional<std::string> game_version;
  std::optional<CurseForgeBaseLoader> base_mod_loader;
  std::optional<CurseForgeManifest> manifest;
  // projectID and fileID take any JSON value; kept as the id text they give
  // (a number other than 0 as printed, a text other than "" and "0").
  std::optional<std::string> project_id;
  std::optional<std::string> file_id;
  std::optional<std::string> last_played;
  std::optional<std::uint32_t> allocated_memory;
  std::optional<bool> is_memory_override;
  std::optional<std::string> java_args_override;
};
core::json::Read<CurseForgeInstance> read_curseforge_instance_file(std::string_view text);

// profile.json of an older Modrinth App profile folder; every field has a
// default, so {} is a valid profile.
struct ModrinthLegacyMetadata {
  std::string name;
  std::optional<std::string> icon;
  std::string game_version;
  std::string loader;
  std::optional<std::string> loader_version;  // the `id` of the loader_version object
  std::vector<std::string> groups;
  bool linked = false;
  std::optional<std::string> linked_project_id;
  std::optional<std::string> linked_version_id;
  std::optional<std::string> date_created;
  std::optional<std::string> last_played;
  std::uint64_t submitted_time_played = 0;
  std::uint64_t recent_time_played = 0;
};
struct ModrinthLegacyProfile {
  std::string install_stage;
  std::string path;
  ModrinthLegacyMetadata metadata;
};
core::json::Read<ModrinthLegacyProfile> read_modrinth_legacy_profile(std::string_view text);

// The Minecraft Launcher's profiles file (launcher_profiles.json or
// launcher_profiles_microsoft_store.json). `name`, `type` and
// `lastVersionId` are texts ("" when missing; null is a type error); the
// other values may be null.
struct OfficialResolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct OfficialProfile {
  std::string name;
  std::string type;
  std::string last_version_id;
  std::optional<std::string> game_dir;
  std::optional<std::string> java_dir;
  std::optional<std::string> java_args;
  std::optional<OfficialResolution> resolution;
  std::optional<std::string> icon;
  std::optional<std::string> created;
  std::optional<std::string> last_used;
  std::optional<std::string> log_config;
};
// Profile id to profile, in byte order of the ids (an id given twice keeps
// its last profile).
using OfficialProfiles = std::map<std::string, OfficialProfile, std::less<>>;
core::json::Read<OfficialProfiles> read_profiles_file(std::string_view text);

// The few keys of a version document (versions/<id>/<id>.json) that tell
// which version it builds on and which mod loader it adds.
struct OfficialVersionJson {
  std::optional<std::string> inherits_from;
  std::optional<std::string> minecraft_arguments;
  std::vector<std::string> library_names;   // `name` of each library ("" when missing)
  std::vector<std::string> game_arguments;  // the texts among arguments.game, in order
  bool has_downloads = false;               // `downloads` given and not null
};
core::json::Read<OfficialVersionJson> read_version_json(std::string_view text);

}  // namespace varu::content
