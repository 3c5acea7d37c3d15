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
#include "dev/records/server_folder.h"
#include "dev/records/server_folder_test_support.h"
#include "tests/support/child_test.h"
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

// A save cut short leaves a copy of the secret beside it: the copies of a
// gone process go, a live one's (a save under way) stay, and so do a link
// of the same shape and the temporaries of files that hold no secret.
TEST(SecretFiles, TheSweepTakesOnlyGoneWritersCopiesOfSecrets) {
  TempDir server, record;
  const pid_t gone = varu::testing::gone_pid();
  const auto temp = [](std::string_view path, pid_t pid, int n) {
    const fs::path p(path);
    return (p.parent_path() / fmt::format(".{}.{}-{}.tmp", p.filename().string(), pid, n)).string();
  };
  std::vector<std::string> swept, kept;
  for (const ServerFolderFile& f : kServerFolderFiles) {
    (f.secret.empty() ? kept : swept).push_back(temp(f.path, gone, 3));
    kept.push_back(temp(f.path, ::getpid(), 7));
  }
  kept.push_back(temp("bukkit.yml", gone, 0));
  for (const auto& name : swept) server.write(name, "rcon.password=hunter2\n");
  for (const auto& name : kept) server.write(name, "rcon.password=hunter2\n");
  const std::string gone_link = temp(kServerPropertiesFile, gone, 9);
  fs::create_symlink("server.properties", server / gone_link);

  EXPECT_EQ(sweep_secret_file_temps(server.path(), record.path()), swept.size());
  for (const auto& name : swept) EXPECT_FALSE(fs::exists(server / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(server / name)) << name;
  EXPECT_TRUE(fs::is_symlink(server / gone_link));
}

// The sweep never leaves the server's folder: a folder of a secret file
// that is a link out (to a folder of the user's) is not looked into, and
// what lies there stays, though it has the shape of a gone writer's copy.
TEST(SecretFiles, TheSweepLeavesWhatALinkedFolderLeadsTo) {
  TempDir server, record;
  TempDir mine;
  const std::string copy = fmt::format(".paper-global.yml.{}-3.tmp", varu::testing::gone_pid());
  mine.write(copy, "my own file");
  fs::create_directory_symlink(mine.path(), server / "config");
  EXPECT_EQ(sweep_secret_file_temps(server.path(), record.path()), 0u);
  EXPECT_EQ(TempDir::read(mine / copy), "my own file");
  EXPECT_TRUE(fs::is_symlink(server / "config"));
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

// server.properties made owner-only at a start: a link at its name is left
// as it is, and so is the mode of the file it leads to, however often the
// link and a file of the server's own swap places meanwhile; that file is
// narrowed whenever it stands there.
TEST(OwnerOnlyFile, ALinkAtTheNameIsNeverFollowed) {
  TempDir server;
  TempDir mine;
  const fs::path theirs = mine.write("server.properties", "rcon.password=mine\n");
  ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
  const fs::path name = server / "server.properties";
  fs::create_symlink(theirs, name);
  ASSERT_TRUE(make_owner_only_file(name));
  EXPECT_EQ(mode_of(theirs), 0644u);
  EXPECT_TRUE(fs::is_symlink(name));

  fs::rename(name, server / ".link");
  const fs::path own = server.write("server.properties", "rcon.password=ours\n");
  // The folder reached by a long way, as a slow file system would stretch
  // the moment between a look at the name and a change made by the name.
  server.write("d/keep", "");
  std::string way;
  for (int i = 0; i < 100; ++i) way += "d/../";
  const fs::path far = server / (way + "server.properties");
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
    const auto made = make_owner_only_file(far);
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
