// The directory client's own cache: answers by request URL in memory (at
// most 128, the oldest fetch evicted) and as files under the data folder's
// cache/minetric, a body file "{stem}.json" and a side file
// "{stem}.json.meta" ({"url","etag","fetchedMs"}, compact) per URL, the stem
// being the first 16 hex digits of the URL's SHA-1. A copy whose side file
// is damaged or names another URL counts as absent; nothing here fails.
// Every 32nd body written starts a prune that keeps the 256 newest body
// files, on a blocking job nobody waits for but the cache's end.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/thread_annotations.h"
#include "core/async/task_set.h"

namespace varu::online {

struct CachedBody {
  std::optional<std::string> etag;  // as received
  std::shared_ptr<const std::string> body;
  std::uint64_t fetched_ms = 0;  // wall clock, Unix milliseconds
};

inline constexpr std::size_t kMinetricMemoryEntries = 128;
inline constexpr std::size_t kMinetricFilesKept = 256;

class MinetricCache {
 public:
  explicit MinetricCache(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // Waits for the prunes under way: each is one pass over the folder.
  ~MinetricCache();
  MinetricCache(const MinetricCache&) = delete;
  MinetricCache& operator=(const MinetricCache&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // The body file of a URL.
  std::filesystem::path path(const std::string& url) const;

  // The copy of `url`: memory first, else the two files (then remembered).
  // Blocking when it reads files.
  std::optional<CachedBody> read(const std::string& url);
  // Remembers the copy, then (with `write_body`) writes the body file and,
  // after it, the side file; failures are logged. Blocking.
  void store(const std::string& url, const CachedBody& copy, bool write_body);
  void memory_insert(const std::string& url, const CachedBody& copy);

  std::size_t memory_size() const;
  std::uint64_t writes() const { return writes_.load(); }

 private:
  std::filesystem::path dir_;
  mutable base::Mutex memory_mutex_;
  std::unordered_map<std::string, CachedBody> memory_ VARU_GUARDED_BY(memory_mutex_);
  std::atomic<std::uint64_t> writes_{0};
  core::async::TaskSet<void> prunes_;
};

// Keeps the `keep` newest "*.json" files of `dir` (by modification time)
// and deletes the others with their side files. Errors are ignored.
void minetric_cache_prune(const std::filesystem::path& dir, std::size_t keep);

}  // namespace varu::online
