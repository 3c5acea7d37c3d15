// A Forge install end to end: an installer jar with a real processor
// (compiled at test time) served by a fake maven, run by a real JDK.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/util/hash.h"
#include "game/forge/processor_test_support.h"
#include "game/install/pipeline.h"
#include "game/instance/install_stamp.h"
#include "game/processed_record.h"
#include "game/zip_test_support.h"
#include "tests/support/fake_install.h"
#include "tests/support/fake_loaders.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The build under test and the files its installer names.
struct Build {
  // One id names the build in the profile, in version.json, in the processed record and in the
  // folder holding installer.log, so all of those lookups agree.
  std::string version_id = "1.20.1-forge-47.3.0";
  std::string patched_coord = "net.minecraftforge:forge:1.20.1-47.3.0:client";
  // This is the coordinate above laid out as a Maven path: dots in the group become slashes, and
  // the classifier "client" ends the file name. Change both together, since the processor writes
  // by coordinate and the test reads by path.
  std::string patched_path = "net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar";
  std::string proc_path = "test/proc/1.0/proc-1.0.jar";
  // The processor copies these bytes unchanged, so their SHA-1 is also the one expected of the
  // patched jar.
  std::string binpatch = "binary patch bytes";
  std::string installer_path = "/forge/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar";
};
const Build kBuild;

