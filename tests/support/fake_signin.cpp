/*
 * Plays the whole sign-in chain from one set of tokens behind one mutex. A Microsoft grant yields
 * an access token, which buys an Xbox user token, then an XSTS token, then a Minecraft token that
 * opens the profile and the join. The server's handlers lead to answer(), which takes a queued
 * reply first and otherwise checks the presented token before issuing the next. The public methods
 * and answer() take the lock, while issue() and valid() expect it to be held already.
 */
#include "tests/support/fake_signin.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <random>

namespace varu::testing {

namespace {

// Undoes form encoding: "a+b%2Fc" becomes "a b/c". A percent sign without two characters after it
// is copied as it stands.
std::string decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The text value of `"key":"..."` in a JSON body (enough for the bodies the
// launcher sends, which hold no escaped quotes in these values).
std::string json_string(std::string_view body, std::string_view key) {
  const std::string needle = fmt::format("\"{}\":", key);
  auto at = body.find(needle);
  if (at == std::string_view::npos) return {};
  // The search starts past the colon, so spaces between it and the opening quote do no harm.
  at = body.find('"', at + needle.size());
  if (at == std::string_view::npos) return {};
  const auto end = body.find('"', at + 1);
  return std::string(body.substr(at + 1, end - at - 1));
}

Reply json(int status, std::string body) { return Reply{.status = status, .body = std::move(body), .content_type = "application/json"}; }

}  // namespace

std::map<std::string, std::string> parse_form(std::string_view body) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  // The last field moves pos to size + 1, which ends the loop. An empty body takes one pass with
  // an empty pair and adds nothing.
  while (pos <= body.size()) {
    auto amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    const auto pair = body.substr(pos, amp - pos);
    const auto eq = pair.find('=');
    // A field without "=" gets an empty value, and of two fields with the same name the later one
    // wins.
    if (!pair.empty()) out[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    pos = amp + 1;
  }
  return out;
}

FakeSignIn::FakeSignIn() {
  for (const char* path : {kToken, kDeviceCode, kUser, kXsts, kLogin, kProfile, kJoin}) {
    const std::string p = path;
    // The handler holds its own copy of the path, which answer() uses both to choose the service
    // and to find queued replies.
    server_.route(p, [this, p](const RecordedRequest& r) { return answer(p, r); });
  }
}

void FakeSignIn::push(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  pushed_[path].push_back(std::move(reply));
}

void FakeSignIn::revoke(const std::string& token) {
  std::lock_guard lock(mutex_);
  // The token stays in issued_, which goes on listing what was handed out, valid or not.
  valid_.erase(token);
}

std::vector<std::string> FakeSignIn::issued() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

std::vector<std::string> FakeSignIn::refresh_tokens() const {
  std::lock_guard lock(mutex_);
  return refresh_;
}

std::string FakeSignIn::issue_minecraft_token() {
  // issue() doesn't lock by itself; answer() calls it with this non-recursive mutex already held.
  std::lock_guard lock(mutex_);
  return issue("mcaccess");
}

std::vector<std::pair<std::string, std::string>> FakeSignIn::joins() const {
  std::lock_guard lock(mutex_);
  return joins_;
}

std::optional<std::string> FakeSignIn::has_joined(const std::string& username, const std::string& server_id) const {
  std::lock_guard lock(mutex_);
  if (username != profile_name) return std::nullopt;
  // Matches on the fake's one profile id, since a join records the id and not the name.
  for (const auto& [profile, server] : joins_)
    if (profile == profile_id && server == server_id) return profile;
  return std::nullopt;
}

std::string FakeSignIn::issue(const std::string& prefix) {
  static std::mt19937_64 rng{std::random_device{}()};
  // The counter alone keeps tokens of one fake distinct, whatever the random part gives.
  const std::string raw = fmt::format("{}{}x{:016x}", prefix, ++counter_, rng());
  // In the shapes the real services hand out: Microsoft refresh tokens
  // "M.C<n>_<site>.<…>", Xbox tokens as five-part encrypted JSON Web Tokens,
  // Minecraft tokens as signed ones; the others opaque.
  std::string t = raw;
  // As the third token issued, a refresh token starts "M.C53_BAY.0.U.-msrefresh3x".
  if (prefix == "msrefresh") t = fmt::format("M.C5{}_BAY.0.U.-{}!*$", counter_, raw);
  if (prefix.starts_with("xbl") || prefix.starts_with("xsts"))
    t = fmt::format("eyJlbmMiOiJBMTI4Q0JDK0hTMjU2In0.{}.iv-{}.{}_ct.tag{}", raw, counter_, raw, counter_);
  if (prefix == "mcaccess") t = fmt::format("eyJraWQiOiJhYyIsImFsZyI6IkhTMjU2In0.{}.sig_{}", raw, counter_);
  // All kinds of token share this set, so revoke() needs only the token itself.
  valid_.insert(t);
  issued_.push_back(t);
  return t;
}

bool FakeSignIn::valid(const std::string& token) const { return valid_.contains(token); }

Reply FakeSignIn::answer(const std::string& path, const RecordedRequest& r) {
  std::lock_guard lock(mutex_);
  // A queued reply returns before any service logic runs, so it issues no token, rotates nothing
  // and doesn't count as a device-code poll.
  if (auto it = pushed_.find(path); it != pushed_.end() && !it->second.empty()) {
    Reply reply = it->second.front();
    it->second.erase(it->second.begin());
    return reply;
  }
  if (path == kDeviceCode) {
    const std::string code = issue("devcode");
    return json(200, fmt::format(R"({{"device_code":"{}","user_code":"ABCD-EFGH","verification_uri":"https://example.test/link","expires_in":900,"interval":1,"message":"Enter the code"}})", code));
  }
  if (path == kToken) {
    // Not const, because operator[] adds an empty string for an absent field. No issued token is
    // empty, so an absent token fails valid().
    auto form = parse_form(r.body);
    const std::string grant = form["grant_type"];
    bool ok = false;
    if (grant == "refresh_token") {
      ok = valid(form["refresh_token"]);
      // With rotation on, a refresh token works once; presenting it again gets invalid_grant.
      if (ok && rotate_refresh_tokens) valid_.erase(form["refresh_token"]);
    } else if (grant == "authorization_code") {
      ok = form["code"] == authorization_code && !form["code_verifier"].empty();
    } else if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
      if (!valid(form["device_code"])) return json(400, R"({"error":"expired_token","error_codes":[70020]})");
      // With pending_polls at 2, the first two polls see 0 and 1 and are told to wait, and the
      // third sees 2 and is granted. An unknown code is refused above without being counted. The
      // count isn't reset between device codes.
      if (polls_++ < pending_polls) return json(400, R"({"error":"authorization_pending","error_codes":[70016]})");
      ok = true;
    }
    if (!ok) return json(400, R"({"error":"invalid_grant","error_codes":[70000],"error_description":"AADSTS70000: bad grant"})");
    const std::string access = issue("msaccess");
    std::string body = fmt::format(R"({{"token_type":"Bearer","scope":"XboxLive.signin offline_access","expires_in":{},"access_token":"{}")",
                                   ms_expires_in, access);
    // Without rotation, a refresh grant returns only an access token, and the client has to keep
    // the refresh token it sent.
    if (grant != "refresh_token" || rotate_refresh_tokens) {
      const std::string refresh = issue("msrefresh");
      refresh_.push_back(refresh);
      body += fmt::format(R"(,"refresh_token":"{}")", refresh);
    }
    return json(200, body + "}");
  }
  if (path == kUser) {
    const std::string ticket = json_string(r.body, "RpsTicket");
    // The ticket is "d=" followed by the Microsoft access token, so the token starts at offset 2.
    if (ticket.rfind("d=", 0) != 0 || !valid(ticket.substr(2))) return Reply{.status = 401};
    return json(200, fmt::format(R"({{"IssueInstant":"2026-01-01T00:00:00.0000000Z","NotAfter":"2099-01-01T00:00:00.0000000Z","Token":"{}","DisplayClaims":{{"xui":[{{"uhs":"uhs42"}}]}}}})",
                                 issue("xbluser")));
  }
  if (path == kXsts) {
    const auto at = r.body.find("\"UserTokens\":[\"");
    std::string user;
    if (at != std::string::npos) {
      // 15 is the length of the text searched for above, up to and including the quote that opens
      // the first token.
      const auto start = at + 15;
      user = r.body.substr(start, r.body.find('"', start) - start);
    }
    if (!valid(user)) return json(401, R"({"Identity":"0","XErr":2148916262,"Message":""})");
    const std::string rp = json_string(r.body, "RelyingParty");
    // The Xbox Live relying party also gets the player's xid and gamertag; any other gets only the
    // user hash, which is what the Minecraft login needs.
    if (rp == "http://xboxlive.com")
      return json(200, fmt::format(R"({{"NotAfter":"2099-01-01T00:00:00Z","Token":"{}","DisplayClaims":{{"xui":[{{"uhs":"uhs42","xid":"{}","gtg":"{}"}}]}}}})",
                                   issue("xstsxbl"), xuid, gamertag));
    return json(200, fmt::format(R"({{"NotAfter":"2099-01-01T00:00:00Z","Token":"{}","DisplayClaims":{{"xui":[{{"uhs":"uhs42"}}]}}}})",
                                 issue("xstsmc")));
  }
  if (path == kLogin) {
    const std::string identity = json_string(r.body, "identityToken");
    const auto semi = identity.find(';');
    // The identity is "XBL3.0 x=", the user hash, a semicolon and the XSTS token. The hash must be
    // the "uhs42" that the Xbox and XSTS answers above give out.
    if (identity.rfind("XBL3.0 x=uhs42;", 0) != 0 || semi == std::string::npos || !valid(identity.substr(semi + 1)))
      return Reply{.status = 401, .body = "Unauthorized", .content_type = "text/plain"};
    return json(200, fmt::format(R"({{"username":"x","roles":[],"access_token":"{}","token_type":"Bearer","expires_in":{}}})",
                                 issue("mcaccess"), mc_expires_in));
  }
  if (path == kProfile) {
    auto auth = r.header("authorization").value_or("");
    if (auth.rfind("Bearer ", 0) != 0 || !valid(auth.substr(7))) return Reply{.status = 401};
    if (!has_profile) return json(404, R"({"path":"/minecraft/profile","errorType":"NOT_FOUND","error":"NOT_FOUND"})");
    return json(200, fmt::format(R"({{"id":"{}","name":"{}",{}}})", profile_id, profile_name, profile_extra));
  }
  if (path == kJoin) {
    // The session server's join: a token it issued, for that token's player.
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    const auto text = [&body](const char* key) {
      return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
    };
    if (r.method != "POST" || !valid(text("accessToken")) || text("selectedProfile") != profile_id ||
        text("serverId").empty())
      return json(403, R"({"error":"ForbiddenOperationException","errorMessage":"Invalid token."})");
    // Reached only by accepted joins, so has_joined() can't confirm one that was refused.
    joins_.emplace_back(text("selectedProfile"), text("serverId"));
    return Reply{.status = 204};
  }
  return Reply{.status = 404};
}

}  // namespace varu::testing
