// Tokens the bench makes (dev host, MCP, RCON passwords, Steward, forwarding
// secrets): bytes from the operating system's random source written as
// lowercase hex. No weaker token is ever made: when the source fails, so
// does the operation that asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"

namespace varu::dev {

// Fills `out` by `core::os_random_bytes`. A failure is `random_source_failed`
// "the OS random source failed", with the system's text as detail.
core::Status os_random_bytes(std::span<std::uint8_t> out);

// 2n lowercase hexadecimal digits made from n random bytes, high digit first;
// the empty text for n = 0.
core::Result<std::string> random_hex_token(std::size_t n);

}  // namespace varu::dev
