/*
 * Runs the Java service against fake Mojang and Adoptium servers and shell-script Javas, with the
 * store, settings and search roots all inside a temporary folder. One bench ties these together
 * and records the task updates, so a test can check the returned path, the task's last stage and
 * the requests made. Tests change the overrides between calls on the same bench, so later steps
 * build on what earlier ones installed or cached.
 */
#include "dev/machine/java_service.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "game/java/runtime_store.h"
#include "tests/support/fake_adoptium.h"
#include "tests/support/fake_java.h"
#include "tests/support/fake_mojang_runtime.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A minimal runtime as Mojang would list it: the folder, an executable `bin/java` that claims the
// given version, and 20000 bytes of filler, so that the download has more in it than a tiny
// script.
std::vector<testing::FakeRuntimeFile> runtime_files(const std::string& spec) {
  return {{.path = "bin", .type = "directory"},
          {.path = "bin/java", .content = testing::fake_java_script({.spec_version = spec}), .executable = true},
          {.path = "lib/modules", .content = std::string(20000, 'm')}};
}

// The order of the members matters, as they are built from top to bottom: the paths need the
// folder, and the service needs the servers, the game and the task list. Two callbacks capture
// `this`, so a bench must stay where it was built.
struct JavaBench {
  TempDir dir;
  core::Paths paths{dir / "data"};
  // The computer's Javas: a folder of the test's own, no environment.
  game::java::JavaSearchRoots search{.system_root = dir / "sys", .home = dir / "home", .env = [](std::string_view) {
                                       return std::optional<std::string>();
                                     }};
  testing::FakeMojangRuntime mojang;
  testing::FakeAdoptium adoptium;
  core::Http http{*core::HttpClient::build({.env_proxies = false}), dir / "data/meta"};
  // Read each time the game calls its settings callback. A test sets an entry here and expects the
  // next preparation to see it, without building a new game.
  std::map<std::uint32_t, std::string> overrides;
  std::shared_ptr<game::Game> game = game::Game::create(game::GameOptions{.paths = paths, .settings = [this] {
    core::Settings s;
    s.java_overrides = overrides;
    return s;
  }});
  std::mutex lock;
  std::vector<core::TaskRecord> records;
  // Each update is appended, so the last record shows the latest state of the task touched last.
  // The lock is there because updates may come from another thread than the test's.
  std::shared_ptr<core::TaskList> tasks = core::new_task_list([this](const core::TaskRecord& r) {
    std::lock_guard l(lock);
    records.push_back(r);
  });
  JavaService service{JavaStoreContext{.game = game,
                                       .http = http,
                                       .downloader = std::make_shared<core::Downloader>(http.client),
                                       .urls = {mojang.base_url(), adoptium.base_url()},
                                       .probes = std::make_shared<game::java::ProbeCache>(dir / "probes.json"),
                                       .search = search},
                      tasks};

  // For direct calls to the search. It has a file of its own, apart from the service's cache, so
  // neither sees the other's probes.
  game::java::ProbeCache probes{dir / "probes-own.json"};
  std::size_t task_count() { return core::list_tasks(*tasks).size(); }
  // The last task's final stage and how it ended.
  std::pair<std::string, core::TaskState> last_task() {
    std::lock_guard l(lock);
    // With no updates yet this gives an empty code and a zero state, so a comparison fails cleanly
    // instead of reading past an empty list.
    if (records.empty()) return {};
    const auto& r = records.back();
    return {r.stage ? r.stage->code : "", r.state};
  }
};

TEST(JavaService, ComponentsOfMajors) {
  // The first five have names of their own; 11 stands for the majors that fall to the default
  // form.
  const std::pair<std::uint32_t, const char*> table[] = {{8, "jre-legacy"},          {16, "java-runtime-alpha"},
                                                         {17, "java-runtime-gamma"},  {21, "java-runtime-delta"},
                                                         {25, "java-runtime-epsilon"}, {11, "java-11"}};
  for (const auto& [major, component] : table) EXPECT_EQ(java_runtime_component(major), component) << major;
}

