/*
 * Turns a server's growing output files into numbered lines and hands them to readers on other
 * threads. Followers read the files and send text through a LineChannel, while the replay appends
 * what a file already holds straight to a ConsoleStore and gives the offset where a follower can
 * go on. The store numbers lines and passes copies to its subscriptions. Blocking loops here read
 * a notifier's generation under the mutex and wait after releasing it, so a change made in between
 * still ends the wait.
 */
#include "dev/process/console.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "base/regular_file.h"
#include "base/unique_fd.h"
#include "core/async/wait.h"
#include "core/ignore.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

constexpr std::uint64_t kReplayWindow = 4u << 20;
// The most room a kept line's text holds on to for the line copied over it.
constexpr std::size_t kKeptRoom = 4096;

// The line without its trailing line feeds and carriage returns, decoded.
std::string line_text(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  return core::utf8_lossy(raw);
}

// A bare console prompt: nothing but ">" characters and white space.
bool bare_prompt(std::string_view text) {
  // Empty and blank text count as a prompt too: "> " trims to ">", which leaves nothing, while
  // ">help" leaves "help" and is kept as output.
  std::string_view t = core::trim_unicode(text);
  while (!t.empty() && t.front() == '>') t.remove_prefix(1);
  return core::trim_unicode(t).empty();
}

}  // namespace

// ---- subscribers ----

void ConsoleSubscription::offer(const ConsoleLine& line) {
  {
    base::MutexLock lock(mutex_);
    // A full queue refuses the new line and keeps the older ones, so a slow reader costs bounded
    // memory and never holds up the thread that appends. No wake-up is needed then, since the
    // reader already has lines to take.
    if (queue_.size() >= kQueue) {
      ++dropped_;
      return;
    }
    queue_.push_back(line);
  }
  ready_.notify_all();
}

std::optional<ConsoleEvent> ConsoleSubscription::next(std::chrono::milliseconds limit) {
  // The deadline is fixed once, so wake-ups that bring nothing for this caller don't lengthen the
  // wait.
  const core::async::Deadline deadline = core::async::deadline_after(limit);
  bool timed_out = false;
  while (true) {
    std::uint64_t seen = 0;
    {
      base::MutexLock lock(mutex_);
      if (!queue_.empty()) {
        ConsoleLine line = std::move(queue_.front());
        queue_.pop_front();
        return ConsoleEvent(std::move(line));
      }
      // The queue is drained: now say what was lost while it was full.
      if (dropped_ > 0) return ConsoleEvent(FellBehind{std::exchange(dropped_, 0)});
      // Checked only after the queue and the drop count, so a line that arrives just as the time
      // runs out is still delivered.
      if (timed_out) return std::nullopt;
      seen = ready_.generation();
    }
    timed_out = !ready_.wait_after(seen, core::async::Until(deadline));
  }
}

// ---- the store ----

ConsoleStore::ConsoleStore() { marks_["start"] = 0; }

ConsoleLine ConsoleStore::append(std::string_view raw, bool err, std::uint64_t t_ms) {
  std::vector<std::shared_ptr<ConsoleSubscription>> live;
  ConsoleLine line;
  {
    // Numbering and storing happen under one lock, which keeps the deque in sequence order without
    // gaps; lines_from relies on that to compute positions.
    base::MutexLock lock(mutex_);
    line = make_console_line(next_seq_++, t_ms, raw, err);
    if (lines_.size() < kKeep) {
      lines_.push_back(line);
    } else {
      // The oldest line's room is reused for the new one: keeping a line
      // then drops the oldest without freeing and taking memory for each.
      ConsoleLine slot = std::move(lines_.front());
      lines_.pop_front();
      // Room left by a very long line isn't kept for the short ones after it.
      if (slot.text.capacity() > kKeptRoom) slot = ConsoleLine{};
      // Copy assignment lets the text reuse the capacity the old slot already has; moving the line
      // in would give that up and also empty the line still needed below.
      slot = line;
      lines_.push_back(std::move(slot));
    }
    // One pass both forgets subscriptions whose holder let go and takes strong references to the
    // others, so none can be destroyed before its offer below.
    std::erase_if(subscribers_, [&](const std::weak_ptr<ConsoleSubscription>& w) {
      auto s = w.lock();
      if (!s) return true;
      live.push_back(std::move(s));
      return false;
    });
  }
  // Offered after the store's lock is released, so readers of the store don't wait while each
  // subscription takes its own lock and copies the line.
  for (const auto& s : live) s->offer(line);
  return line;
}

