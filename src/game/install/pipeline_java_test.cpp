// The install's Java step: a launcher-managed runtime from the fake runtime
// service (planned, downloaded in the game-files batch, finished, and
// recorded in the stamp by its runtime name), and a configured Java probed
// beside the downloads.
#include <gtest/gtest.h>

#include "game/install/pipeline.h"
#include "core/command_error.h"
#include "core/util/hash.h"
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
  config->settings.java_path.reset();  // no configured Java: the launcher's own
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

// A configured Java is probed once, beside the downloads, and checked after
// them: a Java of another architecture than the machine's gets the files of
// its own plan, a broken or too old one fails the install without a stamp.
TEST(InstallGame, ConfiguredJavaIsCheckedAfterTheDownloads) {
  struct Case {
    std::string name;
    varu::testing::FakeJavaSpec java;
    std::string error;  // the code, or empty when the install succeeds
    std::string arch;
  } cases[] = {
      {"this machine's", {}, "", "x86_64"},
      {"arm64", {.os_arch = "aarch64"}, "", "arm64"},
      {"too old", {.spec_version = "1.8", .runtime_version = "1.8.0_392-b08"}, "java_too_old", ""},
      {"broken", {.exit_code = 1, .raw_stderr = "boom"}, "java_broken", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    varu::testing::InstallRig rig;
    const auto& v = rig.mojang.add_version({.id = "1.20.1", .libraries = 1, .assets = 1});
    // A library only an arm64 Java loads.
    const std::string jar_bytes = "arm64 only";
    const std::string jar_path = "org/test/armonly/1.0/armonly-1.0.jar";
    const std::string library =
        R"({"name":"org.test:armonly:1.0","downloads":{"artifact":{"path":")" + jar_path + R"(","url":")" +
        rig.mojang.libraries_url() + "/" + jar_path + R"(","sha1":")" + core::sha1_hex(jar_bytes) + R"(","size":)" +
        std::to_string(jar_bytes.size()) + R"(}},"rules":[{"action":"allow","os":{"arch":"arm64"}}]},)";
    std::string document = v.document;
    const auto at = document.find(R"("libraries":[)");
    ASSERT_NE(at, std::string::npos);
    document.insert(at + std::string_view(R"("libraries":[)").size(), library);
    rig.mojang.set_body(v.json.path, document);
    rig.mojang.set_manifest_sha1("1.20.1", core::sha1_hex(document));
    rig.mojang.set_body("/libraries/" + jar_path, jar_bytes);

    const fs::path home = rig.dir / ("java-" + std::to_string(&c - cases));
    const fs::path java = varu::testing::write_fake_java(home, c.java);
    rig.add_instance("inst", "1.20.1");
    auto config = read_config(rig.paths, "inst");
    config->settings.java_path = java.string();
    ASSERT_TRUE(write_config_blocking(rig.paths, "inst", *config));

    auto prepared = rig.install("inst");
    EXPECT_EQ(varu::testing::fake_java_runs(home), 1);
    const fs::path arm_jar = rig.dir / "store/libraries" / jar_path;
    if (!c.error.empty()) {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(core::error_code(prepared.error()), c.error);
      EXPECT_FALSE(read_install_stamp(rig.paths, "inst"));
      continue;
    }
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    EXPECT_EQ(prepared->java.arch, c.arch);
    EXPECT_EQ(prepared->java.path, java);
    EXPECT_FALSE(prepared->java.managed);
    const bool arm = c.arch == "arm64";
    EXPECT_EQ(fs::exists(arm_jar), arm);
    EXPECT_EQ(std::ranges::count(prepared->class_path, arm_jar), arm ? 1 : 0);
    auto stamp = read_install_stamp(rig.paths, "inst");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->java.arch, c.arch);
    EXPECT_EQ(stamp->files, v.libraries.size() + 1 /*natives lib*/ + 1 /*jar*/ + 1 /*log*/ + v.objects.size() + (arm ? 1 : 0));
  }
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
