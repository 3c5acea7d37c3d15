// What a dev server's log says of a test client's player: whether the
// player arrived (the watch a proxy join ends with), why it was turned
// away, and the landing check of a client that joined through a proxy: it
// must show up on the server it was meant for, moved there by the
// workspace's `then` command when the proxy put it elsewhere.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dev/clients/headless_clients.h"
#include "dev/spawn/join_waits.h"

namespace varu::dev {

class DevManager;        // dev/manager/dev_manager.h
struct ServerLogAnswer;  // dev/manager/server_log.h

// What the wait needs to check a join through a proxy.
struct JoinCheck {
  std::string server_id;  // where the player must end up
  std::string target;     // that server's name, for messages
  std::string proxy;      // the proxy's id, for messages
  std::optional<std::string> then;
  bool operator==(const JoinCheck&) const = default;
};

// "\b{name}\b.*(joined the game|logged in with entity id)", the name
// escaped.
std::string join_line_pattern(std::string_view player);

// Whether the log of server `server_id` shows `player` joining since
// `started_at` (RFC 3339): asked at once, then every `waits.log_poll` until
// `limit` passed. A failed query is a miss; never fails.
bool watch_join_in_server_log(DevManager& manager, std::string_view server_id, std::string_view player,
                              std::string_view started_at, std::chrono::milliseconds limit,
                              const JoinWaits& waits = {});

// The reason a server's log gives for turning `player` away, from an answer
// to the query "(Disconnecting {p}\b|\b{p}\b.*lost connection)": the line
// (the last of the lines, or the first of a text that holds the name), then
// what follows its first "): ", else its first "lost connection: ", else the
// whole line, trimmed. None without a line.
std::optional<std::string> server_side_reason(const ServerLogAnswer& answer, std::string_view player);

// The player's arrival on `check.server_id` within `waits.landing`; else,
// with a `then` command, that command run through the client's Steward
// (`client_run_command`) and the arrival watched for
// `waits.landing_after_then`. Failures are `dev_client_elsewhere`, or the
// client's readiness error unchanged.
core::Status check_backend_landing(DevManager& manager, const TestClient& client, const JoinCheck& check,
                                   const JoinWaits& waits = {});

}  // namespace varu::dev