// Upper-case digits make the install compare an output's hash without regard to case. The lambda
// takes unsigned char because std::toupper is undefined for negative values.
std::string upper_hex_sha1(std::string_view text) {
  std::string s = core::sha1_hex(text);
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string installer_bytes(const fs::path& dir, const std::string& proc_jar) {
  // In nlohmann's braced lists, a list made up of two-item lists that each start with a string
  // becomes an object, and other lists become arrays. So "outputs" is an object, while "args"
  // stays an array in the order given.
  ordered_json processor = {
      {"jar", "test:proc:1.0"},
      {"classpath", {"test:proc:1.0"}},
      {"args", {"--copy", "{BINPATCH}", "[" + kBuild.patched_coord + "]", "--write", "{MAPPINGS}", "{LIT}",
                "--task", "COPY_PATCHED"}},
      {"outputs",
       {{"[" + kBuild.patched_coord + "]", "'" + core::sha1_hex(kBuild.binpatch) + "'"},
        {"{MAPPINGS}", "'" + upper_hex_sha1("hello") + "'"}}}};
  ordered_json profile = {
      {"spec", 1},
      {"profile", "forge"},
      {"version", kBuild.version_id},
      {"minecraft", "1.20.1"},
      {"json", "/version.json"},
      {"path", kBuild.patched_coord},
      {"data",
       {{"BINPATCH", {{"client", "/data/client.lzma"}, {"server", "/data/server.lzma"}}},
        {"MAPPINGS", {{"client", "[net.minecraft:client:1.20.1:mappings@txt]"}}},
        {"LIT", {{"client", "'hello'"}}}}},
      {"processors", {processor}},
      {"libraries",
       {{{"name", "test:proc:1.0"},
         {"downloads",
          {{"artifact",
            {{"path", kBuild.proc_path}, {"url", ""}, {"sha1", core::sha1_hex(proc_jar)}, {"size", proc_jar.size()}}}}}}}}};
  ordered_json artifact = {{"path", kBuild.patched_path},
                           {"url", ""},
                           {"sha1", core::sha1_hex(kBuild.binpatch)},
                           {"size", kBuild.binpatch.size()}};
  ordered_json patched = {{"name", kBuild.patched_coord}, {"downloads", {{"artifact", artifact}}}};
  // The document builds on 1.20.1 and names its own main class, which the merged version must end
  // up with. The empty "jvm" list is spelled ordered_json::array() because empty braces would not
  // give an array.
  ordered_json version = {{"id", kBuild.version_id},
                          {"inheritsFrom", "1.20.1"},
                          {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
                          {"arguments", {{"game", {"--launchTarget", "forgeclient"}}, {"jvm", ordered_json::array()}}},
                          {"libraries", ordered_json::array({patched})}};
  const fs::path jar = dir / "installer.jar";
  // The processor's jar travels inside the installer under maven/, at the same path its library
  // entry names. There is no such entry for the patched jar, which the processor has to produce.
  game::testing::write_zip(jar, {{"install_profile.json", profile.dump(2)},
                                 {"version.json", version.dump()},
                                 {"data/client.lzma", kBuild.binpatch},
                                 {"maven/" + kBuild.proc_path, proc_jar}});
  return varu::testing::TempDir::read(jar);
}

TEST(InstallGame, ForgeInstallerWithARealProcessor) {
  const auto jdk = forge::testing::find_on_path("java");
  varu::testing::TempDir build;
  const std::string proc_jar = forge::testing::processor_jar_bytes(build.path() / "proc");
  // This check comes before `jdk` is dereferenced below; a machine without a JDK skips the test
  // instead of failing it.
  if (!jdk || proc_jar.empty()) GTEST_SKIP() << "no JDK on PATH";

  varu::testing::InstallRig rig;
  varu::testing::FakeLoaders loaders;
  rig.services.loaders.http = &rig.http;
  rig.services.loaders.forge_maven = loaders.forge_maven();
  rig.services.loaders.forge_files = loaders.forge_files();
  // 47.3.0 is the one build the metadata lists, which is what makes 1.0.0 unknown at the end.
  loaders.forge_metadata({"1.20.1-47.3.0"});
  loaders.promotions(varu::testing::Reply{.body = R"({"promos":{}})"});
  const std::string installer = installer_bytes(build.path(), proc_jar);
  loaders.maven_file(kBuild.installer_path, installer, core::sha1_hex(installer));
  rig.mojang.add_version({.id = "1.20.1", .libraries = 2, .assets = 2});
  rig.java = *jdk;
  rig.add_instance("forge", "1.20.1", InstanceLoader{Loader::Forge, "47.3.0"});

  auto prepared = rig.install("forge");
  ASSERT_TRUE(prepared) << prepared.error().to_string();
  // Equal bytes show that the processor ran and that its output landed in the shared libraries
  // folder.
  EXPECT_EQ(varu::testing::TempDir::read(rig.paths.libraries_dir() / kBuild.patched_path), kBuild.binpatch);
  auto record = read_processed_record(rig.paths, kBuild.version_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->installer, core::sha1_hex(installer));
  auto stamp = read_install_stamp(rig.paths, "forge");
  ASSERT_TRUE(stamp);
  // The key joins game version, loader and loader version with "|".
  EXPECT_EQ(stamp->key, "1.20.1|forge|47.3.0");
  EXPECT_EQ(stamp->version_id, kBuild.version_id);
  EXPECT_EQ(prepared->version.main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");

  // Again: the installer is reused and the processors don't run.
  const auto log = rig.paths.version_dir(kBuild.version_id) / "installer.log";
  // This overload throws when the file is missing, so it also proves that the first install left a
  // log.
  const auto log_size = fs::file_size(log);
  const auto asked = loaders.paths().size();
  ASSERT_TRUE(rig.install("forge"));
  EXPECT_EQ(fs::file_size(log), log_size);
  std::size_t installer_requests = 0;
  auto all = loaders.paths();
  // Matching by substring also counts requests for names that go on after "installer.jar", such as
  // a checksum beside it.
  for (std::size_t i = asked; i < all.size(); ++i)
    if (all[i].find("installer.jar") != std::string::npos) ++installer_requests;
  EXPECT_EQ(installer_requests, 0u);

  // An unknown build fails before any download.
  rig.add_instance("unknown", "1.20.1", InstanceLoader{Loader::Forge, "1.0.0"});
  auto r = rig.install("unknown");
  ASSERT_FALSE(r);
  const auto* area = r.error().get<core::AreaError>();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->said.code, "loader_version_unknown");
  EXPECT_EQ(area->said.english, "Forge 1.0.0 doesn't exist for Minecraft 1.20.1.");
}

}  // namespace
}  // namespace varu::game
