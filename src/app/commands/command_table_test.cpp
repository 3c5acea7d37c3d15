#include "app/commands/command_table.h"

#include <gtest/gtest.h>

#include "app/startup/app_config.h"
#include "app/web_source_test_support.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varu::app {
namespace {

using testing::interface_lines;
using testing::read_source;

// The member names of the page's `Commands` interface ("  name: [" lines).
std::vector<std::string> command_names(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& line : interface_lines(text, "export interface Commands {"))
    if (const auto colon = line.find(": ["); colon != std::string::npos) out.push_back(line.substr(0, colon));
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
