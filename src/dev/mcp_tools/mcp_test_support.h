// A bench MCP server over a manager of its own in a temporary dev home: its
// context, the events the manager published, raw requests through curl
// and messages handed to the JSON-RPC layer directly.
#pragma once

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/document.h"
#include "dev/manager/dev_manager.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/mcp_listener.h"
#include "dev/mcp_tools/messages.h"
#include "tests/support/curl_peer.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {

struct McpBench {
  testing::TempDir dir;
  std::shared_ptr<McpContext> context = std::make_shared<McpContext>();
  std::mutex events_lock;
  std::vector<McpCallEvent> calls;

  // `dev_json`: the dev settings file as a hand edit left it.
  explicit McpBench(McpEndpointLimits limits = {}, std::string cli = "/opt/varu/bin/varu",
                    std::string_view dev_json = "") {
    if (!dev_json.empty()) dir.write("dev/dev.json", dev_json);
    auto manager = DevManager::open(dir / "dev", {.events = [this](DevEvent e) {
                                                     if (auto* call = std::get_if<McpCallEvent>(&e)) {
                                                       std::lock_guard hold(events_lock);
                                                       calls.push_back(*call);
                                                     }
                                                   }});
    EXPECT_TRUE(manager);
    context->manager = std::move(*manager);
    context->mcp = std::make_shared<McpState>(limits);
    context->mcp->cli_path = [cli] { return std::optional<std::filesystem::path>(cli); };
  }
  ~McpBench() { stop_mcp_listener(*context); }

  std::vector<McpCallEvent> call_events() {
    std::lock_guard hold(events_lock);
    return calls;
  }

  void set(std::string_view patch) {
    auto doc = core::json::Document::parse(patch);
    ASSERT_TRUE(doc) << patch;
    ASSERT_TRUE(update_dev_settings(*context->manager, doc->root())) << patch;
  }

  // One message straight to the JSON-RPC layer, with the session slot.
  std::optional<nlohmann::ordered_json> send(std::string_view message, McpSessionSlot& session) {
    auto doc = core::json::Document::parse(message);
    EXPECT_TRUE(doc) << message;
    if (!doc) return std::nullopt;
    return handle_mcp_request(*context, session, doc->root());
  }
  // Its answer's compact text, "none" without one.
  std::string answer(std::string_view message) {
    McpSessionSlot session;
    const auto out = send(message, session);
    return out ? out->dump() : "none";
  }

  // A raw request to a running endpoint: `args` before the URL.
  testing::CurlAnswer curl(const McpInfo& info, std::vector<std::string> args, std::string_view path = "/mcp") {
    return testing::curl(dir.path(), args, fmt::format("http://127.0.0.1:{}{}", info.port, path));
  }
  static std::vector<std::string> post(const McpInfo& info, std::string_view body,
                                       std::string_view type = "application/json") {
    return {"-X",   "POST", "-H", fmt::format("Authorization: Bearer {}", info.token), "-H",
            fmt::format("Content-Type: {}", type), "--data-binary", std::string(body)};
  }
};

// The value of a header in a curl head, its name matched without case;
// empty when it isn't there.
inline std::string head_value(std::string_view head, std::string_view name) {
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    const std::size_t colon = line.find(':');
    if (colon == name.size() && std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    pos = end + 2;
  }
  return {};
}

}  // namespace varu::dev
