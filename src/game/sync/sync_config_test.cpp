/*
 * Covers the configuration file from text to value and back, the defaults used when it is missing,
 * and the rule for which instances take part. The fixture gives each test an empty data folder of
 * its own, and tests put raw text or instances there before calling the functions. Several compare
 * the file's text as well as the decoded value, because equal values don't show whether the file
 * was rewritten or in what form.
 */
#include "game/sync/sync_config.h"

#include <gtest/gtest.h>

#include <utility>

#include "core/json/sample_file_test_support.h"
#include "game/instance/instance_config.h"
#include "tests/support/temp_dir.h"

namespace varu::game::sync {
namespace {

namespace fs = std::filesystem;

class SyncConfigTest : public ::testing::Test {
 protected:
  // Returns void because `ASSERT_TRUE` needs that. A failure in it leaves this helper only, and
  // the calling test goes on.
  void add_instance(const std::string& folder, std::optional<std::string> group = std::nullopt) {
    auto config = new_instance_config(folder, "1.21.1");
    config.group = std::move(group);
    ASSERT_TRUE(write_config_blocking(paths, folder, config));
  }
  // Declared before `paths`, whose initialiser uses it.
  varu::testing::TempDir dir;
  core::Paths paths{dir.path()};
};

TEST_F(SyncConfigTest, StoredFilesReadWithTheirDefaults) {
  struct Case {
    std::string text;
    std::optional<SyncConfig> want;  // none: a Json error naming the file
  };
  SyncConfig off;
  SyncConfig seeded;
  seeded.enabled = seeded.decided = true;
  // The matching text names only `servers` among the categories, so the row also shows that
  // members left out keep their default of true.
  seeded.categories.servers = false;
  seeded.source = SyncSource{.kind = "instance", .instance_id = "a", .name = "A", .at = "2026-01-01T00:00:00Z"};
  // The third row puts `kind` last in the source to show that its position doesn't matter. The
  // failing rows are, in order: no `enabled`, text after the document, a wrong type, an instance
  // source without its id and name, and an unknown kind.
  const Case cases[] = {
      {R"({"enabled":false})", off},
      {R"({"enabled":false,"source":null})", off},
      {R"({"source":{"at":"2026-01-01T00:00:00Z","name":"A","instanceId":"a","kind":"instance"},)"
       R"("categories":{"servers":false},"decided":true,"enabled":true})",
       seeded},
      {R"({})", std::nullopt},
      {R"({"enabled":true} x)", std::nullopt},
      {R"({"enabled":"yes"})", std::nullopt},
      {R"({"enabled":true,"source":{"kind":"instance","at":"2026-01-01T00:00:00Z"}})", std::nullopt},
      {R"({"enabled":true,"source":{"kind":"friend","at":"2026-01-01T00:00:00Z"}})", std::nullopt},
  };
  for (const auto& c : cases) {
    dir.write("sync/config.json", c.text);
    auto read = read_sync_config(paths);
    if (c.want) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
      EXPECT_EQ(*read, *c.want) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      // The error has to name the file, so that a decoding failure can be traced to it.
      EXPECT_NE(read.error().to_string().find("config.json"), std::string::npos) << read.error().to_string();
      EXPECT_EQ(varu::testing::TempDir::read(dir / "sync/config.json"), c.text);  // left as it was
    }
  }
}

TEST_F(SyncConfigTest, WrittenInItsOwnOrderAndReadBack) {
  // Short and out of order on purpose: the rewritten file has the members in the writer's order,
  // all categories and groups spelled out, and no `source`, since null reads as none.
  dir.write("sync/config.json", R"({"source":null,"groups":{"chat":false},"enabled":true})");
  auto read = read_sync_config(paths);
  ASSERT_TRUE(read);
  ASSERT_TRUE(write_sync_config(paths, *read));
  EXPECT_EQ(varu::testing::TempDir::read(dir / "sync/config.json"),
            "{\n  \"enabled\": true,\n  \"decided\": false,\n  \"categories\": {\n    \"options\": true,\n"
            "    \"servers\": true,\n    \"commandHistory\": true,\n    \"hotbars\": true\n  },\n"
            "  \"groups\": {\n    \"video\": true,\n    \"controls\": true,\n    \"audio\": true,\n"
            "    \"accessibility\": true,\n    \"chat\": false,\n    \"other\": true\n  }\n}");

  SyncConfig empty_source;
  empty_source.source = SyncSource{.kind = "empty", .at = "2026-01-01T00:00:00Z"};
  ASSERT_TRUE(write_sync_config(paths, empty_source));
  // An "empty" source has no `instanceId` or `name` in the file, not even as empty strings.
  EXPECT_NE(varu::testing::TempDir::read(dir / "sync/config.json")
                .find("\"source\": {\n    \"kind\": \"empty\",\n    \"at\": \"2026-01-01T00:00:00Z\"\n  }"),
            std::string::npos);
  EXPECT_EQ(*read_sync_config(paths), empty_source);
}

TEST_F(SyncConfigTest, MissingFileDecidesByTheInstancesThere) {
  // No instances folder at all: a fresh install, sync on.
  auto fresh = read_sync_config(paths);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->enabled && fresh->decided);

