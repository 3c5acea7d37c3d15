#include "game/placed_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "core/async/blocking.h"
#include "core/async/chunks.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/sys.h"
#include "core/util/file_kind.h"
#include "core/util/fs.h"
namespace varu::game {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "varu placed files 1\n";

// What one file looked like.
struct Seen {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::uint32_t mtime_nsec = 0;
  std::uint64_t ino = 0;
  bool operator==(const Seen&) const = default;
};

// A regular file (symbolic links followed, as the download check follows
// them) as `statx` sees it, relative to an open folder.
std::optional<Seen> look_up(int dir, const char* name) {
  struct statx sx {};
  constexpr unsigned kWant = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO;
  if (::statx(dir, name, AT_STATX_SYNC_AS_STAT, kWant, &sx) != 0) return std::nullopt;
  if ((sx.stx_mask & kWant) != kWant || !S_ISREG(sx.stx_mode)) return std::nullopt;
  return Seen{sx.stx_size, sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec, sx.stx_ino};
}

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Opens folders one after another, each relative to its parent when the
// next one shares that parent (the store's object folders are hundreds of
// siblings), so most opens look up one name instead of a whole path.
class FolderOpener {
 public:
  FolderOpener() = default;
  FolderOpener(const FolderOpener&) = delete;
  FolderOpener& operator=(const FolderOpener&) = delete;

  // The open folder (O_PATH), none when it can't be opened; `next` is the
  // path of the folder opened after it, if any.
  base::UniqueFd open(std::string_view path, std::string_view next) {
    const std::string_view parent = parent_of(path);
    if (!parent_fd_ || parent != parent_) {
      parent_fd_.reset();
      parent_ = parent;
      if (!parent.empty() && !next.empty() && parent_of(next) == parent) parent_fd_ = open_path(AT_FDCWD, parent);
    }
    if (parent_fd_) return open_path(parent_fd_.get(), path.substr(parent.size() + 1));
    return open_path(AT_FDCWD, path.empty() ? std::string_view("/") : path);
  }

