// The security rules document: the validated rule set read from the
// verified text. Strict about the document, lenient about single rules: a
// rule that fails its checks is left out and recorded in `skipped`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/time.h"
#include "core/security/security_rule.h"

namespace varu::core::security {

struct SkippedRule {
  std::optional<std::string> id;  // the `id` as written, when it was a string
  std::string reason;
  bool operator==(const SkippedRule&) const = default;
};

struct SecurityRules {
  std::uint64_t sequence = 0;
  DateTime issued;
  DateTime expires;
  std::vector<SecurityRule> rules;  // document order, unique ids
  std::vector<SkippedRule> skipped;
};

// Reads the verified `signed` text; the error is one sentence (callers
// prefix it with "malformed rules document: ").
TextResult<SecurityRules> parse_security_rules(std::string_view text);

}  // namespace varu::core::security
