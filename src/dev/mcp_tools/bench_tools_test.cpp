#include "dev/mcp_tools/bench_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace varu::dev {
namespace {

using nlohmann::ordered_json;

ordered_json entry(std::string_view name) {
  for (const auto& e : bench_tool_list())
    if (e["name"] == name) return e;
  ADD_FAILURE() << name;
  return {};
}

TEST(BenchTools, ThirtyOneEntriesOfThreeMembersInCatalogueOrder) {
  const ordered_json list = bench_tool_list();
  ASSERT_EQ(list.size(), 31u);
  EXPECT_EQ(list.front()["name"], "dev_status");
  EXPECT_EQ(list.back()["name"], "dev_client_tools");
  std::set<std::string> names;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ordered_json& e = list[i];
    std::vector<std::string> keys;
    for (const auto& [k, v] : e.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"description", "inputSchema", "name"})) << i;
    EXPECT_EQ(e["name"], BENCH_TOOLS[i].name);
    EXPECT_TRUE(is_bench_tool(e["name"].get<std::string>()));
    names.insert(e["name"].get<std::string>());
    // Every schema member and property member in byte order.
    std::vector<std::string> schema_keys;
    for (const auto& [k, v] : e["inputSchema"].items()) schema_keys.push_back(k);
    EXPECT_TRUE(std::is_sorted(schema_keys.begin(), schema_keys.end())) << e["name"];
    std::vector<std::string> props;
    for (const auto& [k, v] : e["inputSchema"]["properties"].items()) {
      props.push_back(k);
      std::vector<std::string> members;
      for (const auto& [m, x] : v.items()) members.push_back(m);
      EXPECT_TRUE(std::is_sorted(members.begin(), members.end())) << e["name"] << " " << k;
      EXPECT_EQ(v.contains("items"), v["type"] == "array") << k;
    }
    EXPECT_TRUE(std::is_sorted(props.begin(), props.end())) << e["name"];
  }
  EXPECT_EQ(names.size(), 31u);
  EXPECT_FALSE(is_bench_tool("DEV_STATUS"));
  EXPECT_FALSE(is_bench_tool("dev_status "));
}

TEST(BenchTools, SchemasAsAgentsReadThem) {
  EXPECT_EQ(entry("dev_status")["inputSchema"].dump(), R"J({"properties":{},"type":"object"})J");
  EXPECT_EQ(entry("dev_client_spawn")["inputSchema"]["properties"]["fps"].dump(),
            R"J({"description":"Lean frames per second besides the ones tools ask for (default 1; at 0, )J"
            R"J(client_screenshot times out on Vulkan)","enum":[0,1],"type":"integer"})J");
  EXPECT_EQ(entry("dev_client_spawn")["inputSchema"]["properties"]["names"]["items"].dump(), R"J({"type":"string"})J");
  struct Case {
    std::string tool;
    std::string required;  // the array's text, "none" without one
  };
  const std::vector<Case> cases = {
      {"dev_targets", "none"},         {"dev_resume", "none"},
      {"dev_share", "none"},           {"dev_clean", "none"},
      {"dev_workspace_settings", "none"}, {"dev_profile_start", R"J(["profile"])J"},
      {"dev_server_create", R"J(["name"])J"}, {"dev_server_start", R"J(["server"])J"},
      {"dev_action", R"J(["action"])J"},  {"dev_server_console", R"J(["server","command"])J"},
      {"dev_server_files", R"J(["server","action"])J"}, {"dev_server_restore", R"J(["server","name"])J"},
      {"dev_client_call", R"J(["client","tool"])J"}, {"dev_client_stop", "none"},
      {"dev_test_run", "none"},        {"dev_test_status", "none"},
      {"dev_test_report", "none"},     {"dev_client_tools", R"J(["client"])J"},
  };
  for (const Case& c : cases) {
    const ordered_json schema = entry(c.tool)["inputSchema"];
    EXPECT_EQ(schema.contains("required") ? schema["required"].dump() : "none", c.required) << c.tool;
  }
  const ordered_json create = entry("dev_server_create")["inputSchema"]["properties"];
  EXPECT_EQ(create["kind"]["enum"].dump(), R"J(["paper","velocity","vanilla","fabric"])J");
  EXPECT_EQ(create["template"]["enum"].dump(), R"J(["plugin_playground","network","empty"])J");
  EXPECT_EQ(entry("dev_workspace_settings")["inputSchema"]["properties"]["values"].dump(),
            R"J({"description":"For set: {KEY: value} (booleans true/false)","type":"object"})J");
  // No description where the tables give none.
  EXPECT_FALSE(entry("dev_profile_stop")["inputSchema"]["properties"]["profile"].contains("description"));
  EXPECT_TRUE(entry("dev_profile_start")["inputSchema"]["properties"]["profile"].contains("description"));
  EXPECT_FALSE(entry("dev_server_files")["inputSchema"]["properties"]["action"].contains("description"));
  EXPECT_FALSE(entry("dev_server_restore")["inputSchema"]["properties"]["name"].contains("description"));
}

