/*
 * Carries out the operations on whole instances, working directly on the folders and records on
 * disk. Lists and summaries are built from a fresh read each time. Operations that change an
 * instance write first and then call notify_changed, which publishes a newly scanned list from the
 * blocking pool. Slow work, such as emptying the trash or copying files for a duplicate, is handed
 * to the background.
 */
#include "game/instance/instance_ops.h"

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/security/text_rules.h"
#include "core/util/blank.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/instance/copy_files.h"
#include "game/instance/install_stamp.h"
#include "game/instance/instance_tasks.h"

namespace varu::game {

namespace fs = std::filesystem;
namespace async = core::async;
namespace json = core::json;

core::Result<InstanceConfig> load_instance(const core::Paths& paths, std::string_view id) {
  return read_config(paths, id);
}

core::Result<InstanceConfig> load(const Game& game, std::string_view id) { return load_instance(game.paths(), id); }

core::Result<std::vector<InstanceSummary>> list(const Game& game) {
  auto scanned = VARU_TRY(scan_instances(game.paths()));
  std::vector<InstanceSummary> out;
  out.reserve(scanned.size());
  for (auto& s : scanned) out.push_back(make_summary(game, std::move(s)));
  sort_summaries(out);
  return out;
}

// Fills a ScannedInstance by hand for one id, so the other folders needn't be scanned. The record
// has to be read first because the installed check compares the install against it.
core::Result<InstanceSummary> summary(const Game& game, std::string_view id) {
  const core::Paths& paths = game.paths();
  ScannedInstance s;
  s.config = VARU_TRY(read_config(paths, id));
  s.installed = installed(paths, id, s.config);
  s.icon = icon_path(paths, id);
  s.id = std::string(id);
  return make_summary(game, std::move(s));
}

core::Result<std::string> create(const Game& game, std::string_view base, const InstanceConfig& config) {
  const core::Paths& paths = game.paths();
  // Claims the folder and thereby the id: with "survival" taken, the result is "survival-2".
  // Everything after this uses the returned id, not the base.
  std::string id = VARU_TRY(core::create_unique_dir(paths.instances_dir(), base));
  fs::path game_dir = instance_game_dir(paths, id);
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  if (ec) return core::fail(core::CoreError::io(game_dir, ec));
  if (auto written = write_config(paths, id, config); !written) {
    // The write's error is the answer; the folder goes as far as it can.
    fs::remove_all(paths.instance_dir(id), ec);
    return core::fail(std::move(written).error());
  }
  return id;
}

void remove_trashed(const fs::path& folder, const std::optional<fs::path>& backups) {
  // Each folder is removed on its own, so a failure in the first doesn't keep the backups from
  // being removed.
  auto remove = [](const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);  // removes links as links
    if (ec) core::log::warn("varu_game::instance", "couldn't empty {}: {}", p.string(), ec.message());
  };
  remove(folder);
  if (backups) remove(*backups);
}

core::Status delete_instance(const std::shared_ptr<Game>& game, std::string_view id) {
  // Checked before the task is cancelled, so a refused deletion leaves a running task alone.
  if (game->is_busy(id))
    return core::fail(core::CoreError::area("instance_running", "Close the game before deleting this instance."));
  // Waits for the task to end so that it isn't still writing into the folder when that is moved. A
  // duplicate's copy can't be interrupted, so this may last as long as the rest of the copy.
  game->cancel_task_and_wait(id);
  const core::Paths& paths = game->paths();
  const std::string segment = core::safe_path_segment(id);
  const auto move_to_trash = [&]() -> core::Result<std::pair<fs::path, std::optional<fs::path>>> {
    std::error_code ec;
    // The record decides whether an instance exists: a folder without instance.json is reported as
    // not found, and so is one whose check fails with an error.
    if (!fs::exists(instance_json_path(paths, id), ec) || ec) return core::fail(instance_not_found(id));
    const fs::path trash = paths.root / kTrashFolder;
    fs::create_directories(trash, ec);
    if (ec) return core::fail(core::CoreError::io(trash, ec));
    const fs::path folder = paths.instance_dir(id);
    // Ids are reused once freed, so the time in milliseconds keeps a second deleted "survival-2"
    // apart from an earlier one still in the trash.
    const fs::path trashed = trash / fmt::format("{}-{}", segment, core::now_unix_ms());
    // The rename frees the id at once, while removing the contents may take long. If it fails, the
    // instance is still in place and the error is returned.
    fs::rename(folder, trashed, ec);
    if (ec) return core::fail(core::CoreError::io(folder, ec));
    const fs::path backups = paths.root / "backups" / segment;
    std::optional<fs::path> remove_backups;
    const fs::path trashed_backups = trash / fmt::format("{}-{}-backups", segment, core::now_unix_ms());
    // The instance is already in the trash here, so trouble with its backups no longer fails the
    // deletion. Having no backups is normal and leaves remove_backups empty.
    fs::rename(backups, trashed_backups, ec);
    if (!ec) {
      remove_backups = trashed_backups;
    } else if (ec != std::errc::no_such_file_or_directory) {
      remove_backups = backups;  // another file system, say: remove it in place
    }
    return std::pair{trashed, remove_backups};
  };
  auto moved = VARU_TRY(move_to_trash());
  // The id may be given to a new instance, which must not inherit the crashed mark.
  game->clear_crashed(id);
  notify_changed(game);
  async::spawn_blocking([moved = std::move(moved)] { remove_trashed(moved.first, moved.second); }).detach();  // finite
  return {};
}

