// The server tools over a manager a test keeps: a context around it (an
// endpoint started on it is stopped with it) and a call of one tool through
// the runner, answered as its text or as "{code}: {message}".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/json/document.h"
#include "dev/manager/dev_manager.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/mcp_listener.h"
#include "dev/mcp_tools/tool_runner.h"
#include "core/async/wait.h"
#include "dev/process/attached_run.h"
#include "tests/support/timeouts.h"

namespace varu::dev {

struct ToolContext {
  std::shared_ptr<McpContext> context = std::make_shared<McpContext>();
  explicit ToolContext(DevManager& manager) {
    context->manager = std::shared_ptr<DevManager>(&manager, [](DevManager*) {});
    context->mcp = std::make_shared<McpState>();
  }
  // An endpoint a test started ends before the manager does.
  ~ToolContext() { stop_mcp_listener(*context); }
  ToolContext(const ToolContext&) = delete;
  ToolContext& operator=(const ToolContext&) = delete;

  std::string call(std::string_view tool, std::string_view arguments = "{}") const {
    auto doc = core::json::Document::parse(arguments);
    EXPECT_TRUE(doc) << arguments;
    if (!doc) return "";
    auto answer = call_mcp_tool(*context, tool, doc->root(), std::nullopt);
    if (answer) return *answer;
    return core::error_code(answer.error()) + ": " + core::error_user_message(answer.error());
  }
};

// Waits until the run is running (true) or has ended or the bound passed.
inline bool wait_run_running(const AttachedRun& run) {
  auto status = run.watch_status();
  const auto until = core::async::Until::timeout(testing::timeouts::process());
  for (;;) {
    const RunStatus now = status.borrow();
    if (std::holds_alternative<RunRunning>(now)) return true;
    if (std::holds_alternative<RunEnded>(now)) return false;
    if (!status.changed(until)) return false;
  }
}

}  // namespace varu::dev
