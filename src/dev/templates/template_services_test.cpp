/*
 * Runs the dev host's game services end to end against fake servers: a handle is made from wired
 * game options, a template is prepared with it, and the resulting record, mod files and task
 * events are checked. The fixture serves the game, the loader and a few mods, and holds a content
 * manifest source that trusts a test signer. One test leaves that source out and gets the built-in
 * optimized set; another publishes a signed set first and must get that one instead. The final
 * test needs no servers and checks that a manager passes on the very handle it was given.
 */
#include "dev/templates/template_services.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <vector>

#include "content/content/install_test_support.h"
#include "content/pack/definition.h"
#include "core/security/build_keys.h"
#include "core/security/document_store.h"
#include "core/security/signature.h"
#include "core/task.h"
#include "dev/clients/client_services.h"
#include "dev/host/dev_events.h"
#include "dev/manager/dev_manager.h"
#include "dev/templates/template_prepare.h"
#include "dev/templates/template_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "game/state/game.h"
#include "game/zip_test_support.h"
#include "tests/support/fake_service_signing.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varu::testing::TempDir;

// A mod of the signed set that the built-in definition doesn't name.
constexpr std::string_view kExtra = "EXTRAmod";

// The handle as the dev host makes it, over a game state whose options the
// dev host's wiring filled, every outside service a loopback fake.
class TemplateServicesTest : public testing::TemplateRigTest {
 protected:
  // Guards task_events, which the task list's callback fills; the test that reads the events takes
  // it as well.
  std::mutex events_lock;
  std::vector<HostEvent> task_events;
  // Created by SetUp and filled by publish_optimized. It affects a handle only when that handle
  // was asked for with signed_manifest.
  std::shared_ptr<core::security::ContentManifestSource> manifest;
  varu::testing::TestSigner signer;

  void SetUp() override {
    content::ModrinthTest::SetUp();
    const fs::path client = rig.dir / "client-source.jar";
    game::testing::write_zip(client, {{"version.json", R"({"id": "1.21.4", "world_version": 4189})"}});
    serve_fabric_game(TempDir::read(client));
    for (const char* slug : {"fabric-api", "fabric-language-kotlin"}) serve(slug);
    // The fake project gets the id that the built-in definition gives the first mod of its last
    // set, so a lookup from that set finds it. This relies on the last set being the one for
    // 1.21.4 and on neither list being empty, since back() and front() have no result on an empty
    // one.
    serve("sodium", content::builtin_pack_definition().sets.back().mods.front().project_id);
    // The same id stands as projectId in the published set, which is how the pack finds this
    // project.
    serve("extra", std::string(kExtra));
    fs::create_directories(rig.dir / "signed");
    // The source has its own folder and trusts the test signer's key, so envelopes signed by that
    // signer are accepted.
    manifest = core::security::content_manifest_state(
        rig.dir / "signed", {std::nullopt, std::vector<core::security::TrustedKey>{signer.trusted()}});
  }

  std::shared_ptr<const TemplateServices> handle(bool signed_manifest) {
    game::GameOptions options = rig_game_options();
    options.tasks = core::new_task_list([this](const core::TaskRecord& record) {
      std::lock_guard lock(events_lock);
      task_events.push_back(task_host_event(record));
    });
    // wire_dev_game_options keeps a content manifest that is already set and makes one from the
    // data folder only when there is none. Setting it here therefore decides what optimized()
    // reads later.
    if (signed_manifest) options.content_manifest = manifest;
    return host_game_services(std::move(options));
  }

  // Puts a content manifest whose optimized set for 1.21 and later is the
  // mod "extra" in force, one revision past the built-in definition.
  void publish_optimized() {
    // json::array keeps these lists as arrays. A plain braced list whose elements are all pairs
    // starting with a string would become a JSON object instead.
    const json sets = json::array(
        {{{"minecraft", {">=1.21"}},
          {"mods", json::array({{{"projectId", std::string(kExtra)}, {"slug", "extra"}, {"title", "Extra"}, {"why", "fast"}}})}}});
    // The wide span from issued to expires keeps the manifest current whenever the tests run,
    // because the lookup asks for the one valid at the present time. The revision is the built-in
    // one plus 1, so the two can be told apart by number.
    const json document = {{"format", 1},
                           {"channel", "production"},
                           {"sequence", 1},
                           {"issued", "2020-01-01T00:00:00Z"},
                           {"expires", "2099-01-01T00:00:00Z"},
                           {"packs",
                            {{"varu-optimized",
                              {{"id", "varu-optimized"},
                               {"name", "Signed"},
                               {"revision", content::builtin_pack_definition().revision + 1},
                               {"loader", "fabric"},
                               {"sets", sets}}}}}};
    // The signature has to cover exactly the text that is sent, so the document is dumped once and
    // signed together with the content manifest prefix.
    const auto outcome =
        manifest->take_download(signer.envelope(core::security::kContentManifestPrefix, document.dump()));
    ASSERT_EQ(outcome.kind, core::security::RefreshOutcome::Kind::Taken);
  }

