/*
 * Reads, starts and changes the shared settings sync store for the front end. A patch arrives as
 * JSON, is read into records of optionals, merged over the stored config and written back; a start
 * may take its settings from one loaded instance. Start and update hold the game's settings sync
 * lock from before their work until the status is read, while the status command reads without it.
 * An error at any step is answered in place of the status.
 */
#include "app/commands/game/sync_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "game/instance/instance_ops.h"
#include "game/state/game.h"
#include "game/sync/start_sync.h"
#include "game/sync/sync_config.h"
#include "game/sync/sync_readers.h"

namespace varu::app {

namespace {

namespace json = core::json;

json::Read<SyncCategoriesPatch> read_categories(const json::Value& v) {
  SyncCategoriesPatch p;
  VARU_TRY_VOID(json::read_record(v, {.name = "CategoriesPatch"},
                                  {json::field("options", p.options), json::field("servers", p.servers),
                                   json::field("commandHistory", p.command_history),
                                   json::field("hotbars", p.hotbars)}));
  return p;
}

json::Read<SyncGroupsPatch> read_groups(const json::Value& v) {
  SyncGroupsPatch p;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "GroupsPatch"},
      {json::field("video", p.video), json::field("controls", p.controls), json::field("audio", p.audio),
       json::field("accessibility", p.accessibility), json::field("chat", p.chat), json::field("other", p.other)}));
  return p;
}

// A nested patch: null is absent.
template <class T>
json::Field nested(std::string_view key, std::optional<T>& out, json::Read<T> (*read)(const json::Value&)) {
  // The lambda keeps a reference to `out`, so the record being filled must outlive the field.
  // `read_sync_patch` builds and uses its fields in one statement, which keeps that true.
  return json::custom(key, [&out, read](const json::Value& v) -> json::ReadStatus {
    if (v.is_null()) return {};
    // A failed inner read returns its error before the assignment, so `out` stays unset and the
    // whole patch is refused.
    out = VARU_TRY(read(v));
    return {};
  });
}

// Tests whether a value is present, not whether it is true: a present `false` is written, an empty
// optional leaves the flag alone.
void set(bool& flag, const std::optional<bool>& value) {
  if (value) flag = *value;
}

// Merges in place. For example `{"categories":{"hotbars":false}}` turns hotbars off and leaves the
// other categories, the groups, `enabled` and `decided` as they were.
void apply_patch(game::sync::SyncConfig& config, const SyncPatch& patch) {
  if (patch.enabled) {
    config.enabled = *patch.enabled;
    // Turning sync off is a decision too, so `false` sets this just as `true` does. A patch
    // without `enabled` leaves an undecided config undecided.
    config.decided = true;
  }
  if (const auto& c = patch.categories) {
    set(config.categories.options, c->options);
    set(config.categories.servers, c->servers);
    set(config.categories.command_history, c->command_history);
    set(config.categories.hotbars, c->hotbars);
  }
  if (const auto& g = patch.groups) {
    set(config.groups.video, g->video);
    set(config.groups.controls, g->controls);
    set(config.groups.audio, g->audio);
    set(config.groups.accessibility, g->accessibility);
    set(config.groups.chat, g->chat);
    set(config.groups.other, g->other);
  }
}

CommandOutput status_answer(const core::Result<game::sync::SyncStatus>& status) {
  return answer_result(status, game::sync::sync_status_json);
}

// An empty `source` starts from an empty store. If the start fails, its error is returned and no
// status is read.
core::Result<game::sync::SyncStatus> start_and_read(const core::Paths& paths,
                                              const std::optional<game::sync::SyncStartSource>& source) {
  VARU_TRY_VOID(game::sync::start_sync(paths, source));
  return game::sync::read_sync_status(paths);
}

// A read, merge and write that needs the caller to hold the settings sync lock; otherwise two
// updates could read the same config and the later write would lose the earlier change. It writes
// even when the patch sets nothing.
core::Result<game::sync::SyncStatus> patch_and_read(const core::Paths& paths, const SyncPatch& patch) {
  auto config = VARU_TRY(game::sync::read_sync_config(paths));
  apply_patch(config, patch);
  VARU_TRY_VOID(game::sync::write_sync_config(paths, config));
  return game::sync::read_sync_status(paths);
}

}  // namespace

json::Read<SyncPatch> read_sync_patch(const json::Value& v) {
  SyncPatch p;
  // The array form follows the order of this list, so moving a field changes what an array patch
  // means.
  VARU_TRY_VOID(json::read_record(v, {.name = "SyncPatch"},
                                  {json::field("enabled", p.enabled), nested("categories", p.categories, read_categories),
                                   nested("groups", p.groups, read_groups)}));
  return p;
}

namespace {

CommandOutput sync_status_command(CommandCall& call) {
  auto game = VARU_TRY(call.state<game::Game>());
  const core::Paths& paths = game->paths();
  return status_answer(game::sync::read_sync_status(paths));
}

struct SyncStartArgs {
  std::optional<std::string> instance_id;
};
constexpr auto kSyncStartParams =
    core::json::param_list<SyncStartArgs>(core::json::optional_param<&SyncStartArgs::instance_id>("instanceId"));

CommandOutput sync_start_command(CommandCall& call, const SyncStartArgs& args) {
  auto id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  std::optional<game::sync::SyncStartSource> source;
  // The guards come before the lock; a refusal leaves the store alone.
  if (id) {
    // Loading comes first, so an unknown id gets the load error even when it starts with
    // `dev-clients-`.
    auto config = game::load(*game, *id);
    if (!config) return command_failed(config.error());
    // Either sign is enough: the id prefix, or the exact group name `Dev` on an instance with some
    // other id.
    if (id->starts_with("dev-clients-") || config->group == "Dev")
      return command_failed(core::CoreError::area("sync_test_client", "Test clients keep their own settings."));
    if (game->instance_task(*id))
      return command_failed(
          core::CoreError::area("instance_busy", "This instance is being set up. Try again once it's ready."));
    source = game::sync::SyncStartSource{.id = *id, .instance = std::move(*config)};
  }
  // Waits without a time limit. The guard lives to the end of the function, so the start and the
  // status read both happen under it.
  auto guard = game->settings_sync_lock().lock(core::async::Until::forever());
  const core::Paths& paths = game->paths();
  return status_answer(start_and_read(paths, source));
}

struct SyncUpdateArgs {
  ReadValue<read_sync_patch> patch;
};
constexpr auto kSyncUpdateParams =
    core::json::param_list<SyncUpdateArgs>(read_param<&SyncUpdateArgs::patch, read_sync_patch>("patch"));

CommandOutput sync_update_command(CommandCall& call, const SyncUpdateArgs& args) {
  auto patch = args.patch;
  auto game = VARU_TRY(call.state<game::Game>());
  // Taken before the config is read, so that no other holder of the lock can write between this
  // update's read and its write.
  auto guard = game->settings_sync_lock().lock(core::async::Until::forever());
  const core::Paths& paths = game->paths();
  return status_answer(patch_and_read(paths, patch));
}

}  // namespace

void add_sync_commands(CommandTable& table) {
  table.add("sync_status", RunMode::Task, sync_status_command);
  table.add("sync_start", RunMode::Task, kSyncStartParams, sync_start_command);
  table.add("sync_update", RunMode::Task, kSyncUpdateParams, sync_update_command);
}

}  // namespace varu::app
