/*
 * Loads and saves the launcher's server list as one JSON file, stamps an entry when a launch joins
 * its server, and writes two related types as JSON. `load_servers` and `save_servers` take no
 * lock, so whoever changes the list must hold the one in `ServersState` from load to save, as
 * `record_join` does. A damaged file is moved aside by the load or, where that fails, by the next
 * save before it writes.
 */
#include "game/servers/server_list.h"

#include <algorithm>

#include "core/command_error.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/util/data_file.h"
#include "core/util/fs.h"
#include "core/util/server_key.h"
#include "core/util/set_aside.h"
#include "core/util/time.h"

namespace varu::game {

namespace json = core::json;
namespace rows = core::json::rows;

// The rows also set the order of the keys in the file. A missing `required` key fails the entry,
// while a `field` may be missing or null.
template <json::Over<LauncherServer> Self>
json::Description<Self> describe(Self& s) {
  return {.rules = {.name = "LauncherServer", .positional = false},
          .fields = {rows::required("name", s.name), rows::required("address", s.address),
                     rows::field("instanceId", s.instance_id), rows::required("addedAt", s.added_at),
                     rows::field("lastJoinedAt", s.last_joined_at)}};
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = core::log::kServersTarget;

fs::path servers_path(const fs::path& data_dir) { return data_dir / "servers.json"; }

// Unknown keys are skipped and a missing "servers" gives an empty list, but a null one or a single
// bad entry fails the whole file. The version must fit an unsigned number and is otherwise not
// looked at: 7 reads, -1 doesn't.
json::Read<std::vector<LauncherServer>> read_servers_file(const json::Value& v) {
  std::uint32_t version = 0;
  std::vector<LauncherServer> servers;
  VARU_TRY_VOID(json::read_record(v, {.name = "ServersFile", .positional = false},
                                  {
                                      json::field("version", version),
                                      json::custom("servers",
                                                   [&servers](const json::Value& list) -> json::ReadStatus {
                                                     for (const auto& el : VARU_TRY(list.array()))
                                                       servers.push_back(VARU_TRY(json::read_as<LauncherServer>(el)));
                                                     return {};
                                                   }),
                                  }));
  return servers;
}

std::string detail_text(const core::CoreError& e) { return core::error_detail(e).value_or(""); }

}  // namespace

core::Result<std::vector<LauncherServer>> load_servers(const fs::path& data_dir) {
  const fs::path path = servers_path(data_dir);
  // An earlier set-aside copy is kept; a failed move leaves the file, which
  // the next save sets aside before it writes.
  auto servers = VARU_TRY(core::read_data_file(
      path, kTarget, [](std::string_view text) { return json::read_document(text, "servers.json", read_servers_file); },
      [&path](const core::CoreError& e) {
        core::log::warn(kTarget, "{} is damaged ({}): set aside", path.string(), e.to_string());
      },
      core::SetAsideFailure::Ignored));
  // No value means a missing or a damaged file. A file that couldn't be read has already returned
  // as an error, so callers don't mistake it for an empty list.
  return servers ? std::move(*servers) : std::vector<LauncherServer>{};
}

nlohmann::ordered_json write_launcher_servers(const std::vector<LauncherServer>& servers) {
  return json::write_as(servers);
}

core::Status save_servers(const fs::path& data_dir, const std::vector<LauncherServer>& servers) {
  // The file is built from the list alone, so unknown keys of an earlier file are dropped and the
  // version becomes 1.
  nlohmann::ordered_json file{{"version", 1}, {"servers", write_launcher_servers(servers)}};
  std::string text;
  try {
    // `dump` throws on text that isn't valid UTF-8. It runs before the disk is touched, so such a
    // failure leaves the old file in place.
    text = file.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::CoreError::json("servers.json", e.what()));
  }
  // A file the last load had to leave in place (unreadable, or damaged and
  // not moved) is set aside now, never overwritten.
  const fs::path path = servers_path(data_dir);
  // The result fails when the file can't be read, and its optional is empty when there is none. A
  // missing or intact file goes straight to the write; when setting aside fails, the save returns
  // before writing.
  auto current = core::read_file_if_present(path);
  if (!current || (*current && !json::read_document(**current, "servers.json", read_servers_file)))
    VARU_TRY_VOID(core::set_aside_before_replace(path, kTarget));
  return core::write_atomic(path, text);
}

void record_join(ServersState& state, const fs::path& data_dir, std::string_view address,
                 const std::string& instance_id,
                 const std::function<void(const std::vector<LauncherServer>&)>& changed) {
  const std::string key = core::server_address_key(address);
  // A first look without the lock: a server that isn't listed writes nothing.
  auto listed = load_servers(data_dir);
  if (!listed) return;
  const auto has_key = [&](const LauncherServer& s) { return core::server_address_key(s.address) == key; };
  if (std::none_of(listed->begin(), listed->end(), has_key)) return;

  // The list is loaded again under the lock, because saving the first one would undo any change
  // made in between.
  auto guard = state.lock.lock(core::async::Until::forever());
  auto servers = load_servers(data_dir);
  if (!servers) {
    core::log::warn(kTarget, "couldn't record the join: {}", detail_text(servers.error()));
    return;
  }
  // The entry may have gone since the first look; it isn't brought back.
  const auto it = std::find_if(servers->begin(), servers->end(), has_key);
  if (it == servers->end()) return;
  // Only the first entry with the key is stamped, and its former instance is replaced.
  it->last_joined_at = core::now_rfc3339();
  it->instance_id = instance_id;
  if (auto saved = save_servers(data_dir, *servers); !saved) {
    core::log::warn(kTarget, "couldn't record the join: {}", detail_text(saved.error()));
    return;
  }
  // Reached only after a successful save and still under the lock, so the callback gets exactly
  // the list now in the file.
  if (changed) changed(*servers);
}

// A server without an icon gets no "iconDataUrl" key at all, rather than a null.
nlohmann::ordered_json instance_server_json(const InstanceServer& server) {
  nlohmann::ordered_json o{{"name", server.name}, {"address", server.address}};
  if (server.icon_data_url) o["iconDataUrl"] = *server.icon_data_url;
  return o;
}

// "compatible" is written even when it is empty; the two versions appear only when they are known.
nlohmann::ordered_json compat_result_json(const CompatResult& result) {
  nlohmann::ordered_json o{{"address", result.address}, {"online", result.online}, {"compatible", result.compatible}};
  if (result.game_version) o["gameVersion"] = *result.game_version;
  if (result.optimized_version) o["optimizedVersion"] = *result.optimized_version;
  return o;
}

}  // namespace varu::game
