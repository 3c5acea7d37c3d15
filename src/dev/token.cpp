/*
 * Fills a buffer with system random bytes, turning a failure into one named error, and spells such
 * bytes as hex text.
 */
#include "dev/token.h"

#include <vector>

#include "core/util/random.h"

namespace varu::dev {

core::Status os_random_bytes(std::span<std::uint8_t> out) {
  if (auto filled = core::os_random_bytes(out); !filled) {
    return core::fail(
        core::CoreError::area("random_source_failed", "the OS random source failed", {}, filled.error().message()));
  }
  return {};
}

core::Result<std::string> random_hex_token(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  VARU_TRY_VOID(os_random_bytes(bytes));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::uint8_t b : bytes) {
    // The upper four bits go first: 0xa7 gives "a", then "7".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace varu::dev
