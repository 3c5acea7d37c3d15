/*
 * Checks the planning functions against one small manifest and a temporary mods folder. The cases
 * start from one optimized Fabric instance and change a single input at a time: the source, the
 * loader, the manifest, the record or the loader version. The last part goes through read_and_plan
 * with record files on disk, one damaged and one absent.
 */
#include "game/managed/managed_plan.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

core::security::ContentManifest manifest_of(std::optional<std::string> min_loader) {
  core::security::ContentManifest m;
  core::security::ManifestMod mod;
  mod.id = "boost";
  mod.name = "Boost";
  mod.mod_id = "varu-boost";
  mod.dependencies = {{"P7dR8mSH", "Fabric API", true}};
  mod.releases = {{"2.0", "1.21", "fabric", "boost-2.0.jar", "https://x/mods/b.jar", std::string(40, 'a'),
                   std::string(128, 'b'), min_loader, 10},
                  {"1.0", "1.20.1", "fabric", "boost-1.0.jar", "https://x/mods/a.jar", std::string(40, 'c'),
                   std::string(128, 'd'), std::nullopt, 9}};
  m.mods = {mod};
  return m;
}

TEST(ManagedPlan, Table) {
  varu::testing::TempDir dir;
  const fs::path mods = dir / "mods";
  fs::create_directories(mods);
  InstanceConfig optimized;
  optimized.game_version = "1.21";
  optimized.loader = {Loader::Fabric, "0.16.14"};
  optimized.source = InstanceSource{SourceVaruOptimized{3}};
  const auto manifest = manifest_of(std::nullopt);
  // A record that lists nothing, which differs from std::nullopt: the first leads to an update,
  // the second to NotApplicable.
  const ManagedRecord empty;

  // The 1.20.1 release must be filtered out, leaving just the 2.0 jar. The list is reused below as
  // the expected content of Update.
  const auto wanted = managed_wanted(manifest, "1.21");
  ASSERT_EQ(wanted.size(), 1u);
  EXPECT_EQ(wanted[0].file, "boost-2.0.jar");
  EXPECT_EQ(wanted[0].dependencies.size(), 1u);

  InstanceConfig imported = optimized;
  imported.source.reset();
  InstanceConfig quilt = optimized;
  quilt.loader.kind = Loader::Quilt;
  EXPECT_EQ(plan(imported, &manifest, empty, mods), ManagedPlan(managed_plan::NotApplicable{}));
  EXPECT_EQ(plan(quilt, &manifest, empty, mods), ManagedPlan(managed_plan::NotApplicable{}));
  EXPECT_EQ(plan(optimized, nullptr, empty, mods), ManagedPlan(managed_plan::NotApplicable{}));
  EXPECT_EQ(plan(optimized, &manifest, std::nullopt, mods), ManagedPlan(managed_plan::NotApplicable{}));

  EXPECT_EQ(plan(optimized, &manifest, empty, mods), ManagedPlan(managed_plan::Update{wanted, false}));
  ManagedRecord current;
  // Version, file name, the hash of forty 'a's, size and dependency repeat the 2.0 release from
  // manifest_of; change them together.
  current.mods["boost"] = {"2.0", "boost-2.0.jar", std::string(40, 'a'), 10, {"P7dR8mSH"}};
  // One byte is enough for the up-to-date result here, although the record gives a size of 10.
  std::ofstream(mods / "boost-2.0.jar") << "x";
  EXPECT_EQ(plan(optimized, &manifest, current, mods), ManagedPlan(managed_plan::UpToDate{}));
  // The player's copy listed as foreign still leaves the mod wanted.
  ManagedRecord foreign;
  foreign.foreign["boost"] = "mine.jar";
  EXPECT_EQ(plan(optimized, &manifest, foreign, mods), ManagedPlan(managed_plan::Update{wanted, false}));

  // A newer loader needed, or none known: a loader move.
  const auto newer = manifest_of("0.17.0");
  // The same `current` record was up to date just above, so the loader check alone causes this
  // update. std::get throws if the plan holds another alternative, which fails the test.
  EXPECT_TRUE(std::get<managed_plan::Update>(plan(optimized, &newer, current, mods)).move_loader);
  InstanceConfig no_version = optimized;
  no_version.loader.version.reset();
  EXPECT_TRUE(std::get<managed_plan::Update>(plan(no_version, &manifest, current, mods)).move_loader);

  // A damaged record: left as it is, with a warning.
  varu::testing::LogCapture log(dir, "varu_game=warn");
  // A lone brace is not complete JSON, so the read fails and the plan gets no record.
  dir.write(".varu/managed-mods.json", "{");
  EXPECT_EQ(read_and_plan(dir / ".varu/managed-mods.json", optimized, &manifest, mods),
            ManagedPlan(managed_plan::NotApplicable{}));
  EXPECT_EQ(log.count("managed mods left as they are: "), 1u);
  // An absent file is not an error: it plans like the empty record.
  EXPECT_EQ(read_and_plan(dir / ".varu/none.json", optimized, &manifest, mods),
            ManagedPlan(managed_plan::Update{wanted, false}));
}

}  // namespace
}  // namespace varu::game
