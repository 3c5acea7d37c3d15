#include "dev/manager/project_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/async/notifier.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/fs.h"

namespace varu::dev {

namespace fs = std::filesystem;
using core::async::Clock;
using core::async::Deadline;

namespace {

constexpr std::string_view kTarget = "varu_dev::deploy";

// With nothing due the watch still wakes hourly: an idle watch then waits
// with a deadline as a busy one does, which a test's clock shows.
constexpr auto kIdleBeat = std::chrono::hours(1);

constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// By the type the listing gave, so the walk needs no stat of its own; links
// to folders aren't followed.
bool is_folder_entry(const fs::directory_entry& entry) {
  std::error_code ec;
  return !entry.is_symlink(ec) && entry.is_directory(ec);
}

// Whether `path` is `folder` or below it.
bool within(const fs::path& folder, const fs::path& path) {
  return std::ranges::mismatch(folder, path).in1 == folder.end();
}

// The CPU time the calling thread has taken so far.
std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The inotify side: one watch per folder of the tree, by watch descriptor,
// as many as the kernel's limit (and the options') allow. A folder that
// gets none is left to the look, with all below it.
class FolderWatches {
 public:
  FolderWatches(const ProjectWatchOptions& options, base::UniqueFd fd) : options_(options), fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  // The folders without a watch for the limit, each with its whole tree.
  const std::set<fs::path>& unwatched() const { return unwatched_; }

  // Watches `folder` and every folder below it; `found` gets each file met
  // in a watched folder. Past the limit the folders left are unwatched.
  void add_tree(const fs::path& folder, const std::function<void(const fs::path&)>& found) {
    std::vector<fs::path> todo{folder};
    while (!todo.empty()) {
      fs::path at = std::move(todo.back());
      todo.pop_back();
      const Added added = add(at);
      if (added == Added::Limit) unwatched_.insert(std::move(at));
      if (added != Added::Watched) continue;
      unwatched_.erase(at);
      for (const auto& entry : core::list_folder(at).entries) {
        const bool sub = is_folder_entry(entry);
        if (project_watch_skips(options_, entry.path(), sub)) continue;
        if (sub) {
          todo.push_back(entry.path());
        } else if (found) {
          found(entry.path());
        }
      }
    }
  }

  // The folder of a watch descriptor, none for one not (or no longer) held.
  const fs::path* folder(int wd) const {
    auto it = folders_.find(wd);
    return it == folders_.end() ? nullptr : &it->second;
  }
  void forget(int wd) {
    auto it = folders_.find(wd);
    if (it == folders_.end()) return;
    wds_.erase(it->second.string());
    folders_.erase(it);
  }
  // Drops the watches of `folder` and below (a folder moved away), and its
  // unwatched folders.
  void drop_tree(const fs::path& folder) {
    std::erase_if(folders_, [&](const auto& row) {
      if (!within(folder, row.second)) return false;
      core::ignore(::inotify_rm_watch(fd_.get(), row.first), "a watch already gone needs no removal");
      wds_.erase(row.second.string());
      return true;
    });
    drop_unwatched(folder);
  }
  // Forgets the unwatched folders at and below `folder` (removed; the
  // watches below a removed folder end with their own events). True when
  // there were some.
  bool drop_unwatched(const fs::path& folder) {
    bool any = false;
    for (auto it = unwatched_.lower_bound(folder); it != unwatched_.end() && within(folder, *it); any = true) {
      it = unwatched_.erase(it);
    }
    return any;
  }

 private:
  enum class Added { Watched, None, Limit };

  Added add(const fs::path& at) {
    // A folder watched already keeps its watch (a full look after a lost
    // event queue meets it again); only new ones count against the limit.
    const bool held = wds_.contains(at.string());
    if (!held && folders_.size() >= options_.most_watches) return Added::Limit;
    const int wd = ::inotify_add_watch(fd_.get(), at.c_str(), kMask);
    if (wd < 0) {
      // ENOSPC is the user's watch limit; a folder gone or unreadable just
      // has no watch.
      return errno == ENOSPC ? Added::Limit : Added::None;
    }
    folders_[wd] = at;
    wds_[at.string()] = wd;
    return Added::Watched;
  }

  const ProjectWatchOptions& options_;
  base::UniqueFd fd_;
  std::unordered_map<int, fs::path> folders_;
  std::unordered_map<std::string, int> wds_;
  std::set<fs::path> unwatched_;
};

using Stamps = std::map<std::string, core::FileStamp>;

// The stamp of every file that counts in the trees of `folders`, by path.
Stamps tree_stamps(const ProjectWatchOptions& options, const std::set<fs::path>& folders) {
  Stamps out;
  std::vector<fs::path> todo(folders.begin(), folders.end());
  while (!todo.empty()) {
    const fs::path folder = std::move(todo.back());
    todo.pop_back();
    for (const auto& entry : core::list_folder(folder).entries) {
      const bool sub = is_folder_entry(entry);
      if (project_watch_skips(options, entry.path(), sub)) continue;
      if (sub) {
        todo.push_back(entry.path());
      } else if (auto stamp = core::file_stamp(entry.path())) {
        out.emplace(entry.path().string(), *stamp);
      }
    }
  }
  return out;
}

class Watch {
 public:
  Watch(const ProjectWatchOptions& options, const ProjectWatchHooks& hooks, const core::async::CancelToken& token)
      : options_(options), hooks_(hooks), token_(token), whole_{options.root}, pace_(options.look_period) {}