  // Only hidden, unreadable, test-client and "Dev" instances still count as fresh.
  add_instance(".hidden");
  add_instance("dev-clients-1");
  add_instance("bench", "Dev");
  // Two ways to be unreadable: this folder has a damaged `instance.json`, and the next has none at
  // all.
  dir.write("instances/broken/instance.json", "{");
  fs::create_directories(dir / "instances/empty");
  EXPECT_TRUE(read_sync_config(paths)->enabled);

  // One instance of the player's own (the group test is exact) turns it off
  // and leaves the choice open.
  add_instance("mine", "dev");
  // Nothing was written by the earlier reads, so the folder is scanned again and the new instance
  // changes the answer.
  auto owned = read_sync_config(paths);
  ASSERT_TRUE(owned);
  EXPECT_FALSE(owned->enabled);
  EXPECT_FALSE(owned->decided);
  EXPECT_FALSE(fs::exists(dir / "sync/config.json"));  // reading writes nothing
}

TEST_F(SyncConfigTest, EnsureWritesOnlyWhenNoFileIsThere) {
  // The data folder has no instances yet, so the default that gets written has sync on.
  ASSERT_TRUE(ensure_config(paths));
  EXPECT_TRUE(read_sync_config(paths)->enabled);

  // Compact and without categories or groups, so any rewrite would show up as an indented and
  // longer text.
  const std::string own = R"({"enabled":false,"decided":true})";
  dir.write("sync/config.json", own);
  ASSERT_TRUE(ensure_config(paths));
  EXPECT_EQ(varu::testing::TempDir::read(dir / "sync/config.json"), own);

  // A damaged file is a regular file too: never rewritten here.
  dir.write("sync/config.json", "{");
  ASSERT_TRUE(ensure_config(paths));
  EXPECT_EQ(varu::testing::TempDir::read(dir / "sync/config.json"), "{");
}

TEST(TakesPartInSync, EveryConditionMustHold) {
  struct Case {
    bool enabled;
    std::optional<bool> sync_settings;
    std::string id;
    std::optional<std::string> group;
    bool want;
  };
  // Each row that expects false differs from the first row in one input only, so every condition
  // is shown to be enough to keep the instance out. The id "my-dev-clients-3" passes because only
  // the beginning of the id is tested.
  const Case cases[] = {
      {true, true, "mine", std::nullopt, true},
      {true, true, "mine", "dev", true},  // the group test is exact
      {true, true, "mine", "Friends", true},
      {false, true, "mine", std::nullopt, false},
      {true, false, "mine", std::nullopt, false},
      {true, std::nullopt, "mine", std::nullopt, false},  // absent is off
      {true, true, "dev-clients-3", std::nullopt, false},
      {true, true, "my-dev-clients-3", std::nullopt, true},
      {true, true, "mine", "Dev", false},
  };
  for (const auto& c : cases) {
    SyncConfig config;
    config.enabled = c.enabled;
    auto instance = new_instance_config("x", "1.21.1");
    instance.settings.sync_settings = c.sync_settings;
    instance.group = c.group;
    // The label holds only the id and the group, so failures in rows that differ just in the
    // switches read alike.
    EXPECT_EQ(takes_part_in_sync(config, c.id, instance), c.want) << c.id << " " << c.group.value_or("-");
  }
}

}  // namespace
}  // namespace varu::game::sync

namespace varu::game::sync {
namespace {

// config.json files as the writer wrote them when they were committed read
// back to the configuration and write back byte for byte: seeded from an
// instance with some categories and groups off, started empty, and without
// a source.
TEST_F(SyncConfigTest, CommittedFilesReadAndWriteBackUnchanged) {
  SyncConfig seeded;
  seeded.enabled = seeded.decided = true;
  seeded.categories.servers = false;
  seeded.categories.hotbars = false;
  seeded.groups.audio = false;
  seeded.groups.other = false;
  seeded.source =
      SyncSource{.kind = "instance", .instance_id = "survival", .name = "Survival", .at = "2026-01-02T03:04:05Z"};
  SyncConfig empty;
  // `decided` stays false here: the file keeps the two flags separately, and sync can be on
  // without it.
  empty.enabled = true;
  empty.source = SyncSource{.kind = "empty", .at = "2026-01-01T00:00:00Z"};
  SyncConfig off;
  // Replaces the all-true categories that `SyncConfig` starts with by a plain `SyncCategories{}`;
  // the groups stay all true.
  off.categories = SyncCategories{};
  const std::pair<const char*, SyncConfig> cases[] = {
      {"src/game/sync/testdata/sync_config_seeded.json", seeded},
      {"src/game/sync/testdata/sync_config_empty_source.json", empty},
      {"src/game/sync/testdata/sync_config_off.json", off},
  };
  for (const auto& [file, config] : cases) {
    ASSERT_TRUE(write_sync_config(paths, config)) << file;
    const std::string text =
        core::json::testing::committed_sample(file, varu::testing::TempDir::read(dir / "sync/config.json"));
    // Puts the sample's text in place of what was just written, so the read and the second write
    // both start from the sample.
    dir.write("sync/config.json", text);
    auto back = read_sync_config(paths);
    ASSERT_TRUE(back) << file << ": " << back.error().to_string();
    EXPECT_EQ(*back, config) << file;
    ASSERT_TRUE(write_sync_config(paths, *back)) << file;
    // Compares bytes, which catches a changed member order, indent or omitted member that the
    // comparison of values above can't see.
    EXPECT_EQ(varu::testing::TempDir::read(dir / "sync/config.json"), text) << file;
  }
}

}  // namespace
}  // namespace varu::game::sync
