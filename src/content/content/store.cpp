/*
 * Serialises work on each content.json and lists content folders. content_index_lock turns a path
 * into a key, finds that key's mutex in a process-wide registry and wraps the held mutex in a
 * guard; the guard keeps a per-thread count that content_lock_taken_here reads. The listing and
 * file_size_mtime convert times with the same helper, so their results can be compared.
 */
#include "content/content/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>

#include "base/ascii_affix.h"
#include "base/guarded.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

using LockMutex = core::async::Mutex<ContentLockState>;

// The content locks this thread took that are still held.
const std::shared_ptr<std::atomic<int>>& taken_by_this_thread() {
  // Shared with the guards, so the count outlives its thread if a guard is dropped later
  // elsewhere; atomic because that drop may happen on another thread.
  thread_local const auto count = std::make_shared<std::atomic<int>>(0);
  return count;
}

// The path's text with empty and inner "." parts dropped, so spellings of
// one path meet in one key.
std::string lock_key(const fs::path& path) {
  // Works on the text alone: ".." parts and symbolic links stay as written. "/d//i1/./c.json"
  // becomes "/d/i1/c.json".
  const std::string& text = path.native();
  std::string out;
  if (text.starts_with('/')) out = "/";
  std::size_t at = 0;
  bool first = true;
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + at, end - at);
    // A leading "." of a relative path is kept, so "./a/./b/" gives "./a/b", a different key from
    // "a/b".
    if (!part.empty() && (part != "." || (first && !text.starts_with('/')))) {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    if (!part.empty()) first = false;
    at = end + 1;
  }
  return out;
}

bool never_content(std::string_view name) {
  return name.starts_with('.') || (name.size() > 4 && name.ends_with(".part")) ||
         (name.size() >= 4 && (name.ends_with(".old") || name.ends_with(".tmp")));
}

std::uint64_t mtime_ns_of(const struct stat& st) {
  // A negative second count would wrap to a huge unsigned number, so it becomes 0.
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

// Must run on the thread that took the lock, since the count is looked up here.
ContentLockGuard::ContentLockGuard(core::async::MutexGuard<ContentLockState> guard)
    : guard_(std::move(guard)), taker_count_(taken_by_this_thread()) {
  taker_count_->fetch_add(1, std::memory_order_relaxed);
}

ContentLockGuard::~ContentLockGuard() {
  // A moved-from guard has no count, so a lock passed along is counted down once.
  if (taker_count_) taker_count_->fetch_sub(1, std::memory_order_relaxed);
}

void ContentLockGuard::unlock() {
  guard_.unlock();
  if (taker_count_) taker_count_->fetch_sub(1, std::memory_order_relaxed);
  // Keeps the destructor from counting down a second time.
  taker_count_.reset();
}

bool content_lock_taken_here() { return taken_by_this_thread()->load(std::memory_order_relaxed) > 0; }

ContentLockGuard content_index_lock(const fs::path& index_path) {
  static auto* registry = new base::Guarded<std::map<std::string, std::shared_ptr<LockMutex>>>();
  std::shared_ptr<LockMutex> mutex = registry->with([&](auto& locks) {
    auto& slot = locks[lock_key(index_path)];
    if (!slot) slot = std::make_shared<LockMutex>();
    return slot;
  });
  // The wait happens outside the registry's own lock, so waiting for one path doesn't hold up
  // callers with another.
  for (;;) {
    auto guard = mutex->lock(core::async::Until::forever());
    if (guard) return ContentLockGuard(std::move(*guard));
  }
}

core::Result<std::vector<FolderItem>> content_files_of_kind(const fs::path& game_dir, ContentFolder folder) {
  const std::string_view folder_name = content_folder_name(folder);
  const fs::path dir = game_dir / folder_name;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::vector<FolderItem>{};
    return core::fail(core::CoreError::io_errno(dir, errno));
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  const int dir_fd = ::dirfd(d);
  const bool mods = folder == ContentFolder::Mods;
  std::vector<FolderItem> items;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) {
      if (errno != 0) return core::fail(core::CoreError::io_errno(dir, errno));
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !core::utf8_valid(name) || never_content(name)) continue;
    struct stat st;
    // Flag 0 follows links, so a dangling link fails here and is skipped, as is a file deleted
    // since it was read.
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0) continue;
    const std::string_view base = without_disabled_suffix(name);
    const bool is_folder = S_ISDIR(st.st_mode);
    if (is_folder) {
      if (mods) continue;
    } else if (base.size() <= 3 || !base::ends_with_ignoring_ascii_case(base, mods ? ".jar" : ".zip")) {
      continue;
    }
    FolderItem item;
    item.name = std::string(name);
    item.key = content_index_key(folder, name);
    item.path = dir / name;
    item.size = is_folder ? 0 : static_cast<std::uint64_t>(st.st_size);
    item.mtime_ns = mtime_ns_of(st);
    // Applies to pack folders too: one named "Pack.disabled" is turned off.
    item.enabled = !(name.size() >= kDisabledSuffix.size() && name.ends_with(kDisabledSuffix));
    item.is_folder = is_folder;
    items.push_back(std::move(item));
  }
  return items;
}

core::Result<SizeMtime> file_size_mtime(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return core::fail(core::CoreError::io_errno(path, errno));
  return SizeMtime{.size = static_cast<std::uint64_t>(st.st_size), .mtime_ns = mtime_ns_of(st)};
}

}  // namespace varu::content
