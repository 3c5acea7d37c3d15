/*
 * Imports chosen instances in two stages. plan_import turns keys into records and configs and
 * makes nothing; run_import_task then takes the records one at a time, creates an instance, saves
 * its icon and starts a job that copies the game folder and installs the game. It waits for each
 * job before going on to the next record. Whether the instance's file still exists after a failed
 * job decides if the record counts as a failure.
 */
#include "content/import/task.h"

#include <fmt/format.h>
#include <algorithm>
#include <system_error>
#include <utility>

#include "content/import/config.h"
#include "content/import/detect.h"
#include "content/import/reread.h"
#include "content/content/open_target.h"
#include "content/mrpack/new_instance.h"
#include "content/mrpack/pack_update.h"
#include "content/util/image_sniff.h"
#include "content/util/move_file.h"
#include "core/async/wait.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/slug.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"
#include "game/launch/launch.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

// The log target of the import's messages; a log filter has to name it to see them.
constexpr std::string_view kTarget = "varu_content::import";
constexpr std::uint64_t kIconLimit = 2'097'152;

// The icon's bytes when they are an image of at most 2 MiB.
std::optional<std::string> icon_bytes(const ImportIcon& icon) {
  std::string bytes;
  if (const auto* image = std::get_if<import_icon::Image>(&icon)) {
    bytes = image->bytes;
  } else if (const auto* file = std::get_if<import_icon::File>(&icon)) {
    std::error_code ec;
    const auto size = fs::file_size(file->path, ec);
    // The size is asked first so that a file over the limit is never read into memory.
    if (ec || size > kIconLimit) return std::nullopt;
    auto read = core::read_whole_file(file->path);
    if (!read) return std::nullopt;
    bytes = std::move(*read);
  } else {
    return std::nullopt;
  }
  // Checked again on the bytes themselves: an image held in memory skipped the size check above,
  // and a file can grow between the two calls. Exactly 2 MiB still passes.
  if (bytes.empty() || bytes.size() > kIconLimit || !looks_like_icon_image(bytes)) return std::nullopt;
  return bytes;
}

// The name of a second import of an instance: "{name} (copy)", then
// "{name} (copy 2)" and on, the first that no instance of the launcher has.
std::string copy_name(const std::string& name, const std::vector<game::InstanceSummary>& instances) {
  const auto taken = [&](const std::string& candidate) {
    return std::ranges::any_of(instances, [&](const game::InstanceSummary& s) { return s.config.name == candidate; });
  };
  std::string candidate = fmt::format("{} (copy)", name);
  // With "Sky" and "Sky (copy)" present, the first candidate is taken and n = 2 gives "Sky (copy
  // 2)". Names are compared exactly.
  for (int n = 2; taken(candidate); ++n) candidate = fmt::format("{} (copy {})", name, n);
  return candidate;
}

// An icon never stops an import: one that can't be used is left out, and a failed write is only
// logged. The bytes are stored unchanged as icon.png, whatever their image format.
void copy_icon(const core::Paths& paths, const std::string& id, const ImportIcon& icon) {
  const auto bytes = icon_bytes(icon);
  if (!bytes) return;
  if (auto written = core::write_atomic(paths.instance_dir(id) / "icon.png", *bytes); !written)
    core::log::debug(kTarget, "imported icon not saved: {}", written.error().to_string());
}

// Runs as the instance's own task. A failed copy undoes the instance, a failed modpack step is
// only logged, and the result of the install is the result of the job.
core::Status import_instance_job(const ImportTaskServices& services, const game::InstanceTaskRun& run,
                                 const fs::path& source, const std::optional<ModrinthLink>& link) {
  const core::Paths& paths = services.game->paths();
  const fs::path game_dir = game::instance_game_dir(paths, run.key);
  auto copied = copy_game_folder(source, game_dir, true, true, run.handle, services.free_bytes);
  if (!copied) {
    // Links that were copied are removed as links; nothing they point at is touched.
    (void)remove_path(game_dir);
    // With the instance removed, run_import_task finds no instance file afterwards and counts the
    // record as not imported.
    remove_failed_instance(paths, run.key);
    return core::fail(std::move(copied).error());
  }
  if (link && services.modpacks) {
    // The lambda gives VARU_TRY something to return from: an error in here ends only the rebuild,
    // and the job goes on to the install.
    core::Status rebuilt = [&]() -> core::Status {
      const game::InstanceConfig config = VARU_TRY(game::read_config(paths, run.key));
      VARU_TRY(compare_with_modpack(*services.modpacks, run.key, PackLink{link->project_id, link->version_id},
                                    content_target_for_instance(paths, run.key, config), run.handle));
      return {};
    }();
    if (!rebuilt)
      core::log::warn(kTarget, "{}: the modpack's record wasn't rebuilt ({}): it is at the first update", run.key,
                      core::error_user_message(rebuilt.error()));
  }
  // Reached only after the copy, so the instance and its files stay when there is no installer.
  if (!services.install_game) return core::fail(game::task_unavailable("install"));
  return services.install_game(run);
}

}  // namespace

