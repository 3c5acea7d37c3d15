// Bytes from the operating system's secure random source, for the sign-in
// code (core/util/random.h), failing as an auth error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"

namespace varu::auth {

// Fills `out` by `core::os_random_bytes`. A failure is `auth_random` with the
// system's text as detail.
core::Status random_bytes(std::span<std::uint8_t> out);

}  // namespace varu::auth
