/*
 * Tests the probe and its cache with a system JDK, where there is one, and with fake Javas that
 * count their runs, so a cache hit shows as an unchanged count. Each test keeps its cache file in
 * a fresh temporary directory, and a second ProbeCache on the same file plays the part of a
 * restarted process. Modification times are set by hand, because an entry's validity depends on
 * the whole second. The last test ties the file format to committed samples.
 */
#include "game/java/probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include "core/json/sample_file_test_support.h"
#include "tests/support/fake_java.h"
#include "tests/support/temp_dir.h"

namespace varu::game::java {
namespace {

namespace fs = std::filesystem;
using testing::FakeJavaSpec;
using testing::TempDir;

std::string detail(const core::Result<JavaProbe>& r) {
  if (r) return "<ok>";
  const auto* a = r.error().get<core::AreaError>();
  return a && a->detail ? *a->detail : "<none>";
}

// Sets access and modification time to the same whole second. A failing ASSERT here only leaves
// this helper, not the calling test.
void set_mtime(const fs::path& p, std::int64_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(ProbeJavaCached, RealJdkIsProbedOnceThenServedFromTheCache) {
  auto jdk = testing::system_jdk_java();
  if (!jdk) GTEST_SKIP() << "no system JDK";
  TempDir dir;
  ProbeCache cache(dir / "cache/java-probes.json");
  auto p = probe_java_cached(cache, *jdk);
  ASSERT_TRUE(p) << p.error().to_string();
  // These values tie the test to a system JDK of version 17 for x86_64; with another one it fails
  // rather than skips.
  EXPECT_EQ(p->major, 17u);
  EXPECT_EQ(p->arch, "x86_64");
  EXPECT_EQ(p->bits, 64u);
  ASSERT_TRUE(p->home);
  auto map = read_probe_map(TempDir::read(dir / "cache/java-probes.json"));
  ASSERT_TRUE(map);
  ASSERT_EQ(map->size(), 1u);
  // The key is the canonical path, even when the JDK was found through a link.
  EXPECT_EQ(map->begin()->first, fs::canonical(*jdk).string());
}

TEST(ProbeJavaCached, FakeJavaVendorsVersionsAndCacheValidity) {
  TempDir dir;
  auto home = dir / "jdk8";
  auto java = testing::write_fake_java(home, {.spec_version = "1.8", .runtime_version = std::nullopt,
                                              .vendor = std::nullopt, .os_arch = "i686", .bits = "32"});
  // A fixed second, so that the rewrite further down can put back exactly the same time.
  set_mtime(java, 1'700'000'000);
  ProbeCache cache(dir / "cache/java-probes.json");
  auto p = probe_java_cached(cache, java);
  ASSERT_TRUE(p) << p.error().to_string();
  // "1.8" gives major 8 and "i686" becomes "x86". With no runtime version in the listing, the
  // version falls back to the specification's "1.8".
  EXPECT_EQ(*p, (JavaProbe{8, "1.8", std::nullopt, "x86", 32, "/fake/jdk-1.8"}));
  EXPECT_EQ(testing::fake_java_runs(home), 1);

  // Through a link: same entry, no run.
  fs::create_symlink(java, dir / "link-java");
  EXPECT_TRUE(probe_java_cached(cache, dir / "link-java"));
  EXPECT_EQ(testing::fake_java_runs(home), 1);

  // A fresh cache object reads the file: still no run. The file holds nulls for absent values.
  std::string text = TempDir::read(dir / "cache/java-probes.json");
  EXPECT_NE(text.find("\"vendor\":null"), std::string::npos) << text;
  // The writer puts no spaces in the file; the check also relies on the temporary path having
  // none.
  EXPECT_EQ(text.find(' '), std::string::npos);
  // This object starts with no map in memory, so its answer without a run can only come from the
  // file.
  ProbeCache again(dir / "cache/java-probes.json");
  EXPECT_EQ(probe_java_cached(again, java).value(), *p);
  EXPECT_EQ(testing::fake_java_runs(home), 1);

  // Same size, same second: still the cached entry, even with other content.
  testing::write_fake_java(home, {.spec_version = "1.9", .runtime_version = std::nullopt, .vendor = std::nullopt,
                                  .os_arch = "i686", .bits = "32"});
  // "1.9" is as long as "1.8", so the rewritten file keeps its size, and restoring the second
  // makes both values match the entry.
  set_mtime(java, 1'700'000'000);
  EXPECT_EQ(probe_java_cached(again, java)->major, 8u);
  // A new modification second: probed again, entry replaced.
  set_mtime(java, 1'700'000'001);
  EXPECT_EQ(probe_java_cached(again, java)->major, 9u);
  // Another size: probed again.
  testing::write_fake_java(home, {.spec_version = "21", .padding = "longer"});
  // Keeps the second of the previous entry, so the size alone has to trigger the new probe.
  set_mtime(java, 1'700'000'001);
  auto p21 = probe_java_cached(again, java);
  EXPECT_EQ(p21->major, 21u);
  EXPECT_EQ(p21->vendor, "Fake Vendor");
  // The three runs are the first 1.8, then 1.9 after the new second, then 21 after the new size;
  // the other calls were served from the cache.
  EXPECT_EQ(testing::fake_java_runs(home), 3);
}

TEST(ProbeJavaCached, FailuresLeaveTheCacheAlone) {
  TempDir dir;
  ProbeCache cache(dir / "cache/java-probes.json");
  // Fails while the path is being resolved, before any Java is run, so the error carries the path
  // as the caller gave it.
  auto missing = probe_java_cached(cache, dir / "nope/bin/java");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().is<core::IoError>());
  EXPECT_EQ(missing.error().get<core::IoError>()->path, dir / "nope/bin/java");

  auto garbage = testing::write_fake_java(dir / "g", {.raw_stderr = "one\r\ntwo\nthree\nfour\nfive\nsix\nseven"});
  // The seven lines are cut to five, and the carriage return after "one" is gone.
  EXPECT_EQ(detail(probe_java_cached(cache, garbage)), "one\ntwo\nthree\nfour\nfive");
  auto silent = testing::write_fake_java(dir / "s", {.raw_stderr = ""});
  EXPECT_EQ(detail(probe_java_cached(cache, silent)), "");  // the fake prints one empty line
  // Neither the unresolved path nor the two failed probes created the cache file.
  EXPECT_FALSE(fs::exists(dir / "cache/java-probes.json"));

  // A listing with a non-zero exit still probes.
  auto failing = testing::write_fake_java(dir / "f", {.exit_code = 2});
  EXPECT_TRUE(probe_java_cached(cache, failing));
}

TEST(ProbeJavaCached, ToolOptionsAreRemoved) {
  TempDir dir;
  auto java = testing::write_fake_java(dir / "j");
  ProbeCache cache(dir / "cache/java-probes.json");
  ::setenv("JAVA_TOOL_OPTIONS", "-Dx=1", 1);
  auto p = probe_java_cached(cache, java);
  ::unsetenv("JAVA_TOOL_OPTIONS");
  // Asserted only after the variable is cleared, because a failing ASSERT leaves the test at once
  // and would leave it set for the tests that follow.
  ASSERT_TRUE(p);
  EXPECT_EQ(TempDir::read(dir / "j/env"), "unset");
}

TEST(ProbeJavaCached, DamagedOrUnwritableCacheFile) {
  TempDir dir;
  auto java = testing::write_fake_java(dir / "j");
  auto file = dir / "cache/java-probes.json";
  // One bad entry (no version) spoils the whole file; the next save keeps only what is known now.
  dir.write("cache/java-probes.json",
            R"({"/x/java":{"mtime":1,"size":2,"probe":{"major":8,"version":"8","arch":"x86_64"}},)"
            R"("/y/java":{"mtime":1,"size":2,"probe":{"major":8,"arch":"x86_64"}}})");
  ProbeCache cache(file);
  ASSERT_TRUE(probe_java_cached(cache, java));
  auto map = read_probe_map(TempDir::read(file));
  ASSERT_TRUE(map);
  // The valid "/x/java" entry is lost along with the bad one: the map started empty and holds just
  // the Java probed here.
  EXPECT_EQ(map->size(), 1u);
  EXPECT_EQ(map->count(fs::canonical(java).string()), 1u);

  // In order: a root that isn't an object, text after the document, a negative time, and a member
  // repeated inside an entry.
  for (std::string_view bad : {"[]", "{} x", R"({"a":{"mtime":-1,"size":2,"probe":{"major":8,"version":"8","arch":""}}})",
                               R"({"a":{"mtime":1,"mtime":1,"size":2,"probe":{"major":8,"version":"8","arch":""}}})"}) {
    EXPECT_FALSE(read_probe_map(bad)) << bad;
  }
  // What the reader accepts: an unknown member, a missing or null vendor, and a repeated entry
  // key, unlike a repeated member inside an entry. The later "a" wins, hence the time 3.
  auto minimal = read_probe_map(R"({"a":{"mtime":1,"size":2,"probe":{"major":8,"version":"8","arch":""},"x":1},)"
                                R"("a":{"mtime":3,"size":4,"probe":{"major":9,"version":"9","arch":"","vendor":null}}})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->at("a").mtime, 3u);

  if (::geteuid() == 0) return;  // root writes anywhere
  TempDir ro;
  fs::create_directories(ro / "cache");
  fs::permissions(ro / "cache", fs::perms(0555));
  ProbeCache unwritable(ro / "cache/java-probes.json");
  // Saving into the read-only directory fails, yet both calls succeed, since a failed save is only
  // logged.
  EXPECT_TRUE(probe_java_cached(unwritable, java));
  EXPECT_TRUE(probe_java_cached(unwritable, java));
  fs::permissions(ro / "cache", fs::perms(0755));
}

TEST(ProbeJavaCached, HangingJavaTimesOut) {
  TempDir dir;
  auto java = testing::write_fake_java(dir / "slow", {.sleep_secs = 600});  // only the limit ends it
  ProbeCache cache(dir / "cache/java-probes.json");
  auto r = probe_java_cached(cache, java);
  // The message has the canonical path, because the cached probe runs the resolved path and not
  // the caller's.
  EXPECT_EQ(detail(r), fs::canonical(java).string() + " timed out");
}

}  // namespace
}  // namespace varu::game::java

namespace varu::game::java {
namespace {

// java-probes.json as the writer wrote it when it was committed reads back to
// the map and writes back byte for byte: a probe with every member, and one
// with its optional ones written as null.
TEST(ProbeMapFile, CommittedFilesReadAndWriteBackUnchanged) {
  // Each map has a single entry: an unordered map gives no fixed order, so a byte comparison of
  // several entries couldn't be relied on.
  const ProbeMap full{
      {"/usr/lib/jvm/java-21-openjdk-amd64/bin/java",
       CachedProbe{1767225600, 45000,
                   JavaProbe{21, "21.0.5", "Eclipse Adoptium", "amd64", 64, "/usr/lib/jvm/java-21-openjdk-amd64"}}}};
  // The time is 0 and vendor, bits and home are left out, which covers the members written as
  // null.
  const ProbeMap bare{
      {"/opt/java/bin/java", CachedProbe{0, 12, JavaProbe{.major = 8, .version = "1.8.0_402", .arch = "x86"}}}};
  const std::pair<const char*, ProbeMap> cases[] = {
      {"src/game/java/testdata/java_probes_full.json", full},
      {"src/game/java/testdata/java_probes_bare.json", bare},
  };
  for (const auto& [file, map] : cases) {
    const std::string text = core::json::testing::committed_sample(file, write_probe_map(map).value());
    auto back = read_probe_map(text);
    ASSERT_TRUE(back) << file << ": " << back.error().to_string();
    EXPECT_EQ(*back, map) << file;
    // Checking both directions against stored text catches a format change even when reader and
    // writer change together and still agree.
    EXPECT_EQ(write_probe_map(*back).value(), text) << file;
  }
}

}  // namespace
}  // namespace varu::game::java
