// Test fixture: an instance installed by hand into a temporary data folder
// (install stamp, version.json, libraries, game jar, natives marker, logging
// configuration and a managed runtime), for the tests of the launch
// preparation and of the pre-launch check.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "game/instance/install_stamp.h"
#include "game/instance/instance_config.h"
#include "game/java/probe.h"
#include "game/java/runtime_store.h"
#include "game/state/game.h"
#include "tests/support/fake_java.h"
#include "tests/support/temp_dir.h"

namespace varu::game::testing {

namespace fs = std::filesystem;

// Names the library both in version.json and on disk, so the two agree.
inline const std::string kLibPath = "com/example/lib/1.0/lib-1.0.jar";
// One digest for the stamp and for the library, client and logging files in version.json. Those
// files differ in content, so code that hashes them will see mismatches.
inline const std::string kVanillaSha1 = "0123456789abcdef0123456789abcdef01234567";

// The install stamp of a vanilla 1.21.1 installed by hand into `paths`: its
// client jar's SHA-1 `sha1`, run by the managed runtime `component` of Java
// `major`.
inline InstallStamp vanilla_stamp(const core::Paths& paths, const std::string& sha1, const std::string& component,
                                  std::uint32_t major) {
  InstallStamp stamp;
  stamp.key = "1.21.1|vanilla|";
  stamp.version_id = "1.21.1";
  stamp.vanilla_sha1 = sha1;
  // The component fills two fields, so a test that needs them to differ has to change the stamp
  // afterwards.
  stamp.java = StampJava{component, major, component, "x86_64"};
  stamp.natives_dir = paths.store_natives_dir("1.21.1").string();
  stamp.installed_at = "2026-01-01T00:00:00Z";
  return stamp;
}

// The marker of a managed runtime of `component` installed by hand (Linux,
// x86_64, manifest "m1").
inline java::RuntimeMarker runtime_marker(const std::string& component, const std::string& version_name,
                                          std::uint32_t major) {
  return {.component = component,
          .platform = "linux",
          .version_name = version_name,
          .manifest_sha1 = "m1",
          .installed_at = "2026-01-01T00:00:00Z",
          .major = major,
          .arch = "x86_64"};
}

// Gives each test a fresh data folder with one installed instance, "inst". A test changes `stamp`
// or the version text and writes it again with the helpers below, since edits in memory don't
// reach the disk by themselves.
class InstalledFixture : public ::testing::Test {
 public:
  // Must stay the first member: the paths, the log file and the probe cache are initialised from
  // it, and it is destroyed after them.
  varu::testing::TempDir dir;
  core::Paths paths{dir.path()};
  fs::path log_file = dir / "test.log";
  std::unique_ptr<java::ProbeCache> probes = std::make_unique<java::ProbeCache>(dir / "cache/java-probes.json");
  InstanceConfig config;
  InstallStamp stamp;
  fs::path runtime_dir;

  void SetUp() override {
    // Set up before the rest, so warnings from the setup itself also land in the file that `log`
    // reads.
    core::log::Config log;
    log.filter = *core::log::Filter::parse("warn");
    log.file = log_file;
    log.to_stderr = false;
    ASSERT_TRUE(core::log::configure(log));

    config.game_version = "1.21.1";
    stamp = vanilla_stamp(paths, kVanillaSha1, "java-runtime-delta", 21);
    stamp.asset_index = "17";
    write_stamp();
    write_version(version_json());
    // The contents have the lengths version.json states: "lib" 3 bytes, "game" 4 and "<xml/>" 6.
    dir.write("store/libraries/" + kLibPath, "lib");
    dir.write("store/versions/1.21.1/1.21.1.jar", "game");
    // An empty marker is the fingerprint of an empty jar list, so extracting no natives for this
    // version reuses the folder.
    dir.write("store/natives/1.21.1/.varu-natives", "");
    dir.write("store/assets/log_configs/client-1.21.2.xml", "<xml/>");

    runtime_dir = java::runtime_dir_for(paths, "java-runtime-delta", "abc");
    varu::testing::write_fake_java(runtime_dir, {.spec_version = "21"});
    // The path is made relative because `dir.write` takes paths below the temporary folder.
    dir.write((runtime_dir / java::kMarkerFile).lexically_relative(dir.path()).string(),
              *java::runtime_marker_json(runtime_marker("java-runtime-delta", "21.0.3", 21)));
    // The pointer is written last, when the runtime and its marker are in place.
    ASSERT_TRUE(java::write_current_pointer(runtime_dir));
  }
  // Runs before the members are destroyed, so logging lets go of the file before its folder is
  // removed.
  void TearDown() override { core::log::reset(); }

  // `extra` is put right after the libraries array and before a comma, so it must start with a
  // comma and not end with one: `,"x":1` gives `],"x":1,"downloads"`.
  static std::string version_json(std::string_view extra = "") {
    // Doubled braces are fmt's escape for single ones, so the logging argument comes out as
    // `${path}`. The values at the end fill the gaps in order: library path and digest, `extra`,
    // client digest, logging digest.
    return fmt::format(
        R"({{"id":"1.21.1","libraries":[{{"name":"com.example:lib:1.0","downloads":{{"artifact":{{"path":"{}","sha1":"{}","size":3,"url":"https://example.invalid/lib.jar"}}}}}}]{},)"
        R"("downloads":{{"client":{{"sha1":"{}","size":4,"url":"https://example.invalid/client.jar"}}}},)"
        R"("javaVersion":{{"component":"java-runtime-delta","majorVersion":21}},)"
        R"("logging":{{"client":{{"argument":"-Dlog4j.configurationFile=${{path}}","file":{{"id":"client-1.21.2.xml","sha1":"{}","size":6,"url":"https://example.invalid/log.xml"}},"type":"log4j2-xml"}}}}}})",
        kLibPath, kVanillaSha1, extra, kVanillaSha1, kVanillaSha1);
  }
  void write_stamp() { write_file(install_stamp_path(paths, "inst"), *write_install_stamp(stamp)); }
  void write_version(const std::string& text) { write_file(instance_version_json_path(paths, "inst"), text); }
  // Creates missing parent folders and replaces the old content, so it serves for the first write
  // and for later changes.
  static void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  std::string log() const { return varu::testing::TempDir::read(log_file); }
};

}  // namespace varu::game::testing
