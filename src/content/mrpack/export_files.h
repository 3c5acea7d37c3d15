// Which files of an instance's game folder go into an exported pack: the
// content files Modrinth may know (candidates, hashed by
// `export_hash_files`) and the files copied into the archive as they are
// (override files). Turned-off files and folders (".disabled") never go in.
// Only reads; blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "content/content/installed.h"
#include "content/util/file_names.h"
#include "core/error.h"
#include "core/json/record.h"

namespace varu::content {

// The parts of the game folder the player chose; absent ones are false.
struct ExportParts {
  bool mods = false;           // the turned-on jars in `mods`
  bool resource_packs = false;  // the turned-on packs in `resourcepacks`
  bool shader_packs = false;    // the same in `shaderpacks`, with its settings `.txt` files
  bool config = false;         // `config` and `defaultconfigs`
  bool options = false;        // `options.txt`
  bool servers = false;        // `servers.dat`
  bool worlds = false;         // `saves`
  bool operator==(const ExportParts&) const = default;
};

// An object of the seven booleans, or an array of at most seven in that
// order; null is no boolean.
core::json::Read<ExportParts> read_export_parts(const core::json::Value& v);

// A file copied into the pack under "overrides/" and its path relative to
// the game folder.
struct OverrideFile {
  std::string rel_path;
  std::filesystem::path path;
  std::uint64_t size = 0;  // when listed
  bool operator==(const OverrideFile&) const = default;
};

// What a link the export left out stood for in the game folder.
enum class LeftOutKind { Folder, File };

// A path the export passed over because, links resolved, it leads out of
// the game folder (a `mods` shared between instances, a link to a file
// elsewhere): relative to the game folder.
struct LeftOutLink {
  std::string path;
  LeftOutKind kind = LeftOutKind::Folder;
  bool operator==(const LeftOutLink&) const = default;
};

struct ExportCollection {
  std::vector<ExportFile> candidates;
  std::vector<ContentFolder> kinds;  // each candidate's folder
  std::vector<OverrideFile> overrides;
  std::vector<LeftOutLink> left_out;  // sorted by path, byte by byte
};

// The skip rules of the folder walk, asked with the walked folder relative
// to the game folder ("config", "saves/World") and an entry's name; true
// leaves the entry out (a folder is not entered).
//   hidden: every name beginning with "." (inside pack folders);
//   config: "steward" directly in `config`, and every name ending in ".part"
//           or ".tmp";
//   saves:  names beginning with "." directly in `saves`, and "session.lock"
//           directly in a world folder.
using ExportSkipRule = bool (*)(std::string_view parent, std::string_view name);
bool skip_hidden_entry(std::string_view parent, std::string_view name);
bool skip_config_entry(std::string_view parent, std::string_view name);
bool export_saves_filter(std::string_view parent, std::string_view name);

// The candidates (in `mods`, `resourcepacks`, `shaderpacks` order) and the
// override files: pack folders' files, shader settings, `config`,
// `defaultconfigs`, `options.txt`, `servers.dat`, `saves`; and the links out
// of the game folder passed over. The first folder that can't be read fails
// the whole collection with `Io`.
core::Result<ExportCollection> collect_export_files(const std::filesystem::path& game_dir, const ExportParts& parts);

// "Mod", "ResourcePack", "ShaderPack", "DataPack".
std::string_view export_kind_name(ContentFolder folder);

}  // namespace varu::content
