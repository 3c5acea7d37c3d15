// A dev host's method table over a manager of its own in a temporary dev
// home (deploying linked projects as the dev host does), called with params
// given as JSON text.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/json/document.h"
#include "dev/deploy/project_deploy.h"
#include "dev/host/dispatch.h"
#include "dev/host/host_state.h"
#include "dev/host/mcp_endpoint.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {

struct MethodHost {
  testing::TempDir dir;
  HostState state;
  MethodHost() {
    auto manager =
        DevManager::open(dir / "dev", with_workspaces({.project_deployer = std::make_shared<LinkedProjectDeployer>()}));
    EXPECT_TRUE(manager);
    state.manager = std::move(*manager);
    state.mcp = make_mcp_context(state.manager, nullptr, state.shares, state.bot_tests);
  }
  // Over a manager the caller keeps.
  explicit MethodHost(std::shared_ptr<DevManager> manager) {
    state.manager = std::move(manager);
    state.mcp = make_mcp_context(state.manager, nullptr, state.shares, state.bot_tests);
  }
  ~MethodHost() {
    if (state.mcp) stop_mcp_listener(*state.mcp);
  }

  // `params` as JSON text; "" for a call without params.
  core::Result<nlohmann::ordered_json> call(std::string_view method, std::string_view params = "") {
    if (params.empty()) return dispatch_host_call(state, method, std::nullopt);
    auto doc = core::json::Document::parse(params);
    EXPECT_TRUE(doc) << params;
    return dispatch_host_call(state, method, doc->root());
  }
  // "answered {json}" or "{code}: {message}".
  std::string outcome(std::string_view method, std::string_view params = "") {
    return outcome_of(call(method, params));
  }

  static std::string outcome_of(const core::Result<nlohmann::ordered_json>& r) {
    if (r) return "answered " + r->dump();
    return core::error_code(r.error()) + ": " + core::error_user_message(r.error());
  }
};

// A manager a bench keeps, lent to a host's table.
inline std::shared_ptr<DevManager> borrowed(const std::unique_ptr<DevManager>& m) {
  return std::shared_ptr<DevManager>(m.get(), [](DevManager*) {});
}

// The answer of a call expected to succeed (null when it failed).
inline nlohmann::ordered_json answer(MethodHost& h, std::string_view method, const nlohmann::ordered_json& params) {
  auto r = h.call(method, params.dump());
  EXPECT_TRUE(r) << method << " " << params.dump() << ": " << MethodHost::outcome_of(r);
  return r ? *r : nlohmann::ordered_json();
}

}  // namespace varu::dev
