/*
 * Checks the snapshot record in memory, against committed samples and through the two folder
 * listings. The record tests go from bytes to `Snapshot` and back, so reader and writer are held
 * to the same keys. The listing tests build small folder trees in which the entries to be passed
 * over sit beside good ones.
 */
#include "dev/records/snapshot_record.h"

#include <gtest/gtest.h>

#include "core/json/sample_file_test_support.h"
#include "core/util/beneath.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Builds the JSON by hand instead of with the encoder, so the reader is tested on its own. `extra`
// goes in just before the closing brace and has to bring its own leading comma.
std::string record(std::string_view name, std::string_view at, std::string_view extra = "") {
  return std::string(R"({"name":")") + std::string(name) + R"(","createdAt":")" + std::string(at) +
         R"(","sizeBytes":42,"worlds":["world"],"pluginData":true,"whileRunning":false)" + std::string(extra) + "}";
}

TEST(SnapshotRecord, ReadsWritesAndRefuses) {
  auto s = read_snapshot_record(record("a", "2026-12-27T10:00:00Z", R"(,"note":"x")"));
  ASSERT_TRUE(s) << s.error().to_string();
  // The added `note` key leaves no trace in the record, and the fixed values 42, `world`, true and
  // false come from `record`.
  EXPECT_EQ(*s, (Snapshot{"a", "2026-12-27T10:00:00Z", 42, {"world"}, true, false}));
  auto text = encode_snapshot_record(*s);
  ASSERT_TRUE(text);
  EXPECT_EQ(read_snapshot_record(*text), *s);
  // Comparing records can't show the key order, so the first and last keys are looked up in the
  // text.
  EXPECT_LT(text->find("\"name\""), text->find("\"whileRunning\""));

  struct Case {
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {R"({"name":"a","createdAt":"x","sizeBytes":1,"worlds":[],"pluginData":false})", "missing field `whileRunning`"},
      {R"({"name":"a","name":"b","createdAt":"x","sizeBytes":1,"worlds":[],"pluginData":false,"whileRunning":true})",
       "duplicate field `name`"},
      {R"({"name":"a","createdAt":"x","sizeBytes":-1,"worlds":[],"pluginData":false,"whileRunning":true})", ""},
      {record("a", "x") + " x", ""},
  };
  for (const auto& c : cases) {
    auto r = read_snapshot_record(c.bytes);
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << r.error().to_string();
  }
}

// snapshot.json files as the writer wrote them when they were committed
// read back to the record and write back byte for byte.
TEST(SnapshotRecord, CommittedFilesReadAndWriteBackUnchanged) {
  const std::pair<const char*, Snapshot> cases[] = {
      {"src/dev/records/testdata/snapshot_full.json",
       Snapshot{"before \"update\"", "2026-12-27T10:00:00Z", 123456789012, {"world", "world_nether"}, true, true}},
      {"src/dev/records/testdata/snapshot_bare.json", Snapshot{"s", "2026-12-27T10:00:00Z", 0, {}, false, false}},
  };
  for (const auto& [file, snapshot] : cases) {
    const std::string sample = core::json::testing::committed_sample(file, encode_snapshot_record(snapshot).value());
    auto back = read_snapshot_record(sample);
    ASSERT_TRUE(back) << file << ": " << back.error().to_string();
    EXPECT_EQ(*back, snapshot) << file;
    // Checks the text as well as the record, since a change of layout or key order would still
    // read back equal.
    EXPECT_EQ(encode_snapshot_record(*back).value(), sample) << file;
  }
}

core::FolderHandle held(const fs::path& folder) {
  auto opened = core::FolderHandle::open(folder);
  // `EXPECT_TRUE` and not `ASSERT_TRUE`, because the latter returns without a value and can't be
  // used in a function that returns one.
  EXPECT_TRUE(opened) << folder;
  return std::move(*opened);
}

TEST(SnapshotRecord, ListingsOfSnapshotsAndWorlds) {
  TempDir dir;
  dir.write("snaps/early/snapshot.json", record("early", "2026-12-27T08:00:00Z"));
  dir.write("snaps/late/snapshot.json", record("late", "2026-12-27T21:30:00Z"));
  // Valid JSON, but without the other five required keys, so the read fails and the folder is
  // passed over.
  dir.write("snaps/broken/snapshot.json", R"({"name":"broken"})");
  dir.write("snaps/stray.txt", "x");
  // Snapshots being made, complete but for the rename, the one a remake of
  // "late" too.
  dir.write("snaps/.late.tmp/snapshot.json", record("late", "2026-12-27T22:00:00Z"));
  // Both hidden records are complete and later than 21:30, so if they were not skipped they would
  // come first in the list and make its size four.
  dir.write("snaps/.next.tmp/snapshot.json", record("next", "2026-12-27T23:00:00Z"));
  fs::create_directories(dir / "snaps" / "empty");
  auto list = list_snapshots(dir / "snaps");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "late");
  EXPECT_EQ(list[1].name, "early");
  EXPECT_TRUE(list_snapshots(dir / "missing").empty());

  dir.write("server/world/level.dat", "x");
  dir.write("server/world_nether/level.dat", "x");
  fs::create_directories(dir / "server" / "odd" / "level.dat");  // a folder, not a file
  fs::create_directories(dir / "server" / "plugins");
  dir.write("server/logs/latest.log", "x");
  auto worlds = list_worlds(held(dir / "server"));
  // Worlds come in the folder's listing order, which the file system decides, so they are sorted
  // before the comparison.
  std::sort(worlds.begin(), worlds.end());
  EXPECT_EQ(worlds, (std::vector<std::string>{"world", "world_nether"}));
}

// A world folder replaced by a link to a world of the user's outside isn't
// one of the server's worlds.
TEST(SnapshotRecord, AWorldLeadingOutIsNoWorldOfTheServer) {
  TempDir dir;
  dir.write("server/world/level.dat", "x");
  dir.write("mine/world_nether/level.dat", "mine");
  // The link's target does hold a regular `level.dat`, so being a link is the only thing that
  // keeps it off the list.
  fs::create_symlink(dir / "mine" / "world_nether", dir / "server" / "world_nether");
  EXPECT_EQ(list_worlds(held(dir / "server")), (std::vector<std::string>{"world"}));
}

}  // namespace
}  // namespace varu::dev
