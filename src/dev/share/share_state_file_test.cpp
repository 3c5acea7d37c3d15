// The share state file: its text byte for byte, when it is written, kept,
// rewritten and removed, failures retried, and the start-up clean-up.
#include "dev/share/share_state_file.h"

#include <gtest/gtest.h>

#include "dev/share/share_test_support.h"
#include "tests/support/log_capture.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::ShareBench;

// `map` has no public port and `voice` has one, so a single sample shows the `public` key both
// left out and present.
ShareStateFile sample() {
  return ShareStateFile{.code = "abc",
                        .host = "play.example",
                        .domain = "share.example",
                        .minecraft_port = 25570,
                        .http_base = "https://abc.share.example",
                        .udp = {{"map", {.local = 8100, .public_port = std::nullopt}},
                                {"voice", {.local = 24454, .public_port = 31000}}},
                        .http = {{"8123", {.local = 8123}}},
                        .started_at = "2026-01-01T00:00:00Z"};
}

// The comparison is byte for byte, so it fixes key order and indent too. The raw string must end
// right after the last brace: a line break there would count as a final line feed.
TEST(ShareStateFileText, IsIndentedJsonWithoutAFinalLineFeed) {
  EXPECT_EQ(share_state_file_text(sample()), R"({
  "code": "abc",
  "host": "play.example",
  "domain": "share.example",
  "minecraft_port": 25570,
  "http_base": "https://abc.share.example",
  "udp": {
    "map": {
      "local": 8100
    },
    "voice": {
      "local": 24454,
      "public": 31000
    }
  },
  "http": {
    "8123": {
      "local": 8123
    }
  },
  "started_at": "2026-01-01T00:00:00Z"
})");
  // Empty maps must keep their keys and print as `{}`, neither dropped nor `null`.
  ShareStateFile bare = sample();
  bare.udp.clear();
  bare.http.clear();
  const std::string text = share_state_file_text(bare);
  EXPECT_NE(text.find("\n  \"udp\": {},\n  \"http\": {},\n"), std::string::npos) << text;
}

