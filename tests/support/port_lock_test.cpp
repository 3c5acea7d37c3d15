#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_test.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace varu::testing {
namespace {

constexpr const char* kInner = "VARU_TEST_PORT_LOCK_INNER";

// A folder below the test's own, with exactly `mode`.
fs::path folder_with_mode(const TempDir& dir, const std::string& name, fs::perms mode) {
  fs::create_directories(dir / name);
  fs::permissions(dir / name, mode);
  return dir / name;
}

TEST(PortLockFolder, RefusesAFolderSomeoneElseCouldPlantIn) {
  if (std::getenv(kInner) != nullptr) GTEST_SKIP();
  TempDir dir;
  using enum fs::perms;
  struct Case {
    std::string what;
    std::function<fs::path()> make;
    std::optional<std::string> refusal;  // words of the refusal; nothing when accepted
  };
  const std::vector<Case> cases = {
      {"missing, so made", [&] { return dir / "new"; }, std::nullopt},
      {"its owner's alone", [&] { return folder_with_mode(dir, "own", owner_all); }, std::nullopt},
      {"readable by all", [&] { return folder_with_mode(dir, "read", owner_all | group_read | others_read); },
       std::nullopt},
      {"writable by the group", [&] { return folder_with_mode(dir, "group", owner_all | group_all); },
       "others can write in it (mode 0770)"},
      {"writable by all, as /tmp",
       [&] { return folder_with_mode(dir, "world", owner_all | group_all | others_all | sticky_bit); },
       "others can write in it (mode 1777)"},
      {"a link to a folder of its own",
       [&] {
         fs::create_directory_symlink(folder_with_mode(dir, "target", owner_all), dir / "link");
         return dir / "link";
       },
       "it is a link or not a folder"},
      {"a file",
       [&] {
         dir.write("file", "");
         return dir / "file";
       },
       "it is a link or not a folder"},
      {"another user's",
       [&]() -> fs::path {
         if (::geteuid() != 0) return "/";  // root's
         const fs::path other = folder_with_mode(dir, "other", owner_all);
         EXPECT_EQ(::chown(other.c_str(), 65534, 65534), 0);
         return other;
       },
       "it belongs to uid " + std::to_string(::geteuid() == 0 ? 65534 : 0) + ", not to this user (uid " +
           std::to_string(::geteuid()) + ")"},
  };
  for (const auto& c : cases) {
    const fs::path folder = c.make();
    const auto opened = open_port_lock_folder(folder);
    if (!c.refusal) {
      EXPECT_TRUE(opened) << c.what << ": " << (opened ? "" : opened.error());
      continue;
    }
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), "the port lock folder " + folder.string() + " is refused: " + *c.refusal) << c.what;
  }
  // The folder made is its owner's alone, whatever the umask.
  EXPECT_EQ(fs::status(dir / "new").permissions(), fs::perms::owner_all);
}

TEST(PortLock, NeverFollowsALinkPlantedInTheFolder) {
  if (std::getenv(kInner) != nullptr) GTEST_SKIP();
  TempDir dir;
  auto folder = open_port_lock_folder(dir / "ports");
  ASSERT_TRUE(folder) << folder.error();
  const fs::path victim = dir.write("victim", "keep");
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere" / "planted", dir / "ports" / "12001");
  fs::create_symlink(victim, dir / "ports" / "12002");
  fs::create_directories(dir / "ports" / "12003");

  const auto to_nowhere = PortLock::take(folder->get(), 12001);
  ASSERT_FALSE(to_nowhere);
  EXPECT_EQ(to_nowhere.error(), ELOOP);
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "planted"));
  const auto to_file = PortLock::take(folder->get(), 12002);
  ASSERT_FALSE(to_file);
  EXPECT_EQ(to_file.error(), ELOOP);
  EXPECT_EQ(TempDir::read(victim), "keep");
  EXPECT_FALSE(PortLock::take(folder->get(), 12003));
  // The links are left as they were, and a plain port beside them is taken.
  EXPECT_TRUE(fs::is_symlink(dir / "ports" / "12002"));
  EXPECT_TRUE(PortLock::take(folder->get(), 12004));
}

TEST(PortLock, OneHolderAtATimeAndItsFileGoesWithIt) {
  if (std::getenv(kInner) != nullptr) GTEST_SKIP();
  TempDir dir;
  auto folder = open_port_lock_folder(dir / "ports");
  ASSERT_TRUE(folder) << folder.error();
  const fs::path file = dir / "ports" / "12010";
  {
    auto held = PortLock::take(folder->get(), 12010);
    ASSERT_TRUE(held);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const auto again = PortLock::take(folder->get(), 12010);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), EWOULDBLOCK);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
  {
    auto held = PortLock::take(folder->get(), 12010);
    ASSERT_TRUE(held);
    // Another holder's file now has the name: it stays when this lock goes.
    fs::remove(file);
    dir.write("ports/12010", "theirs");
  }
  EXPECT_EQ(TempDir::read(file), "theirs");
}

TEST(FreeLoopbackPort, ItsLocksGoWhenTheProcessEnds) {
  if (std::getenv(kInner) != nullptr) GTEST_SKIP();
  const ChildRun run = run_self("FreeLoopbackPortInner.*", {{kInner, "1"}});
  ASSERT_EQ(run.status, 0) << run.output;
  const auto at = run.output.find("ports ");
  ASSERT_NE(at, std::string::npos) << run.output;
  unsigned first = 0;
  unsigned second = 0;
  ASSERT_EQ(std::sscanf(run.output.c_str() + at, "ports %u %u", &first, &second), 2) << run.output;
  EXPECT_NE(first, second);
  for (const unsigned port : {first, second})
    EXPECT_FALSE(fs::exists(fs::symlink_status(port_lock_folder() / std::to_string(port)))) << port;
}

// Runs only inside FreeLoopbackPort.ItsLocksGoWhenTheProcessEnds, in a child process.
TEST(FreeLoopbackPortInner, HoldsTwoPorts) {
  if (std::getenv(kInner) == nullptr) GTEST_SKIP() << "runs inside FreeLoopbackPort.ItsLocksGoWhenTheProcessEnds";
  const std::uint16_t first = free_loopback_port();
  const std::uint16_t second = free_loopback_port();
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  for (const std::uint16_t port : {first, second}) {
    const auto file = fs::symlink_status(port_lock_folder() / std::to_string(port));
    EXPECT_TRUE(fs::is_regular_file(file)) << port;
  }
  std::cout << "ports " << first << " " << second << "\n";
}

}  // namespace
}  // namespace varu::testing
