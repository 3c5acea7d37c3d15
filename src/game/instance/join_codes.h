// The codes that links left for servers ("join-codes.json" in the data
// folder): per cleaned server address a referral code and an invite id, each
// with the time it was set. A launch that joins a server hands the codes
// still valid to it. The file is read whole each time; nothing stays in
// memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/paths.h"

namespace varu::game {

struct JoinCodeEntry {
  std::optional<std::string> ref;
  std::optional<std::uint64_t> ref_at;  // Unix milliseconds
  std::optional<std::string> id;
  std::optional<std::uint64_t> id_at;
  bool operator==(const JoinCodeEntry&) const = default;
};

using JoinCodes = std::map<std::string, JoinCodeEntry, std::less<>>;

// <data>/join-codes.json
std::filesystem::path join_codes_path(const core::Paths& paths);

// The `servers` map of the file's text: anything but an object whose
// `servers` holds entries of the right types (a member given twice inside
// an entry included) reads as empty. Other members are ignored.
JoinCodes parse_join_codes(std::string_view text);
// The file read and parsed; a missing or unreadable one is empty. Blocking.
JoinCodes load_join_codes(const std::filesystem::path& path);

// Sets the address's referral and invite (those given) with the time
// `now_ms`, then drops expired codes of every entry, entries left with no
// code, and, above 256 entries, those whose latest code is the oldest (the
// first in address order among equals).
void update_join_codes(JoinCodes& codes, std::string_view cleaned_address, const std::optional<std::string>& ref,
                       const std::optional<std::string>& id, std::uint64_t now_ms);

// The file's text: {"servers": {...}} pretty-printed with two spaces, each
// entry's present members in the order ref, refAt, id, idAt.
std::string join_codes_text(const JoinCodes& codes);

inline constexpr std::size_t kMaxJoinCodeServers = 256;

struct JoinAttribution {
  std::optional<std::string> ref;
  std::optional<std::string> id;
};

// The codes of `cleaned_address` still valid at `now_ms`: a referral set
// less than 30 days ago, an invite id set less than 365 days ago; a time in
// the future counts as just set, a code without its time as expired.
JoinAttribution fresh_attribution(const JoinCodes& codes, std::string_view cleaned_address, std::uint64_t now_ms);

}  // namespace varu::game