// Takes one entry through its whole life. Each step builds on the `last_written` and the file that
// the step before left, so the order of the calls matters.
TEST(ShareStateFileWrite, WritesOnceRewritesWhatWasRemovedAndRemovesQuietly) {
  varu::testing::TempDir dir;
  varu::testing::LogCapture log(dir, "varu_dev=debug");
  const fs::path file = dir / "ws" / "share.json";
  fs::create_directories(file.parent_path());
  ShareEntry entry("ws", ShareSpec{.relay = "r:1"}, "t", file, ShareStatus{});

  write_share_state_file(entry, sample());
  EXPECT_EQ(varu::testing::TempDir::read(file), share_state_file_text(sample()));
  // The same content again leaves the file alone (it is not written twice).
  dir.write("ws/share.json", "kept");
  // The content equals `last_written` and a file exists, so the foreign text stays: the comparison
  // is with the entry's memory, not with the bytes on disk.
  write_share_state_file(entry, sample());
  EXPECT_EQ(varu::testing::TempDir::read(file), "kept");
  // Gone from the disk: written again.
  fs::remove(file);
  // The content is still the same; it is the `not_found` from the disk check that leads to this
  // write.
  write_share_state_file(entry, sample());
  EXPECT_EQ(varu::testing::TempDir::read(file), share_state_file_text(sample()));
  // A new answer rewrites it.
  ShareStateFile next = sample();
  // One changed field is enough to make the defaulted `==` fail, and the file is then replaced
  // although it exists.
  next.code = "def";
  write_share_state_file(entry, next);
  EXPECT_EQ(varu::testing::TempDir::read(file), share_state_file_text(next));

  write_share_state_file(entry, std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  write_share_state_file(entry, std::nullopt);  // nothing to do
  // A removal that finds no file counts as done.
  ShareEntry other("ws", ShareSpec{.relay = "r:1"}, "t", dir / "ws" / "never.json", ShareStatus{});
  // Sets the memory by hand to content that never reached the disk. Without this the call would
  // return at the `same` check and not try a removal at all.
  other.last_written.set(sample());
  write_share_state_file(other, std::nullopt);
  EXPECT_EQ(other.last_written.get(), std::nullopt);
  // Each failure warning holds this text, so zero means that none of the writes and removals above
  // counted as failed.
  EXPECT_EQ(log.count("share state file"), 0u);

  // Without a state file nothing happens at all.
  ShareEntry none("ws", ShareSpec{.relay = "r:1"}, "t", std::nullopt, ShareStatus{});
  // The call returns before it touches `last_written`, which therefore stays empty although
  // content was given.
  write_share_state_file(none, sample());
  EXPECT_EQ(none.last_written.get(), std::nullopt);
}

TEST(ShareStateFileWrite, AFailedWriteIsLoggedEachTimeAndTriedAgain) {
  varu::testing::TempDir dir;
  varu::testing::LogCapture log(dir, "varu_dev=debug");
  // A plain file where the folder should be: no one can write under it,
  // root included.
  dir.write("ws/state", "a file");
  const fs::path file = dir / "ws" / "state" / "share.json";
  ShareEntry entry("ws", ShareSpec{.relay = "r:1"}, "t", file, ShareStatus{});
  // The first failure leaves `last_written` empty, so the second call sees a difference again,
  // tries again and logs a second warning.
  write_share_state_file(entry, sample());
  write_share_state_file(entry, sample());
  EXPECT_EQ(log.count("share state file " + file.string() + ": "), 2u) << log.text();
  EXPECT_EQ(log.count("workspace=ws"), 2u) << log.text();
  EXPECT_EQ(entry.last_written.get(), std::nullopt);
  // With a real folder in place the same call succeeds; nothing on the entry has to be reset
  // first.
  fs::remove(dir / "ws" / "state");
  fs::create_directories(dir / "ws" / "state");
  write_share_state_file(entry, sample());
  EXPECT_EQ(varu::testing::TempDir::read(file), share_state_file_text(sample()));
  EXPECT_EQ(entry.last_written.get(), sample());
}

// Covers four cases: `left` has a stale file, `clean` asks for a file that isn't there, `live` is
// in the registry, and `nofile` declares none, so the file in its folder must stay. Only the file
// of `left` may go.
TEST(ShareStateFileCleanup, RemovesWhatTheLastHostLeftExceptLiveShares) {
  ShareBench b;
  varu::testing::LogCapture log(b.dir, "varu_dev=debug");
  b.add_workspace("left", "  relay: r:1\n  state_file: .share/state.json\n");
  b.add_workspace("clean", "  relay: r:1\n  state_file: state.json\n");
  b.add_workspace("live", "  relay: r:1\n  state_file: state.json\n");
  b.add_workspace("nofile", "  relay: r:1\n");
  b.dir.write("left/.share/state.json", "{}");
  b.dir.write("live/state.json", "{}");
  b.dir.write("nofile/state.json", "{}");
  // The entry has no state file of its own: the clean-up takes the path from the manifest, so the
  // id in the registry is what keeps the file of `live`.
  auto entry = std::make_shared<ShareEntry>("live", ShareSpec{.relay = "r:1"}, "t", std::nullopt, ShareStatus{});
  b.shares->registry.with([&](auto& map) { map["live"] = entry; });

  cleanup_stale_shares(*b.shares, *b.manager);
  EXPECT_FALSE(fs::exists(b.dir / "left/.share/state.json"));
  EXPECT_TRUE(fs::exists(b.dir / "live/state.json"));
  EXPECT_TRUE(fs::exists(b.dir / "nofile/state.json"));
  // One line for four workspaces: `clean` had nothing to remove, and that isn't reported.
  EXPECT_EQ(log.count("removed "), 1u) << log.text();
  // The logged path is expected to start at the canonical folder, which can differ from `b.dir`
  // when the temporary directory is reached through a symbolic link.
  EXPECT_EQ(log.count("removed " + (fs::canonical(b.dir / "left") / ".share/state.json").string() +
                      ": its share ended with the last dev host"),
            1u)
      << log.text();
  remove_share_entry(*b.shares, *entry);
}

}  // namespace
}  // namespace varu::dev
