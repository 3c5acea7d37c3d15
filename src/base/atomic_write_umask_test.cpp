/*
 * Runs threads that write new files through write_atomic beside threads that make folders, and
 * checks the permission bits of both against the process umask. The writers loop until the makers
 * have finished, so folders are made while writes go on. Threads report through per-thread
 * strings, where empty means no fault, and the main thread checks these after joining.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/atomic_write.h"
#include "tests/support/temp_dir.h"

namespace varu::base {
namespace {

namespace fs = std::filesystem;

// Where /proc/self/status can't be read, new files still follow the umask,
// and the writers' reading of it never narrows the folders other threads
// make meanwhile.
TEST(AtomicWriteUmask, WithoutProcWritersNeverNarrowWhatOtherThreadsMake) {
  varu::testing::TempDir dir;
  // No other thread of this test runs yet: the read changes nothing anyone sees.
  const mode_t mask = ::umask(077);
  ::umask(mask);
  make_proc_umask_unreadable_for_tests(true);
  // The destructor turns the override off however the test body ends.
  struct Readable {
    ~Readable() { make_proc_umask_unreadable_for_tests(false); }
  } readable;

  constexpr int kWriters = 4;
  constexpr int kMakers = 2;
  constexpr int kFolders = 4000;  // each maker's
  std::atomic<bool> done{false};
  std::atomic<int> writes{0};
  std::atomic<int> writers_ended{0};
  std::vector<std::string> wrong_files(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    fs::create_directory(dir / fmt::format("w{}", w));
    writers.emplace_back([&, w] {
      // Counts the writer as ended on early returns too; otherwise makers would spin forever if
      // every writer failed before its first write.
      struct Ended {
        std::atomic<int>& count;
        ~Ended() { count.fetch_add(1); }
      } ended{writers_ended};
      // The n == 0 case gives each writer one attempt even if done is already set.
      for (int n = 0; !done.load() || n == 0; ++n) {
        const fs::path file = dir / fmt::format("w{}/f{}", w, n % 64);
        // Names repeat after 64 rounds, so the old file goes first and each write creates a new
        // one.
        fs::remove(file);
        auto written = write_atomic(file, "x", {.sync = false});
        struct stat st {};
        if (!written || ::stat(file.c_str(), &st) != 0) {
          wrong_files[w] = file.string() + ": not written";
          return;
        }
        if ((st.st_mode & 0777) != (0666 & ~mask)) {
          wrong_files[w] = fmt::format("{}: {:o}", file.string(), st.st_mode & 0777);
          return;
        }
        writes.fetch_add(1);
      }
    });
  }
  std::vector<std::string> narrowed(kMakers);
  std::vector<std::thread> makers;
  for (int m = 0; m < kMakers; ++m) {
    makers.emplace_back([&, m] {
      // Once the writers write.
      while (writes.load() == 0 && writers_ended.load() < kWriters) std::this_thread::yield();
      for (int n = 0; n < kFolders; ++n) {
        const fs::path folder = dir / fmt::format("d{}-{}", m, n);
        struct stat st {};
        if (::mkdir(folder.c_str(), 0777) != 0 || ::stat(folder.c_str(), &st) != 0) {
          narrowed[m] = folder.string() + ": not made";
          return;
        }
        // With a umask of 022 this expects 0755, and the writers' check expects 0644.
        if ((st.st_mode & 0777) != (0777 & ~mask)) {
          narrowed[m] = fmt::format("{}: {:o}", folder.string(), st.st_mode & 0777);
          return;
        }
      }
    });
  }
  for (auto& t : makers) t.join();
  done.store(true);
  for (auto& t : writers) t.join();

  EXPECT_GT(writes.load(), 0);
  for (const auto& n : narrowed) EXPECT_EQ(n, "") << "a folder made beside the writers is narrower than the umask";
  for (const auto& w : wrong_files) EXPECT_EQ(w, "") << "a new file doesn't follow the umask";
}

}  // namespace
}  // namespace varu::base
