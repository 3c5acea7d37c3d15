#include "dev/process/step_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>
#include <utility>

#include "base/unique_fd.h"
#include "core/async/channel.h"
#include "core/async/clock.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "core/util/utf8.h"
#include "dev/process/spawn.h"

namespace varu::dev {

namespace {

namespace async = core::async;
using Clock = async::Clock;

// What the readers and the exit watch send: the whole lines of one read as
// one item (an item a line would cost a wake-up of the run per line), a
// stream's end, or the child's exit. The lines stand in one text, each ended
// by a line feed (a line never holds one), so a read's lines are one
// allocation rather than one each. A plain record rather than a variant,
// which GCC's optimiser misreads as moved from uninitialised.
struct StepItem {
  enum class Kind { Lines, StreamEnd, ExitSeen };
  Kind kind = Kind::Lines;
  std::string text;
};
using StepSender = async::ChannelSender<StepItem>;

// Makes every line of `text` (each ended by a line feed) valid UTF-8, when
// one isn't, by replacing what can't be read. The ASCII and valid case, by
// far the common one, is one check of the whole text.
void make_lines_valid(std::string& text) {
  if (core::utf8_valid(text)) return;
  std::string fixed;
  fixed.reserve(text.size() + 16);
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    fixed.append(core::utf8_lossy(rest.substr(0, nl))).push_back('\n');
    rest.remove_prefix(nl + 1);
  }
  text = std::move(fixed);
}

// Line ends in the bytes of `text` from `from` on (the text before it holds
// no line feed): a CR LF becomes a line feed, and so does a carriage return
// alone, with which progress meters redraw their line. A carriage return at
// the very end stays, undecided until the next read shows what follows it.
void end_lines_at_returns(std::string& text, std::size_t from) {
  std::size_t at = text.find('\r', from);
  if (at == std::string::npos) return;
  std::size_t out = at;
  for (std::size_t i = at; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size()) {
      if (text[i + 1] == '\n') continue;
      c = '\n';
    }
    text[out++] = c;
  }
  text.resize(out);
}

// Where an unfinished line longer than `kStepLineLimit` bytes is cut: at the
// limit, moved back to the start of a UTF-8 sequence so that no character is
// split between the two parts.
std::size_t line_cut(std::string_view text) {
  std::size_t cut = kStepLineLimit;
  for (int back = 0; back < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return cut;
}

// Sends the lines of the stream, a batch per read, until its end, a read
// error, the receiver's end or the stop pipe; then its end item. Each read
// lands right after the unfinished line of the reads before it, so a batch
// is the text as read, cut after its last line feed: no line is copied on
// the way. An unfinished line longer than `kStepLineLimit` bytes is passed
// on as lines of that size, each with the cut marker, so output without line
// feeds is held a piece at a time rather than whole.
void read_output_lines(int fd, int stop_fd, StepSender sender) {
  std::string text;
  auto send_batch = [&](std::string batch) {
    make_lines_valid(batch);
    return sender.send(StepItem{.kind = StepItem::Kind::Lines, .text = std::move(batch)}, async::Until::forever())
        .has_value();
  };
  bool open = true;
  while (open) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = ::poll(p, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents != 0) break;
    if (p[0].revents == 0) continue;
    const std::size_t had = text.size();
    ssize_t n = 0;
    int error = 0;
    text.resize_and_overwrite(had + kStepReadBuffer, [&](char* data, std::size_t size) {
      n = ::read(fd, data + had, size - had);
      error = errno;
      return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0 && (error == EINTR || error == EAGAIN)) continue;
    if (n <= 0) break;
    // The text before this read holds no line feed, at most a carriage
    // return at its end: only the new bytes (and that one) are looked at.
    const std::size_t from = had > 0 && text[had - 1] == '\r' ? had - 1 : had;
    end_lines_at_returns(text, from);
    // Only the line the earlier reads left unfinished can pass the limit (a
    // read holds at most that many bytes), whether or not this read ends it:
    // it is cut first, so the pieces don't depend on where reads fall.
    const void* first = ::memchr(text.data() + from, '\n', text.size() - from);
    std::size_t first_end =
        first != nullptr ? static_cast<std::size_t>(static_cast<const char*>(first) - text.data()) : text.size();
    std::string batch;
    std::size_t cut_off = 0;
    while (first_end - cut_off > kStepLineLimit) {
      const std::size_t cut = line_cut(std::string_view(text).substr(cut_off));
      batch.append(text, cut_off, cut).append(kStepLineCutMarker).push_back('\n');
      cut_off += cut;
    }
    if (cut_off > 0) text.erase(0, cut_off);
    const void* found = first != nullptr ? ::memrchr(text.data(), '\n', text.size()) : nullptr;
    if (found != nullptr) {
      const auto last = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
      if (batch.empty()) {
        std::string rest = text.substr(last + 1);
        text.resize(last + 1);
        batch = std::exchange(text, std::move(rest));
      } else {
        batch.append(text, 0, last + 1);
        text.erase(0, last + 1);
      }
    }
    if (!batch.empty()) open = send_batch(std::move(batch));
  }
  if (open && !text.empty()) {
    if (text.ends_with('\r')) text.pop_back();
    text.push_back('\n');
    core::ignore(send_batch(std::move(text)), "the run may have ended first");
  }
  core::ignore(sender.send(StepItem{.kind = StepItem::Kind::StreamEnd}, async::Until::forever()),
               "the run may have ended first");
}

// Sends the exit item once the child has ended, leaving it unreaped so its
// pid stays the child's until the run reaps it.
void watch_exit(pid_t pid, StepSender sender) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  core::ignore(sender.send(StepItem{.kind = StepItem::Kind::ExitSeen}, async::Until::forever()),
               "the run may have ended first");
}

