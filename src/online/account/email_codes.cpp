/*
 * Sends the account's e-mail code requests and turns each reply into a compact JSON text for the
 * caller. Input is checked and normalized first, then the service setting and, for deletion, the
 * recovery flag, so a refusal at those stages costs no request. After the request, a wait or a
 * wrong code becomes an ordinary answer, while other refusals become errors. Only an accepted
 * deletion or recovery code changes the stored sign-in, and the account view in the answer is
 * taken after that change.
 */
#include "online/account/email_codes.h"

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "core/http/status_class.h"
#include "core/json/record.h"
#include "core/util/utf8.h"
#include "online/account/browser_sign_in.h"
#include "online/account/stored_sign_in.h"

namespace varu::online {

namespace json = core::json;

namespace {

constexpr std::size_t kMaxEmailBytes = 254;
constexpr std::size_t kMaxCodeChars = 16;
constexpr std::uint32_t kDefaultRetryAfter = 60;

std::string dump(const nlohmann::ordered_json& value) {
  // An indent of -1 keeps the text on one line. The replace handler puts U+FFFD in place of
  // invalid UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The answer to "asked too often": the service's wait, or a minute.
std::string wait_answer(const ApiReply& reply) {
  const ApiErrorBody body = read_api_error_body(reply.body);
  // A 429 with an empty body still gives a usable wait: no retry_after is read, so the answer
  // carries 60.
  return code_wait_text(body.retry_after.value_or(kDefaultRetryAfter));
}

// A refused code: "wrong_code" (with the tries left when told), else the
// mapped error with the service's tries and wait as params.
core::Result<std::string> code_refusal(const ApiReply& reply) {
  const ApiErrorBody body = read_api_error_body(reply.body);
  // The error name decides here, not the status: a 500 carrying "invalid_code" is still a wrong
  // code. The comparison is exact, so "Invalid_Code" goes on to the mapped error.
  if (body.error == "invalid_code") return wrong_code_text(body.tries_left);
  core::CoreError mapped = varu_api_error(reply);
  if (auto* area = mapped.get<core::AreaError>()) {
    // Params hold signed 64-bit numbers, so a larger unsigned count is capped at the int64 maximum
    // before the cast; otherwise it could turn negative.
    if (body.tries_left)
      area->said.params.push_back({"tries_left", static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                     *body.tries_left, std::numeric_limits<std::int64_t>::max()))});
    if (body.retry_after) area->said.params.push_back({"retry_after", static_cast<std::int64_t>(*body.retry_after)});
  }
  return core::fail(std::move(mapped));
}

core::CoreError recovery_only_error() {
  return core::CoreError::area("varu_recovery_only", "Connect a new Discord to your Varu account first.");
}

}  // namespace

std::string code_sent_text(const std::optional<std::string>& sent_to) {
  nlohmann::ordered_json out{{"result", "sent"}};
  if (sent_to) out["sentTo"] = *sent_to;
  return dump(out);
}

std::string code_wait_text(std::uint32_t retry_after) {
  return dump({{"result", "wait"}, {"retryAfter", retry_after}});
}

std::string wrong_code_text(std::optional<std::uint64_t> tries_left) {
  nlohmann::ordered_json out{{"result", "wrong_code"}};
  // Tests for presence, not value, so zero tries left is still written as "triesLeft":0.
  if (tries_left) out["triesLeft"] = *tries_left;
  return dump(out);
}

core::Result<std::string> code_outcome_text(std::string_view result, const VaruAccountState& state) {
  const std::string view = VARU_TRY(varu_account_view_text(state));
  // The view is already JSON and is spliced in as text. `result` is not escaped, so it must be a
  // plain word such as "deleted" or "signed_in".
  return R"({"result":")" + std::string(result) + R"(","state":)" + view + "}";
}

core::Result<std::string> check_email_address(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode(text);
  const auto at = trimmed.find('@');
  // The size is counted in bytes after trimming. For "steve@" the "@" is at 5 and the size is 6,
  // so 5 + 1 == 6 refuses it. Only the first "@" is looked at, so "st@eve@" is kept.
  bool ok = trimmed.size() <= kMaxEmailBytes && at != std::string_view::npos && at != 0 && at + 1 != trimmed.size();
  for (std::size_t pos = 0; ok && pos < trimmed.size();) {
    const auto step = core::utf8_decode_at(trimmed, pos);
    const char32_t c = step.code_point;
    if (step.ok && (core::unicode_space(c) || core::unicode_control(c))) ok = false;
    // Moves by the whole decoded character, so the trailing bytes of a multi-byte one are not
    // examined as characters of their own.
    pos += step.length;
  }
  if (!ok)
    return core::fail(core::CoreError::area("varu_email_invalid", "Enter the email address of your Varu account."));
  return std::string(trimmed);
}

