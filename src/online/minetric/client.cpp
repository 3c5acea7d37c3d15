/*
 * Answers directory requests by URL, from a cached copy when it is young enough and over HTTP
 * otherwise. A fetch reads the cache, asks the pacer, streams the answer under a size limit, then
 * sorts the outcome by status. Nearly every failure after the cache check ends in `serve_stale`,
 * which falls back to the cached body. The caller's decoder runs on whichever body is served, so
 * the caller's record matches the returned time.
 */
#include "online/minetric/client.h"

#include <nlohmann/json.hpp>

#include "core/http/timeout.h"
#include "core/log.h"
#include "core/util/time.h"

namespace varu::online {

namespace {

using core::async::Clock;
constexpr std::string_view kTarget = "varu_online::minetric";

std::uint64_t freshness_ms(FetchKind kind, std::chrono::milliseconds history) {
  switch (kind) {
    case FetchKind::List:
    case FetchKind::Detail: return 60'000;
    // A negative duration becomes 0 first; cast directly to unsigned it would turn into a huge age
    // limit and the copy would hardly ever expire.
    case FetchKind::History: return static_cast<std::uint64_t>(std::max<std::int64_t>(history.count(), 0));
    case FetchKind::Lookup: return 86'400'000;
  }
  // Zero is never fresh, because the caller tests `age < freshness`.
  return 0;
}

// Where `char` is signed, bytes above 0x7F are negative and fail the first comparison; where it is
// unsigned they fail the second.
bool visible_or_tab(std::string_view s) {
  for (char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

core::CoreError unknown_server() {
  return core::CoreError::area("minetric_unknown_server", "Minetric doesn't track this server.");
}

}  // namespace

std::string minetric_fetched_at(std::uint64_t fetched_ms) { return core::rfc3339_from_unix_ms(fetched_ms); }

nlohmann::ordered_json write_minetric_answer(nlohmann::ordered_json data, std::string_view fetched_at,
                                             const std::optional<core::CommandError>& stale) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["data"] = std::move(data);
  out["fetchedAt"] = std::string(fetched_at);
  if (stale) out["stale"] = core::command_error_json(*stale);
  return out;
}

MinetricClient::MinetricClient(std::string base_url, const std::filesystem::path& cache_root, core::HttpClient http,
                               std::shared_ptr<const core::async::Clock> clock)
    : base_url_(std::move(base_url)), cache_(cache_root / "minetric"), http_(std::move(http)), clock_(std::move(clock)) {
  while (base_url_.ends_with('/')) base_url_.pop_back();
}

std::uint64_t MinetricClient::now_ms() const {
  return core::unix_ms_at(clock_ ? clock_->wall() : core::async::Clock::current().wall());
}

core::Result<FetchedCopy> MinetricClient::serve_stale(const std::optional<CachedBody>& copy, const std::string& url,
                                                      core::CoreError error, const Decoder& decode) {
  // Decoding again is what fills the caller's record with the old body; an old body that no longer
  // decodes counts as no copy, and the error is returned.
  if (copy && copy->body && decode(*copy->body)) {
    core::log::info(kTarget, "serving Minetric's copy of {} from before: {}", url, error.to_string());
    return FetchedCopy{copy->fetched_ms, std::move(error)};
  }
  return core::fail(std::move(error));
}

core::Result<FetchedCopy> MinetricClient::fetch(const std::string& url, FetchKind kind, bool refresh,
                                                const Decoder& decode, std::chrono::milliseconds history_fresh) {
  const std::optional<CachedBody> cached = cache_.read(url);
  if (cached && cached->body && !refresh) {
    const std::uint64_t now = now_ms();
    // If the calendar was set back past the fetch time, the age is 0 rather than an unsigned
    // wraparound.
    const std::uint64_t age = now > cached->fetched_ms ? now - cached->fetched_ms : 0;
    if (age < freshness_ms(kind, history_fresh) && decode(*cached->body)) return FetchedCopy{cached->fetched_ms, {}};
  }

  const Clock::time_point asked_at = clock_ ? clock_->read() : Clock::now();
  // A returned wait means the request may not go out now, so nothing is sent.
  const std::optional<Clock::duration> wait =
      pacing_.with([&](MinetricPacer& pacing) { return minetric_rate_limit(pacing, kind, asked_at); });
  if (wait) return serve_stale(cached, url, minetric_rate_limited_error(*wait), decode);

  core::HttpRequest request;
  request.url = url;
  request.headers.push_back({"User-Agent", std::string(kMinetricUserAgent)});
  request.timeout = answer_deadline;
  if (cached && cached->etag) request.headers.push_back({"If-None-Match", *cached->etag});
  std::string body;
  bool too_large = false;
  std::optional<core::HttpHead> head;
  // Only a 2xx answer's body is read, and only up to the limit.
  auto sent = http_.stream(
      request,
      [&](const core::HttpHead& h) {
        head = h;
        // Returning false stops the stream, so a 304 or 500 arrives as a `Stopped` failure with
        // `head` set.
        return h.status >= 200 && h.status <= 299;
      },
      [&](std::string_view chunk) {
        // Tested before appending, so `body` never grows past the limit; an answer of exactly the
        // limit passes.
        if (body.size() + chunk.size() > kMinetricBodyLimit) {
          too_large = true;
          return false;
        }
        body.append(chunk);
        return true;
      });
  // This must precede the `Stopped` test below: the chunk callback's stop also leaves `head` set
  // and would pass for a skipped body.
  if (too_large) return serve_stale(cached, url, core::CoreError::invalid_data(url, "the answer is too large"), decode);
  const bool skipped_body = !sent && sent.error().kind == core::HttpFailureKind::Stopped && head;
  if ((!sent && !skipped_body) || !head) {
    if (!sent)
      if (auto late = core::timed_out_error(sent.error())) return serve_stale(cached, url, std::move(*late), decode);
    if (!sent && head) return serve_stale(cached, url, core::CoreError::network(url, head->status, core::ErrorSource{sent.error().text}), decode);
    return serve_stale(cached, url, sent ? core::CoreError::network(url) : sent.error().to_error(), decode);
  }

  const std::uint16_t status = head->status;
  if (status == 304) {
    // A 304 has no body, so the cached one is decoded and stored again under its old tag with the
    // current time.
    if (cached && cached->body && decode(*cached->body)) {
      const std::uint64_t now = now_ms();
      cache_.store(url, CachedBody{cached->etag, cached->body, now}, false);
      return FetchedCopy{now, {}};
    }
    return serve_stale(cached, url, core::CoreError::network(url, status), decode);
  }
  if (status == 404 && (kind == FetchKind::Detail || kind == FetchKind::History)) return core::fail(unknown_server());
  if (status == 429) {
    const auto wait = std::chrono::seconds(retry_after(*head));
    // Read again because the request itself may have taken a while; the block counts from the
    // refusal.
    const Clock::time_point refused_at = clock_ ? clock_->read() : Clock::now();
    pacing_.with([&](MinetricPacer& pacing) { minetric_block_until(pacing, wait, refused_at); });
    return serve_stale(cached, url, minetric_rate_limited_error(wait), decode);
  }
  if (status < 200 || status > 299) return serve_stale(cached, url, core::CoreError::network(url, status), decode);

  std::optional<std::string> etag;
  if (auto e = head->header("ETag"); e && visible_or_tab(*e)) etag = std::string(*e);
  // Decoding comes before the store, so a refused body never replaces the last good copy.
  if (auto decoded = decode(body); !decoded) return serve_stale(cached, url, std::move(decoded.error()), decode);
  const std::uint64_t now = now_ms();
  cache_.store(url, CachedBody{etag, std::make_shared<const std::string>(std::move(body)), now}, true);
  return FetchedCopy{now, {}};
}

}  // namespace varu::online
