#include "dev/deploy/linked_deploy_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/util/fs.h"
#include "dev/deploy/project_deploy.h"
#include "dev/manager/linked_projects.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A stopped managed server "a" with one linked project "p" that builds with
// `build`, a manager that deploys it for real and records its events, and a
// plugin jar ready for the build to copy into place.
struct LinkedBench {
  TempDir dir;
  Events events;
  std::unique_ptr<DevManager> manager;
  fs::path project = dir / "proj";
  fs::path plugins = dir / "dev" / "servers" / "a" / "server" / "plugins";

  explicit LinkedBench(const std::string& build) {
    const nlohmann::ordered_json record{
        {"id", "a"},
        {"name", "A"},
        {"kind", "paper"},
        {"version", "1.21.4"},
        {"memoryMb", 1024},
        {"ports", {{"game", 25565}}},
        {"location", {{"type", "managed"}}},
        {"createdAt", ""},
        {"projects",
         {{{"id", "p"}, {"name", "P"}, {"path", project.string()}, {"buildCommand", build}, {"watch", false}}}}};
    dir.write("dev/servers/a/server.json", record.dump());
    fs::create_directories(project);
    fs::create_directories(plugins);
    game::testing::write_zip(dir / "ready.jar",
                             {{"plugin.yml", "name: Made\nversion: '1.0'\nmain: dev.example.Made\n"}});
    manager = std::move(*new_server_manager(
        dir / "dev", with_workspaces({.events = [this](DevEvent e) { events.add(std::move(e)); },
                                      .project_deployer = std::make_shared<LinkedProjectDeployer>()})));
  }
  ~LinkedBench() { manager.reset(); }

