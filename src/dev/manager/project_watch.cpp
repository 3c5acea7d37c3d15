#include "dev/manager/project_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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

// `d` rounded up to whole seconds of a coarse scale: a second below 10 s, 5 s
// below a minute, 15 s above.
std::chrono::milliseconds coarse_seconds(std::chrono::nanoseconds d) {
  const auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
  const auto step = s <= 10 ? 1 : s <= 60 ? 5 : 15;
  return std::chrono::seconds(std::max<std::int64_t>(1, (s + step - 1) / step * step));
}

// The CPU time the calling thread has taken so far.
std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// What a folder is to the build, which says how soon it gets a watch.
enum class FolderKind {
  Module,     // the project's folder, or one with a build file of its own
  Src,        // `src` in a module's folder
  Gradle,     // `gradle` in a module's folder (versions, wrapper)
  Code,       // below a module's `src`
  Resources,  // a `resources` folder below `src`, and all below it
  Other,
};

int watch_rank(FolderKind kind) {
  switch (kind) {
    case FolderKind::Module:
    case FolderKind::Src:
    case FolderKind::Gradle: return 0;
    case FolderKind::Code: return 1;
    case FolderKind::Resources: return 2;
    case FolderKind::Other: return 3;
  }
  return 3;
}

// The kind of the folder `name` in a folder of kind `parent`, before its own
// listing shows whether it holds a build file.
FolderKind kind_below(FolderKind parent, const fs::path& name) {
  switch (parent) {
    case FolderKind::Module:
      if (name == "src") return FolderKind::Src;
      return name == "gradle" ? FolderKind::Gradle : FolderKind::Other;
    case FolderKind::Src:
    case FolderKind::Code: return name == "resources" ? FolderKind::Resources : FolderKind::Code;
    case FolderKind::Resources: return FolderKind::Resources;
    case FolderKind::Gradle:
    case FolderKind::Other: return FolderKind::Other;
  }
  return FolderKind::Other;
}

// A build system's own files: their folder is a module's.
bool is_build_file(std::string_view name) {
  constexpr std::string_view names[] = {"build.gradle",        "build.gradle.kts", "settings.gradle",
                                        "settings.gradle.kts", "pom.xml",          "gradle.properties"};
  return std::ranges::find(names, name) != std::end(names);
}

// The inotify side: one watch per folder of the tree, by watch descriptor,
// as many as the kernel's limit (and the options') allow, the folders where
// saves come from first. The folders that get none are left to the look:
// each of `unwatched()` is in a watched folder (or is the root) and is
// looked over with the folders below it that have no watch.
class FolderWatches {
 public:
  FolderWatches(const ProjectWatchOptions& options, base::UniqueFd fd) : options_(options), fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  // The folders without a watch for the limit, each with its tree but for
  // the watched folders in it.
  const std::set<fs::path>& unwatched() const { return unwatched_; }
  bool watched(const fs::path& folder) const { return wds_.contains(folder.string()); }

