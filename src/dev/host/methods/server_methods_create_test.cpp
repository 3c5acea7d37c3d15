// Server creation through the host's method: the loopback fakes of the
// server sources, the host's task list and its own EULA record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/task.h"
#include "dev/host/methods/method_test_support.h"
#include "dev/sources/sources_test_support.h"
#include "tests/support/port_block.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

TEST(ServerMethods, CreationRunsAsATaskAndTakesOnlyTheHostsEula) {
  dev::testing::SourcesBench bench;
  const varu::testing::PortBlock ports = varu::testing::PortBlock::claim(6);
  bench.settings({{"portBase", ports.base()}});
  bench.fill.add_build("paper", "1.21.4", 232, "paper-1.21.4-232.jar", "a server jar");
  std::vector<core::TaskRecord> records;
  std::mutex records_lock;
  auto tasks = core::new_task_list([&](const core::TaskRecord& r) {
    std::lock_guard lock(records_lock);
    records.push_back(r);
  });
  MethodHost h(borrowed(bench.manager));
  h.state.tasks = tasks;

  // The spec's own acceptance is dropped: the host has none.
  const ordered_json spec = {
      {"name", "Lobby"}, {"kind", "paper"}, {"version", "1.21.4"}, {"eulaAcceptedAt", "2020-01-01T00:00:00Z"}};
  const auto made = answer(h, "dev_server_create", {{"spec", spec}});
  ASSERT_EQ(made["servers"].size(), 1u);
  EXPECT_EQ(made["servers"][0]["id"], "lobby");
  EXPECT_TRUE(made.contains("ms") && made.contains("warnings"));
  const fs::path lobby = bench.dev_home() / "servers" / "lobby" / "server";
  EXPECT_TRUE(fs::exists(lobby / "server.properties"));
  EXPECT_FALSE(fs::exists(lobby / "eula.txt"));

  auto listed = core::list_tasks(*tasks);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].kind, "dev_server_create");
  EXPECT_EQ(listed[0].state, core::TaskState::Done);
  EXPECT_EQ(listed[0].title.code, "createServer");
  EXPECT_EQ(listed[0].title.english, "Creating Lobby");
  EXPECT_EQ(listed[0].title.params, (core::Params{{"name", std::string("Lobby")}}));

  // A refused spec is answered before any task opens: the host's own words,
  // and no failed task.
  EXPECT_EQ(h.outcome("dev_server_create", ordered_json{{"spec", {{"name", "  "}}}}.dump()),
            "invalid_input: Give the server a name.");
  EXPECT_EQ(h.outcome("dev_server_create",
                      ordered_json{{"spec", {{"name", "Old"}, {"kind", "paper"}, {"version", "9.9.9"}}}}.dump()),
            "dev_version_not_found: Paper has no version 9.9.9.");
  EXPECT_EQ(h.outcome("dev_server_create",
                      ordered_json{{"spec", {{"name", "P"}, {"template", "plugin_playground"}, {"version", "9.9.9"}}}}.dump()),
            "dev_version_not_found: Paper has no version 9.9.9.");
  listed = core::list_tasks(*tasks);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(fs::exists(bench.dev_home() / "servers" / "old"));

  // Once the host accepted it, the new server gets it.
  answer(h, "dev_eula_accept", ordered_json::object());
  answer(h, "dev_server_create", {{"spec", {{"name", "Hub"}, {"kind", "paper"}, {"version", "1.21.4"}}}});
  EXPECT_NE(
      varu::testing::TempDir::read(bench.dev_home() / "servers" / "hub" / "server" / "eula.txt").find("eula=true"),
      std::string::npos);
  EXPECT_EQ(h.outcome("dev_server_create", ordered_json{{"spec", {{"name", "x"}, {"template", "Network"}}}}.dump()),
            "invalid_input: Invalid `spec`: unknown variant `Network`, expected one of `plugin_playground`, "
            "`network`, `empty`.");
  EXPECT_EQ(core::list_tasks(*tasks).size(), 2u);  // a bad spec registers no task
}

}  // namespace
}  // namespace varu::dev
