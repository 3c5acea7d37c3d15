#include "online/feedback/log_attachments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace varu::online {
namespace {

// Whole lines that grow under redaction ("/home/a/" becomes
// "/home/<user>/"), so that a tail read to its limit is cut again after.
std::string numbered_lines(std::size_t bytes) {
  std::string s;
  for (std::size_t i = 0; s.size() < bytes; ++i) s += "[12:00:00] [main/INFO]: /home/a/x " + std::to_string(i) + "\n";
  return s;
}

// The attachment starts at one of the log's line starts and ends with the
// log's last line, redacted.
bool starts_a_line(const std::string& log, const std::string& attachment) {
  std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  last.replace(last.find("/a/"), 3, "/<user>/");
  return attachment.starts_with("[12:00:00] ") && attachment.ends_with(last);
}

TEST(ReadLogTailTest, TailsAndReplacesInvalidText) {
  testing::TempDir dir;
  EXPECT_EQ(read_log_tail(dir / "missing.log", 10), std::nullopt);
  EXPECT_EQ(read_log_tail(dir.write("empty.log", ""), 10), std::nullopt);
  EXPECT_EQ(read_log_tail(dir.write("short.log", "abc"), 10), "abc");
  EXPECT_EQ(read_log_tail(dir.write("long.log", "0123456789"), 4), "6789");
  // A window that starts inside "é" begins with one replacement character;
  // NUL bytes of a crash-cut log stay as they are.
  EXPECT_EQ(read_log_tail(dir.write("mid.log", "a\xc3\xa9z"), 2), "\xef\xbf\xbdz");
  EXPECT_EQ(read_log_tail(dir.write("bad.log", std::string("\xff\0\0ok", 5)), 10), std::string("\xef\xbf\xbd\0\0ok", 7));
}

TEST(ReadLogTailTest, HugeSparseFileReadsOnlyTheTail) {
  testing::TempDir dir;
  const auto path = dir / "huge.log";
  {
    std::ofstream out(path, std::ios::binary);
    out << "head\n";
  }
  std::filesystem::resize_file(path, std::uintmax_t{1} << 30);  // 1 GiB of NUL bytes, sparse
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "\nlast line\n";
  }
  const auto tail = read_log_tail(path, kFeedbackLogsLimit);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->size(), kFeedbackLogsLimit);
  EXPECT_TRUE(tail->ends_with("\nlast line\n"));
}

TEST(FeedbackLogAttachmentTest, CutsToALineStart) {
  const RedactionContext none;
  // Within the limit: whole, first partial line included.
  EXPECT_EQ(feedback_log_attachment("a.log", "tail of a line\nnext\n", none, 100).content, "tail of a line\nnext\n");
  // Over the limit: the window's first partial line goes.
  EXPECT_EQ(feedback_log_attachment("a.log", "one\ntwo\nthree\n", none, 9).content, "three\n");
  // No line break, or only the window's last character: the whole window.
  EXPECT_EQ(feedback_log_attachment("a.log", "abcdefgh", none, 5).content, "defgh");
  EXPECT_EQ(feedback_log_attachment("a.log", "abc\ndefg\n", none, 5).content, "defg\n");
  // The window never starts inside a character.
  EXPECT_EQ(feedback_log_attachment("a.log", "x\xc3\xa9yz", none, 4).content, "\xc3\xa9yz");
  EXPECT_EQ(feedback_log_attachment("a.log", "x\xc3\xa9yz", none, 3).content, "yz");
  // Redaction can make a text longer than its limit.
  const auto grown = feedback_log_attachment("a.log", "x\n/home/a\ny\n", none, 12);
  EXPECT_EQ(grown.content, "y\n");
  EXPECT_EQ(grown.name, "a.log");
}

TEST(CollectFeedbackLogsTest, LauncherLogAlone) {
  testing::TempDir dir;
  const core::Paths paths{dir.path()};
  const std::string log = numbered_lines(1 << 20);
  dir.write("logs/launcher.log", log);
  const auto logs = collect_feedback_logs(paths, true, std::nullopt);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].name, "launcher.log");
  EXPECT_LE(logs[0].content.size(), kFeedbackLogsLimit);
  EXPECT_GT(logs[0].content.size(), kFeedbackLogsLimit - 100);
  EXPECT_TRUE(starts_a_line(log, logs[0].content));
  EXPECT_TRUE(collect_feedback_logs(paths, false, std::nullopt).empty());
}

TEST(CollectFeedbackLogsTest, BothLogsShareTheBudget) {
  testing::TempDir dir;
  const core::Paths paths{dir.path()};
  const std::string launcher = numbered_lines(400'000);
  const std::string game = numbered_lines(600'000);
  dir.write("logs/launcher.log", launcher);
  dir.write("instances/pack/minecraft/logs/latest.log", game);
  dir.write("instances/pack/logs/varu-console.log", "console\n");
  const auto logs = collect_feedback_logs(paths, true, "pack");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].name, "launcher.log");
  EXPECT_LE(logs[0].content.size(), kFeedbackLauncherLogShare);
  EXPECT_TRUE(starts_a_line(launcher, logs[0].content));
  EXPECT_EQ(logs[1].name, "latest.log");
  EXPECT_LE(logs[1].content.size(), kFeedbackLogsLimit - logs[0].content.size());
  EXPECT_GT(logs[1].content.size(), kFeedbackLogsLimit - logs[0].content.size() - 100);
  EXPECT_TRUE(starts_a_line(game, logs[1].content));
}

TEST(CollectFeedbackLogsTest, ConsoleFallbackEmptyFilesAndUnsafeIds) {
  testing::TempDir dir;
  const core::Paths paths{dir.path()};
  dir.write("instances/pack/logs/varu-console.log", "console line\n");
  EXPECT_EQ(collect_feedback_logs(paths, true, "pack"),
            (std::vector<LogAttachment>{{"varu-console.log", "console line\n"}}));
  // An empty game log gives nothing, so the console log stands in.
  dir.write("instances/pack/minecraft/logs/latest.log", "");
  EXPECT_EQ(collect_feedback_logs(paths, false, "pack").at(0).name, "varu-console.log");
  // An empty launcher log is left out; neither instance file: nothing.
  dir.write("logs/launcher.log", "");
  EXPECT_TRUE(collect_feedback_logs(paths, true, "other").empty());
  // An id that isn't one path segment reads from "_invalid".
  dir.write("instances/_invalid/logs/varu-console.log", "from invalid\n");
  EXPECT_EQ(collect_feedback_logs(paths, false, "../pack").at(0).content, "from invalid\n");
}

}  // namespace
}  // namespace varu::online
