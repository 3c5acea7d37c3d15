#include "dev/manager/linked_projects.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Records each deploy: the server, the project and when.
class RecordingDeployer final : public ProjectDeployer {
 public:
  struct Call {
    std::string server;
    std::string project;
    Clock::time_point at;
  };
  core::Result<DeploySummary> deploy(DevManager&, const std::shared_ptr<ServerEntry>& entry, const Project& project,
                                     const DeployOptions& options) override {
    EXPECT_FALSE(options.build);
    std::lock_guard lock(mutex_);
    calls_.push_back({entry->id, project.id, Clock::now()});
    changed_.notify_all();
    return DeploySummary{.at = "2026-12-27T10:00:00Z", .outcome = DeployOutcome::Copied, .jar = "app.jar"};
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

std::string record(const std::string& id, const fs::path& project) {
  return R"({"id":")" + id + R"(","name":")" + id +
         R"(","kind":"paper","version":"1.21.4","memoryMb":1024,"ports":{"game":25565},)"
         R"("location":{"type":"managed"},"createdAt":"","projects":[{"id":"p","name":"P","path":")" +
         project.string() + R"(","watch":false}]})";
}

void touch(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

struct Bench {
  TempDir dir;
  std::unique_ptr<DevManager> manager;
  std::shared_ptr<RecordingDeployer> deployer = std::make_shared<RecordingDeployer>();
  // The manager deploys through `use`, or through `deployer` without one.
  explicit Bench(std::shared_ptr<ProjectDeployer> use = nullptr) {
    dir.write("dev/servers/a/server.json", record("a", dir / "proj"));
    dir.write("dev/servers/b/server.json", record("b", dir / "proj"));
    fs::create_directories(dir / "proj");
    manager = std::move(*new_server_manager(dir / "dev", {.project_deployer = use ? use : deployer}));
  }
  ~Bench() {
    for (const auto& e : server_handles(*manager)) {
      auto watchers = e->watchers.lock();
      for (auto& [id, cancel] : *watchers) cancel();
    }
    manager.reset();
  }
};

TEST(LinkedProjects, GlobBaseFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"build/libs/*.jar", "build/libs"}, {"*.jar", ""},          {"out/[ab]/x.jar", "out"},
      {"target/app.jar", "target"},       {"/abs/dir/*.jar", "/abs/dir"}, {"", ""},
      {"app.jar", ""}};
  for (const auto& [glob, want] : cases) EXPECT_EQ(glob_base_folder(glob), fs::path(want)) << glob;
}

TEST(LinkedProjects, JarsNewestFirst) {
  TempDir dir;
  touch(dir / "p[1]" / "build" / "libs" / "old.jar", "o");
  touch(dir / "p[1]" / "build" / "libs" / "app-sources.jar", "s");
  touch(dir / "p[1]" / "build" / "libs" / "APP-Javadoc.JAR", "j");
  touch(dir / "p[1]" / "build" / "libs" / "app-plain.jar", "p");
  touch(dir / "p[1]" / "build" / "libs" / "notes.txt", "n");
  fs::last_write_time(dir / "p[1]" / "build" / "libs" / "old.jar", fs::file_time_type::clock::now() - std::chrono::hours(1));
  touch(dir / "p[1]" / "build" / "libs" / "new.jar", "new!");
  auto jars = list_project_jars(dir / "p[1]", "./build/libs/*");
  ASSERT_EQ(jars.size(), 2u);
  EXPECT_EQ(jars[0].path.filename(), "new.jar");
  EXPECT_EQ(jars[0].size, 4u);
  EXPECT_EQ(jars[1].path.filename(), "old.jar");
  EXPECT_TRUE(list_project_jars(dir / "p[1]", "[").empty());
}

