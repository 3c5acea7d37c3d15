#include "app/commands/app/storage.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_call.h"
#include "app/commands/dispatcher.h"
#include "core/json/record.h"
#include "core/log.h"
#include "game/instance/storage_clean.h"
#include "game/instance/storage_usage.h"

namespace varu::app {

namespace json = core::json;

void add_storage_commands(CommandTable& table) {
  table.add("storage_usage", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto game = VARU_TRY(call.state<game::Game>());
    const game::StorageUsage usage =
        game::storage_usage(game->paths().root, [&](std::string_view id) { return game->is_busy(id); });
    return answer_json(game::storage_usage_json(usage));
  });

  table.add("storage_clean", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto target = VARU_TRY(call.record("target", [](const json::Value& v) -> json::Read<game::CleanTarget> {
      auto i = VARU_TRY(json::read_variant(v, {"server_packs", "logs"}));
      return i == 0 ? game::CleanTarget::ServerPacks : game::CleanTarget::Logs;
    }));
    auto game = VARU_TRY(call.state<game::Game>());
    const game::RemovalTotals totals = game::storage_clean_instances(*game, target);
    core::log::info("varu_launcher_lib::commands::storage", "storage cleaned target={} files={} bytes={}",
                    target == game::CleanTarget::Logs ? "logs" : "server_packs", totals.files, totals.bytes);
    return answer_json(nlohmann::ordered_json{{"files", totals.files}, {"bytes", totals.bytes}});
  });
}

}  // namespace varu::app