  std::vector<std::string> mods_of(const PreparedTemplate& t) {
    std::vector<std::string> files;
    for (const ModFile& m : t.record.mods) files.push_back(m.file);
    return files;
  }
};

TEST_F(TemplateServicesTest, TheHostsHandlePreparesATemplateAndItsTaskGoesOutAsAHostTask) {
  const auto services = handle(false);
  const fs::path steward = rig.dir.write("cache/steward-client-2.0+1.21.4.jar", "steward 2.0");
  auto first = prepare_client_template(*services, rig.paths.root / "dev", "1.21.4", steward, std::nullopt);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(first->fresh);
  // Without a content manifest the built-in definition, whose set for
  // 1.21.4 starts with Sodium (the only one of its mods served here).
  EXPECT_EQ(first->record.optimized, content::builtin_pack_definition().revision);
  EXPECT_EQ(mods_of(*first), (std::vector<std::string>{"fabric-api.jar", "fabric-language-kotlin.jar", "sodium.jar",
                                                       "steward-client-2.0+1.21.4.jar"}));
  // The arguments are the same as before and the jar hasn't changed, so the recorded template is
  // still current and is reused: fresh is false.
  auto second = prepare_client_template(*services, rig.paths.root / "dev", "1.21.4", steward, std::nullopt);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_FALSE(second->fresh);

  std::lock_guard lock(events_lock);
  std::vector<json> template_tasks;
  for (const HostEvent& e : task_events) {
    ASSERT_EQ(e.name, "task");
    const json data = json::parse(e.data);
    // Preparing may report tasks of other kinds too, so only the template's own are kept. Each
    // entry is one state of a task, not one task, which is why the ids are compared at the end.
    if (data["kind"] == "dev_client_template") template_tasks.push_back(data);
  }
  // back() and front() below need at least one entry.
  ASSERT_FALSE(template_tasks.empty());
  const json& last = template_tasks.back();
  EXPECT_EQ(last["title"], json({{"code", "prepareTestClients"}, {"params", {{"minecraft", "1.21.4"}}}}));
  EXPECT_EQ(last["instanceId"], "dev-clients-1-21-4");
  EXPECT_EQ(last["state"], "done");
  for (const json& t : template_tasks) EXPECT_EQ(t["id"], template_tasks.front()["id"]);  // one task: the reuse ran none
}

TEST_F(TemplateServicesTest, TheSignedManifestsOptimizedSetIsTheOneInEffect) {
  publish_optimized();
  const auto services = handle(true);
  // Checked on the handle before anything is installed, so a manifest that isn't picked up shows
  // here and not as a wrong mod list.
  EXPECT_EQ(services->optimized().revision, content::builtin_pack_definition().revision + 1);
  const fs::path steward = rig.dir.write("cache/steward-client-2.0+1.21.4.jar", "steward 2.0");
  auto prepared = prepare_client_template(*services, rig.paths.root / "dev", "1.21.4", steward, std::nullopt);
  ASSERT_TRUE(prepared) << prepared.error().to_string();
  EXPECT_EQ(prepared->record.optimized, content::builtin_pack_definition().revision + 1);
  // The signed set replaces the built-in one and isn't merged with it: extra.jar is there and
  // sodium.jar is gone, while the two required mods and the Steward jar stay.
  EXPECT_EQ(mods_of(*prepared), (std::vector<std::string>{"extra.jar", "fabric-api.jar", "fabric-language-kotlin.jar",
                                                          "steward-client-2.0+1.21.4.jar"}));
}

TEST(ClientServices, TheManagerHandsItsGameServicesToTheRegistry) {
  TempDir dir;
  auto without = DevManager::open(dir / "a", with_workspaces({}));
  ASSERT_TRUE(without);
  auto refused = clients_unavailable_error((*without)->test_clients());
  ASSERT_FALSE(refused);
  // get gives a null pointer when the error is of another kind, so it is asserted before its code
  // and text are read.
  const auto* area = refused.error().get<core::AreaError>();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->said.code, "dev_clients_unavailable");
  EXPECT_EQ(area->said.english, "Test clients aren't available in this launcher process.");

  // An empty handle is enough, because only the pointer's identity is compared and nothing is
  // called through it.
  auto services = std::make_shared<const TemplateServices>();
  auto with = DevManager::open(dir / "b", with_workspaces(DevServices{.game = services}));
  ASSERT_TRUE(with);
  auto taken = clients_unavailable_error((*with)->test_clients());
  ASSERT_TRUE(taken) << taken.error().to_string();
  EXPECT_EQ(taken->get(), services.get());
  EXPECT_EQ((*with)->game_services().get(), services.get());
}

}  // namespace
}  // namespace varu::dev
