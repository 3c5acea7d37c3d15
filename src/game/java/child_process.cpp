/*
 * Starts a child with pipes on its error stream and, if asked, its standard output, then watches
 * the pipes and the process descriptor in one poll loop. A turn looks first for a finished run,
 * then for a cancel, then for the deadline, and sleeps after that. Cancel and timeout kill the
 * child and return with whatever text was read so far; a finished run has its wait status
 * translated into an exit code or signal number.
 */
#include "game/java/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"
#include "core/async/cancel_token.h"
#include "core/util/child_process.h"
#include "core/util/spawn.h"

namespace varu::game::java {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Kills the child and leaves the reaping to a detached thread, so nothing
// waits for it.
void kill_in_background(core::ChildProcess& child) {
  child.kill(SIGKILL);
  std::move(child).reap_in_background();
}

}  // namespace

// An exit alone doesn't end the run: a grandchild that inherited a pipe's write end keeps that
// pipe open, and the loop goes on until it closes, the limit passes or the run is cancelled.
std::expected<ChildOutcome, std::error_code> run_child(const ChildSpec& spec,
                                                       const core::async::CancelToken* cancel) {
  auto err_pipe = base::make_pipe();
  if (!err_pipe) return std::unexpected(std::error_code(err_pipe.error(), std::generic_category()));
  base::UniqueFd err_r = std::move(err_pipe->read), err_w = std::move(err_pipe->write);
  base::UniqueFd out_r, out_w;
  if (spec.capture_stdout) {
    auto out_pipe = base::make_pipe();
    if (!out_pipe) return std::unexpected(std::error_code(out_pipe.error(), std::generic_category()));
    out_r = std::move(out_pipe->read);
    out_w = std::move(out_pipe->write);
  }

  core::SpawnSpec spawn{.argv = {spec.program.string()},
                        .env = core::environment_without(spec.env_remove),
                        .work_dir = spec.work_dir,
                        .stdout_fd = spec.capture_stdout ? out_w.get() : -1,
                        .stderr_fd = err_w.get(),
                        .lower_priority = spec.lower_priority};
  spawn.argv.insert(spawn.argv.end(), spec.args.begin(), spec.args.end());
  auto spawned = core::ChildProcess::start(spawn);
  if (!spawned) return std::unexpected(spawned.error());
  core::ChildProcess& child = *spawned;
  const auto deadline = std::chrono::steady_clock::now() + spec.limit;
  // The parent's copies of the write ends have to go, or the pipes would never reach their end
  // while this function reads them.
  err_w.reset();
  out_w.reset();

  ChildOutcome outcome;
  std::optional<int> status;
  char buf[16384];

  // The outputs are read to their end and the child's end is seen on its
  // process descriptor, all in one poll.
  while (true) {
    if (!err_r && !out_r && (status = child.try_wait())) break;
    if (cancel && cancel->is_cancelled()) {
      kill_in_background(child);
      outcome.end = ChildOutcome::End::Cancelled;
      return outcome;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      kill_in_background(child);
      outcome.end = ChildOutcome::End::TimedOut;
      return outcome;
    }
    // The cast cuts off fractions, so one is added: with 0.4 ms left the poll waits 1 ms, not 0,
    // which would spin until the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // With a cancel token no wait exceeds 50 ms, as nothing in the poll set wakes up for a cancel.
    int timeout = static_cast<int>(std::min<long long>(left, cancel ? 50 : left));

    pollfd fds[3];
    int n = 0;
    if (err_r) fds[n++] = {err_r.get(), POLLIN, 0};
    if (out_r) fds[n++] = {out_r.get(), POLLIN, 0};
    if (child.pidfd() >= 0 && !status) {
      fds[n++] = {child.pidfd(), POLLIN, 0};
    } else if (child.pidfd() < 0 && !err_r && !out_r) {
      timeout = std::min(timeout, 10);  // no process descriptor: look again soon
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), timeout);
    if (pr < 0) {
      if (errno == EINTR) continue;
      // Taken before the kill, whose own system calls may overwrite errno.
      auto ec = last_error();
      kill_in_background(child);
      return std::unexpected(ec);
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == child.pidfd()) {
        status = child.try_wait();
        continue;
      }
      base::UniqueFd& src = fds[i].fd == err_r.get() ? err_r : out_r;
      std::string& sink = fds[i].fd == err_r.get() ? outcome.err : outcome.out;
      ssize_t got = ::read(src.get(), buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of file and a lasting read error both close this side, which drops it from the next
        // poll and counts as its end.
        src.reset();
      }
    }
  }

  outcome.wait_status = *status;
  if (const auto code = core::exit_code_of(*status)) {
    outcome.end = ChildOutcome::End::Exited;
    outcome.code = *code;
  } else {
    outcome.end = ChildOutcome::End::Signalled;
    outcome.code = core::signal_of(*status).value_or(0);
  }
  return outcome;
}

}  // namespace varu::game::java
