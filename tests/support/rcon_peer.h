// The independent Source RCON client (rcon-srcds under Node, installed by
// scripts/setup in tests/peers/rcon) for tests of servers that speak RCON.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace varu::testing {

// One session with the RCON server on 127.0.0.1:`port`: logs in with
// `password`, sends `commands` in order and answers {"replies": [text...]}
// or {"error": message}; {"raw": output} when the client printed something
// else. A missing peer is a test failure. The client gives up after 20 s.
nlohmann::json peer_rcon(std::uint16_t port, const std::string& password, const std::vector<std::string>& commands);

}  // namespace varu::testing
