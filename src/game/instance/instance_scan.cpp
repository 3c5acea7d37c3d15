/*
 * Turns instance folders on disk into records for the rest of the game code. scan_instances walks
 * the instances folder, sweeps leftovers from each folder that holds a record, loads that record
 * through read_config and adds the installed flag and the icon path. list_instance_dirs is a
 * plainer listing that judges entries by name and kind and loads nothing.
 */
#include "game/instance/instance_scan.h"

#include "core/command_error.h"
#include "core/log.h"
#include "core/util/file_kind.h"
#include "core/util/fs.h"
#include "core/util/temp_sweep.h"
#include "core/util/utf8.h"
#include "game/instance/install_stamp.h"
#include "game/instance/instance_config.h"

namespace varu::game {

namespace fs = std::filesystem;

std::optional<fs::path> icon_path(const core::Paths& paths, std::string_view id) {
  fs::path p = paths.instance_dir(id) / "icon.png";
  if (!core::is_regular_file_followed(p)) return std::nullopt;
  return p;
}

std::vector<std::pair<std::string, fs::path>> list_instance_dirs(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const fs::directory_entry& entry : core::list_folder(folder).entries) {
    std::string name = entry.path().filename().string();
    if (!core::utf8_valid(name) || name.starts_with('.')) continue;
    if (core::is_folder_followed(entry.path())) out.emplace_back(std::move(name), entry.path());
  }
  return out;
}

core::Result<std::vector<ScannedInstance>> scan_instances(const core::Paths& paths) {
  std::vector<ScannedInstance> out;
  const fs::path dir = paths.instances_dir();
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) {
    // There may be no folder yet, so this one error counts as an empty list, while a permission
    // error, for example, is returned.
    if (ec == std::errc::no_such_file_or_directory) return out;
    return core::fail(core::CoreError::io(dir, ec));
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string id = core::utf8_lossy(it->path().filename().string());
    if (id.starts_with('.')) continue;
    // Tested before the sweeps, so they run only in folders that hold a record.
    if (!core::is_regular_file_followed(it->path() / "instance.json")) continue;
    // What an earlier run left half-written in the folder goes the first
    // time the folder is opened.
    core::sweep_stale_temp_files_once(it->path());
    core::sweep_game_folder_temps_once(instance_game_dir(it->path()));
    auto config = read_config(paths, id);
    if (!config) {
      core::log::warn("varu_game::instance", "skipping instance {}: {}", id,
                      core::error_detail(config.error()).value_or(""));
      continue;
    }
    ScannedInstance s;
    // installed and icon_path still need the id and the config, so both are moved into the result
    // last.
    s.installed = installed(paths, id, *config);
    s.icon = icon_path(paths, id);
    s.id = std::move(id);
    s.config = std::move(*config);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace varu::game
