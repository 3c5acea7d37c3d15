/*
 * Draws n random bytes and spells each as two digits, so the byte 0xA7 becomes "a7"; it aborts
 * when the source fails, so a caller has no error to handle.
 */
#include "core/util/random_token.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/util/random.h"

namespace varu::core {

std::string random_hex_token(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  if (auto ok = os_random_bytes(bytes); !ok) {
    static constexpr char kMessage[] = "the OS random source failed\n";
    // The array's size counts its closing NUL, which is left out of the message.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    std::abort();
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace varu::core
