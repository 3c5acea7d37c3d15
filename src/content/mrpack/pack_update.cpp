/*
 * Previews, applies and rolls back updates of the Modrinth modpack an instance follows. The two
 * start functions refuse what they can at once and hand the rest to a task; `run_modpack_plan`
 * answers with a preview instead. An update takes the current pack record (or rebuilds it),
 * fetches the new pack, compares the two, downloads into a staging folder and then, under the
 * content index lock, moves files into the game folder with a backup begun first. The instance's
 * own record changes only after that has succeeded, and the game's install runs last.
 */
#include "content/mrpack/pack_update.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "base/ascii.h"
#include "content/content/identify.h"
#include "content/content/index.h"
#include "content/content/listing.h"
#include "content/content/open_target.h"
#include "content/content/store.h"
#include "content/modrinth/lookups.h"
#include "content/mrpack/download_jobs.h"
#include "content/mrpack/game_way.h"
#include "content/mrpack/install.h"
#include "content/mrpack/link.h"
#include "content/mrpack/survey.h"
#include "content/mrpack/target_version.h"
#include "content/util/move_file.h"
#include "content/util/relative_path.h"
#include "core/download/batch.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/run_as_task.h"
#include "core/util/hash.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"
#include "game/instance/project_task.h"

namespace varu::content {

namespace {

// The record to plan from: the one read, else (none on disk) one rebuilt
// from the version the instance follows by surveying its game folder, logged
// and written as `modpack.json`.
core::Result<PackRecord> modpack_plan_task(const InstallServices& services, const std::optional<PackRecord>& record,
                                           std::string_view instance_id, const PackLink& link,
                                           const ContentTarget& target, const core::TaskHandle& task);

// Writes the override files the plan targets (override path -> name in the
// game folder), each set aside in the backup first and recorded as written;
// one without a place in the game folder (`find_game_file`) is skipped and
// named, nothing set aside for it. A link that stood at a name (set aside
// with the player's files) goes into `report` with what it held, and to
// the step's `replaced_link`. The sum of the pack's stated override sizes
// must fit the free space.
core::Status write_update_overrides(const ApplyStep& step, const core::async::CancelToken& cancel,
                                    PendingBackup& backup, UpdateReport& report);

}  // namespace

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUpdateTarget = "varu_content::mrpack::update";
constexpr std::string_view kSummaryTarget = core::log::kModpackTarget;

core::CoreError game_running() {
  return core::CoreError::area("modpack_game_running", "Close the game before changing its modpack.");
}

// A launch token counts as much as a running game, so an update is refused for either.
bool game_busy(const game::Game& game, std::string_view id) {
  return game.running_game(id) != nullptr || game.launch_token(id).has_value();
}

const core::Endpoints& endpoints_of(const InstallServices& services) {
  return services.endpoints ? *services.endpoints : core::Endpoints::process();
}

// Refuses the update before anything moves when a path it will remove,
// write or set aside goes through a folder linked out of the game folder (a
// shared `mods`): nothing there is the update's to change, and a roll-back
// couldn't put it back. The way is judged as the writes judge it
// (`find_game_file`): a link inside, relative or absolute, is inside; one to
// nothing inside, or a file where a folder is needed, is no link out (an
// override there is skipped, a download fails).
core::Status check_update_paths(const ApplyStep& step) {
  std::error_code ec;
  // No game folder yet: nothing in it can be a link.
  if (!fs::exists(fs::symlink_status(step.game_dir, ec))) return {};
  const core::FolderHandle root = VARU_TRY(core::FolderHandle::open(step.game_dir));
  // The views point into the plan, which must outlive this check. For downloads and overrides it
  // is the second member, the name in the game folder, that counts and not the path in the pack.
  std::vector<std::string_view> paths(step.plan->deletions.begin(), step.plan->deletions.end());
  for (const auto& download : step.plan->downloads) paths.push_back(download.second);
  for (const auto& target : step.plan->override_targets) paths.push_back(target.second);
  for (const std::string_view relative : paths) {
    // An unsafe path is refused where it is used.
    if (!split_relative_path(relative)) continue;
    const GameFile found = VARU_TRY(find_game_file(root, relative, false));
    if (found.no_place != NoPlace::LeadsOut) continue;
    // The folder at fault, the file itself not counted.
    std::string folder = found.part;
    // When the link out is the file itself, its parent is named: "mods/a.jar" gives "mods". When
    // the fault lies in a folder on the way, that folder is named as found.
    if (folder == relative) folder = fs::path(std::string(relative)).parent_path().generic_string();
    return core::fail(core::CoreError::area(
        "modpack_update_linked_folder",
        fmt::format("{} is a link to a folder outside the game folder: the update won't change files there.", folder),
        {{"folder", folder}}));
  }
  return {};
}

// The apply step's file work, steps 2 to 5; the caller finishes or abandons.
core::Status place_update(const ApplyStep& step, PendingBackup& backup, const core::async::CancelToken& cancel,
                          UpdateReport& report) {
  // What the player may have edited is copied first, before anything is changed. Then come the
  // deletions, the downloads and last the overrides, so that an override has the final word on a
  // path.
  VARU_TRY(copy_folder_into_backup(backup, "config"));
  VARU_TRY(copy_folder_into_backup(backup, "defaultconfigs"));
  VARU_TRY(copy_into_backup(backup, "options.txt"));
  for (const std::string& gone : step.plan->deletions) VARU_TRY(set_aside(backup, gone));
  for (std::size_t k = 0; k < step.plan->downloads.size(); ++k) {
    // Read between files only, so a cancel never falls between setting a file aside and moving its
    // successor in.
    if (cancel.is_cancelled()) return core::fail(core::CoreError::cancelled());
    const auto& [index, relative] = step.plan->downloads[k];
    // Must come before the move, which would otherwise put the new file over one that the backup
    // doesn't hold yet.
    VARU_TRY(set_aside(backup, relative));
    const fs::path dest = VARU_TRY(join_relative(step.game_dir, relative));
    VARU_TRY(ensure_within(step.game_dir, dest));
    // Staged files are named by their position in the plan's downloads, not by their index in the
    // pack. If the first download is {5, "mods/a.jar"}, the bytes are in "0" of the staging folder
    // while the hashes come from `target_files[5]`. The order of the list must therefore not
    // change between downloading and placing.
    VARU_TRY(move_file(step.staging / std::to_string(k), dest));
    const PackFile& file = (*step.target_files)[index];
    std::string hash;
    // The pack's own SHA-512 saves reading the file again; it is lowered so that hashes compare as
    // text. Without one, for instance when only a SHA-1 is given, the file is hashed where it now
    // stands.
    if (file.sha512) {
      hash = base::lower_ascii(*file.sha512);
    } else {
      hash = VARU_TRY(core::hash_file_hex(dest)).sha512;
    }
    // Recorded only once the file is in place, so the backup doesn't list a file that was never
    // written.
    record_written(backup, relative, std::move(hash));
  }
  if (!step.plan->override_targets.empty()) VARU_TRY(write_update_overrides(step, cancel, backup, report));
  return {};
}

// What both the start functions and the tasks need to know of an instance that follows a pack.
// `record` is empty when none is on disk, in which case `modpack_plan_task` rebuilds it.
struct LinkedInstance {
  game::InstanceConfig config;
  game::SourceModrinth link;
  ContentTarget target;
  std::optional<PackRecord> record;
};

core::Result<LinkedInstance> linked_instance(const game::Game& game, std::string_view id) {
  game::InstanceConfig config = VARU_TRY(game::load(game, id));
  const auto* source = config.source ? std::get_if<game::SourceModrinth>(&*config.source) : nullptr;
  if (!source)
    return core::fail(core::CoreError::area("modpack_not_linked", "This instance doesn't follow a Modrinth modpack."));
  // Copied before `config` is moved into the result, since `source` points into `config`.
  const game::SourceModrinth link = *source;
  ContentTarget target = content_target_for_instance(game.paths(), id, config);
  auto record = VARU_TRY(read_pack_record(target.meta_dir));
  return LinkedInstance{std::move(config), link, std::move(target), std::move(record)};
}

core::CoreError wrong_project() {
  return core::CoreError::area("modpack_wrong_project", "That version belongs to another modpack.");
}

core::Result<ModpackTaskStart> started(const game::StartedInstanceTask& task) {
  return ModpackTaskStart{core::snapshot(*task.entry.task)};
}

// The body of the update task. It loads the instance again instead of relying on what
// `start_modpack_update` saw, as the instance may have changed before the task got to run.
core::Status modpack_update_task(const ModpackTaskServices& services, const game::InstanceTaskRun& run,
                                 const std::string& version_id, const UpdateChoices& choices) {
  game::Game& game = *services.game;
  const InstallServices& install = *services.install;
  LinkedInstance linked = VARU_TRY(linked_instance(game, run.key));
  // The record describes the old version, so a missing one is rebuilt from the version followed
  // now, not from the one asked for.
  const PackRecord current =
      VARU_TRY(modpack_plan_task(install, linked.record, run.key,
                                 PackLink{linked.link.project_id, linked.link.version_id}, linked.target, run.handle));
  const FetchedPack fetched =
      VARU_TRY(fetch_modpack_file(install, game.paths().cache_dir(), linked.link.project_id, version_id, run.handle));
  // Checked again on the version actually fetched, before any file of the instance is touched.
  if (fetched.version.project_id != linked.link.project_id) return core::fail(wrong_project());
  const UpdateRequest request{.target = linked.target,
                              .record_dir = linked.target.meta_dir,
                              .link = PackLink{linked.link.project_id, fetched.version.id},
                              .pack = fetched.path,
                              .current = current,
                              .choices = choices,
                              .followed_version = linked.link.version_id};
  // An error here returns before the instance's record is changed, so the instance goes on
  // following its old version.
  const UpdateOutcome outcome = VARU_TRY(apply_modpack_update(install, request, run.handle, services.free_space));
  const UpdateReport& r = outcome.report;
  core::log::info(kSummaryTarget,
                  "modpack update of {} to {}: added {}, updated {}, removed {}, kept {}, replaced {}, {} configs",
                  linked.config.name, fetched.version.version_number, quoted_list(r.added), r.updated.size(),
                  quoted_list(r.removed), quoted_list(r.kept), quoted_list(r.replaced), r.configs);
  const PackInfo& next = outcome.record.info;
  // Game version, loader and followed version change together in one step, so nobody reads a
  // record with the new pack and the old loader.
  VARU_TRY(change_instance_record(game, run.key, [&](game::InstanceConfig& config) {
    config.game_version = next.game_version;
    config.loader = game::InstanceLoader{next.loader, next.loader_version};
    config.source = game::SourceModrinth{linked.link.project_id, fetched.version.id};
  }));
  game::notify_changed(services.game);
  if (!services.install_game) return core::fail(game::task_unavailable("install"));
  // The new pack may want another game version or loader, so the install runs within the same
  // task, and its status is the task's.
  return services.install_game(run);
}

// The body of the roll-back task: the files go back first, then the instance's record, then the
// game is installed again for the version returned to.
core::Status modpack_rollback_task(const ModpackTaskServices& services, const game::InstanceTaskRun& run) {
  game::Game& game = *services.game;
  run.handle.set_stage(core::Phrase{"restoringBackup", {}, "Restoring the backup"});
  const game::InstanceConfig config = VARU_TRY(game::load(game, run.key));
  const ContentTarget target = content_target_for_instance(game.paths(), run.key, config);
  // The inner function limits the lock to the file work: it is released before the instance's
  // record is changed and the long install starts.
  RollbackOutcome outcome = VARU_TRY([&]() -> core::Result<RollbackOutcome> {
    const ContentLockGuard held = content_index_lock(content_index_path(target.meta_dir));
    return roll_back_update(target.meta_dir, target.game_dir);
  }());
  if (!outcome.kept.empty())
    core::log::info(kSummaryTarget, "rollback of {}: kept {} (changed since the update)", run.key,
                    quoted_list(outcome.kept));
  const PackVersion& back = outcome.backup.from;
  // The version id is put back only when the backup knows it and the instance still has a Modrinth
  // source; otherwise the source stays as it is. The project id is left alone in either case.
  VARU_TRY(change_instance_record(game, run.key, [&](game::InstanceConfig& c) {
    c.game_version = back.game_version;
    c.loader = game::InstanceLoader{back.loader, back.loader_version};
    if (c.source && back.version_id)
      if (auto* modrinth = std::get_if<game::SourceModrinth>(&*c.source)) modrinth->version_id = *back.version_id;
  }));
  game::notify_changed(services.game);
  if (!services.install_game) return core::fail(game::task_unavailable("install"));
  return services.install_game(run);
}

}  // namespace

