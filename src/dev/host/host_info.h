// The dev host's discovery record `HostInfo` and its file `host.json` in the
// dev home: where the host's HTTP API listens, its bearer token and who the
// host is. The host writes the file once it listens and removes it at the
// end of its shut-down when the file still names it; readers trust it only
// when the process behind `url` answers with the same `pid`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::dev {

// The protocol of the host API this build speaks.
inline constexpr std::uint32_t kHostProtocol = 1;

// The header of every answer of the host's API: the host's pid in decimal.
// A client takes an answer as the host's only when it names the pid of the
// record it called, since another program may listen on the port of a
// host that is gone.
inline constexpr std::string_view kHostPidHeader = "Varu-Host-Pid";

struct HostInfo {
  std::string url;    // "http://127.0.0.1:{port}", no trailing slash
  std::string token;  // 64 lowercase hex characters; empty leaves the key out
  std::uint32_t pid = 0;
  std::uint32_t protocol = kHostProtocol;
  std::string version;
  std::string started_at;  // RFC 3339, UTC
  std::string exe;         // empty when the executable wasn't found
  bool operator==(const HostInfo&) const = default;
};

// The record, keys in the record's order (no `token` key when the token is
// empty); `/api/info` answers it with its keys in byte order.
nlohmann::ordered_json write_host_info(const HostInfo& info);

// The text of `host.json`: the keys in the record's order, two-space
// indentation, no line feed after the closing brace. A field that is not
// valid UTF-8 (an `exe` path, say) is a `Json` error with the context
// "host.json".
core::Result<std::string> host_info_file_text(const HostInfo& info);

// Reads a `host.json` text: an object whose keys are matched exactly, other
// keys ignored, `token` optional, the others required ("missing field `{}`",
// "duplicate field `{}`"); a `Json` error with the context "host.json".
core::Result<HostInfo> parse_host_info(std::string_view text);

// `host.json` in the dev home.
std::filesystem::path host_info_path(const std::filesystem::path& dev_home);

// Writes the file as a private file (mode 0600), atomically; nothing is
// written when the text can't be made.
core::Status write_host_info_file(const std::filesystem::path& dev_home, const HostInfo& info);

}  // namespace varu::dev
