// Bytes from the operating system's secure random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"

namespace varu::auth {

// Fills `out` from getrandom(2), repeating interrupted and short reads. A
// failure is `auth_random` with the system's text as detail.
core::Status random_bytes(std::span<std::uint8_t> out);

}  // namespace varu::auth
