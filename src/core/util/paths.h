// The data folder and every shared location in it. The application and the
// dev host find the folder once (`data_root`), build one `Paths` and create
// the tree (`ensure_data_layout`); everything else asks `Paths` for places
// instead of joining folder names itself.
//
// Ids from users, remote metadata or other files pass through
// `safe_path_segment` before they become one path component, so no id can
// point outside its folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::core {

// Names the data folder under the platform's per-user data folder.
inline constexpr std::string_view kAppIdentifier = "gg.varu.launcher";

// The data folder: `VARU_LAUNCHER_HOME` when set and non-empty (taken as
// is), else `XDG_DATA_HOME` (only when absolute) or the home folder's
// ".local/share", joined with `kAppIdentifier`. `NotFound` ("The user data
// folder") when no home folder can be found.
Result<std::filesystem::path> data_root();

// `id` itself, or "_invalid" when it is empty, "." or "..", or holds NUL,
// "/", a backslash or ":".
std::string safe_path_segment(std::string_view id);

// The layout under one data folder. Builders never fail and touch no disk;
// every id-taking builder passes its argument through `safe_path_segment`.
struct Paths {
  std::filesystem::path root;

  std::filesystem::path meta_dir() const;         // root/meta (HTTP cache)
  std::filesystem::path store_dir() const;        // root/store
  std::filesystem::path versions_dir() const;     // store/versions
  std::filesystem::path natives_dir() const;      // store/natives
  std::filesystem::path libraries_dir() const;    // store/libraries
  std::filesystem::path asset_indexes_dir() const;  // store/assets/indexes
  std::filesystem::path asset_objects_dir() const;  // store/assets/objects
  std::filesystem::path log_configs_dir() const;    // store/assets/log_configs
  std::filesystem::path java_root() const;        // root/java
  std::filesystem::path instances_dir() const;    // root/instances
  std::filesystem::path cache_dir() const;        // root/cache
  std::filesystem::path logs_dir() const;         // root/logs
  std::filesystem::path dev_dir() const;          // root/dev (dev mode's own files)
  std::filesystem::path settings_path() const;    // root/settings.json

  std::filesystem::path version_dir(std::string_view version_id) const;       // store/versions/<id>
  std::filesystem::path version_jar_path(std::string_view version_id) const;  // store/versions/<id>/<id>.jar
  std::filesystem::path asset_index_path(std::string_view index_id) const;    // store/assets/indexes/<id>.json
  std::filesystem::path store_natives_dir(std::string_view version_id) const; // store/natives/<id>
  // store/assets/objects/<first two characters>/<hash>
  std::filesystem::path asset_object_path(std::string_view hash) const;
  std::filesystem::path instance_dir(std::string_view instance_id) const;     // instances/<id>
  std::filesystem::path java_dir(std::string_view runtime_name) const;        // java/<name>

  // store/libraries joined with a relative maven path through
  // `checked_relative_path`; `InvalidInput` when it would leave the store.
  Result<std::filesystem::path> library_path(std::string_view relative) const;
};

// The downloads folder inside an instance's game folder:
// `instance_dir`/minecraft/downloads.
std::filesystem::path instance_downloads_dir(const std::filesystem::path& instance_dir);

// Creates root, meta, the store folders, java, instances, cache and logs (in
// that order, with parents, existing folders accepted). The first failure
// stops the walk: `Io` naming that folder.
Status ensure_data_layout(const Paths& paths);

}  // namespace varu::core
