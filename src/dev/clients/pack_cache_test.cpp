/*
 * Exercises the pack cache against real files in temporary folders: scanning a cache tree, linking
 * it into a client's downloads, and placing a single link. Links are told from copies by comparing
 * file ids and link counts, because the content would be the same either way. The last test also
 * needs a second file system at `/dev/shm` and skips its remaining checks where there is none.
 */
#include "dev/clients/pack_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

const std::string kSha = "0123456789abcdef0123456789abcdef01234567";
const std::string kSha2 = "fedcba9876543210fedcba9876543210fedcba98";

// The link count of the path itself, or 0 when it can't be read; an existing file has at least 1,
// so the two can't be confused.
std::uint64_t links_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_nlink : 0;
}

TEST(PackCacheTest, ScanTellsPacksFromStraysAndIgnoresTheRest) {
  TempDir dir;
  fs::path root = dir / "cache";
  dir.write("cache/pack/" + kSha, "a");
  std::string upper = kSha;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  dir.write("cache/pack/" + upper, "b");
  // One digit short: 39 hex digits make a stray, not a pack.
  dir.write("cache/pack/" + kSha.substr(1), "c");
  dir.write("cache/pack/." + kSha + ".0a1b2c3d.tmp", "d");
  dir.write("cache/pack/sub/" + kSha2, "deeper");
  dir.write("cache/" + kSha2, "in the root");
  dir.write("cache/.hidden/" + kSha2, "hidden folder");
  // The link's name is a valid pack name and its target a real pack, so its file type alone must
  // keep it out of both lists.
  fs::create_symlink(dir / ("cache/pack/" + kSha), dir / ("cache/pack/" + kSha2));

  PackScan scan = scan_pack_folder(root);
  ASSERT_EQ(scan.packs.size(), 1u);
  EXPECT_EQ(scan.packs[0].folder, "pack");
  EXPECT_EQ(scan.packs[0].name, kSha);
  EXPECT_EQ(scan.packs[0].size, 1u);
  EXPECT_EQ(scan.packs[0].path, root / "pack" / kSha);
  // Sorted on both sides, since the scan keeps the system's listing order, which no test can rely
  // on.
  std::vector<fs::path> strays = scan.strays;
  std::sort(strays.begin(), strays.end());
  std::vector<fs::path> expected = {root / "pack" / ("." + kSha + ".0a1b2c3d.tmp"), root / "pack" / upper,
                                    root / "pack" / kSha.substr(1)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(strays, expected);

  EXPECT_TRUE(scan_pack_folder(dir / "missing").packs.empty());
  // Here the root is a regular file, not a folder, and the scan still has to come back empty.
  EXPECT_TRUE(scan_pack_folder(dir / ("cache/" + kSha2)).strays.empty());
}

TEST(PackCacheTest, LinksTheCacheIntoAClientOnceAndReplacesItsOwnCopy) {
  TempDir dir;
  fs::path cache = dir / "cache";
  dir.write("cache/p1/" + kSha, "pack one");
  dir.write("cache/p2/" + kSha2, "pack two");
  fs::path downloads = dir / "client/downloads";
  // The client's own download of p2 is another file of the same content.
  dir.write("client/downloads/p2/" + kSha2, "pack two");

  EXPECT_EQ(link_cached_packs(cache, downloads), 2u);
  EXPECT_EQ(file_id_of(downloads / "p1" / kSha), file_id_of(cache / "p1" / kSha));
  EXPECT_EQ(file_id_of(downloads / "p2" / kSha2), file_id_of(cache / "p2" / kSha2));
  // One link is the cache's own name, the other the client's.
  EXPECT_EQ(links_of(cache / "p1" / kSha), 2u);

  // Already the same files: nothing changes and nothing counts.
  EXPECT_EQ(link_cached_packs(cache, downloads), 0u);
  EXPECT_EQ(links_of(cache / "p1" / kSha), 2u);
  // No temporary file is left behind.
  EXPECT_TRUE(scan_pack_folder(downloads).strays.empty());
}

TEST(PackCacheTest, PlaceLinkFallsBackToACopyOnlyWhenAllowed) {
  TempDir dir;
  fs::path source = dir.write("src/" + kSha, "content");
  // A bare file name has no parent folder to hold the temporary name, and the call is expected to
  // fail.
  EXPECT_FALSE(place_link(source, fs::path(kSha), false).has_value());

  // A destination whose name isn't UTF-8 still gets placed.
  fs::path odd = dir / "dst" / std::string("\xff\xfe", 2);
  ASSERT_TRUE(place_link(source, odd, false).has_value());
  EXPECT_EQ(file_id_of(odd), file_id_of(source));

  struct stat tmp {}, shm {};
  // On the same device a hard link would succeed and the copy would never be tried.
  if (::stat(dir.path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The process id keeps test runs going on at the same time out of each other's folder.
  fs::path other = fs::path("/dev/shm") / ("varu-pack-test-" + std::to_string(::getpid()));
  fs::path target = other / "p" / kSha;
  EXPECT_FALSE(place_link(source, target, false).has_value());
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(place_link(source, target, true).has_value());
  EXPECT_EQ(TempDir::read(target), "content");
  EXPECT_NE(file_id_of(target), file_id_of(source));
  EXPECT_EQ(scan_pack_folder(other).strays.size(), 0u);
  // A cache on another file system links nothing into the client, and fails nothing.
  EXPECT_EQ(link_cached_packs(other, dir / "downloads"), 0u);
  EXPECT_FALSE(fs::exists(dir / "downloads" / "p" / kSha));
  fs::remove_all(other);
}

}  // namespace
}  // namespace varu::dev
