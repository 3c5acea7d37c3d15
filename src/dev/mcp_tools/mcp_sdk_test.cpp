// The official SDK's client against a real endpoint.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "dev/mcp_tools/mcp_listener.h"
#include "dev/mcp_tools/mcp_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;

std::filesystem::path peer_dir() {
  const char* source = std::getenv("VARU_TEST_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests" / "peers" / "mcp";
}

// The client's JSON lines, one per command after the first (the connection).
std::vector<ordered_json> run_client(McpBench& b, const McpInfo& info, const std::vector<std::string>& commands) {
  const auto dir = peer_dir();
  if (!std::filesystem::exists(dir / "node_modules" / "@modelcontextprotocol" / "sdk")) {
    ADD_FAILURE() << "the MCP peer isn't installed: run scripts/setup (npm ci in " << dir << ")";
    return {};
  }
  const auto out = b.dir / "client-out";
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
  child->wait_for(testing::timeouts::process());
  if (!child->try_wait()) {
    child->kill(SIGKILL);
    core::ignore(child->wait(), "killed after its bound");
    ADD_FAILURE() << "the SDK client didn't end";
  }
  std::vector<ordered_json> lines;
  const std::string text = testing::TempDir::read(out);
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
  const auto lines = run_client(b, *info,
                                {"list", "call:dev_status", R"J(call:dev_server_stop:{"server":"lobby"})J",
                                 R"J(call:dev_client_call:{"tool":"x"})J", "close"});
  ASSERT_EQ(lines.size(), 6u) << testing::TempDir::read(b.dir / "client-out");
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
  EXPECT_TRUE(lines[3]["content"][0]["text"].get<std::string>().starts_with("not_implemented: ")) << lines[3].dump();
  EXPECT_EQ(lines[4]["isError"], true);
  EXPECT_EQ(lines[4]["content"][0]["text"], "invalid_input: `client` is required.");
  EXPECT_EQ(lines[5]["closed"], true);
  // The DELETE ended the session.
  EXPECT_EQ(b.context->mcp->sessions()->touch_mcp_session(session), std::nullopt);
  EXPECT_EQ(b.call_events().size(), 3u);
}

}  // namespace
}  // namespace varu::dev
