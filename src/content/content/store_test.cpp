/*
 * Checks the folder listing and the content lock on a temporary folder. The listing tests create
 * names that should be kept beside names that should be dropped, then compare the sorted result
 * and single items. The lock test counts how many threads are inside at once, then takes a second
 * instance's lock while the first is held, and finally releases a guard on another thread.
 */
#include "content/content/store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/async/runtime.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// Sorted because directory order isn't fixed. The order is by byte, so "Sodium.JAR" comes before
// "link.jar".
std::vector<std::string> names_of(const std::vector<FolderItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  std::ranges::sort(out);
  return out;
}

// The pointer is into the caller's vector and lasts no longer than it; null when no item has the
// name.
const FolderItem* find(const std::vector<FolderItem>& items, std::string_view name) {
  for (const auto& i : items)
    if (i.name == name) return &i;
  return nullptr;
}

TEST(ContentFolderListing, ModsKeepsJarsOnly) {
  TempDir dir;
  const fs::path game = dir / "minecraft";
  // The dropped names fail for different reasons: "a.zip" is the wrong kind for mods, "jar" is too
  // short, and "b.jar.disabled.old" is refused for its ".old" ending before ".disabled" is looked
  // at.
  for (const char* name : {"sodium.jar", "Sodium.JAR", "lithium.jar.disabled", "a.zip", "old.jar.old", "x.jar.part",
                           ".hidden.jar", "t.jar.tmp", "jar", ".jar", "b.jar.disabled.old"})
    dir.write(std::string("minecraft/mods/") + name, "12345");
  fs::create_directories(game / "mods" / "folder.jar");
  fs::create_symlink(game / "mods" / "sodium.jar", game / "mods" / "link.jar");
  // Its target is never created, so reading its status fails and the entry is skipped.
  fs::create_symlink(game / "mods" / "gone.jar", game / "mods" / "dangling.jar");
  // The byte 0xFF can't occur in UTF-8, so the name is skipped although it ends in ".jar".
  dir.write("minecraft/mods/bad\xFFname.jar", "x");

  const auto items = content_files_of_kind(game, ContentFolder::Mods);
  ASSERT_TRUE(items) << items.error().to_string();
  EXPECT_EQ(names_of(*items), (std::vector<std::string>{"Sodium.JAR", "link.jar", "lithium.jar.disabled", "sodium.jar"}));
  const FolderItem* off = find(*items, "lithium.jar.disabled");
  ASSERT_NE(off, nullptr);
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->key, "mods/lithium.jar.disabled");
  EXPECT_EQ(off->path, game / "mods" / "lithium.jar.disabled");
  EXPECT_EQ(off->size, 5u);
  EXPECT_EQ(find(*items, "link.jar")->size, 5u);  // the target's size
  EXPECT_TRUE(find(*items, "sodium.jar")->enabled);
}

TEST(ContentFolderListing, PackFoldersListFoldersAndZips) {
  TempDir dir;
  const fs::path game = dir / "minecraft";
  dir.write("minecraft/resourcepacks/Faithful.zip.disabled", "z");
  dir.write("minecraft/resourcepacks/mod.jar", "j");
  dir.write("minecraft/resourcepacks/Folder Pack/pack.mcmeta", "{}");
  // Folders of other names are kept here, so only the leading dot rules this one out.
  fs::create_directories(game / "resourcepacks" / ".git");
  const auto items = content_files_of_kind(game, ContentFolder::ResourcePacks);
  ASSERT_TRUE(items);
  EXPECT_EQ(names_of(*items), (std::vector<std::string>{"Faithful.zip.disabled", "Folder Pack"}));
  const FolderItem* folder = find(*items, "Folder Pack");
  EXPECT_TRUE(folder->is_folder);
  EXPECT_EQ(folder->size, 0u);
  EXPECT_EQ(folder->key, "resourcepacks/Folder Pack");
}

TEST(ContentFolderListing, MissingFolderIsEmptyAndAFileInItsPlaceFails) {
  TempDir dir;
  auto none = content_files_of_kind(dir / "minecraft", ContentFolder::ShaderPacks);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Now the path exists but can't be opened as a folder, which must be an error and not the empty
  // result above.
  dir.write("minecraft/shaderpacks", "not a folder");
  auto file = content_files_of_kind(dir / "minecraft", ContentFolder::ShaderPacks);
  ASSERT_FALSE(file);
  ASSERT_NE(file.error().get<core::IoError>(), nullptr);
  EXPECT_EQ(file.error().get<core::IoError>()->path, dir / "minecraft" / "shaderpacks");
}

TEST(ContentFolderListing, TimesInNanosecondsAndZeroBeforeTheEpoch) {
  TempDir dir;
  const fs::path jar = dir.write("minecraft/mods/a.jar", "x");
  const fs::path old = dir.write("minecraft/mods/old.jar", "x");
  // The first slot is the access time, left alone; the second is the modification time.
  // 1'700'000'000 s times 1'000'000'000 plus 123'456'789 ns gives the number expected below.
  const timespec now_times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, jar.c_str(), now_times, 0), 0);
  // One day before the epoch.
  const timespec before[2] = {{0, UTIME_OMIT}, {-86'400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), before, 0), 0);
  const auto items = content_files_of_kind(dir / "minecraft", ContentFolder::Mods);
  ASSERT_TRUE(items);
  EXPECT_EQ(find(*items, "a.jar")->mtime_ns, 1'700'000'000'123'456'789ull);
  EXPECT_EQ(find(*items, "old.jar")->mtime_ns, 0u);
}

TEST(ContentIndexLock, OnePathRunsOneAtATimeAndOthersRunBeside) {
  TempDir dir;
  std::atomic<int> inside{0}, most{0};
  auto hold = [&](fs::path p) {
    ContentLockGuard guard = content_index_lock(p);
    const int now = ++inside;
    // Stays 1 while holders take turns; a second holder let in during the sleep would make it 2.
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // long enough for a second holder to overlap
    --inside;
  };
  // Three spellings of one path.
  const fs::path a = dir / "i1/.varu/content.json";
  const fs::path a2 = dir.path().string() + "//i1/./.varu/content.json";
  {
    // The threads join at the end of this block, so the maximum is read after all three have
    // finished.
    std::jthread t1(hold, a), t2(hold, a2), t3(hold, a);
  }
  EXPECT_EQ(most.load(), 1);

  // Two instances: the second lock is free while the first is held.
  ContentLockGuard first = content_index_lock(a);
  std::atomic<bool> got{false};
  std::jthread other([&] {
    ContentLockGuard g = content_index_lock(dir / "i2/.varu/content.json");
    got = true;
  });
  // If both paths shared a lock, this join would never return, as the first guard is still held
  // here.
  other.join();
  EXPECT_TRUE(got);
  // The guard may be released on another thread.
  std::jthread release([g = std::move(first)]() mutable { g.unlock(); });
  release.join();
  // Would block for good if the other thread's unlock hadn't released the lock.
  ContentLockGuard again = content_index_lock(a);
  EXPECT_TRUE(again.owns_lock());
}

}  // namespace
}  // namespace varu::content
