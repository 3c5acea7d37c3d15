/*
 * Runs whole preparations against a temporary data folder and loopback servers, then checks the
 * returned record, the mods folder and `templates.json`. Tests call `prepare` several times on one
 * fixture, so each call meets the instances, tasks and records the earlier ones left. The later
 * tests hold the file downloads, which keeps a set-up running long enough to join or cancel it.
 */
#include "dev/templates/template_prepare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "core/command_error.h"
#include "core/util/hash.h"
#include "dev/templates/template_identity.h"
#include "dev/templates/template_services.h"
#include "dev/templates/template_test_support.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/state/game.h"
#include "game/zip_test_support.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// A real game state over a temporary data folder whose launcher settings
// name a Java for 17 and 21 (so no runtime is planned), the fake metadata with a
// client jar that carries `version.json`, Fabric meta, Modrinth and its file
// host on loopback.
class TemplatePrepareTest : public testing::TemplateRigTest {
 protected:
  // One game state for the whole test, so a second call sees the first one's instances and running
  // task.
  std::shared_ptr<game::Game> game;
  // The range fits 1.21.4, so `sodium` belongs in each template made here, and revision 2 is what
  // the record must carry.
  content::PackDefinition definition{.id = "varu-optimized",
                                     .revision = 2,
                                     .loader = "fabric",
                                     .sets = {content::PackSet{.minecraft = {">=1.21"},
                                                               .mods = {{"sodium", "sodium", "Sodium", ""}}}}};
  fs::path dev_dir;
  fs::path steward;

  void SetUp() override {
    content::ModrinthTest::SetUp();
    game::GameOptions options{.paths = rig.paths};
    options.settings = [java = rig.java] {
      core::Settings s;
      s.java_overrides[17] = java.string();  // the fake versions ask for 17
      s.java_overrides[21] = java.string();
      return s;
    };
    game = game::Game::create(std::move(options));
    // The `world_version` in this jar is where the expected data version 4189 comes from.
    const fs::path client = rig.dir / "client-source.jar";
    game::testing::write_zip(client, {{"version.json", R"({"id": "1.21.4", "world_version": 4189})"}});
    serve_fabric_game(TempDir::read(client));
    // The two required mods, the set's one mod, and `extra`, which only a workspace asks for.
    for (const char* slug : {"fabric-api", "fabric-language-kotlin", "sodium", "extra"}) serve(slug);
    dev_dir = rig.paths.root / "dev";
    // The text is the jar's whole content, so its SHA-1 can be worked out in the tests.
    steward = rig.dir.write("cache/steward-client-2.0+1.21.4.jar", "steward 2.0");
  }

  // Built anew for each call, but always around the same game, probes and servers.
  TemplateServices services() {
    TemplateServices s{
        .game = game,
        .install = rig.install_services(),
        .content = content::InstallServices{client_,
                                            std::make_shared<core::Downloader>(content::testing::quick_downloader()),
                                            &cdn.endpoints},
        .optimized = [this] { return definition; }};
    s.prelaunch.game = game;
    // Given here, these probes are preferred to those of the install services when the installed
    // game is read.
    s.prelaunch.probes = &rig.probes;
    s.prelaunch.upstream.http = std::make_shared<core::Http>(core::Http{core::loopback_http_client(), rig.dir / "meta2"});
    s.prelaunch.upstream.endpoints = rig.services.endpoints;
    // Must follow the assignment above, which would otherwise replace the Fabric address again.
    s.prelaunch.upstream.endpoints.set(core::Endpoint::FabricMeta, loaders.fabric_base());
    s.prelaunch.upstream.java.mojang_meta = rig.mojang.base_url();
    return s;
  }

  // The version and the Steward jar are fixed, so only the workspace's mods vary between calls.
  core::Result<PreparedTemplate> prepare(const std::optional<WorkspaceClientMods>& mods = std::nullopt) {
    return prepare_client_template(services(), dev_dir, "1.21.4", steward, mods);
  }

