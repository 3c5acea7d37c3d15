/*
 * Replaces secrets with a fixed mask, both on request and as a log pass that rewrites each line in
 * place; `std::call_once` covers installs from several threads at once.
 */
#include "auth/secret.h"

#include <mutex>

#include "core/log.h"
#include "core/secret_redaction.h"

namespace varu::auth::secret {

std::string redact(std::string_view text) { return core::redact_secrets(text, "***"); }

void install_log_redaction() {
  static std::once_flag once;
  std::call_once(once, [] {
    core::log::add_redaction([](std::string& text) {
      if (text.empty()) return;
      text = redact(text);
    });
  });
}

}  // namespace varu::auth::secret
