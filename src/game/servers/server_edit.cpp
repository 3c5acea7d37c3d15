/*
 * Reads the JSON arguments of server list changes, applies the changes to a list in memory, and
 * runs a change as one locked load, edit and save. The functions that take the vector touch
 * neither file nor lock; `change_servers` provides both around its `change` callback. Entries are
 * found by an address key worked out anew for each comparison, so two spellings of one server
 * match. The edits that can fail do so before they alter the list.
 */
#include "game/servers/server_edit.h"

#include <algorithm>

#include "core/json/record.h"
#include "core/util/server_key.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::game {

namespace {

namespace json = core::json;

constexpr std::size_t kMaxNameChars = 64;

// The trimmed name, or `fallback` when that is empty, at most 64 characters.
std::string entry_name(std::string_view name, std::string_view fallback) {
  // `n` only views the caller's text, so the result is copied out. The fallback is cut as well: a
  // 70-character address gives a 64-character name.
  std::string_view n = core::trim_unicode(name);
  if (n.empty()) n = fallback;
  return std::string(core::utf8_first_chars(n, kMaxNameChars));
}

// `key` must already come from `server_address_key`; a raw address could miss an entry spelled
// differently.
bool same_key(const LauncherServer& s, const std::string& key) { return core::server_address_key(s.address) == key; }

}  // namespace

json::Read<NewServer> read_new_server(const json::Value& v) {
  NewServer s;
  VARU_TRY_VOID(json::read_record(v, {.name = "NewServer"},
                                  {json::required("name", s.name), json::required("address", s.address),
                                   json::field("instanceId", s.instance_id)}));
  return s;
}

json::Read<ServerPatch> read_server_patch(const json::Value& v) {
  ServerPatch p;
  VARU_TRY_VOID(json::read_record(v, {.name = "ServerPatch"},
                                  {json::field("name", p.name), json::field("address", p.address),
                                   json::custom("instanceId", [&p](const json::Value& id) -> json::ReadStatus {
                                     // The assignment fills the outer optional even when the value
                                     // read is null, which keeps an explicit null apart from a
                                     // missing key.
                                     p.instance_id = VARU_TRY(json::read_as<std::optional<std::string>>(id));
                                     return {};
                                   })}));
  return p;
}

LauncherServer upsert_server(std::vector<LauncherServer>& servers, const NewServer& server) {
  const std::string key = core::server_address_key(server.address);
  LauncherServer entry;
  // Only the first match is replaced; a hand-written twin stays.
  if (auto it = std::find_if(servers.begin(), servers.end(), [&](const LauncherServer& s) { return same_key(s, key); });
      it != servers.end()) {
    // Both dates are moved out before the erase, which invalidates `it`. The old instance isn't
    // carried over: adding the server again without one leaves the entry without one.
    entry.added_at = std::move(it->added_at);
    entry.last_joined_at = std::move(it->last_joined_at);
    servers.erase(it);
  } else {
    entry.added_at = core::now_rfc3339();
  }
  entry.name = entry_name(server.name, server.address);
  if (server.instance_id && !server.instance_id->empty()) entry.instance_id = server.instance_id;
  entry.address = server.address;
  servers.push_back(entry);
  return entry;
}

core::Status update_server(std::vector<LauncherServer>& servers, std::string_view address, const ServerPatch& patch) {
  const std::string key = core::server_address_key(address);
  if (patch.address) {
    // Checked before the entry is looked up, so `server_exists` wins over `not_found`. An equal
    // key passes, which lets the user change only the spelling of an address.
    const std::string new_key = core::server_address_key(*patch.address);
    if (new_key != key &&
        std::any_of(servers.begin(), servers.end(), [&](const LauncherServer& s) { return same_key(s, new_key); }))
      return core::fail(core::CoreError::area("server_exists", "This server is already in the list."));
  }
  auto it = std::find_if(servers.begin(), servers.end(), [&](const LauncherServer& s) { return same_key(s, key); });
  if (it == servers.end()) return core::fail(core::CoreError::not_found("This server"));
  // The address goes first so that a blank new name falls back to the new address.
  if (patch.address) it->address = *patch.address;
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

void remove_server(std::vector<LauncherServer>& servers, std::string_view address) {
  const std::string key = core::server_address_key(address);
  std::erase_if(servers, [&](const LauncherServer& s) { return same_key(s, key); });
}

core::Status move_server(std::vector<LauncherServer>& servers, std::string_view address, std::size_t index) {
  const std::string key = core::server_address_key(address);
  auto it = std::find_if(servers.begin(), servers.end(), [&](const LauncherServer& s) { return same_key(s, key); });
  if (it == servers.end()) return core::fail(core::CoreError::not_found("This server"));
  LauncherServer moved = std::move(*it);
  servers.erase(it);
  // The index counts places in the list without the moved entry, and the size is taken after the
  // erase. In A, B, C, moving A to 1 gives B, A, C; moving it to 5 is cut to 2 and gives B, C, A.
  servers.insert(servers.begin() + static_cast<std::ptrdiff_t>(std::min(index, servers.size())), std::move(moved));
  return {};
}

core::Result<std::vector<LauncherServer>> change_servers(
    ServersState& state, const std::filesystem::path& data_dir,
    const std::function<core::Status(std::vector<LauncherServer>&)>& change, const ServersChanged& changed) {
  // Held until the return, `changed` included, so notifications come in the order of the saves.
  auto guard = state.lock.lock(core::async::Until::forever());
  auto servers = VARU_TRY(load_servers(data_dir));
  // An error from `change` returns here, before the save, and the file keeps its old list.
  VARU_TRY_VOID(change(servers));
  VARU_TRY_VOID(save_servers(data_dir, servers));
  if (changed) changed(servers);
  return servers;
}

core::Result<std::vector<LauncherServer>> read_servers(ServersState& state, const std::filesystem::path& data_dir) {
  // Loading can set a damaged file aside, so even this read must not run in the middle of a
  // change.
  auto guard = state.lock.lock(core::async::Until::forever());
  return load_servers(data_dir);
}

}  // namespace varu::game
