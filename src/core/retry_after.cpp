/*
 * Refuses stray bytes first, then trims, then adds up the digits.
 */
#include "core/retry_after.h"

namespace varu::core {

std::optional<std::uint64_t> retry_after_delay_seconds(std::string_view value) {
  for (char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n can't wrap: at n = 1844674407370955161 a digit 5 still fits,
    // and a 6 gives nothing.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace varu::core
