/*
 * Runs security_marks on real files in a temporary data folder: a test writes the instance record,
 * fills the mods folder, then checks the marks and, where it matters, the saved index or the
 * logged warnings. Steps depend on their order: the index is edited after a first call has
 * recorded the files, and the cache check needs an earlier call that hashed.
 */
#include "content/content/security.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "content/content/index.h"
#include "content/content/jar_test_support.h"
#include "core/util/hash.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::LogCapture;
using varu::testing::TempDir;

struct Instance {
  TempDir dir;
  core::Paths paths{dir.path()};
  fs::path mods() const { return dir / "instances/i/minecraft/mods"; }
  fs::path index() const { return dir / "instances/i/.varu/content.json"; }
  void record(const std::string& text) const { dir.write("instances/i/instance.json", text); }
  void jar(const std::string& name, const std::string& id) const {
    testing::write_jar(mods() / name, {{"fabric.mod.json", testing::fabric_mod_json(id, "2.0")}});
  }
};

// None covers three cases alike: no marks at all, no mark of that name, or a mark without a SHA-1.
// A test that expects none therefore checks the marks themselves first.
std::optional<std::string> sha1_of(const std::optional<std::vector<SecurityMark>>& marks, const std::string& name) {
  if (!marks) return std::nullopt;
  for (const SecurityMark& m : *marks)
    if (m.name == name) return m.sha1;
  return std::nullopt;
}

TEST(SecurityMarks, MarksWithAndWithoutHashes) {
  Instance in;
  // The capital and the trailing blank must still read as Fabric: the declared ids expected below
  // are given only when they were read for the target's loader family.
  in.record(R"({"gameVersion":"1.20.1","loader":"Fabric "})");
  in.jar("linked.jar", "linked");
  in.jar("plain.jar", "plain");
  // Neither this file nor the folder after it may give a mark: the marks pass over a turned-off
  // file, and the mods listing drops folders whatever their name.
  in.jar("off.jar.disabled", "off");
  fs::create_directories(in.mods() / "folder.jar");
  ASSERT_TRUE(security_marks(in.paths, "i", false));  // the refresh records every file
  Index index = load_content_index(in.index());
  index.files.at("mods/linked.jar").sha1 = std::string(40, 'a');
  index.files.at("mods/linked.jar").modrinth = Identified{.project_id = "P"};
  ASSERT_TRUE(write_content_index(index, in.index()));

  auto quiet = security_marks(in.paths, "i", false);
  ASSERT_TRUE(quiet);
  ASSERT_EQ(quiet->size(), 2u);
  // Marks come in directory order, so either jar may be first and each is picked by name.
  const SecurityMark& linked = quiet->at(quiet->at(0).name == "linked.jar" ? 0 : 1);
  const SecurityMark& plain = quiet->at(quiet->at(0).name == "linked.jar" ? 1 : 0);
  EXPECT_EQ(linked, (SecurityMark{"linked.jar", {{"linked", "2.0"}}, std::string(40, 'a'), "P"}));
  EXPECT_EQ(plain, (SecurityMark{"plain.jar", {{"plain", "2.0"}}, std::nullopt, std::nullopt}));

  // With hashes: hashed once per path, size and time, never stored in the index.
  const std::string bytes = testing::read_bytes(in.mods() / "plain.jar");
  EXPECT_EQ(sha1_of(security_marks(in.paths, "i", true), "plain.jar"), core::sha1_hex(bytes));
  EXPECT_FALSE(load_content_index(in.index()).files.at("mods/plain.jar").sha1);
  struct stat before;
  ASSERT_EQ(::stat((in.mods() / "plain.jar").c_str(), &before), 0);
  std::string changed = bytes;
  // Flipping one bit keeps the length and changes the digest.
  changed.back() = static_cast<char>(changed.back() ^ 1);
  in.dir.write("instances/i/minecraft/mods/plain.jar", changed);
  // The write moved the modification time, which is part of the cache key. Putting it back to the
  // nanosecond makes the key equal to the first hashing call's.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (in.mods() / "plain.jar").c_str(), times, 0), 0);
  EXPECT_EQ(sha1_of(security_marks(in.paths, "i", true), "plain.jar"), core::sha1_hex(bytes))
      << "same path, size and time: cached";
  EXPECT_EQ(sha1_of(security_marks(in.paths, "i", true), "linked.jar"), std::string(40, 'a'));

}

TEST(SecurityMarks, AFileThatCantBeHashedHasNoSha1) {
  Instance in;
  in.record(R"({"gameVersion":"1.20.1"})");
  LogCapture log(in.dir, "varu_content=warn");
  in.dir.write("instances/i/minecraft/mods/late.jar", "x");
  ::chmod((in.mods() / "late.jar").c_str(), 0);
  // Root can read a file whatever its mode bits, so the hash would succeed and no warning would
  // come.
  if (::access((in.mods() / "late.jar").c_str(), R_OK) == 0) GTEST_SKIP() << "running as root";
  auto late = security_marks(in.paths, "i", true);
  ASSERT_TRUE(late);
  ASSERT_EQ(late->size(), 1u);
  EXPECT_FALSE(sha1_of(late, "late.jar"));
  EXPECT_EQ(log.count("security rules: " + (in.mods() / "late.jar").string() + " not hashed: "), 1u) << log.text();
}

TEST(SecurityMarks, RecordsThatGiveNoMarks) {
  Instance in;
  LogCapture log(in.dir, "varu_content=warn");
  EXPECT_FALSE(security_marks(in.paths, "i", false));
  EXPECT_EQ(log.count("security rules: i's mods unknown: not found: The instance \"i\""), 1u) << log.text();

  in.record(R"({"gameVersion":"1.20.1","loader":"liteloader"})");
  EXPECT_FALSE(security_marks(in.paths, "i", false));
  const std::string path = (in.dir / "instances/i/instance.json").string();
  EXPECT_EQ(log.count("security rules: i's mods unknown: invalid data in " + path + ": unknown loader \"liteloader\""),
            1u)
      << log.text();

  in.record(R"({"gameVersion":"1.20.1","loader":{"version":"1"}})");
  EXPECT_FALSE(security_marks(in.paths, "i", false));
  EXPECT_EQ(log.count("untagged enum LoaderJson"), 1u) << log.text();

  // A mods folder that can't be listed: unreadable.
  in.record(R"({"gameVersion":"1.20.1","loader":{"kind":"neoforge","version":"  "}})");
  // Opening a plain file as a folder fails with an error other than "no such file", so the listing
  // fails instead of coming back empty.
  in.dir.write("instances/i/minecraft/mods", "a file where the folder goes");
  EXPECT_FALSE(security_marks(in.paths, "i", false));
  EXPECT_EQ(log.count("security rules: i's mods unreadable: "), 1u) << log.text();
  // With nothing at the path the result is an empty list, which callers can tell from none, the
  // answer for mods that can't be known.
  fs::remove(in.mods());
  auto none = security_marks(in.paths, "i", false);
  ASSERT_TRUE(none) << "a missing folder has no mods";
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace varu::content