  std::vector<ActionEvent> actions(const std::string& run_id) {
    std::lock_guard lock(events.mutex);
    std::vector<ActionEvent> out;
    for (const auto& e : events.all) {
      if (const auto* a = std::get_if<ActionEvent>(&e); a && a->run_id == run_id) out.push_back(*a);
    }
    return out;
  }
  std::vector<std::string> output(const std::string& run_id) {
    std::vector<std::string> out;
    for (const auto& e : actions(run_id)) {
      if (e.phase != ActionPhase::Output) continue;
      const auto lines = e.lines.to_vector();
      out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
  }
  bool printed(const std::string& run_id, const std::string& line) {
    return events.wait(
        [&](const DevEvent& e) {
          const auto* a = std::get_if<ActionEvent>(&e);
          if (!a || a->run_id != run_id) return false;
          for (std::size_t i = 0; i < a->lines.size(); ++i) {
            if (a->lines[i] == line) return true;
          }
          return false;
        },
        std::chrono::duration_cast<std::chrono::seconds>(testing::timeouts::process()) + 1s);
  }
};

bool group_alive(pid_t group) {
  for (const auto& entry : core::folder_paths("/proc")) {
    const std::string name = entry.filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = TempDir::read(entry / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// A deploy run announces itself, sends its build's lines as they come and
// ends with a record that counts every line it showed; a failed build's
// record carries its exit code.
TEST(LinkedDeployRun, TheBuildsLinesGoOutLiveAndTheEndCountsThem) {
  const std::string build =
      "echo compiling; echo 'warning: old API' >&2; mkdir -p build/libs && cp ../ready.jar build/libs/made-1.0.jar";
  LinkedBench b(build);
  auto deployed = run_linked_deploy(*b.manager, {.server_id = "a", .project_id = "p", .build = true, .run_id = "r1"});
  ASSERT_TRUE(deployed) << deployed.error().to_string();
  EXPECT_EQ(deployed->outcome, DeployOutcome::Copied);
  EXPECT_TRUE(fs::exists(b.plugins / "made-1.0.jar"));

  const auto events = b.actions("r1");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().phase, ActionPhase::Start);
  EXPECT_EQ(events.front().action, "deploy");
  EXPECT_EQ(events.front().lines.to_vector(), std::vector<std::string>{"sh -c " + build});
  auto shown = b.output("r1");
  std::ranges::sort(shown);  // the two streams interleave as they come
  EXPECT_EQ(shown, (std::vector<std::string>{"compiling", "warning: old API"}));
  ASSERT_EQ(events.back().phase, ActionPhase::End);
  ASSERT_TRUE(events.back().result);
  const ActionResult& end = *events.back().result;
  EXPECT_TRUE(end.ok);
  EXPECT_FALSE(end.cancelled);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(end.lines, 2u);
  EXPECT_EQ(end.argv, (std::vector<std::string>{"sh", "-c", build}));

  // A failed build: not ok, its exit code, its lines counted.
  LinkedBench failing("echo one; echo two; exit 3");
  auto failed =
      run_linked_deploy(*failing.manager, {.server_id = "a", .project_id = "p", .build = true, .run_id = "r2"});
  ASSERT_TRUE(failed) << failed.error().to_string();
  EXPECT_EQ(failed->outcome, DeployOutcome::BuildFailed);
  EXPECT_EQ(failing.output("r2"), (std::vector<std::string>{"one", "two"}));
  const ActionResult bad = *failing.actions("r2").back().result;
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.exit_code, 3);
  EXPECT_EQ(bad.lines, 2u);
}

// A cancel of the run's id, sent while its build is under way, kills the
// build's whole group and places no jar (one was ready to go): the call is
// `cancelled`, its end says so without an exit code, the project's last
// deploy stays as it was, and the server's deploy turn is free again.
TEST(LinkedDeployRun, ACancelOfItsIdKillsTheBuildsGroupAndPlacesNothing) {
  LinkedBench b(
      "echo compiling; mkdir -p build/libs && cp ../ready.jar build/libs/made-1.0.jar; "
      "echo $$ > started.tmp; sleep 600 & mv started.tmp started; wait");
  core::Result<DeployResult> deployed = core::fail(core::CoreError::invalid_input("not run"));
  std::thread run([&] {
    deployed = run_linked_deploy(*b.manager, {.server_id = "a", .project_id = "p", .build = true, .run_id = "stop-me"});
  });
  const bool live = b.printed("stop-me", "compiling");
  const bool began =
      testing::eventually([&] { return fs::exists(b.project / "started"); }, testing::timeouts::process());
  const auto cancelled = b.manager->running_actions().cancel("stop-me");
  run.join();
  ASSERT_TRUE(live) << "the build's line didn't come while it ran";
  ASSERT_TRUE(began);
  EXPECT_TRUE(cancelled) << cancelled.error().to_string();
  ASSERT_FALSE(deployed);
  EXPECT_TRUE(deployed.error().is_cancelled()) << deployed.error().to_string();

  const pid_t group = std::stoi(TempDir::read(b.project / "started"));
  ASSERT_GT(group, 1);
  const bool gone = testing::eventually([&] { return !group_alive(group); }, testing::timeouts::process());
  if (!gone) ::kill(-group, SIGKILL);
  EXPECT_TRUE(gone) << "the build's processes outlived the run";
  EXPECT_FALSE(fs::exists(b.plugins / "made-1.0.jar")) << "a stopped deploy placed its jar";

  const ActionResult end = *b.actions("stop-me").back().result;
  EXPECT_TRUE(end.cancelled);
  EXPECT_FALSE(end.ok);
  EXPECT_EQ(end.exit_code, std::nullopt);
  EXPECT_EQ(end.lines, 1u);
  EXPECT_FALSE(find_dev_server(*b.manager, "a").value()->config().projects.at(0).last_deploy);
  // Nothing of it is left to cancel, and the next deploy runs at once.
  EXPECT_FALSE(b.manager->running_actions().cancel("stop-me"));
  auto next = run_linked_deploy(*b.manager, {.server_id = "a", .project_id = "p", .build = false, .run_id = "next"});
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_TRUE(fs::exists(b.plugins / "made-1.0.jar"));
}

// The first event of a deploy on change of the project that comes after
// `seen` of them: its run id.
std::optional<std::string> next_change_run(LinkedBench& b, std::size_t seen) {
  std::vector<std::string> ids;
  const bool came = b.events.wait(
      [&](const DevEvent& e) {
        const auto* a = std::get_if<ActionEvent>(&e);
        if (!a || !a->deploy_of || a->deploy_of->trigger != "watch") return false;
        if (std::ranges::find(ids, a->run_id) == ids.end()) ids.push_back(a->run_id);
        return ids.size() > seen;
      },
      std::chrono::duration_cast<std::chrono::seconds>(testing::timeouts::process()) + 1s);
  if (!came) return std::nullopt;
  return ids.at(seen);
}

// Saves a source of the project until a deploy on change comes (a save
// while the watch still takes in the tree may go unseen).
std::optional<std::string> save_until_built(LinkedBench& b, std::size_t seen) {
  std::optional<std::string> run;
  for (int n = 0; !run && n < 20; ++n) {
    std::ofstream(b.project / "src" / "Main.java") << "class Main { int v" << n << "; }";
    run = next_change_run(b, seen);
  }
  return run;
}

bool process_gone(const fs::path& pid_file) {
  const pid_t group = std::stoi(TempDir::read(pid_file));
  const bool gone = testing::eventually([&] { return !group_alive(group); }, testing::timeouts::process());
  if (!gone) ::kill(-group, SIGKILL);
  return gone;
}

// A deploy on change is a run as a deploy by hand is: its events name the
// server, the project and the trigger, its build's lines go out live, and
// a cancel of its id kills the build's group with no jar placed. A deploy
// by hand meanwhile says whose turn it waits for, and its stop ends that
// wait at once while the build goes on. Unticking the watch ends a build
// it started; then a deploy by hand runs.
TEST(LinkedDeployRun, ADeployOnChangeIsARunThatStopsAndTheDeployByHandBehindItSaysWhyItWaits) {
  LinkedBench b(
      "echo compiling; mkdir -p build/libs && cp ../ready.jar build/libs/made-1.0.jar; "
      "echo $$ > ../started.tmp; sleep 600 & mv ../started.tmp ../started; wait");
  fs::create_directories(b.project / "src");
  std::ofstream(b.project / "src" / "Main.java") << "class Main {}";
  ASSERT_TRUE(set_project_watch(*b.manager, "a", "p", true));
  const auto entry = find_dev_server(*b.manager, "a").value();
  ASSERT_TRUE(testing::eventually([&] { return entry->watch_notes.lock()->contains("p"); }))
      << "the watch never took in the tree";

  const auto change = save_until_built(b, 0);
  ASSERT_TRUE(change) << "a save started no deploy on change";
  ASSERT_TRUE(b.printed(*change, "compiling")) << "the build's line didn't come while it ran";
  const auto first = b.actions(*change).front();
  EXPECT_EQ(first.phase, ActionPhase::Start);
  EXPECT_EQ(first.action, "deploy");
  ASSERT_TRUE(first.deploy_of);
  EXPECT_EQ(first.deploy_of->server_id, "a");
  EXPECT_EQ(first.deploy_of->project_id, "p");
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(b.dir / "started"); }, testing::timeouts::process()));

  // A deploy by hand waits for the build's turn, and says so.
  core::Result<DeployResult> by_hand = core::fail(core::CoreError::invalid_input("not run"));
  std::thread hand([&] {
    by_hand = run_linked_deploy(*b.manager, {.server_id = "a", .project_id = "p", .build = false, .run_id = "hand"});
  });
  const bool told = b.events.wait([](const DevEvent& e) {
    const auto* a = std::get_if<ActionEvent>(&e);
    return a && a->run_id == "hand" && a->waits_for;
  });
  const auto stopped_wait = b.manager->running_actions().cancel("hand");
  hand.join();
  ASSERT_TRUE(told) << "the waiting deploy didn't say what it waits for";
  EXPECT_TRUE(stopped_wait);
  ASSERT_FALSE(by_hand);
  EXPECT_TRUE(by_hand.error().is_cancelled()) << by_hand.error().to_string();
  const auto hand_events = b.actions("hand");
  ASSERT_EQ(hand_events.size(), 2u);
  EXPECT_EQ(hand_events[0].waits_for, (DeployTurnHolder{.run_id = *change, .project_id = "p", .trigger = "watch"}));
  EXPECT_EQ(hand_events[1].phase, ActionPhase::End) << "a deploy that never had its turn started";
  EXPECT_TRUE(hand_events[1].result->cancelled);
  EXPECT_TRUE(group_alive(std::stoi(TempDir::read(b.dir / "started")))) << "the waiting deploy's stop ended the build";

  // The build on change is stopped by its id.
  EXPECT_TRUE(b.manager->running_actions().cancel(*change));
  EXPECT_TRUE(process_gone(b.dir / "started")) << "the build's processes outlived its stop";
  ASSERT_TRUE(b.events.wait([&](const DevEvent& e) {
    const auto* a = std::get_if<ActionEvent>(&e);
    return a && a->run_id == *change && a->phase == ActionPhase::End;
  }));
  EXPECT_TRUE(b.actions(*change).back().result->cancelled);
  EXPECT_FALSE(fs::exists(b.plugins / "made-1.0.jar")) << "a stopped deploy on change placed its jar";

  // The next save builds again; unticking the watch ends that build.
  fs::remove(b.dir / "started");
  const auto again = save_until_built(b, 1);
  ASSERT_TRUE(again);
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(b.dir / "started"); }, testing::timeouts::process()));
  ASSERT_TRUE(set_project_watch(*b.manager, "a", "p", false));
  EXPECT_TRUE(process_gone(b.dir / "started")) << "unticking left the build running";
  ASSERT_TRUE(b.events.wait([&](const DevEvent& e) {
    const auto* a = std::get_if<ActionEvent>(&e);
    return a && a->run_id == *again && a->phase == ActionPhase::End;
  }));
  EXPECT_TRUE(b.actions(*again).back().result->cancelled);
  EXPECT_FALSE(fs::exists(b.plugins / "made-1.0.jar"));

  // The turn is free: a deploy by hand runs at once and places the jar.
  auto next = run_linked_deploy(*b.manager, {.server_id = "a", .project_id = "p", .build = false, .run_id = "next"});
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_TRUE(fs::exists(b.plugins / "made-1.0.jar"));
  EXPECT_FALSE(b.actions("next").front().waits_for);
}

