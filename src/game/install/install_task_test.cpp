#include "game/install/install_task.h"

#include <gtest/gtest.h>

#include "game/instance/install_stamp.h"
#include "game/state/recording_sink_test_support.h"
#include "tests/support/fake_install.h"

namespace varu::game {
namespace {

using varu::testing::InstallRig;
using testing::RecordingSink;

TEST(InstallTask, OneTaskPerInstanceAndItsEvents) {
  InstallRig rig;
  auto sink = std::make_shared<RecordingSink>();
  rig.game->set_event_sink(sink);
  rig.mojang.add_version({.id = "1.20.1", .libraries = 2, .assets = 40});
  rig.add_instance("inst", "1.20.1");

  auto first = start_install_task(rig.game, rig.install_services(), "inst", false);
  auto second = start_install_task(rig.game, rig.install_services(), "inst", true);
  EXPECT_TRUE(first.fresh);
  EXPECT_FALSE(second.fresh);  // the running task is handed back
  EXPECT_EQ(first.entry.task, second.entry.task);
  ASSERT_TRUE(rig.game->subscribe_running("inst"));
  EXPECT_TRUE(read_install_stamp(rig.paths, "inst"));

  // The end is announced after the waiters are woken: wait for its list.
  EXPECT_TRUE(sink->wait([](const testing::Recorded& r) { return r.lists > 0; }));
  auto seen = sink->taken();
  ASSERT_GE(seen.states.size(), 2u);
  EXPECT_EQ(seen.states.front().state, InstanceState::Installing);
  EXPECT_EQ(seen.states.back().state, InstanceState::Idle);
  EXPECT_GE(seen.lists, 1);
}

TEST(InstallTask, FailureReachesTheWaiter) {
  InstallRig rig;
  rig.mojang.add_version({.id = "1.20.1", .libraries = 1});
  rig.add_instance("inst", "2.0");
  start_install_task(rig.game, rig.install_services(), "inst", false);
  auto r = rig.game->subscribe_running("inst");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().get<core::AreaError>());
  EXPECT_EQ(r.error().get<core::AreaError>()->said.code, "version_not_found");
}

// Try again after a first install that failed installs: it is called so,
// and only an instance installed once is repaired.
TEST(InstallTask, ARepairOfAnInstanceNeverInstalledIsCalledItsInstall) {
  InstallRig rig;
  // A task list, so that the tasks carry their titles.
  rig.game = Game::create(GameOptions{.paths = rig.paths, .tasks = core::new_task_list([](const core::TaskRecord&) {})});
  rig.mojang.add_version({.id = "1.20.1", .libraries = 1});
  rig.add_instance("inst", "2.0");
  start_install_task(rig.game, rig.install_services(), "inst", false);
  ASSERT_FALSE(rig.game->subscribe_running("inst"));
  ASSERT_FALSE(read_install_stamp(rig.paths, "inst"));

  rig.add_instance("inst", "1.20.1");
  const auto title_of = [&] {
    auto started = start_install_task(rig.game, rig.install_services(), "inst", true);
    auto title = core::snapshot(*started.entry.task).title;
    EXPECT_TRUE(rig.game->subscribe_running("inst"));
    return title;
  };
  const core::Phrase first = title_of();
  EXPECT_EQ(first.code, "install");
  EXPECT_EQ(first.english, "Installing inst");
  EXPECT_EQ(title_of().code, "repair");
}

}  // namespace
}  // namespace varu::game
