#include "desktop/restart.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace varu::desktop {

namespace {

// Whether `pid` still runs; a zombie waiting to be reaped counts as gone.
// Only async-signal-safe calls: it runs in the forked child.
bool still_running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  char path[64] = "/proc/";
  char digits[24];
  int n = 0;
  for (pid_t p = pid; p > 0 && n < 23; p /= 10) digits[n++] = static_cast<char>('0' + p % 10);
  std::size_t len = 6;
  while (n > 0) path[len++] = digits[--n];
  const char tail[] = "/stat";
  for (char c : tail) path[len++] = c;
  const base::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buf[512];
  const ssize_t got = ::read(fd.get(), buf, sizeof buf - 1);
  if (got <= 0) return false;
  for (ssize_t i = got - 1; i > 0; --i)
    if (buf[i] == ')' && i + 2 < got) return buf[i + 2] != 'Z';
  return true;
}

}  // namespace

Result<void> start_after_exit(const std::filesystem::path& executable, const std::vector<std::string>& argv) {
  // Everything the child needs is made before the fork: after it only
  // async-signal-safe calls are allowed.
  std::string exe = executable.string();
  std::vector<std::string> args = argv.empty() ? std::vector<std::string>{exe} : argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  const pid_t parent = ::getpid();

  const pid_t child = ::fork();
  if (child < 0) return fail("couldn't start the new process: {}", ::strerror(errno));
  if (child > 0) return {};

  ::setsid();
  // A second fork, so the runner isn't our child and never lingers as one.
  const pid_t runner = ::fork();
  if (runner != 0) ::_exit(runner < 0 ? 1 : 0);
  const timespec step{0, 20'000'000};
  // Wait (at most about 30 s) for the old process to be gone.
  for (int i = 0; i < 1500 && still_running(parent); ++i) ::nanosleep(&step, nullptr);
  const timespec settle{0, 100'000'000};
  ::nanosleep(&settle, nullptr);
  ::execv(exe.c_str(), cargs.data());
  ::_exit(127);
}

}  // namespace varu::desktop
