// A manager opened on a fresh dev home (`dir / "dev"`) in a temporary
// folder, with the workspaces' runtime behind its port: where the manager's
// and the workspaces' tests start. A failed open is a failed expectation and
// leaves `manager` empty.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "dev/manager/dev_manager.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {

struct ManagerHome {
  varu::testing::TempDir dir;
  std::unique_ptr<DevManager> manager;

  explicit ManagerHome(DevServices services = {}) {
    auto opened = DevManager::open(dir / "dev", with_workspaces(std::move(services)));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
    if (opened) manager = std::move(*opened);
  }
};

}  // namespace varu::dev
