/*
 * Runs the template setup against fake services on loopback and checks what it leaves on disk. The
 * fixture serves the game, the loader and five mod projects before each test. A test then adjusts
 * a setup request or the pack definition, runs the setup to its end through a detached task, and
 * compares the sorted names in the mods folder and the files under .varu. The services point into
 * the fixture's own members, so a change to the definition counts when it is made before the run.
 */
#include "dev/templates/template_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/pack/state.h"
#include "dev/templates/template_test_support.h"
#include "game/instance/instance_config.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

constexpr const char* kInstance = "dev-clients-1-21-4";

// A real game state over a temporary data folder, the fake metadata, Fabric
// meta, Modrinth and its file host on loopback, and a Fabric 1.21.4 template
// instance whose game and loader install from them.
class TemplateSetupTest : public testing::TemplateRigTest {
 protected:
  content::PackDefinition definition{
      .id = "varu-optimized",
      .revision = 2,
      .loader = "fabric",
      .sets = {content::PackSet{.minecraft = {">=1.21"},
                                .mods = {{"sodium", "sodium", "Sodium", ""}, {"dynamic-fps", "dynamic-fps", "Dyn", ""}}}}};
  bool add_template_instance_ = true;

  void SetUp() override {
    content::ModrinthTest::SetUp();
    serve_fabric_game();
    if (add_template_instance_) {
      rig.add_instance(kInstance, "1.21.4", game::InstanceLoader{game::Loader::Fabric, "0.16.10"});
    }
    for (const char* slug : {"fabric-api", "fabric-language-kotlin", "sodium", "dynamic-fps", "extra"}) serve(slug);
  }

  // Holds pointers to the rig's services, the file host's endpoints and the definition, so the
  // result must not outlive the fixture.
  TemplateSetupServices services() {
    return TemplateSetupServices{
        .game = rig.game,
        .install = &rig.services,
        .content = content::InstallServices{client_,
                                            std::make_shared<core::Downloader>(content::testing::quick_downloader()),
                                            &cdn.endpoints},
        .optimized = &definition};
  }

  fs::path mods() const { return game::instance_game_dir(rig.paths, kInstance) / "mods"; }
  fs::path meta() const { return rig.paths.instance_dir(kInstance) / ".varu"; }

  // Writes the Steward jar again at the same path on each call; the tests expect its file name
  // unchanged in the mods folder.
  TemplateSetup setup() {
    return TemplateSetup{.instance_id = kInstance,
                         .minecraft = "1.21.4",
                         .steward_jar = rig.dir.write("cache/steward-client-2.0+1.21.4.jar", "steward")};
  }

  core::Status run(TemplateSetup s) {
    auto task = core::create_detached_task("template");
    return setup_template_instance(services(), task.handle, std::move(s));
  }

  // Directory iteration has no fixed order, so the names are sorted to compare with a literal
  // list. A missing mods folder throws here.
  std::vector<std::string> mod_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mods())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(TemplateSetupTest, EmptyListsInstallTheRequiredModsTheStewardJarAndTheSet) {
  TemplateSetup s = setup();
  s.drop_jars = {"../outside.jar", "a/b.jar"};  // from a damaged record: never followed
  // A real file bearing the name from the drop list; its text, read back at the end, shows that
  // the drop didn't reach it.
  rig.dir.write("instances/outside.jar", "stays");
  // With no mods folder before the run, every name listed afterwards comes from the setup.
  ASSERT_FALSE(fs::exists(mods()));
  auto done = run(std::move(s));
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(mod_files(), (std::vector<std::string>{"fabric-api.jar", "fabric-language-kotlin.jar", "sodium.jar",
                                                   "steward-client-2.0+1.21.4.jar"}));
  auto pack = content::pack_state_read(meta() / "pack.json");
  ASSERT_TRUE(pack) << pack.error().to_string();
  EXPECT_EQ(pack->pack, "varu-optimized");
  EXPECT_TRUE(pack->owned.contains("sodium"));
  // The definition names dynamic-fps beside sodium, yet the setup must neither install it nor
  // record it as owned.
  EXPECT_FALSE(pack->owned.contains("dynamic-fps"));
  EXPECT_EQ(TempDir::read(rig.paths.instances_dir() / "outside.jar"), "stays");
  EXPECT_TRUE(fs::exists(rig.paths.instance_dir(kInstance) / ".varu/install.json"));
}

TEST_F(TemplateSetupTest, DroppedProjectsGoUnlessTheTemplateNeedsThem) {
  ASSERT_TRUE(run(setup()));
  TemplateSetup first = setup();
  // Neither project arrives by a plain setup, so the later drop has two added mods to remove.
  first.add_modrinth = {"dynamic-fps", "extra"};
  ASSERT_TRUE(run(std::move(first)));
  ASSERT_TRUE(fs::exists(mods() / "dynamic-fps.jar"));
  // Same game version, lower Steward version: 1.9 has to give way to 2.0 though no drop list names
  // it.
  rig.dir.write("mods-old/steward-client-1.9+1.21.4.jar", "old");
  fs::copy_file(rig.dir / "mods-old/steward-client-1.9+1.21.4.jar", mods() / "steward-client-1.9+1.21.4.jar");

  TemplateSetup again = setup();
  again.drop_modrinth = {"fabric-api", "sodium", "dynamic-fps", "extra"};
  auto done = run(std::move(again));
  ASSERT_TRUE(done) << done.error().to_string();
  // fabric-api (required) and sodium (in the set) stay; dynamic-fps is never
  // in the set, so it goes like extra; the older Steward jar is replaced.
  EXPECT_EQ(mod_files(), (std::vector<std::string>{"fabric-api.jar", "fabric-language-kotlin.jar", "sodium.jar",
                                                   "steward-client-2.0+1.21.4.jar"}));
}

TEST_F(TemplateSetupTest, NoSetForTheVersionSkipsThePack) {
  // 1.21.4 doesn't satisfy >=1.22, so the only set no longer applies and sodium, which comes from
  // the set alone, is absent too.
  definition.sets[0].minecraft = {">=1.22"};
  ASSERT_TRUE(run(setup()));
  EXPECT_FALSE(fs::exists(meta() / "pack.json"));
  EXPECT_EQ(mod_files(), (std::vector<std::string>{"fabric-api.jar", "fabric-language-kotlin.jar",
                                                   "steward-client-2.0+1.21.4.jar"}));
}

TEST_F(TemplateSetupTest, AFailureHalfWayKeepsWhatWasDone) {
  // Routed after SetUp has served the project, so the second required mod fails while the first
  // still installs.
  fake_.server().route("/v2/project/fabric-language-kotlin", varu::testing::Reply{.status = 500, .body = "down"});
  auto done = run(setup());
  ASSERT_FALSE(done);
  // Asserted first because the next line dereferences the pointer that get returns.
  ASSERT_TRUE(done.error().is<core::NetworkError>()) << done.error().to_string();
  EXPECT_EQ(done.error().get<core::NetworkError>()->status, 500);
  EXPECT_TRUE(fs::exists(mods() / "fabric-api.jar"));  // the step before stays
  EXPECT_FALSE(fs::exists(mods() / "steward-client-2.0+1.21.4.jar"));  // the steps after never ran
  EXPECT_FALSE(fs::exists(meta() / "pack.json"));
}

}  // namespace
}  // namespace varu::dev
