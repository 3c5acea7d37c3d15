// A bench MCP server over a manager of its own in a temporary dev home: its
// context, the events the manager published, raw requests through curl,
// messages handed to the JSON-RPC layer directly, and dev servers whose
// Steward plugin is an SDK MCP server.
#pragma once

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/http/factories.h"
#include "core/json/document.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/mcp_listener.h"
#include "dev/mcp_tools/messages.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/curl_peer.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {

struct McpBench {
  testing::TempDir dir;
  std::shared_ptr<McpContext> context = std::make_shared<McpContext>();
  std::mutex events_lock;
  std::vector<McpCallEvent> calls;
  // Standing in for the Steward plugins of the dev servers, by server id.
  std::map<std::string, std::unique_ptr<testing::McpPeer>> stewards;

  // `dev_json`: the dev settings file as a hand edit left it.
  explicit McpBench(McpEndpointLimits limits = {}, std::string cli = "/opt/varu/bin/varu",
                    std::string_view dev_json = "") {
    if (!dev_json.empty()) dir.write("dev/dev.json", dev_json);
    auto manager = DevManager::open(dir / "dev", with_workspaces({.events = [this](DevEvent e) {
                                                     if (auto* call = std::get_if<McpCallEvent>(&e)) {
                                                       std::lock_guard hold(events_lock);
                                                       calls.push_back(*call);
                                                     }
                                                   }}));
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

  // A managed dev server `id` whose Steward plugin is a new SDK peer.
  testing::McpPeer& steward_server(const std::string& id, std::vector<std::string> options = {}) {
    ServerConfig c;
    c.id = id;
    c.name = "Server " + id;
    c.version = "1.21.4";
    const auto record = dir / "dev" / "servers" / id;
    context->manager->register_server(new_registry_entry(id, record, c));
    options.push_back("plugin-folder=" + (record / "server").string());
    auto& peer = stewards[id] = std::make_unique<testing::McpPeer>("json", "tok", options);
    EXPECT_TRUE(peer->ready());
    return *peer;
  }
  // How often a peer's log holds `what`.
  static std::size_t seen(const testing::McpPeer& peer, const std::string& what) {
    const auto log = peer.log();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), what));
  }
  // Adds a tool to a peer; how many open streams it told.
  static int add_tool(const testing::McpPeer& peer, const std::string& name) {
    auto r = core::shared_http_client().fetch(
        core::HttpRequest{.method = "POST", .url = peer.url("/add-tool?name=" + name)});
    return r ? std::atoi(r->body.c_str()) : -1;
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
