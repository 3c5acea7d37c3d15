/*
 * Registers the commands that preview and make an instance's move to another game version or
 * loader. Both take the same arguments, gather them with the shared states into one call object
 * and run the same preparation, so a request that can't be prepared fails alike for either. The
 * preview then answers a plan built from the prepared inputs. The move hands those inputs to an
 * instance task and answers the task's record without waiting for the work to end.
 */
#include "app/commands/content/retarget_commands.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/command_result.h"
#include "app/commands/dispatcher.h"
#include "app/commands/content/retarget_undo_commands.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "content/pack/lock.h"
#include "content/retarget/plan.h"
#include "content/retarget/prepare.h"
#include "content/util/codecs.h"
#include "core/task.h"
#include "game/instance/instance_tasks.h"

namespace varu::app {

namespace {

// What both commands read: their states, then their arguments.
struct RetargetCall {
  std::shared_ptr<CoreState> core;
  std::shared_ptr<game::Game> game;
  std::shared_ptr<content::ModrinthClient> modrinth;
  std::shared_ptr<GameServices> services;
  std::string instance_id;
  std::string game_version;
  game::Loader loader = game::Loader::Vanilla;
  std::optional<std::string> loader_version;

  // The result holds the address of the endpoints in `services`, so it is usable only while the
  // GameServices live. The work of retarget_command captures `services` beside it, which keeps
  // that address valid after the command has answered.
  content::InstallServices install() const { return {modrinth, core->downloader(), &services->endpoints}; }
  core::Result<content::RetargetInputs> prepare() const {
    const auto sources = game::LoaderSources::from(services->core->http(), services->endpoints);
    return content::retarget_prepare(*game, sources, *services->probes, instance_id, game_version, loader,
                                     loader_version);
  }
};

// What both commands are given.
struct RetargetArgs {
  std::string instance_id;
  std::string game_version;
  game::Loader loader = game::Loader::Vanilla;
  std::optional<std::string> loader_version;
};
// A missing loaderVersion leaves the field empty, which is not an error. The loader goes through
// content::read_loader and must match a name exactly: "fabric" is read, "Fabric" is refused before
// a command runs.
constexpr auto kRetargetParams =
    core::json::param_list<RetargetArgs>(core::json::required_param<&RetargetArgs::instance_id>("instanceId"),
                                         core::json::required_param<&RetargetArgs::game_version>("gameVersion"),
                                         read_param<&RetargetArgs::loader, content::read_loader>(
                                             "loader", core::json::ParamKind::Choice, game::kLoaderNames),
                                         core::json::optional_param<&RetargetArgs::loader_version>("loaderVersion"));

std::expected<RetargetCall, CommandFailure> read_retarget_call(const CommandCall& call, const RetargetArgs& args) {
  RetargetCall c;
  c.core = VARU_TRY(call.state<CoreState>());
  c.game = VARU_TRY(call.state<game::Game>());
  c.modrinth = VARU_TRY(call.state<content::ModrinthClient>());
  c.services = VARU_TRY(call.state<GameServices>());
  c.instance_id = args.instance_id;
  c.game_version = args.game_version;
  c.loader = args.loader;
  c.loader_version = args.loader_version;
  return c;
}

// The plan isn't kept for the move: retarget_command prepares again from its own arguments, so the
// two can differ if the instance changed in between.
CommandOutput retarget_plan_command(CommandCall& call, const RetargetArgs& args) {
  const RetargetCall c = VARU_TRY(read_retarget_call(call, args));
  auto inputs = c.prepare();
  if (!inputs) return command_failed(inputs.error());
  return answer_result(content::content_retarget_plan(inputs->current, inputs->next, c.install(),
                                                      inputs->pack_project_ids, inputs->leaves_pack),
                       content::retarget_plan_json);
}

CommandOutput retarget_command(CommandCall& call, const RetargetArgs& args) {
  const RetargetCall c = VARU_TRY(read_retarget_call(call, args));
  auto inputs = c.prepare();
  // Failing here, before start_instance_task, gives the caller a command error and leaves no
  // failed task in the list.
  if (!inputs) return command_failed(inputs.error());

  // The task is the outermost holder of the instance's pack lock: a pack
  // apply or managed sync of the instance waits for the whole move.
  auto work = [game = c.game, services = c.services, install = c.install(),
               inputs = std::move(*inputs)](const game::InstanceTaskRun& run) -> core::Status {
    // A cancelled run ends the wait for the lock. `held` is a local of the work, so the lock stays
    // taken until retarget_apply has returned, on failure too.
    auto held = VARU_TRY(content::pack_lock(inputs.current.meta_dir, run.cancel()));
    return content::retarget_apply(inputs, game, *install_services(services), install, run.handle, held);
  };
  core::Phrase title{"retarget", {{"minecraft", c.game_version}}, "Moving to Minecraft " + c.game_version};
  // When the instance is busy, the entry is that of the running task, and the title and work made
  // here are dropped. A call for 1.21.1 during a move to 1.21 answers the first task's id.
  auto started = game::start_instance_task(c.game, c.instance_id, {"instance_retarget", std::move(title)},
                                           std::move(work));
  return answer_json(core::write_task_record_json(core::snapshot(*started.entry.task)));
}

}  // namespace

void add_retarget_commands(CommandTable& table) {
  table.add("instance_retarget_plan", RunMode::Task, kRetargetParams, retarget_plan_command);
  table.add("instance_retarget", RunMode::Task, kRetargetParams, retarget_command);
  add_retarget_undo_commands(table);
}

}  // namespace varu::app
