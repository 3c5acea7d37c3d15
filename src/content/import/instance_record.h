// The records every reader of another launcher's folder fills: one
// `ImportedInstance` per instance found, grouped by the folder it was found
// in (`ImportSource`), and the instance key that names a record between the
// front end and the back end.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "game/loader.h"
#include "game/meta/manifest.h"

namespace varu::content {

// The kind of source a record comes from; the names are the stable text form.
enum class ImportKind : std::uint8_t { Official, Prism, MultiMc, PolyMc, ModrinthApp, CurseForge, Folder };
inline constexpr std::array<std::string_view, 7> kImportKindNames = {"official",     "prism",      "multimc", "polymc",
                                                                     "modrinth_app", "curseforge", "folder"};
std::string_view import_kind_name(ImportKind kind);
// Exact, case-sensitive match of one of the seven names.
std::optional<ImportKind> import_kind_from_name(std::string_view name);

// Whether a record can be imported. Only `Ready` and `AlreadyImported`
// records are shown; the others are counted and explained in the log.
enum class ImportStatus : std::uint8_t { Ready, AlreadyImported, Incomplete, Unsupported, Unreadable };
inline constexpr std::array<std::string_view, 5> kImportStatusNames = {"ready", "already_imported", "incomplete",
                                                                       "unsupported", "unreadable"};
std::string_view import_status_name(ImportStatus status);

// A mod loader with its version; never vanilla (a record without a mod
// loader has no `ImportedLoader`).
struct ImportedLoader {
  game::Loader loader = game::Loader::Fabric;
  std::optional<std::string> version;
  bool operator==(const ImportedLoader&) const = default;
};

// The icon of a record: none, an image file on disk, or the bytes of an
// image the source embeds.
namespace import_icon {
struct File {
  std::filesystem::path path;
  bool operator==(const File&) const = default;
};
struct Image {
  std::string bytes;
  bool operator==(const Image&) const = default;
};
}  // namespace import_icon
using ImportIcon = std::variant<std::monostate, import_icon::File, import_icon::Image>;

// What the source launcher joins when the game starts.
namespace join_on_launch {
struct Server {
  std::string address;
  bool operator==(const Server&) const = default;
};
struct World {
  std::string name;
  bool operator==(const World&) const = default;
};
}  // namespace join_on_launch
using JoinOnLaunch = std::variant<std::monostate, join_on_launch::Server, join_on_launch::World>;

// A source profile that always plays the newest release or snapshot.
enum class FollowsLatest : std::uint8_t { Release, Snapshot };

// The short form of a Minecraft Launcher profile that shares its game folder
// with another.
struct SharedProfile {
  std::string source_id;
  std::string name;
  std::optional<std::string> game_version;
  std::optional<ImportedLoader> loader;
  std::optional<FollowsLatest> follows_latest;
  bool operator==(const SharedProfile&) const = default;
};

// The modpack the source says an instance follows.
struct ManagedPack {
  std::string pack_type;
  std::string pack_id;
  std::optional<std::string> pack_version_id;
  bool operator==(const ManagedPack&) const = default;
};

// Commands the source runs around the game.
struct LaunchHooks {
  std::optional<std::string> pre_launch;
  std::optional<std::string> wrapper;
  std::optional<std::string> post_exit;
  bool operator==(const LaunchHooks&) const = default;
};

struct ImportedWindow {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool maximized = false;
  bool fullscreen = false;
  bool operator==(const ImportedWindow&) const = default;
};

struct ImportedPerformance {
  bool gamemode = false;
  bool mangohud = false;
  bool dedicated_gpu = false;
  bool operator==(const ImportedPerformance&) const = default;
};

// One instance found in a source. `new_imported_instance` gives the start
// values; readers fill in what their format knows.
struct ImportedInstance {
  ImportKind kind = ImportKind::Folder;
  std::filesystem::path source_root;  // the launcher folder, or the folder the user picked
  std::string source_id;              // the id inside the source ("folder" for a plain game folder)
  std::filesystem::path game_dir;     // holds saves, mods, options.txt; import copies it
  std::string folder_key;             // canonical form of the instance's folder
  std::string name;
  std::optional<std::string> game_version;
  std::optional<FollowsLatest> follows_latest;  // only used without game_version
  std::optional<ImportedLoader> loader;
  std::optional<ManagedPack> managed_pack;
  ImportIcon icon;
  std::optional<std::string> group;
  std::optional<std::string> notes;
  std::optional<std::string> java_path;
  std::vector<std::string> jvm_args;  // split and filtered by split_jvm_args
  std::optional<std::uint32_t> memory_min_mb;
  std::optional<std::uint32_t> memory_max_mb;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<SharedProfile> shared_profiles;  // this record's own profile first
  std::optional<LaunchHooks> hooks;
  std::optional<ImportedWindow> window;
  std::optional<ImportedPerformance> performance;
  JoinOnLaunch join_on_launch;
  std::optional<std::uint64_t> play_time_seconds;
  std::optional<std::int64_t> last_played;  // Unix seconds
  std::optional<std::int64_t> created;      // Unix seconds
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::uint32_t> mods_count;
  std::vector<std::string> notices;  // lower-case codes, some with ":" and a value
  ImportStatus status = ImportStatus::Ready;
  std::optional<std::string> error;        // why the record is unreadable
  std::optional<std::string> imported_as;  // set with AlreadyImported
  bool operator==(const ImportedInstance&) const = default;
};

// One recognised source with its records in the order the reader found them.
struct ImportSource {
  std::string name;  // "Prism Launcher", "Modrinth App (Flatpak)", "Minecraft folder", ...
  std::filesystem::path path;
  std::vector<ImportedInstance> instances;
  ImportKind kind = ImportKind::Folder;
};

// An existing instance that an earlier import made, as the content commands
// hand it to detection.
struct ExistingImport {
  std::string instance;
  std::filesystem::path folder;
  std::string source_id;
  ImportKind kind = ImportKind::Folder;
};

// What the import knows of the launcher itself: the instances earlier
// imports made, and the newest release and snapshot ids of the game when
// they could be had.
struct ImportContext {
  std::vector<ExistingImport> imported;
  std::optional<game::Latest> latest;
};

// A record with its start values: the name through `clean_import_name`, the
// folder key the canonical form of `game_dir`, status ready, all else empty.
ImportedInstance new_imported_instance(ImportKind kind, const std::filesystem::path& source_root,
                                       const std::string& source_id, const std::filesystem::path& game_dir,
                                       std::string_view name);
ImportedInstance new_imported_instance(ImportKind kind, const std::filesystem::path& source_root,
                                       std::string&& source_id, const std::filesystem::path& game_dir,
                                       std::string_view name);

// The kind's name, U+001F, the source root as text (ill-formed UTF-8
// replaced), U+001F, the folder key.
std::string instance_key(const ImportedInstance& record);

// A key read back: split at U+001F into at most three parts, the third the
// whole rest (a further U+001F belongs to it). None with fewer than three.
struct InstanceKeyParts {
  std::string_view kind;
  std::string_view source_root;
  std::string_view folder_key;
};
std::optional<InstanceKeyParts> split_instance_key(std::string_view key);

}  // namespace varu::content