 private:
  base::UniqueFd open_path(int at, std::string_view path) {
    name_.assign(path);
    return base::UniqueFd(::openat(at, name_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }

  std::string name_;
  std::string_view parent_;
  base::UniqueFd parent_fd_;
};

// Calls `fn(folder, dir)` for folders [from, to), `dir` the folder opened
// (or -1); stops at the first call that gives false and gives false then.
template <class Folders, class F>
bool each_folder(Folders& folders, std::size_t from, std::size_t to, F&& fn) {
  FolderOpener opener;
  for (std::size_t i = from; i < to; ++i) {
    const base::UniqueFd dir = opener.open(folders[i].path, i + 1 < to ? folders[i + 1].path : std::string_view());
    const bool go_on = fn(folders[i], dir.get());
    if (!go_on) return false;
  }
  return true;
}

// The folders cut into runs of a few each (some sixty runs), for a thread
// per CPU, at least eight and at most sixteen: looking a file up is a system
// call of a few microseconds, so a warm check of thousands of files is
// bounded by how many threads make the calls, and at least eight keeps a
// machine with few CPUs from waiting on a cold disk one look-up at a time.
std::size_t most_helpers() {
  static const std::size_t helpers = std::clamp<std::size_t>(core::cpu_count(), 8, 16) - 1;
  return helpers;
}
std::size_t run_length(std::size_t folders) { return std::max<std::size_t>(4, folders / 64); }

// Runs of folders taken by whichever threads come: the one that made them,
// pool helpers, and the one that waits for their end, which so never waits
// for a helper the pool hasn't started.
class FolderRuns {
 public:
  explicit FolderRuns(std::size_t folders)
      : folders_(folders), length_(run_length(folders)), runs_((folders + length_ - 1) / length_) {}

  std::size_t helpers() const { return std::min(runs_ > 0 ? runs_ - 1 : 0, most_helpers()); }

  // Takes runs until none is left, calling `fn(from, to)` for each. A run
  // that throws still ends (so no one waits for it forever) and marks the
  // whole as failed.
  template <class F>
  void take(F&& fn) {
    for (;;) {
      const std::size_t run = next_.fetch_add(1);
      if (run >= runs_) return;
      try {
        fn(run * length_, std::min(run * length_ + length_, folders_));
      } catch (...) {
        failed_.store(true);
      }
      std::lock_guard lock(mutex_);
      if (++ended_ == runs_) all_ended_.notify_all();
    }
  }

  bool failed() const { return failed_.load(); }

  // Until every run has ended.
  void wait() {
    std::unique_lock lock(mutex_);
    all_ended_.wait(lock, [&] { return ended_ == runs_; });
  }

 private:
  const std::size_t folders_;
  const std::size_t length_;
  const std::size_t runs_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::condition_variable all_ended_;
  std::size_t ended_ = 0;  // under mutex_
};

// ---- the record's bytes ----

template <class T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
void put_text(std::string& out, std::string_view text) {
  put(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

struct Reader {
  std::string_view rest;
  bool ok = true;

  template <class T>
  T take() {
    T value{};
    if (rest.size() < sizeof value) {
      ok = false;
      return value;
    }
    std::memcpy(&value, rest.data(), sizeof value);
    rest.remove_prefix(sizeof value);
    return value;
  }
  std::string_view take_text() {
    const auto n = take<std::uint32_t>();
    if (!ok || rest.size() < n) {
      ok = false;
      return {};
    }
    std::string_view text = rest.substr(0, n);
    rest.remove_prefix(n);
    return text;
  }
};

// A whole file mapped for reading; an empty file maps to no bytes.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& path) {
    auto fd = core::open_regular_file(path);
    if (!fd) return;
    struct stat st {};
    if (::fstat(fd->get(), &st) == 0 && st.st_size >= 0) {
      size_ = static_cast<std::size_t>(st.st_size);
      if (size_ == 0) {
        ok_ = true;
      } else {
        void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd->get(), 0);
        if (at != MAP_FAILED) {
          data_ = static_cast<const char*>(at);
          ok_ = true;
        }
      }
    }
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }

  bool ok() const { return ok_; }
  std::string_view text() const { return data_ ? std::string_view(data_, size_) : std::string_view(); }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

// One folder of a record: its path and the bytes of its entries (each a
// name and how the file looked), read as the files are looked up.
struct RecordedFolder {
  std::string_view path;
  std::string_view entries;
  std::uint32_t count = 0;
  std::vector<std::string_view> differing;  // names, found by the look-up
};

struct RecordedEntry {
  std::string_view name;
  Seen seen;
};

RecordedEntry take_entry(Reader& in) {
  RecordedEntry e;
  e.name = in.take_text();
  e.seen.size = in.take<std::uint64_t>();
  e.seen.mtime_sec = in.take<std::int64_t>();
  e.seen.mtime_nsec = in.take<std::uint32_t>();
  e.seen.ino = in.take<std::uint64_t>();
  return e;
}

struct Record {
  std::string_view key;
  PlacedTotals totals;
  std::vector<RecordedFolder> folders;
};

std::optional<Record> parse(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return std::nullopt;
  Reader in{bytes.substr(kMagic.size())};
  Record r;
  r.key = in.take_text();
  r.totals.files = in.take<std::uint64_t>();
  r.totals.bytes = in.take<std::uint64_t>();
  r.totals.needs_asset_index = in.take<std::uint8_t>() != 0;
  const auto folders = in.take<std::uint32_t>();
  if (!in.ok || folders > in.rest.size()) return std::nullopt;
  r.folders.resize(folders);
  for (RecordedFolder& folder : r.folders) {
    folder.path = in.take_text();
    folder.count = in.take<std::uint32_t>();
    if (!in.ok || folder.count > in.rest.size()) return std::nullopt;
    const std::string_view entries = in.rest;
    for (std::uint32_t i = 0; i < folder.count && in.ok; ++i) {
      const std::string_view name = take_entry(in).name;
      if (name.empty() || name.find('/') != std::string_view::npos) in.ok = false;
    }
    if (!in.ok) return std::nullopt;
    folder.entries = entries.substr(0, entries.size() - in.rest.size());
  }
  if (!in.rest.empty()) return std::nullopt;
  return r;
}

// Finds the files of one folder that differ from the record.
bool look_up_folder(RecordedFolder& folder, int dir) {
  Reader in{folder.entries};
  std::string name;
  for (std::uint32_t i = 0; i < folder.count; ++i) {
    const RecordedEntry e = take_entry(in);
    name.assign(e.name);
    const auto found = dir >= 0 ? look_up(dir, name.c_str()) : std::nullopt;
    if (!found || !(*found == e.seen)) folder.differing.push_back(e.name);
  }
  return true;
}

}  // namespace

// The record mapped and read once, by the first thread to come (the pool
// job or the one that finishes the look-up), then its runs of folders.
struct PlacedLookupState {
  PlacedLookupState(fs::path path, bool helpers_spawned) : path(std::move(path)), helpers_spawned(helpers_spawned) {}

  const fs::path path;
  const bool helpers_spawned;  // with the look-up, before the record is read
  std::atomic<bool> claimed{false};
  std::mutex mutex;
  std::condition_variable read_cv;
  bool read = false;  // under mutex; what follows is set before it
  std::optional<MappedFile> bytes;
  std::optional<Record> record;
  std::optional<FolderRuns> runs;

  void read_record(const std::shared_ptr<PlacedLookupState>& self) {
    if (claimed.exchange(true)) {
      std::unique_lock lock(mutex);
      read_cv.wait(lock, [&] { return read; });
      return;
    }
    // Mapped rather than read: a record of thousands of files is some
    // hundreds of kilobytes, and this is on the warm re-install's path.
    // Whatever happens, the record ends up read (or as unreadable), so that
    // no one waits for it forever.
    try {
      bytes.emplace(path);
      if (bytes->ok()) record = parse(bytes->text());
      if (record) runs.emplace(record->folders.size());
    } catch (...) {
      runs.reset();
    }
    {
      std::lock_guard lock(mutex);
      read = true;
    }
    read_cv.notify_all();
    if (!runs || helpers_spawned) return;
    try {
      for (std::size_t i = 0; i < runs->helpers(); ++i)
        core::async::spawn_blocking([self] { self->take_runs(); }).detach();  // the runs' readers wait on the state
    } catch (...) {
      // Fewer helpers: the runs are taken all the same.
    }
  }