core::Result<ImportPlan> plan_import(const std::vector<std::string>& keys, const ImportContext& context) {
  ImportPlan plan;
  plan.records = VARU_TRY(records_for_keys(keys, context));
  // The records that came in before, as the detection marks them.
  {
    // mark_already_imported works on sources, so the records are moved into a single one made for
    // the call and moved back afterwards. The status set here makes run_import_task name a record
    // as a copy.
    std::vector<ImportSource> read{ImportSource{.instances = std::move(plan.records)}};
    mark_already_imported(read, context.imported);
    plan.records = std::move(read.front().instances);
  }
  for (const ImportedInstance& r : plan.records) {
    // Pushed in the order of the records: run_import_task pairs `configs[i]` with `records[i]`.
    plan.configs.push_back(VARU_TRY(import_instance_config(r, context.latest)));
    plan.sources.emplace_back(import_kind_name(r.kind));
  }
  std::ranges::sort(plan.sources);
  // std::unique drops only neighbours that are equal, hence the sort before it: b, a, b becomes a,
  // b, b and then a, b.
  plan.sources.erase(std::unique(plan.sources.begin(), plan.sources.end()), plan.sources.end());
  if (plan.records.size() == 1) {
    const std::string& name = plan.records.front().name;
    plan.title = core::Phrase{"import", {{"name", name}}, fmt::format("Importing {}", name)};
  } else {
    const auto count = static_cast<std::int64_t>(plan.records.size());
    plan.title = core::Phrase{"importMany", {{"count", count}}, fmt::format("Importing {} instances", count)};
  }
  return plan;
}

// Returns success only if no record was lost. An instance kept without its game is logged and
// doesn't count as a failure.
core::Status run_import_task(const ImportTaskServices& services, const ImportPlan& plan, const core::TaskHandle& task) {
  const std::shared_ptr<game::Game>& game = services.game;
  task.begin_progress(core::ProgressUnit::Items);
  task.set_total(plan.records.size());
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < plan.records.size(); ++i) {
    // Looked at before each record, so a cancel between two of them leaves the finished imports in
    // place and makes no further instance.
    if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());
    const ImportedInstance& record = plan.records[i];
    game::InstanceConfig config = plan.configs[i];
    // An instance imported again is a copy, named apart from every instance
    // already here (the earlier import among them).
    if (record.status == ImportStatus::AlreadyImported) {
      // Listed anew for each record, so copies made earlier in this run count as taken. If the
      // list can't be read it is treated as empty, and the name becomes "{name} (copy)".
      auto instances = game::list(*game);
      config.name = copy_name(record.name, instances ? *instances : std::vector<game::InstanceSummary>{});
    }
    task.set_detail(config.name);
    // The id can differ from the slug: two instances named "Twin" become "twin" and "twin-2".
    // Everything below uses the id that create returned.
    const std::string id = VARU_TRY(game::create(*game, core::slug_from_name(config.name), config));
    copy_icon(game->paths(), id, record.icon);
    game::notify_changed(game);

    // Source and link are captured by value, as are the services, so the job doesn't depend on
    // variables of this loop.
    const fs::path source = record.game_dir;
    const std::optional<ModrinthLink> link = modrinth_link_of(record);
    game::InstanceTaskSpec spec{
        "import", core::Phrase{"import", {{"name", record.name}}, fmt::format("Importing {}", record.name)}};
    auto started = game::start_instance_task(game, id, std::move(spec),
                                             [services, source, link](const game::InstanceTaskRun& run) {
                                               return import_instance_job(services, run, source, link);
                                             });
    // The job's outcome, or the import's cancel first: then the instance's
    // work is stopped as the stop command does, and its outcome awaited.
    std::optional<core::Status> waited =
        game->wait_instance_task(started.entry, core::async::Until(task.cancellation()));
    // No value means the import was cancelled while the job still ran. The second wait has no
    // limit because the job must have ended, with its clean-up done, before the instance is looked
    // at.
    if (!waited) {
      game::launch::stop(*game, id);
      waited = game->wait_instance_task(started.entry, core::async::Until::forever());
    }
    const core::Status outcome = std::move(*waited);

    std::error_code ec;
    // Asked only after the job has ended, since a failed copy removes the instance. An error while
    // looking counts as not kept.
    const bool kept = fs::exists(game::instance_json_path(game->paths(), id), ec) && !ec;
    if (!outcome) {
      // Ends the whole import, also when only this instance's own task was stopped. A job that
      // finished before the stop reached it isn't cancelled; the check at the top of the loop then
      // ends the import before the next record.
      if (outcome.error().is<core::CancelledError>()) return outcome;
      if (kept) {
        core::log::warn(kTarget, "imported {} without its game files: {}", record.name,
                        core::error_user_message(outcome.error()));
      } else {
        failures.push_back(record.name + ": " + core::error_user_message(outcome.error()));
      }
    }
    // Failed records advance the progress too: three records with two failures still end at 3 of
    // 3.
    task.advance(1);
  }
  // Told once more because failed jobs may have removed instances since the notice that followed
  // their creation.
  game::notify_changed(game);
  if (failures.empty()) return {};
  std::string detail;
  // One line for each failure with no line break at the end, as in "Beta: ..." followed by "Gamma:
  // ...".
  for (const std::string& line : failures) detail += (detail.empty() ? "" : "\n") + line;
  const auto count = static_cast<std::int64_t>(failures.size());
  const std::string english =
      count == 1 ? "An instance couldn't be imported." : fmt::format("{} instances couldn't be imported.", count);
  return core::fail(core::CoreError::area("import_failed", english, {{"count", count}}, std::move(detail)));
}

}  // namespace varu::content
