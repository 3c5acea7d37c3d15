#include "dev/process/steward_slot.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

#include "core/http/factories.h"

namespace varu::dev {
namespace {

using testing::TempDir;

TEST(StewardSlotCache, ExternalAndLocalServers) {
  TempDir home;
  const auto servers = home / "servers";
  const core::HttpClient http = core::shared_http_client();

  ServerConfig ext;
  ext.id = "far";
  ext.location = ExternalLocation{"mc.example.org", std::nullopt, "http://10.0.0.2:9000/mcp"};
  StewardSlot slot;
  EXPECT_EQ(server_steward_endpoint(slot, ext, servers, http), nullptr);  // no token
  ext.steward_token = "tok";
  auto far = server_steward_endpoint(slot, ext, servers, http);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->url(), "http://10.0.0.2:9000/mcp");
  EXPECT_EQ(far->label(), "server");

  ServerConfig local;
  local.id = "lobby";
  local.ports.steward = 25810;
  // The plugin's mcp.json names a process that has ended; its config holds the token.
  home.write("servers/lobby/server/plugins/Steward/mcp.json", R"({"url": "http://127.0.0.1:1/mcp", "token": "old", "pid": 0})");
  home.write("servers/lobby/server/plugins/Steward/config.yml", "mcp:\n  token: \"from-config\"\n");
  StewardSlot local_slot;
  auto a = server_steward_endpoint(local_slot, local, servers, http);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->url(), "http://127.0.0.1:25810/mcp");

  // The same URL keeps the client (and its session), whatever the token now is.
  home.write("servers/lobby/server/plugins/Steward/config.yml", "mcp:\n  token: \"changed\"\n");
  EXPECT_EQ(server_steward_endpoint(local_slot, local, servers, http), a);

  // A live plugin moves the endpoint: a new client.
  home.write("servers/lobby/server/plugins/Steward/mcp.json", R"({"port": 25811, "token": "live"})");
  auto b = server_steward_endpoint(local_slot, local, servers, http);
  ASSERT_TRUE(b);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->url(), "http://127.0.0.1:25811/mcp");

  ServerConfig bare;
  bare.id = "bare";
  StewardSlot bare_slot;
  home.write("servers/bare/server/plugins/Steward/config.yml", "mcp:\n  token: x\n");
  EXPECT_EQ(server_steward_endpoint(bare_slot, bare, servers, http), nullptr);  // no Steward port, no live plugin
}

}  // namespace
}  // namespace varu::dev
