/*
 * Runs the log reader against real files in a temporary instance folder: plain, gzipped, damaged,
 * missing and FIFO. Most tests write a log, ask for it by its front-end name through the fixture's
 * `read` and compare the whole text; those that need another keep size or inflate cap call
 * `read_log_tail` with a path instead. Plain and ".gz" copies of the same content are expected to
 * give the same tail.
 */
#include "game/instance/log_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "base/unique_fd.h"
#include "core/command_error.h"
#include "game/state/game.h"
#include "tests/support/gzip.h"
#include "tests/support/temp_dir.h"

namespace varu::game::log_files {
namespace {

namespace fs = std::filesystem;

const std::string kMarker = "[\u2026 earlier lines not shown \u2026]\n";
constexpr std::size_t kMib = 1024 * 1024;

using varu::testing::gzip;

// `dir` is declared before `game` because the game is created on its path; members are destroyed
// in reverse, so the game goes before its folder. Instance "a" is never created through the game:
// it exists only as the files a test writes.
class LogFilesTest : public ::testing::Test {
 protected:
  fs::path game_logs() const { return dir / "instances/a/minecraft/logs"; }
  core::Result<std::string> read(std::string_view name) const { return read_console_log(*game, "a", name); }

  varu::testing::TempDir dir;
  std::shared_ptr<Game> game = Game::create(GameOptions{.paths = core::Paths{dir.path()}});
};

TEST_F(LogFilesTest, OnlyTheConsoleCaptureIsRendered) {
  const std::string xml =
      "plain start\n\n"
      "<log4j:Event logger=\"x\" timestamp=\"3723000\" level=\"WARN\" thread=\"Render thread\">\n"
      "<log4j:Message><![CDATA[Session ID is token:secret-value:uuid]]></log4j:Message>\n"
      "</log4j:Event>\n";
  dir.write("instances/a/logs/varu-console.log", xml);
  dir.write("instances/a/minecraft/logs/latest.log", xml);
  // 3723000 ms is 1 h 2 min 3 s, hence 01:02:03. Rendering also drops the blank line and redacts
  // the token, while the same bytes read as "logs/latest.log" come back untouched.
  EXPECT_EQ(*read("varu-console.log"), "plain start\n[01:02:03] [Render thread/WARN]: Session ID is token:<redacted>:uuid\n");
  EXPECT_EQ(*read("logs/latest.log"), xml);
}

TEST_F(LogFilesTest, CutsAtTheMebibyteAndAfterThePartialLine) {
  std::string exact(kMib, 'a');
  exact.back() = '\n';
  dir.write("instances/a/logs/pre-launch.log", exact);
  // Exactly 1 MiB fits the limit, so nothing is cut and no marker appears.
  EXPECT_EQ(*read("pre-launch.log"), exact);

  // One byte more: the first line of the kept mebibyte is partial.
  dir.write("instances/a/logs/pre-launch.log", "b" + exact.substr(0, kMib - 2) + "\nlast");
  // The file holds 1 + (1048576 - 2) + 5 = 1048580 bytes, so its first four are dropped. The only
  // line feed stands right before "last", so the rest of the long line goes as the partial line.
  EXPECT_EQ(*read("pre-launch.log"), kMarker + "last");
  dir.write("instances/a/minecraft/logs/2024-01-01-1.log.gz", gzip("b" + exact.substr(0, kMib - 2) + "\nlast"));
  EXPECT_EQ(*read("logs/2024-01-01-1.log.gz"), kMarker + "last");

  dir.write("instances/a/minecraft/logs/2024-01-01-2.log.gz", gzip("small\n"));
  EXPECT_EQ(*read("logs/2024-01-01-2.log.gz"), "small\n");

  // The byte 0xFF never occurs in UTF-8 and becomes U+FFFD.
  EXPECT_EQ(tail_text("no line feed \xff", true), kMarker + "no line feed \uFFFD");
}

TEST_F(LogFilesTest, WithoutTheMarkerTheKeptBytesStartAtAWholeCharacter) {
  // "é" is two bytes: keeping 5 of "aé\nbcé" starts inside nothing, keeping
  // 6 starts inside the first "é" and moves past its second byte.
  const std::string text = "a\u00e9\nbc\u00e9";
  dir.write("instances/a/logs/post-exit.log", text);
  dir.write("instances/a/minecraft/logs/old.log.gz", gzip(text));
  struct Case {
    std::uint64_t keep;
    std::string expected;
  };
  // The text is 8 bytes: 1 for "a", 2 for "é", 3 for the line feed, "b" and "c", 2 for the last
  // "é". Keeping 5 starts on the line feed; keeping 6 starts on the second byte of "é", which is
  // skipped, so both give the same text.
  for (const Case& c : {Case{100, text}, Case{6, "\nbc\u00e9"}, Case{5, "\nbc\u00e9"}, Case{3, "c\u00e9"}}) {
    for (const char* file : {"instances/a/logs/post-exit.log", "instances/a/minecraft/logs/old.log.gz"}) {
      auto got = read_log_tail(dir / file, {.keep = c.keep, .marker = false});
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(*got, c.expected) << file << " keeping " << c.keep;
    }
  }
  // With the marker (the default), the partial line goes.
  EXPECT_EQ(*read_log_tail(dir / "instances/a/logs/post-exit.log", {.keep = 6}), kMarker + "bc\u00e9");
}

TEST_F(LogFilesTest, ACompressedLogIsInflatedOnlyUpToItsBound) {
  // 70 MiB of lines in a small file: reading stops at the tail bound, keeps
  // the last mebibyte of what it read and says the rest wasn't read.
  std::string line = "[12:00:00] [Render thread/INFO]: the same line again\n";
  std::string text;
  while (text.size() < 70 * kMib) text += line;
  dir.write("instances/a/minecraft/logs/2024-01-01-3.log.gz", gzip(text));
  auto read_back = read("logs/2024-01-01-3.log.gz");
  ASSERT_TRUE(read_back) << read_back.error().to_string();
  const std::string marker = logs::inflate_cap_marker(logs::kTailInflateCap);
  EXPECT_EQ(marker, "[… the rest of this compressed log wasn't read: it inflates past 64 MiB …]\n");
  ASSERT_TRUE(read_back->ends_with(marker));
  EXPECT_TRUE(read_back->starts_with(kMarker));
  // An upper bound and not an exact size, since the partial first line of the kept mebibyte is
  // dropped.
  EXPECT_LE(read_back->size(), kMib + kMarker.size() + marker.size());

  // Under the bound nothing is added.
  dir.write("instances/a/minecraft/logs/2024-01-01-4.log.gz", gzip(text.substr(0, 3 * line.size())));
  EXPECT_EQ(*read("logs/2024-01-01-4.log.gz"), text.substr(0, 3 * line.size()));
  // The bound is on inflated bytes, exactly.
  const auto path = game_logs() / "2024-01-01-4.log.gz";
  // The three lines are 159 bytes. A cap equal to the inflated size already counts as reached: all
  // the text comes back and the marker still follows.
  EXPECT_EQ(*read_log_tail(path, {.inflate_cap = 3 * line.size()}),
            text.substr(0, 3 * line.size()) + logs::inflate_cap_marker(3 * line.size()));
}

TEST_F(LogFilesTest, AFifoInPlaceOfALogIsRefusedAtOnce) {
  fs::create_directories(game_logs());
  for (const char* name : {"latest.log", "2024-01-01-1.log.gz"}) {
    ASSERT_EQ(::mkfifo((game_logs() / name).c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, so the read runs on its own thread,
    // where a hang shows as a timeout. `std::launch::async` is needed because a deferred task
    // would not start before `get`.
    auto read_back = std::async(std::launch::async, [&] { return read(std::string("logs/") + name); });
    if (read_back.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // The future's destructor waits for its task, so leaving through FAIL with the reader still
      // blocked would hang the test run. Opening the write end releases the reader, and the
      // temporary descriptor closes at once, which gives it end of file.
      base::UniqueFd(::open((game_logs() / name).c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
      FAIL() << name << ": blocked on the FIFO";
    }
    auto got = read_back.get();
    ASSERT_FALSE(got) << name;
    EXPECT_NE(got.error().to_string().find("not a regular file"), std::string::npos) << got.error().to_string();
  }
}

TEST_F(LogFilesTest, FailuresKeepTheirKinds) {
  // A missing log is not found, whichever place it belongs to.
  for (std::string_view name : {"pre-launch.log", "logs/latest.log", "hs_err_pid7.log"}) {
    auto missing = read(name);
    ASSERT_FALSE(missing) << name;
    EXPECT_TRUE(missing.error().get<core::NotFoundError>()) << missing.error().to_string();
    EXPECT_EQ(core::error_user_message(missing.error()), "This log file wasn't found.") << name;
  }

  // Gzip that is cut short, and a ".gz" that isn't gzip at all.
  const std::string whole = gzip(std::string(200000, 'x'));
  // The first half keeps a valid gzip header, so decoding fails midway, while the plain text fails
  // at the header.
  dir.write("instances/a/minecraft/logs/cut.log.gz", whole.substr(0, whole.size() / 2));
  dir.write("instances/a/minecraft/logs/plain.log.gz", "just text\n");
  for (std::string_view name : {"logs/cut.log.gz", "logs/plain.log.gz"}) {
    auto damaged = read(name);
    ASSERT_FALSE(damaged) << name;
    const auto* io = damaged.error().get<core::IoError>();
    ASSERT_TRUE(io) << damaged.error().to_string();
    EXPECT_EQ(io->path.filename(), fs::path(name).filename());
  }

  // The test writes no such file, so `InvalidInputError` in place of `NotFoundError` shows that
  // the name is refused before any lookup.
  auto refused = read("../instance.json");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().get<core::InvalidInputError>());
  EXPECT_NE(refused.error().to_string().find("\"../instance.json\" isn't a log file of this instance."),
            std::string::npos)
      << refused.error().to_string();
}

}  // namespace
}  // namespace varu::game::log_files
