// Payload checks of the rules that change a game: the library a
// library_override replaces, its replacement, and each JVM argument of a
// jvm_args rule. Each check gives the checked value or one sentence.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::core::security {

struct LibraryCoordinate {
  std::string group;
  std::string artifact;
  std::optional<std::string> classifier;
  bool operator==(const LibraryCoordinate&) const = default;
};

struct RawReplacement {
  std::string name;
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
};

struct Replacement {
  std::string name;  // as written
  std::string url;   // as written
  std::string sha1;  // lowercased
  std::uint64_t size = 0;
  bool operator==(const Replacement&) const = default;
};

inline constexpr std::string_view kAllowedJvmFlags[] = {"-XX:+DisableAttachMechanism", "-XX:-UsePerfData",
                                                        "-XX:+PerfDisableSharedMem"};
inline constexpr std::uint64_t kMaxReplacementSize = 536'870'912;

TextResult<LibraryCoordinate> check_library_coordinate(std::string_view text);
TextResult<Replacement> check_replacement(const RawReplacement& raw);
std::optional<std::string> check_replacement_url(std::string_view text);
std::optional<std::string> check_jvm_argument(std::string_view argument);

}  // namespace varu::core::security
