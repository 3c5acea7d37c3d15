/*
 * Connects the instance commands to the game and content layers. A handler gets its arguments
 * already read through a parameter list, fetches the shared state it needs from the call, runs one
 * operation and turns the result into JSON or a failure. State that isn't registered ends the
 * handler early through VARU_TRY. Long work such as a repair or a pack update answers with a task
 * record and goes on after the command has returned. The registration at the end ties names,
 * parameter lists and handlers together.
 */
#include "app/commands/game/game_commands.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "app/commands/game/boost_commands.h"
#include "app/commands/game/screenshot_commands.h"
#include "app/commands/game/server_commands.h"
#include "app/commands/game/sync_commands.h"
#include "app/commands/game/watch_commands.h"
#include "app/commands/game/worlds.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "app/optimized_services.h"
#include "app/play/play_entry.h"
#include "app/usage_events.h"
#include "content/pack/optimized.h"
#include "content/util/codecs.h"
#include "core/task.h"
#include "game/install/game_files.h"
#include "game/install/install_task.h"
#include "game/install/loader_versions.h"
#include "game/instance/instance_create.h"
#include "game/instance/instance_ops.h"
#include "game/instance/log_files.h"
#include "game/instance/screenshots.h"
#include "game/java/discovery.h"
#include "game/launch/launch.h"
#include "game/launch/launch_options.h"
#include "game/loaders/loader_sources.h"
#include "game/state/game.h"
#include "game/state/version_list.h"

namespace varu::app {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

// Shared by the commands that end in one instance's record, so get, create, duplicate and update
// answer in the same form.
CommandOutput summary_answer(const core::Result<game::InstanceSummary>& summary) {
  return answer_result(summary, [](const game::InstanceSummary& s) { return game::summary_json(s); });
}

CommandOutput instance_list_command(CommandCall& call) {
  auto game = VARU_TRY(call.state<game::Game>());
  return answer_result(game::list(*game), game::summaries_json);
}

CommandOutput instance_get_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  return summary_answer(game::summary(*game, id));
}

// The version may be left out, and the empty optional is then passed on as it is.
struct PackOptimizedArgs {
  std::optional<std::string> game_version;
};
constexpr auto kPackOptimizedParams = core::json::param_list<PackOptimizedArgs>(
    core::json::optional_param<&PackOptimizedArgs::game_version>("gameVersion"));

// The call isn't used: this answer depends on the argument alone and needs no registered state.
CommandOutput pack_optimized_command(CommandCall&, const PackOptimizedArgs& args) {
  auto game_version = args.game_version;
  return answer_json(content::current_pack_optimized_json(game_version));
}

// The services are gathered from the app here, not looked up with VARU_TRY, so there is no early
// exit in this handler; a failure comes out of the pack update's own result.
CommandOutput instance_pack_update_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  return answer_result(content::instance_pack_update(optimized_services(call.app()), id),
                       [](const core::TaskRecord& task) { return core::write_task_record_json(task); });
}

CommandOutput instance_pack_report_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  return answer_result(content::pack_outcome(optimized_services(call.app()), id),
                       [](const nlohmann::ordered_json& outcome) { return outcome; });
}

struct InstanceDuplicateArgs {
  std::string instance_id;
  std::string name;
};
constexpr auto kInstanceDuplicateParams = core::json::param_list<InstanceDuplicateArgs>(
    core::json::required_param<&InstanceDuplicateArgs::instance_id>("instanceId"),
    core::json::required_param<&InstanceDuplicateArgs::name>("name"));

// The game goes on as the shared pointer, not as `*game` as in the commands that only read. Source
// id and new name aren't checked here: an unknown source or an empty name comes back as the
// operation's error.
CommandOutput instance_duplicate_command(CommandCall& call, const InstanceDuplicateArgs& args) {
  auto source_id = args.instance_id;
  auto new_name = args.name;
  auto game = VARU_TRY(call.state<game::Game>());
  return summary_answer(game::duplicate_instance(game, source_id, new_name));
}

CommandOutput instance_delete_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  // Deleting has no value to answer, so success is null. An instance that is running is refused
  // with `instance_running` and its folder stays.
  return answer_status(game::delete_instance(game, id));
}

// The id isn't checked here. An unknown one still gets a task record as its answer, and the
// failure shows later in that task's state.
CommandOutput instance_repair_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  auto services = VARU_TRY(call.state<GameServices>());
  auto started = game::start_install_task(game, install_services(services), id, true);
  // The answer is a snapshot of the task at this moment. The task may still be running, so callers
  // have to follow its later states by its id.
  return answer_json(core::write_task_record_json(core::snapshot(*started.entry.task)));
}

CommandOutput versions_list_command(CommandCall& call) {
  auto game = VARU_TRY(call.state<game::Game>());
  // The list comes from the game state. Without a fetched manifest the answer is a `not_found`
  // error, not an empty list.
  return answer_result(game::versions_list(*game), [](const ordered_json& list) { return list; });
}

