/*
 * Checks the cache against real files in temporary folders: the exact text on disk, misses on
 * damaged copies, eviction from memory and pruning. Since a cache answers from memory first, tests
 * that mean to read files build a second cache on the same folder, whose map starts empty. Prunes
 * run in the background, so the test of them ends the cache's scope before counting files.
 */
#include "online/minetric/cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace varu::online {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

CachedBody copy_of(std::string body, std::optional<std::string> etag, std::uint64_t ms) {
  return CachedBody{std::move(etag), std::make_shared<const std::string>(std::move(body)), ms};
}

// A missing folder counts as 0. The extension of "x.json.meta" is ".meta", and a file named just
// ".json" has none, so neither counts as ".json".
std::size_t count_ext(const fs::path& dir, const std::string& ext) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ext) ++n;
  return n;
}

TEST(MinetricCache, FilesRoundTrip) {
  TempDir dir;
  const fs::path root = dir / "cache" / "minetric";
  const std::string url = "https://api.minetric.test/v1/tracker/servers?platform=minecraft_java&sort=players&page=1";
  {
    MinetricCache cache(root);
    cache.store(url, copy_of("{\"servers\":[]}", "\"abc\"", 1700000000123), true);
  }
  MinetricCache fresh(root);
  const fs::path body = fresh.path(url);
  EXPECT_EQ(body.parent_path(), root);
  // 16 hash digits and the five characters of ".json".
  EXPECT_EQ(body.filename().string().size(), 16u + 5u);
  EXPECT_EQ(TempDir::read(body), "{\"servers\":[]}");
  EXPECT_EQ(TempDir::read(body.string() + ".meta"),
            R"({"url":")" + url + R"(","etag":"\"abc\"","fetchedMs":1700000000123})");
  auto got = fresh.read(url);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->etag, "\"abc\"");
  EXPECT_EQ(*got->body, "{\"servers\":[]}");
  EXPECT_EQ(got->fetched_ms, 1700000000123u);
  // The read from files also put the copy in memory.
  EXPECT_EQ(fresh.memory_size(), 1u);

  // A 304's renewal writes only the side file.
  fresh.store(url, copy_of("{\"servers\":[]}", std::nullopt, 1700000009999), false);
  // An absent etag leaves its key out of the side file, replacing the earlier one that had it.
  EXPECT_EQ(TempDir::read(body.string() + ".meta"), R"({"url":")" + url + R"(","fetchedMs":1700000009999})");
  // The counter belongs to one cache and counts body writes, so the first cache's store doesn't
  // show here.
  EXPECT_EQ(fresh.writes(), 0u);
}

TEST(MinetricCache, DamagedCopiesCountAsNone) {
  TempDir dir;
  const std::string url = "https://api.minetric.test/v1/tracker/servers/abc";
  // Used only to learn the file names; each case below reads through its own cache.
  MinetricCache probe(dir.path());
  const fs::path body = probe.path(url);
  const std::string meta = body.string() + ".meta";
  struct Case {
    std::optional<std::string> body, meta;
  };
  // In each case one thing is wrong: a file is missing, or the side file fails to parse, names
  // another URL, repeats a key, has a negative time or has text after the object.
  const std::vector<Case> cases{
      {"{}", std::nullopt},                                                             // no side file
      {std::nullopt, R"({"url":")" + url + R"(","fetchedMs":1})"},                      // no body file
      {"{}", "garbage"},
      {"{}", R"({"url":")" + url + R"(x","fetchedMs":1})"},                             // another URL
      {"{}", R"({"url":")" + url + R"(","fetchedMs":1,"fetchedMs":2})"},                // repeated key
      {"{}", R"({"url":")" + url + R"(","fetchedMs":-1})"},
      {"{}", R"({"url":")" + url + R"(","fetchedMs":1} x)"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Without this, the body left by the first case would complete the second, which must have
    // none.
    fs::remove(body, ec);
    fs::remove(meta, ec);
    if (c.body) dir.write(body.filename().string(), *c.body);
    if (c.meta) dir.write(fs::path(meta).filename().string(), *c.meta);
    MinetricCache cache(dir.path());
    EXPECT_FALSE(cache.read(url)) << c.meta.value_or("(none)");
  }
  // The next store overwrites the damage.
  MinetricCache cache(dir.path());
  // The last case's damaged side file is still on disk here. The store replaces both files, and
  // the next cache has to read them from there.
  cache.store(url, copy_of("[1]", std::nullopt, 5), true);
  MinetricCache again(dir.path());
  auto got = again.read(url);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got->body, "[1]");
  EXPECT_FALSE(got->etag);
}

