/*
 * Tests the locks that keep test processes from using the same loopback port: the folder of lock
 * files, the lock on one port, the ports and the port blocks handed out. What depends on a process
 * ending or on a second process is tried by running this program again through `run_self` with a
 * variable set. An inner test then does the child's part and prints its ports on one line, which
 * the outer test finds in the output and parses. The outer tests skip when such a variable is set,
 * and the inner ones skip without it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_test.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace varu::testing {
namespace {

constexpr const char* kInner = "VARU_TEST_PORT_LOCK_INNER";

// A folder below the test's own, with exactly `mode`.
fs::path folder_with_mode(const TempDir& dir, const std::string& name, fs::perms mode) {
  fs::create_directories(dir / name);
  // The umask can take bits from a folder as it is made, so the mode is set in a second step. That
  // replaces all the mode bits, the sticky bit of the /tmp case included.
  fs::permissions(dir / name, mode);
  return dir / name;
}

TEST(PortLockFolder, RefusesAFolderSomeoneElseCouldPlantIn) {
  if (std::getenv(kInner) != nullptr) GTEST_SKIP();
  TempDir dir;
  using enum fs::perms;
  struct Case {
    std::string what;
    // Called in the loop below, right before the folder is opened, so each case sets up its own
    // folder only when its turn comes.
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
         // The target alone would be accepted, having the same mode as the "own" case, so the
         // refusal can only come from the link.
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
         // For root "/" would be its own folder, so one is given away to uid 65534 instead. Its
         // mode stays 0700, which leaves the owner as the only cause for refusal.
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
    // The whole text is compared, so a folder refused for another reason than the case's own fails
    // here.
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
  // The link's target doesn't exist: an open that followed the link and creates missing files
  // would make "planted" in the other folder, which the check after the take would see.
  fs::create_symlink(dir / "elsewhere" / "planted", dir / "ports" / "12001");
  fs::create_symlink(victim, dir / "ports" / "12002");
  fs::create_directories(dir / "ports" / "12003");

  const auto to_nowhere = PortLock::take(folder->get(), 12001);
  ASSERT_FALSE(to_nowhere);
  // ELOOP is what open answers for a link under O_NOFOLLOW. Another error would mean that the take
  // failed for some other reason than the link.
  EXPECT_EQ(to_nowhere.error(), ELOOP);
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "planted"));
  const auto to_file = PortLock::take(folder->get(), 12002);
  ASSERT_FALSE(to_file);
  EXPECT_EQ(to_file.error(), ELOOP);
  EXPECT_EQ(TempDir::read(victim), "keep");
  // A folder in the lock file's place must be refused as well; which error it gives is left open.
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
    // `symlink_status` looks at the name itself, so a link to a regular file wouldn't pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The second take comes from the same process and must fail too. Classic fcntl record locks
    // belong to the process and wouldn't conflict here.
    const auto again = PortLock::take(folder->get(), 12010);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), EWOULDBLOCK);
  }
  // A missing name gives a status of "not found" without throwing, and a dangling link would still
  // count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
  {
    auto held = PortLock::take(folder->get(), 12010);
    ASSERT_TRUE(held);
    // Another holder's file now has the name: it stays when this lock goes.
    fs::remove(file);
    // The name now leads to a new file, while `held` still has its lock on the removed one. A
    // release that deleted by name alone would take the new file away.
    dir.write("ports/12010", "theirs");
  }
  EXPECT_EQ(TempDir::read(file), "theirs");
}

TEST(FreeLoopbackPort, ItsLocksGoWhenTheProcessEnds) {
  if (std::getenv(kInner) != nullptr) GTEST_SKIP();
  const ChildRun run = run_self("FreeLoopbackPortInner.*", {{kInner, "1"}});
  ASSERT_EQ(run.status, 0) << run.output;
  // The test framework prints lines of its own around the child's, so the line is searched for and
  // not expected at the start.
  const auto at = run.output.find("ports ");
  ASSERT_NE(at, std::string::npos) << run.output;
  unsigned first = 0;
  unsigned second = 0;
  ASSERT_EQ(std::sscanf(run.output.c_str() + at, "ports %u %u", &first, &second), 2) << run.output;
  EXPECT_NE(first, second);
  // The child has ended by now, so nothing but its end can have removed the two files.
  for (const unsigned port : {first, second})
    EXPECT_FALSE(fs::exists(fs::symlink_status(port_lock_folder() / std::to_string(port)))) << port;
}

// A process killed at its timeout leaves its lock files with no lock on
// them: the next process to end takes them along, and leaves a held one.
TEST(FreeLoopbackPort, AnEndTakesAlongTheFilesOfKilledHolders) {
  if (std::getenv(kInner) != nullptr) GTEST_SKIP();
  // This port stays held by this process while the child runs and ends, which makes its file the
  // one the child must leave.
  const std::uint16_t mine = free_loopback_port();
  ASSERT_NE(mine, 0);
  // Outside the range ports are handed out from, so no other test's process takes it meanwhile.
  const fs::path stale = port_lock_folder() / "9999";
  // The temporary stream makes an empty file and closes it at the end of the statement, so the
  // file is there with no lock on it, as after a killed holder.
  std::ofstream(stale).flush();
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(stale)));
  const ChildRun run = run_self("FreeLoopbackPortInner.*", {{kInner, "1"}});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(port_lock_folder() / std::to_string(mine))));
}

// Runs only inside FreeLoopbackPort.ItsLocksGoWhenTheProcessEnds and
// FreeLoopbackPort.AnEndTakesAlongTheFilesOfKilledHolders, in a child process.
TEST(FreeLoopbackPortInner, HoldsTwoPorts) {
  if (std::getenv(kInner) == nullptr) GTEST_SKIP() << "runs inside the FreeLoopbackPort tests";
  const std::uint16_t first = free_loopback_port();
  const std::uint16_t second = free_loopback_port();
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  for (const std::uint16_t port : {first, second}) {
    const auto file = fs::symlink_status(port_lock_folder() / std::to_string(port));
    EXPECT_TRUE(fs::is_regular_file(file)) << port;
  }
  // The outer test reads this with the format "ports %u %u", so the two must change together.
  std::cout << "ports " << first << " " << second << "\n";
}

// Unlike `kInner`, its value counts: it is the base of the parent's block, where the child's
// search starts.
constexpr const char* kBlockInner = "VARU_TEST_PORT_BLOCK_HELD";

// Whether a listener could take `port` on 127.0.0.1 now.
bool bindable(std::uint16_t port) {
  // The descriptor closes on return, so a probe that succeeds doesn't keep the port from the next
  // one to ask.
  const base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void expect_a_block_below_the_ephemeral_range(const PortBlock& block) {
  EXPECT_GE(block.base(), PortBlock::kFirst);
  // Blocks lie on a fixed grid: the third starts at kFirst + 2 * kSize. Two blocks with different
  // bases therefore share no port.
  EXPECT_EQ((block.base() - PortBlock::kFirst) % PortBlock::kSize, 0) << block.base();
  // base + kSize is one past the block's last port, so a block may end exactly at the end of the
  // range.
  EXPECT_LE(block.base() + PortBlock::kSize, port_blocks_end()) << block.base();
  // The last port of a block marks it as claimed, which leaves kSize - 1 ports for the test's
  // servers.
  EXPECT_EQ(block.claim_port(), block.base() + PortBlock::kSize - 1);
  // The claim is held; the test's ports are free for its servers.
  EXPECT_FALSE(bindable(block.claim_port())) << block.claim_port();
  EXPECT_TRUE(bindable(block.base())) << block.base();
}

TEST(PortBlock, ClaimsBelowTheEphemeralRangeAreNeverSharedInAProcess) {
  if (std::getenv(kInner) != nullptr || std::getenv(kBlockInner) != nullptr) GTEST_SKIP();
  // Keeps each block claimed to the end of the test; a block that was let go could rightly be
  // handed out again.
  std::vector<PortBlock> held;
  held.push_back(PortBlock::claim());
  // Searches that start at a held block pass over it.
  for (int i = 0; i < 3; ++i) held.push_back(PortBlock::claim(9, held.front().base()));
  for (std::size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    expect_a_block_below_the_ephemeral_range(held[i]);
    // Compares with the earlier blocks only, which covers each pair once: 6 pairs for the 4
    // blocks.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(held[i].base(), held[j].base());
  }
  // A block whose first ports another program holds is passed over too.
  const std::uint16_t next = held.back().base() + PortBlock::kSize;
  const base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 3 of the block is among the first five, 0 to 4, that the claim below asks for, but isn't
  // the first, so a search that tried only the base would miss it.
  a.sin_port = htons(static_cast<std::uint16_t>(next + 3));
  // The check needs a next block that ends within the range and a port that is still free to
  // occupy. Without both there is nothing to pass over and it is left out.
  if (next + PortBlock::kSize <= port_blocks_end() &&
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const PortBlock after = PortBlock::claim(5, next);
    EXPECT_NE(after.base(), next);
  }
  // One port goes to the claim itself, so a block can't offer all kSize of them.
  EXPECT_THROW(PortBlock::claim(PortBlock::kSize), std::invalid_argument);
}

// When an ephemeral range that starts low leaves room for no block, or
// for only a few and they are all taken, the refusal names the range as the
// cause and says how to move it.
TEST(PortBlock, ARefusalNamesTheEphemeralRangeThatLeavesTooFewBlocks) {
  if (std::getenv(kInner) != nullptr || std::getenv(kBlockInner) != nullptr) GTEST_SKIP();
  struct Case {
    unsigned blocks;
    std::string room;
  };
  for (const Case& c : {Case{0, "no room for port blocks from 27800"}, Case{1, "room for only 1 block of ports"},
                        Case{3, "room for only 3 blocks of ports"}}) {
    SCOPED_TRACE(c.blocks);
    // The end is put right behind the wanted number of blocks: for 0 it is kFirst itself, and for
    // 3 it is kFirst + 3 * kSize.
    const auto end = static_cast<std::uint16_t>(PortBlock::kFirst + c.blocks * PortBlock::kSize);
    // Lives for one case, so its blocks are let go before the next case claims from the same
    // start.
    std::vector<PortBlock> held;
    std::string refusal;
    // Every block is taken once this process holds those no other does.
    for (unsigned i = 0; i <= c.blocks && refusal.empty(); ++i) {
      // The loop tries once more than there are blocks: with 3, the fourth claim must be refused
      // at the latest, and an earlier one is when other processes hold some.
      try {
        held.push_back(PortBlock::claim_below(end));
      } catch (const std::runtime_error& e) {
        refusal = e.what();
      }
    }
    ASSERT_FALSE(refusal.empty()) << held.size() << " blocks claimed of " << c.blocks;
    EXPECT_NE(refusal.find("the ephemeral range starts at " + std::to_string(end)), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(c.room), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("(net.ipv4.ip_local_port_range)"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("every one"), std::string::npos) << refusal;
  }
}

TEST(PortBlock, AnotherProcessNeverGetsAHeldBlock) {
  if (std::getenv(kInner) != nullptr || std::getenv(kBlockInner) != nullptr) GTEST_SKIP();
  const PortBlock mine = PortBlock::claim();
  // The child is sent straight to the held block, so it has to meet the claim and pass over it.
  const ChildRun run = run_self("PortBlockInner.*", {{kBlockInner, std::to_string(mine.base())}});
  ASSERT_EQ(run.status, 0) << run.output;
  const auto at = run.output.find("block ");
  ASSERT_NE(at, std::string::npos) << run.output;
  unsigned theirs = 0;
  ASSERT_EQ(std::sscanf(run.output.c_str() + at, "block %u", &theirs), 1) << run.output;
  EXPECT_NE(theirs, mine.base());
  EXPECT_GE(theirs, PortBlock::kFirst);
  EXPECT_LE(theirs + PortBlock::kSize, port_blocks_end());
}

// Runs only inside PortBlock.AnotherProcessNeverGetsAHeldBlock, in a child
// process: its search starts at the block its parent holds.
TEST(PortBlockInner, ClaimsFromItsParentsBlock) {
  const char* parents = std::getenv(kBlockInner);
  if (parents == nullptr) GTEST_SKIP() << "runs inside PortBlock.AnotherProcessNeverGetsAHeldBlock";
  // Asks for the most a block can give, all its ports but the claim port.
  const PortBlock block = PortBlock::claim(PortBlock::kSize - 1, static_cast<std::uint16_t>(std::atoi(parents)));
  expect_a_block_below_the_ephemeral_range(block);
  std::cout << "block " << block.base() << "\n";
}

}  // namespace
}  // namespace varu::testing
