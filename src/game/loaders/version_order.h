// The one order of loader and Minecraft version texts: numeric dotted release
// parts first, then semantic-version style pre-release labels; build metadata
// after '+' is ignored. Lenient: never fails, and different texts may compare
// equal ("1.20" and "1.20.0", "1.x" and "1.0").
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varu::game {

struct LoaderVersion {
  std::vector<std::uint64_t> numbers;  // unreadable pieces count as 0
  std::optional<std::string> pre;      // after the first '-'; absent without one
};

LoaderVersion parse_loader_version(std::string_view text);

// Where `a` stands relative to `b`.
std::strong_ordering compare_loader_versions(std::string_view a, std::string_view b);

}  // namespace varu::game
