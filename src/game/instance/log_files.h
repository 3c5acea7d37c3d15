// The log files of an instance as the front end lists and reads them: the
// launcher's own captures in the instance's `logs` folder, the game's logs
// and crash reports, and the Java runtime's crash logs in the game folder.
// A name is read only when it maps to one of those places, so a name from
// the front end never reaches a file outside them. Reads keep at most the
// last 1 MiB of a log.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/logs/compressed_log.h"

namespace varu::game {
class Game;
}

namespace varu::game::log_files {

struct LogFileEntry {
  std::string file;  // the name `log_file_path` accepts
  std::uint64_t size_bytes = 0;
  std::string modified_at;  // RFC 3339
  bool operator==(const LogFileEntry&) const = default;
};

// Every log of the instance that is a regular file (links followed), newest
// first; ties keep the visiting order. Missing folders give nothing.
// Blocking.
core::Result<std::vector<LogFileEntry>> list_logs(const core::Paths& paths, std::string_view instance_id);
// The list as the front end reads it: {file, sizeBytes, modifiedAt} each.
nlohmann::ordered_json log_files_json(const std::vector<LogFileEntry>& files);

// The path of a log name the front end may ask for: "varu-console.log",
// "pre-launch.log" and "post-exit.log" in the instance's `logs` folder;
// "logs/<file>" and "crash-reports/<file>" in those folders of the game
// folder; "hs_err_pid….log" in the game folder. The file part is non-empty,
// holds no NUL, "/" or "\" and doesn't begin with ".". Any other name is
// `invalid_input` "\"{}\" isn't a log file of this instance.". No file access.
core::Result<std::filesystem::path> log_file_path(const core::Paths& paths, std::string_view instance_id,
                                                  std::string_view name);

inline constexpr std::uint64_t kLogTailBytes = 1024 * 1024;

// The kept bytes as UTF-8 (invalid sequences replaced); when they were cut,
// the marker "[… earlier lines not shown …]\n" takes the place of the
// partial first line (all of the text follows it when it has no line feed).
std::string tail_text(std::string_view kept, bool cut);

// How `read_log_tail` reads: how many bytes of the end it keeps, whether a
// cut is shown by `tail_text`'s marker (without it the kept text starts at
// the first whole character, the partial line kept), whether the log4j XML
// events of a console capture become plain lines, and how far a ".gz" is
// inflated.
struct TailRead {
  std::uint64_t keep = kLogTailBytes;
  bool marker = true;
  bool render = false;
  std::uint64_t inflate_cap = logs::kTailInflateCap;
};

// The last `keep` bytes of the file (of its decoded content for ".gz",
// streamed through a bounded buffer), as UTF-8 with invalid sequences
// replaced. A ".gz" is inflated up to `inflate_cap` bytes: past it, the
// tail of what was read and the marker line of `logs::inflate_cap_marker`.
// Only a regular file is read, opened without blocking. Any failure to
// open, read or decode is an `Io` error with the path. Blocking.
core::Result<std::string> read_log_tail(const std::filesystem::path& path, const TailRead& how = {});

// The text of a log for display or sharing: the name resolved by
// `log_file_path`, the tail read (blocking; only "varu-console.log"
// rendered). A missing file is `NotFound` "This log
// file"; other errors as `read_log_tail` gives them.
core::Result<std::string> read_console_log(const Game& game, std::string_view instance_id, std::string_view name);

}  // namespace varu::game::log_files
