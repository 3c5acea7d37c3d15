#include "dev/manager/linked_projects.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/manager/server_info.h"
#include "dev/manager/server_status.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
// The calling thread's clock: a watch's thread reads its runtime's.
using Clock = core::async::Clock;

void touch(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Records each deploy: the server, the project, when, the jar's text and
// whether it was to build. A deploy that builds writes as a build does: the
// jar, a file in the output folder and a log beside the sources.
class RecordingDeployer final : public ProjectDeployer {
 public:
  struct Call {
    std::string server;
    std::string project;
    Clock::time_point at;
    std::string trigger;
    std::string jar;
    bool build = false;
  };
  core::Result<DeployResult> deploy(DevManager&, const std::shared_ptr<ServerEntry>& entry, const Project& project,
                                    const std::string& trigger, const DeployOptions& options) override {
    std::lock_guard lock(mutex_);
    const fs::path jar = fs::path(project.path) / "build" / "libs" / "app.jar";
    if (options.build && project.build_command) {
      const std::string n = std::to_string(calls_.size());
      touch(jar, "built-" + n);
      touch(fs::path(project.path) / "build" / "tmp" / "step.txt", n);
      touch(fs::path(project.path) / "build.log", n);
    }
    calls_.push_back(
        {entry->id, project.id, Clock::now(), trigger, fs::exists(jar) ? TempDir::read(jar) : "", options.build});
    changed_.notify_all();
    return DeployResult{.server_id = entry->id, .project_id = project.id, .trigger = trigger, .jar = "app.jar",
                        .at = "2026-12-27T10:00:00Z"};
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

std::string record(const std::string& id, const fs::path& project, std::string_view build_command = {}) {
  const std::string build = build_command.empty() ? "" : R"(,"buildCommand":")" + std::string(build_command) + "\"";
  return R"({"id":")" + id + R"(","name":")" + id +
         R"(","kind":"paper","version":"1.21.4","memoryMb":1024,"ports":{"game":25565},)"
         R"("location":{"type":"managed"},"createdAt":"","projects":[{"id":"p","name":"P","path":")" +
         project.string() + "\"" + build + R"(,"watch":false}]})";
}

struct Bench {
  TempDir dir;
  std::unique_ptr<DevManager> manager;
  std::shared_ptr<RecordingDeployer> deployer = std::make_shared<RecordingDeployer>();
  // The manager deploys through `use`, or through `deployer` without one;
  // server a's project builds with `build_command` when one is given.
  explicit Bench(std::shared_ptr<ProjectDeployer> use = nullptr, std::string_view build_command = {}) {
    dir.write("dev/servers/a/server.json", record("a", dir / "proj", build_command));
    dir.write("dev/servers/b/server.json", record("b", dir / "proj"));
    fs::create_directories(dir / "proj");
    manager = std::move(*new_server_manager(dir / "dev", with_workspaces({.project_deployer = use ? use : deployer})));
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

TEST(LinkedProjects, JarGlobsAndTheirOrder) {
  TempDir dir;
  const fs::path project = dir / "we*ird[x]";
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {"b.jar", "a.jar", "c.jar"}) {
    touch(project / "build" / "libs" / name, name);
    fs::last_write_time(project / "build" / "libs" / name, stamp);
  }
  // A folder beside it that the folder's own name would match as a pattern.
  touch(dir / "weXirdx" / "build" / "libs" / "other.jar", "o");
  for (const char* glob : {"build/libs/*.jar", "./build/libs/*.jar", "././build/libs/*.jar"}) {
    std::vector<std::string> names;
    for (const auto& j : list_project_jars(project, glob)) names.push_back(j.path.filename().string());
    // Equal times keep the expansion's name order.
    EXPECT_EQ(names, (std::vector<std::string>{"a.jar", "b.jar", "c.jar"})) << glob;
  }
  EXPECT_TRUE(list_project_jars(project, "out/*.jar").empty());
}

// The watch's waits (the look for a folder not made yet, the quiet period)
// follow a manual clock that the test moves: nothing waits on real time.
struct ClockedBench {
  std::shared_ptr<core::async::ManualClock> clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 2, .clock = clock}};
  core::async::Runtime::Enter enter{rt};
  Bench bench;
  explicit ClockedBench(std::shared_ptr<ProjectDeployer> use = nullptr, std::string_view build_command = {})
      : bench(std::move(use), build_command) {}

  // Waits until `n` watches look again for their folder in 2 s (each one
  // has looked once), then makes the jar and moves the clock past that look.
  void make_jar_after_first_look(std::size_t n, std::string_view text) {
    const auto look = clock->read() + std::chrono::seconds(2);
    ASSERT_TRUE(clock->await_waiting(n, testing::timeouts::event())) << "the watches never waited";
    ASSERT_TRUE(clock->await_deadline(look, testing::timeouts::event())) << "no watch waits for its next look";
    touch(bench.dir / "proj" / "build" / "libs" / "app.jar", text);
    clock->advance_to(look);
  }
  // Moves the clock to each next deadline until `done` holds.
  bool run_until(const std::function<bool()>& done) {
    return testing::eventually(
        [&] {
          if (done()) return true;
          if (auto next = clock->next_deadline()) clock->advance_to(*next);
          return false;
        },
        testing::timeouts::event());
  }
  bool run_until_deploys(std::size_t n) {
    return run_until([&] { return bench.deployer->calls().size() >= n; });
  }
};