  // Watches `folder` and every folder below it, by rank; `parent` is the
  // kind of the folder it is in, none for the root. `found` gets each file
  // met in a watched folder. Past the limit the folders left are unwatched.
  void add_tree(const fs::path& folder, std::optional<FolderKind> parent,
                const std::function<void(const fs::path&)>& found) {
    // First what is there, each folder with its kind, shallow before deep.
    struct Planned {
      fs::path path;
      std::size_t parent;
      FolderKind kind;
      std::size_t subs_begin = 0;
      std::size_t subs_end = 0;
    };
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    drop_unwatched(folder);
    std::vector<Planned> plan;
    plan.push_back({folder, kNone, parent ? kind_below(*parent, folder.filename()) : FolderKind::Module});
    for (std::size_t i = 0; i < plan.size(); ++i) {
      std::vector<fs::path> subs;
      bool module = false;
      for (const auto& entry : core::list_folder(plan[i].path).entries) {
        const bool sub = is_folder_entry(entry);
        if (project_watch_skips(options_, entry.path(), sub)) continue;
        if (sub) {
          subs.push_back(entry.path());
        } else if (is_build_file(entry.path().filename().string())) {
          module = true;
        }
      }
      if (module) plan[i].kind = FolderKind::Module;
      const FolderKind kind = plan[i].kind;
      plan[i].subs_begin = plan.size();
      for (auto& sub : subs) {
        const FolderKind sub_kind = kind_below(kind, sub.filename());
        plan.push_back({std::move(sub), i, sub_kind});
      }
      plan[i].subs_end = plan.size();
    }
    // Then the watches by rank; the listing's order keeps shallow first.
    std::vector<std::size_t> order(plan.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, {}, [&](std::size_t i) { return watch_rank(plan[i].kind); });
    std::vector<Added> added(plan.size(), Added::None);
    bool full = false;
    for (const std::size_t i : order) {
      // Past the limit only the watches held already count.
      added[i] = full ? (watched(plan[i].path) ? Added::Watched : Added::Limit) : add(plan[i].path, plan[i].kind);
      full = full || added[i] == Added::Limit;
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const bool in_watched = plan[i].parent == kNone || added[plan[i].parent] == Added::Watched;
      if (added[i] == Added::Limit && in_watched) unwatched_.insert(plan[i].path);
    }
    // A watched folder's listing after its watch: its files, and folders
    // made since the first listing, which no event may tell of.
    for (const std::size_t i : order) {
      if (added[i] != Added::Watched) continue;
      std::unordered_set<std::string> known;
      for (std::size_t sub = plan[i].subs_begin; sub < plan[i].subs_end; ++sub) known.insert(plan[sub].path.string());
      for (const auto& entry : core::list_folder(plan[i].path).entries) {
        const bool sub = is_folder_entry(entry);
        if (project_watch_skips(options_, entry.path(), sub)) continue;
        if (!sub) {
          if (found) found(entry.path());
          continue;
        }
        if (!known.contains(entry.path().string())) {
          add_tree(entry.path(), plan[i].kind, found);
        }
      }
    }
  }

