/*
 * Runs the wiring against a temporary data folder and a metadata service faked on loopback, and
 * checks through the finished game state that each hook reaches its service. The fixture builds
 * the core state, then the services, the options and the game, in that order, as each needs the
 * one before. Tests then add instances and go through installs, version lists, Java paths,
 * launches and the managed mods updater. The two launch tests fill their own `LaunchServices`, and
 * one of them also builds a second game with security rules.
 */
#include "app/game_wiring.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <signal.h>

#include "app/background_jobs.h"
#include "app/core_state.h"
#include "content/content/install.h"
#include "content/modrinth/client.h"
#include "core/security/build_keys.h"
#include "core/security/document_store.h"
#include "core/util/hash.h"
#include "core/util/paths.h"
#include "game/install/pipeline.h"
#include "game/launch/launch.h"
#include "game/security/security_eval.h"
#include "game/instance/install_stamp.h"
#include "game/instance/instance_config.h"
#include "game/install/install_task.h"
#include "game/state/game.h"
#include "game/state/version_list.h"
#include "tests/support/fake_java.h"
#include "tests/support/fake_mojang.h"
#include "tests/support/fake_service_signing.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;

// A data folder whose game state is wired by the set-up code, with the
// metadata service faked on loopback. The fake is declared first so it stops
// after every client that talks to it is gone.
class GameWiringTest : public ::testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running, so the tests may use `game` and
  // `services` unchecked.
  void SetUp() override {
    ASSERT_TRUE(core::ensure_data_layout(paths));
    // Records can arrive from the threads that run tasks while the test reads them, hence the lock
    // and the wake-up.
    auto loaded = load_settings(dir.path(), nullptr, [this](const core::TaskRecord& record) {
      std::lock_guard lock(records_mutex);
      records.push_back(record);
      records_cv.notify_all();
    });
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    core_ = *loaded;
    // Only these three endpoints lead to the fake. The others, Adoptium among them, keep their
    // built-in URLs, so a test must not cause requests to them.
    auto endpoints = core::Endpoints::builtin();
    endpoints.set(core::Endpoint::MojangMeta, mojang.base_url())
        .set(core::Endpoint::MojangLibraries, mojang.libraries_url())
        .set(core::Endpoint::MojangResources, mojang.assets_url());
    services = game_services(core_, endpoints);
    // The options are moved into the game, so every hook has to be set before `create`. A test
    // that needs other options builds a second game.
    game::GameOptions options{.paths = paths};
    wire_game_options(options, services);
    game = game::Game::create(std::move(options));
  }

  // Without a name the id doubles as one: `add_instance("inst", "1.20.1")` makes an instance
  // called "inst".
  void add_instance(const std::string& id, const std::string& version, const std::string& name = "") {
    auto config = game::new_instance_config(name.empty() ? id : name, version);
    // Points the instance at a fake Java that reports 21.0.3+9, so it has a configured Java and
    // needs none from the machine.
    config.settings.java_path =
        varu::testing::write_fake_java(dir / "jdk", {.spec_version = "21", .runtime_version = "21.0.3+9"}).string();
    ASSERT_TRUE(game::write_config_blocking(paths, id, config));
  }

  // The task records as the task list sends them.
  std::mutex records_mutex;
  std::condition_variable records_cv;
  // Guarded by `records_mutex`.
  std::vector<core::TaskRecord> records;
  varu::testing::FakeMojang mojang;
  varu::testing::TempDir dir;
  // Built from `dir`, so it has to stay declared after it.
  core::Paths paths{dir.path()};
  std::shared_ptr<CoreState> core_;
  std::shared_ptr<GameServices> services;
  // Declared last and so released first, ahead of the services and the core state its hooks use.
  std::shared_ptr<game::Game> game;
};

