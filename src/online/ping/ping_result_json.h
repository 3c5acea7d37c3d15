// A ping result as the page reads it (the answer of `server_ping`).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "online/ping/status.h"

namespace varu::online {

// Optional members left out; the game versions the server's protocol spans
// as `versionRange` when they are known; the motd's styles written only when
// set.
nlohmann::ordered_json ping_result_json(const PingResult& result);

}  // namespace varu::online