TEST(JavaService, InstallsFromMojangUnderATaskThenAnswersQuietly) {
  JavaBench b;
  b.mojang.publish("linux", "java-runtime-delta", "21.0.3", runtime_files("21"));
  auto java = b.service.prepare(21);
  ASSERT_TRUE(java) << java.error().to_string();
  EXPECT_EQ(java->filename(), "java");
  EXPECT_EQ(game::java::current_runtime_java(b.paths, "java-runtime-delta"), *java);
  // Finishing leaves the stage alone, so a task that downloaded something ends on the unpacking
  // stage.
  EXPECT_EQ(b.last_task(), (std::pair<std::string, core::TaskState>{"unpackingJava", core::TaskState::Done}));
  {
    const auto listed = core::list_tasks(*b.tasks);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].kind, "java");
    EXPECT_EQ(listed[0].title.english, "Preparing Java 21");
    EXPECT_EQ(listed[0].title.params, (core::Params{{"major", std::int64_t{21}}}));
    // The unit is set only when a download begins, so this also shows that the batch was reached.
    EXPECT_EQ(listed[0].unit, core::ProgressUnit::Bytes);
  }

  // Installed now: the answer comes without a task and without a request.
  b.mojang.server().clear_requests();
  // The fallback to an empty path turns a failed preparation into a plain mismatch, where reading
  // the value of a failed result would not be valid.
  EXPECT_EQ(b.service.prepare(21).value_or(fs::path()), *java);
  EXPECT_EQ(b.task_count(), 1u);
  EXPECT_TRUE(b.mojang.server().requests().empty());
}

TEST(JavaService, JavaElevenComesFromAdoptiumAndIsFoundByItsStoreName) {
  JavaBench b;
  // Mojang answers but offers only 21, so the request for 11 has to move on to Adoptium.
  b.mojang.publish("linux", "java-runtime-delta", "21.0.3", runtime_files("21"));
  const std::string archive = testing::make_tar_gz(
      {{.path = "jdk-11.0.2+9-jre/bin/java", .content = testing::fake_java_script({.spec_version = "11"}), .mode = 0755}});
  b.adoptium.publish(11, "jdk-11.0.2+9", archive, "OpenJDK11U-jre_x64_linux_hotspot.tar.gz");
  auto java = b.service.prepare(11);
  ASSERT_TRUE(java) << java.error().to_string();
  EXPECT_EQ(b.adoptium.server().requests(b.adoptium.query_path(11)).size(), 1u);
  // The store files it under the Adoptium name, not under "java-11". The quiet lookup finds it
  // only because it tries that name second.
  EXPECT_EQ(game::java::current_runtime_java(b.paths, "adoptium-11-x64"), *java);
  EXPECT_EQ(b.last_task().second, core::TaskState::Done);
  EXPECT_EQ(b.service.prepare(11).value_or(fs::path()), *java);
  EXPECT_EQ(b.task_count(), 1u);

  // Nothing for this computer: the task fails with the store's error.
  b.adoptium.serve_raw(12, {.body = "[]"});
  auto none = b.service.prepare(12);
  ASSERT_FALSE(none);
  // This code isn't one of the two network codes, so `java_unavailable` returns the store's error
  // unchanged and no newer Java is looked for.
  EXPECT_EQ(none.error().get<core::AreaError>()->said.code, "java_unavailable");
  EXPECT_EQ(b.last_task(), (std::pair<std::string, core::TaskState>{"checkingJava", core::TaskState::Failed}));
}

TEST(JavaService, Overrides) {
  JavaBench b;
  b.mojang.publish("linux", "java-runtime-gamma", "17.0.8", runtime_files("17"));
  // An override for 17 that runs Java 11: passed over for the store's runtime.
  b.overrides[17] = testing::write_fake_java(b.dir / "java11", {.spec_version = "11"}).string();
  auto java = b.service.prepare(17);
  ASSERT_TRUE(java) << java.error().to_string();
  EXPECT_EQ(game::java::current_runtime_java(b.paths, "java-runtime-gamma"), *java);
  // The override is probed twice in one preparation, by the lookup and again under the task, yet
  // the script ran once.
  EXPECT_EQ(testing::fake_java_runs(b.dir / "java11"), 1);  // probed once, then cached

  // One that runs Java 21 for 17 is taken quietly.
  b.overrides[17] = testing::write_fake_java(b.dir / "java21", {.spec_version = "21"}).string();
  // The override is asked before the store, so 21 wins here although the store now has a 17. It is
  // new enough, and no second task appears.
  EXPECT_EQ(b.service.prepare(17).value_or(fs::path()), b.dir / "java21" / "bin" / "java");
  EXPECT_EQ(b.task_count(), 1u);

  // One that doesn't run fails the preparation, though the store has 17.
  b.overrides[17] = testing::write_fake_java(b.dir / "broken", {.exit_code = 1, .raw_stderr = "Error: no JVM"}).string();
  auto broken = b.service.prepare(17);
  ASSERT_FALSE(broken);
  // The code comes from the probe of the override. The installed 17 isn't used in its place, so a
  // broken setting shows.
  EXPECT_EQ(broken.error().get<core::AreaError>()->said.code, "java_broken");
  EXPECT_EQ(b.last_task().second, core::TaskState::Failed);
}

