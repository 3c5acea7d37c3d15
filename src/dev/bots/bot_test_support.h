// A bot for the tests: a test client in a real registry whose Steward is a
// scripted MCP endpoint on loopback. Each tool answers what the test set
// for it (an unknown one answers an MCP error); the calls are recorded.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/http/factories.h"
#include "dev/bots/behaviors.h"
#include "dev/clients/client_tools.h"
#include "dev/clients/headless_clients.h"
#include "dev/clients/steward_sessions.h"
#include "tests/support/fake_mcp.h"
#include "tests/support/temp_dir.h"

namespace varu::dev::testing {

// One tool call as the endpoint received it; `arguments` is an empty object when the call carried
// none.
struct ToolCallSeen {
  std::string tool;
  nlohmann::json arguments;
};

// A call made through `call()` takes the real route: `bench_client_call` finds the client in the
// registry, its `StewardSessions` sends the request over HTTP, and the script answers from
// `answers_`.
class ScriptedBot {
 public:
  explicit ScriptedBot(std::string id = "bot1", std::string name = "Bot1") : id_(std::move(id)) {
    fake_.script([this](const varu::testing::McpExchange& x) {
      using varu::testing::FakeMcp;
      if (x.method() == "initialize")
        return FakeMcp::json_result(x.message["id"], {{"protocolVersion", "2025-06-18"}}, "s1");
      // Comes before the branches that read the id, which a notification does not have.
      if (x.is_notification()) return FakeMcp::accepted();
      if (x.method() != "tools/call") return FakeMcp::json_result(x.message["id"], nlohmann::json::object());
      const std::string tool = x.message["params"].value("name", "");
      // Held until the return, because `it` points into `answers_` and a test may set an answer at
      // the same moment.
      std::lock_guard lock(mutex_);
      // Recorded before the answer is looked up, so `calls()` also shows calls of tools that have
      // no answer.
      calls_.push_back({tool, x.message["params"].value("arguments", nlohmann::json::object())});
      const auto it = answers_.find(tool);
      // This is an error of the protocol, with no tool result at all. For a tool that answers but
      // reports a failure, use `answer_text` with `is_error`.
      if (it == answers_.end())
        return FakeMcp::json_body({{"jsonrpc", "2.0"},
                                   {"id", x.message["id"]},
                                   {"error", {{"code", -32602}, {"message", "Unknown tool: " + tool}}}});
      return FakeMcp::json_result(x.message["id"], it->second);
    });
    ClientInfo info;
    info.id = id_;
    info.name = std::move(name);
    info.dir = (dir_.path() / "clients" / id_).string();
    client_ = std::make_shared<TestClient>(info);
    registry_.add(client_);
    client_->set_connection(
        std::make_shared<StewardSessions>(fake_.url(), "tok", "client", core::shared_http_client()));
  }

  // The tool's next answers: an MCP tool result.
  void answer(const std::string& tool, nlohmann::json result) {
    std::lock_guard lock(mutex_);
    // Replaces the earlier answer and stays in force for later calls until it is set again;
    // answers are not queued.
    answers_[tool] = std::move(result);
  }
  void answer_text(const std::string& tool, const std::string& text, bool is_error = false) {
    nlohmann::json result{{"content", {{{"type", "text"}, {"text", text}}}}};
    // Set only for a failure, as a result without `isError` counts as a success.
    if (is_error) result["isError"] = true;
    answer(tool, std::move(result));
  }
  std::vector<ToolCallSeen> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> tools_called() const {
    std::vector<std::string> out;
    // `calls()` takes the lock itself, so this method must not hold it.
    for (const auto& c : calls()) out.push_back(c.tool);
    return out;
  }

  BotToolCall call() {
    // The function captures `this` and must not be used after the bot is gone.
    return [this](std::string_view client, std::string_view tool, const nlohmann::ordered_json& arguments,
                  std::chrono::milliseconds limit) {
      return bench_client_call(registry_, client, tool, arguments, limit, std::nullopt);
    };
  }
  const std::string& id() const { return id_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  TestClientRegistry& registry() { return registry_; }

 private:
  std::string id_;
  varu::testing::TempDir dir_;
  TestClientRegistry registry_;
  std::shared_ptr<TestClient> client_;
  // Guards `answers_` and `calls_`, shared by the test and the endpoint's script.
  mutable std::mutex mutex_;
  std::map<std::string, nlohmann::json> answers_;
  std::vector<ToolCallSeen> calls_;
  varu::testing::FakeMcp fake_;  // last: stopped before what its script reads goes
};

}  // namespace varu::dev::testing
