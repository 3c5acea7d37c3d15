/*
 * Writes zip files into a temporary data folder, runs the extraction on them and judges it by what
 * is then on disk: the unpacked files, the marker text and the absence of a temporary folder.
 * Reuse is told from a rebuild by an extra file put into the finished folder, and the last test
 * runs the locked variant from several threads.
 */
#include "game/prelaunch/natives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/command_error.h"
#include "game/state/game.h"
#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;
using testing::write_zip;

class NativesTest : public ::testing::Test {
 protected:
  varu::testing::TempDir dir;
  core::Paths paths{dir.path()};

  // Writes the zip below the libraries folder and answers the entry that names it by its relative
  // path. The digest only feeds the fingerprint here, so short texts such as "s1" will do.
  NativesEntry jar(const std::string& rel, const std::vector<ZipEntry>& entries,
                   std::optional<std::string> sha1 = std::nullopt, std::vector<std::string> exclude = {}) {
    const fs::path p = paths.libraries_dir() / rel;
    fs::create_directories(p.parent_path());
    write_zip(p, entries);
    return NativesEntry{rel, std::move(exclude), std::move(sha1)};
  }
  fs::path folder() const { return paths.store_natives_dir("1.12.2"); }
  std::string marker() const { return varu::testing::TempDir::read(folder() / kNativesMarker); }
};

TEST_F(NativesTest, FingerprintIsSortedAndIgnoresOrderAndExclusions) {
  const NativesEntry a{"b/lwjgl.jar", {"META-INF/"}, "aa"};
  const NativesEntry b{"a/openal.jar", {}, std::nullopt};
  const std::vector<NativesEntry> one{a, b};
  const std::vector<NativesEntry> two{b, NativesEntry{"b/lwjgl.jar", {}, "aa"}};
  // The jar without a digest is listed second but comes first, since "-" sorts before "a".
  EXPECT_EQ(natives_fingerprint(one), "- a/openal.jar\naa b/lwjgl.jar");
  EXPECT_EQ(natives_fingerprint(one), natives_fingerprint(two));
  EXPECT_EQ(natives_fingerprint({}), "");
}

TEST_F(NativesTest, UnpacksSkippingExclusionsFoldersAndUnsafeNames) {
  const auto j = jar("org/lwjgl/natives.jar",
                     {{"liblwjgl.so", "so"},
                      {"META-INF/MANIFEST.MF", "m"},
                      {"META-INF/sub/x", "x"},
                      {"linux/x64/libglfw.so", "glfw"},
                      {"empty/", ""},
                      {"../escape.so", "bad"},
                      {"/abs.so", "bad"}},
                     "abc", {"META-INF/"});
  const std::vector<NativesEntry> jars{j};
  auto out = extract_natives(paths, "1.12.2", jars);
  // The text after << is evaluated only when the assertion fails, so error() isn't called on a
  // successful result.
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(*out, folder());
  EXPECT_EQ(varu::testing::TempDir::read(folder() / "liblwjgl.so"), "so");
  EXPECT_EQ(varu::testing::TempDir::read(folder() / "linux/x64/libglfw.so"), "glfw");
  EXPECT_FALSE(fs::exists(folder() / "META-INF"));
  EXPECT_FALSE(fs::exists(folder() / "empty"));
  // The temporary folder lies directly in the natives folder, so "../escape.so" would have landed
  // here.
  EXPECT_FALSE(fs::exists(paths.natives_dir() / "escape.so"));
  // An absolute name is skipped, not turned into a relative one.
  EXPECT_FALSE(fs::exists(folder() / "abs.so"));
  EXPECT_EQ(marker(), "abc org/lwjgl/natives.jar");
  // Only the marker and the folder itself are left beside each other.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(paths.natives_dir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"1.12.2"});
}

