#include "core/util/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/async/cancel_token.h"
#include "core/ignore.h"

namespace varu::core {

std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit code {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return signal_text(WTERMSIG(wait_status), WCOREDUMP(wait_status));
  return fmt::format("unrecognised wait status: {}", wait_status);
}

std::optional<int> exit_code_of(int wait_status) {
  if ((wait_status & 0x7f) == 0) return (wait_status >> 8) & 0xff;
  return std::nullopt;
}

std::optional<int> signal_of(int wait_status) {
  const int sig = wait_status & 0x7f;
  if (sig >= 1 && sig <= 126) return sig;
  return std::nullopt;
}

std::expected<ChildProcess, std::error_code> ChildProcess::start(const SpawnSpec& spec) {
  auto pid = spawn_process(spec);
  if (!pid) return std::unexpected(pid.error());
  return ChildProcess(*pid);
}

ChildProcess::ChildProcess(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

std::optional<int> ChildProcess::try_wait(const std::function<void()>& on_gone) {
  if (status_) return status_;
  siginfo_t info{};
  // Look without reaping first, so `on_gone` runs while the pid is still ours.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == ECHILD) {
      status_ = 0;  // someone else reaped it; nothing more to learn
      if (on_gone) on_gone();
    }
    return status_;
  }
  if (info.si_pid == 0) return std::nullopt;
  if (on_gone) on_gone();
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
  }
  status_ = r == pid_ ? st : 0;
  return status_;
}

Result<int> ChildProcess::wait(const async::CancelToken* cancel, const std::function<void()>& on_gone) {
  for (;;) {
    if (auto st = try_wait(on_gone)) return *st;
    if (cancel && cancel->is_cancelled()) return fail(CoreError::cancelled());
    if (pidfd_) {
      pollfd fd{pidfd_.get(), POLLIN, 0};
      const int r = ::poll(&fd, 1, cancel ? 50 : 1000);
      if (r < 0 && errno != EINTR) return fail(CoreError::io_errno("waitpid", errno));
    } else {
      ::usleep(10'000);
    }
  }
}

void ChildProcess::wait_for(std::chrono::milliseconds timeout) const {
  if (status_) return;
  if (pidfd_) {
    pollfd fd{pidfd_.get(), POLLIN, 0};
    ignore(::poll(&fd, 1, static_cast<int>(timeout.count())), "an exit, a signal or the timeout all end the wait");
  } else {
    ::usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()));
  }
}

void ChildProcess::kill(int sig) {
  if (!status_) ::kill(pid_, sig);
}

void ChildProcess::reap_in_background() && {
  if (status_) return;
  std::thread([pid = pid_] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();  // holds only the pid: it reaps the child after this object is gone
  status_ = 0;
}

}  // namespace varu::core
