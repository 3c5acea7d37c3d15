// Test support: the page's source files, read from the source tree below
// VARU_TEST_SOURCE_DIR, and the member lines of a TypeScript interface in
// them, so that a test can hold the back end to the names the page uses.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace varu::app::testing {

// The text of `relative` below VARU_TEST_SOURCE_DIR; empty where that is unset
// or the file is missing.
inline std::string read_source(const std::string& relative) {
  const char* root = std::getenv("VARU_TEST_SOURCE_DIR");
  if (!root) return {};
  std::ifstream in(std::string(root) + "/" + relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines inside the interface that `opening` starts ("export interface
// Commands {"), from their first non-blank character; blank lines left out.
// The interface ends at the first closing brace at the start of a line, so
// members' own object types may close on their line.
inline std::vector<std::string> interface_lines(const std::string& text, std::string_view opening) {
  std::vector<std::string> out;
  const auto at = text.find(opening);
  if (at == std::string::npos) return out;
  std::istringstream body(text.substr(at, text.find("\n}", at) - at));
  std::string line;
  std::getline(body, line);
  while (std::getline(body, line)) {
    const auto first = line.find_first_not_of(' ');
    if (first != std::string::npos) out.push_back(line.substr(first));
  }
  return out;
}

}  // namespace varu::app::testing
