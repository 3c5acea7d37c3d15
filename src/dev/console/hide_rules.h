// The hide rules of a workspace's `logs.hide` list: a rule written between
// slashes ("/^\[Timings\]/") is a regular expression found anywhere in a
// line; any other rule is a case-sensitive substring. What the rules hid is
// counted, in total, by level and per rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace re2 {
class RE2;
}

namespace varu::dev {

enum class LogLevel;

struct HideRule {
  std::string text;                         // as written, slashes included
  std::shared_ptr<const re2::RE2> pattern;  // for a rule between slashes

  // True when the rule hides `line`.
  bool matches(std::string_view line) const;
};

// What hide rules took away: lines in all, error and fatal lines, warning
// lines, and one counter per rule in the rules' order.
struct HiddenCounts {
  std::uint32_t total = 0;
  std::uint32_t errors = 0;
  std::uint32_t warnings = 0;
  std::vector<std::uint32_t> per_rule;
};

// One rule, or its error: "an empty rule would hide every line" for the empty
// text, "{rule}: {compiler's message}" for a pattern that doesn't compile.
core::TextResult<HideRule> parse_hide_rule(std::string_view text);

// The rules in order, or the error of the first one that fails.
core::TextResult<std::vector<HideRule>> parse_hide_rules(std::span<const std::string> texts);

// The first rule that hides `line`, if any.
std::optional<std::size_t> hiding_rule(std::span<const HideRule> rules, std::string_view line);

// Counts one line hidden by rule `rule` whose level is `level`.
void count_hidden(HiddenCounts& counts, std::size_t rule, std::optional<LogLevel> level);

}  // namespace varu::dev