// Formats names for one log line: an empty list gives [] and the names a and b"c give ["a",
// "b\"c"]. Control characters are escaped, so a file name with a line break in it can't start a
// new log line.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (const char c : items[i]) {
      // `char` may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative, count
      // as below 0x20 and be escaped. As it is, bytes from 0x80 up go out unchanged.
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (u < 0x20 || u == 0x7f) {
        out += fmt::format("\\u{{{:x}}}", u);
      } else {
        out += c;
      }
    }
    out += '"';
  }
  return out + "]";
}

namespace {

// The walk visits every override file of the pack, and the plan's map decides which of them are
// written and under what name. A path present in both folders is visited twice, and the client's
// bytes, coming second, are those that stay.
core::Status write_update_overrides(const ApplyStep& step, const core::async::CancelToken& cancel,
                                    PendingBackup& backup, UpdateReport& report) {
  const std::map<std::string, std::string>& targets = step.plan->override_targets;
  // Opened at the first file that is really written and then used for the rest, so a pack refused
  // for lack of space or without a targeted override never gets this far.
  std::optional<core::FolderHandle> root;
  return walk_override_files(
      step.pack, cancel, [&](std::uint64_t needed) { return check_free_space(needed, step.game_dir, step.free_space); },
      [&](const std::string& relative, std::uint64_t, const EntryReader& read) -> core::Status {
        const auto target = targets.find(relative);
        // Not in the plan: the file is passed over without being read, and without a mention in
        // the report.
        if (target == targets.end()) return {};
        if (!root) root = VARU_TRY(core::FolderHandle::open_made(step.game_dir));
        const std::string& name = target->second;
        // Where the file goes, by the rule the install and the roll-back
        // take: one without a place is left out before anything of the
        // player's moves for it.
        const GameFile found = VARU_TRY(find_game_file(*root, name, true));
        const char* skip = nullptr;
        // The stat describes the name itself and not what a link leads to. A link to a folder
        // therefore isn't skipped here; it is replaced like any other link.
        if (!found.place)
          skip = found.why.c_str();
        else if (found.place->existing && S_ISDIR(found.place->existing->st_mode))
          skip = "a folder stands at its name.";
        if (skip) {
          core::log::warn(kUpdateTarget, "skipping {}: {}", name, skip);
          report.skipped.push_back(name);
          if (step.skipped) step.skipped(name);
          return {};
        }
        // What stands at the name now, for the player: a link there is set
        // aside with their files.
        std::optional<std::string> link;
        // Has to be read before `set_aside` takes the link away. By the time the entry is written
        // no link stands at the name, so the `replaced_link` of the written entry can't tell.
        if (found.place->existing && S_ISLNK(found.place->existing->st_mode)) link = link_text_at(*found.place);
        VARU_TRY(set_aside(backup, name));
        const auto entry = VARU_TRY(write_override_entry(*root, name, read));
        // The writer looks for the place again and may still find none; the file is then reported
        // just like one skipped above, and nothing is recorded as written.
        if (!entry) {
          report.skipped.push_back(name);
          if (step.skipped) step.skipped(name);
          return {};
        }
        record_written(backup, name, entry->sha512);
        // Reported only after the new file is in place, so a link whose file was skipped doesn't
        // appear as replaced.
        if (link) {
          core::log::warn(kUpdateTarget, "set the link {} aside with the player's files for the modpack's file", name);
          report.replaced_links.push_back(ReplacedLink{.path = name, .to = *link});
          if (step.replaced_link) step.replaced_link(name);
        }
        return {};
      });
}

}  // namespace

