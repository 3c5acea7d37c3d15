/*
 * Decides whether lists of allow and disallow rules let something apply on this system.
 * eval_context describes the running machine, rule_applies tests one rule against such a context,
 * and rules_allow folds the results of a list into one answer. Version ranges are compared number
 * by number, version patterns as regular expressions.
 */
#include "game/meta/rules.h"

#include "base/ascii.h"
#include "core/util/decimal.h"
#include "core/util/utf8.h"

#include <re2/re2.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>

namespace varu::game {
namespace {

// The pattern may match anywhere in the text unless it anchors itself. One that doesn't compile
// matches nothing, so its rule does not apply, and RE2 logs no error.
bool version_pattern_matches(const std::string& pattern, const std::string& text) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(pattern, options);
  if (!re.ok()) return false;
  return RE2::PartialMatch(text, re);
}

// A piece counts as its decimal value when it is an optional "+" and then
// digits only, within 64 bits; any other piece ("5a", "-1", "", an overflow)
// counts 0.
std::uint64_t piece_value(std::string_view piece) { return core::parse_decimal<std::uint64_t>(piece).value_or(0); }

// Returns at least one number, as empty text gives a single 0. "6.8.0-45-generic" gives 6, 8, 0,
// because its last piece is not purely digits.
std::vector<std::uint64_t> dotted_numbers(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('.', start);
    numbers.push_back(
        piece_value(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) return numbers;
    start = end + 1;
  }
}

}  // namespace

// Numbers are compared by value, so "5.9" is below "5.15", and the shorter side is padded with
// zeros, which makes "10" equal to "10.0".
std::strong_ordering compare_dotted_versions(std::string_view a, std::string_view b) {
  auto left = dotted_numbers(a);
  auto right = dotted_numbers(b);
  std::size_t n = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x = i < left.size() ? left[i] : 0;
    std::uint64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

// Every condition present must hold; a rule with neither os nor features applies everywhere.
bool rule_applies(const RuleContext& context, const Rule& rule) {
  if (rule.os) {
    const OsRule& os = *rule.os;
    if (os.name && (!context.os_name || *context.os_name != *os.name)) return false;
    if (os.arch && *os.arch != context.os_arch) return false;
    if (os.version && !version_pattern_matches(*os.version, context.os_version)) return false;
    if (os.version_range) {
      // The range includes its min and excludes its max.
      if (os.version_range->min && compare_dotted_versions(context.os_version, *os.version_range->min) < 0)
        return false;
      if (os.version_range->max && compare_dotted_versions(context.os_version, *os.version_range->max) >= 0)
        return false;
    }
  }
  if (rule.features) {
    for (const auto& [name, value] : *rule.features) {
      if (!value.is_bool()) return false;
      auto found = context.features.find(name);
      // A feature the context doesn't list counts as off, so a rule that wants it false is met.
      bool have = found != context.features.end() && found->second;
      if (have != value.is_true()) return false;
    }
  }
  return true;
}

bool rules_allow(const RuleContext& context, const std::vector<Rule>& rules) {
  if (rules.empty()) return true;
  // The last applying rule decides: an allow for all followed by a matching disallow gives false.
  // A list in which no rule applies also refuses, unlike an empty one.
  bool allowed = false;
  for (const Rule& rule : rules)
    if (rule_applies(context, rule)) allowed = rule.action == RuleAction::allow;
  return allowed;
}

bool rules_allow(const RuleContext& context, const std::optional<std::vector<Rule>>& rules) {
  return !rules || rules_allow(context, *rules);
}


// Failure to open or read, and invalid UTF-8, all give an empty string. Trimming removes the
// newline that ends the kernel's file.
std::string read_kernel_release(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return {};
  std::string text = buffer.str();
  if (!core::utf8_valid(text)) return {};
  return std::string(base::trim_ascii_space(text));
}

RuleContext eval_context() {
  static std::once_flag once;
  static std::string release;
  // The file is read once per process; concurrent first callers wait here, and later calls only
  // copy the string.
  std::call_once(once, [] { release = read_kernel_release("/proc/sys/kernel/osrelease"); });
  RuleContext context;
  context.os_name = "linux";
  context.os_arch = "x86_64";
  context.os_version = release;
  return context;
}

}  // namespace varu::game
