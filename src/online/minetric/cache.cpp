/*
 * Answers lookups by URL from a mutex-guarded map and, on a miss, from a body file and its side
 * file, which are then copied into the map. A store goes the other way: map first, then body, then
 * side file. The mutex covers the map alone and is never held across file work. Pruning sees just
 * the folder, not the map, so a copy may outlive its files in memory.
 */
#include "online/minetric/cache.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/runtime.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/hash.h"

namespace varu::online {

namespace {

namespace fs = std::filesystem;
namespace json = core::json;

constexpr std::string_view kTarget = "varu_online::minetric";

struct Meta {
  std::string url;
  std::optional<std::string> etag;
  std::uint64_t fetched_ms = 0;
};

// One table serves both directions: a mutable Meta is filled by read_meta, a const one is written
// by meta_text. The row order is the key order in the side file.
template <class Self>
json::FieldsFor<Self> meta_fields(Self& m) {
  namespace rows = json::rows;
  return {rows::required("url", m.url), rows::field("etag", m.etag), rows::required("fetchedMs", m.fetched_ms)};
}

std::optional<Meta> read_meta(std::string_view text) {
  auto meta = json::read_document(text, "Minetric cache meta", [](const json::Value& v) -> json::Read<Meta> {
    Meta m;
    VARU_TRY_VOID(meta_fields(m).read(v, {.name = "Meta", .positional = false}));
    return m;
  });
  // Every parse or field error becomes "no copy", so a damaged side file reads as a miss.
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

std::string meta_text(const std::string& url, const CachedBody& copy) {
  const Meta meta{url, copy.etag, copy.fetched_ms};
  return meta_fields(meta).write().dump();
}

fs::path side_file(const fs::path& body) { return fs::path(body.string() + ".meta"); }

}  // namespace

fs::path MinetricCache::path(const std::string& url) const {
  return dir_ / (core::sha1_hex(url).substr(0, 16) + ".json");
}

std::size_t MinetricCache::memory_size() const {
  base::MutexLock lock(memory_mutex_);
  return memory_.size();
}

void MinetricCache::memory_insert(const std::string& url, const CachedBody& copy) {
  base::MutexLock lock(memory_mutex_);
  // Replacing a known URL doesn't grow the map, so only a new one evicts. The map is full here, so
  // min_element finds a real entry to erase.
  if (memory_.size() >= kMinetricMemoryEntries && !memory_.contains(url)) {
    auto oldest = std::min_element(memory_.begin(), memory_.end(), [](const auto& a, const auto& b) {
      return a.second.fetched_ms < b.second.fetched_ms;
    });
    memory_.erase(oldest);
  }
  memory_[url] = copy;
}

std::optional<CachedBody> MinetricCache::read(const std::string& url) {
  {
    // The scope releases the lock before the blocking reads; memory_insert below takes the same
    // mutex.
    base::MutexLock lock(memory_mutex_);
    if (auto it = memory_.find(url); it != memory_.end()) return it->second;
  }
  const fs::path body_path = path(url);
  auto meta_bytes = core::read_file_if_present(side_file(body_path));
  if (!meta_bytes || !*meta_bytes) return std::nullopt;
  auto meta = read_meta(**meta_bytes);
  // The file name holds only part of the hash, so two URLs could share it; the stored URL decides.
  if (!meta || meta->url != url) return std::nullopt;
  auto body = core::read_file_if_present(body_path);
  if (!body || !*body) return std::nullopt;
  CachedBody copy{meta->etag, std::make_shared<const std::string>(std::move(**body)), meta->fetched_ms};
  memory_insert(url, copy);
  return copy;
}

MinetricCache::~MinetricCache() { prunes_.join_all(core::async::Until::forever()); }

void MinetricCache::store(const std::string& url, const CachedBody& copy, bool write_body) {
  memory_insert(url, copy);
  const fs::path body_path = path(url);
  if (write_body) {
    // A null body is written as an empty file. After a failure the old side file stays, so the new
    // etag is not paired with a body that wasn't replaced.
    if (auto written = core::write_atomic(body_path, copy.body ? *copy.body : std::string()); !written) {
      core::log::warn(kTarget, "couldn't cache {}: {}", url, written.error().to_string());
      return;
    }
    // fetch_add returns the count before this write: 31 on the 32nd, 63 on the 64th. The job gets
    // its own copy of the folder path.
    if (writes_.fetch_add(1) % 32 == 31) {
      prunes_.reap_finished();
      prunes_.spawn_blocking([dir = dir_] { minetric_cache_prune(dir, kMinetricFilesKept); });
    }
  }
  if (auto written = core::write_atomic(side_file(body_path), meta_text(url, copy)); !written)
    core::log::warn(kTarget, "couldn't cache {}: {}", url, written.error().to_string());
}

void minetric_cache_prune(const fs::path& dir, std::size_t keep) {
  std::vector<std::pair<fs::file_time_type, fs::path>> bodies;
  for (const auto& entry : core::list_folder(dir).entries) {
    const std::string name = entry.path().filename().string();
    const auto dot = name.rfind('.');
    // "x.json.meta" ends in "meta" and is skipped here; side files go only with their bodies.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    std::error_code time_ec;
    const auto mtime = entry.last_write_time(time_ec);
    if (time_ec) continue;
    bodies.emplace_back(mtime, entry.path());
  }
  if (bodies.size() <= keep) return;
  std::sort(bodies.begin(), bodies.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Newest come first, so with 257 bodies and keep 256 only index 256, the oldest, goes.
  for (std::size_t i = keep; i < bodies.size(); ++i) {
    std::error_code ignored;
    // The side file goes first: left without its body, it would not be found by a later prune.
    fs::remove(side_file(bodies[i].second), ignored);
    fs::remove(bodies[i].second, ignored);
  }
}

}  // namespace varu::online
