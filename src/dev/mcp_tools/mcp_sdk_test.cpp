// The official SDK's client against a real endpoint.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "dev/mcp_tools/mcp_listener.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/mcp_tools/mcp_test_support.h"
#include "dev/mcp_tools/server_tools_test_support.h"
#include "dev/sources/sources_test_support.h"
#include "game/zip_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;

std::filesystem::path peer_dir() {
  const char* source = std::getenv("VARU_TEST_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests" / "peers" / "mcp";
}

// The client's JSON lines, one per command after the first (the connection).
std::vector<ordered_json> run_client(const std::filesystem::path& scratch, const McpInfo& info,
                                     const std::vector<std::string>& commands,
                                     std::chrono::milliseconds bound = varu::testing::timeouts::process()) {
  const auto dir = peer_dir();
  if (!std::filesystem::exists(dir / "node_modules" / "@modelcontextprotocol" / "sdk")) {
    ADD_FAILURE() << "the MCP peer isn't installed: run scripts/setup (npm ci in " << dir << ")";
    return {};
  }
  const auto out = scratch / "client-out";
  base::UniqueFd file(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  std::vector<std::string> argv{"node", (dir / "client.mjs").string(), info.url, info.token};
  argv.insert(argv.end(), commands.begin(), commands.end());
  auto child = core::ChildProcess::start({.argv = argv,
                                          .search_path = true,
                                          .env = core::environment_without({}),
                                          .work_dir = dir,
                                          .stdout_fd = file.get()});
  file.reset();
  if (!child) {
    ADD_FAILURE() << "node didn't start";
    return {};
  }
  child->wait_for(bound);
  if (!child->try_wait()) {
    child->kill(SIGKILL);
    core::ignore(child->wait(), "killed after its bound");
    ADD_FAILURE() << "the SDK client didn't end";
  }
  std::vector<ordered_json> lines;
  const std::string text = varu::testing::TempDir::read(out);
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(ordered_json::parse(text.substr(pos, end - pos), nullptr, false));
    pos = end + 1;
  }
  return lines;
}

TEST(McpSdkClient, ListsCallsAndEndsItsSession) {
  McpBench b;
  auto info = start_mcp_listener(b.context);
  ASSERT_TRUE(info);
  const auto lines = run_client(b.dir.path(), *info,
                                {"list", "call:dev_status", R"J(call:dev_server_stop:{"server":"lobby"})J",
                                 R"J(call:dev_client_call:{"tool":"x"})J", "close"});
  ASSERT_EQ(lines.size(), 6u) << varu::testing::TempDir::read(b.dir / "client-out");
  EXPECT_EQ(lines[0]["protocolVersion"], "2025-11-25") << lines[0].dump();
  EXPECT_EQ(lines[0]["server"].dump(), R"J({"name":"varu-dev","version":"0.3.0"})J");
  const std::string session = lines[0]["session"].get<std::string>();
  EXPECT_EQ(session.size(), 32u);

  const ordered_json& tools = lines[1]["tools"];
  ASSERT_EQ(tools.size(), 30u) << lines[1].dump();
  EXPECT_EQ(tools[0], "dev_status");
  EXPECT_EQ(tools[1], "dev_targets");
  EXPECT_EQ(tools[29], "dev_client_tools");

  EXPECT_EQ(lines[2]["isError"], false) << lines[2].dump();
  const auto status = ordered_json::parse(lines[2]["content"][0]["text"].get<std::string>(), nullptr, false);
  EXPECT_TRUE(status.contains("machine")) << lines[2].dump();
  EXPECT_EQ(lines[3]["isError"], true);
  EXPECT_EQ(lines[3]["content"][0]["text"], "dev_unknown_server: There's no dev server \"lobby\".") << lines[3].dump();
  EXPECT_EQ(lines[4]["isError"], true);
  EXPECT_EQ(lines[4]["content"][0]["text"], "invalid_input: `client` is required.");
  EXPECT_EQ(lines[5]["closed"], true);
  // The DELETE ended the session.
  EXPECT_EQ(b.context->mcp->sessions()->touch_mcp_session(session), std::nullopt);
  EXPECT_EQ(b.call_events().size(), 3u);
}


// Each server tool once, through the SDK client, against a real server
// process and the loopback sources.
TEST(McpSdkClient, TheServerTools) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  dev::testing::SourcesBench sources;
  sources.settings({{"portBase", 20000 + (::getpid() % 500) * 40}, {"memoryFloorMb", 0}});
  varu::testing::TempDir scratch;
  game::testing::write_zip(scratch / "v.jar", {{"default-velocity.toml", "bind = \"0.0.0.0:25577\"\n[servers]\n"}});
  sources.fill.add_build("velocity", "3.4.0", 500, "velocity-3.4.0-500.jar", varu::testing::TempDir::read(scratch / "v.jar"));

  // A server of the fake jar, registered as the bench's own.
  ServerConfig c{.id = "paper", .name = "Paper", .version = "1.21.4", .jar = "fake.jar", .memory_mb = 256};
  c.ports.game = varu::testing::free_loopback_port();
  const auto record = sources.dev_home() / "servers" / "paper";
  auto entry = new_registry_entry("paper", record, c);
  sources.manager->register_server(entry);
  const auto files = record / "server";
  varu::testing::write_fake_server_properties(files, {.port = c.ports.game});
  std::filesystem::copy_file(*varu::testing::fake_dev_server_jar(), files / "fake.jar");
  put_file(files / "eula.txt", "eula=true\n");
  ASSERT_TRUE(write_server_config(sources.dev_home(), c, record));

  ToolContext tools(*sources.manager);
  auto info = start_mcp_listener(tools.context);
  ASSERT_TRUE(info);
  const std::string java = varu::testing::system_jdk_java()->string();
  const auto call = [](std::string_view tool, const ordered_json& args) {
    return fmt::format("call:{}:{}", tool, args.dump());
  };
  const auto lines = run_client(
      scratch.path(), *info,
      {call("dev_server_create", {{"name", "Proxy"}, {"template", "empty"}, {"kind", "velocity"}}),
       call("dev_server_start", {{"server", "paper"}, {"java", java}, {"timeout_s", 60}}),
       call("dev_server_console", {{"server", "paper"}, {"command", "list"}, {"until", "players online"}}),
       call("dev_server_logs", {{"server", "paper"}, {"tail", 3}}),
       call("dev_server_files", {{"server", "paper"}, {"action", "read"}, {"path", "eula.txt"}, {"max_bytes", 4}}),
       call("dev_server_restart", {{"server", "paper"}}), call("dev_server_takeover", {{"server", "paper"}}),
       call("dev_server_stop", {{"server", "paper"}}), call("dev_server_delete", {{"server", "Proxy"}})},
      varu::testing::timeouts::scaled(std::chrono::seconds(120)));
  if (auto run = entry->run(); run && !run_status_ended(run->status())) {
    ::kill(-static_cast<pid_t>(run->pid), SIGKILL);
    wait_run_ended(*run, std::chrono::seconds(20));
  }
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
  EXPECT_EQ(texts[4], "(4 of 10 bytes, truncated)\neula");
  EXPECT_EQ(ordered_json::parse(texts[5])["state"], "running");
  EXPECT_EQ(ordered_json::parse(texts[6])["state"], "running");
  EXPECT_EQ(ordered_json::parse(texts[7])["alreadyStopped"], false);
  EXPECT_EQ(texts[8], "Deleted Proxy.");
}

}  // namespace
}  // namespace varu::dev
