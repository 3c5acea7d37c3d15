/*
 * Turns the service's failure replies into errors the launcher can show. The body is read
 * leniently for an error string, which is looked up in a table of codes and messages; if it isn't
 * there, the status picks a general error. Alongside the message goes a detail text built from the
 * raw reply, with white space collapsed, secrets redacted and the length capped.
 */
#include "online/account/api_errors.h"

#include <array>
#include <string_view>

#include "auth/secret.h"
#include "core/json/record.h"
#include "core/util/utf8.h"

namespace varu::online {

namespace json = core::json;

namespace {

// Counted in characters, not bytes, so a cut never splits a UTF-8 sequence.
constexpr std::size_t kDetailChars = 300;

struct Mapped {
  std::string_view service;
  std::string_view code;
  std::string_view message;
};

// The size must match the number of rows. A larger one would add rows with an empty service
// string, and those would match every reply that carries no error string.
constexpr std::array<Mapped, 18> kMapped = {{
    {"limit", "varu_limit", "This Varu account has reached its limit."},
    {"no_email", "varu_no_email",
     "Your Varu account has no email. Add one to your Discord account and verify it, sign in again, then try "
     "again."},
    {"api_banned", "varu_api_banned", "API keys are turned off for this Varu account."},
    {"not_linked", "varu_not_linked", "That Minecraft account isn't linked to this Varu account."},
    {"invalid_code", "varu_invalid_code", "That code isn't right. Check the email and try again."},
    {"code_expired", "varu_code_expired", "This code has expired. Ask for a new one."},
    {"not_verified", "varu_not_verified", "Mojang couldn't confirm this Minecraft account. Try again."},
    {"recovery_only", "varu_recovery_only", "Connect a new Discord to your Varu account first."},
    {"code_not_sent", "varu_code_not_sent", "The code couldn't be sent. Try again in a moment."},
    {"invalid_grant", "varu_signed_out", "You're signed out of your Varu account. Sign in again."},
    {"invalid_token", "varu_api_error", "The Varu servers refused the sign-in. Try again later."},
    {"discord_in_use", "varu_discord_in_use",
     "That Discord already has its own Varu account with things on it. Sign in with it to use it, or contact "
     "support."},
    {"account_banned", "varu_account_banned", "A banned Varu account can't change its Discord."},
    {"too_many_tries", "varu_too_many_tries", "Too many wrong codes. Ask for a new one."},
    {"mail_unavailable", "varu_mail_unavailable", "Emails can't be sent right now. Try again later."},
    {"no_linked_player", "varu_no_linked_player", "Link a Minecraft account first."},
    {"recently_relinked", "varu_recently_relinked",
     "Your Varu account changed its Discord in the last 7 days. You can delete it 7 days after that change."},
    {"challenge_expired", "varu_challenge_expired", "The check took too long. Try again."},
}};

json::ReadStatus read_error_body(const json::Value& v, ApiErrorBody& b) {
  return json::read_record(v, {.name = "ApiErrorBody"},
                           {
                               json::field("error", b.error),
                               json::field("tries_left", b.tries_left),
                               json::field("retry_after", b.retry_after),
                           });
}

// The text with every run of Unicode white space made one space, none at
// either end.
std::string collapse_space(std::string_view text) {
  std::string out;
  // Set by white space and paid out only before the next visible character, so a run gives one
  // space and a trailing run gives none: "  a \n b " becomes "a b".
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto step = core::utf8_decode_at(text, pos);
    if (step.ok && core::unicode_space(step.code_point)) {
      // Stays false while nothing has been written, which drops leading white space.
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

}  // namespace

// Never fails: a body that isn't JSON, such as a gateway's HTML page, gives an empty error string,
// which callers take as no error named.
ApiErrorBody read_api_error_body(std::string_view body) {
  auto doc = json::Document::parse(body);
  if (!doc) return {};
  ApiErrorBody out;
  // Returns a fresh value instead of the partly filled one, so nothing read before the failure
  // gets out.
  if (!read_error_body(doc->root(), out)) return {};
  return out;
}

std::string http_error_detail(const ApiReply& reply) {
  // Redaction comes before the cut: a secret lying across the 300-character limit would otherwise
  // be seen only in part and might not be recognised.
  const std::string text = auth::secret::redact(collapse_space(core::utf8_lossy(reply.body)));
  const std::string_view head = core::utf8_first_chars(text, kDetailChars);
  std::string shown(head);
  // The ellipsis appears only when something was cut; a text of exactly 300 characters stays bare.
  if (head.size() < text.size()) shown += "\u2026";
  return "HTTP " + std::to_string(reply.status) + " from " + reply.url + ": " + shown;
}

core::CoreError varu_api_error(const ApiReply& reply) {
  const ApiErrorBody body = read_api_error_body(reply.body);
  std::string detail = http_error_detail(reply);
  // The table goes before the status, so a 429 with "limit" gives varu_limit and only a 429
  // without a known string gives varu_busy. Unknown strings fall through to the general errors,
  // with the reply still in the detail.
  for (const Mapped& m : kMapped)
    if (body.error == m.service) return core::CoreError::area(std::string(m.code), std::string(m.message), {}, detail);
  if (reply.status == 429)
    return core::CoreError::area("varu_busy", "Too many tries. Wait a moment, then try again.", {}, detail);
  return core::CoreError::area("varu_api_error", "The Varu servers answered with an error. Try again later.", {},
                               detail);
}

core::CoreError varu_unavailable_error() {
  return core::CoreError::area("varu_unavailable", "Varu accounts aren't available in this version of the launcher.");
}

// Has the same code and message as the table's "invalid_grant" row; change both together so the
// user sees one text for being signed out.
core::CoreError varu_signed_out_error(std::string detail) {
  return core::CoreError::area("varu_signed_out", "You're signed out of your Varu account. Sign in again.", {},
                               std::move(detail));
}

}  // namespace varu::online
