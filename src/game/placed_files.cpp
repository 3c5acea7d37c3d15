#include "game/placed_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/async/chunks.h"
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

struct Entry {
  std::string_view name;
  Seen seen;
  bool differs = false;  // set by the check
};

struct Folder {
  std::string_view path;
  std::vector<Entry> entries;
  bool any_differs = false;  // set by the check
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
  ~FolderOpener() {
    if (parent_fd_ >= 0) ::close(parent_fd_);
  }

  // The open folder (O_PATH), or -1; `next` is the path of the folder opened
  // after it, if any.
  int open(std::string_view path, std::string_view next) {
    const std::string_view parent = parent_of(path);
    if (parent_fd_ < 0 || parent != parent_) {
      if (parent_fd_ >= 0) ::close(parent_fd_);
      parent_fd_ = -1;
      parent_ = parent;
      if (!parent.empty() && !next.empty() && parent_of(next) == parent) parent_fd_ = open_path(AT_FDCWD, parent);
    }
    if (parent_fd_ >= 0) return open_path(parent_fd_, path.substr(parent.size() + 1));
    return open_path(AT_FDCWD, path.empty() ? std::string_view("/") : path);
  }

 private:
  int open_path(int at, std::string_view path) {
    name_.assign(path);
    return ::openat(at, name_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }

  std::string name_;
  std::string_view parent_;
  int parent_fd_ = -1;
};

// Runs `fn(folder, dir)` over every folder, `dir` the folder opened (or -1),
// in runs of a few folders on up to eight threads; true when every call
// returned true (the others may stop early once one fails).
template <class F>
bool all_folders(std::vector<Folder>& folders, F&& fn) {
  std::atomic<bool> ok{true};
  const std::size_t chunk = std::max<std::size_t>(4, folders.size() / 32);
  core::async::for_each_chunk_bounded(folders.size(), chunk, 7, [&](std::size_t from, std::size_t to) {
    FolderOpener opener;
    for (std::size_t i = from; i < to && ok.load(std::memory_order_relaxed); ++i) {
      const int dir = opener.open(folders[i].path, i + 1 < to ? folders[i + 1].path : std::string_view());
      const bool done = fn(folders[i], dir);
      if (dir >= 0) ::close(dir);
      if (!done) ok.store(false, std::memory_order_relaxed);
    }
  });
  return ok.load();
}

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

struct Record {
  std::string_view key;
  PlacedTotals totals;
  std::vector<Folder> folders;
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
  for (Folder& folder : r.folders) {
    folder.path = in.take_text();
    const auto count = in.take<std::uint32_t>();
    if (!in.ok || count > in.rest.size()) return std::nullopt;
    folder.entries.resize(count);
    for (Entry& e : folder.entries) {
      e.name = in.take_text();
      e.seen.size = in.take<std::uint64_t>();
      e.seen.mtime_sec = in.take<std::int64_t>();
      e.seen.mtime_nsec = in.take<std::uint32_t>();
      e.seen.ino = in.take<std::uint64_t>();
      if (e.name.empty() || e.name.find('/') != std::string_view::npos) in.ok = false;
    }
    if (!in.ok) return std::nullopt;
  }
  if (!in.rest.empty()) return std::nullopt;
  return r;
}

}  // namespace

core::Status record_placed_files(const fs::path& record, std::string_view key, std::vector<std::string> paths,
                                 PlacedTotals totals) {
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // Folders in path order, each with its file names.
  std::vector<Folder> folders;
  for (const std::string& path : paths) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
      return core::fail(core::CoreError::invalid_input("Not a file path: " + path));
    const std::string_view folder = std::string_view(path).substr(0, slash);
    if (folders.empty() || folders.back().path != folder) folders.push_back({folder, {}});
    folders.back().entries.push_back({std::string_view(path).substr(slash + 1), {}});
  }
  std::mutex mutex;
  std::string missing;  // the first file that couldn't be looked up
  const bool seen = all_folders(folders, [&](Folder& folder, int dir) {
    std::string name;
    for (Entry& e : folder.entries) {
      name.assign(e.name);
      auto found = dir >= 0 ? look_up(dir, name.c_str()) : std::nullopt;
      if (!found) {
        std::lock_guard lock(mutex);
        if (missing.empty()) missing = std::string(folder.path) + "/" + name;
        return false;
      }
      e.seen = *found;
    }
    return true;
  });
  if (!seen) return core::fail(core::CoreError::io_other(record, "a placed file can't be looked up: " + missing));

  std::string out(kMagic);
  put_text(out, key);
  put(out, totals.files);
  put(out, totals.bytes);
  put(out, static_cast<std::uint8_t>(totals.needs_asset_index));
  put(out, static_cast<std::uint32_t>(folders.size()));
  for (const Folder& folder : folders) {
    put_text(out, folder.path);
    put(out, static_cast<std::uint32_t>(folder.entries.size()));
    for (const Entry& e : folder.entries) {
      put_text(out, e.name);
      put(out, e.seen.size);
      put(out, e.seen.mtime_sec);
      put(out, e.seen.mtime_nsec);
      put(out, e.seen.ino);
    }
  }
  return core::write_atomic(record, std::string_view(out));
}

std::optional<PlacedCheck> check_placed_files(const fs::path& record) {
  auto bytes = core::read_whole_file(record);
  if (!bytes) return std::nullopt;
  auto parsed = parse(*bytes);
  if (!parsed) return std::nullopt;
  all_folders(parsed->folders, [](Folder& folder, int dir) {
    std::string name;
    for (Entry& e : folder.entries) {
      name.assign(e.name);
      auto found = dir >= 0 ? look_up(dir, name.c_str()) : std::nullopt;
      e.differs = !found || !(*found == e.seen);
      folder.any_differs = folder.any_differs || e.differs;
    }
    return true;
  });
  PlacedCheck out{std::string(parsed->key), parsed->totals, {}};
  for (const Folder& folder : parsed->folders) {
    if (!folder.any_differs) continue;
    for (const Entry& e : folder.entries)
      if (e.differs) out.differing.push_back(fmt::format("{}/{}", folder.path, e.name));
  }
  return out;
}

bool placed_record_exists(const fs::path& record) {
  struct stat st {};
  return ::stat(record.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace varu::game
