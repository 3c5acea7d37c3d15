#include "dev/manager/server_ops.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "dev/machine/procscan.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/process/run_file.h"
#include "dev/records/running_set.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

std::string code_of(const core::CoreError& e) {
  const auto* a = e.get<core::AreaError>();
  return a ? a->said.code : e.to_string();
}

TEST(ServerOps, DeleteSendAndSteward) {
  TempDir home;
  home.write("dev/servers/s/server.json",
             R"({"id":"s","name":"s","kind":"paper","version":"1.21.4","memoryMb":1024,"ports":{"game":25565},)"
             R"("location":{"type":"managed"},"createdAt":"2026-12-27T10:00:00Z"})");
  home.write("dev/servers/s/server/world/level.dat", "x");
  auto manager = std::move(*new_server_manager(home / "dev", with_workspaces({})));
  auto entry = manager->registered("s");
  ASSERT_TRUE(entry);
  manager->note_server_running("s", true, "boot");
  bool cancelled = false;
  entry->watchers.lock()->emplace("p", [&] { cancelled = true; });

  // Not running: a line can't be sent; Steward isn't there.
  EXPECT_EQ(code_of(send_console_line(*manager, "s", "say hi").error()), "dev_server_stopped");
  EXPECT_EQ(code_of(call_server_steward(*manager, "s", std::nullopt, nlohmann::ordered_json::object()).error()),
            "steward_missing");

  // Its process runs (our own, by its run.json): deletion is refused.
  const auto me = static_cast<std::uint32_t>(::getpid());
  write_run_file(entry->record_folder, RunFile{.pid = me, .owner_pid = me, .started_at = "2026-12-27T10:00:00Z",
                                               .start_time = process_start_time(me)->starttime});
  EXPECT_EQ(code_of(delete_server(*manager, "s").error()), "dev_server_running");
  EXPECT_TRUE(fs::exists(entry->record_folder / "server"));
  EXPECT_FALSE(cancelled);

  fs::remove(run_file_path(entry->record_folder));
  ASSERT_TRUE(delete_server(*manager, "s"));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(fs::exists(entry->record_folder));
  EXPECT_FALSE(manager->registered("s"));
  EXPECT_TRUE(read_running_set(home / "dev").servers.empty());
  EXPECT_EQ(code_of(delete_server(*manager, "s").error()), "dev_unknown_server");

  // A workspace server is removed from its manifest, not here.
  manager->register_server(new_registry_entry("w:x", home / "dev" / "w", ServerConfig{{.id = "x"}},
                                              WorkspaceLink{.workspace_id = "w", .server_id = "x"}));
  EXPECT_EQ(code_of(delete_server(*manager, "w:x").error()), "dev_workspace_server");
}

}  // namespace
}  // namespace varu::dev
