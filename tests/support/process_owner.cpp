#include "tests/support/process_owner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/proc.h"
#include "tests/support/timeouts.h"

namespace varu::testing {
namespace {

// Whether the environment of process `pid` holds `entry` exactly.
bool environ_holds(pid_t pid, const std::string& entry) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  std::string text(1, '\0');
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  text.push_back('\0');
  return text.find('\0' + entry + '\0') != std::string::npos;
}

// Kills every process `processes_marked(entry)` finds, again until a look
// finds none (a dying process may have started another meanwhile), and
// waits for each to end. A process is signalled through a descriptor taken
// before its marker is checked again, so a pid reused meanwhile is spared.
void kill_marked(const std::string& entry) {
  for (int round = 0; round < 1000; ++round) {
    const std::vector<pid_t> found = processes_marked(entry);
    if (found.empty()) return;
    std::vector<base::UniqueFd> killed;
    for (const pid_t pid : found) {
      base::UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
      if (!fd || !environ_holds(pid, entry)) continue;
      pollfd ended{fd.get(), POLLIN, 0};
      if (::poll(&ended, 1, 0) != 0) continue;
      if (::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0) == 0) killed.push_back(std::move(fd));
    }
    for (const auto& fd : killed) {
      pollfd ended{fd.get(), POLLIN, 0};
      while (::poll(&ended, 1, static_cast<int>(timeouts::process().count())) < 0 && errno == EINTR) {
      }
    }
  }
}

[[noreturn]] void watch(int life, int done, const std::string& entry) {
  // Nothing of the test's is kept open (its output, its children's
  // lifelines): only the two pipes, as 3 and 4.
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0)
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  const int life_copy = ::fcntl(life, F_DUPFD, 10);
  const int done_copy = ::fcntl(done, F_DUPFD, 10);
  if (life_copy < 0 || done_copy < 0 || ::dup2(life_copy, 3) != 3 || ::dup2(done_copy, 4) != 4) ::_exit(1);
  ::close_range(5, ~0U, 0);
  ::signal(SIGPIPE, SIG_IGN);
  // The test never writes: readable means its end closed.
  pollfd gone{3, POLLIN, 0};
  while (::poll(&gone, 1, -1) < 0 && errno == EINTR) {
  }
  kill_marked(entry);
  ::_exit(0);
}

}  // namespace

std::vector<pid_t> processes_marked(const std::string& entry) {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  core::proc::ProcessScan scan;
  while (const auto process = scan.process_info()) {
    const auto pid = static_cast<pid_t>(process->pid);
    if (pid == self) continue;
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (environ_holds(pid, entry)) found.push_back(pid);
  }
  return found;
}

ProcessOwner::ProcessOwner() {
  static std::atomic<unsigned> count{0};
  marker_ = std::string(kProcessOwnerVariable) + "=" + std::to_string(::getpid()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" + std::to_string(count++);
  auto life = base::make_pipe();
  auto done = base::make_pipe();
  auto said = base::make_pipe();
  if (!life || !done || !said) throw std::runtime_error("no pipes for the process owner");
  std::fflush(nullptr);
  const pid_t middle = ::fork();
  if (middle < 0) throw std::runtime_error("the process owner's watcher couldn't be forked");
  if (middle == 0) {
    // Out of the test's session, and out of its tree once this exits.
    ::setsid();
    const pid_t watcher = ::fork();
    if (watcher == 0) watch(life->read.get(), done->write.get(), marker_);
    if (::write(said->write.get(), &watcher, sizeof watcher) != sizeof watcher) ::_exit(1);
    ::_exit(watcher < 0 ? 1 : 0);
  }
  life->read.reset();
  done->write.reset();
  said->write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (::read(said->read.get(), &watcher_, sizeof watcher_) != sizeof watcher_ || watcher_ <= 0)
    throw std::runtime_error("the process owner's watcher didn't start");
  life_ = std::move(life->write);
  done_ = std::move(done->read);
}

ProcessOwner::~ProcessOwner() {
  life_.reset();
  pollfd finished{done_.get(), POLLIN, 0};
  while (::poll(&finished, 1, static_cast<int>(2 * timeouts::process().count())) < 0 && errno == EINTR) {
  }
}

}  // namespace varu::testing
