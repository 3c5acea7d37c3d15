// Server sessions read back from an instance's old game logs, once per
// instance, up to the time from which live tracking covers it: the dated
// logs (2024-03-05-1.log.gz, or .log) in date and number order, then
// `latest.log` dated by its modification day. Files are streamed in 64 KiB
// reads, `.log.gz` through gzip, never inflated whole; a line longer than
// 1 MiB is cut there and the rest skipped to its line feed (a crash-cut log
// full of NUL bytes has none). A game run ends where one of a file's first
// 60 lines is a start line.
//
// The line step dates each line: "[hh:mm:ss]" takes the file's day, a
// bracket beginning with a date ("[07Mar2024 10:00:00.123]") carries its
// own and the day base follows it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "game/logs/compressed_log.h"
#include "game/server_time/sessions.h"

namespace varu::game::server_time {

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

// The date of a file and the Unix ms of its local midnight.
struct DayBase {
  CalendarDate date;
  std::int64_t base_ms = 0;
};
// Local midnight: 00:00 UTC of the date less the local offset in force at
// 12:00 UTC that day (0 when it can't be told).
DayBase day_base_of(const CalendarDate& date);

// The scan of one instance's logs.
struct BackfillScan {
  bool seen = false;
  std::uint64_t last_ms = 0;
  SessionState tracker;
  std::vector<FinishedSession> sessions;
  std::uint64_t cutoff_ms = 0;
  bool stopped = false;
};

// One raw line: dated, stopped at the cut-off, applied to the tracker.
void backfill_line(BackfillScan& scan, DayBase& day, std::string_view line);

// The finished sessions of a logs folder before `cutoff_ms`, in the order
// found. Never fails: a folder that can't be listed gives none, a file that
// can't be read (anything but a regular file among them) is skipped (logged
// at debug level); a compressed one is read up to `inflate_cap` inflated
// bytes. Blocking.
std::vector<FinishedSession> scan_instance_logs(const std::filesystem::path& logs_dir, std::uint64_t cutoff_ms,
                                               std::uint64_t inflate_cap = logs::kScanInflateCap);

}  // namespace varu::game::server_time
