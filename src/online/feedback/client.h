// The feedback and polls client of the maker's service: one send routine
// for every call (a 30 s limit, the body read up to 4 MiB), the reading of
// the service's refusals into coded errors, the vote call and the poll
// list. Every URL is the service API's base, "/launcher", then the call's
// path; without a base every call fails with `feedback_unavailable` (a vote
// checks its reference's form first). Nothing is retried.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "online/service_api.h"

namespace varu::online {

// Which call an answer belongs to; it changes how refusals read.
enum class FeedbackCallKind { Report, PollList, Vote };

struct FeedbackRequest {
  std::string method = "POST";
  std::string url;
  std::optional<std::string> json_body;
};

using FeedbackResponse = ServiceAnswer;

// Sends with Accept "application/json" and a 30 s limit and reads the whole
// body: the answer for 2xx, else the error of `feedback_error_from_response`;
// a service that took too long is `network_timed_out`, another transport
// failure or a broken body `network`.
core::Result<FeedbackResponse> varu_feedback_post(const core::HttpClient& client, const FeedbackRequest& request,
                                                  FeedbackCallKind kind);

// The coded error of a refused call (rate limits in whole minutes, closed
// and unknown polls, refused reports and votes, other 4xx answers), or
// `network` with the status for 5xx answers the service didn't explain.
core::CoreError feedback_error_from_response(const FeedbackResponse& response, FeedbackCallKind kind);

// The URL of a call: base, "/launcher", path; `feedback_unavailable`
// without a base.
core::Result<std::string> feedback_url(const ServiceApiClient* api, std::string_view path);

// A poll id (1 to 20 ASCII digits) and a poll key (1 to 64 of a-z, 0-9 and
// "-", neither first nor last a "-").
bool is_poll_id(std::string_view text);
bool is_poll_key(std::string_view text);

// Votes (POST) or withdraws the vote (DELETE) by poll id or key, with the
// install id as the body. A reference of the wrong form is
// `poll_not_found` and sends nothing.
core::Status varu_poll_vote(const ServiceApiClient* api, bool by_key, std::string_view reference, bool vote,
                            std::string_view install_id);

enum class PollStatus { Open, Closed };

struct Poll {
  std::string id;
  std::string key;
  std::string title;
  std::optional<std::string> description;
  PollStatus status = PollStatus::Open;
  bool voted = false;
  bool operator==(const Poll&) const = default;
};

// GET "/polls" with `installId` and `lang`; the list in the service's order.
// A body that isn't a list of polls is `json` naming the request URL.
core::Result<std::vector<Poll>> fetch_polls(const ServiceApiClient* api, std::string_view install_id,
                                            std::string_view lang);

// The front end's copy: `id`, `key`, `title`, `description` (when there is
// one), `status`, `voted`.
nlohmann::ordered_json write_polls(const std::vector<Poll>& polls);

}  // namespace varu::online