std::uint64_t ms_since(Clock::time_point start) {
  const auto d = Clock::now() - start;
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Kills the group and leaves the child to be reaped unless the run ended
// as it should.
struct GroupGuard {
  core::ChildProcess* child;
  bool done = false;
  ~GroupGuard() {
    if (done) return;
    ::kill(-child->pid(), SIGKILL);
    child->kill(SIGKILL);
    std::move(*child).reap_in_background();
  }
};

// The last lines of a run: the texts of the latest reads, kept whole (moved,
// not copied) while the ones after them hold fewer than 400 lines. Every
// read's lines go to the observer and are counted in the run's record.
class KeptLines {
 public:
  KeptLines(const LineObserver& observer, StepRun& result) : observer_(observer), result_(result) {}

  void take(std::string&& text) {
    views_.clear();
    for (std::string_view rest = text; !rest.empty();) {
      const std::size_t nl = rest.find('\n');
      views_.push_back(rest.substr(0, nl));
      rest.remove_prefix(nl + 1);
    }
    if (views_.empty()) return;
    if (observer_) observer_(views_);
    result_.lines += views_.size();
    kept_lines_ += views_.size();
    kept_.push_back(KeptRead{.text = std::move(text), .lines = views_.size()});
    while (kept_lines_ - kept_.front().lines >= kStepKeptLines) {
      kept_lines_ -= kept_.front().lines;
      kept_.pop_front();
    }
  }

  // Oldest first, past the lines of the first kept read that fall out.
  void write_output() const {
    std::size_t skip = kept_lines_ > kStepKeptLines ? kept_lines_ - kStepKeptLines : 0;
    result_.output.reserve(kept_lines_ - skip);
    for (const KeptRead& read : kept_) {
      for (std::string_view rest = read.text; !rest.empty();) {
        const std::size_t nl = rest.find('\n');
        if (skip > 0) {
          --skip;
        } else {
          result_.output.emplace_back(rest.substr(0, nl));
        }
        rest.remove_prefix(nl + 1);
      }
    }
  }

 private:
  struct KeptRead {
    std::string text;
    std::size_t lines;
  };
  const LineObserver& observer_;
  StepRun& result_;
  std::deque<KeptRead> kept_;
  std::size_t kept_lines_ = 0;
  std::vector<std::string_view> views_;
};

// One run of a step, its stages in the order `run` takes them: the pipes
// and the child started, the readers and the exit watch begun, their items
// taken until the child has ended (or the time limit or the caller stops
// it), then the readers stopped and the record finished.
class StepRunner {
 public:
  StepRunner(const StepSpec& step, const std::string& workspace,
             const std::vector<std::pair<std::string, std::string>>& vars, const LineObserver& observer,
             const StepLimits& limits, const std::optional<core::async::CancelToken>& cancel)
      : step_(step),
        vars_(vars),
        limits_(limits),
        cancel_(cancel),
        result_{.workspace = workspace, .action = step.name, .argv = step.argv},
        kept_(observer, result_) {}

  core::Result<StepRun> run() {
    if (step_.argv.empty()) return start_failed(ENOENT);
    VARU_TRY_VOID(start_child());
    GroupGuard guard{&*child_};

    auto [sender, receiver] = async::bounded_channel<StepItem>(kStepQueuedBatches);
    const int stop_fd = stop_pipe_.read.get();
    auto out_reader = async::spawn_blocking(
        [fd = std::move(out_pipe_.read), stop_fd, s = sender] { read_output_lines(fd.get(), stop_fd, s); });
    auto err_reader = async::spawn_blocking(
        [fd = std::move(err_pipe_.read), stop_fd, s = sender] { read_output_lines(fd.get(), stop_fd, s); });
    auto exit_watch = async::spawn_blocking([pid = child_->pid(), s = std::move(sender)] { watch_exit(pid, s); });

    wait_for_end(receiver);
    // The lines already waiting count; nothing more is waited for.
    for (;;) {
      auto item = receiver.recv(async::Until(Clock::now()));
      if (!item) break;
      if (item->kind == StepItem::Kind::Lines) kept_.take(std::move(item->text));
    }
    guard.done = true;
    // Dropping the receiver frees a reader waiting for room.
    { [[maybe_unused]] auto gone = std::move(receiver); }
    // Readers still held by a child that keeps the pipes open stop here; the
    // child itself keeps running.
    const char byte = 0;
    core::ignore(::write(stop_pipe_.write.get(), &byte, 1), "one byte wakes both readers");
    core::ignore(out_reader.join(async::Until::forever()), "the reader ends once woken");
    core::ignore(err_reader.join(async::Until::forever()), "the reader ends once woken");
    core::ignore(exit_watch.join(async::Until::forever()), "the child is reaped");
    return finish();
  }

 private:
  std::unexpected<core::CoreError> start_failed(int error_number) const {
    return core::fail(core::CoreError::area(
        "dev_action_failed", fmt::format("The action {} couldn't start.", step_.name), {},
        fmt::format("{}: {}", step_.argv.empty() ? std::string() : step_.argv.front(),
                    std::generic_category().message(error_number))));
  }

  // The pipes, then the child in a group of its own, its environment the
  // host's, then the step's, then the run's variables.
  core::Status start_child() {
    std::vector<std::pair<std::string, std::string>> pairs(step_.env.begin(), step_.env.end());
    pairs.insert(pairs.end(), vars_.begin(), vars_.end());

    auto out_pipe = base::make_pipe(O_CLOEXEC);
    auto err_pipe = base::make_pipe(O_CLOEXEC);
    auto stop_pipe = base::make_pipe(O_CLOEXEC | O_NONBLOCK);
    if (!out_pipe) return start_failed(out_pipe.error());
    if (!err_pipe) return start_failed(err_pipe.error());
    if (!stop_pipe) return start_failed(stop_pipe.error());
    out_pipe_ = std::move(*out_pipe);
    err_pipe_ = std::move(*err_pipe);
    stop_pipe_ = std::move(*stop_pipe);

    start_ = Clock::now();
    auto child = core::ChildProcess::start({.argv = step_.argv,
                                            .search_path = true,
                                            .env = merged_environment(pairs),
                                            .work_dir = step_.cwd,
                                            .stdout_fd = out_pipe_.write.get(),
                                            .stderr_fd = err_pipe_.write.get(),
                                            .own_group = true});
    out_pipe_.write.reset();
    err_pipe_.write.reset();
    if (!child) return start_failed(child.error().value());
    child_.emplace(std::move(*child));
    return {};
  }

  void reap() {
    auto st = child_->wait();
    if (st) status_ = *st;
    exited_ = true;
  }

  // The items until the child has exited and both streams have ended (or the
  // drain time after the exit has passed); a time-out or the caller's cancel
  // kills the group.
  void wait_for_end(async::ChannelReceiver<StepItem>& receiver) {
    int streams_ended = 0;
    Clock::time_point deadline =
        step_.timeout > Clock::time_point::max() - start_ ? Clock::time_point::max() : start_ + step_.timeout;
    for (;;) {
      auto item = receiver.recv(cancel_ ? async::Until(*cancel_, deadline) : async::Until(deadline));
      if (!item) {
        const bool cancelled = item.error() == async::WaitError::Cancelled;
        if (cancelled || item.error() == async::WaitError::TimedOut) {
          if (exited_) break;
          (cancelled ? result_.cancelled : result_.timed_out) = true;
          ::kill(-child_->pid(), SIGKILL);
          child_->kill(SIGKILL);
          reap();
          break;
        }
        // Every sender gone without an exit item: the child is waited for here.
        if (!exited_) reap();
        break;
      }
      if (item->kind == StepItem::Kind::Lines) {
        kept_.take(std::move(item->text));
      } else if (item->kind == StepItem::Kind::StreamEnd) {
        if (++streams_ended == 2 && exited_) break;
      } else {
        reap();
        if (streams_ended == 2) break;
        deadline = async::deadline_after(limits_.drain);
      }
    }
  }

  StepRun finish() {
    result_.ms = ms_since(start_);
    if (status_) {
      if (auto code = core::exit_code_of(*status_)) result_.exit_code = *code;
    }
    result_.ok = !result_.timed_out && !result_.cancelled && result_.exit_code == 0;
    kept_.write_output();
    return std::move(result_);
  }

  const StepSpec& step_;
  const std::vector<std::pair<std::string, std::string>>& vars_;
  const StepLimits& limits_;
  const std::optional<core::async::CancelToken>& cancel_;
  StepRun result_;
  KeptLines kept_;
  base::PipeFds out_pipe_;
  base::PipeFds err_pipe_;
  base::PipeFds stop_pipe_;
  Clock::time_point start_;
  std::optional<core::ChildProcess> child_;
  std::optional<int> status_;
  bool exited_ = false;
};

}  // namespace

core::Result<StepRun> run_step(const StepSpec& step, const std::string& workspace,
                                    const std::vector<std::pair<std::string, std::string>>& vars,
                                    const LineObserver& observer, const StepLimits& limits,
                                    const std::optional<core::async::CancelToken>& cancel) {
  return StepRunner(step, workspace, vars, observer, limits, cancel).run();
}

}  // namespace varu::dev
