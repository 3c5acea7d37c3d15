/*
 * Posts one usage batch as JSON and sorts the answer into accepted, refused or retry later. send()
 * hands over to post_usage_batch, which limits the request with a timer that cancels the token the
 * fetch watches. A 2xx status is accepted, 400 and 413 are refused with an excerpt of the reply,
 * and everything else, no answer included, is to be retried. The charset, decoding and cutting
 * helpers serve only that excerpt.
 */
#include "core/telemetry/http_sender.h"

#include <fmt/format.h>
#include <iconv.h>

#include "base/ascii.h"
#include "core/async/runtime.h"
#include "core/log.h"
#include "core/retry_after.h"
#include "core/security/text_rules.h"
#include "core/util/utf8.h"

namespace varu::core::telemetry {

namespace {

// `post_usage_batch`: the send operation itself.
SendOutcome post_usage_batch(const HttpUsageSender& sender, const std::string& body);

// The charset named in a Content-Type, lowercased; empty when none.
std::string charset_of(std::string_view content_type) {
  // Lowercasing first makes the search and the result independent of case: `text/plain;
  // Charset="ISO-8859-1"; x=1` gives `iso-8859-1`.
  const std::string lower = base::lower_ascii(content_type);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lower.substr(at + 8);
  // Cut at the next parameter before trimming, so that spaces and a quote in front of the ";" are
  // at the end and get removed.
  if (const auto end = value.find(';'); end != std::string::npos) value.resize(end);
  while (!value.empty() && (value.back() == ' ' || value.back() == '"')) value.pop_back();
  while (!value.empty() && (value.front() == ' ' || value.front() == '"')) value.erase(0, 1);
  return value;
}

// The body as UTF-8 text: bytes that don't decode become U+FFFD.
std::string decode_body(const std::string& body, const std::string& charset) {
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf8_lossy(body);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // A charset name iconv doesn't know falls back to reading the body as UTF-8.
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(body);
  std::string out;
  // iconv takes a non-const pointer for its input but doesn't write through it.
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char buf[4096];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    // Kept before the result is checked, since iconv may have converted part of the input before
    // it stopped.
    out.append(buf, static_cast<std::size_t>(o - buf));
    // E2BIG only means `buf` is full, so the loop goes on with an empty one. On other errors one
    // input byte is replaced and skipped, which keeps the loop moving; a sequence cut off at the
    // end of the body is handled the same way.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out.append("\xEF\xBF\xBD");  // an undecodable byte
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

// The first `n` characters of a UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t i = 0;
  // Steps by whole characters, so none is split: for "é€a" and n = 2 the cut falls after 2 + 3 = 5
  // bytes.
  for (std::size_t count = 0; i < text.size() && count < n; ++count) i += utf8_decode_at(text, i).length;
  return text.substr(0, i);
}

}  // namespace

std::optional<std::chrono::seconds> retry_after_seconds(std::string_view value) {
  auto n = retry_after_delay_seconds(value);
  if (!n) return std::nullopt;
  // Far beyond any useful wait; keeps the clock arithmetic in range.
  constexpr std::uint64_t kCap = 10ULL * 365 * 24 * 3600;
  // The cap, 315,360,000 seconds, is applied while the value is still unsigned, so a huge one
  // can't turn negative in the cast.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(*n, kCap)));
}

HttpUsageSender::HttpUsageSender(std::string url, HttpClient client, std::chrono::milliseconds time_limit)
    : url_(std::move(url)), client_(std::move(client)), time_limit_(time_limit) {}

SendOutcome HttpUsageSender::send(const std::string& body) { return post_usage_batch(*this, body); }

std::shared_ptr<HttpUsageSender> telemetry_url(HttpClient client, std::string_view api_base,
                                               std::chrono::milliseconds time_limit) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  // A base ending in "/v1//" gives "/v1/launcher/telemetry".
  return std::make_shared<HttpUsageSender>(fmt::format("{}/launcher/telemetry", api_base), std::move(client),
                                           time_limit);
}

namespace {

SendOutcome post_usage_batch(const HttpUsageSender& sender, const std::string& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = sender.url();
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body;

  async::CancelToken deadline;
  // The callback's copy of the token shares its state with `deadline`, so when it fires the fetch
  // sees the cancellation.
  auto timer = async::Runtime::current_or_global().after(sender.time_limit(), [deadline] { deadline.cancel(); });
  auto response = sender.client().fetch(request, &deadline);
  timer.cancel();

  if (!response) {
    // Only the timer cancels this token, so a cancelled fetch means the time limit passed and is
    // worded that way.
    const std::string text = response.error().kind == HttpFailureKind::Cancelled
                                 ? fmt::format("request to {} failed: no answer in time", sender.url())
                                 : response.error().to_error().to_string();
    log::debug("varu_core::telemetry", "usage data not sent: {}", text);
    return {SendOutcome::Kind::RetryLater, {}, std::nullopt};
  }
  const std::uint16_t status = response->status;
  if (status >= 200 && status <= 299) return {SendOutcome::Kind::Accepted, {}, std::nullopt};
  if (status == 400 || status == 413) {
    const std::string charset = charset_of(response->header("Content-Type").value_or(""));
    const std::string text = first_chars(decode_body(response->body, charset), 300);
    return {SendOutcome::Kind::Refused, fmt::format("HTTP {}: {}", status, text), std::nullopt};
  }
  if (status == 429) {
    // A Retry-After that is a date or otherwise unreadable gives an empty delay, the same outcome
    // as a 429 without the header.
    if (auto v = response->header("Retry-After")) return {SendOutcome::Kind::RetryLater, {}, retry_after_seconds(*v)};
  }
  return {SendOutcome::Kind::RetryLater, {}, std::nullopt};
}

}  // namespace

}  // namespace varu::core::telemetry