TEST_F(NativesTest, MatchingMarkerReusesTheFolderOtherwiseItIsRebuilt) {
  auto a = jar("a.jar", {{"a.so", "1"}}, "s1");
  auto b = jar("b.jar", {{"b.so", "2"}});
  ASSERT_TRUE(extract_natives(paths, "1.12.2", std::vector<NativesEntry>{a, b}));
  // No jar holds this file, so it survives when the folder is reused and is lost when a new folder
  // takes its place.
  const fs::path probe = folder() / "left-by-test";
  { std::ofstream(probe) << "x"; }

  struct Case {
    const char* what;
    std::vector<NativesEntry> jars;
    bool reused;
  };
  // Exclusions aren't part of the fingerprint, so this change alone doesn't cause a rebuild.
  NativesEntry a_excl = a;
  a_excl.exclude = {"META-INF/"};
  NativesEntry a_sha = a;
  a_sha.sha1 = "s2";
  // The cases share one folder and run in this order: the first two must keep the probe so that
  // the third has something to lose.
  const std::vector<Case> cases{
      {"same jars in the other order", {b, a}, true},
      {"only an exclusion changed", {a_excl, b}, true},
      {"a changed SHA-1", {a_sha, b}, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(extract_natives(paths, "1.12.2", c.jars)) << c.what;
    EXPECT_EQ(fs::exists(probe), c.reused) << c.what;
  }
  EXPECT_EQ(marker(), "- b.jar\ns2 a.jar");

  // A marker differing only by a final line feed is a mismatch.
  { std::ofstream(probe) << "x"; }
  { std::ofstream(folder() / kNativesMarker, std::ios::trunc) << "- b.jar\ns2 a.jar\n"; }
  // The jars are those of the last case, so the extra line feed in the marker is the only reason
  // left for a rebuild.
  ASSERT_TRUE(extract_natives(paths, "1.12.2", std::vector<NativesEntry>{a_sha, b}));
  EXPECT_FALSE(fs::exists(probe));
  EXPECT_EQ(marker(), "- b.jar\ns2 a.jar");
}

TEST_F(NativesTest, FailuresLeaveTheFolderInPlaceAndNoLeftover) {
  auto good = jar("good.jar", {{"good.so", "g"}});
  ASSERT_TRUE(extract_natives(paths, "1.12.2", std::vector<NativesEntry>{good}));

  const fs::path broken = paths.libraries_dir() / "broken.jar";
  { std::ofstream(broken) << "not a zip"; }
  // The good jar comes first, so the temporary folder already holds good.so when the broken one
  // fails.
  const std::vector<NativesEntry> jars{good, NativesEntry{"broken.jar", {}, "ff"}};
  auto out = extract_natives(paths, "1.12.2", jars);
  ASSERT_FALSE(out);
  EXPECT_EQ(core::error_code(out.error()), "invalid_data");
  EXPECT_NE(out.error().to_string().find("broken.jar"), std::string::npos);
  // Still the marker of the first extraction: the failed one never reached the swap.
  EXPECT_EQ(marker(), "- good.jar");
  EXPECT_TRUE(fs::exists(folder() / "good.so"));

  // Must be spelled as extract_natives spells it, process id included, or the checks on it would
  // pass without testing anything.
  const fs::path temp = paths.natives_dir() / fmt::format(".tmp-1.12.2-{}", ::getpid());
  EXPECT_FALSE(fs::exists(temp));  // the failed run cleans up after itself

  // A leftover of a run that couldn't clean up goes before the next attempt.
  fs::create_directories(temp);
  { std::ofstream(temp / "good.so") << "g"; }
  // The leftover is cleared before a jar is looked at, so even a run that fails on its first jar
  // removes it.
  auto missing = extract_natives(paths, "1.12.2", std::vector<NativesEntry>{NativesEntry{"gone.jar", {}, "1"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(core::error_code(missing.error()), "io");
  EXPECT_FALSE(fs::exists(temp / "good.so"));  // removed before the new attempt

  // This jar doesn't exist either, yet the code is "invalid_input" and not "io": the path is
  // refused before a file is opened.
  auto unsafe = extract_natives(paths, "1.12.2", std::vector<NativesEntry>{NativesEntry{"../x.jar", {}, "1"}});
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(core::error_code(unsafe.error()), "invalid_input");
}

// A natives jar is unpacked with a bound on what each entry inflates to: a
// bomb of zeros is refused and leaves nothing behind.
TEST_F(NativesTest, InflatingFarBeyondTheCompressedSizeIsRefused) {
  struct Case {
    std::string what;
    std::string content;
    bool ok;
  } cases[] = {
      {"a zero bomb", std::string(24u << 20, '\0'), false},
      {"a library", std::string(512u << 10, 'x'), true},
  };
  // The bomb has to run first. Both cases have the fingerprint "- bomb.jar", so after a successful
  // extraction the marker would match and the bomb would never be opened. Its 24 MiB are far below
  // the 256 MiB allowed for the whole folder, so the refusal comes from the bound on a single
  // entry, as the message with the entry's name confirms.
  for (const auto& c : cases) {
    auto bomb = jar("bomb.jar", {{"libbomb.so", c.content}});
    auto out = extract_natives(paths, "1.12.2", std::vector<NativesEntry>{bomb});
    EXPECT_EQ(out.has_value(), c.ok) << c.what;
    if (!out) {
      EXPECT_EQ(core::error_code(out.error()), "invalid_data") << c.what;
      EXPECT_NE(out.error().to_string().find("libbomb.so is larger than"), std::string::npos) << out.error().to_string();
    }
    EXPECT_EQ(fs::exists(folder() / "libbomb.so"), c.ok) << c.what;
    EXPECT_FALSE(fs::exists(paths.natives_dir() / fmt::format(".tmp-1.12.2-{}", ::getpid()))) << c.what;
  }
}

TEST_F(NativesTest, InstallsSharingAFolderExtractOneAfterTheOther) {
  std::vector<ZipEntry> many;
  // Two hundred entries make an extraction long enough for the threads to overlap.
  for (int i = 0; i < 200; ++i) many.push_back({fmt::format("lib{}.so", i), std::string(2000, 'x')});
  const std::vector<NativesEntry> jars{jar("big.jar", many, "b1")};
  auto game = Game::create(GameOptions{.paths = paths});
  // Both build into the same temporary folder name (one process), so only
  // the lock keeps them apart.
  std::vector<core::Result<fs::path>> results(4, core::fail(core::CoreError::cancelled()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      // Without this the threads after the first would just reuse the folder. The removal happens
      // outside the lock, so how many of them rebuild depends on timing. Each thread removes the
      // marker before its own extraction, so one extraction still follows the last removal and the
      // marker is there at the end.
      std::filesystem::remove(paths.store_natives_dir("1.12.2") / kNativesMarker);
      // Each thread writes its own element of a vector that no longer grows, so the results need
      // no lock.
      results[i] = extract_natives_locked(*game, "1.12.2", jars);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(marker(), "b1 big.jar");
  EXPECT_EQ(varu::testing::TempDir::read(folder() / "lib199.so").size(), 2000u);
}

}  // namespace
}  // namespace varu::game
