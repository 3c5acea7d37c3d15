// What the benches of a registered workspace share: the system's JDK for the
// manifest's `{java}`, and a manager with the workspaces' runtime whose one
// workspace is registered and whose servers are synced in from it.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "dev/manager/dev_manager.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/fake_java.h"

namespace varu::dev {

// Without a Java service a start finds the JDK through JAVA_HOME: the
// system's, unless the environment names one already.
inline void use_system_jdk_home() {
  if (!::getenv("JAVA_HOME") && testing::system_jdk_java())
    ::setenv("JAVA_HOME", testing::system_jdk_java()->parent_path().parent_path().c_str(), 1);
}

// A manager of `dev_home` whose events go to `events`, with the workspace at
// `ws` registered and no memory floor (a loaded machine still starts the
// servers), its servers synced in. A failed settings change is a failed
// expectation.
inline std::unique_ptr<DevManager> workspace_bench_manager(const std::filesystem::path& dev_home,
                                                           const std::filesystem::path& ws, Events& events) {
  auto manager = std::move(
      *DevManager::open(dev_home, with_workspaces({.events = [&events](DevEvent e) { events.add(std::move(e)); }})));
  EXPECT_TRUE(
      update_dev_settings(*manager, nlohmann::ordered_json{{"workspaces", {ws.string()}}, {"memoryFloorMb", 0}}));
  sync_servers(*manager, true);
  return manager;
}

}  // namespace varu::dev