TEST(LinkedProjects, WatchDeploysOnceAfterABurst) {
  ClockedBench c;
  Bench& b = c.bench;
  auto watched = set_project_watch(*b.manager, "a", "p", true);
  ASSERT_TRUE(watched) << watched.error().to_string();
  EXPECT_TRUE(watched->watch);
  ASSERT_TRUE(set_project_watch(*b.manager, "a", "p", true));  // twice: one task
  EXPECT_EQ(b.manager->registered("a")->watchers.lock()->size(), 1u);
  // build/libs is made only now: the watch finds it by looking again.
  c.make_jar_after_first_look(1, "v1");
  ASSERT_TRUE(c.run_until_deploys(1));

  // A burst of writes 100 ms apart: one deploy, 500 ms after the last. Each
  // write starts the quiet period again.
  Clock::time_point last;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) c.clock->advance(std::chrono::milliseconds(100));
    last = c.clock->read();
    touch(b.dir / "proj" / "build" / "libs" / "app.jar", "v2-" + std::to_string(i));
    touch(b.dir / "proj" / "build" / "libs" / "other.txt", std::to_string(i));
    ASSERT_TRUE(c.clock->await_deadline(last + std::chrono::milliseconds(500), testing::timeouts::event()))
        << "write " << i << " started no quiet period";
  }
  ASSERT_TRUE(c.run_until_deploys(2));
  auto calls = b.deployer->calls();
  // The second deploy carries the burst's last jar: the first deploy wasn't
  // repeated and no write of the burst had one of its own.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].jar, "v1");
  EXPECT_EQ(calls[1].jar, "v2-3");
  EXPECT_GE(calls[1].at - last, std::chrono::milliseconds(500));
  EXPECT_EQ(calls[1].trigger, "watch");
  EXPECT_FALSE(calls[0].build || calls[1].build) << "a project without a build command was built";
  // The summary became the project's lastDeploy, on disk too.
  EXPECT_TRUE(b.manager->registered("a")->config().projects[0].last_deploy);
  auto stored = read_server_config(TempDir::read(b.dir / "dev" / "servers" / "a" / "server.json"));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->projects[0].watch);
  EXPECT_EQ(stored->projects[0].last_deploy->jar, "app.jar");

  // Only a sources jar: nothing; the next real jar is the next deploy. (It
  // is moved into place whole: the look after the sources jar's quiet
  // period may run while it comes.)
  const auto sources_at = c.clock->read();
  touch(b.dir / "proj" / "build" / "libs" / "app-sources.jar", "s");
  ASSERT_TRUE(c.clock->await_deadline(sources_at + std::chrono::milliseconds(500), testing::timeouts::event()));
  c.clock->advance_to(sources_at + std::chrono::milliseconds(500));
  touch(b.dir / "app.jar", "v3");
  fs::rename(b.dir / "app.jar", b.dir / "proj" / "build" / "libs" / "app.jar");
  ASSERT_TRUE(c.run_until_deploys(3));
  calls = b.deployer->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].jar, "v3");

  // Unlinked: the watch is gone, and the project too.
  ASSERT_TRUE(unlink_project(*b.manager, "a", "p"));
  ASSERT_TRUE(unlink_project(*b.manager, "a", "p"));  // again: nothing to do
  EXPECT_TRUE(b.manager->registered("a")->watchers.lock()->empty());
  EXPECT_TRUE(b.manager->registered("a")->config().projects.empty());
  touch(b.dir / "proj" / "build" / "libs" / "app.jar", "v4");
  c.clock->advance(std::chrono::seconds(2));
  EXPECT_EQ(b.deployer->calls().size(), 3u);
  EXPECT_EQ(area_code(set_project_watch(*b.manager, "a", "p", true).error()), "dev_unknown_project");
}

