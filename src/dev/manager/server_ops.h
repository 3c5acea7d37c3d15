// Operations on one registered server beside its lifecycle: one line into
// its console (attached, else through Steward or RCON), the tools of its
// Steward plugin, the deletion of a stopped launcher-made server, its kept
// runs and its statistics.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/machine/stats.h"
#include "dev/manager/dev_manager.h"
#include "dev/records/server_folder.h"

namespace varu::dev {

// Writes one line into the server's console; a server this host doesn't
// hold gets it as a command whose answer is dropped.
core::Status send_console_line(DevManager& manager, std::string_view id, std::string_view line);

// Without a tool: the plugin's tools as {name, description}; with one: the
// tool's result. `steward_missing` without an endpoint; a refused token
// empties the server's cached client.
core::Result<nlohmann::ordered_json> call_server_steward(DevManager& manager, std::string_view id,
                                                         const std::optional<std::string>& tool,
                                                         const nlohmann::ordered_json& arguments,
                                                         std::chrono::seconds timeout = std::chrono::seconds(30));

// The way on from a server's folder refused as moved
// (`open_server_folder`): the folder now at the server's place is looked
// at (`look_at_server_folder`: its owner, its mode, who else can write it,
// where the user's own link there leads) and, with `confirm` (the
// look's `identity` given back), that very folder taken as this same
// server's folder from now on (`take_server_folder`); the server's record,
// its settings, its linked projects and its snapshots stay as they are.
// Holds the server's operation lock. Errors: `dev_unknown_server`,
// `dev_external` (the server runs elsewhere), `InvalidInput` for a confirm
// without the look's identity, those of the look and the take.
struct ServerFolderUse {
  std::string name;  // the server's
  ServerFolderLook look;
  bool taken = false;
};
// `identity`: with `confirm`, the identity the look answered (required).
// `trust_folder`: the take goes on in a folder others can change (it or one
// on its way) on the user's word; else such a folder refuses the take
// (`require_folder_trust`).
core::Result<ServerFolderUse> use_server_folder(DevManager& manager, std::string_view id, bool confirm,
                                                const std::optional<std::string>& identity = std::nullopt,
                                                bool trust_folder = false);

// What `use_server_folder` found or did, in words for the command line
// and agents: the folder (and where the link there leads), its owner and
// mode, who else can write it, and without the confirm the way to go on.
std::string server_folder_use_text(const ServerFolderUse& use);

// Removes a stopped launcher-made server: its watches, its folder, its
// registration and its place in the resume set. A server's folder that is
// no longer the one it was made with (`open_server_folder`) is left as it
// is, and the server with it.
core::Status delete_server(DevManager& manager, std::string_view id);

// Removes a server's record folder `record_folder` (in the dev home's
// servers folder) with the managed server's folder in it: that folder's
// entries through the held folder (opened with `open_server_folder`), each
// removed by name in its own held folder with no link followed, then the
// rest; a link in the server folder's place is removed as itself. A folder
// on another mount inside refuses it before anything goes (`mount_inside`),
// as one met on the way stops it. Blocking.
core::Status remove_server_record(const std::filesystem::path& record_folder);

// Forgets the server's earlier runs (its current run stays); how many went.
core::Result<std::size_t> clear_server_runs(DevManager& manager, std::string_view id);

// The server's statistics samples taken after `since` (Unix milliseconds),
// oldest first.
core::Result<std::vector<ServerStats>> server_stats(DevManager& manager, std::string_view id, std::uint64_t since);

}  // namespace varu::dev