TEST(BenchTools, ThirteenToolsShareOneServerProperty) {
  const ordered_json shared = server_property();
  EXPECT_EQ(shared.dump(), R"J({"description":"The server's id (from dev_status), or its name","type":"string"})J");
  std::vector<std::string> sharing;
  for (const auto& e : bench_tool_list()) {
    const auto& props = e["inputSchema"]["properties"];
    if (props.contains("server") && props["server"] == shared) sharing.push_back(e["name"].get<std::string>());
  }
  EXPECT_EQ(sharing,
            (std::vector<std::string>{"dev_server_start", "dev_server_stop", "dev_server_restart",
                                      "dev_server_takeover", "dev_action", "dev_server_delete", "dev_server_use_folder",
                                      "dev_server_console", "dev_server_logs", "dev_server_files",
                                      "dev_server_snapshot", "dev_server_restore", "dev_server_call"}));
  EXPECT_NE(entry("dev_deploy")["inputSchema"]["properties"]["server"], shared);
  EXPECT_FALSE(entry("dev_mods_install")["inputSchema"]["properties"].contains("server"));
  EXPECT_EQ(entry("dev_action")["inputSchema"]["required"].dump(), R"J(["action"])J");
}

// Every tool's input schema as `tools/list` gives it, byte for byte, held to
// the checked-in text (one line per tool: its name, a tab, the schema).
TEST(BenchTools, InputSchemasKeepTheirBytes) {
  const char* root = std::getenv("VARU_TEST_SOURCE_DIR");
  const std::filesystem::path file = std::filesystem::path(root ? root : std::filesystem::current_path().string()) /
                                     "src" / "dev" / "mcp_tools" / "testdata" / "bench_tool_schemas.txt";
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file << " not found (VARU_TEST_SOURCE_DIR names the source tree)";
  std::stringstream expected;
  expected << in.rdbuf();
  std::string actual;
  for (const auto& e : bench_tool_list())
    actual += e["name"].get<std::string>() + "\t" + e["inputSchema"].dump() + "\n";
  EXPECT_EQ(actual, expected.str());
}

TEST(BenchTools, DescriptionsGoOutOnOneLine) {
  EXPECT_EQ(one_line("  Starts\ta  server.\n\nThen\r\n waits.  "), "Starts a server. Then waits.");
  EXPECT_EQ(one_line("a\u00a0\u2028b\u3000"), "a b");
  EXPECT_EQ(one_line(" \n\t"), "");
  EXPECT_EQ(one_line("Tester1, Tester2\u2026"), "Tester1, Tester2\u2026");
  for (const auto& e : bench_tool_list()) {
    const std::string d = e["description"].get<std::string>();
    EXPECT_EQ(d, one_line(d)) << e["name"];
    EXPECT_EQ(d.find('\n'), std::string::npos);
  }
  EXPECT_NE(entry("dev_client_spawn")["description"].get<std::string>().find("(Tester1, Tester2\u2026)"),
            std::string::npos);
  EXPECT_NE(entry("dev_server_start")["description"].get<std::string>().find("printed \"Done\""), std::string::npos);
}

}  // namespace
}  // namespace varu::dev
