#include "auth/secret.h"

#include <re2/re2.h>

#include <array>
#include <memory>
#include <mutex>

#include "core/log.h"

namespace varu::auth::secret {

namespace {

// RE2's \s is ASCII only; these add the Unicode separators.
#define VARU_WS "[\\s\\p{Z}\\x{0B}\\x{85}]"
#define VARU_NOT_WS "[^\\s\\p{Z}\\x{0B}\\x{85}]"
#define VARU_FIELDS                                                                                      \
  "access_token|refresh_token|id_token|device_code|code|code_verifier|accessToken|token|msRefreshToken|" \
  "varuRefreshToken|RpsTicket|identityToken|UserTokens"

struct Rule {
  std::unique_ptr<RE2> pattern;
  std::string replacement;
};

const std::array<Rule, 7>& rules() {
  static const std::array<Rule, 7> r = [] {
    const auto make = [](const char* p, const char* rep) { return Rule{std::make_unique<RE2>(p), rep}; };
    return std::array<Rule, 7>{
        make("(?i)(\"(?:" VARU_FIELDS ")\"" VARU_WS "*:" VARU_WS "*\\[?" VARU_WS "*\")[^\"]*(\")", "\\1***\\2"),
        make("(?i)\\b((?:" VARU_FIELDS ")=)[^&\\s\\p{Z}\\x{0B}\\x{85}]+", "\\1***"),
        make("(?i)(bearer" VARU_WS "+)[^\\s\\p{Z}\\x{0B}\\x{85},;]+", "\\1***"),
        make("(XBL3\\.0 x=[^;\\s\\p{Z}\\x{0B}\\x{85}]*;)[^\\s\\p{Z}\\x{0B}\\x{85},]+", "\\1***"),
        make("(--accessToken" VARU_WS "+)" VARU_NOT_WS "+", "\\1***"),
        // Signed and encrypted JSON Web Tokens (Xbox tokens have five parts).
        make("eyJ[A-Za-z0-9_-]{4,}(?:\\.[A-Za-z0-9_-]*){2,}", "***"),
        // Microsoft refresh tokens: "M.C<n>_<site>.<…>".
        make("\\bM\\.[A-Z][A-Za-z0-9]*_[A-Za-z0-9]+\\.[A-Za-z0-9!*$._-]+", "***"),
    };
  }();
  return r;
}

}  // namespace

std::string redact(std::string_view text) {
  std::string out(text);
  for (const auto& rule : rules()) RE2::GlobalReplace(&out, *rule.pattern, rule.replacement);
  return out;
}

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
