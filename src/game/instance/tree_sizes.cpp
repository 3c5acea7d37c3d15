#include "game/instance/tree_sizes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/unique_fd.h"
#include "core/async/blocking.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/sys.h"
#include "core/util/tree_walk.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxWalkers = 8;

// A folder still to read: its name in an open parent (or an absolute path
// for a tree's top), and the tree it belongs to.
struct Pending {
  // An open folder, closed once nothing below it waits to be opened.
  std::shared_ptr<const base::UniqueFd> parent;
  std::string name;
  std::uint32_t job;
};

struct FileId {
  std::uint64_t dev, ino;
  bool operator==(const FileId&) const = default;
};
struct FileIdHash {
  std::size_t operator()(const FileId& f) const { return std::hash<std::uint64_t>()(f.ino * 31 + f.dev); }
};
// The first tree (lowest job) holding a multiply-linked file, and its size.
using Linked = std::unordered_map<FileId, std::pair<std::uint32_t, std::uint64_t>, FileIdHash>;

void note_linked(Linked& linked, FileId id, std::uint32_t job, std::uint64_t size) {
  auto [it, fresh] = linked.try_emplace(id, job, size);
  if (!fresh && job < it->second.first) it->second.first = job;
}

// What one walker found.
struct Found {
  std::vector<std::uint64_t> bytes;  // per job
  Linked linked;
};

// The same from lstat's answer.
void add_file(Found& found, const struct stat& st, std::uint32_t job) {
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_nlink > 1)
    note_linked(found.linked, FileId{(std::uint64_t{major(st.st_dev)} << 32) | minor(st.st_dev), st.st_ino}, job, size);
  else
    found.bytes[job] += size;
}

