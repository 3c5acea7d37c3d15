// What a log goes through before it leaves the machine (a log paste, a
// feedback report): the bounded tail of the text, and the redaction that
// replaces secrets and personal data with fixed markers ("<hidden>",
// "<email>", "<user>", "<ip>").
//
// The redaction runs, in this order: the context's secrets (8 bytes or
// longer), the secret shapes `launcher.log` is cleaned of too (core's
// table, core/secret_redaction.h), environment dumps, the
// context's e-mail addresses, the e-mail pattern, the user's name in Windows
// and Unix profile paths, the context's user names between two "/" or two
// "\", then IPv4 addresses (loopback "127.…" and "0.0.0.0" stay) and IPv6
// addresses. White space, digits and word boundaries are the Unicode ones.
// The patterns are compiled once per process; both functions are pure and
// safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varu::online {

struct RedactionContext {
  std::vector<std::string> user_names;  // replaced by "<user>" between separators
  std::vector<std::string> emails;      // replaced by "<email>"
  std::vector<std::string> secrets;     // replaced by "<hidden>"
  bool operator==(const RedactionContext&) const = default;
};

// The last 25,000 lines of a text (a line ends at "\n"; a last piece without
// one counts when it isn't empty), then at most its last 10,485,760 bytes,
// starting on a character boundary. A view into `text`.
std::string_view log_tail_for_share(std::string_view text);

// The text with every sensitive piece replaced. Never fails.
std::string redact_log_text(std::string_view text, const RedactionContext& context);

// The current user's context: the last component of the home folder and the
// values of `USER`, `USERNAME` and `LOGNAME`, each kept when at least two
// bytes long and not already listed; no e-mails, no secrets.
RedactionContext user_redaction_list();

}  // namespace varu::online
