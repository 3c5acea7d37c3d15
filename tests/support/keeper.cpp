/*
 * The code runs a command as the child of a keeper process that is detached from the caller by two
 * forks, and cleans up stale sockets and display locks. run_kept makes two pipes: one that closes
 * when the caller is gone, and one that carries a Report back. In the keeper, a single loop reaps
 * children, picks the next deadline and polls for signals and for the caller's end. Its end is a
 * report to the caller or, once the caller is gone, the plan's tidy step. The remaining helpers
 * work on paths and the environment, and need no running keeper.
 */
#include "tests/support/keeper.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "base/unique_fd.h"
#include "core/util/proc.h"

extern char** environ;

namespace varu::testing {
namespace {

// How long the command's processes have to end after SIGTERM before
// SIGKILL; and after SIGKILL, for the processes it took in from other
// groups before the keeper stops waiting for them.
constexpr std::chrono::seconds kGrace{10};

// Crosses the pipe as raw bytes between two forks of one program, so it must stay trivially
// copyable. The default status 127 << 8 reads as "exited with 127" and is what the caller gets
// when the command's fork fails.
struct Report {
  int wait_status = 127 << 8;
  int timed_out = 0;
};

// The pointers lead into `texts`, which must outlive the result and stay unchanged; the closing
// null is what exec needs.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Rounds up, so that 0 means the time has come: 0.3 ms left gives 1, not a busy loop of zero
// waits. Longer waits are cut to a minute, after which the caller's loop computes the rest anew.
int millis_until(std::chrono::steady_clock::time_point at) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

[[noreturn]] void keep(int life, int report, const KeeperPlan& plan, std::vector<std::string> argv,
                       std::vector<std::string> env) {
  // The test's output may be gone with the test: a write to it must not end the keeper.
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked before the fork, so that the end of a very short command stays pending for the
  // signalfd instead of being lost.
  sigset_t caught;
  sigemptyset(&caught);
  sigaddset(&caught, SIGCHLD);
  sigaddset(&caught, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &caught, nullptr);
  const int signals = ::signalfd(-1, &caught, SFD_CLOEXEC | SFD_NONBLOCK);
  // The orphans of the command's processes become the keeper's children, so
  // that it sees them end.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  // An inherited entry goes first: a test that itself runs under a keeper would otherwise pass on
  // two.
  const std::string named = std::string(kKeeperVariable) + "=";
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(named); });
  env.push_back(named + std::to_string(::getpid()));
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(env);
  const pid_t leader = ::fork();
  // Both sides set the group, so it exists whichever runs first. The ignored SIGPIPE and the
  // blocked signals would survive exec, hence their reset in the child.
  if (leader == 0) {
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    ::sigprocmask(SIG_UNBLOCK, &caught, nullptr);
    ::execvpe(args[0], args.data(), envp.data());
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  Report r;
  bool caller_gone = false;
  if (leader > 0) {
    ::setpgid(leader, leader);
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> told;    // SIGTERM went to the group
    std::optional<std::chrono::steady_clock::time_point> killed;  // SIGKILL did
    bool leader_done = false;
    // Acts once: a second SIGTERM or cause doesn't restart the grace time.
    const auto end_group = [&] {
      if (told) return;
      ::kill(-leader, SIGTERM);
      told = std::chrono::steady_clock::now();
    };
    for (;;) {
      bool none_left = false;
      // Several children's ends can merge into one SIGCHLD, so this reaps until none is ready.
      for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid == leader) {
          r.wait_status = status;
          leader_done = true;
        }
        if (pid <= 0) {
          none_left = pid < 0 && errno == ECHILD;
          break;
        }
      }
      // What is left of a session once its command ended.
      if (leader_done && plan.whole_session) end_group();
      if (none_left) break;
      // The command's other processes aren't waited for while the test is
      // there to go on (as a shell's wait wouldn't).
      if (leader_done && !plan.whole_session && !caller_gone) break;
      // One deadline counts at a time, the latest stage first. With a limit of 5 s and a command
      // that ignores SIGTERM, SIGTERM goes out at 5 s and SIGKILL at 15 s; waiting stops at 25 s
      // at the latest.
      int wait_ms = -1;
      if (killed) {
        wait_ms = millis_until(*killed + kGrace);
        if (wait_ms == 0) break;  // what outlives SIGKILL is in another group
      } else if (told) {
        wait_ms = millis_until(*told + kGrace);
        if (wait_ms == 0) {
          ::kill(-leader, SIGKILL);
          killed = std::chrono::steady_clock::now();
          continue;
        }
      } else if (plan.limit) {
        wait_ms = millis_until(start + *plan.limit);
        if (wait_ms == 0) {
          r.timed_out = 1;
          end_group();
          continue;
        }
      }
      // poll skips a negative descriptor. The closed pipe would otherwise stay ready and make the
      // loop spin.
      pollfd fds[2] = {{signals, POLLIN, 0}, {caller_gone ? -1 : life, POLLIN, 0}};
      if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) {
        signalfd_siginfo info;
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
          if (info.ssi_signo == SIGTERM) end_group();
      }
      if (fds[1].revents != 0) {
        // The test never writes: readable means its end of the pipe closed.
        caller_gone = true;
        end_group();
      }
    }
  }
  if (caller_gone) {
    if (plan.tidy) plan.tidy();
    ::_exit(0);
  }
  const ssize_t wrote = ::write(report, &r, sizeof r);
  ::_exit(wrote == static_cast<ssize_t>(sizeof r) ? 0 : 1);
}

}  // namespace