  // The raw text, so that any rewrite that changes a byte shows.
  std::string templates_json() const { return TempDir::read(dev_dir / "clients/templates.json"); }
};

TEST_F(TemplatePrepareTest, PreparedOnceThenReusedWhileCurrent) {
  // Nothing is stored yet, so this call creates the instance. The three calls after it go through
  // reuse, repair and a changed input in turn.
  auto first = prepare();
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(first->fresh);
  const TemplateRecord& r = first->record;
  EXPECT_EQ(r.instance_id, "dev-clients-1-21-4");
  EXPECT_EQ(r.minecraft, "1.21.4");
  EXPECT_EQ(r.loader_version, "0.16.10");
  EXPECT_EQ(r.steward_sha1, core::sha1_hex("steward 2.0"));
  EXPECT_EQ(r.data_version, 4189);
  EXPECT_EQ(r.optimized, 2u);
  EXPECT_FALSE(r.workspace);
  std::vector<std::string> files;
  for (const ModFile& m : r.mods) files.push_back(m.file);
  // Only jars that a clean set-up puts in, listed by name. The order is part of the comparison.
  EXPECT_EQ(files, (std::vector<std::string>{"fabric-api.jar", "fabric-language-kotlin.jar", "sodium.jar",
                                             "steward-client-2.0+1.21.4.jar"}));
  EXPECT_EQ(r.mods_hash, template_mods_hash("1.21.4", "0.16.10", r.mods));
  EXPECT_EQ(first->mods_folder, game::instance_game_dir(rig.paths, "dev-clients-1-21-4") / "mods");
  EXPECT_EQ(first->instance_folder, rig.paths.instance_dir("dev-clients-1-21-4"));
  auto config = game::load(*game, "dev-clients-1-21-4");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->name, "Test clients 1.21.4");
  EXPECT_EQ(config->group, "Dev");
  // Equality with the record read back shows that its members survive the trip through JSON.
  EXPECT_EQ(load_templates(dev_dir / "clients/templates.json").at("1.21.4"), r);

  // Reuse must leave the file alone, so the text is kept to compare after the second call.
  const std::string written = templates_json();
  auto second = prepare();
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_FALSE(second->fresh);
  EXPECT_EQ(second->record, r);
  EXPECT_EQ(templates_json(), written);

  // A recorded mod deleted by hand: set up again on the same instance.
  fs::remove(first->mods_folder / "sodium.jar");
  auto third = prepare();
  ASSERT_TRUE(third) << third.error().to_string();
  EXPECT_TRUE(third->fresh);
  EXPECT_EQ(third->record.instance_id, "dev-clients-1-21-4");
  // The inputs are the same, but a set-up always records anew, with its own `updatedAt`.
  EXPECT_NE(templates_json(), written);

  // A new Steward jar: set up again, same instance, the older jar replaced.
  const fs::path newer = rig.dir.write("cache/steward-client-2.1+1.21.4.jar", "steward 2.1");
  // Both name and hash differ from the recorded jar. The hash makes the record stale, while the
  // record still names the instance to work on.
  auto fourth = prepare_client_template(services(), dev_dir, "1.21.4", newer, std::nullopt);
  ASSERT_TRUE(fourth) << fourth.error().to_string();
  EXPECT_TRUE(fourth->fresh);
  EXPECT_EQ(fourth->record.instance_id, "dev-clients-1-21-4");
  EXPECT_TRUE(fs::exists(first->mods_folder / "steward-client-2.1+1.21.4.jar"));
  EXPECT_FALSE(fs::exists(first->mods_folder / "steward-client-2.0+1.21.4.jar"));
}