std::uint64_t ConsoleStore::next_seq() const {
  base::MutexLock lock(mutex_);
  return next_seq_;
}

std::uint64_t ConsoleStore::oldest_seq() const {
  base::MutexLock lock(mutex_);
  return lines_.empty() ? next_seq_ : lines_.front().seq;
}

std::vector<ConsoleLine> ConsoleStore::lines_from(std::uint64_t from) const {
  base::MutexLock lock(mutex_);
  std::vector<ConsoleLine> out;
  if (lines_.empty() || from >= next_seq_) return out;
  const std::uint64_t oldest = lines_.front().seq;
  // Sequence numbers are consecutive, so the distance from the oldest is the index: with 5 as the
  // oldest, a request from 8 skips 3 lines. A number older than 5 skips none and gives everything
  // still kept.
  const std::size_t skip = from > oldest ? static_cast<std::size_t>(from - oldest) : 0;
  out.assign(lines_.begin() + static_cast<std::ptrdiff_t>(skip), lines_.end());
  return out;
}

std::uint64_t ConsoleStore::set_mark(const std::string& name) {
  base::MutexLock lock(mutex_);
  marks_[name] = next_seq_;
  return next_seq_;
}

void ConsoleStore::set_mark_at(const std::string& name, std::uint64_t seq) {
  base::MutexLock lock(mutex_);
  marks_[name] = seq;
}