  void run() {
    start_events();
    // The first look only takes the state of what isn't watched.
    follow_looked();
    if (note_.looking) look(false);
    say();
    while (!token_.is_cancelled()) {
      const auto woke = readable_.wait_after(seen_readable_, core::async::Until(token_, next_deadline()));
      if (token_.is_cancelled()) break;
      if (woke) {
        seen_readable_ = readable_.generation();
        drain(true);
      }
      if (note_.looking && Clock::now() >= next_look_) look(true);
      if (!pending_) continue;
      const Deadline now = Clock::now();
      if ((!look_unsettled_ && now >= last_ + options_.quiet) || now >= first_ + options_.most_wait) {
        deploy();
      } else if (!note_.settling && now >= first_ + options_.settling_after) {
        note_.settling = true;
        say();
      }
    }
    stop_events();
  }

 private:
  // The inotify watch of the tree (as much of it as the limit allows) and
  // the thread that wakes the watch when it has events; none when the
  // kernel gives no inotify instance, and then the whole tree is looked at.
  void start_events() {
    base::UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    auto stop = base::make_pipe(O_CLOEXEC);
    if (!fd || !stop) return;
    watches_ = std::make_unique<FolderWatches>(options_, std::move(fd));
    watches_->add_tree(options_.root, nullptr);
    stop_ = std::move(*stop);
    pump_stop_ = core::async::CancelToken();
    seen_readable_ = readable_.generation();
    pump_.emplace(core::async::spawn_blocking(
        [fd = watches_->fd(), stop = stop_.read.get(), readable = readable_, drained = drained_,
         token = pump_stop_]() mutable { pump(fd, stop, readable, drained, token); }));
  }

  // Waits for the kernel and wakes the watch; then waits until the watch
  // read what came, so that one batch wakes it once.
  static void pump(int fd, int stop, core::async::Notifier readable, core::async::Notifier drained,
                   const core::async::CancelToken& token) {
    while (true) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0) return;
      const std::uint64_t seen = drained.generation();
      readable.notify_all();
      if (!drained.wait_after(seen, core::async::Until(token))) return;
    }
  }

  void stop_events() {
    if (!pump_) return;
    pump_stop_.cancel();
    const char byte = 0;
    core::ignore(::write(stop_.write.get(), &byte, 1), "a full pipe already wakes the thread");
    core::ignore(pump_->join(core::async::Until::forever()), "the thread only ends");
    pump_.reset();
  }

  // The folders the look goes over, each with its tree.
  const std::set<fs::path>& looked() const { return watches_ ? watches_->unwatched() : whole_; }

  // Sets the note's look by whether some folders are unwatched; true when
  // that changed.
  bool follow_looked() {
    const bool looking = !looked().empty();
    if (looking == note_.looking) return false;
    note_.looking = looking;
    if (!looking) {
      stamps_.clear();
      look_unsettled_ = false;
    } else if (!warned_) {
      warned_ = true;
      core::log::warn(kTarget,
                      "the watch of {} is past the system's inotify limits; it looks over the folders it can't "
                      "watch every {} ms or more, as the look's own cost allows",
                      options_.root.string(), options_.look_period.count());
    }
    return true;
  }