CommandOutput java_list_command(CommandCall& call) {
  auto services = VARU_TRY(call.state<GameServices>());
  // The paths are made from the core's root, so this command works from the services alone and
  // doesn't need the game state.
  const core::Paths paths{services->core->root()};
  auto text = game::java::java_list_json(game::java::java_list(paths, *services->probes));
  if (!text) return command_failed(text.error());
  // The text is JSON already, and a string returned from a handler is the finished answer, so it
  // must not be encoded again.
  return *text;
}

CommandOutput instance_logs_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  // The listing gets only the paths and the id, so the instance is loaded first: an unknown id
  // fails with `instance_not_found`, while a known one without logs answers an empty list.
  if (auto loaded = game::load(*game, id); !loaded) return command_failed(loaded.error());
  const core::Paths paths = game->paths();
  return answer_result(game::log_files::list_logs(paths, id), game::log_files::log_files_json);
}

struct InstanceLogReadArgs {
  std::string instance_id;
  std::string file;
};
constexpr auto kInstanceLogReadParams = core::json::param_list<InstanceLogReadArgs>(
    core::json::required_param<&InstanceLogReadArgs::instance_id>("instanceId"),
    core::json::required_param<&InstanceLogReadArgs::file>("file"));

// Unlike the log list, this doesn't load the instance first, so an unknown instance shows up as a
// missing file (`not_found`). The file name is judged by the log reader, which refuses names
// outside the log places.
CommandOutput instance_log_read_command(CommandCall& call, const InstanceLogReadArgs& args) {
  auto id = args.instance_id;
  auto file = args.file;
  auto game = VARU_TRY(call.state<game::Game>());
  auto text = game::log_files::read_console_log(*game, id, file);
  // Wrapped as a JSON value so that the log is answered as a quoted, escaped string and not taken
  // for JSON text itself.
  return answer_result(text, [](const std::string& t) { return ordered_json(t); });
}

CommandOutput stop_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  // Nothing is reported back: an idle or unknown instance answers null just as a running one does.
  game::launch::stop(*game, id);
  return answer_null();
}

CommandOutput instance_screenshots_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  // Checked first for the same reason as in the log list: the folder path is built from the id
  // alone and says nothing about whether the instance exists.
  if (auto loaded = game::load(*game, id); !loaded) return command_failed(loaded.error());
  const auto folder = game::screenshot_folder(game->paths(), id);
  return answer_json(game::screenshots_json(game::list_screenshots(folder)));
}

// The spec is read while the arguments are, so one of the wrong form, such as an unknown loader
// kind, is refused before the handler runs. Rules on the content, such as a blank name, are left
// to the creation itself.
struct InstanceCreateArgs {
  ReadValue<game::read_create_instance> spec;
};
constexpr auto kInstanceCreateParams = core::json::param_list<InstanceCreateArgs>(
    read_param<&InstanceCreateArgs::spec, game::read_create_instance>("spec"));

CommandOutput instance_create_command(CommandCall& call, const InstanceCreateArgs& args) {
  auto spec = args.spec;
  auto game = VARU_TRY(call.state<game::Game>());
  // Both lookups come before the creation, so a missing service fails the command before an
  // instance is made.
  auto services = VARU_TRY(call.state<GameServices>());
  auto made = game::create_instance(game, install_services(services), spec);
  // Counted only when the instance was made; a failed result holds no config to read the version
  // and loader from.
  if (made) track_usage_event_loader(call.app(), made->config.game_version, game::loader_name(made->config.loader.kind));
  return summary_answer(made);
}

struct InstanceCreateOptimizedArgs {
  ReadValue<content::read_optimized_spec> spec;
};
constexpr auto kInstanceCreateOptimizedParams = core::json::param_list<InstanceCreateOptimizedArgs>(
    read_param<&InstanceCreateOptimizedArgs::spec, content::read_optimized_spec>("spec"));

// The whole work, including the choice of pack, is left to the content layer; this handler only
// passes on the spec and the services.
CommandOutput instance_create_optimized_command(CommandCall& call, const InstanceCreateOptimizedArgs& args) {
  auto spec = args.spec;
  return answer_result(content::create_optimized_instance(optimized_services(call.app()), spec),
                       content::created_optimized_json);
}

// The options have to be given even when there is nothing to set: an empty object is accepted, but
// a missing or null one is refused.
struct LaunchArgs {
  std::string instance_id;
  ReadValue<game::launch::read_launch_options> options;
};
constexpr auto kLaunchParams =
    core::json::param_list<LaunchArgs>(core::json::required_param<&LaunchArgs::instance_id>("instanceId"),
                                       read_param<&LaunchArgs::options, game::launch::read_launch_options>("options"));

