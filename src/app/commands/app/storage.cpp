/*
 * Two commands over the managed game state's data folder: one measures it, the other deletes one
 * kind of file from the instances. Both fetch that state first, so without it they answer an error
 * before touching the disk. For a clean-up, the target travels from the JSON argument through its
 * reader into the args struct, and the removal's totals become both the log line and the answer.
 */
#include "app/commands/app/storage.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "core/json/record.h"
#include "core/log.h"
#include "game/instance/storage_clean.h"
#include "game/instance/storage_usage.h"

namespace varu::app {

namespace json = core::json;

namespace {

CommandOutput storage_usage_command(CommandCall& call) {
  auto game = VARU_TRY(call.state<game::Game>());
  // The callback lets the measuring ask about each instance it meets: a busy one still counts in
  // the bytes but reports nothing as cleanable.
  const game::StorageUsage usage =
      game::storage_usage(game->paths().root, [&](std::string_view id) { return game->is_busy(id); });
  return answer_json(game::storage_usage_json(usage));
}

// Order matters: read_variant gives an index into this list, and read_clean_target takes 0 as
// ServerPacks and everything else as Logs. A name added here needs its own branch there, or it
// would clean logs.
constexpr std::string_view kCleanTargets[] = {"server_packs", "logs"};

json::Read<game::CleanTarget> read_clean_target(const json::Value& v) {
  auto i = VARU_TRY(json::read_variant(v, kCleanTargets));
  return i == 0 ? game::CleanTarget::ServerPacks : game::CleanTarget::Logs;
}

struct StorageCleanArgs {
  game::CleanTarget target = game::CleanTarget::Logs;
};
constexpr auto kStorageCleanParams = json::param_list<StorageCleanArgs>(
    read_param<&StorageCleanArgs::target, read_clean_target>("target", json::ParamKind::Choice, kCleanTargets));

CommandOutput storage_clean_command(CommandCall& call, const StorageCleanArgs& args) {
  auto game = VARU_TRY(call.state<game::Game>());
  const game::RemovalTotals totals = game::storage_clean_instances(*game, args.target);
  core::log::info("varu_launcher_lib::commands::storage", "storage cleaned target={} files={} bytes={}",
                  args.target == game::CleanTarget::Logs ? "logs" : "server_packs", totals.files, totals.bytes);
  return answer_json(storage_clean_json(totals));
}

}  // namespace

nlohmann::ordered_json storage_clean_json(const game::RemovalTotals& totals) {
  return nlohmann::ordered_json{{"files", totals.files}, {"bytes", totals.bytes}};
}

void add_storage_commands(CommandTable& table) {
  table.add("storage_usage", RunMode::Task, storage_usage_command);
  table.add("storage_clean", RunMode::Task, kStorageCleanParams, storage_clean_command);
}

}  // namespace varu::app
