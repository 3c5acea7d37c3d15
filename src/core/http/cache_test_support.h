// Test helper for the HTTP cache: a cached copy made stale by hand, so the
// next fetch must ask the server again (and one that can't reach it falls
// back to the copy).
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "core/http/cache.h"

namespace varu::core::testing {

// Sets the fetch time of the cached copy of `url` to the first second of
// the epoch; fails the test when there is no copy.
inline void age_cached_copy(const Http& http, std::string_view url) {
  const auto meta = cache_meta_path(http_cache_path(http, url));
  auto entry = read_cache_entry(meta);
  ASSERT_TRUE(entry) << url;
  entry->fetched_at = 1;
  write_cache_entry(meta, *entry);
}

}  // namespace varu::core::testing
