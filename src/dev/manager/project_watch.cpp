#include "dev/manager/project_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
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

bool is_folder_entry(const fs::directory_entry& entry) {
  std::error_code ec;
  return fs::is_directory(entry.symlink_status(ec));  // links to folders aren't followed
}

// The inotify side: one watch per folder of the tree, by watch descriptor.
class FolderWatches {
 public:
  FolderWatches(const ProjectWatchOptions& options, base::UniqueFd fd) : options_(options), fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  // True once a watch couldn't be taken for the kernel's (or the options')
  // limit: the tree is no longer followed whole.
  bool full() const { return full_; }

  // Watches `folder` and every folder below it; `found` gets each file met.
  void add_tree(const fs::path& folder, const std::function<void(const fs::path&)>& found) {
    std::vector<fs::path> todo{folder};
    while (!todo.empty() && !full_) {
      const fs::path at = std::move(todo.back());
      todo.pop_back();
      if (!add(at)) continue;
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
  void forget(int wd) { folders_.erase(wd); }
  // Drops the watches of `folder` and below (a folder moved away).
  void drop_tree(const fs::path& folder) {
    std::erase_if(folders_, [&](const auto& row) {
      if (std::ranges::mismatch(folder, row.second).in1 != folder.end()) return false;
      core::ignore(::inotify_rm_watch(fd_.get(), row.first), "a watch already gone needs no removal");
      return true;
    });
  }

 private:
  bool add(const fs::path& at) {
    if (folders_.size() >= options_.most_watches) {
      full_ = true;
      return false;
    }
    const int wd = ::inotify_add_watch(fd_.get(), at.c_str(), kMask);
    if (wd < 0) {
      // ENOSPC is the user's watch limit; a folder gone or unreadable just
      // has no watch.
      if (errno == ENOSPC) full_ = true;
      return false;
    }
    folders_[wd] = at;
    return true;
  }

  const ProjectWatchOptions& options_;
  base::UniqueFd fd_;
  std::unordered_map<int, fs::path> folders_;
  bool full_ = false;
};

// The stamp of every file of the tree that counts, by path.
std::map<std::string, core::FileStamp> tree_stamps(const ProjectWatchOptions& options) {
  std::map<std::string, core::FileStamp> out;
  std::vector<fs::path> todo{options.root};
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
      : options_(options), hooks_(hooks), token_(token) {}

  void run() {
    start_events();
    if (!watches_) start_looking();
    say();
    while (!token_.is_cancelled()) {
      const auto woke = readable_.wait_after(seen_readable_, core::async::Until(token_, next_deadline()));
      if (token_.is_cancelled()) break;
      if (woke) {
        seen_readable_ = readable_.generation();
        drain(true);
      }
      const Deadline now = Clock::now();
      if (watches_ == nullptr && now >= next_look_) {
        look(true);
        next_look_ = now + options_.look_period;
      }
      if (!pending_) continue;
      if (now >= last_ + quiet() || now >= first_ + options_.most_wait) {
        deploy();
      } else if (!note_.settling && now >= first_ + options_.settling_after) {
        note_.settling = true;
        say();
      }
    }
    stop_events();
  }

 private:
  // The inotify watch of the whole tree and the thread that wakes the
  // watch when it has events; none when the kernel gives no watch for all.
  void start_events() {
    base::UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    auto stop = base::make_pipe(O_CLOEXEC);
    if (!fd || !stop) return;
    auto watches = std::make_unique<FolderWatches>(options_, std::move(fd));
    watches->add_tree(options_.root, nullptr);
    if (watches->full()) return;
    watches_ = std::move(watches);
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

  void start_looking() {
    stop_events();
    watches_.reset();
    note_.looking = true;
    core::log::warn(kTarget,
                    "the watch of {} is past the system's inotify limits; it looks over the folder "
                    "every {} ms instead",
                    options_.root.string(), options_.look_period.count());
    look(false);
    next_look_ = Clock::now() + options_.look_period;
  }

  // Reads every queued event; `count` false takes them as the new state
  // (they came while a deploy ran) and only follows the new folders.
  void drain(bool count) {
    alignas(inotify_event) char buf[64 * 1024];
    bool overflow = false;
    auto found = [&](const fs::path& p) {
      if (count) changed(p);
    };
    while (watches_) {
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
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
          // Files made before the watch was taken are found by the listing.
          watches_->add_tree(child, found);
          if (e->mask & IN_MOVED_TO) found(child);
        }
      }
      if (watches_->full()) break;
    }
    drained_.notify_all();
    if (overflow && watches_ && !watches_->full()) {
      // Events were lost: one full look takes every folder made meanwhile.
      watches_->add_tree(options_.root, nullptr);
      if (count) changed({});
    }
    if (watches_ && watches_->full()) {
      start_looking();
      say();
    }
  }

  // The look past the watch limit: every file's stamp against the last look.
  void look(bool count) {
    auto now = tree_stamps(options_);
    if (count) {
      auto a = stamps_.begin();
      auto b = now.begin();
      while (a != stamps_.end() || b != now.end()) {
        if (b == now.end() || (a != stamps_.end() && a->first < b->first)) {
          changed(fs::path(a++->first));
        } else if (a == stamps_.end() || b->first < a->first) {
          changed(fs::path(b++->first));
        } else {
          if (a->second != b->second) changed(fs::path(a->first));
          ++a, ++b;
        }
      }
    }
    stamps_ = std::move(now);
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
    if (watches_) {
      seen_readable_ = readable_.generation();
      drain(false);
    } else {
      look(false);
    }
    if (note_.settling) {
      note_.settling = false;
      say();
    }
  }

  std::chrono::milliseconds quiet() const {
    return watches_ ? options_.quiet : std::max(options_.quiet, options_.look_period);
  }

  Deadline next_deadline() const {
    Deadline out = Clock::now() + kIdleBeat;
    auto take = [&](Deadline d) { out = std::min(out, d); };
    if (!watches_) take(next_look_);
    if (pending_) {
      take(last_ + quiet());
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

  std::map<std::string, core::FileStamp> stamps_;
  Deadline next_look_{};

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
