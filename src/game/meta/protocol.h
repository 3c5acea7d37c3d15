// Network protocol numbers by game version: the built-in table, labels of
// the game versions a server speaks, and the protocol recorded in a game jar.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varu::game {

struct KnownProtocol {
  std::string_view version;
  std::int32_t protocol;
};

// Newest version first; within a protocol the newest name comes first.
std::span<const KnownProtocol> known_protocols();

inline constexpr std::string_view kNewestKnownVersion = "26.4.1";
inline constexpr std::int32_t kNewestKnownProtocol = 779;

struct Wildcard {
  bool operator==(const Wildcard&) const = default;
};
using PatternPart = std::variant<std::uint32_t, Wildcard>;

// A game version or range pattern ("1.20.4", "1.21.x", "1.8+").
struct VersionPattern {
  std::vector<PatternPart> parts;  // two or three, the first a number
  bool plus = false;
  bool operator==(const VersionPattern&) const = default;
};

std::optional<VersionPattern> parse_version_pattern(std::string_view text);

// A short label such as "1.8 - 1.21" from a server's version text and protocol.
std::optional<std::string> protocol_versions_label(std::optional<std::string_view> text,
                                                   std::optional<std::int32_t> protocol);

// The protocol of the first table row named exactly `version`.
std::optional<std::int32_t> known_protocol_of(std::string_view version);

// The "protocol_version" of the "version.json" entry of a game jar; nothing
// on any failure. The entry is read only up to 64 KiB. Blocking.
std::optional<std::int32_t> jar_protocol_version(const std::filesystem::path& jar);

}  // namespace varu::game

namespace varu::game {

class MetaState;

struct NewestProtocol {
  std::string version;
  std::int32_t protocol = 0;
  bool operator==(const NewestProtocol&) const = default;
};

// The protocol of a game version: the cached number, else its installed
// jar's (which is then cached), else the built-in table's (not cached).
// Blocking (it may read the jar); never fails.
std::optional<std::int32_t> protocol_table_from_manifest(MetaState& state, std::string_view version_id);

// The newest game version and protocol known: the built-in pair, or the
// stored manifest's latest release when its installed jar speaks a newer
// protocol. Reads only the cached manifest file (no request); never fails.
// Blocking.
NewestProtocol fetch_protocol_table(MetaState& state, const std::string& manifest_url);

}  // namespace varu::game
