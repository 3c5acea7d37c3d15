/*
 * Builds Modrinth URLs and sends requests with retries, rate limit waits, size caps and
 * cancellation. modrinth_send_raw is the central loop: it waits for the client's limiter, has
 * send_once make one attempt, and then returns, backs off or pauses according to the status.
 * modrinth_post_json goes through the same loop, with the body written out beforehand. Requests on
 * one client share its limiter, its clock and the retired flag, so a 429 or 410 met by one affects
 * the others.
 */
#include "content/modrinth/client.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stop_token>
#include <unordered_set>

#include "base/percent.h"
#include "core/async/wait.h"
#include "core/http/status_class.h"
#include "core/http/timeout.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/util/url_parts.h"

namespace varu::content {

namespace {

constexpr std::string_view kTarget = "varu_content::modrinth";
// Counts retries, not sends: the first attempt comes on top, so a request that keeps failing is
// sent four times.
constexpr std::uint32_t kMaxTries = 3;
constexpr std::uint32_t kMaxRateWaits = 3;
// Upper bound for a wait the server names; the jitter is added after it.
constexpr std::uint64_t kRateWaitCapSecs = 60;
constexpr std::uint64_t kRateWaitDefaultSecs = 10;
// The most one API request may take for its whole answer; a request past it
// fails as timed out and isn't tried again.
constexpr std::chrono::milliseconds kAnswerDeadline{30'000};

std::string trim_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Slashes at the end of the base are dropped first because each segment brings its own.
std::string append_segments(std::string url, std::initializer_list<std::string_view> segments) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  for (std::string_view s : segments) {
    url.push_back('/');
    // "." and ".." would be resolved away as dot segments and move the
    // request to another path; encoded, they stay one segment of their own.
    if (s == ".")
      url += "%2E";
    else if (s == "..")
      url += "%2E%2E";
    else
      url += base::percent_encode_segment(s);
  }
  return url;
}

std::string format_wait(MonoDuration d) { return fmt::format("{}s", std::chrono::duration<double>(d).count()); }

}  // namespace

// The caches get a raw pointer from clock_, so clock_ has to be declared before them in the class:
// members are built in declaration order, whatever the order here. Only the site base is trimmed
// at this point; modrinth_client_with_base passes a base URL that is trimmed already.
ModrinthClient::ModrinthClient(core::HttpClient http, std::string base_url, std::string site_base,
                               std::shared_ptr<core::async::Clock> clock)
    : http_(std::move(http)),
      base_url_(std::move(base_url)),
      site_base_(trim_slashes(site_base)),
      clock_(std::move(clock)),
      search_cache(clock_.get(), 64, std::chrono::seconds(60)),
      project_cache(clock_.get(), 512, std::chrono::seconds(600)),
      version_list_cache(clock_.get(), 128, std::chrono::seconds(600)),
      version_cache(clock_.get(), 1024, std::chrono::seconds(600)),
      author_cache(clock_.get(), 256, std::chrono::seconds(600)),
      limiter_(now()),
      jitter_source_(std::in_place, std::random_device{}()) {}

// Returns false when the wait was cancelled and true when it ran its length. Without a clock of
// its own the client waits in real time; with one, the wait follows that clock, which lets a test
// move it.
bool ModrinthClient::sleep(MonoDuration d, const Cancel& cancel) const {
  if (!clock_) return core::async::sleep_for(d, cancel).has_value();
  if (cancel && cancel->is_cancelled()) return false;
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  const core::async::BlockingScope blocked;
  // Without a cancel handle this is an empty token, which never reports a stop, so the wait then
  // ends by time alone.
  const std::stop_token stop = cancel ? cancel->stop_token() : std::stop_token();
  // Nothing but the deadline or a stop should end the wait, so the condition is never met.
  auto never = [] { return false; };
  clock_->wait_until(lock, woken, stop, clock_->read() + d, never);
  return !stop.stop_requested();
}

double ModrinthClient::jitter_fraction() {
  const std::uint64_t bits = jitter_source_.with([](std::mt19937_64& source) { return source(); });
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The largest
  // result is (2^53 - 1) / 2^53, so the fraction is at least 0 and stays below 1.
  return static_cast<double>(bits >> 11) / static_cast<double>(std::uint64_t{1} << 53);
}

// Ends the process on a bad URL instead of returning an error, so callers never get a null
// pointer.
std::shared_ptr<ModrinthClient> modrinth_client_new(core::HttpClient http, const core::Endpoints& endpoints) {
  auto client = modrinth_client_with_base(std::move(http), endpoints.url(core::Endpoint::ModrinthApi, "v2"),
                                          endpoints.base(core::Endpoint::ModrinthSite));
  if (!client) {
    // The table's values are checked URLs: this is a programming error.
    std::fprintf(stderr, "API_BASE is a valid URL: %s\n", client.error().to_string().c_str());
    std::abort();
  }
  return std::move(*client);
}

core::Result<std::shared_ptr<ModrinthClient>> modrinth_client_with_base(core::HttpClient http, std::string_view base,
                                                                        std::string site_base,
                                                                        std::shared_ptr<core::async::Clock> clock) {
  // The trimmed form is the one checked and stored, because endpoint_url_v3 cuts at the last
  // slash: with "/v2/" it would remove only the slash and build "/v2/v3". The error text quotes
  // the base as it was given.
  std::string trimmed = trim_slashes(base);
  auto parts = core::parse_url_parts(trimmed);
  if (!parts || parts->host.empty()) {
    const std::string reason = parts ? "no host" : parts.error();
    return core::fail(core::CoreError::invalid_input(fmt::format("Invalid Modrinth URL \"{}\" ({}).", base, reason)));
  }
  return std::make_shared<ModrinthClient>(std::move(http), std::move(trimmed), std::move(site_base),
                                          std::move(clock));
}

// Empties the caches only. The limiter's state and the retired flag stay, so a client switched off
// by a 410 remains off.
void modrinth_cache_reset(ModrinthClient& client) {
  client.search_cache.clear();
  client.project_cache.clear();
  client.version_list_cache.clear();
  client.version_cache.clear();
  client.author_cache.clear();
}

std::string endpoint_url(const ModrinthClient& client, std::initializer_list<std::string_view> segments) {
  return append_segments(client.base_url(), segments);
}

std::string endpoint_url_v3(const ModrinthClient& client, std::initializer_list<std::string_view> segments) {
  std::string base = client.base_url();
  const auto scheme_end = base.find("://");
  const auto slash = base.rfind('/');
  if (slash != std::string::npos && (scheme_end == std::string::npos || slash > scheme_end + 2))
    base.resize(slash);
  base += "/v3";
  return append_segments(std::move(base), segments);
}

std::string modrinth_query_append(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return url;
  const bool has_query = url.find('?') != std::string::npos;
  // True when the next pair needs no "&" before it: "x" and "x?" both give "x?b=2", while "x?a=1"
  // gives "x?a=1&b=2". Testing has_query first also keeps back() off an empty string.
  bool first = !has_query || url.back() == '?' || url.back() == '&';
  if (!has_query) url.push_back('?');
  for (const auto& [key, value] : pairs) {
    if (!first) url.push_back('&');
    first = false;
    url += base::form_encode(key, base::kUnreservedMarks);
    url.push_back('=');
    url += base::form_encode(value, base::kUnreservedMarks);
  }
  return url;
}

std::string json_string_array(const std::vector<std::string>& texts) {
  core::json::ordered_json array = core::json::ordered_json::array();
  for (const auto& t : texts) array.push_back(t);
  // Texts that aren't UTF-8 can't be written; they are sent replaced.
  auto out = core::json::write_compact(array, "Modrinth request");
  // The replace handler writes U+FFFD for invalid bytes where the default one would throw.
  return out ? std::move(*out) : array.dump(-1, ' ', false, core::json::ordered_json::error_handler_t::replace);
}

// Keeps the first of equal texts, in order: {"b", "", "a", "b"} becomes {"b", "a"}.
std::vector<std::string> unique_nonempty(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  // The views point into `texts`, which outlives the set; views into `out` could dangle when it
  // grows.
  std::unordered_set<std::string_view> seen;
  for (const auto& t : texts)
    if (!t.empty() && seen.insert(t).second) out.push_back(t);
  return out;
}

RequestBuilder plain_get() {
  return [](const std::string& url) {
    core::HttpRequest r;
    r.url = url;
    return r;
  };
}

// Doubles with each retry: with a base of one second, tries 1, 2 and 3 wait 1, 2 and 4 seconds.
// Zero counts as 1, and the exponent stops at 8, a factor of 256.
MonoDuration retry_backoff_delay(const ModrinthClient& client, std::uint32_t tries) {
  const std::uint32_t e = std::min<std::uint32_t>(tries == 0 ? 0 : tries - 1, 8);
  const auto base = client.retry_base_delay.count();
  const auto factor = MonoDuration::rep{1} << e;
  // Dividing the limit tests for overflow without causing it; a product too large becomes the
  // longest duration.
  if (base > std::numeric_limits<MonoDuration::rep>::max() / factor) return MonoDuration::max();
  return MonoDuration(base * factor);
}

MonoDuration retry_jitter(ModrinthClient& client, MonoDuration max) {
  const double secs = std::chrono::duration<double>(max).count() * client.jitter_fraction();
  return seconds_f(secs);
}

core::Result<ErrorBody> modrinth_error_body(std::string_view body) {
  namespace json = core::json;
  return json::read_document(body, "Modrinth error", [](const json::Value& v) -> json::Read<ErrorBody> {
    ErrorBody b;
    VARU_TRY_VOID(core::json::read_record(v, {.name = "ErrorBody"}, {
        core::json::field("error", b.error),
        core::json::field("description", b.description),
    }));
    return b;
  });
}

namespace {

core::CoreError modrinth_error_outdated() {
  return core::CoreError::area("modrinth_outdated", "Modrinth support needs a launcher update.");
}

core::CoreError modrinth_error_rate_limited(std::string url) {
  return core::CoreError::area("modrinth_rate_limited", "Modrinth is rate limiting us, try again in a minute.", {},
                               std::move(url));
}

core::CoreError modrinth_error_bad_request(std::string url, const ErrorBody& body) {
  return core::CoreError::area("modrinth_bad_request", "Modrinth didn't accept the request.", {},
                               fmt::format("{}: {} {}", url, body.error, body.description));
}

// One attempt's answer: the head, and the body when it was read.
struct Attempt {
  // Set by on_head. modrinth_send_raw reads the status through it, so an attempt returned as an
  // answer needs one.
  std::optional<core::HttpHead> head;
  std::string body;
  // When set, `body` is empty or cut short and must not be parsed.
  bool over_cap = false;
};

// Sends once. The body is read only for the statuses that use it (2xx and
// 400) and only up to `cap` bytes; past it the transfer is stopped.
std::expected<Attempt, core::HttpFailure> send_once(ModrinthClient& client, const core::HttpRequest& request,
                                                    std::size_t cap, std::size_t error_cap, const Cancel& cancel) {
  Attempt a;
  std::size_t limit = cap;
  auto on_head = [&](const core::HttpHead& head) {
    a.head = head;
    // Runs before the status is judged, so the limiter sees the headers of refusals too, a 429
    // among them.
    client.limiter().observe(client.now(), head.headers);
    const bool ok = core::is_success_status(head.status);
    // Returning false stops the transfer; for these statuses the caller needs only the head.
    if (!ok && head.status != 400) return false;
    limit = ok ? cap : error_cap;
    // A length announced above the limit is refused before any of the body is read.
    if (head.exact_length && *head.exact_length > limit) {
      a.over_cap = true;
      return false;
    }
    return true;
  };
  auto on_chunk = [&](std::string_view piece) {
    // Checked before appending, so the body never outgrows the limit: with 900 bytes held and a
    // limit of 1000, a piece of 200 stops the transfer, while one of 100 still fits.
    if (a.body.size() + piece.size() > limit) {
      a.over_cap = true;
      return false;
    }
    a.body.append(piece);
    return true;
  };
  auto r = client.http().stream(request, on_head, on_chunk, cancel ? &*cancel : nullptr);
  if (r) return a;
  // Our own stops are answers, not failures.
  if (r.error().kind == core::HttpFailureKind::Stopped && a.head) return a;
  // A refusal whose body broke off reads as one without a body.
  if (r.error().kind != core::HttpFailureKind::Cancelled && a.head && a.head->status == 400) {
    a.body.clear();
    return a;
  }
  // A 2xx answer whose body broke off ends here too, as a failure the caller may retry, so half a
  // body is never returned as a whole one.
  return std::unexpected(std::move(r).error());
}

std::string over_cap_text(const Attempt& a, std::size_t cap) {
  if (a.head && a.head->exact_length)
    return fmt::format("the answer of {} bytes is larger than the {} bytes this request reads", *a.head->exact_length,
                       cap);
  return fmt::format("the answer is larger than the {} bytes this request reads", cap);
}

}  // namespace

// Gives the body for a 2xx, an empty optional for a 404 and an error for the rest. The loop ends
// because retries and rate limit waits are each bounded, and they are counted apart: a 429 doesn't
// use up a try.
core::Result<std::optional<std::string>> modrinth_send_raw(ModrinthClient& client, const std::string& url,
                                                           const RequestBuilder& make_request, std::size_t max_body,
                                                           const Cancel& cancel) {
  std::uint32_t tries = 0;
  std::uint32_t waits = 0;
  const auto sleep = [&](MonoDuration d) -> core::Status {
    if (!client.sleep(d, cancel)) return core::fail(core::CoreError::cancelled());
    return {};
  };
  // Reads `tries` when called, so the count has to be raised before it.
  const auto backoff = [&]() { return sleep(retry_backoff_delay(client, tries)); };

  for (;;) {
    // Stands inside the loop so that it is asked again after each backoff or pause.
    if (client.api_retired()) return core::fail(modrinth_error_outdated());
    if (cancel && cancel->is_cancelled()) return core::fail(core::CoreError::cancelled());
    while (auto wait = client.limiter().acquire(client.now())) VARU_TRY_VOID(sleep(*wait));
    // A 410 seen by another request while this one waited ends it too.
    if (client.api_retired()) return core::fail(modrinth_error_outdated());

    core::HttpRequest request = make_request(url);
    // The whole answer within its deadline, unless the request sets its own.
    if (!request.timeout) request.timeout = kAnswerDeadline;
    // Refers into `request`, which is built anew for each attempt, so it is valid for this turn of
    // the loop only.
    const std::string& text = request.url;
    auto sent = send_once(client, request, max_body, answer_cap::kErrorBody, cancel);

    if (!sent) {
      const core::HttpFailure& f = sent.error();
      if (f.kind == core::HttpFailureKind::Cancelled) return core::fail(core::CoreError::cancelled());
      if (auto late = core::timed_out_error(f)) return core::fail(std::move(*late));
      // A request that couldn't be built would fail the same way again.
      const bool retryable = f.kind != core::HttpFailureKind::Build;
      if (retryable && tries < kMaxTries) {
        ++tries;
        if (f.body_started)
          core::log::debug(kTarget, "Modrinth body failed (try {}): {}", tries, f.text);
        else
          core::log::debug(kTarget, "Modrinth request failed (try {}): {}", tries, f.text);
        VARU_TRY_VOID(backoff());
        continue;
      }
      return core::fail(core::CoreError::network(text, std::nullopt, core::ErrorSource(f.text)));
    }

    const Attempt& a = *sent;
    const std::uint16_t status = a.head->status;
    if (core::is_success_status(status)) {
      if (a.over_cap) return core::fail(core::CoreError::json(text, over_cap_text(a, max_body)));
      // Moves through `sent` because `a` is const, and moving from it would copy the body.
      return std::optional<std::string>(std::move(sent->body));
    }
    switch (status) {
      case 400: {
        // Stays empty when the body was over the cap or can't be read; the call then still fails
        // as a bad request, only without the server's texts.
        ErrorBody body;
        if (!a.over_cap)
          if (auto parsed = modrinth_error_body(a.body)) body = std::move(*parsed);
        return core::fail(modrinth_error_bad_request(text, body));
      }
      case 404:
        return std::optional<std::string>();
      case 410:
        // From here on, calls on this client fail at the top of the loop without sending.
        client.set_api_retired();
        core::log::error(kTarget, "Modrinth retired this API version ({}): Modrinth is off until restart", text);
        return core::fail(modrinth_error_outdated());
      case 429: {
        // Three pauses are allowed; the fourth 429 of one call fails it.
        if (waits == kMaxRateWaits) return core::fail(modrinth_error_rate_limited(text));
        ++waits;
        auto secs = header_u64(a.head->headers, "x-ratelimit-reset");
        if (!secs) secs = header_u64(a.head->headers, "retry-after");
        // A header of 300 is cut to 60 seconds, one of 20 stays 20, and with neither header the
        // wait is 10. Up to half a second of jitter comes on top, so that waiting clients don't
        // all return at once.
        const std::uint64_t base = secs ? std::min(*secs, kRateWaitCapSecs) : kRateWaitDefaultSecs;
        const MonoDuration wait =
            std::chrono::seconds(base) + retry_jitter(client, std::chrono::milliseconds(500));
        core::log::warn(kTarget, "Modrinth rate limit hit, waiting {}", format_wait(wait));
        // The pause is put on the shared limiter instead of being slept here, so it can hold back
        // other requests too; this one meets it at acquire on the next turn.
        client.limiter().pause_for(client.now(), wait);
        continue;
      }
      default:
        break;
    }
    // Server errors share `tries` with transport failures: two of one kind and one of the other
    // use up the three retries. Other statuses, such as 403, fail at once.
    if (status >= 500 && status <= 599) {
      if (tries < kMaxTries) {
        ++tries;
        core::log::debug(kTarget, "Modrinth answered {} (try {})", status, tries);
        VARU_TRY_VOID(backoff());
        continue;
      }
    }
    return core::fail(core::CoreError::network(text, status));
  }
}

core::Result<std::optional<std::string>> modrinth_post_json(ModrinthClient& client, const std::string& url,
                                                            const core::json::ordered_json& body,
                                                            std::size_t max_body, const Cancel& cancel) {
  // Written once, before anything is sent, so a body that can't be written costs no request.
  auto bytes = core::json::write_compact(body, "Modrinth request");
  if (!bytes) return std::unexpected(std::move(bytes).error());
  const std::string payload = std::move(*bytes);
  // Holds `payload` by reference, which works because modrinth_send_raw finishes all its attempts
  // before this function returns. Each retry fills a new request from the same bytes.
  RequestBuilder post = [&payload](const std::string& u) {
    core::HttpRequest r;
    r.method = "POST";
    r.url = u;
    r.headers.push_back({"content-type", "application/json"});
    r.body = payload;
    return r;
  };
  return modrinth_send_raw(client, url, post, max_body, cancel);
}

}  // namespace varu::content