TEST(MinetricCache, MemoryEvictsTheOldestFetch) {
  TempDir dir;
  // Nothing is written to this folder, as memory_insert touches no files. An evicted URL therefore
  // can't be found again on disk.
  MinetricCache cache(dir / "absent");
  // Fetch times run from 1000 for u0 to 1127 for u127, filling the map exactly.
  for (int i = 0; i < 128; ++i) cache.memory_insert("u" + std::to_string(i), copy_of("b", std::nullopt, 1000 + i));
  cache.memory_insert("u5", copy_of("b", std::nullopt, 1));  // replacing an entry evicts nothing
  EXPECT_EQ(cache.memory_size(), 128u);
  // A 129th URL forces one eviction. u0 was the oldest until u5 was replaced with time 1, so u5
  // goes and u0 stays.
  cache.memory_insert("u128", copy_of("b", std::nullopt, 5000));
  EXPECT_EQ(cache.memory_size(), 128u);
  EXPECT_FALSE(cache.read("u5"));  // the smallest fetchedMs went
  EXPECT_TRUE(cache.read("u0"));
  EXPECT_TRUE(cache.read("u128"));
}

// Body files with side files, each one second older than the one before.
void fill(const TempDir& dir, int n) {
  // Even the newest file is 1000 seconds old, so bodies a test stores afterwards rank ahead of all
  // of these. Only the bodies get set times, since pruning sorts by them alone.
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < n; ++i) {
    const auto body = dir.write("f" + std::to_string(i) + ".json", "{}");
    dir.write("f" + std::to_string(i) + ".json.meta", "{}");
    fs::last_write_time(body, now - std::chrono::seconds(1000 + i));
  }
}

TEST(MinetricCache, PruneKeepsTheNewest) {
  TempDir dir;
  // f0 is the newest and f256 the oldest, one more than is kept.
  fill(dir, 257);
  dir.write("notes.txt", "x");
  dir.write(".json", "x");  // a name whose only dot is its first character
  minetric_cache_prune(dir.path(), 256);
  // ".json" is still in the folder but isn't counted, so these are f0 to f255.
  EXPECT_EQ(count_ext(dir.path(), ".json"), 256u);
  EXPECT_FALSE(fs::exists(dir / "f256.json"));
  EXPECT_FALSE(fs::exists(dir / "f256.json.meta"));
  EXPECT_TRUE(fs::exists(dir / "f255.json.meta"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / ".json"));
  minetric_cache_prune(dir / "missing", 1);  // no folder: nothing happens
}

TEST(MinetricCache, TheThirtySecondWritePrunesAndTheCacheEndWaitsForIt) {
  TempDir dir;
  fill(dir, 300);
  const auto store = [](MinetricCache& cache, int n) {
    for (int i = 0; i < n; ++i)
      cache.store("https://m.test/" + std::to_string(i), copy_of("{}", std::nullopt, 1), true);
  };
  {
    MinetricCache cache(dir.path());
    store(cache, 31);
  }  // the end waits for any prune begun: none was
  // 300 filled and 31 stored bodies, all still there.
  EXPECT_EQ(count_ext(dir.path(), ".json"), 331u);
  {
    MinetricCache cache(dir.path());
    // The count starts at 0 in this new cache. The first 31 URLs overwrite their files and the
    // last adds one, giving 332 bodies.
    store(cache, 32);
    EXPECT_EQ(cache.writes(), 32u);
  }  // the end waits for the prune the 32nd write began
  // The prune drops the 76 oldest, f224 to f299, and leaves 224 filled files beside the 32 stored
  // ones.
  EXPECT_EQ(count_ext(dir.path(), ".json"), 256u);
  // The new copies are the newest, so they stay.
  const MinetricCache paths(dir.path());
  EXPECT_TRUE(fs::exists(paths.path("https://m.test/31")));
  EXPECT_TRUE(fs::exists(paths.path("https://m.test/0")));
}

}  // namespace
}  // namespace varu::online
