// Runs a command for a test under a keeper that outlives the test however
// the test ends. ctest ends a test at its timeout by killing the test's
// process and every process below it at once (SIGKILL, found through their
// parents), so nothing the test started gets to remove its files. The
// keeper isn't below the test: it is forked twice, the middle process
// exiting at once, in a session of its own. It starts the command in a
// process group of its own and watches the test through a pipe only the
// test holds. When the test is gone (the pipe closed) or the command's time
// is up, it ends the command's group with SIGTERM, SIGKILL after a grace
// time, so that the programs in it (Xvfb, dbus-daemon) remove their lock
// files and sockets, then runs `tidy` for what is left when the test is
// gone. When the command ends first, the test gets its status.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varu::testing {

// The variable in the command's environment that names the keeper's pid,
// for a test that waits for the keeper to have cleaned up.
inline constexpr const char* kKeeperVariable = "VARU_TEST_KEEPER";

struct KeeperPlan {
  // The command, looked up on PATH, and its whole environment
  // ("NAME=value"; kKeeperVariable is added).
  std::vector<std::string> argv;
  std::vector<std::string> env;
  // Past this the command's group is ended as when the test is gone, and
  // the run's status is 124 (as `timeout` gives).
  std::optional<std::chrono::seconds> limit;
  // A session's keeper: it takes in the orphans of the command's processes
  // (a subreaper), and once the command ends it ends what is left of the
  // group and waits for every process it took in before it reports.
  bool whole_session = false;
  // Runs in the keeper once the command's processes have ended, when the
  // test is gone: removes what they left. It shouldn't print (the test's
  // output may be closed).
  std::function<void()> tidy;
};

struct KeptRun {
  int wait_status = 0;     // the command's, as waitpid gives it
  bool timed_out = false;  // ended at the plan's limit
};

// Runs `plan` and waits for it; nothing when the keeper couldn't start or
// ended without reporting.
std::optional<KeptRun> run_kept(const KeeperPlan& plan);

// The environment of this process ("NAME=value"), less the variables named
// in `drop`.
std::vector<std::string> environment_less(const std::vector<std::string>& drop);

// Removes a Unix socket at `path` that nothing listens on any more (a
// connection to it is refused); leaves anything else. Whether it removed one.
bool remove_dead_socket(const std::string& path);

// Removes the files an X server for display `display` left when it was
// killed: the lock file when the process it names is gone, and the socket
// when nothing listens on it.
void remove_dead_display(const std::string& display);

// The socket file of a D-Bus address ("unix:path=/tmp/dbus-X,guid=..."), or
// nothing for an address without one (an abstract socket).
std::optional<std::string> bus_socket_path(const std::string& address);

}  // namespace varu::testing