// Brackets the file work with its backup: check the paths, begin the backup, place the files, then
// finish or abandon. The step is taken by value because parts of it are moved into the backup. The
// caller holds the content index lock around this call.
core::Status apply_update_files(ApplyStep step, const core::async::CancelToken& cancel) {
  if (auto checked = check_update_paths(step); !checked) {
    (void)remove_path(step.staging);
    return checked;
  }
  // Moves the old record out of the step, so `step.current` must not be read from here on;
  // `step.next` is still needed at the end.
  PendingBackup backup =
      VARU_TRY(begin_backup(step.record_dir, step.game_dir, step.from, step.to, std::move(step.current)));
  // The report of what the update did: the plan's, with the overrides it
  // left out and the links it replaced as they turned out.
  UpdateReport report = step.plan->report;
  // Emptied so that it lists only links really met while writing. The skipped files are treated
  // differently: the plan's stay and new ones are added to them.
  report.replaced_links.clear();
  const core::Status placed = place_update(step, backup, cancel, report);
  (void)remove_path(step.staging);
  // A cancel arrives here as well, since `place_update` returns it as an error. The caller gets
  // that first error, whatever becomes of abandoning the backup.
  if (!placed) {
    abandon_backup(std::move(backup));
    return placed;
  }
  return finish_backup(std::move(backup), report, &step.next);
}

