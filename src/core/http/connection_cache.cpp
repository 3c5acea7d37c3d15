/*
 * Sets up libcurl share handles with one mutex per kind of data, so that transfers on different
 * threads can use one cache, and numbers clients from a process-wide counter.
 */
#include "core/http/connection_cache.h"

#include <atomic>

namespace varu::core::internal {

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<Share*>(self)->locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->locks[data].unlock(); }

}  // namespace

Share::~Share() {
  if (handle) curl_share_cleanup(handle);
}

std::optional<std::string> Share::init(std::initializer_list<curl_lock_data> kinds) {
  handle = curl_share_init();
  if (!handle) return std::string("the connection cache could not be created");
  curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &lock_share);
  curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &unlock_share);
  // Both lock callbacks get this pointer back, so the Share must keep its address while the handle
  // lives.
  curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
  for (curl_lock_data d : kinds) {
    CURLSHcode rc = curl_share_setopt(handle, CURLSHOPT_SHARE, d);
    if (rc != CURLSHE_OK) return std::string(curl_share_strerror(rc));
  }
  return std::nullopt;
}

std::uint64_t new_client_id() {
  static std::atomic<std::uint64_t> next{1};
  // Each caller needs only a distinct number, not an ordering with other memory, so relaxed is
  // enough.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace varu::core::internal
