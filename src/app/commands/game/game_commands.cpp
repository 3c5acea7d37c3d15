#include "app/commands/game/game_commands.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/commands/command_call.h"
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

CommandOutput summary_answer(const core::Result<game::InstanceSummary>& summary) {
  return answer_result(summary, [](const game::InstanceSummary& s) { return game::summary_json(s); });
}

}  // namespace

void register_game_commands(CommandTable& table) {
  table.add("instance_list", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto game = VARU_TRY(call.state<game::Game>());
    return answer_result(game::list(*game), game::summaries_json);
  });

  table.add("instance_get", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto game = VARU_TRY(call.state<game::Game>());
    return summary_answer(game::summary(*game, id));
  });

  table.add("instance_create", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto spec = VARU_TRY(call.record("spec", game::read_create_instance));
    auto game = VARU_TRY(call.state<game::Game>());
    auto services = VARU_TRY(call.state<GameServices>());
    auto made = game::create_instance(game, install_services(services), spec);
    if (made)
      track_usage_event_loader(call.app(), made->config.gameVersion, game::loader_name(made->config.loader.kind));
    return summary_answer(made);
  });

  table.add("pack_optimized", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto game_version = VARU_TRY(call.optional_arg<std::string>("gameVersion"));
    return answer_json(content::current_pack_optimized_json(game_version));
  });

  table.add("instance_create_optimized", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto spec = VARU_TRY(call.record("spec", content::read_optimized_spec));
    return answer_result(content::create_optimized_instance(optimized_services(call.app()), spec),
                         content::created_optimized_json);
  });

  table.add("instance_pack_update", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    return answer_result(content::instance_pack_update(optimized_services(call.app()), id),
                         [](const core::TaskRecord& task) { return core::write_task_record_json(task); });
  });

  table.add("instance_pack_report", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    return answer_result(content::pack_outcome(optimized_services(call.app()), id),
                         [](const nlohmann::ordered_json& outcome) { return outcome; });
  });

  table.add("instance_update", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto patch = VARU_TRY(call.form("patch", game::read_instance_patch));
    auto game = VARU_TRY(call.state<game::Game>());
    return summary_answer(game::update_instance(game, id, patch));
  });

  table.add("instance_duplicate", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto source_id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto new_name = VARU_TRY(call.arg<std::string>("name"));
    auto game = VARU_TRY(call.state<game::Game>());
    return summary_answer(game::duplicate_instance(game, source_id, new_name));
  });

  table.add("instance_delete", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto game = VARU_TRY(call.state<game::Game>());
    return answer_status(game::delete_instance(game, id));
  });

  table.add("instance_repair", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto game = VARU_TRY(call.state<game::Game>());
    auto services = VARU_TRY(call.state<GameServices>());
    auto started = game::start_install_task(game, install_services(services), id, true);
    return answer_json(core::write_task_record_json(core::snapshot(*started.entry.task)));
  });

  table.add("versions_list", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto game = VARU_TRY(call.state<game::Game>());
    return answer_result(game::versions_list(*game), [](const ordered_json& list) { return list; });
  });

  table.add("java_list", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto services = VARU_TRY(call.state<GameServices>());
    const core::Paths paths{services->core->root()};
    auto text = game::java::java_list_json(game::java::java_list(paths, *services->probes));
    if (!text) return command_failed(text.error());
    return *text;
  });

  table.add("loader_versions", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto loader_name = VARU_TRY(call.record("loader", [](const json::Value& v) -> json::Read<game::Loader> {
      auto i = VARU_TRY(json::read_variant(v, {"vanilla", "fabric", "quilt", "neoforge", "forge"}));
      return static_cast<game::Loader>(i);
    }));
    auto game_version = VARU_TRY(call.arg<std::string>("gameVersion"));
    auto services = VARU_TRY(call.state<GameServices>());
    if (auto ok = game::validate_version_id(game_version); !ok) return command_failed(ok.error());
    auto versions = game::loader_versions_for(game::LoaderSources::from(services->core->http(), services->endpoints),
                                              game_version, loader_name);
    return answer_result(versions, game::loader_versions_json);
  });

  table.add("instance_logs", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto game = VARU_TRY(call.state<game::Game>());
    if (auto loaded = game::load(*game, id); !loaded) return command_failed(loaded.error());
    const core::Paths paths = game->paths();
    return answer_result(game::log_files::list_logs(paths, id), game::log_files::log_files_json);
  });

  table.add("instance_log_read", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto file = VARU_TRY(call.arg<std::string>("file"));
    auto game = VARU_TRY(call.state<game::Game>());
    auto text = game::log_files::read_console_log(*game, id, file);
    return answer_result(text, [](const std::string& t) { return ordered_json(t); });
  });

  table.add("launch", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto options = VARU_TRY(call.record("options", game::launch::read_launch_options));
    auto play = VARU_TRY(call.state<PlayEntry>());
    return answer_status(play->play(id, options));
  });

  table.add("stop", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto game = VARU_TRY(call.state<game::Game>());
    game::launch::stop(*game, id);
    return answer_null();
  });

  table.add("instance_screenshots", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto game = VARU_TRY(call.state<game::Game>());
    if (auto loaded = game::load(*game, id); !loaded) return command_failed(loaded.error());
    const auto folder = game::screenshot_folder(game->paths(), id);
    return answer_json(game::screenshots_json(game::list_screenshots(folder)));
  });
  add_world_commands(table);
  add_watch_commands(table);
  add_screenshot_commands(table);
  add_boost_commands(table);
  add_server_commands(table);
  add_sync_commands(table);
}

}  // namespace varu::app
