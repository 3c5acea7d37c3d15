// The log files of an instance as the front end lists and reads them: the
// launcher's own captures in the instance's `logs` folder, the game's logs
// and crash reports, and the Java runtime's crash logs in the game folder.
// A name is read only when it maps to one of those places, so a name from
// the front end never reaches a file outside them. Reads keep at most the
// last 1 MiB of a log. Blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"

namespace varu::game {

struct LogFileEntry {
  std::string file;  // the name `log_path` accepts
  std::uint64_t size_bytes = 0;
  std::string modified_at;  // RFC 3339
  bool operator==(const LogFileEntry&) const = default;
};

// Every log of the instance that is a regular file (links followed), newest
// first; ties keep the visiting order. Missing folders give nothing.
core::Result<std::vector<LogFileEntry>> list_logs(const core::Paths& paths, std::string_view instance_id);

// The path of a log name, or `invalid_input` "\"{}\" isn't a log file of this
// instance.".
core::Result<std::filesystem::path> log_path(const core::Paths& paths, std::string_view instance_id,
                                             std::string_view file);

inline constexpr std::uint64_t kLogTailBytes = 1024 * 1024;

// The last `kLogTailBytes` of the file (of its decoded content for ".gz"),
// as UTF-8 with replacements; when something was left out, the first
// (partial) line gives way to the marker "[… earlier lines not shown …]".
core::Result<std::string> read_log_tail(const std::filesystem::path& path);

// `log_path`, then `read_log_tail`; the console capture is rendered as plain
// lines.
core::Result<std::string> read_console_log(const core::Paths& paths, std::string_view instance_id,
                                           std::string_view file);

}  // namespace varu::game
