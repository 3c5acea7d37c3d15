// Bytes from the operating system's secure random source, for tokens, keys
// and nonces. No weaker source is ever used in its place.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace varu::core {

// Fills `out` from getrandom(2), repeated after an interruption and continued
// after a short read; from "/dev/urandom" where the call doesn't exist. The
// error is the system's code for the call that failed.
[[nodiscard]] std::expected<void, std::error_code> os_random_bytes(std::span<std::uint8_t> out);

}  // namespace varu::core
