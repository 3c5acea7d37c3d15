// A cold discovery of ENDPOINTS dev servers whose Steward plugin is an MCP
// SDK server (JSON answers): a new targets state each round, so every
// endpoint is initialized and listed, against the SDK's own client doing
// the same to the same endpoints at once (bench/targets/sdk_discovery.mjs),
// best of ROUNDS each, in one run. Prints both times and the ratio (goal at
// most 1.5).
//
//   varu_targets_bench ROOT [ENDPOINTS] [ROUNDS]
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/mcp_tools/targets.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace varu;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: varu_targets_bench ROOT [ENDPOINTS] [ROUNDS]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const int endpoints = argc > 2 ? std::stoi(argv[2]) : 32;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  ::setenv("VARU_TEST_SOURCE_DIR", root.c_str(), 1);

  varu::testing::TempDir dir;
  auto manager = std::move(*dev::DevManager::open(dir / "data" / "dev"));
  std::vector<std::unique_ptr<varu::testing::McpPeer>> peers;
  std::vector<std::string> urls;
  for (int i = 0; i < endpoints; ++i) {
    const std::string id = fmt::format("s{:02}", i);
    dev::ServerConfig config;
    config.id = id;
    config.name = id;
    const fs::path record = dir / "data" / "dev" / "servers" / id;
    manager->register_server(dev::new_registry_entry(id, record, config));
    peers.push_back(std::make_unique<varu::testing::McpPeer>(
        "json", "bench-token", std::vector<std::string>{"plugin-folder=" + (record / "server").string()}));
    if (!peers.back()->ready()) return 1;
    urls.push_back(peers.back()->url());
  }

  bool complete = true;
  const double ours = bench::best_ms(rounds, [&] {
    dev::TargetsState state;
    const auto snapshot = dev::list_targets(*manager, state);
    for (const auto& t : snapshot->targets) complete = complete && !t.error && t.tools > 0;
    complete = complete && static_cast<int>(snapshot->targets.size()) == endpoints;
  });
  if (!complete) {
    std::fprintf(stderr, "a discovery missed an endpoint\n");
    return 1;
  }

  const fs::path sdk = root / "tests" / "peers" / "mcp" / "node_modules" / "@modelcontextprotocol" / "sdk";
  std::vector<std::string> argv_node{"node", (root / "bench" / "targets" / "sdk_discovery.mjs").string(), sdk.string(),
                                     "bench-token", std::to_string(rounds)};
  argv_node.insert(argv_node.end(), urls.begin(), urls.end());
  std::string command;
  for (const auto& a : argv_node) command += "'" + a + "' ";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 1;
  char line[128] = {0};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  if (::pclose(pipe) != 0 || !read) {
    std::fprintf(stderr, "the SDK's client failed\n");
    return 1;
  }
  const double peer = std::stod(line);
  std::printf("cold discovery of %d endpoints: ours %.1f ms, the SDK's client %.1f ms\n", endpoints, ours, peer);
  const double ratio = bench::report("targets_cold_discovery", ours, peer, 1.5);
  std::printf("ratio %.2f (goal <= 1.5)\n", ratio);
  return 0;
}
