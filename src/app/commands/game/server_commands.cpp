#include "app/commands/game/server_commands.h"

#include <algorithm>

#include "app/app_events.h"
#include "app/commands/command_call.h"
#include "app/commands/dispatcher.h"
#include "app/core_state.h"
#include "core/json/record.h"
#include "core/util/fs.h"
#include "core/util/server_key.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/server_time/server_time_store.h"
#include "game/state/game.h"
#include "game/sync/server_list.h"
#include "online/server_address.h"
#include "online/servers_dat.h"

namespace varu::app {

namespace {

namespace json = core::json;
using game::LauncherServer;

constexpr std::size_t kMaxNameChars = 64;

// The trimmed name, or `fallback` when that is empty, at most 64 characters.
std::string entry_name(std::string_view name, std::string_view fallback) {
  std::string_view n = core::trim_unicode(name);
  if (n.empty()) n = fallback;
  return std::string(core::utf8_first_chars(n, kMaxNameChars));
}

bool same_key(const LauncherServer& s, const std::string& key) { return core::server_address_key(s.address) == key; }

json::Read<NewServer> read_new_server(const json::Value& v) {
  NewServer s;
  VARU_TRY_VOID(json::read_record(v, {.name = "NewServer"},
                                  {json::required("name", s.name), json::required("address", s.address),
                                   json::field("instanceId", s.instance_id)}));
  return s;
}

json::Read<ServerPatch> read_server_patch(const json::Value& v) {
  ServerPatch p;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "ServerPatch"},
      {json::field("name", p.name), json::field("address", p.address),
       json::custom("instanceId", [&p](const json::Value& id) -> json::ReadStatus {
         p.instance_id = VARU_TRY(json::read_as<std::optional<std::string>>(id));
         return {};
       })}));
  return p;
}

CommandOutput list_answer(const std::vector<LauncherServer>& servers) {
  return answer_json(game::write_launcher_servers(servers));
}

// The read-modify-write of every change: under the list's lock, load,
// `change`, save, and only after a successful save the event.
template <class F>
CommandOutput change_servers(CommandCall& call, F&& change) {
  auto core = VARU_TRY(call.state<CoreState>("core"));
  auto state = VARU_TRY(call.state<game::ServersState>("servers"));
  auto guard = state->lock.lock(core::async::Until::forever());
  auto servers = game::load_servers(core->root());
  if (!servers) return command_failed(servers.error());
  if (core::Status changed = change(*servers); !changed) return command_failed(changed.error());
  if (auto saved = game::save_servers(core->root(), *servers); !saved) return command_failed(saved.error());
  emit_servers_changed(call.app(), *servers);
  return list_answer(*servers);
}

core::Status write_instance_servers_dat(const std::filesystem::path& game_dir,
                                        const std::vector<online::ServersDatEntry>& entries) {
  auto bytes = VARU_TRY(online::servers_dat_bytes(entries));
  std::error_code ec;
  std::filesystem::create_directories(game_dir, ec);
  if (ec) return core::fail(core::CoreError::io(game_dir, ec));
  return core::write_atomic(game_dir / "servers.dat", bytes);
}

// Puts the stored entry into the instance: the shared list when settings
// sync carries the instance's servers, else its own `servers.dat`, unless
// that already lists the server.
core::Status add_to_instance(game::Game& game, const std::string& id, const LauncherServer& entry) {
  auto config = VARU_TRY(game::load(game, id));
  {
    auto guard = game.settings_sync_lock().lock(core::async::Until::forever());
    if (VARU_TRY(game::sync::add_synced_server(game.paths(), id, config, entry.name, entry.address)))
      return {};
  }
  const auto game_dir = game::instance_game_dir(game.paths(), id);
  auto entries = VARU_TRY(online::instance_servers_dat(game_dir));
  const std::string key = core::server_address_key(entry.address);
  if (std::any_of(entries.begin(), entries.end(),
                  [&](const online::ServersDatEntry& e) { return core::server_address_key(e.ip) == key; }))
    return {};
  entries.push_back(online::ServersDatEntry{.name = entry.name, .ip = entry.address});
  return write_instance_servers_dat(game_dir, entries);
}

}  // namespace

core::Result<std::string> check_server_address(std::string_view address) {
  const std::string_view trimmed = core::trim_unicode(address);
  if (!online::parse_server_address(trimmed))
    return core::fail(core::CoreError::area("server_address_invalid", "This isn't a server address."));
  return std::string(trimmed);
}