CommandOutput launch_command(CommandCall& call, const LaunchArgs& args) {
  auto id = args.instance_id;
  auto options = args.options;
  // Looked up as the interface, so whatever play entry the app has registered under that type
  // handles the launch.
  auto play = VARU_TRY(call.state<PlayEntry>());
  return answer_status(play->play(id, options));
}

// The patch stays raw JSON here because reading it needs the call, which names the failing field
// in the error.
struct InstanceUpdateArgs {
  std::string instance_id;
  json::Value patch;
};
// The patch is what the user typed into the instance's settings: read as a
// form, so a field that can't be read is named beside it.
constexpr auto kInstanceUpdateParams =
    json::param_list<InstanceUpdateArgs>(json::required_param<&InstanceUpdateArgs::instance_id>("instanceId"),
                                         read_param<&InstanceUpdateArgs::patch, any_value>("patch"));

CommandOutput instance_update_command(CommandCall& call, const InstanceUpdateArgs& args) {
  // Read before the game is looked up, so a bad value changes nothing. For example, a resolution
  // width of -5 fails with `invalid_argument` and the field `patch.settings.resolution.width`.
  auto patch = VARU_TRY(call.form_value("patch", args.patch, game::read_instance_patch));
  auto game = VARU_TRY(call.state<game::Game>());
  return summary_answer(game::update_instance(game, args.instance_id, patch));
}

// The loader name has to match one of the known names exactly: `fabric` is read, `Fabric` is
// refused.
struct LoaderVersionsArgs {
  game::Loader loader = game::Loader::Vanilla;
  std::string game_version;
};
constexpr auto kLoaderVersionsParams =
    json::param_list<LoaderVersionsArgs>(read_param<&LoaderVersionsArgs::loader, content::read_loader>(
                                             "loader", json::ParamKind::Choice, game::kLoaderNames),
                                         json::required_param<&LoaderVersionsArgs::game_version>("gameVersion"));

CommandOutput loader_versions_command(CommandCall& call, const LoaderVersionsArgs& args) {
  auto services = VARU_TRY(call.state<GameServices>());
  // The version is checked ahead of the lookup and for any loader, so `a/b` or ` 1.21` fails with
  // `invalid_input` and no request is made. A valid version with the vanilla loader gives an empty
  // list.
  if (auto ok = game::validate_version_id(args.game_version); !ok) return command_failed(ok.error());
  auto versions = game::loader_versions_for(game::LoaderSources::from(services->core->http(), services->endpoints),
                                            args.game_version, args.loader);
  return answer_result(versions, game::loader_versions_json);
}

}  // namespace

// A parameter list must be the one built for the argument struct its handler takes; handlers
// without arguments are added without a list. The names are what callers look commands up by, so
// renaming one breaks its callers. The rows of the neighbouring command groups are added at the
// end by their own functions.
void register_game_commands(CommandTable& table) {
  table.add("instance_list", RunMode::Task, instance_list_command);
  table.add("instance_get", RunMode::Task, kInstanceParams, instance_get_command);
  table.add("instance_create", RunMode::Task, kInstanceCreateParams, instance_create_command);
  table.add("pack_optimized", RunMode::Task, kPackOptimizedParams, pack_optimized_command);
  table.add("instance_create_optimized", RunMode::Task, kInstanceCreateOptimizedParams,
            instance_create_optimized_command);
  table.add("instance_pack_update", RunMode::Task, kInstanceParams, instance_pack_update_command);
  table.add("instance_pack_report", RunMode::Task, kInstanceParams, instance_pack_report_command);
  table.add("instance_update", RunMode::Task, kInstanceUpdateParams, instance_update_command);

  table.add("instance_duplicate", RunMode::Task, kInstanceDuplicateParams, instance_duplicate_command);
  table.add("instance_delete", RunMode::Task, kInstanceParams, instance_delete_command);
  table.add("instance_repair", RunMode::Task, kInstanceParams, instance_repair_command);
  table.add("versions_list", RunMode::Task, versions_list_command);
  table.add("java_list", RunMode::Task, java_list_command);
  table.add("loader_versions", RunMode::Task, kLoaderVersionsParams, loader_versions_command);

  table.add("instance_logs", RunMode::Task, kInstanceParams, instance_logs_command);
  table.add("instance_log_read", RunMode::Task, kInstanceLogReadParams, instance_log_read_command);
  table.add("launch", RunMode::Task, kLaunchParams, launch_command);
  table.add("stop", RunMode::Task, kInstanceParams, stop_command);
  table.add("instance_screenshots", RunMode::Task, kInstanceParams, instance_screenshots_command);
  add_world_commands(table);
  add_watch_commands(table);
  add_screenshot_commands(table);
  add_boost_commands(table);
  add_server_commands(table);
  add_sync_commands(table);
}

}  // namespace varu::app
