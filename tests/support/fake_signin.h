// Loopback fakes of the sign-in services, speaking their real forms: the
// Microsoft identity platform (authorize, token with the authorization-code,
// device-code and refresh-token grants, devicecode), Xbox Live user
// authentication, XSTS (both relying parties) and the Minecraft services
// (login with Xbox, profile) and the session server's join. Every token they hand out is new and
// recognisable (`issued()`), and each service accepts only the tokens it
// issued and hasn't revoked, so refusals and rotations are real.
//
//   varu::testing::FakeSignIn fake;
//   // bases: fake.microsoft_base(), xbox_base(), xsts_base(), minecraft_base()
//   fake.push("/xsts/authorize", {.status = 401, .body = R"({"XErr":2148916233})"});
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace varu::testing {

class FakeSignIn {
 public:
  FakeSignIn();

  std::string microsoft_base() const { return server_.url("/ms"); }
  std::string xbox_base() const { return server_.url("/xbox"); }
  std::string xsts_base() const { return server_.url("/xsts"); }
  std::string minecraft_base() const { return server_.url("/mc"); }
  std::string session_base() const { return server_.url("/session"); }

  // Paths below the bases (what `count` and `push` take).
  static constexpr const char* kToken = "/ms/consumers/oauth2/v2.0/token";
  static constexpr const char* kDeviceCode = "/ms/consumers/oauth2/v2.0/devicecode";
  static constexpr const char* kUser = "/xbox/user/authenticate";
  static constexpr const char* kXsts = "/xsts/xsts/authorize";
  static constexpr const char* kLogin = "/mc/authentication/login_with_xbox";
  static constexpr const char* kProfile = "/mc/minecraft/profile";
  static constexpr const char* kJoin = "/session/session/minecraft/join";

  // The next request to `path` gets `reply` instead of the service's own
  // answer (several queue up in order).
  void push(const std::string& path, Reply reply);

  // The profile the fake serves (id, name and the JSON skins and capes);
  // `has_profile` false answers 404.
  std::string profile_id = "0123456789abcdef0123456789abcdef";
  std::string profile_name = "Steve";
  std::string profile_extra = R"("skins":[{"id":"s1","state":"ACTIVE","url":"http://textures.minecraft.net/texture/abc","variant":"SLIM"}],"capes":[])";
  bool has_profile = true;
  std::string xuid = "2535400000000001";
  std::string gamertag = "SteveXbox";
  bool rotate_refresh_tokens = true;
  std::uint64_t ms_expires_in = 3600;
  std::uint64_t mc_expires_in = 86400;
  // Device-code polls answered "authorization_pending" before the grant.
  int pending_polls = 0;
  std::string authorization_code = "fake-authorization-code";

  // A token made unusable (its service then answers 401 or 400).
  void revoke(const std::string& token);
  // Every token the fake handed out.
  std::vector<std::string> issued() const;
  // Microsoft refresh tokens handed out, in order.
  std::vector<std::string> refresh_tokens() const;
  // A Minecraft access token the fake accepts, as a finished sign-in holds.
  std::string issue_minecraft_token();

  // The joins the session server accepted (profile id, server id), in order.
  std::vector<std::pair<std::string, std::string>> joins() const;
  // What the session server tells a server that asks whether `username`
  // joined `server_id`: the player's profile id, or none.
  std::optional<std::string> has_joined(const std::string& username, const std::string& server_id) const;

  std::size_t count(std::string_view path) const { return server_.count(path); }
  std::vector<RecordedRequest> requests(std::string_view path) const { return server_.requests(path); }
  HttpServer& server() { return server_; }

 private:
  std::string issue(const std::string& prefix);
  bool valid(const std::string& token) const;
  Reply answer(const std::string& path, const RecordedRequest& r);

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Reply>> pushed_;
  std::set<std::string> valid_;
  std::vector<std::string> issued_;
  std::vector<std::string> refresh_;
  std::vector<std::pair<std::string, std::string>> joins_;
  int polls_ = 0;
  int counter_ = 0;
  // Last, so that it stops (and its handlers end) before the members the
  // handlers use are destroyed.
  HttpServer server_;
};

// The fields of a form body ("application/x-www-form-urlencoded").
std::map<std::string, std::string> parse_form(std::string_view body);

}  // namespace varu::testing