core::Result<LauncherServer> upsert_server(std::vector<LauncherServer>& servers, const NewServer& server) {
  std::string address = VARU_TRY(check_server_address(server.address));
  const std::string key = core::server_address_key(address);
  LauncherServer entry;
  // Only the first match is replaced; a hand-written twin stays.
  if (auto it = std::find_if(servers.begin(), servers.end(), [&](const LauncherServer& s) { return same_key(s, key); });
      it != servers.end()) {
    entry.added_at = std::move(it->added_at);
    entry.last_joined_at = std::move(it->last_joined_at);
    servers.erase(it);
  } else {
    entry.added_at = core::now_rfc3339();
  }
  entry.name = entry_name(server.name, address);
  if (server.instance_id && !server.instance_id->empty()) entry.instance_id = server.instance_id;
  entry.address = std::move(address);
  servers.push_back(entry);
  return entry;
}

core::Status update_server(std::vector<LauncherServer>& servers, std::string_view address, const ServerPatch& patch) {
  const std::string key = core::server_address_key(address);
  std::optional<std::string> new_address;
  if (patch.address) {
    new_address = VARU_TRY(check_server_address(*patch.address));
    const std::string new_key = core::server_address_key(*new_address);
    if (new_key != key &&
        std::any_of(servers.begin(), servers.end(), [&](const LauncherServer& s) { return same_key(s, new_key); }))
      return core::fail(core::CoreError::area("server_exists", "This server is already in the list."));
  }
  auto it = std::find_if(servers.begin(), servers.end(), [&](const LauncherServer& s) { return same_key(s, key); });
  if (it == servers.end()) return core::fail(core::CoreError::not_found("This server"));
  if (new_address) it->address = std::move(*new_address);
  if (patch.name) it->name = entry_name(*patch.name, it->address);
  if (patch.instance_id) {
    const auto& id = *patch.instance_id;
    if (id && !id->empty())
      it->instance_id = *id;
    else
      it->instance_id.reset();
  }
  return {};
}

void add_server_commands(CommandTable& table) {
  table.add("server_list", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto core = VARU_TRY(call.state<CoreState>("core"));
    auto state = VARU_TRY(call.state<game::ServersState>("servers"));
    auto guard = state->lock.lock(core::async::Until::forever());
    auto servers = game::load_servers(core->root());
    guard->unlock();
    return answer_result(servers, game::write_launcher_servers);
  });

  table.add("server_add", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto server = VARU_TRY(call.record("server", read_new_server));
    auto add_to = VARU_TRY(call.optional_arg<bool>("addToInstance")).value_or(false);
    auto game = VARU_TRY(call.state<game::Game>("game"));
    // The instance is checked before anything changes: a running game would
    // write its own list over ours when it ends.
    std::optional<std::string> instance;
    if (add_to && server.instance_id) {
      if (game->is_busy(*server.instance_id))
        return command_failed(core::CoreError::area("server_add_game_running",
                                                    "Close the game to add this server to its list."));
      auto summary = game::summary(*game, *server.instance_id);
      if (!summary) return command_failed(summary.error());
      instance = summary->id;
    }
    std::optional<LauncherServer> stored;
    auto answer = change_servers(call, [&](std::vector<LauncherServer>& servers) -> core::Status {
      stored = VARU_TRY(upsert_server(servers, server));
      return {};
    });
    if (!answer || !instance) return answer;
    if (auto added = add_to_instance(*game, *instance, *stored); !added) return command_failed(added.error());
    return answer;
  });

  table.add("server_remove", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto address = VARU_TRY(call.arg<std::string>("address"));
    const std::string key = core::server_address_key(address);
    return change_servers(call, [&](std::vector<LauncherServer>& servers) -> core::Status {
      std::erase_if(servers, [&](const LauncherServer& s) { return same_key(s, key); });
      return {};
    });
  });

  table.add("server_update", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto address = VARU_TRY(call.arg<std::string>("address"));
    auto patch = VARU_TRY(call.record("patch", read_server_patch));
    return change_servers(call, [&](std::vector<LauncherServer>& servers) {
      return update_server(servers, address, patch);
    });
  });

  // Time played per server, from the store the game keeps in memory.
  table.add("server_time_list", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto addresses = VARU_TRY(call.optional_arg<std::vector<std::string>>("addresses"));
    auto game = VARU_TRY(call.state<game::Game>("game"));
    return answer_json(game::server_time::entries_json(game->server_time()->entries_for(addresses)));
  });

  table.add("server_time_get", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto address = VARU_TRY(call.arg<std::string>("address"));
    auto game = VARU_TRY(call.state<game::Game>("game"));
    const auto entries = game->server_time()->entries_for(std::vector<std::string>{address});
    if (entries.empty()) return answer_null();
    return answer_json(game::server_time::entries_json(entries).front());
  });
}

}  // namespace varu::app
