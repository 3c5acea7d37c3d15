// Server sessions read back from an instance's old game logs, for the first
// run of the play-time record: the dated archives (2024-03-05-1.log.gz) in
// date and number order, then `latest.log` dated by its modification day.
// Files are streamed line by line; a game run ends where a file's first 60
// lines hold a start line.
//
// Understanding one line (its time of day, joining and leaving a server)
// belongs to the play-time record; it comes in as a `LineParser`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/logs/compressed_log.h"

namespace varu::game {

struct CalendarDate {
  std::int32_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  auto operator<=>(const CalendarDate&) const = default;
};

struct DatedLog {
  CalendarDate date;
  std::uint32_t index = 0;
  std::filesystem::path path;
};

// What the parser gets with every line of one file.
struct LogBase {
  std::int64_t base_ms = 0;  // local midnight at the start of the file's date
  CalendarDate date;
};

struct ServerSession {
  std::string key;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const ServerSession&) const = default;
};

struct PendingSession {
  std::string key;
  std::uint64_t start_ms = 0;
  std::optional<std::uint64_t> end_ms;
};

// Shared by the reader and the line parser for one folder's reading.
struct BackfillState {
  std::optional<std::uint64_t> last_seen;
  std::optional<PendingSession> pending;
  std::optional<std::string> target;
  std::vector<ServerSession> sessions;
  std::uint64_t cutoff_ms = 0;
  bool stop = false;
};

// The line parser: dates the line, stops at the cutoff, feeds the server
// events to its tracker (which fills `pending`, `target` and `sessions`).
using LineParser = std::function<void(BackfillState&, std::string_view line, const LogBase&)>;

// The least parser: dates "[hh:mm:ss]" lines, stops at the cutoff and keeps
// `last_seen`; server events are left to `tracker` when one is given.
LineParser dating_parser(std::function<void(BackfillState&, std::string_view message, std::uint64_t time_ms)> tracker = {});

// The dated archives of a `logs` folder, in listing order.
std::vector<DatedLog> dated_logs(const std::filesystem::path& logs_dir);

// Closes `pending` at `at` (or its known earlier end); kept when it lasted
// at least 5 s.
void close_pending(BackfillState& state, std::uint64_t at);

// The sessions found before `cutoff_ms`. Never fails: unreadable files
// (anything but a regular file among them) are logged at debug level and
// skipped; a compressed one is read up to `inflate_cap` inflated bytes.
// Blocking.
std::vector<ServerSession> read_log_sessions(const std::filesystem::path& logs_dir, std::uint64_t cutoff_ms,
                                             const LineParser& parser,
                                             std::uint64_t inflate_cap = logs::kScanInflateCap);

}  // namespace varu::game
