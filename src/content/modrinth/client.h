// The Modrinth client: the one road to the Modrinth API of a process. It
// builds request URLs on the API base, paces every request through one
// limiter, retries failures with backoff, maps Modrinth's answers to the
// system's errors and keeps fetched answers in memory (search pages for a
// minute, everything else for ten minutes).
//
// One client per process (the application keeps it in its managed state),
// shared by reference: one limiter, one set of caches, one retired flag.
// Records handed out of the caches are shared and read-only; a caller that
// keeps or changes one copies it.
//
// Every operation blocks its thread while it waits or sends (run it on the
// runtime's pools) and takes an optional token that ends its waits and its
// transfer with `Cancelled`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "content/modrinth/limiter.h"
#include "content/modrinth/records.h"
#include "content/modrinth/search_types.h"
#include "content/modrinth/ttl_cache.h"
#include "core/async/cancel_token.h"
#include "core/async/clock.h"
#include "core/endpoints.h"
#include "core/error.h"
#include "core/http/client.h"

namespace varu::content {

using Cancel = std::optional<core::async::CancelToken>;

// Who publishes a project, with a link to their page on the Modrinth website.
struct ProjectAuthor {
  std::string name;
  std::string url;
  bool operator==(const ProjectAuthor&) const = default;
};

using SharedProject = std::shared_ptr<const Project>;
using SharedVersion = std::shared_ptr<const Version>;
using SharedVersionList = std::shared_ptr<const std::vector<Version>>;

// The largest answer each endpoint reads; a bigger one is a decoding failure
// (not retried) that names its size. Set well above the largest real
// answers: whole version lists of big projects, 500 versions with their
// changelogs by hash, 100 projects with their bodies.
namespace answer_cap {
inline constexpr std::size_t kMiB = 1024 * 1024;
inline constexpr std::size_t kSearch = 8 * kMiB;
inline constexpr std::size_t kProject = 16 * kMiB;
inline constexpr std::size_t kProjects = 64 * kMiB;
inline constexpr std::size_t kVersion = 8 * kMiB;
inline constexpr std::size_t kVersions = 64 * kMiB;
inline constexpr std::size_t kProjectVersions = 64 * kMiB;
inline constexpr std::size_t kVersionFiles = 64 * kMiB;
inline constexpr std::size_t kMembers = 4 * kMiB;
inline constexpr std::size_t kOrganization = 8 * kMiB;
inline constexpr std::size_t kErrorBody = 64 * 1024;
}  // namespace answer_cap

struct ModrinthOptions {
  // The API root: the client works on its path segment "v2" (and "v3").
  std::string api_root;
  // The website, for links to organization and user pages.
  std::string site_base;
  // The clock the limiter, the caches and the waits use (the calling
  // thread's, `core::async::Clock::current()`, when null).
  std::shared_ptr<core::async::Clock> clock;
};

class ModrinthClient {
 public:
  // Use `modrinth_client_new` / `modrinth_client_with_base`.
  ModrinthClient(core::HttpClient http, std::string base_url, std::string site_base,
                 std::shared_ptr<core::async::Clock> clock);
  ModrinthClient(const ModrinthClient&) = delete;
  ModrinthClient& operator=(const ModrinthClient&) = delete;

  const std::string& base_url() const { return base_url_; }  // ".../v2", no trailing "/"
  const std::string& site_base() const { return site_base_; }
  // The time on the client's clock.
  MonoInstant now() const { return clock_ ? clock_->read() : core::async::Clock::now(); }
  // Sleeps `d` on the client's clock; false when `cancel` stopped it first.
  bool sleep(MonoDuration d, const Cancel& cancel) const;
  const core::HttpClient& http() const { return http_; }
  Limiter& limiter() { return limiter_; }
  bool api_retired() const { return api_retired_.load(); }
  void set_api_retired() { api_retired_.store(true); }

  MonoDuration retry_base_delay = std::chrono::seconds(1);

  // A pseudo-random fraction in [0, 1) (53 bits).
  double jitter_fraction();

 private:
  core::HttpClient http_;
  std::string base_url_;
  std::string site_base_;
  std::shared_ptr<core::async::Clock> clock_;

 public:
  TtlCache<SearchPage> search_cache;
  TtlCache<SharedProject> project_cache;
  TtlCache<SharedVersionList> version_list_cache;
  TtlCache<SharedVersion> version_cache;
  TtlCache<ProjectAuthor> author_cache;

