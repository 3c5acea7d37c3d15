// The Modrinth App's data folder: its profiles in the SQLite database app.db
// (opened read-only; a busy database is reported after two seconds, one that
// can't be opened in place is read from a private copy), or, in older
// folders, one profile.json per profile folder. Nothing is ever written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/import/instance_record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace varu::content {

inline constexpr std::string_view kDatabaseLockedError = "import_database_locked: Modrinth App's database stayed busy";

// One row of the profiles table as read.
struct ModrinthProfileRow {
  std::string path;
  std::string install_stage;
  std::string name;
  std::optional<std::string> icon_path;
  std::string game_version;
  std::string mod_loader;
  std::optional<std::string> mod_loader_version;
  std::optional<std::string> groups;  // JSON
  std::optional<std::string> linked_project_id;
  std::optional<std::string> linked_version_id;
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> last_played;
  std::int64_t time_played = 0;  // submitted plus recent
  std::optional<std::string> override_java_path;
  std::optional<std::string> override_extra_launch_args;  // JSON
  std::optional<std::string> override_custom_env_vars;    // JSON
  std::optional<std::int64_t> override_mc_memory_max;
  std::optional<std::int64_t> override_mc_force_fullscreen;
  std::optional<std::int64_t> override_mc_game_resolution_x;
  std::optional<std::int64_t> override_mc_game_resolution_y;
  std::optional<std::string> override_hook_pre_launch;
  std::optional<std::string> override_hook_wrapper;
  std::optional<std::string> override_hook_post_exit;
};

// An SQLite failure: its (extended) result code and the library's text.
struct SqliteFailure {
  int code = 0;
  std::string text;
};

struct ModrinthProfiles {
  std::optional<std::string> custom_dir;
  std::vector<ModrinthProfileRow> rows;
};

// Opens a database the way the reader does (read-only, no mutex); the seam
// lets tests refuse the file in place, as a folder without write access can.
using DatabaseOpener = std::function<int(const std::filesystem::path& file, sqlite3** db)>;
int open_database_read_only(const std::filesystem::path& file, sqlite3** db);

// A launch argument quoted for `split_jvm_args`: wrapped in apostrophes when
// it holds white space, a quote or a backslash.
std::string quote_launch_argument(std::string_view argument);

// The data folder as a source, played profiles first (newest first), then by
// name. None when it holds neither app.db nor a listable profiles folder; a
// database that can't be read gives one unreadable record. An empty name
// gives "Modrinth App".
std::optional<ImportSource> read_modrinth_app(const std::filesystem::path& root, std::string_view name,
                                              const DatabaseOpener& open = {});

}  // namespace varu::content
