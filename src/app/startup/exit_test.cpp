#include "app/startup/exit.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/service_api.h"
#include "app/commands/update_test_support.h"
#include "core/telemetry/http_sender.h"
#include "core/telemetry/telemetry.h"
#include "game/state/game.h"
#include "tests/support/log_capture.h"

namespace varu::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace timeouts = varu::testing::timeouts;
using varu::testing::Reply;

const std::string kPackage(4096, 'a');
constexpr std::string_view kDeletionWarning = "exited before an instance and its link were deleted: both stay";

class AppExit : public testing::UpdateFixture {
 protected:
  // An AppImage installation (or another format) with 0.4.0 staged.
  void stage(UpdateInstallation installation) {
    const std::string target = *update_target(installation);
    use_installation(std::move(installation));
    serve_release("0.4.0", kPackage, {}, target);
    check();
    ASSERT_TRUE(await_state("ready"));
    await_runs();
    staged_file = updates->staged_copy()->path;
  }
  void exit(const std::function<void(std::string_view)>& step_done = {}) {
    on_app_exit(app, ExitLimits{.share_link_deletions = 100ms, .usage_upload = 100ms}, step_done);
  }
  fs::path appimage() { return stub_dir / "Varu.AppImage"; }

  fs::path staged_file;
};

// The steps in their order, seen by what each leaves behind: the queue is
// written last, the AppImage replaced just before it.
TEST_F(AppExit, RunsItsStepsInOrder) {
  stub_dir.write("Varu.AppImage", "old");
  stage({.bundle = desktop::BundleType::AppImage, .appimage = appimage().string()});
  // A usage-data server that never answers: the upload is given up after
  // its limit and the queue written all the same.
  varu::testing::HttpServer usage;
  usage.route("/launcher/telemetry", Reply{.delay = 10min});
  auto telemetry = core::telemetry::usage_data_manager(
      dir.path(), true, core::SystemSummary{.launcher_version = "0.3.0"},
      core::telemetry::telemetry_url(core::shared_http_client(), usage.url()));
  {
    telemetry->with_state([&](auto& state) {
      state.queue.push_back(core::telemetry::Record{"app_started", core::now_rfc3339()});
    });
  }
  app.state().manage(telemetry);
  const fs::path queue = dir / "telemetry/queue.json";
  fs::remove(queue);

  struct Seen {
    std::string step;
    bool replaced;
    bool queue_written;
  };
  std::vector<Seen> seen;
  exit([&](std::string_view step) {
    seen.push_back({std::string(step), varu::testing::TempDir::read(appimage()) == kPackage, fs::exists(queue)});
  });
  const std::vector<std::string> order = {"server_time",     "client_watches", "share_link_deletions", "control_info",
                                          "background_jobs", "staged_update",  "usage_data"};
  ASSERT_EQ(seen.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(seen[i].step, order[i]);
    EXPECT_EQ(seen[i].replaced, i >= 5) << order[i];
    EXPECT_EQ(seen[i].queue_written, i >= 6) << order[i];
  }
  EXPECT_FALSE(fs::exists(staged_file)) << "the installed release's file is removed";
  EXPECT_FALSE(updates->staged_copy());
  EXPECT_NE(varu::testing::TempDir::read(queue).find("app_started"), std::string::npos);
  usage.stop();
}

// No deletion running: nothing waits and nothing is logged; a deletion
// that outlasts the limit: the warning, and the exit goes on.
TEST_F(AppExit, WaitsForShareLinkDeletionsUpToItsLimit) {
  varu::testing::LogCapture log(dir, "varu_launcher_lib=info");
  auto links = std::make_shared<ShareLinksState>(online::service_api_client(core::shared_http_client(), std::nullopt));
  app.state().manage(links);
  exit();
  EXPECT_EQ(log.count(kDeletionWarning), 0u);

  std::promise<void> held, release;
  std::thread deletion([&] {
    auto hold = links->deletions.read(core::async::Until::forever());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  exit();
  EXPECT_EQ(log.count(kDeletionWarning), 1u);
  release.set_value();
  deletion.join();
}

// What the staged-release step does with a release staged on disk.
struct StagedAtExit {
  const char* name;
  desktop::BundleType bundle;
  bool appimage_set;
  bool game_running;
  bool removed_by_hand;
  bool installed;
};

class AppExitStaged : public AppExit, public ::testing::WithParamInterface<StagedAtExit> {};

// Only an AppImage with APPIMAGE set and no game running installs on the
// way out; deb and rpm never do, and an untried release stays on disk. A
// file removed by hand is a warning with the version and the error.
TEST_P(AppExitStaged, InstallsOnlyAnAppImageWithNoGameRunning) {
  const StagedAtExit& c = GetParam();
  varu::testing::LogCapture log(dir, "varu_launcher_lib=info");
  stub_pkexec(0);
  stub_dir.write("Varu.AppImage", "old");
  UpdateInstallation installation{.bundle = c.bundle};
  if (c.appimage_set) installation.appimage = appimage().string();
  use_installation(installation);
  const fs::path file = updates_dir(dir.path()) / "varu-launcher-0.4.0.update";
  write_file(file, kPackage);
  updates->put_staged({AvailableUpdate{.version = "0.4.0",
                                       .target = "linux-x86_64-appimage",
                                       .signature = sign_release(kPackage, "0.4.0", "linux-x86_64-appimage")},
                       file});
  if (c.removed_by_hand) fs::remove(file);
  auto running = std::make_shared<game::RunningGame>("a", game::InstanceState::Running);
  if (c.game_running) game_->add_running_game(running);

  exit();

  EXPECT_EQ(varu::testing::TempDir::read(appimage()), c.installed ? kPackage : "old");
  EXPECT_FALSE(fs::exists(stub_dir / "argv")) << "no package tool runs on the way out";
  EXPECT_EQ(fs::exists(file), !c.installed && !c.removed_by_hand);
  const bool tried = c.installed || c.removed_by_hand;
  EXPECT_EQ(updates->staged_copy().has_value(), !tried);
  EXPECT_EQ(log.count("installed Varu Launcher 0.4.0 on the way out"), c.installed ? 1u : 0u);
  if (c.removed_by_hand) {
    EXPECT_EQ(log.count("couldn't install Varu Launcher 0.4.0 on the way out: "), 1u);
    EXPECT_EQ(log.count(file.string()), 1u) << log.text();
  }
  EXPECT_TRUE(statuses().empty()) << "the way out changes no status";
  if (c.game_running) game_->remove_running_game_if("a", running);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppExitStaged,
    ::testing::Values(StagedAtExit{"AppImage", desktop::BundleType::AppImage, true, false, false, true},
                      StagedAtExit{"deb", desktop::BundleType::Deb, true, false, false, false},
                      StagedAtExit{"rpm", desktop::BundleType::Rpm, true, false, false, false},
                      StagedAtExit{"APPIMAGE_unset", desktop::BundleType::AppImage, false, false, false, false},
                      StagedAtExit{"game_running", desktop::BundleType::AppImage, true, true, false, false},
                      StagedAtExit{"removed_by_hand", desktop::BundleType::AppImage, true, false, true, false}),
    [](const ::testing::TestParamInfo<StagedAtExit>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varu::app
