/*
 * Checks the deploy option parser case by case, with each outcome turned into one line of text so
 * that results and errors fit the same table.
 */
#include "dev/deploy/action_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_error.h"

namespace varu::dev {
namespace {

// An error becomes "code: message". A success is the project followed by the fields that are set,
// in a fixed order that doesn't depend on the order of the arguments.
std::string parsed(const std::vector<std::string>& args) {
  auto r = parse_deploy_options(args);
  if (!r) return core::error_code(r.error()) + ": " + core::error_user_message(r.error());
  std::string out = r->project;
  if (r->mode) out += " mode=" + std::to_string(static_cast<int>(*r->mode));
  if (r->dry_run) out += " dry";
  if (r->relaunch) out += " relaunch";
  if (r->instance) out += " instance=" + *r->instance;
  return out;
}

TEST(ActionRequests, DeployOptionsReadLikeTheCommandLine) {
  const std::string usage =
      "invalid_input: Which project? deploy <project> [--reload|--restart|--force] [--dry-run]\u2026";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The mode is printed as its enum number, so reordering DeployMode changes these texts: restart
  // is 1 and force is 3. The second mode case shows that the later flag wins.
  const std::vector<Case> cases = {
      {{}, usage},
      {{"", ""}, usage},
      {{"myplugin", "--restart"}, "myplugin mode=1"},
      {{"--reload", "myplugin", "--force"}, "myplugin mode=3"},
      {{"myplugin", "other"}, "invalid_input: One project at a time (myplugin and other)."},
      {{"myplugin", ""}, "invalid_input: One project at a time (myplugin and )."},
      {{"myplugin", "--instance"}, "invalid_input: --instance needs an instance id."},
      {{"myplugin", "--instance", "--dry-run"}, "myplugin instance=--dry-run"},
      {{"myplugin", "--instance", "a", "--instance", "b", "--dry-run", "--relaunch"},
       "myplugin dry relaunch instance=b"},
      {{"myplugin", "-x"}, "invalid_input: Unknown deploy option -x."},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.args), c.want) << ::testing::PrintToString(c.args);
  // The size is in bytes: 72 ASCII characters and three for the closing U+2026 in UTF-8.
  EXPECT_EQ(std::string_view("Which project? deploy <project> [--reload|--restart|--force] [--dry-run]\u2026").size(),
            75u);
}

}  // namespace
}  // namespace varu::dev