  // The folder of a watch descriptor, none for one not (or no longer) held.
  const fs::path* folder(int wd) const {
    auto it = folders_.find(wd);
    return it == folders_.end() ? nullptr : &it->second.path;
  }
  // The kind of a watched folder.
  FolderKind kind(int wd) const {
    auto it = folders_.find(wd);
    return it == folders_.end() ? FolderKind::Other : it->second.kind;
  }
  void forget(int wd) {
    auto it = folders_.find(wd);
    if (it == folders_.end()) return;
    wds_.erase(it->second.path.string());
    folders_.erase(it);
  }
  // Drops the watches of `folder` and below (a folder moved away), and its
  // unwatched folders.
  void drop_tree(const fs::path& folder) {
    std::erase_if(folders_, [&](const auto& row) {
      if (!within(folder, row.second.path)) return false;
      core::ignore(::inotify_rm_watch(fd_.get(), row.first), "a watch already gone needs no removal");
      wds_.erase(row.second.path.string());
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

  Added add(const fs::path& at, FolderKind kind) {
    // A folder watched already keeps its watch (a full look after a lost
    // event queue meets it again); only new ones count against the limit.
    if (watched(at)) return Added::Watched;
    if (folders_.size() >= options_.most_watches) return Added::Limit;
    const int wd = ::inotify_add_watch(fd_.get(), at.c_str(), kMask);
    if (wd < 0) {
      // ENOSPC is the user's watch limit; a folder gone or unreadable just
      // has no watch.
      return errno == ENOSPC ? Added::Limit : Added::None;
    }
    folders_[wd] = {at, kind};
    wds_[at.string()] = wd;
    return Added::Watched;
  }

  const ProjectWatchOptions& options_;
  base::UniqueFd fd_;
  // A watched folder and its kind, by watch descriptor.
  struct WatchedFolder {
    fs::path path;
    FolderKind kind;
  };
  std::unordered_map<int, WatchedFolder> folders_;
  std::unordered_map<std::string, int> wds_;
  std::set<fs::path> unwatched_;
};

using Stamps = std::map<std::string, core::FileStamp>;

// The stamp of every file that counts in the trees of `folders`, by path;
// the folders `watched` says yes to are left out with their trees (their
// own watches follow them, and those of their folders without one are
// among `folders`).
Stamps tree_stamps(const ProjectWatchOptions& options, const std::set<fs::path>& folders,
                   const std::function<bool(const fs::path&)>& watched) {
  Stamps out;
  std::vector<fs::path> todo(folders.begin(), folders.end());
  while (!todo.empty()) {
    const fs::path folder = std::move(todo.back());
    todo.pop_back();
    for (const auto& entry : core::list_folder(folder).entries) {
      const bool sub = is_folder_entry(entry);
      if (project_watch_skips(options, entry.path(), sub)) continue;
      if (sub) {
        if (!watched || !watched(entry.path())) todo.push_back(entry.path());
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
    said_ = true;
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
      if ((!look_unsettled_ && now >= last_ + options_.quiet) || now >= made_ + options_.most_wait) {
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
    watches_->add_tree(options_.root, std::nullopt, nullptr);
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
      note_.late = {};
      return true;
    }
    follow_late();
    if (!warned_) {
      warned_ = true;
      core::log::warn(kTarget,
                      "the watch of {} is past the system's inotify limits; it looks over the {} folders it can't "
                      "watch (with their trees) every {} to {} ms, as the look's own cost allows",
                      options_.root.string(), looked().size(), options_.look_period.count(),
                      options_.look_most_period.count());
    }
    return true;
  }

  // Sets the note's `late` from the look's pace; true when it changed. It
  // goes up at once and down only by more than a quarter, so that a look's
  // cost going to and fro doesn't change it at every look.
  bool follow_late() {
    const Clock::duration late = pace_ + look_cost_ + options_.look_period + options_.quiet;
    const auto up = coarse_seconds(late);
    if (up > note_.late || coarse_seconds(late * 5 / 4) < note_.late) {
      const bool changed = up != note_.late;
      note_.late = up;
      return changed;
    }
    return false;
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
          watches_->add_tree(child, watches_->kind(e->wd), found);
          if (e->mask & IN_MOVED_TO) found(child);
        }
      }
    }
    drained_.notify_all();
    if (overflow) {
      // Events were lost: one full look takes every folder made meanwhile.
      watches_->add_tree(options_.root, std::nullopt, nullptr);
      if (count) changed({});
    }
    if (follow_looked()) {
      // The look starts: the files of the folders left unwatched count from
      // its first pass on, as a watched new folder's count from its listing.
      if (note_.looking) {
        looked_at_ = Clock::now();
        next_look_ = looked_at_ + pace_;
      }
      say();
    }
  }

  // The look over the unwatched folders: every file's stamp against the
  // last look. The next idle look comes after the floor period, or after as
  // many times the look's own CPU time as keeps its share of a core small,
  // but no later than the bound.
  void look(bool count) {
    const auto cpu_start = thread_cpu_time();
    // A change found now came after the last look: the bound on the wait
    // for a settle counts from then, so that a stream of changes found by
    // looks deploys no later than one met by events.
    const Deadline since = std::exchange(looked_at_, Clock::now());
    auto now = tree_stamps(options_, looked(), [&](const fs::path& f) { return watches_ && watches_->watched(f); });
    bool any = false;
    auto change = [&](const std::string& path) {
      any = true;
      changed(fs::path(path), since);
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
    look_cost_ = thread_cpu_time() - cpu_start;
    const Clock::duration floor = options_.look_period;
    pace_ = std::clamp<Clock::duration>(look_cost_ * options_.look_pace, floor,
                                        std::max<Clock::duration>(floor, options_.look_most_period));
    if (follow_late() && said_) say();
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

  // A change of `path`, made at `since` at the earliest.
  void changed(const fs::path& path, std::optional<Deadline> since = std::nullopt) {
    const Deadline now = Clock::now();
    if (!pending_) {
      pending_ = true;
      first_ = now;
      made_ = since.value_or(now);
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
      take(made_ + options_.most_wait);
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
  std::chrono::nanoseconds look_cost_{};
  Deadline next_look_{};
  Deadline looked_at_{};
  bool look_unsettled_ = false;
  bool warned_ = false;
  // The first note was given: later ones are changes.
  bool said_ = false;

  bool pending_ = false;
  // The first change of those pending was taken at `first_`, and made at
  // `made_` at the earliest.
  Deadline first_{};
  Deadline made_{};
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
