// The install's Java step with a launcher-managed runtime from the fake
// runtime service: planned, downloaded in the game-files batch, finished,
// and recorded in the stamp by its runtime name.
#include <gtest/gtest.h>

#include "game/install/pipeline.h"
#include "game/java/runtime_store.h"
#include "game/instance/install_stamp.h"
#include "tests/support/fake_install.h"
#include "tests/support/fake_java.h"
#include "tests/support/fake_mojang_runtime.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

TEST(InstallGame, ManagedRuntimeIsInstalledAndRecorded) {
  varu::testing::InstallRig rig;
  varu::testing::FakeMojangRuntime runtimes;
  runtimes.publish("linux", "java-runtime-gamma", "17.0.8",
                   {{.path = "bin", .type = "directory"},
                    {.path = "bin/java",
                     .content = varu::testing::fake_java_script({.spec_version = "17"}),
                     .executable = true}});
  rig.services.java_urls.mojang_meta = runtimes.base_url();
  rig.mojang.add_version({.id = "1.20.1", .libraries = 1, .assets = 1});
  rig.add_instance("inst", "1.20.1");
  auto config = read_config(rig.paths, "inst");
  config->settings.javaPath.reset();  // no configured Java: the launcher's own
  ASSERT_TRUE(write_config_blocking(rig.paths, "inst", *config));

  auto prepared = rig.install("inst");
  ASSERT_TRUE(prepared) << prepared.error().to_string();
  EXPECT_TRUE(prepared->java.managed);
  EXPECT_EQ(prepared->java.major, 17u);
  EXPECT_TRUE(java::path_below(rig.paths.java_root(), prepared->java.path));
  EXPECT_TRUE(fs::exists(prepared->java.path));
  auto stamp = read_install_stamp(rig.paths, "inst");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->java.runtime, "java-runtime-gamma");
  EXPECT_EQ(stamp->java.component, "java-runtime-gamma");

  // Installed: the next install plans no runtime files.
  const auto files = stamp->files;
  ASSERT_TRUE(rig.install("inst"));
  EXPECT_LT(read_install_stamp(rig.paths, "inst")->files, files);
}

TEST(JavaRuntimeName, FromThePathInTheStore) {
  core::Paths paths{"/data"};
  struct Case {
    const char* java;
    std::optional<std::string> name;
  } cases[] = {
      {"/data/java/java-runtime-gamma@1a2b3c/bin/java", "java-runtime-gamma"},
      {"/data/java/adoptium-21-x86_64/bin/java", "adoptium-21-x86_64"},
      {"/usr/lib/jvm/java-17/bin/java", std::nullopt},
      {"/data/java", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(java_runtime_name(paths, c.java), c.name) << c.java;
}

}  // namespace
}  // namespace varu::game
