// The launcher's own server list ("servers.json" in the data folder): the
// servers the user added, each with a display name, the address as typed,
// optionally the instance it is played with, when it was added and when a
// launch last joined it. Every change reads the file, changes it and writes
// it back under the lock of `ServersState`, then tells the front end
// (`servers_changed`). Of the changes, this holds the record of a join.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/async/mutex.h"
#include "core/error.h"

namespace varu::game {

struct LauncherServer {
  std::string name;
  std::string address;
  std::optional<std::string> instance_id;
  std::string added_at;
  std::optional<std::string> last_joined_at;
  bool operator==(const LauncherServer&) const = default;
};

// Serialises every read-modify-write of `servers.json`.
struct ServersState {
  core::async::Mutex<std::monostate> lock;
};

// The list; empty when the file is missing. A damaged file is set aside
// with a warning and reads as empty. Blocking.
core::Result<std::vector<LauncherServer>> load_servers(const std::filesystem::path& data_dir);
// Writes the list (version 1, two-space indented) atomically. Blocking.
core::Status save_servers(const std::filesystem::path& data_dir, const std::vector<LauncherServer>& servers);

// The compact array of entries; optional keys left out.
nlohmann::ordered_json write_launcher_servers(const std::vector<LauncherServer>& servers);

// A launch joined `address` with `instance_id`: the list's entry of that
// server (none: nothing written, nothing sent) gets the join time and the
// instance, and `changed` receives the saved list. Failures are only
// logged. Blocking.
void record_join(ServersState& state, const std::filesystem::path& data_dir, std::string_view address,
                 const std::string& instance_id,
                 const std::function<void(const std::vector<LauncherServer>&)>& changed);

// A server of an instance's own list as the front end lists it, its icon
// (when it has one) as a data URL.
struct InstanceServer {
  std::string name;
  std::string address;
  std::optional<std::string> icon_data_url;
  bool operator==(const InstanceServer&) const = default;
};
nlohmann::ordered_json instance_server_json(const InstanceServer& server);

// Which instances can join a server: whether it answered, the ids of the
// instances whose game it accepts, and the version (and the optimized
// pack's, when it has a set for it) a new instance for it would be made for.
struct CompatResult {
  std::string address;
  bool online = false;
  std::vector<std::string> compatible;
  std::optional<std::string> game_version;
  std::optional<std::string> optimized_version;
  bool operator==(const CompatResult&) const = default;
};
nlohmann::ordered_json compat_result_json(const CompatResult& result);

}  // namespace varu::game
