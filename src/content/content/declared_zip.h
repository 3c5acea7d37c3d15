// The ZIP structures the remote jar reader parses itself from fetched
// bytes: the end record, the central directory and one entry from its local
// header on. The bytes come from outside: every field is checked against
// the bytes held before it is used; nothing here allocates more than the
// bytes given or the caller's output limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varu::content {

// The most fetched from the end of a file to find its end record.
inline constexpr std::uint64_t kRemoteTailLength = 65536;
// The local header plus 1,024 bytes of extra field: added to an entry's
// name length and compressed size to size its first fetch.
inline constexpr std::uint64_t kLocalAllowance = 1054;
inline constexpr std::uint64_t kMetadataEntryLimit = 1u << 20;

// One record of a central directory as read here.
struct CentralEntry {
  std::string name;  // invalid UTF-8 replaced
  std::uint32_t compressed_size = 0;
  std::uint32_t local_offset = 0;
  std::uint16_t method = 0;
  std::uint16_t name_length = 0;  // in bytes, as stored
  bool operator==(const CentralEntry&) const = default;
};

// Where an end record says the central directory lies.
struct CentralDirectory {
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  bool operator==(const CentralDirectory&) const = default;
};

// The last end record in `tail` (searched from its end); nothing when there
// is none or it carries a ZIP64 marker.
std::optional<CentralDirectory> declared_find_end(std::string_view tail);

// The records of a central directory in order; nothing when a record runs
// past the bytes or carries a ZIP64 marker. A position that holds no record
// signature ends the walk.
std::optional<std::vector<CentralEntry>> declared_read_entries(std::string_view directory);

// Bytes needed from the local header on that `bytes` don't hold yet.
struct Shortfall {
  std::uint64_t needed = 0;
  bool operator==(const Shortfall&) const = default;
};
// An entry's data, nothing (unreadable here), or a shortfall.
using EntryRead = std::variant<std::string, std::monostate, Shortfall>;

// Extracts an entry from bytes fetched from its local header on: stored,
// or deflated with at most `limit` bytes of output.
EntryRead declared_remote_reader(std::string_view bytes, const CentralEntry& entry, std::uint64_t limit);

}  // namespace varu::content