// The first deploy holds the server's deploy turn until it is let go; each
// later one takes five seconds on the test's clock.
class HeldDeployer final : public ProjectDeployer {
 public:
  explicit HeldDeployer(std::shared_ptr<core::async::ManualClock> clock) : clock_(std::move(clock)) {}
  core::Result<DeployResult> deploy(DevManager&, const std::shared_ptr<ServerEntry>& entry, const Project& project,
                                    const std::string& trigger, const DeployOptions&) override {
    std::unique_lock lock(mutex_);
    if (++calls_ == 1) {
      changed_.notify_all();
      changed_.wait(lock, [&] { return let_go_; });
    } else {
      clock_->advance(std::chrono::seconds(5));
    }
    return DeployResult{.server_id = entry->id,
                        .project_id = project.id,
                        .trigger = trigger,
                        .jar = "app.jar",
                        .at = "2027-01-03T10:00:00Z"};
  }
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing::timeouts::event(), [&] { return calls_ >= 1; });
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<core::async::ManualClock> clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool let_go_ = false;
};

// A deploy by hand that waited an hour for the server's deploy turn reports
// its own time, from when the turn was its own: not the hour it waited.
TEST(LinkedDeployRun, ADeployThatWaitedForItsTurnReportsItsOwnTime) {
  auto clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 2, .clock = clock}};
  core::async::Runtime::Enter enter{rt};
  TempDir dir;
  Events events;
  dir.write("dev/servers/a/server.json",
            R"({"id":"a","name":"A","kind":"paper","version":"1.21.4","memoryMb":1024,"ports":{"game":25565},)"
            R"("location":{"type":"managed"},"createdAt":"","projects":[{"id":"p","name":"P","path":")" +
                (dir / "proj").string() + R"(","watch":false}]})");
  fs::create_directories(dir / "proj");
  auto deployer = std::make_shared<HeldDeployer>(clock);
  auto manager = std::move(*new_server_manager(
      dir / "dev",
      with_workspaces({.events = [&](DevEvent e) { events.add(std::move(e)); }, .project_deployer = deployer})));
  auto deploy_in_thread = [&](std::string run_id) {
    return std::thread([&, run_id] {
      core::async::Runtime::Enter mine{rt};
      EXPECT_TRUE(run_linked_deploy(*manager, {.server_id = "a", .project_id = "p", .run_id = run_id}));
    });
  };
  std::thread first = deploy_in_thread("first");
  ASSERT_TRUE(deployer->wait_held());
  std::thread hand = deploy_in_thread("hand");
  const bool waits = events.wait([](const DevEvent& e) {
    const auto* a = std::get_if<ActionEvent>(&e);
    return a && a->run_id == "hand" && a->waits_for;
  });
  clock->advance(std::chrono::hours(1));
  deployer->let_go();
  first.join();
  hand.join();
  ASSERT_TRUE(waits) << "the deploy by hand didn't wait for the turn";

  auto end_of = [&](const std::string& run_id) -> std::optional<ActionResult> {
    std::lock_guard lock(events.mutex);
    for (const auto& e : events.all) {
      if (const auto* a = std::get_if<ActionEvent>(&e); a && a->run_id == run_id && a->phase == ActionPhase::End)
        return a->result;
    }
    return std::nullopt;
  };
  const auto hand_end = end_of("hand");
  ASSERT_TRUE(hand_end);
  EXPECT_EQ(hand_end->ms, 5000u) << "the time counts the wait for the turn";
  // The deploy that held the turn the while counts the hour as its own.
  const auto first_end = end_of("first");
  ASSERT_TRUE(first_end);
  EXPECT_GE(first_end->ms, 3'600'000u);
  manager.reset();
}

}  // namespace
}  // namespace varu::dev
