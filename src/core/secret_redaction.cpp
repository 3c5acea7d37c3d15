#include "core/secret_redaction.h"

#include <re2/re2.h>

#include <array>
#include <memory>

namespace varu::core {

namespace {

// RE2's \s is ASCII only; these add the Unicode separators.
#define VARU_WS "[\\s\\p{Z}\\x{0B}\\x{85}]"
#define VARU_NOT_WS "[^\\s\\p{Z}\\x{0B}\\x{85}]"
#define VARU_FIELDS                                                                                      \
  "access_token|refresh_token|id_token|device_code|code|code_verifier|accessToken|token|msRefreshToken|" \
  "varuRefreshToken|RpsTicket|identityToken|UserTokens|session_id|sessionId|client_token|clientToken|xuid"

// A pattern and the groups kept around the marker (before it, after it).
struct Rule {
  std::unique_ptr<RE2> pattern;
  bool before = false;
  bool after = false;
};

RE2::Options options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);  // the Unicode classes make large automata
  return o;
}

const std::array<Rule, 9>& rules() {
  static const std::array<Rule, 9> r = [] {
    const auto make = [](const char* p, bool before, bool after) {
      return Rule{std::make_unique<RE2>(p, options()), before, after};
    };
    // RE2's \b is ASCII; the reference of these rules (tests/peers) says so too.
    return std::array<Rule, 9>{
        // The game's command line.
        make("(--(?:accessToken|session|xuid|clientId|uuid-token)(?:=| +))" VARU_NOT_WS "+", true, false),
        // Loose pairs in log text: AccessToken=…, sessionId: ….
        make("(?i)(\"?(?:access_?token|refresh_?token|session_?id|xuid|client_?token)\"?" VARU_WS "*[:=]" VARU_WS
             "*\"?)[^\\s\\p{Z}\\x{0B}\\x{85}\",}]+",
             true, false),
        make("(?i)(session id is )" VARU_NOT_WS "+", true, false),
        // Signed and encrypted JSON Web Tokens (Xbox tokens have five parts).
        make("eyJ[A-Za-z0-9_-]{4,}(?:\\.[A-Za-z0-9_-]*){2,}", false, false),
        // JSON members: "access_token": "…", also in an array.
        make("(?i)(\"(?:" VARU_FIELDS ")\"" VARU_WS "*:" VARU_WS "*\\[?" VARU_WS "*\")[^\"]*(\")", true, true),
        // Query parameters and form fields: token=….
        make("(?i)\\b((?:" VARU_FIELDS ")=)[^&\\s\\p{Z}\\x{0B}\\x{85}]+", true, false),
        make("(?i)(bearer" VARU_WS "+)[^\\s\\p{Z}\\x{0B}\\x{85},;]+", true, false),
        make("(XBL3\\.0 x=[^;\\s\\p{Z}\\x{0B}\\x{85}]*;)[^\\s\\p{Z}\\x{0B}\\x{85},]+", true, false),
        // Microsoft refresh tokens: "M.C<n>_<site>.<…>".
        make("\\bM\\.[A-Z][A-Za-z0-9]*_[A-Za-z0-9]+\\.[A-Za-z0-9!*$._-]+", false, false),
    };
  }();
  return r;
}

}  // namespace

std::string redact_secrets(std::string_view text, std::string_view marker) {
  std::string out(text);
  // A marker with a backslash would read as a group reference.
  std::string safe_marker;
  for (char c : marker) {
    if (c == '\\') safe_marker += '\\';
    safe_marker += c;
  }
  for (const auto& rule : rules()) {
    const std::string rewrite = std::string(rule.before ? "\\1" : "") + safe_marker + (rule.after ? "\\2" : "");
    RE2::GlobalReplace(&out, *rule.pattern, rewrite);
  }
  return out;
}

}  // namespace varu::core
