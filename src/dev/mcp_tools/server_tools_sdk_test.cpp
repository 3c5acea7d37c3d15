// The server tools end to end: the SDK client against a real endpoint.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "dev/manager/registry.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/mcp_tools/mcp_listener.h"
#include "dev/mcp_tools/sdk_client_test_support.h"
#include "dev/mcp_tools/server_tools_test_support.h"
#include "dev/process/stop.h"
#include "dev/sources/sources_test_support.h"
#include "game/zip_test_support.h"
#include "tests/support/port_block.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;

// Each server tool once, through the SDK client, against a real server
// process and the loopback sources.
TEST(McpSdkClient, TheServerTools) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  dev::testing::SourcesBench sources;
  // The base of the claimed block becomes `portBase`, the setting for servers created in this
  // test.
  const varu::testing::PortBlock ports = varu::testing::PortBlock::claim(6);
  sources.settings({{"portBase", ports.base()}, {"memoryFloorMb", 0}});
  varu::testing::TempDir scratch;
  // The proxy jar is a small zip, written to disk and read back as bytes, because the fake source
  // offers those bytes as build 500.
  game::testing::write_zip(scratch / "v.jar", {{"default-velocity.toml", "bind = \"0.0.0.0:25577\"\n[servers]\n"}});
  sources.fill.add_build("velocity", "3.4.0", 500, "velocity-3.4.0-500.jar", varu::testing::TempDir::read(scratch / "v.jar"));

  // A server of the fake jar, registered as the bench's own.
  ServerConfig c{{.id = "paper", .name = "Paper", .version = "1.21.4"}};
  // Has to match the name under which the fake jar is copied into the server's folder below.
  c.jar = "fake.jar";
  c.memory_mb = 256;
  // One free port goes into both the config and the fake server's properties; the two must agree.
  c.ports.game = varu::testing::free_loopback_port();
  const auto record = sources.dev_home() / "servers" / "paper";
  auto entry = new_registry_entry("paper", record, c);
  sources.manager->register_server(entry);
  const auto files = record / "server";
  varu::testing::write_fake_server_properties(files, {.port = c.ports.game});
  std::filesystem::copy_file(*varu::testing::fake_dev_server_jar(), files / "fake.jar");
  // This is 10 bytes with its line feed, the total that the truncated read reports further down.
  put_file(files / "eula.txt", "eula=true\n");
  ASSERT_TRUE(write_server_config(sources.dev_home(), c, record));

  ToolContext tools(*sources.manager);
  auto info = start_mcp_listener(tools.context);
  ASSERT_TRUE(info);
  const std::string java = varu::testing::system_jdk_java()->string();
  // Packs a call into one argument for the client, such as
  // `call:dev_server_stop:{"server":"paper"}`.
  const auto call = [](std::string_view tool, const ordered_json& args) {
    return fmt::format("call:{}:{}", tool, args.dump());
  };
  // Later calls build on earlier ones. Console, restart and stop concern the `paper` server
  // started by the second call, while the delete names the proxy that the first call created and
  // that no call here starts.
  const auto lines = SdkClient(
      scratch / "client-out", *info,
      {call("dev_server_create", {{"name", "Proxy"}, {"template", "empty"}, {"kind", "velocity"}}),
       call("dev_server_start", {{"server", "paper"}, {"java", java}, {"timeout_s", 60}}),
       call("dev_server_console", {{"server", "paper"}, {"command", "list"}, {"until", "players online"}}),
       call("dev_server_logs", {{"server", "paper"}, {"tail", 3}}),
       call("dev_server_files", {{"server", "paper"}, {"action", "read"}, {"path", "eula.txt"}, {"max_bytes", 4}}),
       call("dev_server_restart", {{"server", "paper"}}), call("dev_server_takeover", {{"server", "paper"}}),
       call("dev_server_stop", {{"server", "paper"}}), call("dev_server_delete", {{"server", "Proxy"}})})
                         .finish(varu::testing::timeouts::scaled(std::chrono::seconds(120)));
  // Comes before the first fatal check on the answers, which would leave the test without reaching
  // it.
  end_run(*entry);
  // Nine calls give ten lines. The first line isn't the answer to a call, so the loop starts at 1
  // and `texts[0]` belongs to the create call.
  ASSERT_EQ(lines.size(), 10u) << varu::testing::TempDir::read(scratch / "client-out");
  std::vector<std::string> texts;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["isError"], false) << lines[i].dump();
    texts.push_back(lines[i]["content"][0]["text"].get<std::string>());
  }
  EXPECT_EQ(ordered_json::parse(texts[0])["servers"][0]["kind"], "velocity");
  EXPECT_EQ(ordered_json::parse(texts[1])["state"], "running");
  EXPECT_TRUE(texts[2].starts_with("(")) << texts[2];
  EXPECT_NE(texts[2].find(" lines via stdin, "), std::string::npos) << texts[2];
  EXPECT_TRUE(texts[3].starts_with("Run 1 (1 kept, the current one): ")) << texts[3];
  // `max_bytes` is 4, so the text stops after "eula", and the heading gives both the bytes shown
  // and the file's full size.
  EXPECT_EQ(texts[4], "(4 of 10 bytes, truncated)\neula");
  EXPECT_EQ(ordered_json::parse(texts[5])["state"], "running");
  EXPECT_EQ(ordered_json::parse(texts[6])["state"], "running");
  // False shows that the server was still running after the restart and the takeover, and that
  // this call stopped it.
  EXPECT_EQ(ordered_json::parse(texts[7])["alreadyStopped"], false);
  EXPECT_EQ(texts[8], "Deleted Proxy.");
}

}  // namespace
}  // namespace varu::dev
