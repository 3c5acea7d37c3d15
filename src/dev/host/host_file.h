// The dev host's discovery file `host.json` in the dev home, and the record
// it holds, `HostInfo`: where the host's API listens, its bearer token and
// who the host is. The host's info route answers the same record (without
// the token), so a reader can check that the process behind the address is
// the one the file names.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::dev {

inline constexpr std::string_view kHostFileName = "host.json";

struct HostInfo {
  std::string url;    // "http://127.0.0.1:<port>", no trailing slash
  std::string token;  // 64 lowercase hex characters; empty: left out of the JSON
  std::uint32_t pid = 0;
  std::uint32_t protocol = 0;
  std::string version;
  std::string started_at;  // RFC 3339, UTC
  std::string exe;         // empty when the host couldn't find its executable
  bool operator==(const HostInfo&) const = default;
};

// Reads a `HostInfo` from JSON text: an object whose keys are matched
// exactly, other keys skipped, `token` optional (empty when missing), every
// other key required ("missing field `{}`", the first in key order), a key
// given twice refused ("duplicate field `{}`"), `pid` and `protocol`
// unsigned 32-bit integers. Errors are `Json` with the context "host.json".
core::Result<HostInfo> parse_host_info(std::string_view text);

// The record as a JSON object: url, token (only when not empty), pid,
// protocol, version, startedAt, exe, in that order.
nlohmann::ordered_json write_host_info(const HostInfo& info);

// The file's text: the object above pretty-printed, no line feed at the end;
// `Json` with the context "host.json" when a text isn't valid UTF-8.
core::Result<std::string> host_file_text(const HostInfo& info);

// `host.json` in the dev home, written atomically with mode 0600.
core::Status write_host_file(const std::filesystem::path& dev_home, const HostInfo& info);

}  // namespace varu::dev
