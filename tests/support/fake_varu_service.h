// A loopback fake of the maker's account service in its real forms:
// "/oauth/discord/login" (the login page: sends the browser back to
// varu://auth/callback with a code bound to the state, the challenge and a
// relink value), "/oauth/token" (the code checked against its S256 challenge,
// the client id and the redirect), "/oauth/refresh" (a form with
// refresh_token; rotates the pair, a revoked or unknown token answers 400
// invalid_grant), "/oauth/logout" (revokes the form's refresh token),
// "/ping", "/me" (GET the profile, PATCH main_player_uuid / notify_claims),
// the Minecraft link (challenge, link, DELETE of a player, the join asked of
// the session server through `has_joined`), the API keys, the deletion and
// recovery codes and the Discord relink. A Bearer token it didn't issue
// answers 401 invalid_token. Any route can be made to answer a queued reply
// instead (status, body, delay, cut body); every request is recorded with
// its headers.
//
// The share link service too: "/launcher/shares" (POST {"spec"} publishes a
// link under a new code and answers {code, url, editToken}), and for each
// code "/launcher/shares/<code>" (GET the link, PUT {"spec"} with the
// X-Share-Token a new version, DELETE with it) and ".../events" (POST a
// counted use). A code it doesn't hold answers 404; a wrong token 403
// share_bad_token. Tests may seed links with `put_share`.
//
//   varu::testing::FakeVaruService fake;
//   const std::string refresh = fake.issue_refresh_token();
//   fake.push(FakeVaruService::kPing, {.status = 502});
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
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
  static constexpr const char* kShares = "/launcher/shares";

  // A published link as the service keeps it.
  struct Share {
    nlohmann::ordered_json spec;
    std::uint64_t version = 1;
    std::string edit_token;
    std::string created_at = "2025-03-01T10:00:00Z";
    std::string updated_at = "2025-03-01T10:00:00Z";
  };
  // "/launcher/shares/<code>" and its events address.
  static std::string share_path(const std::string& code) { return std::string(kShares) + "/" + code; }
  static std::string share_events_path(const std::string& code) { return share_path(code) + "/events"; }
  // Holds `share` under `code` (replacing one there); its token is made
  // when it has none. Gives the token.
  std::string put_share(const std::string& code, Share share);
  std::optional<Share> share(const std::string& code) const;
  void remove_share(const std::string& code);
  // The code the next publication gets (else a made-up one).
  void next_share_code(std::string code);
  static constexpr const char* kLogin = "/oauth/discord/login";
  static constexpr const char* kToken = "/oauth/token";
  static constexpr const char* kRelink = "/accounts/v1/discord/relink";
  static constexpr const char* kChallenge = "/accounts/v1/minecraft/challenge";
  static constexpr const char* kLink = "/accounts/v1/minecraft/link";
  static constexpr const char* kPlayers = "/accounts/v1/minecraft/";  // followed by a UUID
  static constexpr const char* kApiKeys = "/accounts/v1/api-keys";    // and "/<id>"
  static constexpr const char* kDeleteCode = "/accounts/v1/delete/code";
  static constexpr const char* kDelete = "/accounts/v1/delete";
  static constexpr const char* kRecoveryStart = "/accounts/v1/recovery/start";
  static constexpr const char* kRecoveryVerify = "/accounts/v1/recovery/verify";

  // The catalogue: "/launcher/v1/news" (must ask for limit=100),
  // "/launcher/v1/games" (must name its lang=) and "/launcher/v1/store",
  // answered {"news"}, {"games"} and {"items"} from the lists below; a
  // request without its query parameter answers 400.
  static constexpr const char* kNews = "/launcher/v1/news";
  static constexpr const char* kGames = "/launcher/v1/games";
  static constexpr const char* kStore = "/launcher/v1/store";
  // Tests set these while the server's threads answer from them, so each
  // is read and written under its own lock.
  class List {
   public:
    List& operator=(nlohmann::ordered_json value) {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      return *this;
    }
    nlohmann::ordered_json get() const {
      std::lock_guard lock(mutex_);
      return value_;
    }

   private:
    mutable std::mutex mutex_;
    nlohmann::ordered_json value_ = nlohmann::ordered_json::array();
  };
  List news;
  List games;
  List store_items;

  // The next request to `path` gets `reply` (several queue up in order).
  void push(const std::string& path, Reply reply);

  // A refresh token the service accepts, as if from an earlier sign-in.
  std::string issue_refresh_token();
  void revoke(const std::string& token);
  bool refresh_token_valid(const std::string& token) const;
  // Refresh tokens handed out, in order.
  std::vector<std::string> refresh_tokens() const;

  // What the next refreshes and code exchanges answer.
  std::uint64_t expires_in = 3600;
  std::optional<std::string> scope;
  // The code exchange answers the two tokens only.
  bool token_pair_only = false;

  // The client the service knows.
  std::string client_id = "varu-launcher";
  // The login page sends the browser back with this error (and
  // description) instead of a code.
  std::optional<std::pair<std::string, std::string>> login_error;

  // The Minecraft link asks the session server whether the player joined
  // the challenge's server id; the answer is the player's profile id.
  std::function<std::optional<std::string>(const std::string& username, const std::string& server_id)> has_joined;

  // The e-mailed code (both kinds), the tries a wrong one leaves, and the
  // address the deletion code goes to, as the service shows it.
  std::string mail_code = "123456";
  int tries_left = 3;
  std::string sent_to = "s***@example.com";
  std::string recovery_email = "steve@example.com";
  // The API keys it holds, as it writes them.
  nlohmann::ordered_json api_keys = nlohmann::ordered_json::array();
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

  // Plays the user's browser on the login page at `login_url`: the link it
  // sends the browser back to (empty when it sent none).
  std::string follow_login(const std::string& login_url) const;
  // The relink values the code exchanges used, in order.
  std::vector<std::string> relinks_used() const;
  // Whether the account was deleted.
  bool deleted() const;

  std::size_t count(std::string_view path) const { return server_.count(path); }
  std::vector<RecordedRequest> requests(std::string_view path) const { return server_.requests(path); }
  bool await_count(std::string_view path, std::size_t n) const { return server_.await_count(path, n); }
  HttpServer& server() { return server_; }

 private:
  std::string issue(const std::string& prefix);
  Reply answer(const std::string& path, const RecordedRequest& r);
  Reply answer_share(const std::string& code, bool events, const RecordedRequest& r);
  Reply create_share(const RecordedRequest& r);
  void route_share(const std::string& code);
  Reply sign_in_answer(const std::string& path, const RecordedRequest& r);
  Reply account_answer(const std::string& path, const RecordedRequest& r);
  Reply catalogue_answer(const std::string& path, const RecordedRequest& r);
  // The next reply queued for `path`, taken off the queue (under the lock).
  std::optional<Reply> take_pushed(const std::string& path);
  bool authorized(const RecordedRequest& r) const;
  nlohmann::ordered_json token_pair(std::optional<std::string> with_scope);

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Reply>> pushed_;
  std::set<std::string> refresh_valid_;
  std::set<std::string> access_valid_;
  std::set<std::string> recovery_access_;
  std::vector<std::string> refresh_issued_;
  // A code handed out by the login page, bound to what it was asked with.
  struct Grant {
    std::string state, challenge, relink;
  };
  std::map<std::string, Grant> codes_;
  std::set<std::string> relinks_;
  std::vector<std::string> relinks_used_;
  std::set<std::string> challenges_;
  bool deleted_ = false;
  int counter_ = 0;
  std::map<std::string, Share> shares_;
  std::vector<std::string> next_codes_;
  // Last, so it stops before the state its handlers read is destroyed.
  HttpServer server_;
};

}  // namespace varu::testing
