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

// A manifest entry: keys and list indices from the top.
using PathSegment = std::variant<std::string, std::size_t>;
using ValuePath = std::vector<PathSegment>;

// "a.b[2].c"; "[0]" for an index at the start.
std::string path_text(const ValuePath& path);

struct TextPosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};
// Path text to where that entry begins in the text (both 1-based); the
// first record of a path wins.
using PositionMap = std::map<std::string, TextPosition>;

// The positions of the entries of the text's first document; what was
// recorded before a syntax error stays.
PositionMap record_positions(std::string_view text);

// The position of the path's text, else of its nearest recorded parent;
// line 0 and no column when none is recorded.
std::pair<std::uint32_t, std::optional<std::uint32_t>> position_for_path(const PositionMap& map,
                                                                       std::string_view path);

// Without a leading "varu-dev.yml isn't valid: ", then "varu-dev.yml: ",
// and without full stops at the end.
std::string clean_check_message(std::string_view message);

CheckReport run_workspace_check(std::string_view text, const std::optional<std::string>& root);

// {"ok", "problems", "servers", "warnings"}, each problem {"column"?, "line",
// "message", "path"?}.
nlohmann::ordered_json check_report_json(const CheckReport& report);
void write_check_problem(nlohmann::ordered_json& out, std::string_view key, const std::vector<CheckProblem>& problems);

}  // namespace varu::dev
