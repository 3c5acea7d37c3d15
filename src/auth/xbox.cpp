/*
 * Trades a Microsoft access token for an Xbox user token, and a user token for an XSTS token, with
 * one HTTP POST per step. Both steps build their JSON body by hand, send it and sort the reply
 * into the parsed response, a refusal naming the kind of token presented, or an error. A response
 * then goes through token_from_answer, which picks out the user hash and works out the expiry. No
 * state is kept between calls, so the caller carries the tokens along.
 */
#include "auth/xbox.h"

#include <fmt/format.h>

#include "auth/text.h"
#include "core/http/status_class.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/util/time.h"

namespace varu::auth::xbox {

namespace {

constexpr std::string_view kTarget = "varu_auth::xbox";

// A JSON string literal of a text (the bodies are built by hand so that the
// tokens stay in wiped buffers).
std::string json_quoted(std::string_view s) {
  SecretText out;
  append_json_string(out, s);
  // The result is a plain string, so the body builders wipe it themselves when it holds a token.
  return std::string(out.view());
}

core::HttpRequest post(std::string url, SecretText body) {
  core::HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = {{"content-type", "application/json"},
               {"accept", "application/json"},
               {"x-xbl-contract-version", "1"}};
  r.body = std::string(body.view());
  return r;
}

core::json::Read<XboxUser> read_user(const core::json::Value& v) {
  XboxUser u;
  VARU_TRY_VOID(core::json::read_record(v, {.name = "XboxUser"},
                                        {core::json::field("uhs", u.uhs), core::json::field("xid", u.xid),
                                         core::json::field("gtg", u.gtg)}));
  return u;
}

}  // namespace

}  // namespace varu::auth::xbox

// Lets the JSON reader build the elements of `xui`, so it must stand before read_response, which
// reads that vector. A specialization has to be written in a namespace that encloses its template,
// hence the namespace closed above and reopened below.
template <>
struct varu::core::json::Reader<varu::auth::xbox::XboxUser> {
  static Read<varu::auth::xbox::XboxUser> read(const Value& v) { return varu::auth::xbox::read_user(v); }
};

