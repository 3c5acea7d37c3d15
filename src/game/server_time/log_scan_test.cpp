/*
 * Tests the dating of single lines, then whole folders of logs written to a temporary directory.
 * Helpers build log lines in the game's format, and expected times are measured from day_base_of,
 * so the tests hold in whichever time zone they run. The folder tests cover file order, runs
 * spanning files, the cut-off, damaged or oversized input, and named pipes in place of logs.
 */
#include "game/server_time/log_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "base/unique_fd.h"
#include "tests/support/gzip.h"
#include "tests/support/temp_dir.h"

namespace varu::game::server_time {
namespace {

namespace fs = std::filesystem;

const auto& write_gz = varu::testing::write_gzip_file;

// The default thread isn't "main": "[main/" would make any such line a start line and close the
// open session.
std::string line(const std::string& time, const std::string& message, const std::string& thread = "Render thread") {
  return "[" + time + "] [" + thread + "/INFO]: " + message + "\n";
}

std::string connect(const std::string& time, const std::string& host) {
  return line(time, "Connecting to " + host + ", 25565");
}

std::int64_t midnight(std::int32_t y, std::uint32_t m, std::uint32_t d) { return day_base_of({y, m, d}).base_ms; }

TEST(BackfillLine, DatesAndTimes) {
  struct Case {
    std::string line;
    std::optional<std::int64_t> at;  // ms after the file's midnight; none: ignored
  };
  const std::int64_t h10 = 10 * 3'600'000;
  // Taken as a difference of two local midnights, not as 48 hours, since a clock change could lie
  // between them.
  const std::int64_t march7 = midnight(2024, 3, 7) - midnight(2024, 3, 5);
  const Case cases[] = {
      {"[10:00:00] [main/INFO]: x", h10},
      {"[10:00:00.123] [main/INFO]: x", h10},
      {"[10:00:00,123] [main/INFO]: x", h10},
      {"[07Mar2024 10:00:00.456] [main/INFO]: x", march7 + h10},
      {"[07mAR2024 10:00:00] x", march7 + h10},
      {"[7Mar2024 10:00:00] x", std::nullopt},     // 8 characters
      {"[+7Mar2024 10:00:00] x", march7 + h10},
      {"[07Foo2024 10:00:00] x", std::nullopt},
      {"[30Feb2024 10:00:00] x", std::nullopt},
      {"[24:00:00] x", std::nullopt},
      {"[23:60:00] x", std::nullopt},
      {"[23:59:60] x", 23 * 3'600'000 + 59 * 60'000 + 60'000},
      {"[+1:02:03] x", 3'600'000 + 2 * 60'000 + 3000},
      {"[1:02:03] x", std::nullopt},
      {"[10:00] x", std::nullopt},
      {"[10:00:00 x", std::nullopt},
      {"10:00:00] x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh scan and day, as a dated line moves the day base and would shift the
    // next case.
    BackfillScan scan;
    // The default cut-off of 0 would stop the scan at the first dated line.
    scan.cutoff_ms = UINT64_MAX;
    DayBase day = day_base_of({2024, 3, 5});
    backfill_line(scan, day, c.line);
    // seen is set by a line that could be dated, so it tells an ignored line from one at a given
    // time.
    EXPECT_EQ(scan.seen, c.at.has_value()) << c.line;
    if (c.at) {
      EXPECT_EQ(static_cast<std::int64_t>(scan.last_ms) - midnight(2024, 3, 5), *c.at) << c.line;
    }
  }
  // A dated line moves the day base for the plain lines after it.
  BackfillScan scan;
  scan.cutoff_ms = UINT64_MAX;
  DayBase day = day_base_of({2024, 3, 5});
  backfill_line(scan, day, "[07Mar2024 10:00:00] x");
  backfill_line(scan, day, "[11:00:00] y");
  EXPECT_EQ(static_cast<std::int64_t>(scan.last_ms), midnight(2024, 3, 7) + 11 * 3'600'000);
}

TEST(ScanInstanceLogs, FilesInOrderRunsAndTheCutoff) {
  varu::testing::TempDir dir;
  auto logs = dir.path() / "logs";
  // One run over two archives of one day; a time-only log past midnight
  // keeps its file's date.
  write_gz(logs / "2024-03-05-1.log.gz",
           line("10:00:00", "Loading Minecraft 1.20", "main") + connect("10:00:00", "a.net"));
  // No start line here, so a.net stays open across the file change and ends at 10:00:10, ten
  // seconds after it began.
  write_gz(logs / "2024-03-05-2.log.gz", line("10:00:04", "x") + line("10:00:10", "Client disconnected with reason: bye"));
  // A new run begins while b.net is open: closed at the last line seen.
  write_gz(logs / "2024-03-06-1.log.gz", connect("09:00:00", "B.net") + line("09:00:05", "still"));
  // The start line closes b.net at 09:00:05, the last line before it. Nothing disconnects c.net,
  // so it ends with the scan's last line at 13:00:00, one hour after it began.
  write_gz(logs / "2024-03-06-2.log.gz", line("12:00:00", "Setting user: x", "main") + connect("12:00:00", "c.net") +
                                            line("13:00:00", "[CHAT] hi"));
  // Neither of these two names holds a usable date: 30 February doesn't exist, and the crash name
  // has a dash too many.
  write_gz(logs / "2024-02-30-1.log.gz", connect("10:00:00", "impossible.net") + line("11:00:00", "Stopping!"));
  write_gz(logs / "crash-2024-03-05-1.log.gz", connect("10:00:00", "crash.net"));
  auto all = scan_instance_logs(logs, UINT64_MAX);
  ASSERT_EQ(all.size(), 3u);
  // Sessions come out in file order, and "B.net" comes back with its key in lower case.
  EXPECT_EQ(all[0].key, "a.net");
  EXPECT_EQ(all[0].end_ms - all[0].start_ms, 10'000u);
  EXPECT_EQ(all[1].key, "b.net");
  EXPECT_EQ(all[1].end_ms - all[1].start_ms, 5'000u);
  EXPECT_EQ(all[2].key, "c.net");
  EXPECT_EQ(all[2].end_ms - all[2].start_ms, 3'600'000u);

  // Cut off 30 minutes into c.net: the open session ends at the cut-off.
  const std::uint64_t cutoff = all[2].start_ms + 1'800'000;
  auto until = scan_instance_logs(logs, cutoff);
  ASSERT_EQ(until.size(), 3u);
  EXPECT_EQ(until[2].end_ms, cutoff);

  EXPECT_TRUE(scan_instance_logs("/nonexistent/logs", UINT64_MAX).empty());
}

TEST(ScanInstanceLogs, HostileFiles) {
  varu::testing::TempDir dir;
  auto logs = dir.path() / "logs";
  // A crash-cut log: megabytes of NUL bytes without a line feed, then lines.
  std::string nul(3u << 20, '\0');
  dir.write("logs/2024-03-05-1.log", nul + "\n" + connect("10:00:00", "a.net") + line("10:01:00", "Stopping!"));
  // A damaged gzip file is skipped; a later one is still read.
  dir.write("logs/2024-03-05-2.log.gz", std::string("\x1f\x8b\x08\x00garbage", 12));
  write_gz(logs / "2024-03-06-1.log.gz", connect("10:00:00", "b.net") + line("10:00:30", "Stopping!"));
  // latest.log, dated by its modification day.
  dir.write("logs/latest.log", connect("08:00:00", "c.net") + line("08:00:20", "Stopping!"));
  // Months count from 0, so 2 is March; tm_isdst of -1 leaves daylight saving to mktime.
  struct tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 9;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  const std::time_t when = mktime(&tm);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  // The modification time is the sole source of this file's date. Noon keeps it well inside 9
  // March.
  ASSERT_EQ(utimensat(AT_FDCWD, (logs / "latest.log").c_str(), times, 0), 0);

  auto found = scan_instance_logs(logs, UINT64_MAX);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].key, "a.net");
  EXPECT_EQ(found[1].key, "b.net");
  EXPECT_EQ(found[2].key, "c.net");
  // Shows that the 08:00:00 line was placed on 9 March, the day set above, and not on the day of
  // the test run.
  EXPECT_EQ(static_cast<std::int64_t>(found[2].start_ms), midnight(2024, 3, 9) + 8 * 3'600'000);
}

// A compressed log that inflates past the bound is read up to it: a session
// after the bound isn't seen. A FIFO where a log belongs is skipped at once.
TEST(ScanInstanceLogs, CompressedLogsAreReadUpToTheBoundAndFifosSkipped) {
  varu::testing::TempDir dir;
  auto logs = dir.path() / "logs";
  // The filler alone is three times the smaller cap, so late.net lies beyond that cap while
  // early.net lies in the first few hundred bytes.
  std::string filler;
  while (filler.size() < 300'000) filler += line("09:00:00", "filler");
  write_gz(logs / "2024-03-05-1.log.gz", connect("08:00:00", "early.net") + line("08:00:10", "Stopping!") + filler +
                                            connect("10:00:00", "late.net") + line("10:00:10", "Stopping!"));
  // Opening a pipe for reading normally waits for a writer, and none exists here. One pipe has the
  // plain name and one the compressed name, so both kinds of log are tried.
  ASSERT_EQ(::mkfifo((logs / "2024-03-05-2.log").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((logs / "2024-03-05-3.log.gz").c_str(), 0600), 0);
  write_gz(logs / "2024-03-06-1.log.gz", connect("10:00:00", "next.net") + line("10:00:30", "Stopping!"));
  struct Case {
    std::uint64_t cap;
    std::vector<std::string> keys;
  };
  // next.net is expected under both caps: the bound ends one file, not the scan.
  const Case cases[] = {{100'000, {"early.net", "next.net"}}, {logs::kScanInflateCap, {"early.net", "late.net", "next.net"}}};
  for (const auto& c : cases) {
    // Run on another thread so that a blocked open shows up as a timeout and not as a hung test.
    auto scan = std::async(std::launch::async, [&] { return scan_instance_logs(logs, UINT64_MAX, c.cap); });
    if (scan.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      for (const char* fifo : {"2024-03-05-2.log", "2024-03-05-3.log.gz"}) {
        // The future's destructor waits for the task, so FAIL alone would hang. Opening the write
        // end wakes a reader stuck in open, and closing it at once gives that reader the end of
        // the file.
        base::UniqueFd(::open((logs / fifo).c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
      }
      FAIL() << "blocked on a FIFO";
    }
    std::vector<std::string> keys;
    for (const auto& s : scan.get()) keys.push_back(s.key);
    EXPECT_EQ(keys, c.keys) << c.cap;
  }
  // 512 shifted left by 20 is 512 MiB in bytes; the marker shows the cap in MiB and ends with a
  // line feed like an ordinary line.
  EXPECT_EQ(logs::inflate_cap_marker(512ull << 20),
            "[\u2026 the rest of this compressed log wasn't read: it inflates past 512 MiB \u2026]\n");
}

}  // namespace
}  // namespace varu::game::server_time
