#include "tests/support/helper_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace varu::testing {

base::UniqueFd open_process(pid_t pid) { return base::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

bool process_ends_within(int pidfd, std::chrono::milliseconds bound) {
  if (pidfd < 0) return false;
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{pidfd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

std::optional<HelperStarted> HelperStarted::start(const std::function<pid_t()>& start,
                                                  std::chrono::milliseconds bound) {
  auto report = base::make_pipe();
  if (!report) return std::nullopt;
  const pid_t helper = ::fork();
  if (helper < 0) return std::nullopt;
  if (helper == 0) {
    report->read.reset();
    const pid_t child = start();
    if (::write(report->write.get(), &child, sizeof child) != sizeof child) ::_exit(1);
    for (;;) ::pause();
  }
  report->write.reset();
  HelperStarted out(helper, -1);
  pid_t child = -1;
  pollfd p{report->read.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(bound.count())) != 1 ||
      ::read(report->read.get(), &child, sizeof child) != sizeof child || child <= 0)
    return std::nullopt;
  out.child_ = child;
  // The helper never reaps its child, so the pid is still the child's.
  out.child_pidfd_ = open_process(child);
  if (!out.child_pidfd_) return std::nullopt;
  return out;
}

HelperStarted::HelperStarted(pid_t helper, pid_t child) : helper_(helper), child_(child) {}

HelperStarted::HelperStarted(HelperStarted&& other) noexcept
    : helper_(std::exchange(other.helper_, -1)),
      child_(std::exchange(other.child_, -1)),
      child_pidfd_(std::move(other.child_pidfd_)) {}

HelperStarted::~HelperStarted() {
  if (child_pidfd_) ::syscall(SYS_pidfd_send_signal, child_pidfd_.get(), SIGKILL, nullptr, 0);
  kill_helper();
}

void HelperStarted::kill_helper() {
  if (helper_ <= 0) return;
  ::kill(helper_, SIGKILL);
  while (::waitpid(helper_, nullptr, 0) < 0 && errno == EINTR) {
  }
  helper_ = -1;
}

bool HelperStarted::child_ends_within(std::chrono::milliseconds bound) const {
  return process_ends_within(child_pidfd_.get(), bound);
}

}  // namespace varu::testing
