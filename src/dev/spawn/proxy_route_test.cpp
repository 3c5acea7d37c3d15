#include "dev/spawn/proxy_route.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dev/host/server_list_test_support.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

TEST(ProxyRoute, BehindVelocityReadsPaperGlobal) {
  ListBench b;
  const WorkspaceLink paper{.workspace_id = "w", .server_id = "game", .kind = ServerKind::Paper};
  struct Case {
    const char* name;
    std::optional<std::string> yaml;
    bool expected;
  };
  const Case cases[] = {
      {"enabled", "proxies:\n  velocity:\n    enabled: true\n    secret: x\n", true},
      {"disabled", "proxies:\n  velocity:\n    enabled: false\n", false},
      {"quoted", "proxies:\n  velocity:\n    enabled: 'true'\n", false},
      {"garbage", "proxies: [\n", false},
      {"missing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    ServerConfig cfg = ListBench::managed(c.name, 1);
    const fs::path folder = b.home / "ws" / c.name;
    cfg.location = FolderLocation{.path = folder.string()};
    if (c.yaml) b.home.write(fs::relative(folder / "config" / "paper-global.yml", b.home.path()).string(), *c.yaml);
    auto entry = b.add(cfg, paper);
    auto flag = behind_velocity_proxy(*b.manager, *entry);
    ASSERT_TRUE(flag);
    EXPECT_EQ(*flag, c.expected) << c.name;
  }
  // No workspace, or the workspace's proxy itself: false without a look.
  ServerConfig plain = ListBench::managed("plain", 1);
  b.home.write("dev/servers/plain/server/config/paper-global.yml", "proxies:\n  velocity:\n    enabled: true\n");
  EXPECT_FALSE(*behind_velocity_proxy(*b.manager, *b.add(plain)));
  ServerConfig proxy = ListBench::managed("proxy", 1, ServerKind::Velocity);
  proxy.location = FolderLocation{.path = (b.home / "ws" / "enabled").string()};
  WorkspaceLink velocity = paper;
  velocity.kind = ServerKind::Velocity;
  EXPECT_FALSE(*behind_velocity_proxy(*b.manager, *b.add(proxy, velocity)));
}

}  // namespace
}  // namespace varu::dev
