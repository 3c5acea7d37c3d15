// Fuzz target: crash analysis over what a crashed game leaves (its last
// console lines, a crash report, a JVM fatal-error log). The input is cut
// at its first two NUL bytes into these three; the first byte picks the
// exit code or signal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/logs/crash_analysis.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace logs = varu::game::logs;
  if (size == 0) return 0;
  const std::uint8_t how = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto nul = i < 2 ? rest.find('\0') : std::string_view::npos;
    parts[i] = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  std::vector<std::string> tail;
  for (std::string_view lines = parts[0]; !lines.empty();) {
    const auto nl = lines.find('\n');
    tail.emplace_back(lines.substr(0, nl));
    lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
  }
  const std::optional<std::string> report = parts[1].empty() ? std::nullopt : std::optional<std::string>(parts[1]);
  const std::optional<std::string> fatal = parts[2].empty() ? std::nullopt : std::optional<std::string>(parts[2]);
  std::optional<std::int32_t> code, signal;
  if (how & 0x80) signal = how & 0x1f;
  else code = static_cast<std::int8_t>(how << 1) >> 1;
  const auto analysis = logs::analyze_crash({.exit_code = code, .signal = signal, .tail = tail, .crash_report = report,
                                             .fatal_log = fatal});
  if (analysis.cause) {
    (void)logs::crash_cause_code(*analysis.cause);
    (void)logs::crash_cause_message(*analysis.cause);
  }
  (void)logs::crash_fix_name(analysis.fix);
  for (const auto& line : tail) {
    (void)logs::parse_problem_line(line);
    (void)logs::parse_suggestion_line(line);
    if (auto range = logs::parse_mod_range(line)) (void)logs::mod_range_text(*range);
  }
  return 0;
}
