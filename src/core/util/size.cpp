/*
 * Divides by 1000 until the value drops below 1000 or the units run out, then picks the decimals
 * from the unrounded value.
 */
#include "core/util/size.h"

#include <fmt/format.h>

namespace varu::core {

std::string format_byte_size(std::uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  // 9,999 bytes give 9.999, which is below 10 and so keeps two decimals, printing "10.00 kB".
  return value < 10.0 ? fmt::format("{:.2f} {}", value, kUnits[unit]) : fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace varu::core