namespace varu::auth::xbox {

namespace {

SecretText user_token_body(std::string_view ms_access_token) {
  SecretText out;
  out.append(R"({"Properties":{"AuthMethod":"RPS","RpsTicket":)");
  // The prefix is part of the ticket, so it is joined on before quoting: the access token abc
  // gives "RpsTicket":"d=abc".
  SecretText raw(std::string_view("d="));
  raw.append(ms_access_token);
  std::string ticket = json_quoted(raw.view());
  out.append(ticket);
  wipe(ticket);
  out.append(R"(,"SiteName":)" + json_quoted(kSiteName) + R"(},"RelyingParty":)" + json_quoted(kUserRelyingParty) +
             R"(,"TokenType":"JWT"})");
  return out;
}

SecretText xsts_body(std::string_view user_token, std::string_view relying_party) {
  SecretText out;
  out.append(R"({"Properties":{"SandboxId":"RETAIL","UserTokens":[)");
  std::string t = json_quoted(user_token);
  out.append(t);
  wipe(t);
  out.append(R"(]},"RelyingParty":)" + json_quoted(relying_party) + R"(,"TokenType":"JWT"})");
  return out;
}

// Token and DisplayClaims have readers of their own: the first puts its text into a SecretText,
// the second steps into a nested object to reach the `xui` list.
core::Result<XboxResponse> read_response(const http::HttpReply& reply) {
  return core::json::read_document(reply.body, reply.url, [](const core::json::Value& v) -> core::json::Read<XboxResponse> {
    XboxResponse r;
    VARU_TRY_VOID(core::json::read_record(
        v, {.name = "XboxResponse"},
        {core::json::field("IssueInstant", r.issue_instant), core::json::required("NotAfter", r.not_after),
         core::json::custom(
             "Token",
             [&r](const core::json::Value& x) -> core::json::ReadStatus {
               auto s = x.string();
               if (!s) return std::unexpected(std::move(s).error());
               r.token = SecretText::take(*s);
               return {};
             },
             true),
         core::json::custom(
             "DisplayClaims",
             [&r](const core::json::Value& x) -> core::json::ReadStatus {
               return core::json::read_record(x, {.name = "DisplayClaims"}, {core::json::field("xui", r.xui)});
             },
             true)}));
    return r;
  });
}

}  // namespace

std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  auto t = core::parse_rfc3339(core::security::trim_unicode(text));
  if (!t) return std::nullopt;
  t->nanosecond = 0;
  const std::int64_t ms = core::unix_ms_of(*t);
  // Rounds down on both sides of 1970. Integer division rounds toward zero, so negative times need
  // their own branch: -1500 ms gives -(2499 / 1000) = -2, where plain division would give -1.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// None when the first `xui` entry is missing or has no `uhs`; later entries are not looked at. An
// expiry that can't be read doesn't reject the answer but counts as one hour from `now`, in Unix
// seconds: 1000 gives 4600.
std::optional<XboxToken> token_from_answer(XboxResponse answer, std::int64_t now) {
  if (answer.xui.empty() || !answer.xui.front().uhs || answer.xui.front().uhs->empty()) return std::nullopt;
  XboxToken t;
  t.uhs = *answer.xui.front().uhs;
  t.expires_at = rfc3339_seconds(answer.not_after).value_or(now + 3600);
  t.token = std::move(answer.token);
  return t;
}

namespace {

// The fallback of both steps, xsts included: a status from 500 up becomes a network error, any
// other a failed sign-in that carries the request id.
core::CoreError user_token_failed(const http::HttpReply& reply) {
  if (reply.status >= 500) return core::CoreError::network(reply.url, reply.status);
  return core::CoreError::area("auth_xbox_failed", "Xbox sign-in failed. Try again later.", {},
                               http::with_request_id(reply));
}

}  // namespace

// A number not in the table keeps the general code and message set first. The detail shows the
// number in both bases: 2148916233 gives "XErr 2148916233 (0x8015DC09)".
core::CoreError xsts_error(std::uint64_t xerr) {
  std::string code = "auth_xsts_other";
  std::string message = fmt::format("Xbox sign-in failed (error {}). Try again later.", xerr);
  switch (xerr) {
    case 2148916227:
    case 2148916228:
      code = "auth_xsts_banned";
      message = "This Microsoft account is banned from Xbox services, so it can't play Minecraft.";
      break;
    case 2148916229:
      code = "auth_xsts_parental";
      message =
          "A parent or guardian has restricted this account. Ask them to allow Xbox sign-in and online play in "
          "Microsoft Family Safety.";
      break;
    case 2148916232:
      code = "auth_xsts_billing";
      message = "Microsoft needs you to update this account's billing information.";
      break;
    case 2148916233:
      code = "auth_xsts_no_xbox";
      message =
          "This Microsoft account doesn't have an Xbox profile yet. Sign in once on minecraft.net to create it, then "
          "try again.";
      break;
    case 2148916234:
      code = "auth_xsts_terms";
      message = "Accept the Xbox terms of use by signing in on xbox.com, then try again.";
      break;
    case 2148916235:
      code = "auth_xsts_country";
      message = "Xbox services aren't available in the country or region set on this Microsoft account.";
      break;
    case 2148916236:
      code = "auth_xsts_age";
      message = "This account needs age verification. Complete it on xbox.com, then try again.";
      break;
    case 2148916237:
      code = "auth_xsts_age";
      message = "This account can't sign in right now: a time restriction or age verification applies to it.";
      break;
    case 2148916238:
      code = "auth_xsts_child";
      message = "This is a child account. An adult must add it to a Microsoft family before it can play.";
      break;
    case 2148916240:
      code = "auth_xsts_maintenance";
      message = "Microsoft needs you to update this account. Sign in on account.live.com.";
      break;
    default: break;
  }
  return core::CoreError::area(code, message, {}, fmt::format("XErr {} (0x{:X})", xerr, xerr));
}

// The tokens of a successful reply; its body, which holds them, is wiped
// once read.
StepResult take_response(http::HttpReply& reply) {
  auto r = read_response(reply);
  // Wiped before the result is checked, so a body that fails to parse is wiped as well.
  wipe(reply.body);
  if (!r) return std::move(r).error();
  return std::move(*r);
}

StepResult user_token(const http::Context& ctx, std::string_view ms_access_token) {
  auto reply = http::send(ctx, post(ctx.endpoints.user_authenticate, user_token_body(ms_access_token)));
  if (!reply) return std::move(reply).error();
  if (core::is_success_status(reply->status)) return take_response(*reply);
  // Only a 401 is taken as a refusal of the Microsoft token; other failures become errors.
  if (reply->status == 401) return Refused{TokenKind::MsAccess};
  return user_token_failed(*reply);
}

StepResult xsts(const http::Context& ctx, std::string_view user_token, std::string_view relying_party) {
  auto reply = http::send(ctx, post(ctx.endpoints.xsts_authorize, xsts_body(user_token, relying_party)));
  if (!reply) return std::move(reply).error();
  if (core::is_success_status(reply->status)) return take_response(*reply);
  // The body is tried before the status, so even a 503 that carries an XErr ends in the table of
  // xsts_error.
  auto xerr = core::json::read_document(reply->body, "xsts", [](const core::json::Value& v) -> core::json::Read<std::uint64_t> {
    std::uint64_t n = 0;
    VARU_TRY_VOID(core::json::read_record(v, {.name = "XstsErrorBody"}, {core::json::required("XErr", n)}));
    return n;
  });
  if (xerr) {
    // With a 400 or 401 this number is treated as a refusal of the user token presented; any other
    // number becomes an error about the account.
    if ((reply->status == 400 || reply->status == 401) && *xerr == 2148916262ULL) return Refused{TokenKind::Xbox};
    core::log::warn(kTarget, "XSTS refused the account: XErr {}", *xerr);
    return xsts_error(*xerr);
  }
  // Without a readable XErr a 400 still counts as a refused token, but a 401 ends as a failed
  // sign-in.
  if (reply->status == 400) return Refused{TokenKind::Xbox};
  return user_token_failed(*reply);
}

}  // namespace varu::auth::xbox