// Does everything slow first: listing, reading the pack, comparing and downloading all come before
// the lock is taken. A failure or cancel up to that point leaves the backup not yet begun and the
// game folder's files unmoved.
core::Result<UpdateOutcome> apply_modpack_update(const InstallServices& services, const UpdateRequest& request,
                                                 const core::TaskHandle& task, const FreeSpace& free_space) {
  const ContentTarget& target = request.target;
  const IdentifiedFiles identified =
      identified_files(VARU_TRY(list_instance_content(target, *services.modrinth, task.cancellation())));
  const TargetVersion version = VARU_TRY(read_new_modpack_version(request.pack, task, endpoints_of(services)));
  const UpdatePlan plan = compare_with_version(target.game_dir, request.current, version, identified, request.choices,
                                               task, endpoints_of(services));
  // Lies beside the record and not in the game folder, so half-finished downloads never appear
  // among the player's files.
  const fs::path staging = request.record_dir / kStagingFolder;
  if (!plan.downloads.empty()) {
    task.set_stage(core::Phrase{"downloadingMods", {}, "Downloading mods"});
    task.begin_progress(core::ProgressUnit::Bytes);
    std::vector<core::DownloadItem> jobs = VARU_TRY(staged_download_jobs(staging, plan.downloads, version.info.files));
    VARU_TRY(core::download_batch(*services.downloads, std::move(jobs), task, false));
    // Read once more after the batch, as the next steps begin to change the instance.
    if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());
  }
  task.set_stage(core::Phrase{"updatingModpackFiles", {}, "Updating the modpack's files"});

  // The record the next update will start from. Files of the pack that the plan leaves out aren't
  // listed among its files; their paths are kept in `removed`.
  PackRecord next{.link = request.link, .removed = plan.skipped_paths};
  next.info = version.info;
  next.info.files.clear();
  // `plan.targets` runs parallel to the pack's files, an empty target meaning that the file isn't
  // installed. With targets set for files 0 and 2 of three, the record lists those two.
  for (std::size_t i = 0; i < version.info.files.size(); ++i)
    if (plan.targets[i]) next.info.files.push_back(version.info.files[i]);
  next.info.overrides.clear();
  // These are the pack's own paths and hashes, including overrides that the plan doesn't write, so
  // the next comparison knows what the pack shipped.
  for (const auto& [path, hash] : version.override_hashes) next.info.overrides.push_back({path, hash});

  // The step points to `plan` and to the version's files, and its callbacks refer to `task`, so
  // all three must live until the apply returns. `next` is copied because it is also part of the
  // outcome. The old version is taken from the record's link, or from the version the instance
  // follows when the record has none.
  ApplyStep step{
      .record_dir = request.record_dir,
      .game_dir = target.game_dir,
      .pack = request.pack,
      .staging = staging,
      .plan = &plan,
      .target_files = &version.info.files,
      .from =
          pack_version_of(request.current.info, request.current.link ? std::optional(request.current.link->version_id)
                                                                     : request.followed_version),
      .to = pack_version_of(version.info, request.link ? std::optional(request.link->version_id) : std::nullopt),
      .current = request.current,
      .next = next,
      .free_space = free_space,
      .replaced_link = [&task](const std::string& path) { task.add_replaced_link(path); },
      .skipped = [&task](const std::string& path) { task.add_skipped(path); }};
  {
    // Held for the file work alone, so other users of the content index don't wait for the
    // downloads.
    const ContentLockGuard held = content_index_lock(content_index_path(target.meta_dir));
    VARU_TRY(apply_update_files(std::move(step), task.cancellation()));
  }
  // The report returned is the plan's. What turned out differently while writing, such as a
  // skipped file or a replaced link, reaches the task through the two callbacks above.
  return UpdateOutcome{std::move(next), plan.report};
}