  // Reads every queued event; `count` false takes them as the new state
  // (they came while a deploy ran) and only follows the new folders.
  void drain(bool count) {
    if (!watches_) return;
    alignas(inotify_event) char buf[64 * 1024];
    bool overflow = false;
    auto found = [&](const fs::path& p) {
      if (count) changed(p);
    };
    while (true) {
      const ssize_t n = ::read(watches_->fd(), buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          overflow = true;
          continue;
        }
        if (e->mask & IN_IGNORED) {
          watches_->forget(e->wd);
          continue;
        }
        const fs::path* folder = watches_->folder(e->wd);
        if (folder == nullptr || e->len == 0 || e->name[0] == '\0') continue;
        const fs::path child = *folder / e->name;
        const bool sub = (e->mask & IN_ISDIR) != 0;
        if (project_watch_skips(options_, child, sub)) continue;
        if (!sub) {
          found(child);
          continue;
        }
        if (e->mask & IN_MOVED_FROM) {
          watches_->drop_tree(child);
          found(child);
        }
        // An unwatched folder removed had its files removed unseen.
        if ((e->mask & IN_DELETE) && watches_->drop_unwatched(child) && stamped_below(child)) found(child);
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
          // Files made before the watch was taken are found by the listing;
          // in a folder past the limit, by the next look.
          watches_->add_tree(child, found);
          if (e->mask & IN_MOVED_TO) found(child);
        }
      }
    }
    drained_.notify_all();
    if (overflow) {
      // Events were lost: one full look takes every folder made meanwhile.
      watches_->add_tree(options_.root, nullptr);
      if (count) changed({});
    }
    if (follow_looked()) {
      // The look starts: the files of the folders left unwatched count from
      // its first pass on, as a watched new folder's count from its listing.
      if (note_.looking) next_look_ = Clock::now() + pace_;
      say();
    }
  }

  // The look over the unwatched folders: every file's stamp against the
  // last look. The next idle look comes after the floor period, or after as
  // many times the look's own CPU time as keeps its share of a core small.
  void look(bool count) {
    const auto cpu_start = thread_cpu_time();
    auto now = tree_stamps(options_, looked());
    bool any = false;
    auto change = [&](const std::string& path) {
      any = true;
      changed(fs::path(path));
    };
    if (count) {
      auto a = stamps_.begin();
      auto b = now.begin();
      while (a != stamps_.end() || b != now.end()) {
        if (b == now.end() || (a != stamps_.end() && a->first < b->first)) {
          change(a++->first);
        } else if (a == stamps_.end() || b->first < a->first) {
          change(b++->first);
        } else {
          if (a->second != b->second) change(a->first);
          ++a, ++b;
        }
      }
    }
    stamps_ = std::move(now);
    // A change the look found settles only once a later look finds none.
    look_unsettled_ = any;
    const auto cost = thread_cpu_time() - cpu_start;
    pace_ = std::max<Clock::duration>(options_.look_period, cost * options_.look_pace);
    // After a change the next look comes at the floor, so that the change
    // is seen to settle soon; only the idle looks wait for their pace.
    next_look_ = Clock::now() + (any ? Clock::duration(options_.look_period) : pace_);
  }

  // Whether the last look met a file below `folder`.
  bool stamped_below(const fs::path& folder) const {
    const std::string prefix = (folder / "").string();
    auto it = stamps_.lower_bound(prefix);
    return it != stamps_.end() && it->first.starts_with(prefix);
  }

  void changed(const fs::path& path) {
    const Deadline now = Clock::now();
    if (!pending_) {
      pending_ = true;
      first_ = now;
    }
    last_ = now;
    if (hooks_.seen) hooks_.seen(path.empty() ? path : path.lexically_relative(options_.root));
  }

  void deploy() {
    pending_ = false;
    if (hooks_.deploy) hooks_.deploy();
    // What came while it ran is the deploy's own doing.
    seen_readable_ = readable_.generation();
    drain(false);
    if (note_.looking) look(false);
    look_unsettled_ = false;
    if (note_.settling) {
      note_.settling = false;
      say();
    }
  }

  Deadline next_deadline() const {
    Deadline out = Clock::now() + kIdleBeat;
    auto take = [&](Deadline d) { out = std::min(out, d); };
    if (note_.looking) take(next_look_);
    if (pending_) {
      if (!look_unsettled_) take(last_ + options_.quiet);
      take(first_ + options_.most_wait);
      if (!note_.settling) take(first_ + options_.settling_after);
    }
    return out;
  }

  void say() {
    if (hooks_.noted) hooks_.noted(note_);
  }

  const ProjectWatchOptions& options_;
  const ProjectWatchHooks& hooks_;
  core::async::CancelToken token_;

  std::unique_ptr<FolderWatches> watches_;
  base::PipeFds stop_;
  core::async::CancelToken pump_stop_;
  std::optional<core::async::JoinHandle<void>> pump_;
  core::async::Notifier readable_;
  core::async::Notifier drained_;
  std::uint64_t seen_readable_ = 0;

  // Without inotify at all the look goes over the whole tree.
  const std::set<fs::path> whole_;
  Stamps stamps_;
  Clock::duration pace_;
  Deadline next_look_{};
  bool look_unsettled_ = false;
  bool warned_ = false;

  bool pending_ = false;
  Deadline first_{};
  Deadline last_{};
  ProjectWatchNote note_;
};

}  // namespace

bool project_watch_skips(const ProjectWatchOptions& options, const fs::path& path, bool folder) {
  const std::string name = path.filename().string();
  if (name.starts_with('.')) return true;
  if (folder) return !options.output.empty() && path == options.output;
  return base::lower_ascii(name).ends_with(".jar");
}

void run_project_watch(const ProjectWatchOptions& options, const ProjectWatchHooks& hooks,
                       const core::async::CancelToken& token) {
  Watch(options, hooks, token).run();
}

}  // namespace varu::dev
