#include "dev/records/owner_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "core/util/beneath.h"
#include "dev/records/server_folder_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The dev folder loses its group's and others' bits; one that is a link to
// a folder outside its parent (a shared team folder) is left as it is and
// the log says so, while a link inside is made owner-only.
TEST(OwnerOnlyFolder, ALinkOutOfTheDataFolderIsLeftAsItIs) {
  TempDir data;
  TempDir team;
  varu::testing::LogCapture log(data, "varu_dev::owner_only=warn");

  ASSERT_TRUE(make_owner_only_folder(data / "dev"));
  EXPECT_EQ(mode_of(data / "dev"), 0700u);

  ASSERT_EQ(::chmod(team.path().c_str(), 02770), 0);
  fs::create_directory_symlink(team.path(), data / "linked");
  ASSERT_TRUE(make_owner_only_folder(data / "linked"));
  EXPECT_EQ(mode_of(team.path()), 02770u);
  EXPECT_EQ(log.count(fmt::format("{} is a link to {}, outside", (data / "linked").string(),
                                  fs::canonical(team.path()).string())),
            1u)
      << log.text();

  fs::create_directories(data / "kept");
  ASSERT_EQ(::chmod((data / "kept").c_str(), 0755), 0);
  fs::create_directory_symlink("kept", data / "inside");
  ASSERT_TRUE(make_owner_only_folder(data / "inside"));
  EXPECT_EQ(mode_of(data / "kept"), 0700u);
}

// server.properties made owner-only at a start, through the server's
// held folder: a link at its name leading out is left as it is, and so is
// the mode of the file it leads to, however often the link and a file of
// the server's own swap places meanwhile; that file is narrowed whenever
// it stands there, as is a file a link inside leads to. No mode widens.
TEST(OwnerOnlyFile, ALinkOutAtTheNameIsNeverFollowed) {
  TempDir server;
  TempDir mine;
  auto opened = core::FolderHandle::open(server.path());
  ASSERT_TRUE(opened) << opened.error().to_string();
  const core::FolderHandle& folder = *opened;
  const fs::path theirs = mine.write("server.properties", "rcon.password=mine\n");
  ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
  const fs::path name = server / "server.properties";
  fs::create_symlink(theirs, name);
  ASSERT_TRUE(make_owner_only_file(folder, "server.properties"));
  EXPECT_EQ(mode_of(theirs), 0644u);
  EXPECT_TRUE(fs::is_symlink(name));

  const fs::path kept = server.write("conf/server.properties", "rcon.password=inside\n");
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  fs::create_symlink("conf/server.properties", server / "linked.properties");
  ASSERT_TRUE(make_owner_only_file(folder, "linked.properties"));
  EXPECT_EQ(mode_of(kept), 0600u);
  ASSERT_EQ(::chmod(kept.c_str(), 0400), 0);
  ASSERT_TRUE(make_owner_only_file(folder, "conf/server.properties"));
  EXPECT_EQ(mode_of(kept), 0400u) << "never widened";
  EXPECT_TRUE(make_owner_only_file(folder, "missing.properties"));

  fs::rename(name, server / ".link");
  const fs::path own = server.write("server.properties", "rcon.password=ours\n");
  const base::UniqueFd real(::open(own.c_str(), O_RDONLY | O_CLOEXEC));
  const base::UniqueFd dir(::open(server.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto stop = base::make_pipe(O_CLOEXEC);
  auto ready = base::make_pipe(O_CLOEXEC);
  ASSERT_TRUE(real && dir && stop && ready);
  std::int64_t swaps = 0;
  // The swaps end with the test, however it ends.
  struct Swapping {
    base::UniqueFd stop;
    std::thread thread;
    ~Swapping() {
      stop.reset();
      if (thread.joinable()) thread.join();
    }
  } swapping{std::move(stop->write), std::thread([&] {
               swaps = testing::swap_until_stopped(dir.get(), "server.properties", ".link", stop->read.get(),
                                                   ready->write.get(), 100'000);
             })};
  char first = 0;
  ASSERT_EQ(::read(ready->read.get(), &first, 1), 1);
  ASSERT_EQ(first, 's') << "the swaps didn't start";
  int narrowed = 0;
  int calls = 0;
  const auto deadline = std::chrono::steady_clock::now() + varu::testing::timeouts::event();
  for (; calls < 2000 || (narrowed == 0 && std::chrono::steady_clock::now() < deadline); ++calls) {
    ASSERT_EQ(::fchmod(real.get(), 0644), 0);
    const auto made = make_owner_only_file(folder, "server.properties");
    ASSERT_TRUE(made) << made.error().to_string();
    struct stat st {};
    ASSERT_EQ(::fstat(real.get(), &st), 0);
    narrowed += (st.st_mode & 0777) == 0600 ? 1 : 0;
  }
  swapping.stop.reset();
  swapping.thread.join();
  SCOPED_TRACE(fmt::format("{} of {} calls narrowed the server's own file, {} swaps", narrowed, calls, swaps));
  EXPECT_EQ(mode_of(theirs), 0644u);
  EXPECT_GT(narrowed, 0);
}

}  // namespace
}  // namespace varu::dev