// Every regular file below the open folder `dir` (taken over) into `found`,
// by one walker alone at any depth with a few descriptors (core::TreeWalk).
void walk_alone(base::UniqueFd dir, Found& found, std::uint32_t job) {
  const core::TreeWalk::Visit visit{
      .entry = [&](int in, const core::TreeEntry& e, std::string_view) -> core::Result<std::optional<base::UniqueFd>> {
        if (S_ISREG(e.st.st_mode)) add_file(found, e.st, job);
        if (!S_ISDIR(e.st.st_mode)) return std::nullopt;
        base::UniqueFd sub(::openat(in, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return std::nullopt;
        return sub;
      },
  };
  // Nothing that can't be read fails: a folder moved away meanwhile ends this part.
  core::ignore(core::TreeWalk::run(std::move(dir), "", visit), "a size is told as far as it was counted");
}

void add_file(Found& found, const struct statx& sx, std::uint32_t job) {
  if (sx.stx_nlink > 1)
    note_linked(found.linked, FileId{(std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor, sx.stx_ino}, job,
                sx.stx_size);
  else
    found.bytes[job] += sx.stx_size;
}

class Walk : public std::enable_shared_from_this<Walk> {
 public:
  explicit Walk(std::size_t jobs) : jobs_(jobs) {}

  void push_top(Pending p) { queue_.push_back(std::move(p)); }

  // Takes folders until every tree is walked; the findings are merged in.
  void work() {
    {
      // Busy until it first looks at the queue.
      std::lock_guard lock(mutex_);
      if (done_) return;
      ++active_;
      ++busy_;
    }
    Found found;
    found.bytes.assign(jobs_, 0);
    std::vector<Pending> more;
    for (;;) {
      Pending next;
      {
        std::unique_lock lock(mutex_);
        if (!more.empty()) {
          for (auto& p : more) queue_.push_back(std::move(p));
          more.clear();
          changed_.notify_all();
        }
        --busy_;
        if (queue_.empty() && busy_ == 0) {
          done_ = true;
          changed_.notify_all();
        }
        changed_.wait(lock, [&] { return done_ || !queue_.empty(); });
        if (queue_.empty()) break;
        next = std::move(queue_.back());
        queue_.pop_back();
        ++busy_;
      }
      read_folder(next, found, more);
    }
    std::lock_guard lock(mutex_);
    for (std::size_t j = 0; j < jobs_; ++j) result_.bytes[j] += found.bytes[j];
    for (const auto& [id, first] : found.linked) note_linked(result_.linked, id, first.first, first.second);
    if (--active_ == 0) changed_.notify_all();
  }

  // Waits until the walk has ended and no walker still merges.
  Found finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ && active_ == 0; });
    return std::move(result_);
  }

  // Helpers that start once the walk has ended do nothing.
  void start(std::size_t helpers) {
    result_.bytes.assign(jobs_, 0);
    for (std::size_t i = 0; i < helpers; ++i)
      core::async::spawn_blocking([self = shared_from_this()] { self->helper(); }).detach();  // end with the walk
  }

 private:
  void helper() { work(); }

  void read_folder(const Pending& p, Found& found, std::vector<Pending>& more) {
    base::UniqueFd fd(p.parent
                          ? ::openat(p.parent->get(), p.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                          : ::open(p.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return;
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return;
    fd.release();  // the DIR owns it now: closedir closes it
    // Kept open (by the folders below it) until the last of them is opened.
    std::shared_ptr<const base::UniqueFd> self;
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      const unsigned char type = e->d_type;
      if (type == DT_LNK || type == DT_CHR || type == DT_BLK || type == DT_FIFO || type == DT_SOCK) continue;
      bool folder = type == DT_DIR;
      if (!folder) {
        struct statx sx {};
        if (::statx(dfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                    STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_NLINK | STATX_INO, &sx) != 0)
          continue;
        if (S_ISREG(sx.stx_mode)) add_file(found, sx, p.job);
        folder = S_ISDIR(sx.stx_mode);
      }
      if (folder) {
        // Each folder left for later holds its parent open: past a bound
        // (a deep tree with folders beside the way down holds one per
        // level), this walker takes the folder's tree alone instead.
        if (!self && held_.load() >= kMaxHeld) {
          if (base::UniqueFd sub(::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); sub)
            walk_alone(std::move(sub), found, p.job);
          continue;
        }
        if (!self) {
          const int kept = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
          if (kept < 0) continue;
          ++held_;
          self = std::shared_ptr<const base::UniqueFd>(new base::UniqueFd(kept), [this](const base::UniqueFd* fd) {
            delete fd;
            --held_;
          });
        }
        more.push_back({self, name, p.job});
      }
    }
    ::closedir(dir);
  }

  // Folders held open for those left for later, at most about so many.
  static constexpr std::size_t kMaxHeld = 256;
  std::atomic<std::size_t> held_{0};
  const std::size_t jobs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Pending> queue_;
  std::size_t busy_ = 0;
  std::size_t active_ = 0;
  bool done_ = false;
  Found result_;
};

}  // namespace

std::vector<std::uint64_t> tree_sizes(const std::vector<TreeJob>& jobs, std::size_t slots) {
  // Reads folders and waits for the helpers on the blocking pool.
  core::async::assert_blocking_allowed();
  std::vector<std::uint64_t> out(slots, 0);
  auto walk = std::make_shared<Walk>(jobs.size());
  Found tops;
  tops.bytes.assign(jobs.size(), 0);
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    fs::path path = jobs[j].path;
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_NLINK | STATX_INO,
                &sx) != 0)
      continue;
    if (S_ISLNK(sx.stx_mode)) {
      if (!jobs[j].follow_top) continue;
      char* real = ::realpath(path.c_str(), nullptr);
      if (!real) continue;
      path = real;
      std::free(real);
      if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
                  STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_NLINK | STATX_INO, &sx) != 0)
        continue;
    }
    if (S_ISREG(sx.stx_mode)) add_file(tops, sx, static_cast<std::uint32_t>(j));
    else if (S_ISDIR(sx.stx_mode)) walk->push_top({nullptr, path.string(), static_cast<std::uint32_t>(j)});
  }
  const std::size_t cores = core::cpu_count();
  walk->start(std::min(kMaxWalkers, cores) - 1);
  walk->work();
  Found found = walk->finish();
  for (const auto& [id, first] : tops.linked) note_linked(found.linked, id, first.first, first.second);
  for (std::size_t j = 0; j < jobs.size(); ++j) found.bytes[j] += tops.bytes[j];
  for (const auto& [id, first] : found.linked) found.bytes[first.first] += first.second;
  for (std::size_t j = 0; j < jobs.size(); ++j) out[jobs[j].slot] += found.bytes[j];
  return out;
}

}  // namespace varu::game
