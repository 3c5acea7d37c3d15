/*
 * Drives the sync against a temporary dev home, rewriting and deleting record files between calls.
 * One manager serves the whole test and keeps its entries from call to call, so the steps depend
 * on their order and each result tells only what that call changed.
 */
#include "dev/manager/bench_servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dev/manager/registry.h"
#include "dev/records/server_config.h"
#include "dev/records/server_record_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(BenchServers, LoadWithTheirDefaultsAndKeepWhatLoaded) {
  TempDir home;
  auto manager = DevManager::open(home / "dev", with_workspaces({})).value();
  EXPECT_FALSE(read_bench_servers(*manager)) << "nothing on disk, nothing registered";
  const std::string base = managed_server_json("x");
  // Puts the extra members before the closing brace, so the base must end in `}`: `{"a":1}` with
  // `,"b":2` gives `{"a":1,"b":2}`.
  auto with = [&](std::string_view extra) {
    std::string r = base;
    r.insert(r.size() - 1, extra);
    return r;
  };
  std::string no_created = base;
  // Erases as many characters as the sample member has, so the base's date must be equally long;
  // without the key, `erase` would throw.
  no_created.erase(no_created.find(R"(,"createdAt")"), std::string(R"(,"createdAt":"2026-12-27T10:00:00Z")").size());
  home.write("dev/servers/alpha/server.json", with(R"(,"launch":{"jvmArgs":["-Dx"]},"projects":[{"id":"p","name":"p","path":"/p"}])"));
  home.write("dev/servers/beta/server.json", with(R"(,"network":null)"));
  home.write("dev/servers/nodate/server.json", no_created);
  home.write("dev/servers/nullprojects/server.json", with(R"(,"projects":null)"));
  EXPECT_TRUE(read_bench_servers(*manager));
  // The two refused records are parsed again here, as they were never registered, and refused
  // again, which counts as no change.
  EXPECT_FALSE(read_bench_servers(*manager)) << "a second run changes nothing";
  const auto alpha = manager->registered("alpha");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->config().id, "x") << "the record keeps its own id";
  EXPECT_TRUE(alpha->config().launch.cds);
  EXPECT_FALSE(alpha->config().launch.c1_only);
  EXPECT_EQ(alpha->config().projects.at(0).jar_glob, "build/libs/*.jar");
  EXPECT_FALSE(alpha->run());
  ASSERT_TRUE(manager->registered("beta"));
  EXPECT_FALSE(manager->registered("beta")->config().network);
  EXPECT_FALSE(manager->registered("nodate"));
  EXPECT_FALSE(manager->registered("nullprojects"));

  // A damaged record keeps the loaded one; a deleted one goes.
  home.write("dev/servers/alpha/server.json", "{");
  // `alpha` is registered, so the broken text never reaches the parser.
  EXPECT_FALSE(read_bench_servers(*manager));
  EXPECT_EQ(manager->registered("alpha")->config().projects.size(), 1u);
  fs::remove_all(home / "dev" / "servers" / "beta");
  EXPECT_TRUE(read_bench_servers(*manager));
  EXPECT_FALSE(manager->registered("beta"));

  // A folder named like a workspace server is passed over.
  manager->register_server(new_registry_entry("lobby", home / "w", ServerConfig{{.id = "w-lobby"}},
                                              WorkspaceLink{.workspace_id = "w", .server_id = "lobby"}));
  home.write("dev/servers/lobby/server.json", base);
  EXPECT_FALSE(read_bench_servers(*manager));
  // The file on disk would have given the id `x`.
  EXPECT_EQ(manager->registered("lobby")->config().id, "w-lobby");
}

}  // namespace
}  // namespace varu::dev
