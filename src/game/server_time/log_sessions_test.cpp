#include "game/server_time/log_sessions.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <future>

#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

void write_gz(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  gzFile f = gzopen(p.c_str(), "wb");
  gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
  gzclose(f);
}

// A parser for tests: a message "JOIN key" opens a session, "LEAVE"
// closes it; every dated line is recorded.
struct Recorder {
  std::vector<std::string> lines;
  LineParser parser() {
    return dating_parser([this](BackfillState& s, std::string_view message, std::uint64_t t) {
      lines.emplace_back(message);
      if (message.starts_with("JOIN ")) {
        close_pending(s, t);
        s.pending = PendingSession{std::string(message.substr(5, message.find('\n') - 5)), t, std::nullopt};
      } else if (message.starts_with("LEAVE")) {
        close_pending(s, t);
      }
    });
  }
};

TEST(LogSessions, FilesInDateAndNumberOrderThenLatest) {
  varu::testing::TempDir dir;
  auto logs = dir.path() / "logs";
  write_gz(logs / "2024-03-05-10.log.gz", "[10:00:00] [Render thread/INFO]: ten\n");
  write_gz(logs / "2024-03-05-2.log.gz", "[10:00:00] [Render thread/INFO]: two\n");
  write_gz(logs / "2024-02-30-1.log.gz", "[10:00:00] [Render thread/INFO]: impossible\n");
  write_gz(logs / "crash-2024-03-05-1.log.gz", "[10:00:00] [Render thread/INFO]: crash\n");
  dir.write("logs/2024-03-04-1.log", "[10:00:00] [Render thread/INFO]: plain\n");
  dir.write("logs/latest.log", "[10:00:00] [Render thread/INFO]: latest");
  auto dated = dated_logs(logs);
  EXPECT_EQ(dated.size(), 3u);

  Recorder r;
  read_log_sessions(logs, UINT64_MAX, r.parser());
  EXPECT_EQ(r.lines, (std::vector<std::string>{"plain\n", "two\n", "ten\n", "latest"}));
}

TEST(LogSessions, SessionsAcrossFilesAndTheCutoff) {
  varu::testing::TempDir dir;
  auto logs = dir.path() / "logs";
  // One game run over two archives of one day (no start line in the second).
  write_gz(logs / "2024-03-05-1.log.gz", "[10:00:00] [main/INFO]: Loading Minecraft 1.20\n[10:00:00] [Render thread/INFO]: JOIN a.net\n");
  write_gz(logs / "2024-03-05-2.log.gz", "[10:00:04] [Render thread/INFO]: something\n[10:00:10] [Render thread/INFO]: LEAVE\n");
  // A new run that starts while b.net was open closes it at the last line seen.
  write_gz(logs / "2024-03-06-1.log.gz", "[09:00:00] [Render thread/INFO]: JOIN b.net\n[09:00:04] [Render thread/INFO]: still b\n[09:00:05] [Render thread/INFO]: x\n");
  write_gz(logs / "2024-03-06-2.log.gz", "[12:00:00] [main/INFO]: Setting user: x\n[12:00:00] [Render thread/INFO]: JOIN c.net\n[13:00:00] [Render thread/INFO]: late\n");
  Recorder r;
  auto all = read_log_sessions(logs, UINT64_MAX, r.parser());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].key, "a.net");
  EXPECT_EQ(all[0].end_ms - all[0].start_ms, 10'000u);
  EXPECT_EQ(all[1].key, "b.net");
  EXPECT_EQ(all[1].end_ms - all[1].start_ms, 5'000u) << "5 s exactly is kept";
  EXPECT_EQ(all[2].key, "c.net");
  EXPECT_EQ(all[2].end_ms - all[2].start_ms, 3'600'000u);

  // Cut off 30 minutes into c.net: it ends at the cutoff, nothing later is read.
  const std::uint64_t cutoff = all[2].start_ms + 1'800'000;
  Recorder cut;
  auto until = read_log_sessions(logs, cutoff, cut.parser());
  ASSERT_EQ(until.size(), 3u);
  EXPECT_EQ(until[2].end_ms, cutoff);
  EXPECT_EQ(cut.lines.back(), "JOIN c.net\n");
}

TEST(LogSessions, HostileFilesInTheLogsFolder) {
  varu::testing::TempDir dir;
  auto logs = dir.path() / "logs";
  // A compressed log larger inflated than the bound: read to the bound, the
  // marker line after the last (partial) line, then the next file.
  std::string big;
  while (big.size() < 300'000) big += "[10:00:00] [Render thread/INFO]: filler\n";
  write_gz(logs / "2024-03-05-1.log.gz", big);
  // A FIFO where a log belongs is skipped at once.
  ASSERT_EQ(::mkfifo((logs / "2024-03-05-2.log").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((logs / "2024-03-05-3.log.gz").c_str(), 0600), 0);
  dir.write("logs/latest.log", "[10:00:00] [Render thread/INFO]: latest\n");
  std::vector<std::string> lines;
  auto read = std::async(std::launch::async, [&] {
    read_log_sessions(logs, UINT64_MAX,
                      [&](BackfillState&, std::string_view line, const LogBase&) { lines.emplace_back(line); }, 100'000);
  });
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    for (const char* fifo : {"2024-03-05-2.log", "2024-03-05-3.log.gz"}) {
      const int writer = ::open((logs / fifo).c_str(), O_WRONLY | O_NONBLOCK);  // lets the reader go
      if (writer >= 0) ::close(writer);
    }
    FAIL() << "blocked on a FIFO";
  }
  read.get();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "[10:00:00] [Render thread/INFO]: latest\n");
  EXPECT_EQ(lines[lines.size() - 2], logs::inflate_cap_marker(100'000));
  std::size_t seen = 0;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) seen += lines[i].size();
  EXPECT_EQ(seen, 100'000u) << "the inflated bytes up to the bound, the cut line included";
}

TEST(LogSessions, ShortSessionsAndMissingFolders) {
  BackfillState s;
  s.pending = PendingSession{"a", 1000, std::nullopt};
  close_pending(s, 5999);
  EXPECT_TRUE(s.sessions.empty());
  s.pending = PendingSession{"a", 1000, 3000};
  close_pending(s, 60'000);
  EXPECT_TRUE(s.sessions.empty()) << "a known end earlier than the close time wins";
  s.pending = PendingSession{"a", 1000, std::nullopt};
  close_pending(s, 6000);
  EXPECT_EQ(s.sessions, (std::vector<ServerSession>{{"a", 1000, 6000}}));
  EXPECT_TRUE(read_log_sessions("/nonexistent/logs", UINT64_MAX, dating_parser()).empty());
}

}  // namespace
}  // namespace varu::game