TEST_F(TemplatePrepareTest, AWorkspacesTemplateIsApartAndItsStaleModsGo) {
  // Made first, so the workspace's template can be shown to stand beside it and not replace it.
  ASSERT_TRUE(prepare());
  const fs::path jar_a = rig.dir.write("w/build/libs/mine-1+1.21.4.jar", "mine 1");
  WorkspaceClientMods mods{.workspace_id = "demo", .workspace_name = "Demo", .jar_paths = {jar_a},
                           .modrinth = {"extra"}};
  auto demo = prepare(mods);
  ASSERT_TRUE(demo) << demo.error().to_string();
  EXPECT_EQ(demo->record.instance_id, "dev-clients-1-21-4-demo");
  EXPECT_EQ(demo->record.workspace, "demo");
  EXPECT_EQ(demo->record.modrinth, (std::vector<std::string>{"extra"}));
  EXPECT_EQ(demo->record.jars, (std::vector<ModFile>{{"mine-1+1.21.4.jar", core::sha1_hex("mine 1")}}));
  EXPECT_TRUE(fs::exists(demo->mods_folder / "extra.jar"));
  EXPECT_TRUE(fs::exists(demo->mods_folder / "mine-1+1.21.4.jar"));
  EXPECT_EQ(game::load(*game, "dev-clients-1-21-4-demo")->name, "Test clients 1.21.4 (Demo)");
  // The keys are "1.21.4" and "1.21.4+demo".
  const TemplateMap both = load_templates(dev_dir / "clients/templates.json");
  EXPECT_EQ(both.size(), 2u);
  EXPECT_EQ(both.at("1.21.4").instance_id, "dev-clients-1-21-4");

  // The workspace drops its Modrinth mod and renames its jar.
  const fs::path jar_b = rig.dir.write("w/build/libs/mine-2+1.21.4.jar", "mine 2");
  mods.jar_paths = {jar_b};
  mods.modrinth = {};
  // The stored record still lists `extra` and `mine-1+1.21.4.jar`. Comparing it with the new
  // inputs gives the stale lists.
  auto next = prepare(mods);
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_TRUE(next->fresh);
  EXPECT_EQ(next->record.instance_id, "dev-clients-1-21-4-demo");
  // `extra` is neither a required mod nor in the optimized set, so dropping it from the workspace
  // removes it.
  EXPECT_FALSE(fs::exists(demo->mods_folder / "extra.jar"));
  EXPECT_FALSE(fs::exists(demo->mods_folder / "mine-1+1.21.4.jar"));
  EXPECT_TRUE(fs::exists(demo->mods_folder / "mine-2+1.21.4.jar"));
}

TEST_F(TemplatePrepareTest, ADeletedInstanceGetsANewOneAndUnreadableJarsMakeNothing) {
  auto first = prepare();
  ASSERT_TRUE(first) << first.error().to_string();
  fs::remove(game::instance_json_path(rig.paths, "dev-clients-1-21-4"));  // deleted, its folder left
  auto again = prepare();
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->fresh);
  // The folder left behind still occupies the first id, so instance creation adds a number.
  EXPECT_EQ(again->record.instance_id, "dev-clients-1-21-4-2");

  const std::string before = templates_json();
  // Another version, so no stored record applies and a new instance would be needed. Hashing the
  // missing jar fails before that point, which is why neither a folder nor a changed file may
  // appear below.
  auto missing = prepare_client_template(services(), dev_dir, "1.20.1", rig.dir / "cache/none.jar", std::nullopt);
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().is<core::IoError>());
  EXPECT_EQ(missing.error().get<core::IoError>()->path, rig.dir / "cache/none.jar");
  EXPECT_FALSE(fs::exists(rig.paths.instance_dir("dev-clients-1-20-1")));
  EXPECT_EQ(templates_json(), before);
}

// Holds the file downloads once armed, so a test can act while a set-up
// runs: `reached` counts the held downloads, `release` lets them all go.
struct HeldDownloads {
  // Atomic because the test sets it while requests may be served on another thread.
  std::atomic<bool> armed{false};
  varu::testing::Event reached;
  varu::testing::Event release;
  void operator()(const varu::testing::RecordedRequest&) {
    // Lets the downloads of a preparation that only builds the starting state pass at once.
    if (!armed.load()) return;
    reached.signal();
    (void)release.wait(varu::testing::timeouts::launcher());
  }
};

