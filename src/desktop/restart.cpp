#include "desktop/restart.h"

#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace varu::desktop {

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
  for (int i = 0; i < 1500 && ::kill(parent, 0) == 0; ++i) ::nanosleep(&step, nullptr);
  const timespec settle{0, 100'000'000};
  ::nanosleep(&settle, nullptr);
  ::execv(exe.c_str(), cargs.data());
  ::_exit(127);
}

}  // namespace varu::desktop
