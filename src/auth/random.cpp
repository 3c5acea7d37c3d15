/*
 * Hands the caller's span to the core random source and swaps its error for one with a sentence
 * for the user, keeping the original message as detail.
 */
#include "auth/random.h"

#include "core/util/random.h"

namespace varu::auth {

core::Status random_bytes(std::span<std::uint8_t> out) {
  if (auto filled = core::os_random_bytes(out); !filled) {
    return core::fail(core::CoreError::area("auth_random", "This computer couldn't provide secure random numbers.",
                                            {}, filled.error().message()));
  }
  return {};
}

}  // namespace varu::auth
