/*
 * Checks both halves of the gathered context: which instances on disk count as imported, and where
 * the newest ids come from. The fixture writes instance configs into its own data folder and reads
 * them back through a real Game. The ids come from small lambdas with fixed answers, except in the
 * last test, where a fake server holds the request and a manual clock decides when the wait ends.
 */
#include "content/import/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/endpoints.h"
#include "core/http/factories.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/meta/manifest_fetch.h"
#include "tests/support/fake_mojang.h"
#include "tests/support/import_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varu::testing::TempDir;

class ImportContextOf : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core::ensure_data_layout(paths));
    game = game::Game::create(game::GameOptions{.paths = paths});
  }
  // Without a kind the instance has no import record at all. Source id and folder are built from
  // the instance id, so the test can work out the expected values again.
  void add(const std::string& id, std::optional<std::string> kind) {
    game::InstanceConfig config = game::new_instance_config("Instance " + id, "1.20.1");
    if (kind)
      config.imported_from = game::ImportedFrom{.kind = *kind,
                                               .source_root = "/launcher",
                                               .source_id = "source-" + id,
                                               .folder = "/launcher/instances/" + id,
                                               .imported_at = "2024-01-01T00:00:00Z"};
    ASSERT_TRUE(game::write_config_blocking(paths, id, config));
  }

  // Declared before `paths`, which is built from it: members are initialised in the order of their
  // declaration.
  TempDir dir;
  core::Paths paths{dir / "data"};
  std::shared_ptr<game::Game> game;
};

TEST_F(ImportContextOf, ImportedInstancesOfKnownKindsInListOrder) {
  // Empty sources have neither function set, so no ids are looked up and only the instances
  // matter.
  EXPECT_TRUE(import_context(*game, {}).imported.empty());

  add("a", "polymc");
  add("b", "gdlauncher");  // a kind no reader knows any more
  add("c", std::nullopt);
  add("d", "curseforge");
  // A config that can't be parsed must cost only its own instance, not the rest of the answer.
  varu::testing::put_file(paths.instance_dir("e") / "instance.json", "{ damaged");
  const ImportContext context = import_context(*game, {});
  // In the instance list's order.
  std::vector<std::string> listed;
  // The expected order is read from the list itself, so the test doesn't rely on how instances are
  // sorted.
  const auto list = game::list(*game);
  ASSERT_TRUE(list);
  for (const game::InstanceSummary& summary : *list)
    if (summary.id == "a" || summary.id == "d") listed.push_back(summary.id);
  // Of the five instances "a" and "d" remain: "b" has an unknown kind, "c" wasn't imported and "e"
  // is damaged.
  ASSERT_EQ(context.imported.size(), 2u);
  EXPECT_EQ(context.imported[0].instance, listed.at(0));
  EXPECT_EQ(context.imported[1].instance, listed.at(1));
  for (const ExistingImport& e : context.imported) {
    EXPECT_EQ(e.kind, e.instance == "a" ? ImportKind::PolyMc : ImportKind::CurseForge);
    EXPECT_EQ(e.source_id, "source-" + e.instance);
    EXPECT_EQ(e.folder, fs::path("/launcher/instances/" + e.instance));
  }
  EXPECT_FALSE(context.latest);
}

TEST_F(ImportContextOf, TheStoredManifestFirstElseTheFetch) {
  using Latest = game::Latest;
  const struct {
    std::string what;
    std::optional<Latest> cached;
    core::Result<Latest> fetched;
    std::optional<Latest> latest;
    // How often the fetch has to be called: 0 shows that a stored release spares it, 1 that it is
    // tried once and not repeated, even when it fails.
    int fetches;
  } cases[] = {
      {"stored", Latest{"1.21", "24w14a"}, Latest{"1.0", ""}, Latest{"1.21", "24w14a"}, 0},
      // A stored copy without a release is no answer; the fetch's is taken as it is.
      {"stored without a release", Latest{"", "24w14a"}, Latest{"", "24w20a"}, Latest{"", "24w20a"}, 1},
      {"nothing stored", std::nullopt, Latest{"1.20.6", "24w19b"}, Latest{"1.20.6", "24w19b"}, 1},
      {"offline", std::nullopt, core::fail(core::CoreError::not_found("manifest")), std::nullopt, 1},
  };
  for (const auto& c : cases) {
    int fetches = 0;
    LatestSources sources{.cached = [&] { return c.cached; },
                          .fetch = [&](const core::async::CancelToken&) {
                            ++fetches;
                            return c.fetched;
                          }};
    EXPECT_EQ(import_context(*game, sources).latest, c.latest) << c.what;
    EXPECT_EQ(fetches, c.fetches) << c.what;
  }
}

// With a clock moved by hand, the default limit of 1500 ms is checked to the millisecond and
// without waiting for real time to pass.
TEST_F(ImportContextOf, AHeldManifestIsDroppedOnceItsLimitHasPassed) {
  varu::testing::FakeMojang mojang;
  mojang.add_version({.id = "1.20.1"});
  // Held before the first request is made, so the manifest can't slip through early.
  mojang.hold(std::string(core::kVersionManifestPath));
  const core::Http http{core::shared_http_client(), dir / "meta"};
  const core::Endpoints endpoints = core::Endpoints::builtin().set(core::Endpoint::MojangMeta, mojang.base_url());
  LatestSources sources{.fetch = [&](const core::async::CancelToken& cancel) -> core::Result<game::Latest> {
    auto manifest = VARU_TRY(game::fetch_version_manifest(core::Freshness::revalidate(), http, endpoints, &cancel));
    return manifest.latest;
  }};

  auto clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt(core::async::Runtime::Options{.workers = 1, .clock = clock});
  // The clock stands still until `advance`, so the deadline set inside the call is exactly this
  // one.
  const auto limit = clock->read() + 1500ms;
  auto context = rt.spawn_blocking([&] { return import_context(*game, sources); });
  // The wait for the fetch is blocked on the test clock; the fake holds
  // every manifest request, so only the limit can end it.
  EXPECT_TRUE(clock->await_deadline(limit, varu::testing::timeouts::launcher()));
  // After 1499 of the 1500 ms the call must still be waiting on the same deadline; the 1 ms that
  // follows ends it.
  clock->advance(1499ms);
  EXPECT_TRUE(clock->await_deadline(limit, varu::testing::timeouts::event()));
  EXPECT_FALSE(context.is_finished());
  clock->advance(1ms);
  auto ended = context.join(core::async::Until::timeout(varu::testing::timeouts::launcher()));
  // Let go only after the join, so the manifest can't have arrived in time to fill the answer.
  mojang.release(std::string(core::kVersionManifestPath));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->latest);
}

}  // namespace
}  // namespace varu::content