std::optional<std::string> normalize_varu_code(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = core::utf8_decode_at(text, pos);
    const bool dropped = step.ok && (core::unicode_space(step.code_point) || step.code_point == '-');
    if (!dropped) {
      // The length test comes first because text[pos] is only a full character when the step is
      // one byte long. One unexpected character refuses the whole code: "12_34" gives none, not
      // "1234".
      if (step.length != 1 || !base::is_ascii_alnum(text[pos])) return std::nullopt;
      out += text[pos];
    }
    pos += step.length;
  }
  // The limit applies to what is kept, so 16 digits typed with spaces and dashes between them
  // still pass.
  if (out.empty() || out.size() > kMaxCodeChars) return std::nullopt;
  return out;
}

core::Result<std::string> varu_account_delete_code(VaruAccount& account) {
  if (!account.service) return core::fail(varu_unavailable_error());
  if (varu_account_snapshot(account).recovery) return core::fail(recovery_only_error());
  auto reply = VARU_TRY(varu_api_send_authorized(account, "POST", "/accounts/v1/delete/code", "{}"));
  // Must come before the success check, which would turn a 429 into an error instead of a wait.
  if (reply.status == 429) return wait_answer(reply);
  if (!core::is_success_status(reply.status)) return core::fail(varu_api_error(reply));
  std::string sent_to;
  VARU_TRY_VOID(json::read_document(reply.body, reply.url, [&sent_to](const json::Value& v) {
    // Accepts either spelling of the key. A reply with both, or with neither, fails to read.
    return read_spelled(v, "DeleteCodeReply", {{json::required("sentTo", sent_to), "sent_to"}});
  }));
  return code_sent_text(sent_to);
}

core::Result<std::string> varu_account_recovery_start(VaruAccount& account, std::string_view email) {
  // The address is checked before the service setting, so a mistyped one is reported even when the
  // service is off.
  const std::string address = VARU_TRY(check_email_address(email));
  if (!account.service) return core::fail(varu_unavailable_error());
  auto reply = VARU_TRY(varu_api_send(
      account, varu_post_json(account, *account.service + "/accounts/v1/recovery/start", {{"email", address}})));
  if (reply.status == 429) return wait_answer(reply);
  if (!core::is_success_status(reply.status)) return core::fail(varu_api_error(reply));
  // No address is passed, so the answer has no "sentTo".
  return code_sent_text(std::nullopt);
}

core::Result<std::string> varu_account_delete(VaruAccount& account, std::string_view code) {
  const auto normal = normalize_varu_code(code);
  if (!normal) return core::fail(core::CoreError::area("varu_code_missing", "Enter the code we sent you."));
  if (!account.service) return core::fail(varu_unavailable_error());
  if (varu_account_snapshot(account).recovery) return core::fail(recovery_only_error());
  auto reply = VARU_TRY(varu_api_send_authorized(account, "POST", "/accounts/v1/delete", dump({{"code", *normal}})));
  // A 429 here is not turned into a wait answer; it becomes an error that carries the tries and
  // the wait as params.
  if (!core::is_success_status(reply.status)) return code_refusal(reply);
  // Gone at the service: no waiting sign-in, no stored one, then the view.
  cancel_varu_sign_in(account);
  // Must precede the snapshot below, so that the view in the answer shows the account signed out.
  varu_account_forget_sign_in(account);
  return code_outcome_text("deleted", varu_account_snapshot(account));
}

core::Result<std::string> varu_account_recovery_verify(VaruAccount& account, std::string_view email,
                                                       std::string_view code) {
  const std::string address = VARU_TRY(check_email_address(email));
  const auto normal = normalize_varu_code(code);
  if (!normal) return core::fail(core::CoreError::area("varu_code_missing", "Enter the code from the email."));
  if (!account.service) return core::fail(varu_unavailable_error());
  const nlohmann::ordered_json body{{"client_id", kVaruClientId}, {"code", *normal}, {"email", address}};
  auto reply = VARU_TRY(
      varu_api_send(account, varu_post_json(account, *account.service + "/accounts/v1/recovery/verify", body)));
  if (!core::is_success_status(reply.status)) return code_refusal(reply);
  auto tokens = read_token_reply(reply);
  // The tokens are read out first, then the body is wiped before the error check, so a reply that
  // fails to read is cleared as well.
  auth::wipe(reply.body);
  if (!tokens) return core::fail(std::move(tokens).error());
  // The last argument marks the sign-in as recovery-only; such an account is then refused by both
  // deletion calls above.
  const VaruAccountState state = VARU_TRY(varu_account_finish_sign_in(account, std::move(*tokens), true));
  return code_outcome_text("signed_in", state);
}

}  // namespace varu::online
