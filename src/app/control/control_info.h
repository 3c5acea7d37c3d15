// The control endpoint's discovery record and its file: `app.json` in the
// data folder, pretty-printed {url, token, pid, version, startedAt}, written
// owner-only (0600) so that only the user's programs learn the token.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace varu::app {

struct ControlInfo {
  std::string url;    // "http://127.0.0.1:<port>"
  std::string token;  // 64 lower-case hex digits; left out of the file when empty
  std::uint32_t pid = 0;
  std::string version;
  std::string started_at;  // RFC 3339, UTC
  bool operator==(const ControlInfo&) const = default;
};

// The file's text: two-space indentation, no line feed at the end.
std::string control_info_text(const ControlInfo& info);
// The record of a file's text; a repeated key, or a missing url, pid,
// version or startedAt, fails.
core::Result<ControlInfo> read_control_info(std::string_view text);

core::Status control_info_write(const std::filesystem::path& path, const ControlInfo& info);
// Removes the file when it names this process; every failure is ignored.
void control_info_remove(const std::filesystem::path& path);

}  // namespace varu::app
