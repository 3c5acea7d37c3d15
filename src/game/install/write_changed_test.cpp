/*
 * Checks that unchanged files are left alone, that changed ones are replaced with their mode kept,
 * and that swapped-out bytes are removed. Whether a file was rewritten is read from its inode and
 * modification time, taken before and after the call. The removal test blocks a runtime's only
 * blocking thread to force the path where the last holder does the work.
 */
#include "game/install/write_changed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <latch>
#include <optional>
#include <string>

#include "core/async/runtime.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

// Either value changing counts as a rewrite. An inode number alone could be reused by the file
// system for the new file.
struct Identity {
  ino_t inode = 0;
  fs::file_time_type mtime;
};
Identity identity(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_ino, fs::last_write_time(p)};
}

TEST(WriteIfChanged, SameBytesLeaveTheFileAloneOthersReplaceIt) {
  struct Case {
    const char* what;
    std::string old_bytes;  // on disk before
    std::string new_bytes;
    bool kept;
  };
  // Sizes are chosen around the 64 KiB read buffer: 200,000 bytes need at least four reads, and in
  // the 100,001-byte case only the last byte differs, past the first buffer.
  const std::vector<Case> cases{
      {"same bytes", R"({"id":"1.21.1"})", R"({"id":"1.21.1"})", true},
      {"same size, other bytes", R"({"id":"1.21.1"})", R"({"id":"1.21.2"})", false},
      {"a prefix of the new bytes", R"({"id")", R"({"id":"1.21.1"})", false},
      {"longer than the new bytes", R"({"id":"1.21.1"} )", R"({"id":"1.21.1"})", false},
      {"empty file, empty bytes", "", "", true},
      {"larger than one read", std::string(200'000, 'a'), std::string(200'000, 'a'), true},
      {"differs after the first read", std::string(100'000, 'a') + "b", std::string(100'000, 'a') + "c", false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path file = dir / "a/.varu/version.json";
    dir.write("a/.varu/version.json", c.old_bytes);
    // Backdated, so that a rewrite shows in the modification time too.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    const Identity before = identity(file);
    ASSERT_TRUE(write_atomic_if_changed(file, c.new_bytes)) << c.what;
    EXPECT_EQ(testing::TempDir::read(file), c.new_bytes) << c.what;
    const Identity after = identity(file);
    EXPECT_EQ(after.inode == before.inode && after.mtime == before.mtime, c.kept) << c.what;
  }
}

// A rewrite of changed bytes keeps the mode the file had, through either
// writer; a new file follows the umask.
TEST(WriteIfChanged, ARewriteKeepsTheFilesMode) {
  // The umask belongs to the whole process, so it is put back at the end of the test. With 022 a
  // new file is expected to get 0644.
  struct UmaskScope {
    mode_t old = ::umask(022);
    ~UmaskScope() { ::umask(old); }
  } scope;
  for (const bool cache : {false, true}) {
    // 0400 is a file its owner can't open for writing, so it must be replaced, not written in
    // place. The empty entry means no file beforehand.
    for (const std::optional<mode_t> before : {std::optional<mode_t>(0600), std::optional<mode_t>(0640),
                                               std::optional<mode_t>(0400), std::optional<mode_t>()}) {
      SCOPED_TRACE(::testing::Message() << (cache ? "write_cache_if_changed" : "write_atomic_if_changed") << " over "
                                        << (before ? std::to_string(*before) : "nothing"));
      testing::TempDir dir;
      const fs::path file = dir / "install.json";
      if (before) {
        dir.write("install.json", "old");
        // Sets the mode explicitly, as the one a fresh file gets depends on the umask.
        ASSERT_EQ(::chmod(file.c_str(), *before), 0);
      }
      if (cache) {
        auto swapped = write_cache_if_changed(file, "{}");
        ASSERT_TRUE(swapped) << swapped.error().to_string();
        // May be empty, as when there was no old file to swap with.
        if (*swapped) fs::remove(**swapped);
      } else {
        auto written = write_atomic_if_changed(file, "{}");
        ASSERT_TRUE(written) << written.error().to_string();
      }
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      // The mask drops the file-type bits and keeps the permission, set-id and sticky bits.
      EXPECT_EQ(st.st_mode & 07777, before.value_or(0644));
      EXPECT_EQ(testing::TempDir::read(file), "{}");
    }
  }
}

TEST(WriteIfChanged, MissingFileIsWrittenAndAFolderInTheWayIsTheWritesError) {
  testing::TempDir dir;
  ASSERT_TRUE(write_atomic_if_changed(dir / "new/install.json", "{}"));
  EXPECT_EQ(testing::TempDir::read(dir / "new/install.json"), "{}");

  // The folder isn't empty, so a rename can't replace it.
  fs::create_directories(dir / "taken/install.json/inside");
  // Empty bytes make this the nearest match a folder could give; its type alone must rule it out.
  EXPECT_FALSE(file_holds(dir / "taken/install.json", ""));
  EXPECT_FALSE(write_atomic_if_changed(dir / "taken/install.json", ""));
}

// The old bytes a swap gave back go, also when the pool is too busy to have
// begun their removal by the time the handle is let go.
TEST(WriteIfChanged, TheSwappedOutBytesAreRemovedWhateverThePoolDoes) {
  testing::TempDir dir;
  const fs::path target = dir / "install.json";
  ASSERT_TRUE(write_atomic_if_changed(target, "old"));
  auto swapped = write_cache_if_changed(target, "new");
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(*swapped);
  const fs::path old = **swapped;
  EXPECT_EQ(testing::TempDir::read(old), "old");

  // The runtime's one blocking thread is held: the removal can't begin there.
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 1, .max_blocking = 1}};
  std::latch held{1}, released{1};
  rt.spawn_blocking([&] {
    held.count_down();
    released.wait();
  }).detach();  // ends once released
  // Waits until the thread is really taken; otherwise the removal could be started there first.
  held.wait();
  {
    core::async::Runtime::Enter on(rt);
    auto removal = remove_swapped_out(old);
    auto second_holder = removal;
    removal.reset();
    EXPECT_TRUE(fs::exists(old)) << "another holder keeps it going";
    // The last holder goes, so the removal runs on this thread before `reset` returns.
    second_holder.reset();
  }
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(testing::TempDir::read(target), "new");
  // Released only after the checks, so the file's absence can't be the pool thread's work.
  released.count_down();
  rt.shutdown();
}

}  // namespace
}  // namespace varu::game
