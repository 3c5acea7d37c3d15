// The run-time side of the content index: the per-instance content lock
// that serialises every load-change-save of one `content.json`, and the
// listing of one content folder that every refresh starts from.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "content/util/file_names.h"
#include "core/async/mutex.h"
#include "core/error.h"

namespace varu::content {

struct ContentLockState {};

// A held content lock. The thread that took it counts it for as long as it
// is held, wherever it is dropped, so that the pack lock can check it is
// never taken inside a content lock (the pack lock is the outer one).
class ContentLockGuard {
 public:
  explicit ContentLockGuard(core::async::MutexGuard<ContentLockState> guard);
  ContentLockGuard(ContentLockGuard&&) noexcept = default;
  ContentLockGuard& operator=(ContentLockGuard&&) = delete;
  ~ContentLockGuard();

  bool owns_lock() const { return guard_.owns_lock(); }
  // Releases the lock now, on any thread.
  void unlock();

 private:
  core::async::MutexGuard<ContentLockState> guard_;
  std::shared_ptr<std::atomic<int>> taker_count_;  // none once moved from
};

// True while a content lock this thread took is held.
bool content_lock_taken_here();

// Waits until no one else holds the lock of this `content.json` path and
// gives its guard; dropping the guard (on any thread) releases it. Waiters
// are served in arrival order. Paths that differ only in repeated or
// trailing separators or inner "." parts share one lock. One async mutex per
// distinct path, made on first use and kept for the process's life. Blocks
// the calling thread; never fails. Not re-entrant: code holding a content
// lock must not start the game's prepare step or its security check, which
// take the instance's content lock themselves.
ContentLockGuard content_index_lock(const std::filesystem::path& index_path);

// One item of a content folder listing.
struct FolderItem {
  std::string name;  // on disk, ".disabled" included
  std::string key;   // "{folder}/{name}"
  std::filesystem::path path;
  std::uint64_t size = 0;      // 0 for a pack folder
  std::uint64_t mtime_ns = 0;  // 0 when unknown or before the epoch
  bool enabled = true;
  bool is_folder = false;
  bool operator==(const FolderItem&) const = default;
};

// Lists one content folder of the game folder, in directory order: a
// missing folder is empty; names that aren't UTF-8, start with ".", end in
// ".part", ".old" or ".tmp", or whose status can't be read (following links)
// are skipped; in "mods" only files whose name less ".disabled" ends in
// ".jar" (any case), elsewhere folders and ".zip" files. `Io` on the folder
// when it can't be opened or read.
core::Result<std::vector<FolderItem>> content_files_of_kind(const std::filesystem::path& game_dir,
                                                            ContentFolder folder);

struct SizeMtime {
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;  // 0 before the epoch
  bool operator==(const SizeMtime&) const = default;
};

// The size and modification time of `path`, following links; `Io` on the
// path when it can't be examined.
core::Result<SizeMtime> file_size_mtime(const std::filesystem::path& path);

}  // namespace varu::content
