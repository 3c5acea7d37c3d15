// Masking of sign-in secrets in texts (answer bodies of failed requests,
// callback links, command lines) before they reach a log line or an error
// detail: every shape of core's secret table (core/secret_redaction.h, the
// one a shared log passes too) becomes "***".
#pragma once

#include <string>
#include <string_view>

namespace varu::auth::secret {

std::string redact(std::string_view text);

// Adds `redact` to the log's redaction passes (once per process).
void install_log_redaction();

}  // namespace varu::auth::secret
