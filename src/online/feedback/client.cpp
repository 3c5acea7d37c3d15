/*
 * Sends feedback and poll calls to the service and turns its refusals into coded errors. A call
 * gets its URL from feedback_url, goes out through varu_feedback_post, and an answer outside 2xx
 * is read by feedback_error_from_response, where the body's code, the status and the kind of call
 * decide together. Votes and the poll list build on that path and pass its errors on unchanged.
 * The description of Poll serves both reading the service's list and writing the page's copy.
 */
#include "online/feedback/client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "base/ascii.h"
#include "base/ascii_digits.h"
#include "base/percent.h"
#include "core/http/status_class.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/util/url_parts.h"

namespace varu::online {

namespace {

constexpr auto kLimit = std::chrono::seconds(30);
// Used when the answer gives no readable wait; it comes out as 60 minutes.
constexpr std::uint64_t kDefaultRetrySeconds = 3600;

core::CoreError unavailable() {
  return core::CoreError::area("feedback_unavailable", "Feedback isn't available in this version of the launcher.");
}

// A vote refused for its form has no detail, since nothing was sent; one refused by the service
// carries the answer's.
core::CoreError poll_not_found(std::optional<std::string> detail = std::nullopt) {
  return core::CoreError::area("poll_not_found", "This poll doesn't exist any more.", {}, std::move(detail));
}

// The service's error code: the text `error` of an object, or the first
// element of an array when it is a text; empty for anything else.
std::string service_code(std::string_view body) {
  auto doc = core::json::Document::parse(body);
  // A body that isn't JSON as a whole, such as an HTML page or an object with text behind it, has
  // no code, and the status alone decides.
  if (!doc) return {};
  const auto root = doc->root();
  if (root.is_object()) {
    if (auto code = core::json::string_member(root, "error")) return *code;
    return {};
  }
  if (auto elements = root.array(); elements && !elements->empty() && elements->front().is_string())
    if (auto text = elements->front().string()) return *text;
  return {};
}

std::int64_t rate_minutes(const std::optional<std::uint64_t>& retry_after) {
  const std::uint64_t s = retry_after.value_or(kDefaultRetrySeconds);
  // Rounds up, at least 1: 0 s gives 1, 60 s gives 1, 61 s and 90 s give 2. Adding the remainder
  // as 0 or 1 can't overflow, while adding 59 before dividing could.
  const std::uint64_t minutes = std::max<std::uint64_t>(1, s / 60 + (s % 60 != 0));
  return static_cast<std::int64_t>(std::min<std::uint64_t>(minutes, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

core::Result<FeedbackResponse> varu_feedback_post(const core::HttpClient& client, const FeedbackRequest& request,
                                                  FeedbackCallKind kind) {
  auto response = service_send(client, request.method, request.url, request.json_body, kLimit);
  // No answer arrived, so there is no status or code to read and the transport error goes up as it
  // is.
  if (!response) return core::fail(std::move(response.error()));
  if (core::is_success_status(response->status)) return std::move(*response);
  return core::fail(feedback_error_from_response(*response, kind));
}

// The first matching line wins, so the order is part of the behaviour. A vote answered 409 with
// the code `poll_not_found` reads as `poll_closed`, because the 409 line comes first. A 502 naming
// `poll_closed` also reads as `poll_closed`, because the codes are tested before the 5xx fallback.
core::CoreError feedback_error_from_response(const FeedbackResponse& r, FeedbackCallKind kind) {
  const std::string code = service_code(r.body);
  const std::string detail = service_error_detail(r);
  // The number in the message comes from the same function, so the two can't disagree.
  const core::Params minutes{{"minutes", rate_minutes(r.retry_after)}};
  auto coded = [&](const char* c, const char* english) { return core::CoreError::area(c, english, {}, detail); };
  const std::string in_minutes = " Try again in " + std::to_string(rate_minutes(r.retry_after)) + " min.";
  const auto report_limit = [&] {
    return core::CoreError::area("feedback_rate_limited", "You sent many reports this hour." + in_minutes, minutes,
                                 detail);
  };
  const auto vote_limit = [&] {
    return core::CoreError::area("poll_rate_limited", "You voted many times this hour." + in_minutes, minutes, detail);
  };
  if (code == "feedback_rate_limited") return report_limit();
  // A 429 goes by the kind of call, even when the body names `poll_rate_limited`; that code counts
  // only with another status. The poll list shares the vote's error.
  if (r.status == 429) return kind == FeedbackCallKind::Report ? report_limit() : vote_limit();
  if (code == "poll_rate_limited") return vote_limit();
  if (r.status == 413 || code == "feedback_too_large")
    return coded("feedback_too_large", "This report is too large to send. Leave a log out and try again.");
  if (code == "poll_closed") return coded("poll_closed", "This poll is closed.");
  if (code == "feedback_invalid") return coded("feedback_invalid", "The Varu servers refused this report.");
  if (r.status == 409 && kind == FeedbackCallKind::Vote) return coded("poll_closed", "This poll is closed.");
  // A 404 means a missing poll only for a vote; for a report or the poll list it falls through to
  // `feedback_api_error`.
  if (code == "poll_not_found" || (r.status == 404 && kind == FeedbackCallKind::Vote)) return poll_not_found(detail);
  if (code == "poll_invalid") return coded("poll_invalid", "The Varu servers refused this vote.");
  if (r.status < 500) return coded("feedback_api_error", "The Varu servers answered with an error. Try again later.");
  return core::CoreError::network(r.url, r.status);
}

core::Result<std::string> feedback_url(const ServiceApiClient* api, std::string_view path) {
  // The null test must come first, as the second one reads through the pointer.
  if (!api || !api->base) return core::fail(unavailable());
  // Plain joining: `path` has to bring its own leading slash, and the base must not end in one.
  return *api->base + "/launcher" + std::string(path);
}

// There is no separate test for an empty text; it is refused because is_ascii_digits is false for
// it.
bool is_poll_id(std::string_view text) { return text.size() <= 20 && base::is_ascii_digits(text); }

bool is_poll_key(std::string_view text) {
  // front() and back() need a character, so the empty test leads. Hyphens inside may repeat:
  // "a--b" passes.
  return !text.empty() && text.size() <= 64 && text.front() != '-' && text.back() != '-' &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return base::is_ascii_lower(c) || base::is_ascii_digit(c) || c == '-'; });
}

core::Status varu_poll_vote(const ServiceApiClient* api, bool by_key, std::string_view reference, bool vote,
                            std::string_view install_id) {
  // Comes before the URL is built, so a malformed reference is `poll_not_found` even with a null
  // `api`. It also lets the reference go into the path unescaped, since neither form allows a
  // slash, "?" or "%".
  if (by_key ? !is_poll_key(reference) : !is_poll_id(reference)) return core::fail(poll_not_found());
  const std::string path = (by_key ? "/polls/by-key/" : "/polls/") + std::string(reference) + "/vote";
  auto url = feedback_url(api, path);
  if (!url) return core::fail(std::move(url.error()));
  nlohmann::ordered_json body;
  body["installId"] = install_id;
  auto sent = varu_feedback_post(api->client, {vote ? "POST" : "DELETE", *url, body.dump()}, FeedbackCallKind::Vote);
  // Only success matters; the body of a 2xx answer isn't read.
  if (!sent) return core::fail(std::move(sent.error()));
  return {};
}

namespace json = core::json;
namespace rows = core::json::rows;

// read_as and write_as both go through this list, so changing a field changes what the service
// must send and what the page receives.
template <json::Over<Poll> Self>
json::Description<Self> describe(Self& p) {
  // In the order of PollStatus's members, Open then Closed; keep the two in step.
  static constexpr std::array<std::string_view, 2> kStatuses = {"open", "closed"};
  return {
      .rules = {.name = "Poll"},
      .fields = {rows::required("id", p.id), rows::required("key", p.key), rows::required("title", p.title),
                 rows::field("description", p.description),
                 rows::variant("status", p.status, kStatuses, rows::Need::Required), rows::required("voted", p.voted)}};
}

core::Result<std::vector<Poll>> fetch_polls(const ServiceApiClient* api, std::string_view install_id,
                                            std::string_view lang) {
  auto url = feedback_url(api, "/polls");
  if (!url) return core::fail(std::move(url.error()));
  // A base that doesn't parse as a URL ends here as invalid input, before anything is sent.
  if (auto parsed = core::parse_url_parts(*url); !parsed)
    return core::fail(core::CoreError::invalid_input("Invalid poll query: " + parsed.error() + "."));
  const std::string query_url = *url + (url->find('?') == std::string::npos ? "?" : "&") +
                                "installId=" + base::form_encode(install_id, base::kJavaFormMarks) +
                                "&lang=" + base::form_encode(lang, base::kJavaFormMarks);
  auto answer = varu_feedback_post(api->client, {"GET", query_url, std::nullopt}, FeedbackCallKind::PollList);
  if (!answer) return core::fail(std::move(answer.error()));
  // Takes the full request URL, so a body of the wrong shape is reported with the address that
  // gave it.
  return core::json::read_document(answer->body, query_url,
                                   [](const core::json::Value& v) { return core::json::read_as<std::vector<Poll>>(v); });
}

nlohmann::ordered_json write_polls(const std::vector<Poll>& polls) { return core::json::write_as(polls); }

}  // namespace varu::online
