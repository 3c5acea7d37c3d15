// The HTTP cache under `meta` and the cached GET every metadata fetch goes
// through.
//
// Each URL has one body file, `<cache_dir>/<host>/<stem>-<16 hex>.json`, and a
// side file beside it with ".meta" appended: the `CacheEntry` with the URL,
// the validators (ETag, Last-Modified) and when the body was fetched. A copy
// the caller's `Freshness` allows is used without a request; otherwise the
// request carries the validators so that an unchanged document costs a 304;
// when the server can't be reached (or answers 429 / 5xx) the cached copy is
// served with a warning. A failed cache write is logged, never an error.
//
// `get_cached` blocks (file reads, the request): call it off the worker
// pool's short work, e.g. on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/error.h"
#include "core/http/client.h"
#include "core/http/factories.h"

namespace varu::core {

struct CacheEntry {
  std::string url;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::uint64_t fetched_at = 0;  // Unix seconds
  bool operator==(const CacheEntry&) const = default;
};

// When a cached copy may be used without asking the server.
struct Freshness {
  enum class Kind { MaxAge, Forever, Revalidate };
  Kind kind = Kind::Revalidate;
  std::uint64_t max_age_secs = 0;

  static Freshness max_age(std::uint64_t secs) { return {Kind::MaxAge, secs}; }
  static Freshness forever() { return {Kind::Forever, 0}; }
  static Freshness revalidate() { return {Kind::Revalidate, 0}; }

  bool allows(const CacheEntry& entry, std::uint64_t now) const;
};

// The body file of `url` under `http.cache_dir`; touches no disk.
std::filesystem::path http_cache_path(const Http& http, std::string_view url);
std::filesystem::path http_cache_path(const std::filesystem::path& cache_dir, std::string_view url);
// The side file of a body file: ".meta" appended to its name.
std::filesystem::path cache_meta_path(const std::filesystem::path& cache_file);

// The side file's compact JSON, and its strict reading (nothing when unusable).
std::string cache_entry_json(const CacheEntry& entry);
std::optional<CacheEntry> parse_cache_entry(std::string_view text);
std::optional<CacheEntry> read_cache_entry(const std::filesystem::path& meta_path);
// Writes atomically; a failure is logged as a warning, never returned.
void write_cache_entry(const std::filesystem::path& meta_path, const CacheEntry& entry);

struct NotModified {};
struct FreshBody {
  std::string body;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};
using ConditionalOutcome = std::variant<NotModified, FreshBody>;

// GET with If-None-Match / If-Modified-Since from `entry` (when given).
Result<ConditionalOutcome> send_conditional(const HttpClient& client, std::string_view url,
                                            const CacheEntry* entry, const async::CancelToken* cancel = nullptr);

// The decode step: (URL, body) to the caller's value.
template <class T>
using Decode = std::function<Result<T>(std::string_view url, std::string_view body)>;

// The body bytes as they are; never fails.
Result<std::string> decode_raw(std::string_view url, std::string_view body);
// The body when it is exactly one JSON document (nesting at most 128) and
// trailing white space; `Json` {url} otherwise. The bytes are kept as sent.
Result<std::string> decode_json_text(std::string_view url, std::string_view body);
// The body as text; `InvalidData` {url, reason} when it is not UTF-8.
Result<std::string> decode_text(std::string_view url, std::string_view body);

namespace internal {
// The cached GET with the decode step type-erased: `decode` keeps the value.
Status get_cached_erased(const Http& http, std::string_view url, Freshness freshness,
                         const std::function<Status(std::string_view url, std::string_view body)>& decode,
                         const async::CancelToken* cancel);
}  // namespace internal

// The cached GET (see the top of this file).
template <class T>
Result<T> get_cached(const Http& http, std::string_view url, Freshness freshness, const Decode<T>& decode,
                     const async::CancelToken* cancel = nullptr) {
  std::optional<T> value;
  auto status = internal::get_cached_erased(
      http, url, freshness,
      [&](std::string_view u, std::string_view body) -> Status {
        auto v = decode(u, body);
        if (!v) return fail(std::move(v).error());
        value.emplace(std::move(*v));
        return {};
      },
      cancel);
  if (!status) return fail(std::move(status).error());
  return std::move(*value);
}

}  // namespace varu::core
