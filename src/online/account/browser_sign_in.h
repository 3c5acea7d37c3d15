// The browser sign-in of the online account: an OAuth authorization code
// with PKCE (S256) through the service's Discord login page, back through
// the link varu://auth/callback. One sign-in waits at a time (the pending
// slot of `VaruAccount`); a newer one cancels the older. The verifier, the
// code, both tokens and a relink value live in SecretTexts.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/secret_text.h"
#include "core/error.h"
#include "online/account/account.h"
#include "online/account/stored_sign_in.h"

namespace varu::online {

// The launcher's public client id at the account service (no secret), sent
// by the login address, the token request and the recovery request.
inline constexpr std::string_view kVaruClientId = "varu-launcher";
inline constexpr std::string_view kVaruRedirectUri = "varu://auth/callback";

// Opens an address in the user's browser; the error is the opener's text.
using OpenInBrowser = std::function<core::TextResult<void>(const std::string& url)>;

// The service's login page with the client id, the redirect, `state`, the
// challenge and, last and only when given, "relink", form-encoded. An
// address that doesn't parse is `varu_unavailable` with the parser's text.
// The text holds the relink value: the caller wipes it.
core::Result<std::string> varu_discord_login_url(std::string_view service, std::string_view state,
                                                 std::string_view challenge,
                                                 const std::optional<auth::SecretText>& relink);

// The whole sign-in: parks the pending sign-in, opens the login page,
// waits for the callback (the account options' `sign_in_wait`, counted from
// the opening), exchanges the code at "/oauth/token" and finishes. Gives
// the account view.
core::Result<VaruAccountState> varu_account_sign_in(VaruAccount& account, const OpenInBrowser& open,
                                                    const std::optional<auth::SecretText>& relink = std::nullopt);

// Offers a link to the waiting sign-in: true when the text is a sign-in
// callback link, whoever took it (a callback for no sign-in or another one
// is logged and ignored). Never fails.
bool varu_sign_in_callback(VaruAccount& account, std::string_view link);

// Keeps the token pair, marks the account signed in (recovery-only from
// the scope, else `recovery_default`) and reads the profile. A profile read
// that fails but for "varu_signed_out" is logged and the current view
// given.
core::Result<VaruAccountState> varu_account_finish_sign_in(VaruAccount& account, TokenReply reply,
                                                           bool recovery_default);

// Byte comparison over the whole length, without an early exit.
bool same_bytes(std::string_view a, std::string_view b);

}  // namespace varu::online
