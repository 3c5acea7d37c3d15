/*
 * Checks the jar's naming, the writing and refreshing of `<data>/boost`, and the version gate. The
 * file tests pass short texts as jar bytes, each in its own temporary folder, so they depend on
 * neither the built-in jar nor each other. They set up the folder with `put`, call the write or
 * refresh, then compare file contents or the folder's whole listing.
 */
#include "game/boost/agent_jar.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "core/util/fs.h"
#include "tests/support/temp_dir.h"

namespace varu::game::boost {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Creates missing parent folders first, and truncates an existing file, so it also serves to
// overwrite a jar already written.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A set, because directory iteration has no fixed order; hidden names are included, so a leftover
// temporary file would show up.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(BoostAgentJar, BuiltInJarAndItsName) {
  const auto jar = agent_jar_bytes();
  // Must stop the test on failure, since the next lines index into the span. A jar is a zip file,
  // which starts with "PK".
  ASSERT_GT(jar.size(), 1000u);
  EXPECT_EQ(jar[0], 'P');
  EXPECT_EQ(jar[1], 'K');
  EXPECT_TRUE(std::regex_match(boost_jar_name(), std::regex("varu-boost-[0-9a-f]{12}\\.jar")));
  EXPECT_EQ(boost_jar_name(), jar_name_for(jar));
  // SHA-256 of "abc" starts ba7816bf8f01.
  EXPECT_EQ(jar_name_for(bytes_of("abc")), "varu-boost-ba7816bf8f01.jar");
}

TEST(BoostAgentJar, WritesReplacesOnlyOnOtherLengthAndLeavesNoTemporary) {
  varu::testing::TempDir dir;
  const auto bytes = bytes_of("jar bytes");
  const auto path = write_agent_jar(dir.path(), "varu-boost-x.jar", bytes);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir.path() / "boost" / "varu-boost-x.jar");
  EXPECT_EQ(core::read_whole_file(*path).value(), "jar bytes");

  // Same length, other bytes: taken as it is.
  put(*path, "JAR BYTES");
  ASSERT_TRUE(write_agent_jar(dir.path(), "varu-boost-x.jar", bytes));
  EXPECT_EQ(core::read_whole_file(*path).value(), "JAR BYTES");

  // Another length (a cut-off earlier write): replaced.
  put(*path, "jar");
  // 3 bytes on disk against 9 in the jar, so the length check fails and the file is rewritten.
  ASSERT_TRUE(write_agent_jar(dir.path(), "varu-boost-x.jar", bytes));
  EXPECT_EQ(core::read_whole_file(*path).value(), "jar bytes");
  EXPECT_EQ(names_in(dir.path() / "boost"), std::set<std::string>{"varu-boost-x.jar"});
}

TEST(BoostAgentJar, WriteFailureIsTheIoError) {
  varu::testing::TempDir dir;
  // A regular file named "boost" takes the folder's place, so no jar can be written below it.
  put(dir.path() / "boost", "a file where the folder belongs");
  const auto path = write_agent_jar(dir.path(), "varu-boost-x.jar", bytes_of("jar"));
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().is<core::IoError>());
}

TEST(BoostAgentJar, RefreshKeepsTheCurrentJarUnrelatedFilesAndTemporaries) {
  varu::testing::TempDir dir;
  const fs::path boost = dir.path() / "boost";
  // The bare prefix "varu-boost-" already counts as an old jar. The temporary file escapes through
  // its leading dot, "varu-boos" by falling short of the prefix.
  for (const char* name : {"varu-boost-0123456789ab.jar", "varu-boost-", "varu-boost-old", ".varu-boost-x.jar.4242",
                           "notes.txt", "varu-boos"}) {
    put(boost / name, "old");
  }
  const auto path = refresh_agent_jar(dir.path(), "varu-boost-x.jar", bytes_of("jar bytes"));
  ASSERT_TRUE(path);
  EXPECT_EQ(names_in(boost),
            (std::set<std::string>{"varu-boost-x.jar", ".varu-boost-x.jar.4242", "notes.txt", "varu-boos"}));
}

TEST(BoostAgentJar, VersionGate) {
  struct Case {
    const char* version;
    bool supported;
  };
  // The major part decides first, so 27.0 passes and 1.21.11 doesn't; minors compare as numbers,
  // so 26.10 passes. 4294967296 is 2^32, one more than 32 bits hold.
  const Case cases[] = {
      {"26.1", true},      {"26.1.2", true},   {"26.10", true},         {"27.0", true},  {"+26.1", true},
      {"26.1-snapshot-3", true},               {"26.0", false},         {"1.21.4", false}, {"1.21.11", false},
      {"25.4", false},     {"26", false},      {"26.x", false},         {"x.1", false},  {"", false},
      {".1", false},       {"-26.1", false},   {"4294967296.1", false}, {"26.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(boost_supported_version(c.version), c.supported) << c.version;
}

}  // namespace
}  // namespace varu::game::boost