  void take_runs() {
    runs->take([&](std::size_t from, std::size_t to) { each_folder(record->folders, from, to, look_up_folder); });
  }
};

namespace {

std::optional<PlacedCheck> finish_lookup(const std::shared_ptr<PlacedLookupState>& state) {
  // Reads the record and files, and waits for the helpers on the blocking pool.
  core::async::assert_blocking_allowed();
  state->read_record(state);
  if (!state->runs) return std::nullopt;
  state->take_runs();
  state->runs->wait();
  if (state->runs->failed()) return std::nullopt;
  const Record& record = *state->record;
  PlacedCheck out{std::string(record.key), record.totals, {}};
  for (const RecordedFolder& folder : record.folders)
    for (const std::string_view name : folder.differing) out.differing.push_back(fmt::format("{}/{}", folder.path, name));
  return out;
}

// A folder of files to record, with how each looks now.
struct ListedFolder {
  struct Entry {
    std::string_view name;
    Seen seen;
  };
  std::string_view path;
  std::vector<Entry> entries;
};

}  // namespace

core::Status record_placed_files(const fs::path& record, std::string_view key, std::vector<std::string> paths,
                                 PlacedTotals totals) {
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // Folders in path order, each with its file names.
  std::vector<ListedFolder> folders;
  for (const std::string& path : paths) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
      return core::fail(core::CoreError::invalid_input("Not a file path: " + path));
    const std::string_view folder = std::string_view(path).substr(0, slash);
    if (folders.empty() || folders.back().path != folder) folders.push_back({folder, {}});
    folders.back().entries.push_back({std::string_view(path).substr(slash + 1), {}});
  }
  std::atomic<bool> ok{true};
  std::mutex mutex;
  std::string missing;  // the first file that couldn't be looked up
  auto look = [&](ListedFolder& folder, int dir) {
    std::string name;
    for (auto& e : folder.entries) {
      name.assign(e.name);
      auto found = dir >= 0 ? look_up(dir, name.c_str()) : std::nullopt;
      if (!found) {
        ok.store(false);
        std::lock_guard lock(mutex);
        if (missing.empty()) missing = std::string(folder.path) + "/" + name;
        return false;
      }
      e.seen = *found;
    }
    return ok.load(std::memory_order_relaxed);
  };
  core::async::for_each_chunk_bounded(folders.size(), run_length(folders.size()), most_helpers(),
                                      [&](std::size_t from, std::size_t to) { each_folder(folders, from, to, look); });
  if (!ok.load()) return core::fail(core::CoreError::io_other(record, "a placed file can't be looked up: " + missing));

  std::string out(kMagic);
  put_text(out, key);
  put(out, totals.files);
  put(out, totals.bytes);
  put(out, static_cast<std::uint8_t>(totals.needs_asset_index));
  put(out, static_cast<std::uint32_t>(folders.size()));
  for (const ListedFolder& folder : folders) {
    put_text(out, folder.path);
    put(out, static_cast<std::uint32_t>(folder.entries.size()));
    for (const auto& e : folder.entries) {
      put_text(out, e.name);
      put(out, e.seen.size);
      put(out, e.seen.mtime_sec);
      put(out, e.seen.mtime_nsec);
      put(out, e.seen.ino);
    }
  }
  return core::write_cache_file(record, std::string_view(out));
}

PlacedFilesLookup::PlacedFilesLookup(fs::path record)
    : state_(std::make_shared<PlacedLookupState>(std::move(record), true)) {
  // One job is queued here; it queues its helpers first thing, before the
  // record is read, so that a pool slow to start threads has the whole
  // plan's time to start them, and waking them costs the caller nothing.
  auto look = [](const std::shared_ptr<PlacedLookupState>& state) {
    state->read_record(state);
    if (state->runs) state->take_runs();
  };
  core::async::spawn_blocking([state = state_, look] {
    try {
      for (std::size_t i = 0; i < most_helpers(); ++i)
        core::async::spawn_blocking([state, look] { look(state); }).detach();  // lookups wait on the state
    } catch (...) {
      // Fewer helpers: the runs are taken all the same.
    }
    look(state);
  }).detach();  // lookups wait on the state
}

std::optional<PlacedCheck> PlacedFilesLookup::finish() { return finish_lookup(state_); }

std::optional<PlacedCheck> check_placed_files(const fs::path& record) {
  return finish_lookup(std::make_shared<PlacedLookupState>(record, false));
}

bool placed_record_exists(const fs::path& record) { return core::is_regular_file_followed(record); }

}  // namespace varu::game
