/*
 * Trades an XSTS token for a Minecraft access token, reads the player's profile with it, and
 * copies the name and active textures into an account record. Each request sorts the reply by
 * status into one alternative of a result variant, so expected refusals reach the caller as values
 * of their own and everything else as a CoreError. Replies are read through JSON record readers,
 * and failed ones pass through shared helpers that pick the error code and log a summary. The
 * texture helper at the end rewrites plain http texture URLs as they are stored.
 */
#include "auth/minecraft.h"
#include "base/ascii.h"
#include "auth/text.h"

#include <fmt/format.h>

#include "core/http/status_class.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"

namespace varu::auth::minecraft {

namespace {

constexpr std::string_view kTarget = "varu_auth::minecraft";

// Only url must be present. The fields write straight into t while read_record runs, and a failed
// read returns before t is handed out.
core::json::Read<Texture> read_texture(const core::json::Value& v) {
  Texture t;
  VARU_TRY_VOID(core::json::read_record(
      v, {.name = "Texture"},
      {core::json::field("id", t.id), core::json::field("state", t.state), core::json::required("url", t.url),
       core::json::field("variant", t.variant), core::json::field("alias", t.alias)}));
  return t;
}

}  // namespace

}  // namespace varu::auth::minecraft

// Teaches the JSON layer to read a Texture, which the skins and capes lists of a Profile need. A
// specialisation has to sit in a namespace enclosing the template and be declared before its first
// use, so the auth namespace is closed here and parse_profile comes after it.
template <>
struct varu::core::json::Reader<varu::auth::minecraft::Texture> {
  static Read<varu::auth::minecraft::Texture> read(const Value& v) { return varu::auth::minecraft::read_texture(v); }
};

