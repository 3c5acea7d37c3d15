// What identifies a template's content: the jars of its mods folder with
// their SHA-1, the 12-digit hash over the version, the loader and those
// jars, the world data version of its Minecraft version, and the template
// information a spawn's answer shows.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/templates/template_record.h"

namespace varu::dev {

// The path's last component as text (invalid UTF-8 replaced); "mod.jar" when
// it has none (empty, a root, or ending in "..").
std::string jar_file_name(const std::filesystem::path& path);

// Each jar with its file name and SHA-1, in the list's order; the first that
// can't be read is its `Io` error. Blocking.
core::Result<std::vector<ModFile>> jar_fingerprints(const std::vector<std::filesystem::path>& jars);

// The regular files (links not followed) whose names end in ".jar" (case
// kept) in `mods`, with their SHA-1, sorted by name. `Io` on the folder
// when it can't be listed, or on a jar that can't be read. Blocking.
core::Result<std::vector<ModFile>> list_template_mods(const std::filesystem::path& mods);

// The first 12 hex digits of the SHA-1 of "{minecraft}\n{loader}\n" and a
// line "{file} {sha1}\n" per jar.
std::string template_mods_hash(std::string_view minecraft, const std::optional<std::string>& loader_version,
                               const std::vector<ModFile>& mods);

// The `world_version` of the client jar's root "version.json", when it is an
// integer of 64 bits; none for every failure. Blocking.
std::optional<std::int64_t> read_data_version(const std::filesystem::path& client_jar);

// The template as a spawn's answer shows it.
struct TemplateInfo {
  std::string instance_id;
  std::string minecraft;
  std::optional<std::string> loader_version;
  std::vector<std::string> mods;  // the files of the record's mods
  std::string mods_hash;
  std::filesystem::path cds_archive;  // empty: none
  std::filesystem::path steward_jar;
  std::vector<std::filesystem::path> workspace_jars;
  bool operator==(const TemplateInfo&) const = default;
};

// instanceId, minecraft, loaderVersion (when given), mods, modsHash,
// cdsArchive ("" without one), stewardJar, workspaceJars (when not empty);
// paths as display text.
nlohmann::ordered_json write_template_info(const TemplateInfo& info);

}  // namespace varu::dev
