// The instance record `instance.json`: its types, the JSON form it is read
// from and written as, and the blocking reader and async writer of the file.
//
// A record is always read and written whole; a change loads it, edits the copy
// and writes it back. The writer puts keys in their declared order and leaves
// unset optional members out; the reader takes keys in any order, skips keys
// it does not know, refuses a known key given twice, and reads a `source` that
// does not decode as no source.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"
#include "core/settings.h"
#include "core/util/paths.h"
#include "game/loader.h"

namespace varu::game {

enum class LoadingScreen : std::uint8_t { Neutral, Varu };

struct InstanceLoader {
  Loader kind = Loader::Vanilla;
  std::optional<std::string> version;
  bool operator==(const InstanceLoader&) const = default;
};

struct SourceModrinth {
  std::string project_id;
  std::string version_id;
  bool operator==(const SourceModrinth&) const = default;
};
struct SourceImport {
  std::string launcher;
  bool operator==(const SourceImport&) const = default;
};
struct SourceVaruOptimized {
  std::uint32_t version = 0;  // 0 while no optimized content was applied
  bool operator==(const SourceVaruOptimized&) const = default;
};
// What the instance was made from and follows; tagged by `kind` in JSON
// ("modrinth", "import", "varu-optimized").
using InstanceSource = std::variant<SourceModrinth, SourceImport, SourceVaruOptimized>;

// The instance's own settings; each unset one means "no value of its own".
struct InstanceSettings {
  std::optional<std::uint32_t> memory_mb;
  std::optional<std::string> java_path;
  std::optional<std::string> jvm_args;
  std::optional<core::Resolution> resolution;
  std::optional<bool> fullscreen;
  std::optional<LoadingScreen> loading_screen;
  std::optional<bool> sync_settings;
  std::optional<std::string> pre_launch_command;
  std::optional<std::string> wrapper_command;
  std::optional<std::string> post_exit_command;
  std::optional<std::vector<core::EnvVar>> env;
  std::optional<bool> dedicated_gpu;
  std::optional<bool> gamemode;
  std::optional<bool> mangohud;
  std::optional<bool> check_pack_updates;
  bool operator==(const InstanceSettings&) const = default;
};

struct ImportedFrom {
  std::string kind;
  std::string source_root;
  std::string source_id;
  std::string folder;
  std::string imported_at;
  bool operator==(const ImportedFrom&) const = default;
};

struct InstanceConfig {
  std::uint32_t format_version = 1;
  std::string name;
  std::string game_version;
  InstanceLoader loader;
  std::optional<std::string> icon;
  std::optional<std::string> group;
  std::optional<InstanceSource> source;
  std::string created_at;  // kept as written, never parsed
  std::optional<std::string> last_played_at;
  std::optional<std::string> last_server;
  std::uint64_t playtime_seconds = 0;
  InstanceSettings settings;
  std::optional<ImportedFrom> imported_from;
  bool operator==(const InstanceConfig&) const = default;
};

// A record for a new instance: format 1, created now, nothing played.
InstanceConfig new_instance_config(std::string name, std::string game_version, InstanceLoader loader = {});

// Decodes an `InstanceSource` from a JSON object: `kind` exactly once and one
// of the three tags, then the variant's members (required, typed); members
// the variant doesn't know are ignored.
core::json::Read<InstanceSource> read_instance_source(const core::json::Value& v);
core::Result<InstanceSource> read_instance_source(const nlohmann::ordered_json& v);

// The settings object, by the same rules as inside the record (also used for a
// settings patch sent by the front end).
core::json::Read<InstanceSettings> read_instance_settings(const core::json::Value& v);
// The loader object {kind (required), version (text or null)}.
core::json::Read<InstanceLoader> read_instance_loader(const core::json::Value& v);

// The record from the text of `instance.json`; `context` names the file in
// the `Json` error.
core::Result<InstanceConfig> parse_instance_config(std::string_view text, std::string_view context);

// JSON forms, keys in declared order, unset members left out.
nlohmann::ordered_json instance_loader_json(const InstanceLoader& loader);
nlohmann::ordered_json instance_source_json(const InstanceSource& source);
nlohmann::ordered_json instance_settings_json(const InstanceSettings& settings);
nlohmann::ordered_json instance_config_json(const InstanceConfig& config);

// The bytes of `instance.json`: two-space indented, no line feed at the end.
// `Json` with context "instance" when a text is not valid UTF-8.
core::Result<std::string> write_instance_config(const InstanceConfig& config);

// The names of an instance folder's game folder and of its records folder.
inline constexpr std::string_view kInstanceGameFolder = "minecraft";
inline constexpr std::string_view kInstanceRecordsFolder = ".varu";

// <data>/instances/<safe id>/instance.json and .../minecraft. No disk access.
std::filesystem::path instance_json_path(const core::Paths& paths, std::string_view id);
std::filesystem::path instance_game_dir(const core::Paths& paths, std::string_view id);
// <data>/instances/<safe id>/.varu: the launcher's own records of the
// instance (install stamp, managed mods, pack record, backups). No disk access.
std::filesystem::path instance_varu_dir(const core::Paths& paths, std::string_view id);
// The same two folders of an instance folder given by its path:
// `instance_dir`/minecraft and `instance_dir`/.varu.
std::filesystem::path instance_game_dir(const std::filesystem::path& instance_dir);
std::filesystem::path instance_varu_dir(const std::filesystem::path& instance_dir);

// Reads the record of instance `id`. A missing file (or folder) is the Area
// error `instance_not_found` with the id as detail; other read failures `Io`
// on the file; an unreadable record `Json` with the file's path. Blocking.
core::Result<InstanceConfig> read_config(const core::Paths& paths, std::string_view id);

// Writes the record atomically; the old file stays whole on failure.
// Blocking; the two names are one write.
core::Status write_config_blocking(const core::Paths& paths, std::string_view id, const InstanceConfig& config);
core::Status write_config(const core::Paths& paths, std::string_view id, const InstanceConfig& config);

// The instance not-found error, with the id as detail.
core::CoreError instance_not_found(std::string_view id);

}  // namespace varu::game
