// The bound on reading a compressed log: a small ".log.gz" can inflate to
// gigabytes and take minutes, so its readers stop after a number of inflated
// bytes and put a marker line where they stopped.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace varu::game::logs {

// A log's tail, for display: the last MiB of what was read is shown.
inline constexpr std::uint64_t kTailInflateCap = 64ull << 20;
// Readers that go through a whole log line by line.
inline constexpr std::uint64_t kScanInflateCap = 512ull << 20;

// "[… the rest of this compressed log wasn't read: it inflates past N MiB …]"
// and a line feed.
inline std::string inflate_cap_marker(std::uint64_t cap) {
  return fmt::format("[\u2026 the rest of this compressed log wasn't read: it inflates past {} MiB \u2026]\n", cap >> 20);
}

}  // namespace varu::game::logs
