// One security rule: read from its JSON value, checked field by field and
// across fields, with the fingerprint that names what the rule does.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"
#include "core/security/library_override.h"
#include "core/util/time.h"
#include "core/security/rule_match.h"

namespace varu::core::security {

struct BlockAction {
  bool operator==(const BlockAction&) const = default;
};
struct WarnAction {
  bool operator==(const WarnAction&) const = default;
};
struct LibraryOverrideAction {
  LibraryCoordinate library;
  Versions versions;
  Replacement replacement;
  bool operator==(const LibraryOverrideAction&) const = default;
};
struct JvmArgsAction {
  std::vector<std::string> args;
  bool operator==(const JvmArgsAction&) const = default;
};
using RuleAction = std::variant<BlockAction, WarnAction, LibraryOverrideAction, JvmArgsAction>;

struct SecurityRule {
  std::string id;
  RuleAction action;
  Match match;
  std::map<std::string, std::string> message;  // language tag to text
  std::optional<std::string> link;
  std::string reason;
  DateTime expires;
  bool required = false;
  std::string fingerprint;  // 12 lowercase hex digits
};

// Reads and checks one element of `rules` (its members in byte order of their
// names, a repeated name with its last value); the error is one sentence.
TextResult<SecurityRule> read_security_rule(const json::Value& value);

// The first 12 hex digits of SHA-1 over the rule's compact, key-sorted JSON
// without `expires`, `reason`, `link`, `message` and `required`.
std::string rule_fingerprint(const json::Value& value);

}  // namespace varu::core::security
