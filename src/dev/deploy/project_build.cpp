/*
 * Runs a shell command to its end in one poll loop on the calling thread. Each chunk read from a
 * pipe goes two ways: into a `StreamTail`, which keeps the bounded end of the stream for the
 * record, and into a `BuildLineSplit`, which gives whole lines to the observer while the build
 * runs. The loop stops when the shell exits, the deadline passes, the token fires or poll fails,
 * and in the last three cases the process group is killed before the child is waited for.
 * Cancellation is the one outcome returned as an error; a build that can't start or runs too long
 * is a `BuildStep` that isn't ok.
 */
#include "dev/deploy/project_build.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "core/util/spawn.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

// Gives 0 when the times are equal or reversed, since a negative count would turn into a huge
// unsigned one.
std::uint64_t ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return to <= from ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Reads what is there without blocking; false at the end of the stream.
bool drain(int fd, StreamTail& tail, BuildLineSplit& live) {
  char buf[16384];
  while (true) {
    // The descriptor must be non-blocking: the loop reads until nothing is left, and a blocking
    // read on an empty pipe would hold up the deadline and cancellation checks.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      tail.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      live.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // True means empty for now but still open. Another error counts as the end, so the stream
    // isn't polled again.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

BuildStep failed_step(std::string line, std::chrono::steady_clock::time_point start) {
  return BuildStep{
      .ok = false, .ms = ms_between(start, std::chrono::steady_clock::now()), .output_tail = {std::move(line)}};
}

}  // namespace

// A piece may end anywhere in a line, so the rest waits in `partial_`: "ab" and then "c\nd" makes
// "abc" ready and leaves "d".
void BuildLineSplit::feed(std::string_view bytes) {
  if (!observer_) return;
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (!cut_) {
      // The minimum keeps the subtraction from wrapping. With 65,530 bytes held the room is 6, so
      // a piece of 10 bytes adds 6 and sets `cut_`; later pieces of that line are then skipped up
      // to its line feed.
      const std::size_t room = kBuildLineLimit - std::min(kBuildLineLimit, partial_.size());
      partial_.append(piece.substr(0, room));
      if (piece.size() > room) cut_ = true;
    }
    if (nl == std::string_view::npos) return;
    if (partial_.ends_with('\r')) partial_.pop_back();
    // Decoded only once the line is whole, so a character split between two reads isn't replaced
    // as invalid.
    ready_.push_back(core::utf8_lossy(partial_));
    partial_.clear();
    cut_ = false;
    bytes.remove_prefix(nl + 1);
  }
}

void BuildLineSplit::send() {
  if (!observer_ || ready_.empty()) return;
  const std::vector<std::string_view> views(ready_.begin(), ready_.end());
  // The views point into `ready_`, which is why it is cleared only after the observer returns.
  observer_(views);
  ready_.clear();
}

void BuildLineSplit::finish() {
  if (observer_ && !partial_.empty()) {
    if (partial_.ends_with('\r')) partial_.pop_back();
    ready_.push_back(core::utf8_lossy(partial_));
    partial_.clear();
  }
  send();
}

void StreamTail::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (!partial_cut_) {
      const std::size_t room = kBuildLineLimit - std::min(kBuildLineLimit, partial_.size());
      partial_.append(piece.substr(0, room));
      if (piece.size() > room) partial_cut_ = true;
    }
    if (nl == std::string_view::npos) return;
    // The ring fills first and then overwrites its oldest line at `next_`. `keep_` is one more
    // than the lines asked for, so it is at least 1 and the modulo never divides by zero.
    if (!full_ && lines_.size() < keep_) {
      lines_.push_back(std::move(partial_));
      if (lines_.size() == keep_) full_ = true;
    } else {
      lines_[next_] = std::move(partial_);
      next_ = (next_ + 1) % keep_;
    }
    // A moved-from string has no promised content, so it is cleared before the next line is
    // gathered.
    partial_.clear();
    partial_cut_ = false;
    bytes.remove_prefix(nl + 1);
  }
}

std::string StreamTail::text() const {
  std::string out;
  const std::size_t n = lines_.size();
  for (std::size_t i = 0; i < n; ++i) {
    out += lines_[full_ ? (next_ + i) % keep_ : i];
    out += '\n';
  }
  out += partial_;
  return out;
}

std::vector<std::string> join_build_output(const StreamTail& out, const StreamTail& err, std::size_t lines) {
  // Each stream is decoded on its own, so a character cut off at the end of standard output can't
  // merge with the first bytes of standard error.
  const std::string text = core::utf8_lossy(out.text()) + core::utf8_lossy(err.text());
  std::vector<std::string> all;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    all.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (all.size() > lines) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(lines));
  return all;
}