namespace varu::auth::minecraft {

bool is_active(std::string_view state) { return base::equal_ignoring_ascii_case(state, "active"); }

namespace {

// For uhs "12" and token "ab" the result is {"identityToken":"XBL3.0 x=12;ab"}. Both parts are
// inserted as they are, so neither may hold a character that JSON requires to be escaped.
SecretText identity_body(std::string_view uhs, std::string_view xsts_token) {
  SecretText out;
  out.append(R"({"identityToken":"XBL3.0 x=)");
  out.append(uhs);
  out.append(";");
  out.append(xsts_token);
  out.append("\"}");
  return out;
}

}  // namespace

// A profile without id or name is an error, while one without skins or capes reads as having empty
// lists.
core::Result<Profile> parse_profile(std::string_view body, std::string_view context) {
  return core::json::read_document(body, context, [](const core::json::Value& v) -> core::json::Read<Profile> {
    Profile p;
    VARU_TRY_VOID(core::json::read_record(
        v, {.name = "Profile"},
        {core::json::required("id", p.id), core::json::required("name", p.name), core::json::field("skins", p.skins),
         core::json::field("capes", p.capes)}));
    return p;
  });
}

namespace {

// Every field is optional, so an object with none of them still gives an ApiError, only an empty
// one. nullopt means the body could not be read as this record at all. The reason sits one level
// deeper: {"details":{"reason":"X"}} sets e.reason to "X".
std::optional<ApiError> read_api_error(std::string_view body) {
  auto r = core::json::read_document(body, "error", [](const core::json::Value& v) -> core::json::Read<ApiError> {
    ApiError e;
    VARU_TRY_VOID(core::json::read_record(
        v, {.name = "ApiError"},
        {core::json::field("error", e.error), core::json::field("errorMessage", e.error_message),
         core::json::custom("details", [&e](const core::json::Value& d) -> core::json::ReadStatus {
           // An explicit null counts as no details; without this check it would go to read_record
           // as if it were an object.
           if (d.is_null()) return {};
           return core::json::read_record(d, {.name = "ApiErrorDetails"}, {core::json::field("reason", e.reason)});
         })}));
    return e;
  });
  if (!r) return std::nullopt;
  return std::move(*r);
}

// A status of 500 or more becomes a network error without looking at the body. Below that, the
// summary prefers "error" over "errorMessage" and goes only to the log, while the detail with the
// request id goes to both the log and the returned error.
core::CoreError login_failed(const http::HttpReply& reply) {
  if (reply.status >= 500) return core::CoreError::network(reply.url, reply.status);
  std::string summary;
  if (reply.json)
    if (auto e = read_api_error(reply.body)) summary = e->error ? *e->error : e->error_message.value_or("");
  const std::string detail = http::with_request_id(reply);
  core::log::warn(kTarget, "Minecraft services error {}: {}", summary, detail);
  return core::CoreError::area("auth_minecraft_failed", "Minecraft sign-in failed. Try again later.", {}, detail);
}

core::CoreError forbidden_error(const http::HttpReply& reply) {
  const std::string text = core::utf8_lossy(reply.body);
  // The raw text is searched before any JSON parsing, so this answer is recognised in whatever
  // format it arrives. "AppReg" must match in exact case, the longer phrase in any ASCII case.
  if (text.find("AppReg") != std::string::npos || base::lower_ascii(text).find("invalid app registration") != std::string::npos)
    return core::CoreError::area("auth_app_not_approved",
                                 "Minecraft hasn't approved this build's Microsoft app yet, so sign-in can't finish.", {},
                                 http::with_request_id(reply));
  auto e = read_api_error(reply.body);
  if (!e) return login_failed(reply);
  if (e->reason && *e->reason == "ACCOUNT_SUSPENDED")
    return core::CoreError::area(
        "auth_suspended",
        "Minecraft has paused sign-ins for this account after too many requests. It usually clears within a day.", {},
        http::with_request_id(reply));
  return login_failed(reply);
}

}  // namespace

// The caller gets a token on success, Refused when the XSTS token was not accepted, RateLimited on
// 429, and a CoreError for transport failures, unreadable answers and all other statuses.
LoginResult login_with_xbox(const http::Context& ctx, const XboxToken& xsts) {
  core::HttpRequest r;
  r.method = "POST";
  r.url = ctx.endpoints.minecraft + "/authentication/login_with_xbox";
  r.headers = {{"content-type", "application/json"}, {"accept", "application/json"}};
  r.body = std::string(identity_body(xsts.uhs, xsts.token.view()).view());
  auto reply = http::send(ctx, std::move(r));
  if (!reply) return std::move(reply).error();
  const auto status = reply->status;
  if (core::is_success_status(status)) {
    auto parsed = core::json::read_document(reply->body, reply->url, [](const core::json::Value& v) -> core::json::Read<LoginResponse> {
      LoginResponse l;
      // access_token is required and moves into a SecretText. expires_in keeps the struct's 86400
      // seconds when the answer leaves it out.
      VARU_TRY_VOID(core::json::read_record(
          v, {.name = "LoginResponse"},
          {core::json::custom(
               "access_token",
               [&l](const core::json::Value& x) -> core::json::ReadStatus {
                 auto s = x.string();
                 if (!s) return std::unexpected(std::move(s).error());
                 l.access_token = SecretText::take(*s);
                 return {};
               },
               true),
           core::json::field("expires_in", l.expires_in)}));
      return l;
    });
    // The body holds the access token in plain text, so it is wiped before the parse result is
    // checked, which covers a failed parse too. It must stay after read_document, which reads from
    // this buffer.
    wipe(reply->body);
    if (!parsed) return std::move(parsed).error();
    return std::move(*parsed);
  }
  // A 400 with a JSON body is an error the service explains, so it is reported as a failed login.
  // A 400 without one is treated like 401, as a refusal of the XSTS token.
  if (status == 400) {
    if (reply->json) return login_failed(*reply);
    return xbox::Refused{TokenKind::Xsts};
  }
  if (status == 401) return xbox::Refused{TokenKind::Xsts};
  if (status == 403) return forbidden_error(*reply);
  if (status == 429) return RateLimited{};
  return login_failed(*reply);
}

ProfileResult read_profile(const http::Context& ctx, std::string_view access_token) {
  core::HttpRequest r;
  r.url = ctx.endpoints.minecraft + "/minecraft/profile";
  SecretText bearer(std::string_view("Bearer "));
  bearer.append(access_token);
  r.headers = {{"authorization", std::string(bearer.view())}, {"accept", "application/json"}};
  auto reply = http::send(ctx, std::move(r));
  if (!reply) return std::move(reply).error();
  if (core::is_success_status(reply->status)) {
    auto p = parse_profile(reply->body, reply->url);
    if (!p) return std::move(p).error();
    return std::move(*p);
  }
  // An answer of 404 means the account has no Minecraft profile, which callers must tell apart
  // from a failure. Other statuses, including 401 and 429, have no case of their own here and end
  // in login_failed.
  if (reply->status == 404) return NoProfile{};
  return login_failed(*reply);
}

void profile_skin(AccountRecord& record, const Profile& profile) {
  record.username = profile.name;
  // Cleared first, so a record from an earlier sign-in does not keep an old skin when no entry is
  // active now. The first active entry wins.
  record.skin.reset();
  for (const auto& s : profile.skins) {
    if (!is_active(s.state)) continue;
    // The variant is stored in lower case, so "SLIM" becomes "slim"; a skin without one is
    // recorded as "classic".
    record.skin = SkinInfo{skins::texture_url(s.url), s.variant ? base::lower_ascii(*s.variant) : "classic"};
    break;
  }
  // Same rule as for the skin: the old value goes first, and a profile with no active cape leaves
  // the record without one.
  record.cape_url.reset();
  for (const auto& c : profile.capes) {
    if (!is_active(c.state)) continue;
    record.cape_url = skins::texture_url(c.url);
    break;
  }
}

}  // namespace varu::auth::minecraft

namespace varu::auth::skins {

std::string texture_url(std::string_view url) {
  auto base = core::parse_url_parts(core::endpoint_info(core::Endpoint::MinecraftTextures).builtin);
  // The host comes from the built-in endpoint and not from a configured one. If that cannot be
  // parsed or has no host, the URL is returned as it came.
  if (!base || base->host.empty()) return std::string(url);
  const std::string prefix = "http://" + base->host + "/";
  if (url.size() >= prefix.size() && url.substr(0, prefix.size()) == prefix)
    return "https://" + std::string(url.substr(7));
  return std::string(url);
}

}  // namespace varu::auth::skins