// Has no caller to report to, so a failed scan is logged and no event is sent, rather than an
// empty list that would look as if all instances were gone.
void publish_list(const Game& game) {
  auto scanned = scan_instances(game.paths());
  if (!scanned) {
    core::log::warn("varu_game::instance", "couldn't list instances: {}",
                    core::error_detail(scanned.error()).value_or(""));
    return;
  }
  std::vector<InstanceSummary> list;
  for (auto& s : *scanned) list.push_back(make_summary(game, std::move(s)));
  sort_summaries(list);
  game.emit(InstancesChangedEvent{std::make_shared<const nlohmann::ordered_json>(summaries_event_json(list))});
}

void notify_changed(const std::shared_ptr<Game>& game) {
  // The lambda holds its own shared pointer, which keeps the Game alive until the list is
  // published.
  async::spawn_blocking([game] { publish_list(*game); }).detach();  // publishes one list, then ends
}

StartedInstanceTask start_duplicate(const std::shared_ptr<Game>& game, std::string new_id, fs::path source_dir,
                            fs::path new_dir, core::Phrase title) {
  return start_instance_task(game, std::move(new_id), {"duplicate", std::move(title)},
                             [source_dir = std::move(source_dir),
                              new_dir = std::move(new_dir)](const InstanceTaskRun& run) -> core::Status {
                               auto handle = run.handle;
                               handle.set_stage(core::Phrase{"copyingFiles", {}, "Copying files"});
                               // No cancellation point: a canceller waits for the copy to end.
                               VARU_TRY_VOID(copy_files(source_dir, new_dir));
                               return {};
                             });
}

json::Read<InstancePatch> read_instance_patch(const json::Value& v) {
  InstancePatch p;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "InstancePatch", .positional = false},
      {json::field("name", p.name),
       json::custom("settings",
                    [&](const json::Value& s) -> json::ReadStatus {
                      if (s.is_null()) return {};
                      p.settings = VARU_TRY(read_instance_settings(s));
                      return {};
                    }),
       json::field("group", p.group),
       json::custom("icon", [&](const json::Value& i) -> json::ReadStatus {
         // The outer optional says the key was present, the inner one holds the value.
         // {"icon":null} therefore gives a set outer with an empty inner, which update_instance
         // reads as removal, while a missing key leaves the outer empty.
         p.icon = VARU_TRY(json::read_as<std::optional<std::string>>(i));
         return {};
       })}));
  return p;
}

core::Result<std::string> validate_instance_name(std::string_view name) {
  name = core::security::trim_unicode(name);
  if (name.empty()) return core::fail(core::CoreError::area("instance_name_empty", "Give the instance a name."));
  std::size_t scalars = 0;
  // Steps by the byte length of each decoded character, so "é" advances two bytes but counts once.
  // The limit applies after trimming.
  for (std::size_t i = 0; i < name.size(); i += core::utf8_decode_at(name, i).length) ++scalars;
  if (scalars > 64)
    return core::fail(core::CoreError::area("instance_name_too_long", "Instance names are at most 64 characters.",
                                            {{"max", std::int64_t{64}}}));
  return std::string(name);
}

core::Result<InstanceSummary> update_instance(const std::shared_ptr<Game>& game, std::string_view id,
                                              const InstancePatch& patch) {
  std::optional<std::string> name;
  if (patch.name) name = VARU_TRY(validate_instance_name(*patch.name));
  {
    // Held from the read to the write, so that two updates can't both start from the same record
    // and lose one change. The name is checked before it, and the block ends before the
    // announcement and the summary.
    auto guard = game->config_lock().lock(async::Until::forever());
    InstanceConfig config = VARU_TRY(load(*game, id));
    if (name) config.name = *name;
    if (patch.group) {
      // Null already means "unchanged" for the group, so the empty string is what removes it.
      if (patch.group->empty())
        config.group.reset();
      else
        config.group = *patch.group;
    }
    if (patch.icon) {
      const auto& icon = *patch.icon;
      bool blank = !icon || core::is_ascii_blank(*icon);
      if (blank)
        config.icon.reset();
      else
        config.icon = *icon;
    }
    // Replaces the settings as a whole: a setting missing from the patch is cleared, not kept.
    if (patch.settings) config.settings = *patch.settings;
    VARU_TRY_VOID(write_config(game->paths(), id, config));
  }
  notify_changed(game);
  return summary(*game, id);
}

}  // namespace varu::game