core::Result<BuildStep> run_project_build(std::string_view command, const std::filesystem::path& folder,
                                          std::chrono::milliseconds limit, std::size_t lines,
                                          const std::optional<core::async::CancelToken>& cancel,
                                          const BuildLineObserver& observer) {
  auto out_pipe = base::make_pipe(O_CLOEXEC | O_NONBLOCK);
  auto err_pipe = base::make_pipe(O_CLOEXEC | O_NONBLOCK);
  auto wake = base::make_pipe(O_CLOEXEC | O_NONBLOCK);
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  if (!out_pipe || !err_pipe || !wake) {
    return failed_step(fmt::format("couldn't run the build: {}", std::generic_category().message(errno)), start);
  }
  // The child's ends block like any other standard output.
  for (int fd : {out_pipe->write.get(), err_pipe->write.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  auto child = core::ChildProcess::start({.argv = {"sh", "-c", std::string(command)},
                                          .search_path = true,
                                          .env = core::environment_without({}),
                                          .work_dir = folder,
                                          .stdout_fd = out_pipe->write.get(),
                                          .stderr_fd = err_pipe->write.get(),
                                          .own_group = true});
  // The parent must drop its write ends, or the pipes would never report their end after the child
  // is gone.
  out_pipe->write.reset();
  err_pipe->write.reset();
  if (!child) return failed_step(fmt::format("couldn't run the build: {}", child.error().message()), start);

  core::async::CancelCallback on_cancel;
  if (cancel) {
    // May run on the thread that cancels, so it only writes a byte to wake the poll; the loop then
    // reads the token itself.
    on_cancel = cancel->on_cancel([fd = wake->write.get()] {
      const char byte = 0;
      core::ignore(::write(fd, &byte, 1), "a full pipe already wakes the reader");
    });
  }

  StreamTail out(lines), err(lines);
  BuildLineSplit out_live(observer), err_live(observer);
  bool out_open = true, err_open = true;
  bool ended = false, timed_out = false, cancelled = false;
  const std::chrono::steady_clock::time_point deadline = start + limit;
  while (!ended) {
    // Checked before the deadline, so when both have come the build counts as cancelled.
    if (cancel && cancel->is_cancelled()) {
      cancelled = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    // poll skips a descriptor of -1. A stream that has ended would otherwise report its hang-up on
    // each pass and keep the loop spinning.
    pollfd p[4] = {{out_open ? out_pipe->read.get() : -1, POLLIN, 0},
                   {err_open ? err_pipe->read.get() : -1, POLLIN, 0},
                   {child->pidfd(), POLLIN, 0},
                   {wake->read.get(), POLLIN, 0}};
    // The cast rounds down, so 1 is added: with 0.4 ms left the wait would be 0 and the loop would
    // spin until the deadline.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // Without a process descriptor the end is seen by a look every 100 ms.
    if (child->pidfd() < 0) wait = std::min<long long>(wait, 100);
    const int ready = ::poll(p, 4, static_cast<int>(std::min<long long>(wait, 60'000)));
    if (ready < 0 && errno != EINTR) break;
    if (out_open && (p[0].revents & (POLLIN | POLLHUP | POLLERR)))
      out_open = drain(out_pipe->read.get(), out, out_live);
    if (err_open && (p[1].revents & (POLLIN | POLLHUP | POLLERR)))
      err_open = drain(err_pipe->read.get(), err, err_live);
    // The build ends when the shell does, not when the pipes close, because a background process
    // it left may hold them open.
    if (child->pidfd() >= 0 ? (p[2].revents & POLLIN) != 0 : child->try_wait().has_value()) {
      // What the build wrote before it ended is in the pipes; what processes
      // it left behind write later isn't its output.
      if (out_open) drain(out_pipe->read.get(), out, out_live);
      if (err_open) drain(err_pipe->read.get(), err, err_live);
      ended = true;
    }
    out_live.send();
    err_live.send();
  }
  out_live.finish();
  err_live.finish();
  // The child leads its own group, so the negative pid also reaches the processes it started that
  // are still in that group. This comes before the wait, while the pid can't yet have been given
  // to another process.
  if (!ended) {
    ::kill(-child->pid(), SIGKILL);
    child->kill(SIGKILL);
  }
  auto status = child->wait();
  const auto end = std::chrono::steady_clock::now();
  if (cancelled) return core::fail(core::CoreError::cancelled());
  if (timed_out) return failed_step("the build took more than 15 minutes", start);
  BuildStep step;
  step.ms = ms_between(start, end);
  if (status) {
    // A build killed by a signal has no exit code, and an empty optional doesn't equal 0, so `ok`
    // is false then too.
    step.exit_code = core::exit_code_of(*status);
    step.ok = step.exit_code == 0;
  }
  step.output_tail = join_build_output(out, err, lines);
  return step;
}

}  // namespace varu::dev
