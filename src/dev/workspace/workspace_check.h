// The workspace check: a manifest's text read and validated as the dev host
// loads it, every problem (at most 20) reported with the line and column
// where it sits, and, for a valid manifest in a given folder, the servers it
// finds there and warnings about names and files that don't match. The
// check never fails as a whole. Blocking file work.
//
// The validation gives only its first problem; the check finds where it
// sits by taking parts of the document away and validating again, and
// takes a reported part away to find the next problem.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dev/manifest/manifest_places.h"
#include "dev/records/yaml_value.h"

namespace varu::dev {

struct CheckProblem {
  std::uint32_t line = 0;  // 1-based; 0 when no position is known
  std::optional<std::uint32_t> column;
  std::optional<std::string> path;
  std::string message;
  bool operator==(const CheckProblem&) const = default;
};

struct CheckReport {
  bool ok = false;
  std::vector<CheckProblem> problems;
  std::vector<CheckProblem> warnings;
  std::vector<std::string> servers;
};

inline constexpr std::size_t kMaxCheckProblems = 20;

CheckReport run_workspace_check(std::string_view text, const std::optional<std::string>& root);

// {"ok", "problems", "servers", "warnings"}, each problem {"column"?, "line",
// "message", "path"?}.
nlohmann::ordered_json check_report_json(const CheckReport& report);
void write_check_problem(nlohmann::ordered_json& out, std::string_view key, const std::vector<CheckProblem>& problems);

}  // namespace varu::dev
