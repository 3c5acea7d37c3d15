// A bench for the targets' tests: a data folder with a dev home and its
// manager, a targets state with shortened limits, and the sources a
// discovery reads: dev servers whose Steward plugin is an SDK MCP server
// (the peer writes the plugin's `mcp.json`), test clients connected to an
// SDK server, games of the instances folder whose client mod is one, and
// the launcher's `app.json`.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/http/factories.h"
#include "dev/clients/steward_sessions.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/mcp_tools/targets.h"
#include "dev/mcp_tools/targets_state.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_client_process.h"
#include "tests/support/timeouts.h"

namespace varu::dev {

inline TargetsLimits short_limits() {
  return TargetsLimits{.listing = std::chrono::milliseconds(1500),
                       .control_call = std::chrono::milliseconds(500),
                       .refresh = std::chrono::milliseconds(3000),
                       .retry_first = std::chrono::milliseconds(2000),
                       .retry_most = std::chrono::milliseconds(30000)};
}

struct TargetsBench {
  testing::TempDir dir;
  std::unique_ptr<DevManager> manager;
  std::unique_ptr<TargetsState> state;
  std::vector<std::unique_ptr<testing::McpPeer>> peers;
  std::vector<std::unique_ptr<testing::TestClientProcess>> clients;

  explicit TargetsBench(TargetsLimits limits = short_limits()) {
    manager = std::move(*DevManager::open(data() / "dev", with_workspaces({})));
    state = std::make_unique<TargetsState>(limits);
  }
  ~TargetsBench() {
    state.reset();
    clients.clear();
    peers.clear();
  }

  std::filesystem::path data() const { return dir / "data"; }

  testing::McpPeer& peer(std::vector<std::string> options = {}, const std::string& token = "tok") {
    peers.push_back(std::make_unique<testing::McpPeer>("json", token, options));
    EXPECT_TRUE(peers.back()->ready());
    return *peers.back();
  }

  // A managed dev server whose plugin is a peer; the peer.
  testing::McpPeer& server(const std::string& id, std::vector<std::string> options = {}) {
    ServerConfig c;
    c.id = id;
    c.name = "Server " + id;
    c.version = "1.21.4";
    const auto record = data() / "dev" / "servers" / id;
    manager->register_server(new_registry_entry(id, record, c));
    options.push_back("plugin-folder=" + (record / "server").string());
    return peer(std::move(options));
  }

  // A game of the instances folder whose client mod is a peer.
  testing::McpPeer& game(const std::string& id, const std::string& name, std::vector<std::string> options = {}) {
    const auto folder = data() / "instances" / id;
    if (!name.empty()) dir.write("data/instances/" + id + "/instance.json", "{\"name\": \"" + name + "\"}");
    options.push_back("client-folder=" + (folder / "minecraft").string());
    return peer(std::move(options));
  }

  // A test client in `state` connected to a peer (none: no connection).
  TestClient& client(const std::string& id, const std::string& name, ClientState state, testing::McpPeer* to,
                     std::optional<std::string> owner = std::nullopt) {
    clients.push_back(std::make_unique<testing::TestClientProcess>(manager->test_clients(), id, name, dir / "c" / id,
                                                                   "exec sleep 600", state, false, owner));
    TestClient& c = *clients.back()->client();
    if (to) c.set_connection(std::make_shared<StewardSessions>(to->url(), "tok", "client", core::shared_http_client()));
    return c;
  }

  SharedSnapshot list() { return list_targets(*manager, *state); }

  // "id found tools error" per target.
  static std::vector<std::string> rows(const TargetSnapshot& s) {
    std::vector<std::string> out;
    for (const Target& t : s.targets)
      out.push_back(t.id + " " + t.found + " " + std::to_string(t.tools) + (t.error ? " " + *t.error : ""));
    return out;
  }
  static std::size_t count(const testing::McpPeer& p, const std::string& what) {
    const auto log = p.log();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), what));
  }
};

}  // namespace varu::dev