TEST_F(GameWiringTest, InstallTaskRunsThePipelineAndShowsInTheTaskList) {
  const auto& version = mojang.add_version({.id = "1.20.1", .libraries = 2, .assets = 3});
  add_instance("inst", "1.20.1", "Sky Ü");

  auto started = game::start_install_task(game, install_services(services), "inst", false);
  ASSERT_TRUE(started.fresh);
  // Waits for the running task and gives its outcome; the checks on files below rely on the
  // install being over.
  auto done = game->subscribe_running("inst");
  ASSERT_TRUE(done) << done.error().to_string();

  EXPECT_TRUE(fs::exists(game::install_stamp_path(paths, "inst")));
  ASSERT_TRUE(version.client);
  // Exactly one request: the client jar is neither skipped nor fetched twice.
  EXPECT_EQ(mojang.request_count(version.client->path), 1u);
  for (const auto& lib : version.libraries) EXPECT_TRUE(fs::exists(dir / "store/libraries" / lib.store_path)) << lib.store_path;
  // The configured Java was probed through the process's one cache.
  EXPECT_TRUE(fs::exists(dir / "cache/java-probes.json"));
  // The task went to the process's task list; its record finishes just
  // after the outcome is out.
  {
    // The condition is tested under the lock before any waiting, so a record that came in earlier
    // isn't missed. Any state but Running ends the wait, a failure too; that it is Done is checked
    // below.
    std::unique_lock lock(records_mutex);
    EXPECT_TRUE(records_cv.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::ranges::any_of(records, [](const auto& r) { return r.state != core::TaskState::Running; });
    }));
  }
  const auto tasks = core::list_tasks(*core_->tasks());
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].kind, "install");
  EXPECT_EQ(tasks[0].state, core::TaskState::Done);
  // The title names the instance as the player named it; the id is the task's instance.
  EXPECT_EQ(tasks[0].title.code, "install");
  // The parameter is the display name "Sky Ü", not the id "inst", and its non-ASCII letter has to
  // come through unchanged.
  EXPECT_EQ(tasks[0].title.params, (core::Params{core::Param{"name", std::string("Sky Ü")}}));
  EXPECT_EQ(tasks[0].instance_id, "inst");
}

TEST_F(GameWiringTest, FailedInstallReportsThePipelineError) {
  add_instance("inst", "9.9.9");  // not in the manifest
  game::start_install_task(game, install_services(services), "inst", false);
  auto done = game->subscribe_running("inst");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string().find("missing"), std::string::npos) << done.error().to_string();
  EXPECT_FALSE(fs::exists(game::install_stamp_path(paths, "inst")));
  // Shows that the install got as far as asking for the manifest. It is a lower bound, so asking
  // again for the unknown version is allowed.
  EXPECT_GE(mojang.request_count(core::kVersionManifestPath), 1u);
}

TEST_F(GameWiringTest, InstallsTakeTheDownloaderCurrentWhenTheyStart) {
  auto before = install_services(services);
  // Compares addresses: the handle names the very downloader the core state holds, not a copy of
  // it.
  EXPECT_EQ(before->downloader, core_->downloader().get());
  EXPECT_EQ(before->probes, services->probes.get());

  // Works on a copy of the settings. They are replaced first and followed after, so that the new
  // limit of 5 is there to be picked up.
  auto s = core_->settings();
  s.concurrent_downloads = 5;
  core_->replace_settings(s);
  core_->follow_download_settings();
  auto after = install_services(services);
  EXPECT_EQ(after->downloader, core_->downloader().get());
  EXPECT_EQ(after->downloader->policy().concurrency, 5u);
  // The earlier services still hold the downloader they were made with.
  EXPECT_NE(before->downloader, after->downloader);
  // Reading through `before` is valid only because its handle still owns the old downloader. For
  // the same reason the new one can't have been given the old address, which makes the comparison
  // above meaningful. 24 is the limit it had before the change.
  EXPECT_EQ(before->downloader->policy().concurrency, 24u);
}

