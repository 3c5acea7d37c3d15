#include "game/forge/processor_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace varu::game::forge {

namespace {

std::vector<std::string> filtered_environment(const std::vector<std::string>& remove) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(remove.begin(), remove.end(), name) == remove.end()) out.emplace_back(entry);
  }
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Waits for the child's end: pidfd readiness when the kernel has it, else
// short naps; the token is looked at between waits.
std::expected<ProcessEnd, ProcessFailure> wait_child(pid_t pid, const core::async::CancelToken& cancel) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (pidfd >= 0) ::close(pidfd);
      return ProcessEnd{false, status};
    }
    if (r < 0 && errno != EINTR) {
      const int err = errno;
      if (pidfd >= 0) ::close(pidfd);
      return std::unexpected(ProcessFailure{std::error_code(err, std::generic_category()), true});
    }
    if (cancel.is_cancelled()) {
      if (::kill(pid, SIGKILL) == 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
      if (pidfd >= 0) ::close(pidfd);
      return ProcessEnd{true, status};
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, 50);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace

std::string describe_wait_status(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    const char* abbrev = ::sigabbrev_np(sig);
    std::string out = abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
    if (WCOREDUMP(wait_status)) out += " (core dumped)";
    return out;
  }
  return fmt::format("unrecognised wait status: {}", wait_status);
}

std::expected<ProcessEnd, ProcessFailure> run_process(const ProcessSpec& spec, const core::async::CancelToken& cancel) {
  std::vector<std::string> argv_texts;
  argv_texts.push_back(spec.program.string());
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_texts = filtered_environment(spec.env_remove);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (spec.output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, spec.output_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, spec.output_fd, 2);
  }
  if (!spec.work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.work_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal dispositions and an empty mask.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(ProcessFailure{std::error_code(rc, std::generic_category()), false});
  return wait_child(pid, cancel);
}

}  // namespace varu::game::forge
