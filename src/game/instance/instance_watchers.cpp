/*
 * Watches the screenshots and mods folders of instances and reports a change once things have been
 * quiet for a set time. watch starts two blocking jobs per instance, each running run_watcher with
 * its own inotify descriptor; further watch calls for that id only raise a count that unwatch
 * lowers. Cancelling the entry's token writes to an eventfd, which wakes wait_change and ends the
 * job. The mutex guards the entry map and its counts.
 */
#include "game/instance/instance_watchers.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>

#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/async/timer.h"
#include "core/async/wait.h"
#include "core/ignore.h"
#include "core/util/file_kind.h"
#include "game/instance/game_folders.h"
#include "game/instance/instance_config.h"

namespace varu::game {

namespace fs = std::filesystem;
using core::async::Clock;

namespace {

// Everything but the access reports (IN_ACCESS, IN_OPEN, IN_CLOSE_*).
constexpr std::uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                   IN_DELETE_SELF | IN_MOVE_SELF;

enum class Woken { Change, Timeout, Stop };

// Waits for a change report (drained), the stop signal, or a beat of `timer`
// (an eventfd, drained; -1 for none).
Woken wait_change(int inotify, int stop, int timer) {
  // poll skips a negative descriptor and leaves its revents at 0, so a timer of -1 never reports a
  // beat.
  pollfd fds[3] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}, {timer, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 3, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure ends the watcher instead of letting it spin.
      return Woken::Stop;
    }
    // Stop is tested first and its eventfd is not drained, so every later wait returns Stop too.
    if (fds[1].revents) return Woken::Stop;
    bool counted = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t got = ::read(inotify, buf, sizeof buf);
      if (got <= 0) break;
      // Records vary in length: a 16-byte header plus e->len bytes of name, so with a len of 16
      // the next record starts at offset 32. IN_IGNORED only says that a watch is gone, as after
      // inotify_rm_watch below, and must not start a quiet period.
      for (ssize_t off = 0; off < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
        if (!(e->mask & IN_IGNORED)) counted = true;
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    // A change wins over a beat that is ready at the same time. That beat stays in the counter and
    // ends a later timed wait early, which the caller's deadline test absorbs.
    if (counted) return Woken::Change;
    if (fds[2].revents) {
      std::uint64_t beats = 0;
      core::ignore(::read(timer, &beats, sizeof beats), "an empty counter was drained already");
      return Woken::Timeout;
    }
  }
}

struct WatcherSpec {
  fs::path game_dir;
  std::string folder;
  std::chrono::milliseconds quiet;
  std::string event;
  std::string instance_id;
  std::shared_ptr<const InstanceWatchers::Emit> emit;
  std::shared_ptr<std::atomic<std::size_t>> armed;
};

void run_watcher(const WatcherSpec& spec, const core::async::CancelToken& stop) {
  const base::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.get() < 0) return;
  const base::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) return;
  const int wake_fd = wake.get();
  // Declared after wake, so it is destroyed before that descriptor closes.
  auto on_stop = stop.on_cancel([wake_fd] {
    const std::uint64_t one = 1;
    core::ignore(::write(wake_fd, &one, sizeof one), "a wake-up already pending is as good");
  });

  const fs::path sub = spec.game_dir / spec.folder;
  bool watched = false;
  int parent_wd = -1;
  // A folder that doesn't exist can't be watched, so the game folder is watched until it appears.
  if (core::is_folder_followed(sub) && ::inotify_add_watch(inotify.get(), sub.c_str(), kChanges) >= 0) {
    watched = true;
  } else {
    parent_wd = ::inotify_add_watch(inotify.get(), spec.game_dir.c_str(), kChanges);
  }
  // Raised after the watch calls, so a caller that sees armed reach 2 knows both watchers have got
  // past them.
  ++*spec.armed;

  // The quiet period runs on the runtime's clock: its timer rings `beat`.
  // The timer's callback may outlive this call, so it shares the descriptor.
  const auto beat = std::make_shared<base::UniqueFd>(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (beat->get() < 0) return;
  core::async::Runtime& runtime = core::async::Runtime::current_or_global();
  for (;;) {
    if (wait_change(inotify.get(), wake_fd, -1) == Woken::Stop) return;
    // Quiet period: every further change moves the deadline. A beat of a
    // timer cancelled too late is told apart by the deadline.
    auto deadline = core::async::deadline_after(spec.quiet);
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline) break;
      core::async::TimerHandle timer = runtime.after(deadline - now, [beat] {
        const std::uint64_t one = 1;
        core::ignore(::write(beat->get(), &one, sizeof one), "a beat already pending is as good");
      });
      const Woken w = wait_change(inotify.get(), wake_fd, beat->get());
      timer.cancel();
      if (w == Woken::Stop) return;
      // With a quiet time of 300 ms, a change at 0 sets the deadline to 300 and another at 200
      // moves it to 500.
      if (w == Woken::Change) deadline = core::async::deadline_after(spec.quiet);
    }
    if (!watched) {
      // Changes in the game folder that didn't bring the sub-folder are not reported. Once it is
      // there, it is watched first and then reported below, which covers files put in before the
      // watch.
      if (!core::is_folder_followed(sub) || ::inotify_add_watch(inotify.get(), sub.c_str(), kChanges) < 0) continue;
      watched = true;
      if (parent_wd >= 0) ::inotify_rm_watch(inotify.get(), parent_wd);
    }
    (*spec.emit)(spec.event, spec.instance_id);
  }
}

}  // namespace

