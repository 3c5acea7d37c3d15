// Byte counts in readable decimal units, as install progress shows them.
#pragma once

#include <cstdint>
#include <string>

namespace varu::core {

// "999 B", "1.00 kB", "10.0 kB", ... up to "PB" (units of 1000). Two decimals
// below 10 and one from 10 on, the unit chosen before rounding.
std::string format_byte_size(std::uint64_t bytes);

}  // namespace varu::core