// Checks everything cheap before a task exists, so that a running game, an instance without a pack
// or a version of another project is an immediate error and not a failed task.
core::Result<ModpackTaskStart> start_modpack_update(const ModpackTaskServices& services, std::string_view instance_id,
                                                    std::string_view version_id, const UpdateChoices& choices) {
  game::Game& game = *services.game;
  if (game_busy(game, instance_id)) return core::fail(game_running());
  const LinkedInstance linked = VARU_TRY(linked_instance(game, instance_id));
  const SharedVersion version = VARU_TRY(modrinth_get_version(*services.install->modrinth, version_id));
  if (version->project_id != linked.link.project_id) return core::fail(wrong_project());
  const std::string name = linked.config.name;
  const core::Phrase title{"modpackUpdate",
                           {{"name", name}, {"version", version->version_number}},
                           fmt::format("Updating {} to {}", name, version->version_number)};
  // The task outlives this call, so the id is copied out of the caller's view, and the closure
  // holds its own copies of the services and choices.
  const std::string chosen(version_id);
  return started(game::start_project_instance_task(services.game, std::string(instance_id), {"modpack_update", title},
                                                   linked.link.project_id,
                                                   [services, chosen, choices](const game::InstanceTaskRun& run) {
                                                     return modpack_update_task(services, run, chosen, choices);
                                                   }));
}

