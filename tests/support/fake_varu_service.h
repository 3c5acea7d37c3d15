// A loopback fake of the maker's account service in its real forms:
// "/oauth/refresh" (a form with refresh_token; rotates the pair, a revoked
// or unknown token answers 400 invalid_grant), "/oauth/logout" (revokes
// the form's refresh token), "/ping", and "/me" (GET the profile, PATCH
// main_player_uuid / notify_claims; a Bearer token it didn't issue answers
// 401 invalid_token). Any route can be made to answer a queued reply
// instead (status, body, delay, cut body); every request is recorded with
// its headers.
//
//   varu::testing::FakeVaruService fake;
//   const std::string refresh = fake.issue_refresh_token();
//   fake.push(FakeVaruService::kPing, {.status = 502});
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace varu::testing {

class FakeVaruService {
 public:
  FakeVaruService();

  // The service address (no trailing "/").
  std::string base() const { return server_.url(""); }

  static constexpr const char* kRefresh = "/oauth/refresh";
  static constexpr const char* kLogout = "/oauth/logout";
  static constexpr const char* kPing = "/ping";
  static constexpr const char* kMe = "/me";

  // The next request to `path` gets `reply` (several queue up in order).
  void push(const std::string& path, Reply reply);

  // A refresh token the service accepts, as if from an earlier sign-in.
  std::string issue_refresh_token();
  void revoke(const std::string& token);
  bool refresh_token_valid(const std::string& token) const;
  // Refresh tokens handed out, in order.
  std::vector<std::string> refresh_tokens() const;

  // What the next refreshes answer.
  std::uint64_t expires_in = 3600;
  std::optional<std::string> scope;
  // The profile "/me" serves; PATCH changes its `account`.
  nlohmann::ordered_json profile = {
      {"account",
       {{"id", "acc-1"}, {"createdAt", "2025-01-02T03:04:05Z"}, {"apiBanned", false}, {"notifyClaims", false}}},
      {"players", nlohmann::ordered_json::array()},
      {"claimedAway", nlohmann::ordered_json::array()}};

  // Runs `change` on the fake under the lock its handlers read under, so a
  // test can change `profile`, `scope` or `expires_in` between requests.
  template <class F>
  void edit(F&& change) {
    std::lock_guard lock(mutex_);
    change(*this);
  }

  std::size_t count(std::string_view path) const { return server_.count(path); }
  std::vector<RecordedRequest> requests(std::string_view path) const { return server_.requests(path); }
  bool await_count(std::string_view path, std::size_t n) const { return server_.await_count(path, n); }
  HttpServer& server() { return server_; }

 private:
  std::string issue(const std::string& prefix);
  Reply answer(const std::string& path, const RecordedRequest& r);

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Reply>> pushed_;
  std::set<std::string> refresh_valid_;
  std::set<std::string> access_valid_;
  std::vector<std::string> refresh_issued_;
  int counter_ = 0;
  // Last, so it stops before the state its handlers read is destroyed.
  HttpServer server_;
};

}  // namespace varu::testing