TEST(LinkedProjects, WatchOfAProjectWithABuildCommandBuildsOnASourceChange) {
  ClockedBench c(nullptr, "sh build.sh");
  Bench& b = c.bench;
  const fs::path proj = b.dir / "proj";
  touch(proj / "src" / "Main.java", "class Main {}");
  touch(proj / ".gradle" / "cache.bin", "c");
  ASSERT_TRUE(set_project_watch(*b.manager, "a", "p", true));
  // The watch says how it follows the folder once the tree is watched; the
  // project's status shows it.
  auto watch_state = [&]() -> nlohmann::ordered_json {
    auto status = server_status(*b.manager, "a");
    if (!status) return nullptr;
    const auto projects = server_info_json(*status)["projects"];
    return projects.empty() ? nullptr : projects[0].value("watchState", nlohmann::ordered_json());
  };
  ASSERT_TRUE(testing::eventually([&] { return !watch_state().is_null(); }));
  EXPECT_EQ(watch_state().dump(), R"({"mode":"events","settling":false})");
  EXPECT_TRUE(b.deployer->calls().empty()) << "nothing changed, yet it deployed";

  // An edited source: one build and deploy, though no jar was there before.
  touch(proj / "src" / "Main.java", "class Main { int x; }");
  ASSERT_TRUE(c.run_until_deploys(1));
  auto calls = b.deployer->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].build);
  EXPECT_EQ(calls[0].trigger, "watch");
  EXPECT_EQ(calls[0].jar, "built-0");

  // What the build wrote (its jar, its output folder, a log beside the
  // sources) starts no other build; nor do hidden folders or a jar.
  touch(proj / ".gradle" / "cache.bin", "d");
  touch(proj / "build" / "libs" / "app.jar", "by hand");
  touch(proj / "other.jar", "j");
  EXPECT_EQ(b.deployer->calls().size(), 1u);

  // A source in a folder made after the watch started counts. (What comes
  // while the deploy still runs is taken as its own doing: the source is
  // written again until a build takes it.)
  int edits = 0;
  ASSERT_TRUE(c.run_until([&] {
    if (b.deployer->calls().size() >= 2) return true;
    touch(proj / "src" / "more" / "Extra.java", "class Extra { int v" + std::to_string(edits++) + "; }");
    return false;
  }));
  calls = b.deployer->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].build);
  EXPECT_EQ(calls[1].jar, "built-1");

  ASSERT_TRUE(set_project_watch(*b.manager, "a", "p", false));
  touch(proj / "src" / "Main.java", "class Main { int y; }");
  c.clock->advance(std::chrono::seconds(3));
  EXPECT_EQ(b.deployer->calls().size(), 2u);
  EXPECT_TRUE(testing::eventually([&] { return watch_state().is_null(); }))
      << "a stopped watch still says how it watches";
}

TEST(LinkedProjects, SameProjectIdOnTwoServers) {
  ClockedBench c;
  Bench& b = c.bench;
  ASSERT_TRUE(set_project_watch(*b.manager, "a", "p", true));
  ASSERT_TRUE(set_project_watch(*b.manager, "b", "p", true));
  c.make_jar_after_first_look(2, "v1");
  ASSERT_TRUE(c.run_until_deploys(2));
  std::vector<std::string> servers;
  for (const auto& call : b.deployer->calls()) servers.push_back(call.server);
  std::sort(servers.begin(), servers.end());
  EXPECT_EQ(servers, (std::vector<std::string>{"a", "b"}));
  // Off on one server leaves the other's watch alone.
  ASSERT_TRUE(set_project_watch(*b.manager, "a", "p", false));
  EXPECT_TRUE(b.manager->registered("a")->watchers.lock()->empty());
  EXPECT_EQ(b.manager->registered("b")->watchers.lock()->size(), 1u);
}

