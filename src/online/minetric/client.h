// The one directory client: every Minetric request goes through `fetch`,
// which answers from the cache while the copy is fresh, paces requests,
// revalidates with entity tags, and serves the last good copy (marked
// stale) when a refresh fails, except after a 404 for a detail or history.
// Its clock can be given (tests): its calendar time for the copies' ages,
// its steady time for the pacing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/guarded.h"
#include "core/async/wait.h"
#include "core/command_error.h"
#include "core/error.h"
#include "core/http/client.h"
#include "online/minetric/cache.h"
#include "online/minetric/fetch_kind.h"
#include "online/minetric/pacing.h"

namespace varu::online {

inline constexpr std::size_t kMinetricBodyLimit = 4'194'304;
inline constexpr std::string_view kMinetricUserAgent = "VaruLauncher/0.3.0";

// What a fetch gives besides the record: when the copy was fetched, and the
// refresh failure when an older copy is served.
struct FetchedCopy {
  std::uint64_t fetched_ms = 0;
  std::optional<core::CoreError> stale;
};

// A directory answer as the commands send it.
template <class T>
struct MinetricAnswer {
  T data;
  std::string fetched_at;  // RFC 3339, milliseconds
  std::optional<core::CommandError> stale;
};

// `fetchedAt` of a copy: its time at millisecond precision; the year 10000
// and later as the epoch.
std::string minetric_fetched_at(std::uint64_t fetched_ms);

class MinetricClient {
 public:
  // Reads the body into the caller's record, or refuses it.
  using Decoder = std::function<core::Status(std::string_view body)>;

  // `base_url` loses its trailing "/"; the cache lives in
  // `cache_root`/minetric (made when first written).
  MinetricClient(std::string base_url, const std::filesystem::path& cache_root, core::HttpClient http,
                 std::shared_ptr<const core::async::Clock> clock = {});

  const std::string& base_url() const { return base_url_; }
  // Set once the directory refused a query with several tags; from then on
  // such queries ask for their first tag alone. Never cleared.
  std::atomic<bool> single_tag_only{false};
  // The most one request may take for its whole answer; past it the
  // request fails as timed out (a stale copy is served where there is one).
  std::chrono::milliseconds answer_deadline = std::chrono::seconds(30);
  MinetricCache& cache() { return cache_; }
  // The client's calendar time, Unix milliseconds.
  std::uint64_t now_ms() const;

  // One request of `kind` for `url` (complete, the cache key). A history
  // copy stays fresh for `history_fresh`. Blocking.
  core::Result<FetchedCopy> fetch(const std::string& url, FetchKind kind, bool refresh, const Decoder& decode,
                                  std::chrono::milliseconds history_fresh = std::chrono::milliseconds(0));

 private:
  core::Result<FetchedCopy> serve_stale(const std::optional<CachedBody>& copy, const std::string& url,
                                        core::CoreError error, const Decoder& decode);

  std::string base_url_;
  MinetricCache cache_;
  core::HttpClient http_;
  // The calling thread's clock when null.
  std::shared_ptr<const core::async::Clock> clock_;
  base::Guarded<MinetricPacer> pacing_;
};

// The answer of a fetch with the decoded record.
template <class T>
MinetricAnswer<T> minetric_answer(T data, const FetchedCopy& copy) {
  MinetricAnswer<T> out{std::move(data), minetric_fetched_at(copy.fetched_ms), std::nullopt};
  if (copy.stale) out.stale = core::command_error_from_core(*copy.stale);
  return out;
}

// A fetch whose decoder gives the caller's record: the answer carries the
// record of the copy it is about (fresh, renewed or stale). `decode` is
// (std::string_view body) -> core::Result<T>.
template <class T, class F>
core::Result<MinetricAnswer<T>> minetric_fetch(MinetricClient& client, const std::string& url, FetchKind kind,
                                               bool refresh, F&& decode,
                                               std::chrono::milliseconds history_fresh = std::chrono::milliseconds(0)) {
  std::optional<T> record;
  auto copy = client.fetch(
      url, kind, refresh,
      [&](std::string_view body) -> core::Status {
        auto decoded = decode(body);
        if (!decoded) return core::fail(std::move(decoded.error()));
        record = std::move(*decoded);
        return {};
      },
      history_fresh);
  if (!copy) return core::fail(std::move(copy.error()));
  return minetric_answer(std::move(*record), *copy);
}

// {"data", "fetchedAt", "stale"}, `stale` only when an older copy is served.
nlohmann::ordered_json write_minetric_answer(nlohmann::ordered_json data, std::string_view fetched_at,
                                             const std::optional<core::CommandError>& stale);

}  // namespace varu::online
