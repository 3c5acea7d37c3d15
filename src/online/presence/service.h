// The presence service: one long-lived task that keeps the user's Discord
// activity in step with the presence input. It connects to the local
// Discord client when it can, sends the activity when the input changes
// (at least 4 s apart, 15 s for page changes while idle and for changes
// within one game, merging what comes between), answers Discord's pings,
// and reconnects: failed attempts back off from 5 to 30 s, a lost
// connection is tried again after 5 s, a refused handshake after 600 s.
// Every delay is measured and waited on through the runtime's clock
// (core::async::Clock) of the thread that runs the task.
// Switching presence off clears the activity and disconnects. Nothing of
// this reaches the user; only the log.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "online/presence/activity.h"
#include "online/presence/input.h"
#include "online/presence/ipc.h"

namespace varu::online {

// The Discord application presence is published under, when no
// `VARU_DISCORD_APP_ID` is set.
inline constexpr std::string_view kDiscordAppId = "1316781422094172221";

// `VARU_DISCORD_APP_ID` when set and valid Unicode, else the built-in id;
// trimmed of white space, it must be 17 to 20 ASCII digits, else nothing
// (a variable set to anything else turns presence off).
std::optional<std::string> discord_app_id();
bool valid_discord_app_id(std::string_view id);

struct PresenceOptions {
  PresenceLinks links;
  DiscordLimits limits;
  // Looks for the Discord socket (`find_discord_socket` when none).
  std::function<std::optional<UnixStream>()> find;
};

struct PresenceStart {
  std::shared_ptr<PresenceHandle> handle;  // none for an invalid id
  std::function<void()> task;              // ends at once without a handle
  std::shared_ptr<PresenceWake> wake;      // what the task waits on
};

// The handle, with the input at its start value (unset, page 0, `enabled`),
// and the task (`run_presence`) to run on the blocking pool.
PresenceStart start_presence(std::string_view app_id, bool enabled, PresenceOptions options = {});

}  // namespace varu::online
