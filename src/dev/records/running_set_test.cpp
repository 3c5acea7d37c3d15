/*
 * Exercises the running set through real files in a temporary folder, which each test creates for
 * itself. The tests follow the set through starts, stops and a reboot, compare it with committed
 * sample files, and feed it damaged text. Boot ids are passed in explicitly, so a reboot is played
 * by changing a string.
 */
#include "dev/records/running_set.h"

#include <gtest/gtest.h>

#include "core/json/sample_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;

TEST(RunningSetFile, UpkeepAcrossStartsStopsAndReboots) {
  TempDir home;
  note_server_running(home.path(), "a", true, "boot-1");
  note_server_running(home.path(), "b", true, "boot-1");
  // The list goes {"a"}, {"a", "b"}, {"b"}: a stop removes its own server and leaves the others
  // alone.
  note_server_running(home.path(), "a", false, "boot-1");
  RunningSet set = read_running_set(home.path());
  EXPECT_EQ(set.servers, (std::vector<std::string>{"b"}));
  EXPECT_EQ(set.boot_id, "boot-1");
  ASSERT_TRUE(set.updated_at);

  // The raw text is compared, not the parsed set, so a rewrite that only changed `updatedAt` would
  // show as well.
  const std::string before = TempDir::read(home / "running.json");
  note_server_running(home.path(), "b", true, "boot-1");  // nothing changes: nothing written
  // Stopping a server that isn't listed changes no membership, so this also has to leave the file
  // as it is.
  note_server_running(home.path(), "zzz", false, "boot-1");
  EXPECT_EQ(TempDir::read(home / "running.json"), before);

  note_server_running(home.path(), "c", true, "boot-1");
  note_server_running(home.path(), "b", true, "boot-2");  // a reboot: stamped anew, b moves to the end
  set = read_running_set(home.path());
  EXPECT_EQ(set.servers, (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(set.boot_id, "boot-2");
}

// running.json files as the writer wrote them when they were committed read
// back to the set and write back byte for byte.
TEST(RunningSetFile, CommittedFilesReadAndWriteBackUnchanged) {
  const std::pair<const char*, RunningSet> cases[] = {
      {"src/dev/records/testdata/running_full.json",
       RunningSet{"0f6c2a9e-5b7d-4c1e-9a3f-2d8b6e4c1a70", "2026-12-27T10:00:00Z", {"lobby", "w:survival"}}},
      {"src/dev/records/testdata/running_bare.json", RunningSet{}},
  };
  for (const auto& [file, set] : cases) {
    TempDir home;
    write_running_set(home.path(), set);
    const std::string written = TempDir::read(home / "running.json");
    const std::string sample = core::json::testing::committed_sample(file, written);
    EXPECT_EQ(written, sample) << file;
    // The committed text replaces the file just written, so the read below starts from the
    // sample's bytes.
    home.write("running.json", sample);
    EXPECT_EQ(read_running_set(home.path()), set) << file;
  }
}

TEST(RunningSetFile, FormAndDamage) {
  TempDir home;
  write_running_set(home.path(), RunningSet{std::nullopt, std::nullopt, {"x"}});
  EXPECT_EQ(TempDir::read(home / "running.json"), "{\n  \"bootId\": null,\n  \"updatedAt\": null,\n  \"servers\": [\n    \"x\"\n  ]\n}");
  // One element of the wrong type empties the whole result; the valid "a" before it isn't kept.
  home.write("running.json", "{\"servers\": [\"a\", 3]}");
  EXPECT_EQ(read_running_set(home.path()), RunningSet{});
  // An unknown key, unlike a wrong type, does no harm to the rest.
  home.write("running.json", "{\"servers\": [\"a\"], \"later\": true}");
  EXPECT_EQ(read_running_set(home.path()).servers, (std::vector<std::string>{"a"}));
  home.write("running.json", "garbage");
  // The damaged file reads as an empty set whose boot id is also absent, so here the new member
  // alone causes the write that repairs the file.
  note_server_running(home.path(), "s", true, std::nullopt);
  EXPECT_EQ(read_running_set(home.path()).servers, (std::vector<std::string>{"s"}));
  auto boot = current_boot_id();
  ASSERT_TRUE(boot);
  // A boot id is a UUID in text form: 32 hexadecimal digits and 4 hyphens. A line feed left
  // untrimmed would make it 37.
  EXPECT_EQ(boot->size(), 36u);
}

}  // namespace
}  // namespace varu::dev