struct InstanceWatchers::Entry {
  std::size_t count = 1;
  core::async::CancelToken stop;
  std::vector<core::async::JoinHandle<void>> tasks;
  std::shared_ptr<std::atomic<std::size_t>> armed = std::make_shared<std::atomic<std::size_t>>(0);
};

InstanceWatchers::InstanceWatchers(core::Paths paths, Emit emit, WatchTiming timing)
    : paths_(std::move(paths)),
      emit_(std::make_shared<const Emit>(std::move(emit))),
      timing_(timing),
      runtime_(core::async::Runtime::current_or_global()) {}

InstanceWatchers::~InstanceWatchers() { stop_all(); }

void InstanceWatchers::watch(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    ++it->second->count;
    return;
  }
  auto entry = std::make_shared<Entry>();
  entry->stop = runtime_.shutdown_token().child();
  const fs::path game_dir = instance_game_dir(paths_, id);
  for (const auto& [folder, quiet, event] :
       {std::tuple{kScreenshotsFolder, timing_.screenshots, "screenshots_changed"},
        std::tuple{kModsFolder, timing_.mods, "mods_changed"}}) {
    WatcherSpec spec{game_dir, std::string(folder), quiet, event, id, emit_, entry->armed};
    entry->tasks.push_back(
        runtime_.spawn_blocking([spec = std::move(spec), stop = entry->stop] { run_watcher(spec, stop); }));
  }
  entries_.emplace(id, std::move(entry));
}

// Only the call that brings the count to 0 stops the watchers, and it doesn't wait for them: one
// already past its last stop test may still emit.
void InstanceWatchers::unwatch(std::string_view id) {
  std::shared_ptr<Entry> ended;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (--it->second->count > 0) return;
    ended = std::move(it->second);
    entries_.erase(it);
    ended->stop.cancel();
  }
}

std::size_t InstanceWatchers::count(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  return it == entries_.end() ? 0 : it->second->count;
}

std::size_t InstanceWatchers::armed(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  return it == entries_.end() ? 0 : it->second->armed->load();
}

void InstanceWatchers::stop_all() {
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> all;
  {
    std::lock_guard lock(mutex_);
    // Entries are taken out under the lock but joined without it, so an emitter that calls back
    // into watch or count can't deadlock with the wait. All are cancelled before the first join,
    // so the watchers wind down together.
    all.swap(entries_);
  }
  for (auto& [id, e] : all) e->stop.cancel();
  // The watchers end at their next wake-up; wait so none outlives its emitter.
  for (auto& [id, e] : all)
    for (auto& t : e->tasks) core::ignore(t.join(core::async::Until::forever()), "only their end is awaited");
}

}  // namespace varu::game
