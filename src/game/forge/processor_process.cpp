#include "game/forge/processor_process.h"

#include <poll.h>
#include <signal.h>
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

#include "base/unique_fd.h"
#include "core/util/spawn.h"

namespace varu::game::forge {

namespace {

// Waits for the child's end: pidfd readiness when the kernel has it, else
// short naps; the token is looked at between waits.
std::expected<ProcessEnd, ProcessFailure> wait_child(pid_t pid, const core::async::CancelToken& cancel) {
  const base::UniqueFd pidfd_owner(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const int pidfd = pidfd_owner.get();
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return ProcessEnd{false, status};
    if (r < 0 && errno != EINTR)
      return std::unexpected(ProcessFailure{std::error_code(errno, std::generic_category()), true});
    if (cancel.is_cancelled()) {
      if (::kill(pid, SIGKILL) == 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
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
  if (WIFSIGNALED(wait_status)) return core::signal_text(WTERMSIG(wait_status), WCOREDUMP(wait_status));
  return fmt::format("unrecognised wait status: {}", wait_status);
}

std::expected<ProcessEnd, ProcessFailure> run_process(const ProcessSpec& spec, const core::async::CancelToken& cancel) {
  core::SpawnSpec spawn{.argv = {spec.program.string()}, .env = core::environment_without(spec.env_remove),
                        .work_dir = spec.work_dir, .stdout_fd = spec.output_fd, .stderr_fd = spec.output_fd};
  spawn.argv.insert(spawn.argv.end(), spec.args.begin(), spec.args.end());
  auto pid = core::spawn_process(spawn);
  if (!pid) return std::unexpected(ProcessFailure{pid.error(), false});
  return wait_child(*pid, cancel);
}

}  // namespace varu::game::forge
