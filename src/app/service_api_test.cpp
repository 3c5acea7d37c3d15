/*
 * Runs init_online_endpoints with settings that say staging and a variable that names a local
 * address, and expects the share links state to follow the variable.
 */
#include "app/service_api.h"

#include <gtest/gtest.h>

#include "app/core_state.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

TEST(ServiceApi, ShareLinksStateFollowsTheProcessEnvironment) {
  varu::testing::TempDir dir;
  dir.write("settings.json", R"({"apiEnv":"staging"})");
  ::setenv("VARU_API_URL", "http://127.0.0.1:9//", 1);
  desktop::App app(desktop::AppConfig{}, nullptr);
  auto core = load_settings(dir.path(), nullptr);
  ASSERT_TRUE(core);
  app.state().manage(*core);
  app.state().manage(core::telemetry::usage_data_manager(dir.path(), false, core::SystemSummary{}, nullptr));
  // The variable is removed before the checks, so the base must have been stored by then.
  init_online_endpoints(app);
  ::unsetenv("VARU_API_URL");
  auto state = app.state().try_get<ShareLinksState>();
  ASSERT_TRUE(state);
  // Both trailing slashes of the variable's value are gone.
  EXPECT_EQ(state->api.base, "http://127.0.0.1:9");
  EXPECT_EQ(state->cache.size(), 0u);
  EXPECT_EQ((*core)->settings().api_env, core::ApiEnv::Staging);  // the setting doesn't move the environment
}

}  // namespace
}  // namespace varu::app