std::optional<std::uint64_t> ConsoleStore::mark(const std::string& name) const {
  base::MutexLock lock(mutex_);
  auto it = marks_.find(name);
  if (it == marks_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<ConsoleSubscription> ConsoleStore::subscribe() {
  auto s = std::make_shared<ConsoleSubscription>();
  base::MutexLock lock(mutex_);
  // The store keeps only a weak reference, so the caller's pointer alone keeps the subscription
  // alive; dropping it is how to unsubscribe.
  subscribers_.push_back(s);
  return s;
}

// ---- the stop signal and the line channel ----

void StopSignal::set() {
  {
    base::MutexLock lock(mutex_);
    // Nothing clears the flag again, so a waiter that arrives late still sees it.
    set_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::is_set() const {
  base::MutexLock lock(mutex_);
  return set_;
}

bool StopSignal::wait_for(std::chrono::milliseconds limit) const {
  const core::async::Deadline deadline = core::async::deadline_after(limit);
  while (true) {
    std::uint64_t seen = 0;
    {
      base::MutexLock lock(mutex_);
      if (set_) return true;
      seen = changed_.generation();
    }
    // When the time runs out the flag is read once more, in case it was set at the last moment.
    if (!changed_.wait_after(seen, core::async::Until(deadline))) return is_set();
  }
}

bool LineChannel::send(ConsoleText line) {
  bool waiting = false;  // counted among the senders blocked on a full channel
  bool wake = false;
  while (true) {
    std::uint64_t seen = 0;
    {
      base::MutexLock lock(mutex_);
      if (closed_ || queue_.size() < kCapacity) {
        // The count is taken back before the closed check, so a sender that leaves because of a
        // close isn't still counted as waiting.
        if (waiting) --senders_waiting_;
        if (closed_) return false;
        queue_.push_back(std::move(line));
        // Only a waiting receiver needs the wake-up (it costs a system call).
        wake = receivers_waiting_ > 0;
        break;
      }
      // Counted once per call, however often the loop wakes and finds the channel full again.
      if (!waiting) ++senders_waiting_;
      waiting = true;
      seen = changed_.generation();
    }
    core::ignore(changed_.wait_after(seen, core::async::Until::forever()), "a wait without limit only ends notified");
  }
  if (wake) changed_.notify_all();
  return true;
}

void LineChannel::sender_done() {
  {
    base::MutexLock lock(mutex_);
    // The last sender to finish makes an empty channel report Ended, so the wake-up below must
    // reach a receiver that is already waiting.
    if (senders_ > 0) --senders_;
  }
  changed_.notify_all();
}

void LineChannel::close() {
  {
    base::MutexLock lock(mutex_);
    // Closing refuses new lines and releases blocked senders, but lines already queued can still
    // be received before Ended.
    closed_ = true;
  }
  changed_.notify_all();
}

LineChannel::Status LineChannel::receive(ConsoleText& out, std::chrono::milliseconds limit) {
  std::optional<core::async::Deadline> deadline;  // read once the channel is found empty
  bool timed_out = false;
  bool wake = false;
  while (true) {
    std::uint64_t seen = 0;
    {
      base::MutexLock lock(mutex_);
      // Empty here means that a line may still come; a drained channel that is closed or has no
      // senders left is at its end instead.
      const bool empty = queue_.empty() && senders_ > 0 && !closed_;
      if (!empty || timed_out) {
        // A deadline that is set also records that this call was counted as a waiting receiver, so
        // the count is undone just once on whichever way out.
        if (deadline) --receivers_waiting_;
        if (empty) return Status::Empty;
        if (queue_.empty()) return Status::Ended;
        out = std::move(queue_.front());
        queue_.pop_front();
        // A blocked sender is woken once half the channel is free, not for
        // every line taken (which would cost a switch of threads per line).
        wake = senders_waiting_ > 0 && queue_.size() <= kCapacity / 2;
        break;
      }
      if (!deadline) {
        // Raised under the same lock as the emptiness check, so a sender that reads zero here
        // knows this receiver hasn't yet looked and will find the line itself.
        ++receivers_waiting_;
        deadline = core::async::deadline_after(limit);
      }
      seen = changed_.generation();
    }
    timed_out = !changed_.wait_after(seen, core::async::Until(*deadline));
  }
  if (wake) changed_.notify_all();
  return Status::Line;
}

// ---- following a file ----

void follow_console_file(const std::filesystem::path& path, std::uint64_t start, bool err, LineChannel& channel,
                         const StopSignal& stop) {
  // Reports this sender as done on every return below; without it the receiver would never see
  // Ended.
  struct Done {
    LineChannel& channel;
    ~Done() { channel.sender_done(); }
  } done{channel};

  base::UniqueFd file;
  while (true) {
    auto opened = base::open_regular_file(path.c_str());
    if (opened) {
      file = std::move(*opened);
      break;
    }
    // Something else than a file is there: never read.
    if (opened.error() != ENOENT) return;
    // Not there yet: look again in 100 ms, unless the process already ended.
    if (stop.is_set() || stop.wait_for(std::chrono::milliseconds(100))) {
      // The process may have created the file and ended after the failed open, so one last look
      // keeps a short run's output from being lost.
      auto last = base::open_regular_file(path.c_str());
      if (!last) return;
      file = std::move(*last);
      break;
    }
  }
  const int fd = file.get();
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return;
  std::string pending;
  std::vector<char> buf(64 * 1024);
  auto idle = std::chrono::milliseconds(50);
  auto flush_last = [&] {
    if (!pending.empty()) {
      // Output that ends without a line feed still becomes a line. The result of the send doesn't
      // matter, as the follower returns right after.
      std::string text = line_text(pending);
      if (!bare_prompt(text)) channel.send({std::move(text), err});
    }
  };
  while (true) {
    // Output written before the signal must not be missed. Only a read that began after the stop
    // was seen and still met the end proves that nothing is left; a signal arriving during the
    // read costs one more pass.
    const bool stopped = stop.is_set();  // read before the read that meets the end
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      pending.append(buf.data(), static_cast<std::size_t>(n));
      std::size_t from = 0;
      while (true) {
        const std::size_t lf = pending.find('\n', from);
        if (lf == std::string::npos) break;
        if (!channel.send({line_text(std::string_view(pending).substr(from, lf - from)), err})) return;
        from = lf + 1;
      }
      // Complete lines are removed together after the scan, which avoids shifting the buffer for
      // each one; the unfinished rest waits for the next read.
      pending.erase(0, from);
      // A line that grows past the bound is cut into a line of its own.
      while (pending.size() >= kMaxPendingLine) {
        if (!channel.send({line_text(std::string_view(pending).substr(0, kMaxPendingLine)), err})) return;
        pending.erase(0, kMaxPendingLine);
      }
      idle = std::chrono::milliseconds(50);
      continue;
    }
    if (n < 0 || stopped) {
      flush_last();
      return;
    }
    stop.wait_for(idle);
    // Naps grow from 50 to 100, 200 and then 250 ms while the file is quiet, and new data resets
    // them to 50. The stop signal cuts a nap short.
    idle = std::min(idle * 2, std::chrono::milliseconds(250));
  }
}

// ---- adoption ----

const re2::RE2& done_seconds_pattern() {
  static const re2::RE2 pattern(R"(Done \(([0-9]+[.,][0-9]+)s\)!)");
  return pattern;
}

std::optional<std::uint64_t> done_line_ms(std::string_view text) {
  std::string seconds;
  if (!re2::RE2::PartialMatch(text, done_seconds_pattern(), &seconds)) return std::nullopt;
  // "Done (12,5s)!" captures "12,5", which becomes "12.5" and gives 12500 ms.
  std::replace(seconds.begin(), seconds.end(), ',', '.');
  double s = 0;
  try {
    s = std::stod(seconds);
  } catch (...) {
    return std::nullopt;
  }
  const double ms = s * 1000.0;
  if (!(ms > 0)) return 0;
  // Converting a double too large for the integer type is undefined behaviour, so the value is
  // capped before the cast.
  if (ms >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::uint64_t replay_console_history(ConsoleStore& store, const std::filesystem::path& path, bool err,
                                     const std::function<void(const ConsoleLine&)>& on_line) {
  auto opened = base::open_regular_file(path.c_str());
  if (!opened) return 0;
  const base::UniqueFd file = std::move(*opened);
  const int fd = file.get();
  struct stat st {};
  // If the size can't be read it counts as 0, so the window starts at the beginning and the whole
  // file is replayed.
  const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  const std::uint64_t window = size < kReplayWindow ? 0 : size - kReplayWindow;
  std::string bytes;
  bool failed = ::lseek(fd, static_cast<off_t>(window), SEEK_SET) < 0;
  std::vector<char> buf(64 * 1024);
  while (!failed) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  // After a failed read nothing is appended, and following starts at the size seen above, so the
  // history is skipped.
  if (failed) return size;
  std::size_t from = 0;
  if (size > kReplayWindow) {
    const std::size_t lf = bytes.find('\n');
    // The window probably starts inside a line, so everything up to the first line feed goes; with
    // no line feed at all, the whole window is skipped.
    from = lf == std::string::npos ? bytes.size() : lf + 1;
  }
  const std::size_t last = bytes.rfind('\n');
  // An unfinished last line is left to the follower: "a\nbc" replays "a" and returns offset 2, so
  // "bc" is read again once it is complete.
  const std::size_t complete = last == std::string::npos || last + 1 < from ? from : last + 1;
  while (from < complete) {
    std::size_t lf = bytes.find('\n', from);
    std::string_view raw = std::string_view(bytes).substr(from, lf - from);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    // The lines get the time of the replay, not the time they were first written.
    ConsoleLine line = store.append(core::utf8_lossy(raw), err, core::now_unix_ms());
    if (on_line) on_line(line);
    from = lf + 1;
  }
  return window + complete;
}

}  // namespace varu::dev
