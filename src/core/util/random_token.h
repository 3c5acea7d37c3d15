// Tokens the launcher makes (the control endpoint's, the dev host's, MCP,
// RCON passwords, Steward, forwarding secrets): bytes from the operating
// system's random source written as lowercase hex. No weaker token is ever
// made: when the source fails, the process ends.
#pragma once

#include <cstddef>
#include <string>

namespace varu::core {

// 2n lowercase hexadecimal digits made from n bytes of `os_random_bytes`,
// high digit first; the empty text for n = 0. A failing source ends the
// process with "the OS random source failed".
std::string random_hex_token(std::size_t n);

}  // namespace varu::core
