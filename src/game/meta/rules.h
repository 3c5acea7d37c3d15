// Judging the rule lists of libraries and launch arguments against a
// description of the machine and the launch.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/meta/version_json.h"

namespace varu::game {

struct RuleContext {
  std::optional<std::string> os_name;
  std::string os_arch;
  std::string os_version;
  std::map<std::string, bool> features;  // a feature not present counts as false
  bool operator==(const RuleContext&) const = default;
};

// True when the item the rules belong to applies: an absent or empty list
// allows; otherwise the last rule that applies decides, and none applying
// leaves the item out.
bool rules_allow(const RuleContext& context, const std::optional<std::vector<Rule>>& rules);
bool rules_allow(const RuleContext& context, const std::vector<Rule>& rules);

// Whether every condition of one rule holds under the context. The `os`
// `version` pattern is compiled with RE2 (linear time, since patterns come
// from outside documents); a pattern RE2 refuses makes the rule not apply.
bool rule_applies(const RuleContext& context, const Rule& rule);

// Orders two texts as dotted numbers: each `.`-piece counts as its decimal
// value when it is an optional "+" followed by digits only (within 64 bits),
// any other piece counts 0; the shorter list is padded with zeros. So
// "5.15" == "5.15.0", "6.10" > "6.9", "+5" == "5" and "5a" == "0". The one
// comparison of version rules, for libraries and launch arguments alike.
std::strong_ordering compare_dotted_versions(std::string_view a, std::string_view b);

// A new context describing this machine: os "linux", arch "x86_64", the
// running kernel's release as os version (read once per process, trimmed;
// empty when unreadable or not UTF-8), no features.
RuleContext eval_context();

// The kernel release as read from `file`, trimmed; empty when the file can't
// be read or isn't UTF-8. eval_context() uses it on "/proc/sys/kernel/osrelease".
std::string read_kernel_release(const std::string& file);

}  // namespace varu::game
