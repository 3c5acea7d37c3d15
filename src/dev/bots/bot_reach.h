// What a bot test reads of the dev server and of a bot without going
// through its Steward: the server's statistics samples after a time, and
// the disconnect lines of a bot's latest game log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/machine/stats.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

// The samples of the server with that id or name taken after `after_ms`
// (Unix ms), oldest first; none for a server that isn't registered.
std::vector<ServerStats> bot_server_samples(const DevManager& manager, std::string_view server, std::uint64_t after_ms);

// The last disconnect lines of the bot's `logs/latest.log` under the dev
// home's `clients/<id in ASCII lower case>`; none when there are none or
// the log can't be read. Read in the blocking pool.
std::optional<std::string> bot_latest_log(const std::filesystem::path& dev_home, std::string_view client_id);

}  // namespace varu::dev
