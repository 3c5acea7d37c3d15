// The online account's sign-in: the refresh token kept in the secret store
// under "varu-account" (with "-staging" / "-local" outside production),
// access tokens in memory renewed at "/oauth/refresh", requests sent with
// the account's authority (one forced renewal and retry after a 401), the
// unauthenticated request builders, forgetting a dead sign-in, and the
// sign-out. Every token and every copy of one lives in a SecretText.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/secret_text.h"
#include "core/error.h"
#include "online/account/account.h"

namespace varu::online {

// The token endpoint's answer.
struct TokenReply {
  auth::SecretText access_token;
  auth::SecretText refresh_token;
  std::uint64_t expires_in = 3600;
  std::optional<std::string> scope;
};

// Reads a successful reply as a `TokenReply`; a body that isn't one is the
// `Json` error named by the reply's address (its words never quote the
// body).
core::Result<TokenReply> read_token_reply(const ApiReply& reply);

// A valid access token: the held one while more than 60 s remain (unless
// `force`), else a renewal at the service. Fails "varu_signed_out" without
// a stored sign-in or when the service refuses the renewal,
// "varu_unavailable" with the service off.
core::Result<auth::SecretText> varu_account_access_token(VaruAccount& account, bool force);

// Sends `method` to the service address followed by `path` with the
// account's access token and the body (compact JSON text), if any. A 401 renews
// the token once and retries; a 403 "recovery_only" marks the state. Any
// reply is given back; only no reply is an error.
core::Result<ApiReply> varu_api_send_authorized(VaruAccount& account, std::string method, std::string path,
                                                std::optional<std::string> body);

// Installs a new token pair in `sign_in` (the caller holds the sign-in
// lock) and stores it; gives the new recovery flag: from the scope's words
// when there is one, else `recovery_default`.
bool keep_varu_sign_in(VaruAccount& account, VaruSignIn& sign_in, TokenReply reply, bool recovery_default);
// Stores the sign-in; a failure is logged.
void save_varu_sign_in(VaruAccount& account, const auth::SecretText& refresh_token, bool recovery);
// Drops the sign-in from memory, the secret store and the state. Never
// fails.
void varu_account_forget_sign_in(VaruAccount& account);

// Unauthenticated POSTs to the service, built but not sent (send them with
// `varu_api_send`): a form of (key, value) pairs, or a JSON value.
using FormPairs = std::vector<std::pair<std::string, auth::SecretText>>;
// Appends "key=value" (after "&" unless `out` is empty) as the WHATWG form
// serializer writes it: letters, digits and "*-._" stay, a space is "+",
// any other byte "%XX". The temporary copy of the value is wiped.
void append_form_pair(std::string& out, std::string_view key, std::string_view value);
ServiceRequest varu_post_form(const VaruAccount& account, std::string url, const FormPairs& pairs);
ServiceRequest varu_post_json(const VaruAccount& account, std::string url, const nlohmann::ordered_json& body);

// Signs out: cancels a waiting sign-in, revokes the sign-in at the service
// when one is held (its outcome only logged) and always forgets it. Gives
// the state afterwards.
VaruAccountState varu_account_sign_out(VaruAccount& account);

}  // namespace varu::online
