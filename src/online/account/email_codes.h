// What the online account does with codes the service e-mails: asking for
// a deletion code (signed in) or a recovery code (by address, no sign-in),
// deleting the account with its code, and a recovery-only sign-in with the
// address and its code. Asking too often answers "wait", not an error; a
// wrong code answers "wrong_code".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "online/account/account.h"

namespace varu::online {

// The trimmed address: at most 254 bytes, a first "@" neither first nor
// last, no white space or control character; else "varu_email_invalid".
core::Result<std::string> check_email_address(std::string_view text);

// The typed code without white space and "-": 1 to 16 ASCII letters and
// digits, case kept; none otherwise.
std::optional<std::string> normalize_varu_code(std::string_view text);

// The answers, compact: {"result":"sent","sentTo"?}, {"result":"wait",
// "retryAfter"}, {"result":"wrong_code","triesLeft"?} and
// {"result":`result`,"state":view}.
std::string code_sent_text(const std::optional<std::string>& sent_to);
std::string code_wait_text(std::uint32_t retry_after);
std::string wrong_code_text(std::optional<std::uint64_t> tries_left);
core::Result<std::string> code_outcome_text(std::string_view result, const VaruAccountState& state);

// POST "/accounts/v1/delete/code": {"result":"sent","sentTo"} or
// {"result":"wait","retryAfter"}.
core::Result<std::string> varu_account_delete_code(VaruAccount& account);
// POST "/accounts/v1/recovery/start" {"email"}: {"result":"sent"} or the
// wait.
core::Result<std::string> varu_account_recovery_start(VaruAccount& account, std::string_view email);

// POST "/accounts/v1/delete" {"code"}: {"result":"deleted","state":view}
// (signed out) or {"result":"wrong_code","triesLeft"?}.
core::Result<std::string> varu_account_delete(VaruAccount& account, std::string_view code);
// POST "/accounts/v1/recovery/verify" {"client_id","code","email"}:
// {"result":"signed_in","state":view} or the wrong code.
core::Result<std::string> varu_account_recovery_verify(VaruAccount& account, std::string_view email,
                                                       std::string_view code);

}  // namespace varu::online
