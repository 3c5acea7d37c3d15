// How the rest of the host sees shares: the status list (live shares, then
// an `off` record for every other shareable workspace), the workspace a
// share call acts on, a fresh record from a workspace's `share`, the
// addresses a relay's ready answer gives, and the record's one JSON form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/dev_manager.h"
#include "dev/share/share_registry.h"
#include "dev/workspace/workspace_registry.h"
#include "relay/config.h"

namespace varu::dev {

// The relay's public Minecraft port that addresses name without a port.
inline constexpr std::uint16_t kDefaultMinecraftPort = 25565;

// With an id: the live share of it, else its `off` record (the refusals of
// `pick_share_workspace`). Without: every live share and an `off` record
// for every other shareable workspace, in byte order of the ids.
core::Result<std::vector<ShareStatus>> share_status(const Shares& shares, const DevManager& manager,
                                                    const std::optional<std::string>& workspace);

// The workspace a share call means: with an id, that workspace
// (`dev_unknown_workspace`), which must declare `share`
// (`dev_share_unavailable`); without, the only shareable one
// (`dev_share_unavailable` when none, `invalid_input` naming them when more).
core::Result<WorkspaceHandle> pick_share_workspace(const DevManager& manager, const std::optional<std::string>& workspace);

// The workspaces whose manifest loaded, in registry order.
std::vector<WorkspaceHandle> loaded_workspaces(const DevManager& manager);

// A record with no relay answer yet: no error, code, address or start
// time, links without addresses, no guests.
ShareStatus new_share_status(const std::string& workspace, const ShareSpec& spec, ShareState state);

// `code`, `address` and the links' addresses from a ready answer; the port
// shows (":{port}") unless it is 25565.
void apply_share_addresses(ShareStatus& status, const relay::RelayShareInfo& info);

// The record as JSON, members in declaration order, absent ones left out.
nlohmann::ordered_json write_share_status(const ShareStatus& status);
nlohmann::ordered_json write_share_statuses(const std::vector<ShareStatus>& statuses);

}  // namespace varu::dev