TEST(JavaService, WithoutTheDownloadSaysSoAndOffersAnInstalledNewerJava) {
  JavaBench b;
  // The Java sources on a loopback port nothing listens on.
  JavaService offline{JavaStoreContext{.game = b.game,
                                       .http = b.http,
                                       .downloader = std::make_shared<core::Downloader>(b.http.client),
                                       .urls = {"http://127.0.0.1:1", "http://127.0.0.1:1"},
                                       .probes = std::make_shared<game::java::ProbeCache>(b.dir / "probes.json"),
                                       .search = b.search},
                      b.tasks};
  const std::string said = "The server needs Java 21: none is installed and the download isn't available.";
  auto none = offline.prepare(21);
  ASSERT_FALSE(none);
  const auto* area = none.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr) << none.error().to_string();
  EXPECT_EQ(area->said.code, "dev_java_unavailable");
  EXPECT_EQ(area->said.english, said);
  // With no newer Java found, the params hold the major alone; the two extra ones are absent, not
  // empty.
  EXPECT_EQ(area->said.params, (core::Params{{"major", std::int64_t{21}}}));
  EXPECT_TRUE(area->detail.has_value());

  // A Java 25 set in the settings is offered, not used unasked; an older
  // one isn't offered.
  b.overrides[17] = testing::write_fake_java(b.dir / "java17", {.spec_version = "17"}).string();
  b.overrides[25] = testing::write_fake_java(b.dir / "java25", {.spec_version = "25"}).string();
  const std::string java25 = (b.dir / "java25" / "bin" / "java").string();
  auto offered = offline.prepare(21);
  ASSERT_FALSE(offered);
  area = offered.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->said.english, said + " Java 25 is installed.");
  EXPECT_EQ(area->said.params,
            (core::Params{{"major", std::int64_t{21}}, {"newer", std::int64_t{25}}, {"newerPath", java25}}));
  EXPECT_EQ(b.last_task().second, core::TaskState::Failed);

  // Chosen for 21, it runs the server.
  b.overrides[21] = java25;
  // The same executable, now set under 21, is returned at once: 25 is at least 21, and the lookup
  // needs no network.
  EXPECT_EQ(offline.prepare(21).value_or(fs::path()), fs::path(java25));
}

// Java installed on the computer, outside the settings and the store, is
// offered too: the oldest newer one, the settings' winning a tie; an older
// one never.
TEST(JavaService, OffersTheOldestNewerJavaInstalledOnTheComputer) {
  JavaBench b;
  auto java_of = [&](const char* folder, const char* spec) {
    return testing::write_fake_java(b.dir / "sys" / folder, {.spec_version = spec});
  };
  // Placed in one of the usual Linux folders under the fake root. It is found but not newer than
  // 21, so there is no offer.
  java_of("usr/lib/jvm/java-17", "17");
  EXPECT_EQ(find_newer_java(*b.game, b.probes, 21, b.search), std::nullopt);

  // Two newer ones in different folders. The 23 must win over the 25 whichever the listing gives
  // first.
  java_of("usr/lib/jvm/java-25", "25");
  const fs::path java23 = java_of("opt/jdk-23", "23");
  auto found = find_newer_java(*b.game, b.probes, 21, b.search);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->major, 23u);
  // Both sides are made canonical, so the test compares the files and not the spelling of their
  // paths.
  EXPECT_EQ(fs::canonical(found->java), fs::canonical(java23));

  // Set under 25 but running 23, so it ties with the one in `opt`. The settings are searched first
  // and a tie keeps the earlier offer, which makes this path the answer.
  b.overrides[25] = testing::write_fake_java(b.dir / "java23-set", {.spec_version = "23"}).string();
  found = find_newer_java(*b.game, b.probes, 21, b.search);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->major, 23u);
  EXPECT_EQ(found->java, b.dir / "java23-set" / "bin" / "java");
}

}  // namespace
}  // namespace varu::dev