TEST(LinkedProjects, WatchDeploysOnceAfterABurst) {
  Bench b;
  auto watched = set_project_watch(*b.manager, "a", "p", true);
  ASSERT_TRUE(watched) << watched.error().to_string();
  EXPECT_TRUE(watched->watch);
  ASSERT_TRUE(set_project_watch(*b.manager, "a", "p", true));  // twice: one task
  EXPECT_EQ(b.manager->registered("a")->watchers.lock()->size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watch has looked once
  // build/libs is made only now: the watch finds it by polling.
  touch(b.dir / "proj" / "build" / "libs" / "app.jar", "v1");
  ASSERT_TRUE(b.deployer->wait_for(1, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(b.deployer->calls().size(), 1u);

  // A burst of writes less than 500 ms apart: one deploy, 500 ms after the last.
  Clock::time_point last;
  for (int i = 0; i < 4; ++i) {
    touch(b.dir / "proj" / "build" / "libs" / "app.jar", "v2-" + std::to_string(i));
    touch(b.dir / "proj" / "build" / "libs" / "other.txt", std::to_string(i));
    last = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(b.deployer->wait_for(2, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const auto calls = b.deployer->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_GE(calls[1].at - last, std::chrono::milliseconds(450));
  // The summary became the project's lastDeploy, on disk too.
  EXPECT_TRUE(b.manager->registered("a")->config().projects[0].last_deploy);
  auto stored = read_server_config(TempDir::read(b.dir / "dev" / "servers" / "a" / "server.json"));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->projects[0].watch);
  EXPECT_EQ(stored->projects[0].last_deploy->jar, "app.jar");

  // Only a sources jar: nothing.
  touch(b.dir / "proj" / "build" / "libs" / "app-sources.jar", "s");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(b.deployer->calls().size(), 2u);

  // Unlinked: the watch is gone, and the project too.
  ASSERT_TRUE(unlink_project(*b.manager, "a", "p"));
  ASSERT_TRUE(unlink_project(*b.manager, "a", "p"));  // again: nothing to do
  EXPECT_TRUE(b.manager->registered("a")->watchers.lock()->empty());
  EXPECT_TRUE(b.manager->registered("a")->config().projects.empty());
  touch(b.dir / "proj" / "build" / "libs" / "app.jar", "v3");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(b.deployer->calls().size(), 2u);
  EXPECT_EQ(area_code(set_project_watch(*b.manager, "a", "p", true).error()), "dev_unknown_project");
}

TEST(LinkedProjects, SameProjectIdOnTwoServers) {
  Bench b;
  touch(b.dir / "proj" / "build" / "libs" / "app.jar", "v1");
  ASSERT_TRUE(set_project_watch(*b.manager, "a", "p", true));
  ASSERT_TRUE(set_project_watch(*b.manager, "b", "p", true));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  touch(b.dir / "proj" / "build" / "libs" / "app.jar", "v2");
  ASSERT_TRUE(b.deployer->wait_for(2, std::chrono::seconds(10)));
  std::vector<std::string> servers;
  for (const auto& c : b.deployer->calls()) servers.push_back(c.server);
  std::sort(servers.begin(), servers.end());
  EXPECT_EQ(servers, (std::vector<std::string>{"a", "b"}));
  // Off on one server leaves the other's watch alone.
  ASSERT_TRUE(set_project_watch(*b.manager, "a", "p", false));
  EXPECT_TRUE(b.manager->registered("a")->watchers.lock()->empty());
  EXPECT_EQ(b.manager->registered("b")->watchers.lock()->size(), 1u);
}

TEST(LinkedProjects, FailedDeploysAreLogged) {
  Bench b(std::make_shared<BuiltinProjectDeployer>());
  testing::LogCapture logs(b.dir, "warn");
  auto direct = deploy_linked_project(*b.manager, "a", "p", "manual", {});
  ASSERT_FALSE(direct);
  EXPECT_EQ(area_code(direct.error()), "dev_deploy_unavailable");
  EXPECT_EQ(area_code(deploy_linked_project(*b.manager, "a", "q", "manual", {}).error()), "dev_unknown_project");

  touch(b.dir / "proj" / "build" / "libs" / "app.jar", "v1");
  ASSERT_TRUE(set_project_watch(*b.manager, "a", "p", true));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  touch(b.dir / "proj" / "build" / "libs" / "app.jar", "v2");
  for (int i = 0; i < 50 && logs.count("watch deploy of p failed: ") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(logs.count("watch deploy of p failed: "), 1u);
}

}  // namespace
}  // namespace varu::dev