// Without a deployer nothing could deploy what a watch sees: the choice is
// kept, and no watch runs.
TEST(LinkedProjects, AManagerWithoutADeployerRunsNoWatch) {
  TempDir dir;
  dir.write("dev/servers/a/server.json", record("a", dir / "proj"));
  fs::create_directories(dir / "proj");
  auto manager = std::move(*new_server_manager(dir / "dev", with_workspaces({})));
  auto watched = set_project_watch(*manager, "a", "p", true);
  ASSERT_TRUE(watched) << watched.error().to_string();
  EXPECT_TRUE(watched->watch);
  EXPECT_TRUE(manager->registered("a")->watchers.lock()->empty()) << "a watch runs with nothing to deploy through";
  auto stored = read_server_config(TempDir::read(dir / "dev" / "servers" / "a" / "server.json"));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->projects[0].watch);
}

// Refuses every deploy.
class RefusingDeployer final : public ProjectDeployer {
 public:
  core::Result<DeployResult> deploy(DevManager&, const std::shared_ptr<ServerEntry>&, const Project&,
                                    const std::string&, const DeployOptions&) override {
    return core::fail(core::CoreError::area("dev_deploy_unavailable", "No deploy goes through here."));
  }
};

TEST(LinkedProjects, FailedDeploysAreLogged) {
  ClockedBench c(std::make_shared<RefusingDeployer>());
  Bench& b = c.bench;
  testing::LogCapture logs(b.dir, "warn");
  auto direct = deploy_linked_project(*b.manager, "a", "p", "manual", {});
  ASSERT_FALSE(direct);
  EXPECT_EQ(area_code(direct.error()), "dev_deploy_unavailable");
  EXPECT_EQ(area_code(deploy_linked_project(*b.manager, "a", "q", "manual", {}).error()), "dev_unknown_project");

  ASSERT_TRUE(set_project_watch(*b.manager, "a", "p", true));
  c.make_jar_after_first_look(1, "v1");
  ASSERT_TRUE(c.run_until([&] { return logs.count("watch deploy of p failed: ") > 0; }));
  EXPECT_EQ(logs.count("watch deploy of p failed: "), 1u);
}

// Answers each deploy with `outcome`; while `hold` is set, every deploy
// waits inside until it is cleared. Counts how many run at once, per server
// and in all.
class GatedDeployer final : public ProjectDeployer {
 public:
  core::Result<DeployResult> deploy(DevManager&, const std::shared_ptr<ServerEntry>& entry, const Project& project,
                                    const std::string& trigger, const DeployOptions&) override {
    std::unique_lock lock(mutex_);
    ++entered_;
    const int here = ++inside_[entry->id];
    most_[entry->id] = std::max(most_[entry->id], here);
    most_all_ = std::max(most_all_, ++inside_all_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold; });
    --inside_[entry->id];
    --inside_all_;
    return DeployResult{.server_id = entry->id, .project_id = project.id, .outcome = outcome, .trigger = trigger,
                        .problems = {"one"}, .ms = 7, .at = "2026-12-29T10:00:00Z"};
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold = false;
    changed_.notify_all();
  }
  bool wait_entered(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing::timeouts::event(), [&] { return entered_ >= n; });
  }
  int most(const std::string& server) {
    std::lock_guard lock(mutex_);
    return most_[server];
  }
  int most_all() {
    std::lock_guard lock(mutex_);
    return most_all_;
  }

  bool hold = false;
  DeployOutcome outcome = DeployOutcome::Copied;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  std::map<std::string, int> inside_, most_;
  int inside_all_ = 0, most_all_ = 0;
};

std::vector<DeployEvent> deploy_events(Events& events) {
  std::lock_guard lock(events.mutex);
  std::vector<DeployEvent> out;
  for (const auto& e : events.all) {
    if (const auto* d = std::get_if<DeployEvent>(&e)) out.push_back(*d);
  }
  return out;
}

struct RequestBench {
  TempDir dir;
  Events events;
  std::shared_ptr<GatedDeployer> deployer = std::make_shared<GatedDeployer>();
  std::unique_ptr<DevManager> manager;
  fs::path project;
  RequestBench() {
    fs::create_directories(dir / "proj");
    project = fs::canonical(dir / "proj");
    dir.write("dev/servers/a/server.json", record("a", project));
    dir.write("dev/servers/b/server.json", record("b", project));
    manager = std::move(*new_server_manager(
        dir / "dev",
        with_workspaces({.events = [this](DevEvent e) { events.add(std::move(e)); }, .project_deployer = deployer})));
  }
  std::vector<Project> projects(const std::string& server) { return manager->registered(server)->config().projects; }
};

