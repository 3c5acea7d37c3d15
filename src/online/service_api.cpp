/*
 * Sends one request to the service and gathers the answer in memory, under a time limit and a size
 * limit. The overload with separate arguments only packs them into a ServiceRequest; the other
 * does the work, streaming the body in and then sorting failures into too large, timed out or
 * network. An HTTP error status is still an answer, left for the caller to judge.
 */
#include "online/service_api.h"

#include "auth/secret_text.h"
#include "core/http/timeout.h"
#include "core/retry_after.h"
#include "core/util/utf8.h"

namespace varu::online {

namespace {
// Counted in characters, not bytes, so the cut can't fall inside a UTF-8 sequence.
constexpr std::size_t kDetailChars = 300;
}  // namespace

ServiceApiClient service_api_client(core::HttpClient client, std::optional<std::string> base) {
  if (base)
    while (!base->empty() && base->back() == '/') base->pop_back();
  return {std::move(base), std::move(client)};
}

core::Result<ServiceAnswer> service_send(const core::HttpClient& client, std::string method, std::string url,
                                         std::optional<std::string> json_body, std::chrono::seconds limit,
                                         const core::HttpHeaders& headers) {
  return service_send(client, ServiceRequest{.method = std::move(method),
                                             .url = std::move(url),
                                             .body = std::move(json_body),
                                             .headers = headers,
                                             .limit = limit});
}

core::Result<ServiceAnswer> service_send(const core::HttpClient& client, ServiceRequest request) {
  core::HttpRequest http;
  http.method = std::move(request.method);
  // Copied, not moved, because the answer and the error messages below still need the URL.
  http.url = request.url;
  const std::string& url = request.url;
  if (request.accept_json) http.headers.push_back({"Accept", "application/json"});
  if (request.body) {
    http.headers.push_back({"Content-Type", std::move(request.content_type)});
    http.body = std::move(*request.body);
  }
  http.headers.insert(http.headers.end(), request.headers.begin(), request.headers.end());
  // The whole exchange stops at the limit, which the HTTP client words as a
  // time-out: once connected, a service that took too long, not one that
  // couldn't be reached.
  http.timeout = request.limit;
  ServiceAnswer answer;
  answer.url = url;
  // Records that the stop came from the size check, so it can be told apart from a transport
  // failure.
  bool too_large = false;
  auto sent = client.stream(
      http,
      [&](const core::HttpHead& head) {
        answer.status = head.status;
        if (auto value = head.header("Retry-After")) answer.retry_after = core::retry_after_delay_seconds(*value);
        return true;
      },
      [&](std::string_view chunk) {
        // Tested before appending, so the body never grows past the limit; exactly 4 MiB still
        // passes.
        if (answer.body.size() + chunk.size() > kServiceBodyLimit) {
          too_large = true;
          return false;
        }
        answer.body.append(chunk);
        return true;
      });
  // The body and the headers may hold a token or a form with one.
  auth::wipe(http.body);
  // The caller's headers were copied into `http`, so both sets need wiping. This comes before the
  // returns below, so failed calls are covered too.
  for (auto& header : http.headers) auth::wipe(header.value);
  for (auto& header : request.headers) auth::wipe(header.value);
  if (too_large) return core::fail(core::CoreError::invalid_data(url, "the answer is too large"));
  if (!sent) {
    const auto& failure = sent.error();
    if (auto late = core::timed_out_error(failure)) return core::fail(std::move(*late));
    std::optional<std::uint16_t> status;
    // Before the head arrives `answer.status` is still its initial 0, which must not be reported
    // as a status.
    if (failure.head_received) status = answer.status;
    return core::fail(core::CoreError::network(url, status, core::ErrorSource{failure.text}));
  }
  return answer;
}

std::string service_error_detail(const ServiceAnswer& answer) {
  const std::string body = core::utf8_lossy(answer.body);
  return "HTTP " + std::to_string(answer.status) + " from " + answer.url + ": " +
         std::string(core::utf8_first_chars(body, kDetailChars));
}

}  // namespace varu::online
