// The host-event relay: one long-lived task of the application that
// subscribes to the dev host's event stream and emits every event to the
// window under its own name, so the page sees the bench live. While it runs
// it keeps a dev host alive: after a failed or ended subscription it
// forgets the cached host, waits (2 s, watching its stop) and subscribes
// again, which starts a host when none answers.
//
// "lagged" notices are dropped; a "task" event's numeric "id" text moves by
// 1,000,000,000 so the host's tasks never share an id with the
// application's own. Failures only log "dev host: {message} {detail}".
// A subscription to another host than the one streamed from before (its
// pid, address or start differ: the host was replaced) first emits
// "dev_host_changed" with the new host's record, without its token, so the
// page reads what it shows of the host again.
//
// A relay ends when it is replaced or stopped (its stop handle in
// `DevState`) or when the application's background jobs stop; a stop seen
// while it is looking for a host takes effect once it streams or waits.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/dev/dev_state.h"
#include "app/settings_effects.h"
#include "core/async/cancel_token.h"
#include "desktop/app.h"

namespace varu::app {

inline constexpr std::string_view kHostChangedEvent = "dev_host_changed";

// The host's record as "dev_host_changed" carries it: `write_host_info`
// without the token.
nlohmann::ordered_json host_changed_payload(const dev::HostInfo& info);

struct RelayLimits {
  std::chrono::milliseconds back_off{2000};
};

// The "id" of a "task" event's data as the page sees it: an unsigned
// decimal text ("+" allowed, at most 2^64-1) plus 1,000,000,000, written in
// full; none when `data` holds no such id.
std::optional<std::string> relayed_task_id(const nlohmann::ordered_json& data);

// Starts a relay on the blocking pool and stops the one before it; nothing
// without a managed `DevState`.
void start_event_relay(desktop::App& app, RelayLimits limits = {});

// Stops the running relay, if any.
void stop_event_relay(desktop::App& app);

// What a change of the `devMode` setting does to the dev host: on, the
// relay restarts and the host is asked for `dev_mcp_start` (starting the
// host when none answers; a failure logged "Dev MCP didn't start: {}"); off,
// the relay stops and a host that already runs (never a new one) is asked
// for `dev_mcp_stop`, its outcome ignored.
std::shared_ptr<DevHostSettings> dev_host_settings(desktop::App& app, RelayLimits limits = {});

// The relay loop itself, until `stop` fires.
void relay_host_events(desktop::App& app, std::shared_ptr<HostClient> client, const core::async::CancelToken& stop,
                       RelayLimits limits);

}  // namespace varu::app