TEST_F(GameWiringTest, MetadataHooksFetchFromTheServiceAndReuseTheCache) {
  mojang.add_version({.id = "1.21", .type = "release"});
  auto list = game::versions_list(*game);
  ASSERT_TRUE(list) << list.error().to_string();
  // The fake knows one version, so a list of exactly one shows that it came from there.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["id"], "1.21");
  // Within two minutes a second list comes from the stored copy.
  ASSERT_TRUE(game::versions_list(*game));
  EXPECT_EQ(mojang.request_count(core::kVersionManifestPath), 1u);
}

TEST_F(GameWiringTest, StoredJavaPathsShowByRuntimeName) {
  const auto& show = game->options().java_display_path;
  ASSERT_TRUE(show);
  const std::string outside = (dir / "jdk/bin/java").string();
  // A path outside the Java root comes back as it was.
  EXPECT_EQ(show(paths, outside), outside);
  // Within the Java root the "@2" is cut from the folder name: "java-runtime-delta@2/bin/java"
  // shows as "java-runtime-delta/bin/java". Neither path exists on disk here, so the result can't
  // depend on the files.
  const fs::path stored = paths.java_root() / "java-runtime-delta@2" / "bin/java";
  EXPECT_EQ(show(paths, stored.string()), (paths.java_root() / "java-runtime-delta/bin/java").string());
}

TEST_F(GameWiringTest, ALaunchIsBlockedByASha1RuleOnOneOfTheInstancesMods) {
  add_instance("inst", "1.20.1");
  // The rule matches by the hash of the content, so this text must stay identical to the one
  // hashed below. "good.jar" is there as a mod that no rule names.
  dir.write("instances/inst/minecraft/mods/bad.jar", "not a jar, but its bytes are known");
  dir.write("instances/inst/minecraft/mods/good.jar", "another");
  const std::string sha1 = core::sha1_hex("not a jar, but its bytes are known");
  varu::testing::TestSigner signer;
  // The dates span 2020 to 2099, so the rule is in force whenever the test runs.
  const std::string document =
      R"({"format":1,"sequence":1,"issued":"2020-01-01T00:00:00Z","expires":"2099-01-01T00:00:00Z","rules":[)"
      R"({"id":"bad-mod","kind":"block","expires":"2099-01-01T00:00:00Z","reason":"malware",)"
      R"("message":{"en":"This mod steals accounts."},"match":{"mod":{"sha1":")" + sha1 + R"("}}}]})";
  // Signed and put straight into the data folder, where the rules source looks. The address given
  // to that source ends in ".invalid", a domain reserved never to resolve, so the rules can only
  // come from this file.
  dir.write("security-rules.json", signer.envelope(core::security::kSecurityRulesPrefix, document));

  game::GameOptions options{.paths = paths};
  wire_game_options(options, services);
  options.security_rules = core::security::security_rules_source(
      dir.path(), {std::string("https://rules.invalid/v1.json"), std::vector{signer.trusted()}});
  auto guarded = game::Game::create(std::move(options));
  // No install services are set: the launch has to be refused before it needs any.
  game::launch::LaunchServices launch;
  launch.prelaunch.game = guarded;
  wire_launch_neighbours(launch.neighbours);
  const game::launch::LaunchSession session{.name = "Steve", .uuid = "u", .access_token = "t", .user_type = "msa"};
  auto blocked = game::launch::launch(launch, "inst", {}, session, core::async::CancelToken());
  ASSERT_FALSE(blocked);
  // A launch could fail here for other reasons too, so only this error type with this code passes.
  const auto* area = blocked.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr) << blocked.error().to_string();
  EXPECT_EQ(area->said.code, "security_blocked");
  // The hash was taken for the check only: the index keeps none.
  EXPECT_EQ(varu::testing::TempDir::read(dir / "instances/inst/.varu/content.json").find(sha1), std::string::npos);

  // Turned off, the mod no longer counts.
  fs::rename(dir / "instances/inst/minecraft/mods/bad.jar", dir / "instances/inst/minecraft/mods/bad.jar.disabled");
  auto config = game::read_config(paths, "inst");
  ASSERT_TRUE(config);
  // Asks the check directly, as a full launch would go on into an install.
  EXPECT_TRUE(game::check_launch(*guarded, "inst", *config));
}