TEST(LinkedProjects, DeployRequestsFindOrLinkTheProject) {
  RequestBench b;
  fs::create_symlink(b.project, b.dir / "link");
  for (const std::string& ref : {std::string("p"), b.project.string(), (b.dir / "link").string()}) {
    auto r = deploy_linked_project(*b.manager, "a", ref, "manual", {});
    ASSERT_TRUE(r) << ref << ": " << r.error().to_string();
    EXPECT_EQ(r->project_id, "p") << ref;
  }
  EXPECT_EQ(b.projects("a").size(), 1u);

  // A folder named for the first time is linked with the defaults, then found.
  fs::create_directories(b.dir / "Fresh Plugin");
  auto fresh = deploy_linked_project(*b.manager, "a", (b.dir / "Fresh Plugin").string(), "manual", {});
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  auto linked = b.projects("a");
  ASSERT_EQ(linked.size(), 2u);
  EXPECT_EQ(fresh->project_id, linked[1].id);
  EXPECT_EQ(linked[1].name, "Fresh Plugin");
  EXPECT_EQ(linked[1].path, fs::canonical(b.dir / "Fresh Plugin").string());
  EXPECT_EQ(linked[1].jar_glob, "build/libs/*.jar");
  EXPECT_EQ(linked[1].build_command, std::nullopt);
  EXPECT_FALSE(linked[1].watch);
  ASSERT_TRUE(deploy_linked_project(*b.manager, "a", (b.dir / "Fresh Plugin").string(), "manual", {}));
  EXPECT_EQ(b.projects("a").size(), 2u);

  // Neither a project nor a folder.
  auto unknown = deploy_linked_project(*b.manager, "a", "no such thing", "manual", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(area_code(unknown.error()), "dev_unknown_project");
  EXPECT_NE(unknown.error().to_string().find("No project \"no such thing\" is linked"), std::string::npos);

  // Every deploy was published whole and kept as lastDeploy, on disk too.
  const auto published = deploy_events(b.events);
  ASSERT_EQ(published.size(), 5u);
  EXPECT_EQ(published[0].problems, std::vector<std::string>{"one"});
  auto stored = read_server_config(TempDir::read(b.dir / "dev" / "servers" / "a" / "server.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->projects[0].last_deploy,
            (DeploySummary{.at = "2026-12-29T10:00:00Z", .outcome = DeployOutcome::Copied, .problems = 1, .ms = 7}));
}

TEST(LinkedProjects, FailedBuildsAreKeptAndAnUnwritableRecordFailsTheCall) {
  RequestBench b;
  b.deployer->outcome = DeployOutcome::BuildFailed;
  auto failed = deploy_linked_project(*b.manager, "a", "p", "manual", {});
  ASSERT_TRUE(failed) << failed.error().to_string();
  EXPECT_EQ(failed->outcome, DeployOutcome::BuildFailed);
  EXPECT_EQ(b.projects("a")[0].last_deploy->outcome, DeployOutcome::BuildFailed);
  EXPECT_EQ(deploy_events(b.events).size(), 1u);

  // A folder in the record's place: the write fails, no event goes out, and
  // the summary stays in memory.
  b.deployer->outcome = DeployOutcome::Reloaded;
  fs::remove(b.dir / "dev" / "servers" / "a" / "server.json");
  fs::create_directories(b.dir / "dev" / "servers" / "a" / "server.json");
  auto unwritable = deploy_linked_project(*b.manager, "a", "p", "manual", {});
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().get<core::IoError>() != nullptr) << unwritable.error().to_string();
  EXPECT_EQ(deploy_events(b.events).size(), 1u);
  EXPECT_EQ(b.projects("a")[0].last_deploy->outcome, DeployOutcome::Reloaded);
}

TEST(LinkedProjects, DeploysOfOneServerTakeTurnsAndTwoServersRunSideBySide) {
  RequestBench b;
  b.deployer->hold = true;
  std::vector<std::thread> calls;
  std::vector<int> ok(3);  // one element per thread (vector<bool> packs them into one word)
  const std::string servers[] = {"a", "b", "a"};
  for (int i = 0; i < 3; ++i) {
    calls.emplace_back([&, i] { ok[i] = deploy_linked_project(*b.manager, servers[i], "p", "manual", {}).has_value(); });
    // The first two are inside the deployer at once before the third starts.
    if (i == 1) {
      EXPECT_TRUE(b.deployer->wait_entered(2));
    }
  }
  b.deployer->release();
  for (auto& t : calls) t.join();
  EXPECT_EQ(ok, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(b.deployer->most("a"), 1);
  EXPECT_EQ(b.deployer->most("b"), 1);
  EXPECT_EQ(b.deployer->most_all(), 2);
}

// A deploy that finds the server's turn taken is told whose it is before it
// waits; its cancel ends the wait at once while the holder goes on, and the
// turn named no one once it is free.
TEST(LinkedProjects, ADeployWaitingForTheTurnIsToldWhoseAndStopsAtOnce) {
  RequestBench b;
  b.deployer->hold = true;
  std::thread holder([&] { EXPECT_TRUE(deploy_linked_project(*b.manager, "a", "p", "watch", {.run_id = "w1"})); });
  ASSERT_TRUE(b.deployer->wait_entered(1));
  core::async::CancelToken stop;
  std::optional<DeployTurnHolder> told;
  bool taken = false;
  std::thread waiter([&] {
    auto r = deploy_linked_project(*b.manager, "a", "p", "manual",
                                   {.cancel = stop,
                                    .run_id = "m1",
                                    .waiting =
                                        [&](const DeployTurnHolder& h) {
                                          told = h;
                                          stop.cancel();  // the user's Stop, as soon as the wait is said
                                        },
                                    .turn_taken = [&] { taken = true; }});
    EXPECT_FALSE(r);
    EXPECT_TRUE(r.error().is_cancelled()) << r.error().to_string();
  });
  waiter.join();  // ends though the holder still holds the turn
  EXPECT_EQ(told, (DeployTurnHolder{.run_id = "w1", .project_id = "p", .trigger = "watch"}));
  EXPECT_FALSE(taken);
  EXPECT_TRUE(b.manager->registered("a")->deploy_holder.lock()->has_value());
  b.deployer->release();
  holder.join();
  EXPECT_FALSE(b.manager->registered("a")->deploy_holder.lock()->has_value());
  // The next one takes the turn at once, waiting for no one.
  bool waited = false;
  ASSERT_TRUE(deploy_linked_project(*b.manager, "a", "p", "manual",
                                    {.waiting = [&](const DeployTurnHolder&) { waited = true; }}));
  EXPECT_FALSE(waited);
  EXPECT_EQ(b.deployer->most("a"), 1);
}

TEST(LinkedProjects, LinkingNamesIdsAndDefaults) {
  RequestBench b;
  for (const char* folder : {"x/Same Name", "y/Same Name", "z/Same Name"}) fs::create_directories(b.dir / folder);
  std::vector<std::string> ids;
  for (const char* folder : {"x/Same Name", "y/Same Name", "z/Same Name"}) {
    auto p = link_server_project(*b.manager, "b", ProjectSpec{.path = "  " + (b.dir / folder).string() + " \t"});
    ASSERT_TRUE(p) << p.error().to_string();
    ids.push_back(p->id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"same-name", "same-name-2", "same-name-3"}));

  // Blank texts count as absent; the others are kept as given.
  auto blank = link_server_project(*b.manager, "b",
                                   ProjectSpec{.path = (b.dir / "x/Same Name").string(), .name = "   ",
                                               .jar_glob = " ", .build_command = "  "});
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->name, "Same Name");
  EXPECT_EQ(blank->jar_glob, "build/libs/*.jar");
  EXPECT_EQ(blank->build_command, std::nullopt);
  auto given = link_server_project(*b.manager, "b",
                                   ProjectSpec{.path = (b.dir / "x/Same Name").string(), .name = " Named ",
                                               .jar_glob = " out/*.jar ", .build_command = "make jar"});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->name, " Named ");
  EXPECT_EQ(given->jar_glob, " out/*.jar ");
  EXPECT_EQ(given->build_command, "make jar");
  EXPECT_EQ(b.projects("b").size(), 6u);

  auto missing = link_server_project(*b.manager, "b", ProjectSpec{.path = " " + (b.dir / "gone").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(area_code(missing.error()), "dev_project_missing");
  EXPECT_EQ(area_detail(missing.error()), (b.dir / "gone").string());
}

}  // namespace
}  // namespace varu::dev
