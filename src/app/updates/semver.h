// Version texts of the launcher's releases, ordered by Semantic Versioning
// 2.0 precedence: MAJOR.MINOR.PATCH, then an optional pre-release ("-" and
// dot-separated identifiers, which rank below the release itself), then
// optional build metadata ("+..."), which never changes the order.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varu::app {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // after "+", without it
};

// Reads a version text. The three numbers and the pre-release identifiers
// follow the standard (digits without leading zeros; identifiers of ASCII
// letters, digits and "-", none empty). Build metadata is taken as any
// non-empty text of visible ASCII: it plays no part in the order, and a
// release named "1.2.3+build/5" is still that release. Nothing for any
// other text.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: the numbers in turn; a pre-release ranks below its release;
// identifiers compared left to right, numeric ones as numbers and below
// alphanumeric ones, which compare in ASCII order; a longer list of equal
// leading identifiers ranks higher. Build metadata is ignored.
std::strong_ordering semver_order(const SemVer& a, const SemVer& b);

}  // namespace varu::app