TEST_F(GameWiringTest, ALaunchPutsTheInstancesDataPacksIntoEveryWorld) {
  mojang.add_version({.id = "1.20.1", .libraries = 1, .assets = 1});
  add_instance("inst", "1.20.1");
  const fs::path game_dir = dir / "instances/inst/minecraft";
  // One pack is a folder and the other a zip file, so both forms are covered.
  dir.write("instances/inst/minecraft/datapacks/tweaks/pack.mcmeta", "{}");
  dir.write("instances/inst/minecraft/datapacks/loot.zip", "zip");
  for (const char* world : {"First", "Second", "Third"}) {
    dir.write(std::string("instances/inst/minecraft/saves/") + world + "/level.dat", "nbt");
  }
  // Stands for a copy that was cut off halfway; the launch is expected to clear it away.
  dir.write("instances/inst/minecraft/saves/Third/datapacks/.varu-partial-old/half", "cut off");

  game::launch::LaunchServices launch;
  launch.prelaunch.game = game;
  // A raw pointer, valid because the fixture's `services` outlives this local `launch`.
  launch.prelaunch.probes = services->probes.get();
  // Asked for at launch time rather than built here. The member is copied into the lambda, which
  // then shares ownership of it.
  launch.install = [s = services] { return install_services(s); };
  wire_launch_neighbours(launch.neighbours);
  const game::launch::LaunchSession session{.name = "Steve", .uuid = "u", .access_token = "t", .user_type = "msa"};
  // The result isn't asserted: the packs must be in place whether or not the fake Java gets as far
  // as a running game.
  auto launched = game::launch::launch(launch, "inst", {}, session, core::async::CancelToken());
  for (const char* world : {"First", "Second", "Third"}) {
    const fs::path packs = game_dir / "saves" / world / "datapacks";
    EXPECT_EQ(varu::testing::TempDir::read(packs / "tweaks/pack.mcmeta"), "{}") << world;
    EXPECT_EQ(varu::testing::TempDir::read(packs / "loot.zip"), "zip") << world;
    // The record begins with a line of the word "instance", a tab and the id of the instance the
    // packs came from.
    EXPECT_TRUE(varu::testing::TempDir::read(packs / ".varu-placed").starts_with("instance\tinst\n")) << world;
  }
  EXPECT_FALSE(fs::exists(game_dir / "saves/Third/datapacks/.varu-partial-old"));
  if (launched) {
    // A negative pid signals the whole process group, so children of the game end too. The guard
    // matters: with 0 the signal would go to the test's own group. The wait that follows gives the
    // game ten seconds to be gone before the folder is removed.
    if (launched->pid > 0) ::kill(-static_cast<pid_t>(launched->pid), SIGKILL);
    (void)launched->exit.wait_for([](const auto& v) { return v.has_value(); },
                                  core::async::Until::timeout(std::chrono::seconds(10)));
  }
}

TEST_F(GameWiringTest, TheManagedModsUpdaterRunsTheContentSync) {
  add_instance("inst", "1.20.1");
  ASSERT_TRUE(game->options().managed_updater);
  // A task made on its own, just to supply the handle that the call needs.
  auto task = core::create_detached_task("install");
  game::ManagedUpdate call{.instance_id = "inst", .game_version = "1.20.1", .loader_version = "0.16.0",
                           .java_major = std::nullopt, .wanted = {}, .task = task.handle};
  auto outcome = game->options().managed_updater(call);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_FALSE(outcome->changed);
  EXPECT_TRUE(outcome->mods.empty());
  // With no mods wanted nothing counts as changed, yet the record is still written, with an empty
  // "mods" object. The comparison is exact, down to the two-space indent and the lack of a final
  // newline.
  EXPECT_EQ(varu::testing::TempDir::read(dir / "instances/inst/.varu/managed-mods.json"), "{\n  \"mods\": {}\n}");
  EXPECT_TRUE(fs::is_directory(dir / "instances/inst/minecraft/mods"));
}

}  // namespace
}  // namespace varu::app