TEST_F(TemplatePrepareTest, ASecondPreparationJoinsTheRunningSetUp) {
  auto held = std::make_shared<HeldDownloads>();
  cdn.hold = [held](const varu::testing::RecordedRequest& r) { (*held)(r); };
  WorkspaceClientMods mods{.workspace_id = "demo", .workspace_name = "Demo"};
  // Runs unarmed and leaves an instance with its record, so the next set-up has only `extra` to
  // fetch.
  ASSERT_TRUE(prepare(mods));
  // A Modrinth mod more: the set-up runs again on the same instance.
  mods.modrinth = {"extra"};
  // From here on the request count covers the shared set-up alone.
  cdn.server.clear_requests();
  held->armed = true;
  // `prepare` blocks until the set-up ends, so it needs its own thread while this one watches.
  // `mods` is captured by reference and must not change until both calls are done.
  auto first = std::async(std::launch::async, [&] { return prepare(mods); });
  ASSERT_TRUE(held->reached.wait(varu::testing::timeouts::launcher()));
  // Holding the entry lets the test watch how many callers wait on its outcome.
  const auto entry = game->instance_task("dev-clients-1-21-4-demo");
  ASSERT_TRUE(entry && entry->outcome);
  EXPECT_EQ(entry->kind, "dev_client_template");
  auto second = std::async(std::launch::async, [&] { return prepare(mods); });
  // Both calls wait on the one set-up's outcome before it may go on.
  EXPECT_TRUE(varu::testing::eventually([&] { return entry->outcome->waiting() == 2; }));
  held->release.signal();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_TRUE(a->fresh);
  // The record still lacked `extra` when the second call read it, so that call didn't reuse the
  // template but waited for the running set-up, and it counts as fresh too.
  EXPECT_TRUE(b->fresh);
  EXPECT_EQ(b->record.instance_id, "dev-clients-1-21-4-demo");
  EXPECT_EQ(b->record.modrinth, (std::vector<std::string>{"extra"}));
  EXPECT_EQ(held->reached.count(), 1u);  // one set-up fetched the mod
  // The mods already in the folder aren't downloaded again.
  EXPECT_EQ(cdn.server.requests().size(), 1u);
}

TEST_F(TemplatePrepareTest, ACancelledSetUpEndsThePreparationAsCancelled) {
  auto held = std::make_shared<HeldDownloads>();
  // Armed from the start, so the very first set-up stops at a download.
  held->armed = true;
  cdn.hold = [held](const varu::testing::RecordedRequest& r) { (*held)(r); };
  auto run = std::async(std::launch::async, [&] { return prepare(); });
  ASSERT_TRUE(held->reached.wait(varu::testing::timeouts::launcher()));
  const auto entry = game->instance_task("dev-clients-1-21-4");
  ASSERT_TRUE(entry);
  // Cancelled before the release, so the download can't go on and finish the set-up first.
  entry->cancel.cancel();
  held->release.signal();
  auto cancelled = run.get();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is<core::CancelledError>()) << cancelled.error().to_string();
  // The cancellation comes back from the wait for the task, ahead of the write.
  EXPECT_FALSE(fs::exists(dev_dir / "clients/templates.json"));
  EXPECT_FALSE(game->instance_task("dev-clients-1-21-4"));

  // The instance left without a record: the next preparation makes another.
  auto again = prepare();
  ASSERT_TRUE(again) << again.error().to_string();
  // The cancelled instance keeps its id. Downloads pass now because `release` stays signalled.
  EXPECT_EQ(again->record.instance_id, "dev-clients-1-21-4-2");
}

}  // namespace
}  // namespace varu::dev
