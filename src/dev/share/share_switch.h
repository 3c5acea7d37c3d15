// Switching a workspace's share on and off, and the host's stop of every
// share at its shut-down. A workspace has at most one live share; a share
// lives only as long as the dev host that runs it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/share/share_registry.h"
#include "relay/config.h"

namespace varu::dev {

// Starts the workspace's share (or answers the live one, unless it failed:
// that one is switched off and a new one started), then waits at most
// `wait` (capped by the limits) for it to leave `connecting`; answers a
// copy of its status. The token comes from the workspace's env files and
// stored settings, never from the host's environment. A refusal registers,
// logs and publishes nothing.
core::Result<ShareStatus> share_workspace(const std::shared_ptr<Shares>& shares,
                                          const std::shared_ptr<DevManager>& manager,
                                          const std::optional<std::string>& workspace, std::chrono::seconds wait);

// Ends the workspace's live share (without an id: the only live one) and
// answers its `off` status; a shareable workspace without a live share
// answers `off` and nothing happens.
core::Result<ShareStatus> unshare_workspace(Shares& shares, const DevManager& manager,
                                            const std::optional<std::string>& workspace);

// Stops one live share: its loop, its relay client (waited for within the
// limit), its state file, its registry place; then `off`, logged and
// published. The caller holds the share lock. Never fails.
void stop_share(Shares& shares, const DevManager& manager, ShareEntry& entry);

// The host's shut-down: under the share lock, every live share stopped at
// once, and waited for.
void stop_all_shares(const std::shared_ptr<Shares>& shares, const std::shared_ptr<DevManager>& manager);

// The relay client's configuration for a workspace's `share`: its targets
// on 127.0.0.1 (Minecraft on 25565 unless the manifest names a port).
relay::RelayConfig relay_config_from_spec(const ShareSpec& spec, const std::string& token);

}  // namespace varu::dev
