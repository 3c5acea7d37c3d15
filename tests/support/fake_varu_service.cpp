#include "tests/support/fake_varu_service.h"

#include <fmt/format.h>

#include <random>

#include "tests/support/fake_signin.h"

namespace varu::testing {

namespace {

Reply json_reply(int status, std::string body) {
  return Reply{.status = status, .body = std::move(body), .content_type = "application/json"};
}

}  // namespace

FakeVaruService::FakeVaruService() {
  for (const char* path : {kRefresh, kLogout, kPing, kMe})
    server_.route(path, [this, p = std::string(path)](const RecordedRequest& r) { return answer(p, r); });
}

void FakeVaruService::push(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  pushed_[path].push_back(std::move(reply));
}

std::string FakeVaruService::issue_refresh_token() {
  std::lock_guard lock(mutex_);
  return issue("refresh");
}

void FakeVaruService::revoke(const std::string& token) {
  std::lock_guard lock(mutex_);
  refresh_valid_.erase(token);
  access_valid_.erase(token);
}

bool FakeVaruService::refresh_token_valid(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return refresh_valid_.contains(token);
}

std::vector<std::string> FakeVaruService::refresh_tokens() const {
  std::lock_guard lock(mutex_);
  return refresh_issued_;
}

std::string FakeVaruService::issue(const std::string& prefix) {
  static std::mt19937_64 rng{std::random_device{}()};
  const std::string t = fmt::format("varu-{}-{}-{:016x}", prefix, ++counter_, rng());
  if (prefix == "refresh") {
    refresh_valid_.insert(t);
    refresh_issued_.push_back(t);
  } else {
    access_valid_.insert(t);
  }
  return t;
}

Reply FakeVaruService::answer(const std::string& path, const RecordedRequest& r) {
  std::lock_guard lock(mutex_);
  if (auto it = pushed_.find(path); it != pushed_.end() && !it->second.empty()) {
    Reply reply = it->second.front();
    it->second.erase(it->second.begin());
    return reply;
  }
  if (path == kPing) return json_reply(200, R"({"ok":true})");
  if (path == kRefresh) {
    const auto form = parse_form(r.body);
    const auto given = form.find("refresh_token");
    if (r.method != "POST" || given == form.end() || !refresh_valid_.contains(given->second))
      return json_reply(400, R"({"error":"invalid_grant"})");
    refresh_valid_.erase(given->second);
    nlohmann::ordered_json out{
        {"access_token", issue("access")}, {"refresh_token", issue("refresh")}, {"expires_in", expires_in}};
    if (scope) out["scope"] = *scope;
    return json_reply(200, out.dump());
  }
  if (path == kLogout) {
    const auto form = parse_form(r.body);
    if (auto given = form.find("refresh_token"); given != form.end()) refresh_valid_.erase(given->second);
    return json_reply(200, "{}");
  }
  // "/me"
  const auto auth = r.header("Authorization");
  if (!auth || !auth->starts_with("Bearer ") || !access_valid_.contains(auth->substr(7)))
    return json_reply(401, R"({"error":"invalid_token"})");
  if (r.method == "PATCH") {
    const auto change = nlohmann::ordered_json::parse(r.body, nullptr, false);
    if (!change.is_object()) return json_reply(400, R"({"error":"bad_request"})");
    if (change.contains("main_player_uuid")) profile["account"]["mainPlayerUuid"] = change["main_player_uuid"];
    if (change.contains("notify_claims")) profile["account"]["notifyClaims"] = change["notify_claims"];
  } else if (r.method != "GET") {
    return json_reply(405, R"({"error":"method"})");
  }
  return json_reply(200, profile.dump());
}

}  // namespace varu::testing
