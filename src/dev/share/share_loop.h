// The event loop of one live share: it turns what the share's relay client
// reports into the share's status, keeps the state file in step, counts
// the guests every beat of the count period, publishes a `dev_share` event
// for every change, and ends the share when its relay client ends. Setting
// the entry's stop token ends it without touching anything.
#pragma once

#include <memory>
#include <string>

#include "dev/manager/dev_manager.h"
#include "dev/share/share_registry.h"
#include "relay/config.h"

namespace varu::dev {

// The loop's body (a task of its own). Blocking.
void run_share_loop(std::shared_ptr<Shares> shares, std::shared_ptr<DevManager> manager, ShareEntryHandle entry,
                    relay::StateReceiver watcher);

// Applies one reported state to the share: the status (published when it
// changed), the state file, and for a failed or off report the end of the
// share; true when the share has ended. Blocking.
bool apply_relay_state(Shares& shares, const DevManager& manager, ShareEntry& entry, const relay::RelayState& reported);

// Counts the relay client's guests into the status; publishes when the
// counts changed.
void refresh_share_counts(const DevManager& manager, ShareEntry& entry);

ShareStateFile build_share_state_file(const ShareSpec& spec, const relay::RelayShareInfo& info,
                                      const std::string& started_at);

// Field by field, as the loop decides whether anything changed.
bool same_share_status(const ShareStatus& a, const ShareStatus& b);

}  // namespace varu::dev
