/*
 * Checks the collection of a bot's packets against a scripted bot that gives set answers to tool
 * calls and keeps the calls it received. task_for turns such a bot and a run folder into a task,
 * and the tests then compare the tools called and their arguments, the returned fields and the
 * files on disk. The last test calls the path and extension helpers directly, without a bot.
 */
#include "dev/bots/packet_recording.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/util/fs.h"
#include "dev/bots/bot_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedBot;

// The bot's name is fixed, which is why the expected copies below are called Bot3.pcap or
// Bot3.txt.
PacketCollectionTask task_for(ScriptedBot& bot, const fs::path& run_dir, bool record = true,
                              std::uint64_t stall_ms = 1000) {
  return PacketCollectionTask{.call = bot.call(),
                              .client_id = bot.id(),
                              .bot_name = "Bot3",
                              .record_packets = record,
                              .stall_ms = stall_ms,
                              .run_dir = run_dir};
}

TEST(PacketRecording, TheGapIsTheStallThresholdAtLeast100AndWithoutRecordingOnlyStatsAreAsked) {
  // A stall threshold of 50 ms is raised to a gap_ms of 100, while 2500 is passed on as it is.
  for (auto [stall, gap] : {std::pair{50, 100}, std::pair{2500, 2500}}) {
    ScriptedBot bot;
    bot.answer_text("packets_stats", "received 10 packets");
    varu::testing::TempDir run;
    const PacketCollection got = collect_bot_packets(task_for(bot, run.path(), false, stall));
    // An ASSERT, because the next line indexes the first call and must not run on an empty list.
    ASSERT_EQ(bot.tools_called(), std::vector<std::string>{"packets_stats"});
    EXPECT_EQ(bot.calls()[0].arguments, nlohmann::json({{"gap_ms", gap}}));
    EXPECT_TRUE(got.packets);
    EXPECT_FALSE(got.packets_error);
    EXPECT_FALSE(got.recording);
  }
}

TEST(PacketRecording, TheExportIsCopiedUnderTheBotsNameWithItsExtension) {
  varu::testing::TempDir src;
  // "capture" has no dot and ".hidden" has just a leading one, so both copies take the extension
  // "txt".
  struct Case {
    std::string file;
    std::string copy;
  } cases[] = {{"bot.pcap", "Bot3.pcap"}, {"capture", "Bot3.txt"}, {".hidden", "Bot3.txt"}};
  for (const auto& c : cases) {
    ScriptedBot bot;
    const fs::path source = src.path() / c.file;
    ASSERT_TRUE(core::write_atomic(source, "capture bytes of " + c.file));
    bot.answer_text("packets_record", "ok");
    bot.answer_text("packets_stats", "received 10 packets");
    // The extra blank after the marker, the blank and carriage return at the line's end and the
    // second line must not end up in the path.
    bot.answer_text("packets_export", "Written to  " + source.string() + " \r\n1234 bytes");
    varu::testing::TempDir run;
    const PacketCollection got = collect_bot_packets(task_for(bot, run.path()));
    EXPECT_EQ(bot.tools_called(), (std::vector<std::string>{"packets_record", "packets_stats", "packets_export"}));
    EXPECT_EQ(bot.calls()[0].arguments, nlohmann::json({{"action", "stop"}}));
    EXPECT_EQ(bot.calls()[2].arguments, nlohmann::json::object());
    const fs::path copy = run.path() / "packets" / c.copy;
    EXPECT_EQ(got.recording, copy.string()) << c.file;
    EXPECT_EQ(core::read_whole_file(copy).value_or(""), "capture bytes of " + c.file);
  }
}

TEST(PacketRecording, AMissingSourceOrAFifoKeepsTheExportedPath) {
  varu::testing::TempDir src;
  const fs::path fifo = src.path() / "live.pcap";
  // Opening a FIFO for reading blocks until a writer comes, so a collection that tried to copy it
  // would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = src.path() / "link.pcap";
  // The link's name looks like an ordinary capture; its target has to be examined to see that it
  // is a FIFO.
  fs::create_symlink(fifo, link);
  for (const fs::path& source : {src.path() / "gone.pcap", fifo, link}) {
    ScriptedBot bot;
    // No answer is set for "packets_record", so this also shows that the export is used without a
    // successful stop.
    bot.answer_text("packets_stats", "received 1 packet");
    bot.answer_text("packets_export", "Written to " + source.string());
    varu::testing::TempDir run;
    const PacketCollection got = collect_bot_packets(task_for(bot, run.path()));
    EXPECT_EQ(got.recording, source.string());
    EXPECT_FALSE(fs::exists(run.path() / "packets" / "Bot3.pcap")) << source;
  }
}

TEST(PacketRecording, FailedStatsOrExportLeaveTheirFieldsEmpty) {
  ScriptedBot bot;
  // The last argument makes this a failed answer, whose text must come back as packets_error.
  bot.answer_text("packets_stats", "recorder not running", true);
  bot.answer_text("packets_export", "nothing recorded");  // no "Written to "
  varu::testing::TempDir run;
  const PacketCollection got = collect_bot_packets(task_for(bot, run.path()));
  EXPECT_FALSE(got.packets);
  EXPECT_EQ(got.packets_error, "recorder not running");
  EXPECT_FALSE(got.recording);
  // Without an exported path there is nothing to copy, so the folder isn't created either.
  EXPECT_FALSE(fs::exists(run.path() / "packets"));

  ScriptedBot bare;  // knows none of the tools
  EXPECT_FALSE(start_packet_recording(bare.call(), bare.id()));
  EXPECT_EQ(bare.calls()[0].arguments, nlohmann::json({{"action", "start"}}));
  const PacketCollection none = collect_bot_packets(task_for(bare, run.path()));
  EXPECT_FALSE(none.packets);
  ASSERT_TRUE(none.packets_error);
  EXPECT_NE(none.packets_error->find("update its client mod"), std::string::npos) << *none.packets_error;
  EXPECT_FALSE(none.recording);
}

TEST(PacketRecording, ExportedPathAndExtension) {
  EXPECT_EQ(exported_path("Saved.\nWritten to /tmp/cap/bot.pcap\r\nsize 3"), "/tmp/cap/bot.pcap");
  // Blanks alone after the marker give no path, and the text of the next line isn't taken in its
  // place.
  EXPECT_EQ(exported_path("Written to   \nrest"), std::nullopt);
  EXPECT_EQ(exported_path("written to /x"), std::nullopt);
  // The last dot decides, so "b.tar.gz" gives "gz". A name that ends in a dot gives an empty
  // extension and not "txt", unlike a name without a dot.
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {{"/a/b.pcap", "pcap"}, {"/a/b.tar.gz", "gz"}, {"/a/capture", "txt"}, {"/a/.pcap", "txt"},
               {"/a/..", "txt"},      {"/a/b.\xff", "txt"},   {"/a/b.", ""}};
  for (const auto& c : cases) EXPECT_EQ(capture_extension(c.path), c.ext) << c.path;
}

}  // namespace
}  // namespace varu::dev
