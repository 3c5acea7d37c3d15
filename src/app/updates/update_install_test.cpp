#include "app/updates/update_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/commands/update_test_support.h"
#include "game/state/game.h"

namespace varu::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kPackage(4096, 'd');

class UpdateInstall : public testing::UpdateFixture {
 protected:
  // Checks, downloads and stages 0.4.0.
  void stage() {
    serve_release("0.4.0", kPackage);
    check();
    ASSERT_TRUE(await_state("ready"));
    await_runs();
    ASSERT_TRUE(updates->staged_copy());
    staged_file = updates->staged_copy()->path;
    clear_events();
  }
  core::Status install() {
    core::async::Runtime::Enter on(runtime);
    return update_install(app, *updates, [this] { ++restarts; });
  }
  std::string code_of(const core::Status& s) { return s ? "ok" : core::command_error_from_core(s.error()).code; }

  fs::path staged_file;
  int restarts = 0;
};

// Nothing staged, or a game running: refused, no event, nothing taken; a
// later call once the game has ended still finds the release.
TEST_F(UpdateInstall, RefusalsChangeNothing) {
  use_deb();
  stub_pkexec(0);
  EXPECT_EQ(code_of(install()), "update_not_ready");
  EXPECT_TRUE(statuses().empty());

  stage();
  auto running = std::make_shared<game::RunningGame>("a", game::InstanceState::Running);
  game_->add_running_game(running);
  const auto refused = install();
  EXPECT_EQ(code_of(refused), "update_game_running");
  EXPECT_EQ(core::command_error_from_core(refused.error()).message,
            "Close your game first: the update installs when the launcher restarts.");
  EXPECT_TRUE(statuses().empty());
  game_->remove_running_game_if("a", running);

  EXPECT_EQ(code_of(install()), "ok");
  EXPECT_EQ(restarts, 1);
}

// The Debian road: `pkexec dpkg -i` with the staged package; the staged file
// is removed before the restart, and nothing is left staged.
TEST_F(UpdateInstall, SuccessInstallsRemovesTheFileAndRestarts) {
  use_deb();
  stub_pkexec(0);
  stage();
  ASSERT_TRUE(install());
  EXPECT_EQ(restarts, 1);
  const auto argv = pkexec_argv();
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[0], "dpkg");
  EXPECT_EQ(argv[1], "-i");
  EXPECT_EQ(varu::testing::TempDir::read(stub_dir / "package"), kPackage);
  EXPECT_FALSE(fs::exists(staged_file));
  EXPECT_FALSE(updates->staged_copy());
  EXPECT_TRUE(statuses().empty()) << "a successful install leaves the status to the restart";
  // Through the command, with nothing staged now.
  const auto r = call("update_install");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code(), "update_not_ready");
  EXPECT_EQ(r.value["message"], "No update is ready to install.");
}

// Failures take the release out of `staged` for good and show as failed: a
// refused password prompt (pkexec's 126) keeps the file; a file deleted by
// hand is the `io` error of its path.
TEST_F(UpdateInstall, FailuresAreShownAndTheReleaseIsNoLongerStaged) {
  use_deb();
  struct Case {
    const char* name;
    int pkexec_code;
    bool delete_file;
    std::string code;
    bool file_stays;
  };
  const Case cases[] = {
      {"prompt refused", 126, false, "update_cancelled", true},
      {"install failed", 1, false, "update_failed", true},
      {"file deleted", 0, true, "io", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stub_pkexec(c.pkexec_code);
    stage();
    if (c.delete_file) fs::remove(staged_file);
    const auto failed = install();
    EXPECT_EQ(code_of(failed), c.code);
    EXPECT_EQ(restarts, 0);
    const json status = statuses().back();
    EXPECT_EQ(status["state"], "failed");
    EXPECT_EQ(status["error"]["code"], c.code);
    EXPECT_EQ(status["version"], "0.4.0") << "the release that failed is named";
    EXPECT_TRUE(status.contains("checkedAt"));
    if (c.delete_file) {
      EXPECT_NE(status["error"]["detail"].get<std::string>().find(staged_file.string()), std::string::npos);
    }
    EXPECT_EQ(fs::exists(staged_file), c.file_stays);
    EXPECT_EQ(code_of(install()), "update_not_ready");
  }
  EXPECT_EQ(core::command_error_from_core(updater_error_to_core({UpdaterErrorKind::PromptRefused, "x"})).message,
            "The update needs your password to install.");
}

// An AppImage installation replaces the file APPIMAGE names, mode 0755.
TEST_F(UpdateInstall, AnAppImageIsReplaced) {
  const fs::path appimage = stub_dir.write("Varu.AppImage", "old");
  ASSERT_EQ(::chmod(appimage.c_str(), 0755), 0);
  use_installation({.bundle = desktop::BundleType::AppImage, .appimage = appimage.string()});
  serve_release("0.4.0", kPackage, {}, "linux-x86_64-appimage");
  check();
  ASSERT_TRUE(await_state("ready"));
  await_runs();
  ASSERT_TRUE(install());
  EXPECT_EQ(varu::testing::TempDir::read(appimage), kPackage);
  struct stat st {};
  ASSERT_EQ(::stat(appimage.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace varu::app