std::optional<KeptRun> run_kept(const KeeperPlan& plan) {
  if (plan.argv.empty()) return std::nullopt;
  auto life = base::make_pipe();
  auto report = base::make_pipe();
  if (!life || !report) return std::nullopt;
  // Flushed before forking, so that no copy of buffered output can be written twice.
  std::fflush(nullptr);
  const pid_t middle = ::fork();
  if (middle == 0) {
    // Out of the test's session, and out of its tree once this exits.
    ::setsid();
    const pid_t keeper = ::fork();
    if (keeper == 0) {
      // The keeper's own copy of the write end would keep the pipe open and hide the test's end.
      life->write.reset();
      report->read.reset();
      keep(life->read.get(), report->write.get(), plan, plan.argv, plan.env);
    }
    ::_exit(keeper < 0 ? 1 : 0);
  }
  // With this copy of the report's write end closed, a keeper that dies early shows as end of file
  // below, not as an endless read.
  life->read.reset();
  report->write.reset();
  if (middle < 0) return std::nullopt;
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  Report r;
  std::size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = ::read(report->read.get(), reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof r) return std::nullopt;
  return KeptRun{.wait_status = r.wait_status, .timed_out = r.timed_out != 0};
}

// A name ends at the first '=', so "A=b=c" is dropped by "A".
std::vector<std::string> environment_less(const std::vector<std::string>& drop) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::find(drop.begin(), drop.end(), name) == drop.end()) out.push_back(entry);
  }
  return out;
}

// lstat keeps a symbolic link from being taken for the socket it leads to. A path that doesn't fit
// sun_path with its closing null is left alone.
bool remove_dead_socket(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // Only a refusal shows that nobody listens; any other error leaves the file in place.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno != ECONNREFUSED)
    return false;
  return ::unlink(path.c_str()) == 0;
}

// Takes the bare number, "99" and not ":99", since it becomes part of the file names.
void remove_dead_display(const std::string& display) {
  if (display.empty() || display.find_first_not_of("0123456789") != std::string::npos) return;
  const std::string lock = "/tmp/.X" + display + "-lock";
  pid_t owner = 0;
  if (std::ifstream in(lock); in >> owner && !core::proc::process_alive(owner)) ::unlink(lock.c_str());
  remove_dead_socket("/tmp/.X11-unix/X" + display);
}

// Without a comma, the whole rest of the address is the path.
std::optional<std::string> bus_socket_path(const std::string& address) {
  constexpr std::string_view kPath = "unix:path=";
  if (!address.starts_with(kPath)) return std::nullopt;
  const std::string rest = address.substr(kPath.size());
  return rest.substr(0, rest.find(','));
}

}  // namespace varu::testing
