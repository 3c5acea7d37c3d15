/*
 * Answers whether an instance has a retarget undo snapshot, throws that snapshot away, or starts
 * the task that puts the old version back. Asking and discarding work on the instance's record
 * alone and answer null when there is nothing to do. A discard must name the snapshot by the value
 * it was reported with, so it can't hit a newer one. The undo checks its conditions first and then
 * runs as an instance task, whose record is the answer.
 */
#include "app/commands/content/retarget_undo_commands.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "content/content/open_target.h"
#include "content/retarget/undo.h"
#include "content/retarget/undo_apply.h"
#include "core/task.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_tasks.h"

namespace varu::app {

namespace {

namespace fs = std::filesystem;

// The content target of the instance's record, installed or not.
std::expected<content::ContentTarget, CommandFailure> target_of_record(const game::Game& game,
                                                                       const std::string& id) {
  auto config = game::load(game, id);
  if (!config) return command_failed(config.error());
  return content::content_target_for_instance(game.paths(), id, *config);
}

CommandOutput retarget_kept_command(CommandCall& call, const InstanceArgs& args) {
  auto core = VARU_TRY(call.state<CoreState>());
  auto game = VARU_TRY(call.state<game::Game>());
  const auto id = args.instance_id;
  const content::ContentTarget target = VARU_TRY(target_of_record(*game, id));
  const auto kept = content::retarget_undo_age(target);
  // No snapshot is a normal state, so the answer is null and not an error.
  if (!kept) return answer_null();
  return answer_json(content::retarget_kept_json(kept->first, kept->second));
}

struct InstanceRetargetDiscardArgs {
  std::string instance_id;
  std::string changed_at;
};
constexpr auto kInstanceRetargetDiscardParams = core::json::param_list<InstanceRetargetDiscardArgs>(
    core::json::required_param<&InstanceRetargetDiscardArgs::instance_id>("instanceId"),
    core::json::required_param<&InstanceRetargetDiscardArgs::changed_at>("changedAt"));

// Null is the answer for a removed snapshot as well as for one left in place, so a caller that
// must know asks instance_retarget_kept again.
CommandOutput retarget_discard_command(CommandCall& call, const InstanceRetargetDiscardArgs& args) {
  auto core = VARU_TRY(call.state<CoreState>());
  auto game = VARU_TRY(call.state<game::Game>());
  const auto id = args.instance_id;
  const auto changed_at = args.changed_at;
  const content::ContentTarget target = VARU_TRY(target_of_record(*game, id));
  const auto kept = content::retarget_undo_age(target);
  // If a later move has replaced the snapshot since the caller last asked, the values differ and
  // the new snapshot stays.
  if (!kept || kept->second != changed_at) return answer_null();
  // While a task of the instance runs (an undo renaming the snapshot's mods
  // back, a retarget writing a new snapshot) the snapshot may hold the only
  // copies of the mods: it stays.
  if (game->instance_task(id)) return answer_null();
  const fs::path folder = target.meta_dir / content::kRetargetUndoDir;
  std::error_code ec;
  // A folder that is already gone counts as success. On an error, part of its content may have
  // been removed already.
  fs::remove_all(folder, ec);
  if (ec) return command_failed(core::CoreError::io(folder, ec));
  return answer_null();
}

// The snapshot and running-game checks come before the task is started, so either refusal is a
// command error and leaves no task behind.
CommandOutput retarget_undo_command(CommandCall& call, const InstanceArgs& args) {
  auto core = VARU_TRY(call.state<CoreState>());
  auto game = VARU_TRY(call.state<game::Game>());
  const auto id = args.instance_id;
  const content::ContentTarget target = VARU_TRY(open_target(call, id));
  // Only the presence of a readable snapshot matters here; what was read is not passed on, and the
  // work gets just the game and the target.
  if (!content::retarget_undo_read(target))
    return command_failed(core::CoreError::area("nothing_to_undo", "There's no version change to undo."));
  if (game->running_game(id))
    return command_failed(
        core::CoreError::area("retarget_game_running", "Close the game before changing its version."));
  // Captures the shared game pointer and a copy of the target, as the work can outlive this call.
  auto work = [game, target](const game::InstanceTaskRun& run) { return content::retarget_undo_apply(game, target, run); };
  // The kind is the same as for the move itself; the title's code, "retargetUndo" against
  // "retarget", tells them apart. If the instance is busy, the record answered is that of the task
  // it already runs, and this undo isn't started.
  auto started = game::start_instance_task(
      game, id, {"instance_retarget", core::Phrase{"retargetUndo", {}, "Undoing the version change"}},
      std::move(work));
  return answer_json(core::write_task_record_json(core::snapshot(*started.entry.task)));
}

}  // namespace

// Called by add_retarget_commands, so the whole group comes with one registration. Discard has its
// own parameter list because it needs changedAt besides the instance id.
void add_retarget_undo_commands(CommandTable& table) {
  table.add("instance_retarget_kept", RunMode::Task, kInstanceParams, retarget_kept_command);
  table.add("instance_retarget_undo", RunMode::Task, kInstanceParams, retarget_undo_command);
  table.add("instance_retarget_discard", RunMode::Task, kInstanceRetargetDiscardParams, retarget_discard_command);
}

}  // namespace varu::app
