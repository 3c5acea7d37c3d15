// A dev server's console: the store of its last 20,000 lines with their
// sequence numbers and named marks, live subscribers with bounded queues,
// the followers that turn the growing `console.out` / `console.err` files
// into lines, and the replay of a file's tail when a host adopts a server
// that kept running.
//
// The followers block their thread (they run as long as the server writes);
// the store's lock is only held to append or copy. Every wait with a limit
// here (a subscriber's, the followers' naps, the processor's tick) is a
// policy timer: it reads and waits on the runtime's clock (core::async::Clock)
// of the calling thread, which a test moves by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/thread_annotations.h"
#include "core/async/notifier.h"
#include "dev/console/logs.h"

namespace re2 {
class RE2;
}

namespace varu::dev {

// What a live subscriber receives: a line, or the notice that it fell so far
// behind that `dropped` lines were not kept for it.
struct FellBehind {
  std::uint64_t dropped = 0;
};
using ConsoleEvent = std::variant<ConsoleLine, FellBehind>;

class ConsoleSubscription {
 public:
  static constexpr std::size_t kQueue = 4096;

  // The next event, waiting at most `limit`; none when the time passed.
  std::optional<ConsoleEvent> next(std::chrono::milliseconds limit);

 private:
  friend class ConsoleStore;
  void offer(const ConsoleLine& line);

  base::Mutex mutex_;
  core::async::Notifier ready_;
  std::deque<ConsoleLine> queue_ VARU_GUARDED_BY(mutex_);
  std::uint64_t dropped_ VARU_GUARDED_BY(mutex_) = 0;
};

class ConsoleStore {
 public:
  static constexpr std::size_t kKeep = 20000;

  ConsoleStore();  // next sequence 0, the mark "start" at 0

  // Builds the line (sequence number, time, level, segments), keeps it and
  // offers it to the live subscribers.
  ConsoleLine append(std::string_view raw, bool err, std::uint64_t t_ms);

  std::uint64_t next_seq() const;
  // The sequence number of the oldest line kept (the next one when empty).
  std::uint64_t oldest_seq() const;
  // The kept lines with sequence numbers from `from` on.
  std::vector<ConsoleLine> lines_from(std::uint64_t from) const;

  // Sets `name` at the next sequence number (replacing an older mark) and
  // gives that number.
  std::uint64_t set_mark(const std::string& name);
  // Sets `name` at a given number (where a restarted run's lines begin).
  void set_mark_at(const std::string& name, std::uint64_t seq);
  std::optional<std::uint64_t> mark(const std::string& name) const;

  // A subscriber that sees every line appended from now on, while it is held.
  std::shared_ptr<ConsoleSubscription> subscribe();

 private:
  mutable base::Mutex mutex_;
  std::uint64_t next_seq_ VARU_GUARDED_BY(mutex_) = 0;
  std::deque<ConsoleLine> lines_ VARU_GUARDED_BY(mutex_);
  std::map<std::string, std::uint64_t> marks_ VARU_GUARDED_BY(mutex_);
  std::vector<std::weak_ptr<ConsoleSubscription>> subscribers_ VARU_GUARDED_BY(mutex_);
};

// A flag that the exit watcher sets when the process ended; waiters wake at once.
class StopSignal {
 public:
  void set();
  bool is_set() const;
  // Waits until set or `limit` passed; true when set.
  bool wait_for(std::chrono::milliseconds limit) const;

 private:
  mutable base::Mutex mutex_;
  mutable core::async::Notifier changed_;
  bool set_ VARU_GUARDED_BY(mutex_) = false;
};

// One line from a follower: its text (decoded, line ending removed) and stream.
struct ConsoleText {
  std::string text;
  bool err = false;
};

// The bounded channel from a run's two followers to its processor: senders
// wait when it holds 4096 lines; it ends when every sender is done.
class LineChannel {
 public:
  static constexpr std::size_t kCapacity = 4096;
  explicit LineChannel(int senders) : senders_(senders) {}

  // False when the channel was closed.
  bool send(ConsoleText line);
  void sender_done();
  void close();
  // The next line, waiting at most `limit`: a line, `Empty` (time passed) or
  // `Ended` (all senders done and nothing left).
  enum class Status { Line, Empty, Ended };
  Status receive(ConsoleText& out, std::chrono::milliseconds limit);

 private:
  base::Mutex mutex_;
  core::async::Notifier changed_;
  std::deque<ConsoleText> queue_ VARU_GUARDED_BY(mutex_);
  int senders_ VARU_GUARDED_BY(mutex_);
  bool closed_ VARU_GUARDED_BY(mutex_) = false;
  int senders_waiting_ VARU_GUARDED_BY(mutex_) = 0;    // senders blocked on a full channel
  int receivers_waiting_ VARU_GUARDED_BY(mutex_) = 0;  // receivers blocked on an empty one
};

// The longest line a follower holds before it cuts it (output without line
// feeds can't take memory without end).
inline constexpr std::size_t kMaxPendingLine = 1u << 20;

// Follows one console file from `start` (byte offset) until the stop signal
// is set and the end of the file is reached, sending every complete line
// (a last incomplete one too, unless it is a bare console prompt).
void follow_console_file(const std::filesystem::path& path, std::uint64_t start, bool err, LineChannel& channel,
                         const StopSignal& stop);

// Appends the complete lines of the last 4 MiB of a console file to the
// store (a line cut by the window is left out), calling `on_line` for each;
// gives the position from which to follow the file.
std::uint64_t replay_console_history(ConsoleStore& store, const std::filesystem::path& path, bool err,
                                     const std::function<void(const ConsoleLine&)>& on_line);

// A server's own end-of-start line with the seconds it took ("Done
// (12,5s)!", a point or a comma); built once.
const re2::RE2& done_seconds_pattern();

// The startup time a server's own "Done (12,5s)!" line names, in
// milliseconds (saturated); none when the line names none.
std::optional<std::uint64_t> done_line_ms(std::string_view text);

}  // namespace varu::dev
