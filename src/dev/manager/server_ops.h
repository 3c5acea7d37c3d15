// Operations on one registered server beside its lifecycle: one line into
// its console (attached, else through Steward or RCON), the tools of its
// Steward plugin, and the deletion of a stopped launcher-made server.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

// Writes one line into the server's console; a server this host doesn't
// hold gets it as a command whose answer is dropped.
core::Status send_console_line(DevManager& manager, std::string_view id, std::string_view line);

// Without a tool: the plugin's tools as {name, description}; with one: the
// tool's result. `steward_missing` without an endpoint; a refused token
// empties the server's cached client.
core::Result<nlohmann::ordered_json> call_server_steward(DevManager& manager, std::string_view id,
                                                         const std::optional<std::string>& tool,
                                                         const nlohmann::ordered_json& arguments);

// Removes a stopped launcher-made server: its watches, its folder, its
// registration and its place in the resume set.
core::Status delete_server(DevManager& manager, std::string_view id);

}  // namespace varu::dev
