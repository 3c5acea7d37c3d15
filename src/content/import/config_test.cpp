/*
 * Converts hand-made records and compares the resulting config field by field. A richly filled
 * record goes first; the same record is then changed to values on the other side of several rules,
 * so the pair shows where a value is kept and where it is dropped. Choosing the version has a test
 * of its own, with and without the newest ids.
 */
#include "content/import/config.h"

#include <gtest/gtest.h>

#include <string>

namespace varu::content {
namespace {

// The fixed version makes this record convertible as it stands, so a test sets only what it wants
// to check.
ImportedInstance base_record() {
  ImportedInstance r = new_imported_instance(ImportKind::ModrinthApp, "/m", std::string("p"), "/m/profiles/p", "Pack");
  r.folder_key = "/m/profiles/p";
  r.game_version = "1.20.1";
  return r;
}

TEST(ImportConfig, VersionSourceTimesAndSettings) {
  ImportedInstance r = base_record();
  r.loader = ImportedLoader{game::Loader::Fabric, "0.15.7"};
  // Unix seconds: 1,700,000,000 is 2023-11-14T22:13:20Z, and the 100 seconds more in `last_played`
  // give 22:15:00.
  r.created = 1'700'000'000;
  r.last_played = 1'700'000'100;
  r.play_time_seconds = 60;
  r.group = "  My group  ";
  // Exactly the least amount that is kept; the 256 further down falls below it.
  r.memory_max_mb = 512;
  r.jvm_args = {"-XX:+UseG1GC", "-Da=b c"};
  r.env = {{"A", "1"}};
  r.window = ImportedWindow{.width = 854, .height = 480, .maximized = false, .fullscreen = true};
  // One hook with outer spaces, one blank and one absent: the first is trimmed, and the blank one
  // ends as none.
  r.hooks = LaunchHooks{.pre_launch = "  echo hi  ", .wrapper = "   ", .post_exit = std::nullopt};
  r.performance = ImportedPerformance{.gamemode = true, .mangohud = false, .dedicated_gpu = true};
  auto c = import_instance_config(r, std::nullopt);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->game_version, "1.20.1");
  EXPECT_EQ(c->loader, (game::InstanceLoader{game::Loader::Fabric, "0.15.7"}));
  EXPECT_EQ(c->group, "  My group  ");
  EXPECT_EQ(c->source, game::InstanceSource(game::SourceImport{"modrinth_app"}));
  EXPECT_EQ(c->created_at, "2023-11-14T22:13:20Z");
  EXPECT_EQ(c->last_played_at, "2023-11-14T22:15:00Z");
  EXPECT_EQ(c->playtime_seconds, 60u);
  EXPECT_EQ(c->settings.memory_mb, 512u);
  EXPECT_EQ(c->settings.jvm_args, "-XX:+UseG1GC -Da=b c");
  EXPECT_EQ(c->settings.env, (std::vector<core::EnvVar>{{"A", "1"}}));
  EXPECT_EQ(c->settings.resolution, (core::Resolution{854, 480}));
  EXPECT_EQ(c->settings.fullscreen, true);
  EXPECT_EQ(c->settings.pre_launch_command, "echo hi");
  EXPECT_EQ(c->settings.wrapper_command, std::nullopt);
  EXPECT_EQ(c->settings.gamemode, true);
  EXPECT_EQ(c->settings.mangohud, false);
  EXPECT_EQ(c->settings.java_path, std::nullopt);
  ASSERT_TRUE(c->imported_from);
  EXPECT_EQ(c->imported_from->kind, "modrinth_app");
  EXPECT_EQ(c->imported_from->source_root, "/m");
  EXPECT_EQ(c->imported_from->source_id, "p");
  EXPECT_EQ(c->imported_from->folder, "/m/profiles/p");

  r.memory_max_mb = 256;
  r.group = "   ";
  r.jvm_args = {};
  // With a Modrinth pack attached, the source switches from the launcher's name to the pack's
  // project and version ids.
  r.managed_pack = ManagedPack{"modrinth", "proj", "ver"};
  c = import_instance_config(r, std::nullopt);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->settings.memory_mb, std::nullopt);
  EXPECT_EQ(c->group, std::nullopt);
  EXPECT_EQ(c->settings.jvm_args, std::nullopt);
  EXPECT_EQ(c->source, game::InstanceSource(game::SourceModrinth{"proj", "ver"}));
}

TEST(ImportConfig, LatestVersionsOrNone) {
  ImportedInstance r = base_record();
  r.game_version.reset();
  r.follows_latest = FollowsLatest::Snapshot;
  const game::Latest latest{.release = "1.21.4", .snapshot = "25w02a"};
  EXPECT_EQ(import_instance_config(r, latest)->game_version, "25w02a");
  r.follows_latest = FollowsLatest::Release;
  EXPECT_EQ(import_instance_config(r, latest)->game_version, "1.21.4");
  // The record still follows releases, but without the newest ids there is nothing to resolve that
  // to.
  const auto none = import_instance_config(r, std::nullopt);
  ASSERT_FALSE(none);
  const auto* area = none.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->said.code, "import_no_version");
  EXPECT_EQ(area->said.english, "Pack has no Minecraft version to import.");
  EXPECT_EQ(area->said.params, (core::Params{{"name", std::string("Pack")}}));
  // The reverse case: the ids are at hand, but a record that follows no channel must not be given
  // one of them.
  r.follows_latest.reset();
  EXPECT_FALSE(import_instance_config(r, latest));
}

}  // namespace
}  // namespace varu::content
