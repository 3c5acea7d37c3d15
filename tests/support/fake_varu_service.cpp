/*
 * Imitates the account, share and catalogue service from in-memory state guarded by one mutex.
 * Requests arrive through the routes set up in the constructor or by route_share(), and each
 * handler takes the lock, serves a queued reply if there is one and only then looks at the
 * request. answer() splits the account routes into those that need no Bearer token and those that
 * do. A login leaves a code, the code buys a token pair, and the access token of that pair opens
 * the account routes. The private helpers that issue, check or take things expect the lock to be
 * held.
 */
#include "tests/support/fake_varu_service.h"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "base/ascii.h"
#include "tests/support/fake_signin.h"

namespace varu::testing {

namespace {

Reply json_reply(int status, std::string body) {
  return Reply{.status = status, .body = std::move(body), .content_type = "application/json"};
}

// Built through the JSON library, so the error text is escaped as needed.
Reply error_reply(int status, std::string_view error) {
  return json_reply(status, nlohmann::ordered_json{{"error", error}}.dump());
}

// The S256 challenge of a verifier, with OpenSSL's digest and an encoding
// of its own (base64 turned URL-safe, no padding).
std::string s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // A 32-byte digest encodes to 4 * 11 = 44 characters, and the extra byte holds the terminating
  // null that EVP_EncodeBlock writes. Dropping the one "=" leaves the 43 characters that the login
  // route demands.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  std::string out(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
  std::ranges::replace(out, '+', '-');
  std::ranges::replace(out, '/', '_');
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string query_of(const RecordedRequest& r) {
  const auto mark = r.target.find('?');
  return mark == std::string::npos ? std::string() : r.target.substr(mark + 1);
}

// The reverse of the decoding in parse_form(): "a b/c" becomes "a+b%2Fc".
std::string encoded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (base::is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == '*')
      out += c;
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

// Accepts whatever the parser returned, a discarded value included. A missing member and one that
// isn't text both read as empty, which callers treat as a bad request.
std::string text_member(const nlohmann::ordered_json& body, const char* key) {
  return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
}

// 32 hex digits, lower case, without hyphens.
std::string plain_uuid(std::string_view uuid) {
  // Both sides of a comparison go through this, so "AB-cd" and "abcd" count as the same id. The
  // length isn't checked.
  std::string out;
  for (const char c : uuid)
    if (c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The fixed paths pass themselves to their handler. The two wildcard routes pass their prefix
// instead, so the handler can cut the player's or key's id from the request path at the prefix's
// length.
FakeVaruService::FakeVaruService() {
  for (const char* path : {kRefresh, kLogout, kPing, kMe, kLogin, kToken, kRelink, kChallenge, kLink, kApiKeys,
                           kDeleteCode, kDelete, kRecoveryStart, kRecoveryVerify})
    server_.route(path, [this, p = std::string(path)](const RecordedRequest& r) { return answer(p, r); });
  server_.route(kShares, [this](const RecordedRequest& r) { return create_share(r); });
  for (const char* path : {kNews, kGames, kStore})
    server_.route(path, [this, p = std::string(path)](const RecordedRequest& r) { return catalogue_answer(p, r); });
  // A player's and a key's own addresses.
  for (const std::string& prefix : {std::string(kPlayers), std::string(kApiKeys) + "/"})
    server_.route(prefix + "*", [this, prefix](const RecordedRequest& r) { return answer(prefix, r); });
}

// Gives one code its own two addresses. They stay registered when the share is removed, and
// answer_share() then answers 404 because the code is no longer in shares_.
void FakeVaruService::route_share(const std::string& code) {
  server_.route(share_path(code), [this, code](const RecordedRequest& r) { return answer_share(code, false, r); });
  server_.route(share_events_path(code),
                [this, code](const RecordedRequest& r) { return answer_share(code, true, r); });
}

std::string FakeVaruService::put_share(const std::string& code, Share share) {
  std::lock_guard lock(mutex_);
  // A test may bring its own edit token; an empty one is replaced, so a stored share has a token
  // that a missing header can't match.
  if (share.edit_token.empty()) share.edit_token = issue("edit");
  // Copied before the share is moved into the map.
  std::string token = share.edit_token;
  shares_[code] = std::move(share);
  route_share(code);
  return token;
}

// Returns a copy, so the test can look at it after the lock is released while requests go on
// changing the stored share.
std::optional<FakeVaruService::Share> FakeVaruService::share(const std::string& code) const {
  std::lock_guard lock(mutex_);
  auto it = shares_.find(code);
  if (it == shares_.end()) return std::nullopt;
  return it->second;
}

void FakeVaruService::remove_share(const std::string& code) {
  std::lock_guard lock(mutex_);
  shares_.erase(code);
}

void FakeVaruService::next_share_code(std::string code) {
  std::lock_guard lock(mutex_);
  next_codes_.push_back(std::move(code));
}

Reply FakeVaruService::create_share(const RecordedRequest& r) {
  std::lock_guard lock(mutex_);
  if (auto it = pushed_.find(kShares); it != pushed_.end() && !it->second.empty()) {
    Reply reply = it->second.front();
    it->second.erase(it->second.begin());
    return reply;
  }
  if (r.method != "POST") return json_reply(405, R"({"error":"method"})");
  const auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
  // Only the presence of "spec" is checked; its content is stored and served back as it came.
  if (!body.is_object() || !body.contains("spec")) return json_reply(400, R"({"error":"share_invalid"})");
  std::string code;
  // Codes queued by next_share_code() are used up in order before any is made up.
  if (!next_codes_.empty()) {
    code = next_codes_.front();
    next_codes_.erase(next_codes_.begin());
  } else {
    // The counter is shared with issue(). In a new fake the first share is Fk000001, its edit
    // token takes number 2, and the next share is Fk000003.
    code = fmt::format("Fk{:06d}", ++counter_);
  }
  Share share{.spec = body["spec"], .version = 1, .edit_token = issue("edit")};
  const std::string token = share.edit_token;
  shares_[code] = std::move(share);
  route_share(code);
  nlohmann::ordered_json out{{"code", code}, {"url", server_.url("/p/" + code)}, {"editToken", token}};
  return json_reply(201, out.dump());
}

Reply FakeVaruService::answer_share(const std::string& code, bool events, const RecordedRequest& r) {
  std::lock_guard lock(mutex_);
  const std::string path = events ? share_events_path(code) : share_path(code);
  if (auto it = pushed_.find(path); it != pushed_.end() && !it->second.empty()) {
    Reply reply = it->second.front();
    it->second.erase(it->second.begin());
    return reply;
  }
  // The order decides which error a client sees: an unknown code gets 404 whatever the method or
  // token, and events and GET are answered before the edit token is looked at.
  auto it = shares_.find(code);
  if (it == shares_.end()) return json_reply(404, R"({"error":"share_not_found"})");
  Share& share = it->second;
  if (events) return r.method == "POST" ? json_reply(200, "{}") : json_reply(405, R"({"error":"method"})");
  if (r.method == "GET") {
    nlohmann::ordered_json out{{"code", code},
                               {"version", share.version},
                               {"spec", share.spec},
                               {"createdAt", share.created_at},
                               {"updatedAt", share.updated_at}};
    return json_reply(200, out.dump());
  }
  // From here on the edit token is needed, so an unsupported method without it gets 403 and not
  // 405.
  if (r.header("X-Share-Token").value_or("") != share.edit_token)
    return json_reply(403, R"({"error":"share_bad_token"})");
  if (r.method == "DELETE") {
    // This ends the life of what `share` refers to, so nothing may use it afterwards.
    shares_.erase(it);
    return json_reply(200, "{}");
  }
  if (r.method == "PUT") {
    const auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("spec")) return json_reply(400, R"({"error":"share_invalid"})");
    share.spec = body["spec"];
    ++share.version;
    // Made from the version instead of a clock, so tests can predict it: the first update makes
    // version 2 and the time 10:00:02. The seconds start over at version 60.
    share.updated_at = fmt::format("2025-03-01T10:00:{:02d}Z", share.version % 60);
    return json_reply(200, nlohmann::ordered_json{{"version", share.version}}.dump());
  }
  return json_reply(405, R"({"error":"method"})");
}

// The key is the path a handler passes to its lookup. For a single API key that is the prefix with
// its slash, not the full address with the id.
void FakeVaruService::push(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  pushed_[path].push_back(std::move(reply));
}

std::string FakeVaruService::issue_refresh_token() {
  std::lock_guard lock(mutex_);
  return issue("refresh");
}

// Tries both sets, so the caller needn't say which kind of token it holds.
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

std::vector<std::string> FakeVaruService::relinks_used() const {
  std::lock_guard lock(mutex_);
  return relinks_used_;
}

bool FakeVaruService::deleted() const {
  std::lock_guard lock(mutex_);
  return deleted_;
}

// Plays the browser's part of a login and returns the address the service redirects to. An address
// outside this server, a failed request and any status but 302 all give an empty string. It takes
// no lock itself, because the request it makes is answered by a handler that does.
std::string FakeVaruService::follow_login(const std::string& login_url) const {
  const std::string base = server_.url("");
  if (!login_url.starts_with(base)) return "";
  httplib::Client client("127.0.0.1", server_.port());
  client.set_follow_location(false);
  client.set_read_timeout(std::chrono::seconds(10));
  auto res = client.Get(login_url.substr(base.size()));
  if (!res || res->status != 302) return "";
  return res->get_header_value("Location");
}

// Only refresh and access tokens are recorded as valid here. For other prefixes, such as "code" or
// "relink", the caller stores the value where its route will look for it.
std::string FakeVaruService::issue(const std::string& prefix) {
  static std::mt19937_64 rng{std::random_device{}()};
  const std::string t = fmt::format("varu-{}-{}-{:016x}", prefix, ++counter_, rng());
  if (prefix == "refresh") {
    refresh_valid_.insert(t);
    refresh_issued_.push_back(t);
  } else if (prefix == "access") {
    access_valid_.insert(t);
  }
  return t;
}

bool FakeVaruService::authorized(const RecordedRequest& r) const {
  const auto auth = r.header("Authorization");
  // 7 is the length of "Bearer ". A missing header stops the test before it is read.
  return auth && auth->starts_with("Bearer ") && access_valid_.contains(auth->substr(7));
}

// The scope is matched between spaces, so "profile recovery" marks the access token as a recovery
// one while a longer word such as "recovery2" doesn't. The marking comes before the early return,
// so it also holds when only the two tokens are sent.
nlohmann::ordered_json FakeVaruService::token_pair(std::optional<std::string> with_scope) {
  nlohmann::ordered_json out{{"access_token", issue("access")}, {"refresh_token", issue("refresh")}};
  // "/me" tells a recovery-only sign-in so.
  if (with_scope && (" " + *with_scope + " ").find(" recovery ") != std::string::npos)
    recovery_access_.insert(out["access_token"].get<std::string>());
  if (token_pair_only) return out;
  out["expires_in"] = expires_in;
  if (with_scope) out["scope"] = *with_scope;
  return out;
}

// An empty result means the caller should work out its own answer. The lock must be held, as the
// queue is changed here.
std::optional<Reply> FakeVaruService::take_pushed(const std::string& path) {
  auto it = pushed_.find(path);
  if (it == pushed_.end() || it->second.empty()) return std::nullopt;
  Reply reply = it->second.front();
  it->second.erase(it->second.begin());
  return reply;
}

Reply FakeVaruService::catalogue_answer(const std::string& path, const RecordedRequest& r) {
  std::lock_guard lock(mutex_);
  if (auto reply = take_pushed(path)) return *reply;
  // The added ampersands let a search match a whole parameter wherever it stands: "&limit=100&" is
  // found in "limit=100" but not in "limit=1000".
  const std::string query = "&" + query_of(r) + "&";
  if (path == kNews) {
    if (query.find("&limit=100&") == std::string::npos) return error_reply(400, "limit");
    return json_reply(200, nlohmann::ordered_json{{"news", news.get()}}.dump());
  }
  if (path == kGames) {
    // Any value will do, as only the name is looked for.
    if (query.find("&lang=") == std::string::npos) return error_reply(400, "lang");
    return json_reply(200, nlohmann::ordered_json{{"games", games.get()}}.dump());
  }
  return json_reply(200, nlohmann::ordered_json{{"items", store_items.get()}}.dump());
}

Reply FakeVaruService::answer(const std::string& path, const RecordedRequest& r) {
  std::lock_guard lock(mutex_);
  // Comes before the token check, so a queued reply is served even to a request without a valid
  // token.
  if (auto reply = take_pushed(path)) return *reply;
  if (path == kPing) return json_reply(200, R"({"ok":true})");
  if (path == kRefresh || path == kLogout || path == kLogin || path == kToken || path == kRecoveryStart ||
      path == kRecoveryVerify)
    return sign_in_answer(path, r);
  // Everything below relies on this check, including the reading of the Authorization header for
  // the recovery flag.
  if (!authorized(r)) return error_reply(401, "invalid_token");
  if (path != kMe) return account_answer(path, r);
  // Changes the two known settings, ignores other members and then falls through to answer with
  // the updated profile, as a GET does.
  if (r.method == "PATCH") {
    const auto change = nlohmann::ordered_json::parse(r.body, nullptr, false);
    if (!change.is_object()) return error_reply(400, "bad_request");
    if (change.contains("main_player_uuid")) profile["account"]["mainPlayerUuid"] = change["main_player_uuid"];
    if (change.contains("notify_claims")) profile["account"]["notifyClaims"] = change["notify_claims"];
  } else if (r.method != "GET") {
    return error_reply(405, "method");
  }
  if (recovery_access_.contains(r.header("Authorization")->substr(7))) {
    // The flag goes on a copy, so the stored profile doesn't carry it over to ordinary sign-ins.
    nlohmann::ordered_json with = profile;
    with["recovery"] = true;
    return json_reply(200, with.dump());
  }
  return json_reply(200, profile.dump());
}

// The routes without a Bearer token.
Reply FakeVaruService::sign_in_answer(const std::string& path, const RecordedRequest& r) {
  if (path == kRefresh) {
    const auto form = parse_form(r.body);
    const auto given = form.find("refresh_token");
    if (r.method != "POST" || given == form.end() || !refresh_valid_.contains(given->second))
      return error_reply(400, "invalid_grant");
    // A refresh token serves once: the answer brings a new one, and sending the old one again gets
    // invalid_grant.
    refresh_valid_.erase(given->second);
    return json_reply(200, token_pair(scope).dump());
  }
  if (path == kLogout) {
    const auto form = parse_form(r.body);
    // An unknown or missing token still gets 200. Access tokens already given out aren't touched.
    if (auto given = form.find("refresh_token"); given != form.end()) refresh_valid_.erase(given->second);
    return json_reply(200, "{}");
  }
  if (path == kLogin) {
    auto q = parse_form(query_of(r));
    // A wrong client, challenge or redirect address is answered with a plain 400, because the
    // caller can't yet be sent back. Later failures travel in the redirect.
    if (q["client_id"] != client_id || q["code_challenge_method"] != "S256" || q["code_challenge"].size() != 43 ||
        q["state"].empty())
      return Reply{.status = 400, .body = "bad login request", .content_type = "text/plain"};
    if (q["redirect_uri"] != "varu://auth/callback")
      return Reply{.status = 400, .body = "unknown redirect", .content_type = "text/plain"};
    std::string back = "varu://auth/callback?state=" + encoded(q["state"]);
    // contains() comes first because operator[] would add an empty "relink", and the code below
    // must still be able to tell a plain login from a relink.
    const bool relink_ok = !q.contains("relink") || relinks_.contains(q["relink"]);
    if (login_error || !relink_ok) {
      // An error set by the test wins over an expired relink.
      const auto [error, description] =
          login_error ? *login_error : std::pair<std::string, std::string>{"relink_expired", "The change expired."};
      back += "&error=" + encoded(error) + "&error_description=" + encoded(description);
    } else {
      const std::string code = issue("code");
      // The exchange later checks the verifier against this challenge and uses up the relink
      // value, if there is one.
      codes_[code] = Grant{q["state"], q["code_challenge"], q.contains("relink") ? q["relink"] : ""};
      back += "&code=" + encoded(code);
    }
    Reply reply{.status = 302, .body = "", .content_type = "text/plain"};
    reply.headers.emplace_back("Location", back);
    return reply;
  }
  if (path == kToken) {
    auto form = parse_form(r.body);
    const auto grant = codes_.find(form["code"]);
    // The test for an unknown code has to stand before the challenge is read through the iterator.
    // A refused exchange leaves the code in place, so it can be tried again.
    if (r.method != "POST" || form["grant_type"] != "authorization_code" || grant == codes_.end() ||
        s256(form["code_verifier"]) != grant->second.challenge || form["client_id"] != client_id ||
        form["redirect_uri"] != "varu://auth/callback")
      return error_reply(400, "invalid_grant");
    // Copied, since erasing the code destroys the entry while its relink value is still needed.
    const Grant used = grant->second;
    codes_.erase(grant);  // a code serves once
    // The relink is spent here and not at login, so a login that is abandoned before the exchange
    // leaves it usable.
    if (!used.relink.empty()) {
      relinks_.erase(used.relink);
      relinks_used_.push_back(used.relink);
    }
    return json_reply(200, token_pair(scope).dump());
  }
  const auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
  if (path == kRecoveryStart)
    return text_member(body, "email").empty() ? error_reply(400, "bad_request") : Reply{.status = 200};
  // "/accounts/v1/recovery/verify"
  if (text_member(body, "client_id") != client_id || text_member(body, "email") != recovery_email)
    return error_reply(400, "bad_request");
  if (text_member(body, "code") != mail_code) {
    // The answer carries the count after this try: from 5, a wrong code reports 4. Account
    // deletion counts down the same number.
    --tries_left;
    return json_reply(400, nlohmann::ordered_json{{"error", "invalid_code"}, {"tries_left", tries_left}}.dump());
  }
  // The "recovery" word in the scope is what later makes the profile answer carry its recovery
  // flag.
  return json_reply(200, token_pair("profile recovery").dump());
}

// The routes that take the account's Bearer token.
Reply FakeVaruService::account_answer(const std::string& path, const RecordedRequest& r) {
  // Parsed for every route, though GET and DELETE may have no body. The discarded value that
  // results does no harm, as the routes that use the body check it themselves.
  const auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
  if (path == kRelink) {
    if (r.method != "POST") return error_reply(405, "method");
    const std::string value = issue("relink");
    // issue() doesn't record this kind, so without the insert the login route would call the value
    // expired.
    relinks_.insert(value);
    return json_reply(200, nlohmann::ordered_json{{"relink", value}, {"expiresIn", 600}}.dump());
  }
  if (path == kChallenge) {
    if (r.method != "POST" || !body.is_object()) return error_reply(400, "bad_request");
    const std::string id = issue("server");
    challenges_.insert(id);
    return json_reply(200, nlohmann::ordered_json{{"server_id", id}, {"expiresIn", 30}}.dump());
  }
  if (path == kLink) {
    const std::string server = text_member(body, "server_id");
    const std::string username = text_member(body, "username");
    // Erasing is also the check: it returns 0 for an unknown id. The challenge is used up even if
    // the join then proves false, so another attempt needs a new one.
    if (!challenges_.erase(server)) return error_reply(400, "challenge_expired");
    // Asks the function the test supplied, with the lock held. Without one, the link is refused as
    // not verified.
    const auto uuid = has_joined ? has_joined(username, server) : std::nullopt;
    if (!uuid) return error_reply(403, "not_verified");
    auto& players = profile["players"];
    // Drops an earlier entry for the same player, so linking again replaces it instead of listing
    // the player twice. erase() returns the next element, so the loop steps forward only when it
    // keeps one.
    for (auto it = players.begin(); it != players.end();)
      it = plain_uuid(it->value("uuid", "")) == plain_uuid(*uuid) ? players.erase(it) : it + 1;
    const nlohmann::ordered_json player{{"uuid", *uuid}, {"username", username}, {"linkedAt", "2026-12-28T12:00:00Z"}};
    players.push_back(player);
    nlohmann::ordered_json reply = player;
    // Added to the answer only; the profile's entry was stored without it.
    reply["claimed"] = false;
    return json_reply(200, reply.dump());
  }
  if (path == kPlayers) {
    if (r.method != "DELETE") return error_reply(405, "method");
    const std::string uuid = plain_uuid(r.path.substr(path.size()));
    auto& players = profile["players"];
    // The size is compared afterwards to tell a removal from an id that wasn't linked.
    const auto before = players.size();
    for (auto it = players.begin(); it != players.end();)
      it = plain_uuid(it->value("uuid", "")) == uuid ? players.erase(it) : it + 1;
    return players.size() == before ? error_reply(404, "not_linked") : Reply{.status = 204};
  }
  if (path == kApiKeys) {
    if (r.method == "GET") return json_reply(200, api_keys.dump());
    if (r.method != "POST" || text_member(body, "name").empty()) return error_reply(400, "bad_request");
    const std::string id = fmt::format("key{}", ++counter_);
    const std::string secret = issue("apikey");
    nlohmann::ordered_json key{
        {"id", id}, {"name", body["name"]}, {"prefix", secret.substr(0, 12)}, {"createdAt", "2026-12-28T12:00:00Z"}};
    // Stored before the secret is added, so the full key appears only in this answer and a later
    // GET lists it without.
    api_keys.push_back(key);
    key["key"] = secret;
    return json_reply(201, key.dump());
  }
  if (path == std::string(kApiKeys) + "/") {
    if (r.method != "DELETE") return error_reply(405, "method");
    // What follows the prefix is the id: "key3" when the path ends in "/key3".
    const std::string id = r.path.substr(path.size());
    const auto before = api_keys.size();
    for (auto it = api_keys.begin(); it != api_keys.end();)
      it = it->is_object() && it->value("id", "") == id ? api_keys.erase(it) : it + 1;
    return api_keys.size() == before ? error_reply(404, "not_found") : Reply{.status = 204};
  }
  if (path == kDeleteCode) {
    if (r.method != "POST") return error_reply(405, "method");
    // Nothing is made or sent: the code that the delete route accepts is the test's own mail_code.
    return json_reply(200, nlohmann::ordered_json{{"sentTo", sent_to}}.dump());
  }
  // "/accounts/v1/delete"
  if (text_member(body, "code") != mail_code) {
    --tries_left;
    return json_reply(400, nlohmann::ordered_json{{"error", "invalid_code"}, {"tries_left", tries_left}}.dump());
  }
  deleted_ = true;
  // Clearing both sets signs out every session: later account requests get 401 and refreshes get
  // invalid_grant.
  access_valid_.clear();
  refresh_valid_.clear();
  return Reply{.status = 204};
}

}  // namespace varu::testing
