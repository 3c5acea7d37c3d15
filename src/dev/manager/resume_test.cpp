#include "dev/manager/resume.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/time.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/records/server_record_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;

WorkspaceLink link(std::string id, std::int32_t order, std::vector<std::string> required = {}) {
  return WorkspaceLink{.workspace_id = "w", .server_id = id, .process_name = "java", .order = order,
                       .required = std::move(required)};
}

TEST(Resume, StartOrder) {
  TempDir home;
  auto manager = std::move(*DevManager::open(home / "dev", with_workspaces({})));
  for (auto [id, l] : std::vector<std::pair<std::string, WorkspaceLink>>{
           {"w:proxy", link("proxy", 10, {"lobby", "game"})},
           {"w:lobby", link("lobby", 0)},
           {"w:game", link("game", 0, {"db"})},
           {"w:db", link("db", 5, {"game"})},  // a cycle ends at the first visit
       }) {
    manager->register_server(new_registry_entry(id, home / id, ServerConfig{{.id = id, .name = id}}, l));
  }
  manager->register_server(new_registry_entry("solo", home / "solo", ServerConfig{{.id = "solo", .name = "solo"}}));
  EXPECT_EQ(order_servers_for_start(*manager, {"solo", "ghost", "w:proxy", "w:db", "w:lobby", "w:game"}),
            (std::vector<std::string>{"w:db", "w:game", "w:lobby", "w:proxy", "solo", "ghost"}));
}

TEST(Resume, RememberedServersAndTheReboot) {
  TempDir home;
  for (const char* id : {"a", "b", "c"}) home.write(std::string("dev/servers/") + id + "/server.json", managed_server_json(id));
  auto manager = std::move(*new_server_manager(home / "dev", with_workspaces({})));
  manager->note_server_running("b", true, "boot-1");
  manager->note_server_running("a", true, "boot-1");
  manager->note_server_running("gone", true, "boot-1");

  auto same = resume_servers(*manager, "boot-1");
  EXPECT_EQ(same.servers, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(same.running.empty());
  EXPECT_FALSE(same.reboot);
  ASSERT_TRUE(same.saved_at);
  auto rebooted = resume_servers(*manager, "boot-2");
  EXPECT_TRUE(rebooted.reboot);
  EXPECT_EQ(rebooted.servers, (std::vector<std::string>{"b", "a"}));

  // A stop with forget takes a server out.
  manager->note_server_running("a", false, "boot-1");
  EXPECT_EQ(resume_servers(*manager, "boot-1").servers, (std::vector<std::string>{"b"}));
  EXPECT_EQ(write_resume_info(same).dump().substr(0, 10), R"({"reboot":)");

  // A damaged file reads as nothing to resume.
  home.write("dev/running.json", "{not json");
  auto none = resume_servers(*manager, "boot-1");
  EXPECT_TRUE(none.servers.empty());
  EXPECT_FALSE(none.reboot);
  EXPECT_FALSE(write_resume_info(none).contains("savedAt"));
}

}  // namespace
}  // namespace varu::dev