namespace {

core::Result<PackRecord> modpack_plan_task(const InstallServices& services, const std::optional<PackRecord>& record,
                                           std::string_view instance_id, const PackLink& link,
                                           const ContentTarget& target, const core::TaskHandle& task) {
  if (record) return *record;
  return compare_with_modpack(services, instance_id, link, target, task);
}

}  // namespace

// Rebuilds a lost record: fetches the version given by `link`, surveys which of its files and
// overrides the game folder still holds unchanged, and writes the result down.
core::Result<PackRecord> compare_with_modpack(const InstallServices& services, std::string_view instance_id,
                                              const PackLink& link, const ContentTarget& target,
                                              const core::TaskHandle& task) {
  const FetchedPack fetched =
      VARU_TRY(fetch_modpack_file(services, target.cache_dir, link.project_id, link.version_id, task));
  if (fetched.version.project_id != link.project_id) return core::fail(wrong_project());
  const TargetVersion version = VARU_TRY(read_new_modpack_version(fetched.path, task, endpoints_of(services)));
  task.set_stage(core::Phrase{"comparing", {}, "Comparing with your instance"});
  const PackSurvey survey = survey_pack_files(target.game_dir, version.info, version.override_hashes, link);
  core::log::info(kSummaryTarget,
                  "{}: rebuilt the record of Modrinth {} {}: {} files as the pack ships them; the player's: {}; "
                  "missing: {}; configs changed: {}",
                  instance_id, link.project_id, link.version_id, survey.matching, quoted_list(survey.differs),
                  quoted_list(survey.missing), quoted_list(survey.changed_overrides));
  // Written before it is returned, so the next plan or update reads it from disk and the survey
  // isn't repeated.
  VARU_TRY(write_pack_record(target.meta_dir, survey.record));
  return survey.record;
}

