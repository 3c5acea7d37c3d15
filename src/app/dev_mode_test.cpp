/*
 * Runs the dev-mode rule over a table of VARU_DEV values, changing this process's environment for
 * each case and leaving the variable unset.
 */
#include "app/dev_mode.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace varu::app {
namespace {

TEST(DevMode, OnlyExactlyOneInTheEnvironmentCounts) {
  struct Case {
    const char* env;  // null: unset
    bool env_on;
  } cases[] = {
      {nullptr, false}, {"", false},    {"0", false},   {"1", true},    {"true", false},
      {"yes", false},   {"01", false},  {" 1", false},  {"1 ", false},  {"11", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    // Unset and empty are separate cases: `getenv` returns null for one and "" for the other.
    if (c.env)
      ::setenv("VARU_DEV", c.env, 1);
    else
      ::unsetenv("VARU_DEV");
    EXPECT_EQ(varu_dev_env(), c.env_on);
    EXPECT_EQ(dev_mode_wanted(false), c.env_on);
    EXPECT_TRUE(dev_mode_wanted(true));
  }
  ::unsetenv("VARU_DEV");
}

}  // namespace
}  // namespace varu::app
