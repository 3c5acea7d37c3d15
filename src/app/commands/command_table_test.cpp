#include "app/commands/command_table.h"

#include <gtest/gtest.h>

#include "app/startup/app_config.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace varu::app {
namespace {

std::string read_source(const std::string& relative) {
  const char* root = std::getenv("VARU_TEST_SOURCE_DIR");
  if (!root) return {};
  std::ifstream in(std::string(root) + "/" + relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The member names of the page's `Commands` interface ("  name: [" lines).
std::vector<std::string> command_names(const std::string& text) {
  std::vector<std::string> out;
  const auto at = text.find("export interface Commands {");
  if (at == std::string::npos) return out;
  std::istringstream body(text.substr(at, text.find("\n}", at) - at));
  std::string line;
  std::getline(body, line);
  while (std::getline(body, line)) {
    const auto first = line.find_first_not_of(' ');
    const auto colon = line.find(": [");
    if (first != std::string::npos && colon != std::string::npos) out.push_back(line.substr(first, colon - first));
  }
  return out;
}

// Commands the page already calls whose back end isn't built yet. A name
// leaves this list when its command is registered (the test says so).
const std::set<std::string> kNotBuiltYet = {};

TEST(CommandTable, EveryCommandThePageCallsIsRegistered) {
  const std::string commands_ts = read_source("web/src/lib/commands.ts");
  ASSERT_FALSE(commands_ts.empty()) << "web/src/lib/commands.ts not found under VARU_TEST_SOURCE_DIR";
  const auto names = command_names(commands_ts);
  ASSERT_GE(names.size(), 10u) << "the page's command list wasn't read";
  const auto framework = front_end_permissions();
  for (const auto& name : names) {
    // A quoted "plugin:<group>|<name>" member is one of the framework's own
    // commands: the window's permission set must grant it.
    if (name.starts_with("'plugin:")) {
      const auto command = name.substr(1, name.size() - 2);
      EXPECT_TRUE(framework.allowed(command)) << "the page calls \"" << command << "\", which the window doesn't allow";
    } else if (kNotBuiltYet.contains(name))
      EXPECT_EQ(command_table().find(name), nullptr) << name << " is registered now: take it off the list";
    else
      EXPECT_NE(command_table().find(name), nullptr) << "the page calls \"" << name << "\", which has no command";
  }
}

// The rows whose run mode matters to the page: the direct ones answer on the
// calling thread, the others run as tasks.
TEST(CommandTable, RowsRunDirectlyOrAsTasksAsListed) {
  const struct {
    std::string_view name;
    RunMode mode;
  } cases[] = {
      {"content_boost_overlaps", RunMode::Direct},
      {"dev_client_watch_ack", RunMode::Direct},
      {"dev_client_unwatch", RunMode::Direct},
      {"dev_cli_status", RunMode::Direct},
      {"dev_cli_install", RunMode::Task},
      {"dev_cli_remove", RunMode::Task},
      {"presence_page", RunMode::Task},
      {"dev_client_watch", RunMode::Task},
      {"instance_list", RunMode::Task},
  };
  for (const auto& c : cases) {
    const CommandRow* row = command_table().find(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->mode, c.mode) << c.name;
  }
}

}  // namespace
}  // namespace varu::app
