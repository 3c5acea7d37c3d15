// Masking of sign-in secrets in texts (answer bodies of failed requests,
// callback links, command lines) before they reach a log line or an error
// detail: token-named JSON members and query parameters, bearer values,
// Xbox Live authorization values, the game's --accessToken argument and
// anything shaped like a JSON Web Token (signed, or encrypted as Xbox tokens
// are) or a Microsoft refresh token becomes "***".
#pragma once

#include <string>
#include <string_view>

namespace varu::auth::secret {

std::string redact(std::string_view text);

// Adds `redact` to the log's redaction passes (once per process).
void install_log_redaction();

}  // namespace varu::auth::secret
