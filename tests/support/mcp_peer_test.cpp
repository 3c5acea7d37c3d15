#include "tests/support/mcp_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/unique_fd.h"
#include "tests/support/child_test.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::testing {
namespace {

constexpr const char* kPidFile = "VARU_TEST_PEER_PID_FILE";

// Run in a child test program: starts a peer, says its pid, then dies at
// once by SIGKILL, so nothing of its own gets to stop the peer.
TEST(McpPeerInner, DiesWithoutStoppingIt) {
  const char* pid_file = std::getenv(kPidFile);
  if (pid_file == nullptr) GTEST_SKIP() << "run by McpPeer.EndsWithTheTestThatStartedIt";
  McpPeer peer("json", "token-0123456789");
  ASSERT_TRUE(peer.ready());
  {
    std::ofstream out(pid_file);
    out << peer.pid() << '\n';
  }
  ::kill(::getpid(), SIGKILL);
}

TEST(McpPeer, EndsWithTheTestThatStartedIt) {
  if (std::getenv(kPidFile) != nullptr) GTEST_SKIP();
  TempDir dir;
  const auto pid_file = dir / "peer.pid";
  const ChildRun run = run_self("McpPeerInner.*", {{kPidFile, pid_file.string()}});
  std::ifstream in(pid_file);
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0) << "the child test gave no peer: " << run.output;
  EXPECT_NE(run.status, 0) << "the child test wasn't killed: " << run.output;

  // Not our child: its process descriptor still turns readable when it ends.
  const base::UniqueFd peer(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!peer.valid()) {
    EXPECT_EQ(errno, ESRCH) << "the peer's process descriptor couldn't be opened";
    return;  // ended already
  }
  pollfd p{peer.get(), POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeouts::process().count()));
  EXPECT_EQ(ready, 1) << "the peer outlived the test that started it";
  if (ready != 1) ::syscall(SYS_pidfd_send_signal, peer.get(), SIGKILL, nullptr, 0);
}

}  // namespace
}  // namespace varu::testing
