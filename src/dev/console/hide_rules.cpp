/*
 * Turns the written hide rules into matchers, finds the first one that hides a line and keeps the
 * tallies. Callers parse the rules once, ask `hiding_rule` for an index per line and hand that
 * index to `count_hidden`, so the rule order must stay the same for as long as the counts are
 * used.
 */
#include "dev/console/hide_rules.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "dev/console/logs.h"

namespace varu::dev {

bool HideRule::matches(std::string_view line) const {
  // A rule with a pattern never falls back to its text, which still has the slashes.
  if (pattern) return re2::RE2::PartialMatch(line, *pattern);
  return line.find(text) != std::string_view::npos;
}

core::TextResult<HideRule> parse_hide_rule(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("an empty rule would hide every line"));
  HideRule rule{std::string(text), nullptr};
  // Three characters are the least that leave a pattern between the slashes: "/a/" becomes "a",
  // while "/" and "//" stay plain substrings. An empty pattern would match any line.
  if (text.size() >= 3 && text.front() == '/' && text.back() == '/') {
    re2::RE2::Options options;
    // RE2 logs failed compiles by default; here the message goes back to the caller instead.
    options.set_log_errors(false);
    auto pattern = std::make_shared<re2::RE2>(text.substr(1, text.size() - 2), options);
    if (!pattern->ok()) return std::unexpected(fmt::format("{}: {}", text, pattern->error()));
    rule.pattern = std::move(pattern);
  }
  return rule;
}

core::TextResult<std::vector<HideRule>> parse_hide_rules(std::span<const std::string> texts) {
  std::vector<HideRule> rules;
  rules.reserve(texts.size());
  for (const std::string& t : texts) {
    auto rule = parse_hide_rule(t);
    if (!rule) return std::unexpected(std::move(rule).error());
    rules.push_back(std::move(*rule));
  }
  return rules;
}

std::optional<std::size_t> hiding_rule(std::span<const HideRule> rules, std::string_view line) {
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (rules[i].matches(line)) return i;
  return std::nullopt;
}

void count_hidden(HiddenCounts& counts, std::size_t rule, std::optional<LogLevel> level) {
  ++counts.total;
  if (level == LogLevel::Error || level == LogLevel::Fatal) ++counts.errors;
  if (level == LogLevel::Warn) ++counts.warnings;
  // Grows on demand, so counts that were never sized for the rules can be passed in.
  if (counts.per_rule.size() <= rule) counts.per_rule.resize(rule + 1, 0);
  ++counts.per_rule[rule];
}

}  // namespace varu::dev