 private:
  Limiter limiter_;
  std::atomic<bool> api_retired_{false};
  base::Guarded<std::mt19937_64> jitter_source_;
};

// A client on the endpoints table's Modrinth API root (its "v2") and
// website.
std::shared_ptr<ModrinthClient> modrinth_client_new(core::HttpClient http,
                                                    const core::Endpoints& endpoints = core::Endpoints::process());
// A client on `base` (trailing "/" removed), the API v2 base itself. A text
// that is no URL is `InvalidInput` "Invalid Modrinth URL "{}" ({}).".
core::Result<std::shared_ptr<ModrinthClient>> modrinth_client_with_base(
    core::HttpClient http, std::string_view base, std::string site_base = "https://modrinth.com",
    std::shared_ptr<core::async::Clock> clock = nullptr);

// Empties the five caches, one after the other.
void modrinth_cache_reset(ModrinthClient& client);

// ---- URLs ----

// The base followed by each segment as one percent-encoded path segment.
std::string endpoint_url(const ModrinthClient& client, std::initializer_list<std::string_view> segments);
// The same on the API v3 (the base's last segment replaced by "v3").
std::string endpoint_url_v3(const ModrinthClient& client, std::initializer_list<std::string_view> segments);
// Appends the pairs in order, form-encoded, after any query already there.
std::string modrinth_query_append(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs);
// A compact JSON array of the texts: ["a","b"].
std::string json_string_array(const std::vector<std::string>& texts);

// Each distinct non-empty text once, in the order of first occurrence
// (compared byte for byte).
std::vector<std::string> unique_nonempty(const std::vector<std::string>& texts);

// ---- the request pipeline ----

// Builds one attempt's request for a URL; called again for every attempt.
using RequestBuilder = std::function<core::HttpRequest(const std::string& url)>;
// A plain GET.
RequestBuilder plain_get();

// One request's run: the body of a 2xx answer, nothing for a 404, or the
// error. Paces through the limiter, retries transport, body and 5xx failures
// (3 times, 1/2/4 s), waits out 429s (3 times), marks the client retired on
// a 410 and refuses every later request.
core::Result<std::optional<std::string>> modrinth_send_raw(ModrinthClient& client, const std::string& url,
                                                           const RequestBuilder& make_request, std::size_t max_body,
                                                           const Cancel& cancel = {});

// The pipeline with the body decoded (`decode(body, url)`; a decoding
// failure is not retried): the record, nothing for a 404, or the error.
template <class Decode>
auto modrinth_send(ModrinthClient& client, const std::string& url, const RequestBuilder& make_request,
                   std::size_t max_body, Decode&& decode, const Cancel& cancel = {})
    -> core::Result<std::optional<typename std::invoke_result_t<Decode&, std::string_view,
                                                                 std::string_view>::value_type>> {
  using T = typename std::invoke_result_t<Decode&, std::string_view, std::string_view>::value_type;
  auto body = modrinth_send_raw(client, url, make_request, max_body, cancel);
  if (!body) return std::unexpected(std::move(body).error());
  if (!*body) return std::optional<T>();
  auto decoded = decode(std::string_view(**body), std::string_view(url));
  if (!decoded) return std::unexpected(std::move(decoded).error());
  return std::optional<T>(std::move(*decoded));
}

// The pipeline with a POST of `body` written once as compact JSON, sent
// with "content-type: application/json". A body that can't be written is
// `Json` {"Modrinth request"} and nothing is sent.
core::Result<std::optional<std::string>> modrinth_post_json(ModrinthClient& client, const std::string& url,
                                                            const core::json::ordered_json& body,
                                                            std::size_t max_body, const Cancel& cancel = {});

// ---- pieces of the pipeline ----

// `retry_base_delay` × 2^min(tries − 1, 8) (0 tries count as 1), saturating.
MonoDuration retry_backoff_delay(const ModrinthClient& client, std::uint32_t tries);
// `max` × a pseudo-random fraction in [0, 1).
MonoDuration retry_jitter(ModrinthClient& client, MonoDuration max);

struct ErrorBody {
  std::string error;
  std::string description;
};
core::Result<ErrorBody> modrinth_error_body(std::string_view body);

}  // namespace varu::content