// Answers the caller directly with the preview, while the work shows as a task of its own. The
// game may be running, as `game_busy` isn't asked here.
core::Result<UpdatePreview> run_modpack_plan(const ModpackTaskServices& services, std::string_view instance_id,
                                             std::string_view version_id) {
  game::Game& game = *services.game;
  const InstallServices& install = *services.install;
  const LinkedInstance linked = VARU_TRY(linked_instance(game, instance_id));
  const SharedVersion version = VARU_TRY(modrinth_get_version(*install.modrinth, version_id));
  if (version->project_id != linked.link.project_id) return core::fail(wrong_project());
  const std::string name = linked.config.name;
  core::TaskSpec spec{.kind = "modpack_plan",
                      .title = core::Phrase{"modpackRead",
                                            {{"name", name}, {"version", version->version_number}},
                                            fmt::format("Reading {} {}", name, version->version_number)},
                      .project_id = linked.link.project_id};
  // Captures by reference, which works because the result of the body is the result of this call:
  // the locals are still alive while it runs.
  return core::run_as_task(
      game.options().tasks.get(), std::move(spec), [&](const core::TaskHandle& task) -> core::Result<UpdatePreview> {
        const PackLink followed{linked.link.project_id, linked.link.version_id};
        // May write `modpack.json` when the instance has no record, even though only a preview was
        // asked for.
        const PackRecord current =
            VARU_TRY(modpack_plan_task(install, linked.record, instance_id, followed, linked.target, task));
        const FetchedPack fetched =
            VARU_TRY(fetch_modpack_file(install, linked.target.cache_dir, linked.link.project_id, version->id, task));
        return check_player_mods(install, linked.target, current, followed,
                                 PackLink{linked.link.project_id, version->id}, fetched.path, task);
      });
}

// Needs no link to a pack, only a backup, so it also works for an instance whose source has
// changed since the update.
core::Result<ModpackTaskStart> start_modpack_rollback(const ModpackTaskServices& services,
                                                      std::string_view instance_id) {
  game::Game& game = *services.game;
  if (game_busy(game, instance_id)) return core::fail(game_running());
  const game::InstanceConfig config = VARU_TRY(game::load(game, instance_id));
  const ContentTarget target = content_target_for_instance(game.paths(), instance_id, config);
  // Loaded only to refuse early; the task reads the backup again under the lock.
  if (!load_backup(target.meta_dir))
    return core::fail(core::CoreError::area("modpack_no_backup", "There's no update to roll back."));
  const core::Phrase title{"modpackRollback", {{"name", config.name}}, fmt::format("Rolling back {}", config.name)};
  return started(game::start_instance_task(
      services.game, std::string(instance_id), {"modpack_rollback", title},
      [services](const game::InstanceTaskRun& run) { return modpack_rollback_task(services, run); }));
}

}  // namespace varu::content
