/*
 * Changes the launcher's saved server list and, on request, carries a new server over into an
 * instance's in-game list. Adding, updating and removing each hand game::change_servers a callback
 * that edits the list, and new addresses pass check_server_address inside that callback, before
 * the edit. Adding has two more steps around it: the instance is checked before the change, and
 * its game list is written after it through add_instance_server, which tries the shared synced
 * list first and falls back to the instance's own servers.dat.
 */
#include "online/launcher_servers.h"

#include <algorithm>

#include "core/util/fs.h"
#include "core/util/server_key.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/sync/server_list.h"
#include "online/server_address.h"
#include "online/servers_dat.h"

namespace varu::online {

namespace {

using game::LauncherServer;

core::Status write_instance_servers_dat(const std::filesystem::path& game_dir,
                                        const std::vector<ServersDatEntry>& entries) {
  // The entries are encoded before the disk is touched, so a list that can't be encoded leaves the
  // folder and the old file as they were.
  auto bytes = VARU_TRY(servers_dat_bytes(entries));
  std::error_code ec;
  // The folder may not exist yet; one that does is no error here.
  std::filesystem::create_directories(game_dir, ec);
  if (ec) return core::fail(core::CoreError::io(game_dir, ec));
  return core::write_atomic(game_dir / "servers.dat", bytes);
}

}  // namespace

core::Status add_instance_server(game::Game& game, const std::string& id, std::string_view name,
                                 std::string_view address) {
  auto config = VARU_TRY(game::load(game, id));
  {
    // The lock covers only the change to the shared list and is released at the end of this block,
    // before the instance's own file is read. The wait for it has no time limit.
    auto guard = game.settings_sync_lock().lock(core::async::Until::forever());
    // True means the shared list has taken care of the server, so servers.dat is left alone; false
    // leads on to the instance's own file.
    if (VARU_TRY(game::sync::add_synced_server(game.paths(), id, config, name, address))) return {};
  }
  const auto game_dir = game::instance_game_dir(game.paths(), id);
  auto entries = VARU_TRY(instance_servers_dat(game_dir));
  // Entries are compared by key rather than by their text, so another spelling with the same key
  // counts as the same server. The entry already there then keeps its name, and nothing is
  // written.
  const std::string key = core::server_address_key(address);
  if (std::any_of(entries.begin(), entries.end(),
                  [&](const ServersDatEntry& e) { return core::server_address_key(e.ip) == key; }))
    return {};
  entries.push_back(ServersDatEntry{.name = std::string(name), .ip = std::string(address)});
  return write_instance_servers_dat(game_dir, entries);
}

core::Result<std::string> check_server_address(std::string_view address) {
  const std::string_view trimmed = core::trim_unicode(address);
  // The parse is only a test: its result is dropped and the trimmed text is what callers store.
  if (!parse_server_address(trimmed))
    return core::fail(core::CoreError::area("server_address_invalid", "This isn't a server address."));
  return std::string(trimmed);
}

core::Result<std::vector<LauncherServer>> add_launcher_server(game::Game& game, game::ServersState& state,
                                                              const std::filesystem::path& data_dir,
                                                              game::NewServer server, bool add_to_instance,
                                                              const game::ServersChanged& changed) {
  // The instance is checked before anything changes: a running game would
  // write its own list over ours when it ends.
  std::optional<std::string> instance;
  if (add_to_instance && server.instance_id) {
    if (game.is_busy(*server.instance_id))
      return core::fail(
          core::CoreError::area("server_add_game_running", "Close the game to add this server to its list."));
    // Asking for the summary makes an unknown instance fail here, while the launcher's list is
    // still unchanged.
    instance = VARU_TRY(game::summary(game, *server.instance_id)).id;
  }
  // Filled inside the callback so that the entry as upsert_server left it, not the raw request,
  // goes on to the instance's list.
  std::optional<LauncherServer> stored;
  auto servers = VARU_TRY(game::change_servers(
      state, data_dir,
      [&](std::vector<LauncherServer>& list) -> core::Status {
        server.address = VARU_TRY(check_server_address(server.address));
        stored = game::upsert_server(list, server);
        return {};
      },
      changed));
  // The launcher's list has already been changed at this point, so an error from here doesn't undo
  // that; the caller gets the error in place of the list.
  if (instance) VARU_TRY_VOID(add_instance_server(game, *instance, stored->name, stored->address));
  return servers;
}

core::Result<std::vector<LauncherServer>> update_launcher_server(game::ServersState& state,
                                                                 const std::filesystem::path& data_dir,
                                                                 std::string_view address, game::ServerPatch patch,
                                                                 const game::ServersChanged& changed) {
  return game::change_servers(
      state, data_dir,
      [&](std::vector<LauncherServer>& list) -> core::Status {
        // Only a new address is checked and trimmed; the address that picks the entry is passed on
        // as given, and a patch without an address skips the check.
        if (patch.address) patch.address = VARU_TRY(check_server_address(*patch.address));
        return game::update_server(list, address, patch);
      },
      changed);
}

core::Result<std::vector<LauncherServer>> remove_launcher_server(game::ServersState& state,
                                                                 const std::filesystem::path& data_dir,
                                                                 std::string_view address,
                                                                 const game::ServersChanged& changed) {
  return game::change_servers(
      state, data_dir,
      [&](std::vector<LauncherServer>& list) -> core::Status {
        // The callback reports success whether or not an entry matched, so removing a server that
        // isn't listed is no error here.
        game::remove_server(list, address);
        return {};
      },
      changed);
}

}  // namespace varu::online
