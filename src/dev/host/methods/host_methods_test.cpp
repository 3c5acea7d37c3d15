#include "dev/host/methods/host_methods.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dev/host/methods/method_test_support.h"
#include "online/local_http/loopback_server.h"

namespace varu::dev {
namespace {

TEST(HostMethods, TheHostsRecordAndTheEndpointsThisBuildLacks) {
  MethodHost h;
  h.state.info = HostInfo{.url = "http://127.0.0.1:40000",
                          .token = "0a1b2c",
                          .pid = 42,
                          .protocol = 1,
                          .version = "0.3.0",
                          .started_at = "2026-12-28T10:00:00Z",
                          .exe = "/opt/varu"};
  auto info = h.call("dev_host_info");
  ASSERT_TRUE(info) << MethodHost::outcome_of(info);
  EXPECT_EQ((*info)["token"], "0a1b2c");
  EXPECT_EQ((*info)["pid"], 42);
  EXPECT_EQ((*info)["url"], "http://127.0.0.1:40000");

  EXPECT_EQ(h.outcome("dev_mcp_info"), "answered null");
  EXPECT_EQ(h.outcome("dev_mcp_stop"), "answered null");
  EXPECT_EQ(h.outcome("dev_targets_list"), "answered []");
  // No endpoint runs: the status has no "mcp" key at all.
  auto status = h.call("dev_status");
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->contains("mcp"));
  EXPECT_EQ((*status)["shares"], nlohmann::ordered_json::array());
  EXPECT_TRUE(status->contains("resume"));
  EXPECT_EQ(h.outcome("dev_resume_info"), R"(answered {"reboot":false,"running":[],"servers":[]})");
  EXPECT_EQ(h.outcome("dev_resume", R"({"options": {"wait": false}})"), "answered []");
  EXPECT_EQ(h.outcome("dev_resume", R"({"options": {"wait": "no"}})"),
            "invalid_input: Invalid `options`: invalid type: string \"no\", expected a boolean.");

  // A change of the port base alone leaves the endpoint and the registry be.
  auto set = h.call("dev_settings_set", R"({"patch": {"portBase": 26100}})");
  ASSERT_TRUE(set) << MethodHost::outcome_of(set);
  EXPECT_EQ((*set)["portBase"], 26100);
  EXPECT_EQ(h.outcome("dev_mcp_info"), "answered null");
  // A port for an endpoint that doesn't run is saved and starts nothing.
  auto port = h.call("dev_settings_set", R"({"patch": {"mcpPort": 26199}})");
  ASSERT_TRUE(port) << MethodHost::outcome_of(port);
  EXPECT_EQ((*port)["mcpPort"], 26199);
  EXPECT_EQ(h.outcome("dev_mcp_info"), "answered null");

  EXPECT_EQ(h.outcome("dev_agent_setup", R"({"agentsMd": "yes"})"), "invalid_input: `dir` is required.");
  EXPECT_EQ(h.outcome("dev_agent_setup", R"({"dir": "/tmp", "agentsMd": {}})"),
            "invalid_input: Invalid `agentsMd`: invalid type: map, expected a boolean.");
}

// The three rows reach the endpoint: a start answers its record, the
// status carries it while it runs, a port change moves it, a stop ends it.
TEST(HostMethods, TheMcpRowsStartReadAndStopTheEndpoint) {
  MethodHost h;
  auto started = h.call("dev_mcp_start");
  ASSERT_TRUE(started) << MethodHost::outcome_of(started);
  EXPECT_GT((*started)["port"].get<int>(), 0);
  EXPECT_EQ((*started)["url"], fmt::format("http://127.0.0.1:{}/mcp", (*started)["port"].get<int>()));
  EXPECT_EQ(h.call("dev_mcp_info").value_or(nullptr), *started);
  EXPECT_EQ(h.call("dev_mcp_start").value_or(nullptr), *started);
  auto status = h.call("dev_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["mcp"], *started);

  // Another port: the endpoint stops and starts again there, with a new
  // token (no token is set, and every start makes one). A port free a moment
  // ago can be taken by another program before the endpoint binds it, which
  // then takes a port of its own: another port is tried then, a few times.
  int free_port = 0;
  auto info = h.call("dev_mcp_info");
  ASSERT_TRUE(info);
  for (int tries = 0; tries < 5 && (*info)["port"] != free_port; ++tries) {
    free_port = [] {
      auto probe = online::local_http::LoopbackServer::bind();
      return probe ? static_cast<int>((*probe)->port()) : 0;
    }();
    auto moved = h.call("dev_settings_set", fmt::format(R"({{"patch": {{"mcpPort": {}}}}})", free_port));
    ASSERT_TRUE(moved) << MethodHost::outcome_of(moved);
    info = h.call("dev_mcp_info");
    ASSERT_TRUE(info);
  }
  EXPECT_EQ((*info)["port"], free_port);
  EXPECT_NE((*info)["token"], (*started)["token"]);
  EXPECT_EQ((*info)["token"].get<std::string>().size(), 64u);

  // Another token on the same port: the new listener binds the port the old
  // one held (a taken port would give it another port and a token of its own).
  auto retoken = h.call("dev_settings_set", R"({"patch": {"mcpToken": "a-token-of-our-own"}})");
  ASSERT_TRUE(retoken) << MethodHost::outcome_of(retoken);
  info = h.call("dev_mcp_info");
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["port"], free_port);
  EXPECT_EQ((*info)["token"], "a-token-of-our-own");

  EXPECT_EQ(h.outcome("dev_mcp_stop"), "answered null");
  EXPECT_EQ(h.outcome("dev_mcp_info"), "answered null");
  status = h.call("dev_status");
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->contains("mcp"));
}

TEST(HostMethods, SharingRefusesWithOrWithoutAWorkspace) {
  MethodHost h;
  const std::string any = "dev_share_unavailable: No workspace declares a relay: share: in its varu-dev.yml.";
  const std::string one = "dev_unknown_workspace: There's no workspace \"w\".";
  struct Case {
    std::string_view method;
    std::string_view params;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"dev_share_on", "{}", any},
      {"dev_share_on", R"({"workspaceId": "w", "waitS": 600})", one},
      {"dev_share_on", R"({"waitS": -1})",
       "invalid_input: Invalid `waitS`: invalid value: integer `-1`, expected u64."},
      {"dev_share_off", "null", any},
      {"dev_share_off", R"({"workspaceId": "w"})", one},
      {"dev_share_status", "{}", "answered []"},
      {"dev_share_status", R"({"workspaceId": "w"})", one},
      {"dev_share_status", R"({"workspaceId": true})",
       "invalid_input: Invalid `workspaceId`: invalid type: boolean `true`, expected a string."},
  };
  for (const auto& c : cases) EXPECT_EQ(h.outcome(c.method, c.params), c.expected) << c.method << " " << c.params;
}

TEST(HostMethods, EveryMethodAnswers) {
  MethodHost h;
  for (const auto name : host_method_names()) {
    if (name == "dev_host_shutdown") continue;  // would stop the host
    const auto r = h.call(name, "{}");
    EXPECT_TRUE(r || core::error_code(r.error()) != "not_implemented") << name;
  }
  EXPECT_EQ(host_method_names().size(), 77u);
}

}  // namespace
}  // namespace varu::dev
