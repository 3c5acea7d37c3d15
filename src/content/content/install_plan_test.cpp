/*
 * Checks the fit rules on their own and then whole install plans. The InstallFit tests call the
 * functions directly with hand-made loader lists and parsed versions; the InstallPlanTest cases
 * serve versions from a fake Modrinth, run install_plan through a client and compare entries, kept
 * projects and errors. Some also read the fake's recorded requests to show which lookups a plan
 * makes. The cases rely on FakeVersion's defaults: with only an id and project set, a version can
 * be installed on Fabric 1.20.1.
 */
#include "content/content/install_plan.h"

#include <gtest/gtest.h>

#include "content/content/install_test_support.h"
#include "content/modrinth/modrinth_test_support.h"
#include "core/command_error.h"
#include "tests/support/log_capture.h"

namespace varu::content {
namespace {

using game::Loader;
using varu::testing::FakeModrinth;
using content::testing::FakeVersion;
using content::testing::required_project;
using content::testing::serve_versions;

const InstallTarget kFabric{"1.20.1", Loader::Fabric};

// Goes through the Modrinth parser, so the ranking is tested on records as the parser builds them.
Version version_of(const FakeVersion& v) {
  return *parse_modrinth_version(v.json(), "test");
}

TEST(InstallFit, LoaderFitsAndLoaderSets) {
  struct Case {
    InstallTarget target;
    std::vector<std::string> loaders;
    LoaderFit want;
  };
  // The two NeoForge rows mark a border: "forge" is accepted on 1.20.1 and no longer on 1.20.2.
  // The row with "minecraft" before "datapack" shows that the order of the table decides, not that
  // of the version's list. In the last row vanilla doesn't accept "fabric", which leaves "vanilla"
  // to decide.
  const Case cases[] = {
      {kFabric, {"fabric"}, LoaderFit::ModLoader},
      {{"1.20.1", Loader::Quilt}, {"fabric"}, LoaderFit::ModLoader},
      {{"1.20.1", Loader::NeoForge}, {"forge"}, LoaderFit::ModLoader},
      {{"1.20.2", Loader::NeoForge}, {"forge"}, LoaderFit::None},
      {kFabric, {"minecraft", "datapack"}, LoaderFit::Datapack},
      {kFabric, {"optifine", "iris"}, LoaderFit::Shader},
      {kFabric, {"canvas"}, LoaderFit::ResourcePack},
      {kFabric, {"forge"}, LoaderFit::None},
      {kFabric, {}, LoaderFit::None},
      {{"1.20.1", Loader::Vanilla}, {"fabric", "vanilla"}, LoaderFit::ResourcePack},
  };
  for (const Case& c : cases) EXPECT_EQ(loader_fit(c.target, c.loaders), c.want) << fmt::format("{}", fmt::join(c.loaders, ","));

  using Sets = std::vector<std::vector<std::string>>;
  const InstallTarget vanilla{"1.20.1", Loader::Vanilla};
  const InstallTarget neo{"1.20.1", Loader::NeoForge};
  // `Sets{}` means no set to try at all, which differs from one empty set, a request without a
  // loader filter.
  EXPECT_EQ(install_loader_sets(kFabric, ContentKind::Modpack), Sets{});
  EXPECT_EQ(install_loader_sets(kFabric, ContentKind::ResourcePack), (Sets{{"minecraft", "vanilla", "canvas"}}));
  EXPECT_EQ(install_loader_sets(kFabric, ContentKind::Shader), (Sets{{"iris", "optifine"}, {"vanilla"}}));
  EXPECT_EQ(install_loader_sets(vanilla, ContentKind::Shader), (Sets{{"vanilla"}}));
  EXPECT_EQ(install_loader_sets(neo, ContentKind::Mod), (Sets{{"neoforge", "forge"}, {"datapack"}}));
  EXPECT_EQ(install_loader_sets(kFabric, ContentKind::Other), (Sets{{"fabric"}, {"datapack"}}));
  // The accepted list is empty for vanilla, so "datapack" must stand alone with no empty set
  // before it.
  EXPECT_EQ(install_loader_sets(vanilla, ContentKind::Datapack), (Sets{{"datapack"}}));
  EXPECT_EQ(install_any_loaders({"1.20.1", Loader::Quilt}),
            (std::vector<std::string>{"quilt", "fabric", "datapack", "minecraft", "iris", "optifine", "vanilla"}));

  EXPECT_EQ(install_target_text(vanilla), "Minecraft 1.20.1");
  EXPECT_EQ(install_target_text(neo), "Minecraft 1.20.1 with NeoForge");
  // The error starts with a "loader" param of its own, to show that it is overwritten while "mod"
  // is left as it was.
  const auto e = with_target_params(core::CoreError::area("x", "X.", {{"loader", "old"}, {"mod", "m"}}), neo);
  EXPECT_EQ(core::error_params(e), (core::Params{{"loader", "neoforge"}, {"mod", "m"}, {"minecraft", "1.20.1"}}));
}

TEST(InstallFit, TheBestVersionByItsOwnKey) {
  const auto pick = [](std::vector<FakeVersion> in) -> std::string {
    std::vector<Version> versions;
    for (const auto& v : in) versions.push_back(version_of(v));
    // `best` points into the local `versions`, so the lambda returns a copy of the id and not the
    // pointer.
    const Version* best = install_loader_check(versions, kFabric);
    return best ? best->id : "none";
  };
  // The type outranks the date: the beta is two months newer and still loses.
  EXPECT_EQ(pick({{.id = "beta-may", .type = "beta", .date = "2024-05-01T00:00:00Z"},
                  {.id = "release-march", .date = "2024-03-01T00:00:00Z"}}),
            "release-march");
  // The dates differ by half a second, so fractions must count. Since "old" comes first, it would
  // win if the two were read as equal.
  EXPECT_EQ(pick({{.id = "old", .date = "2024-03-01T00:00:00Z"}, {.id = "new", .date = "2024-03-01T00:00:00.5+00:00"}}),
            "new");
  // The undated version counts as 0 and stands first, so "dated" wins only if its negated 1971
  // time sorts below that.
  EXPECT_EQ(pick({{.id = "undated", .date = "soon"}, {.id = "dated", .date = "1971-01-01T00:00:00Z"}}), "dated");
  EXPECT_EQ(pick({{.id = "first"}, {.id = "tie"}}), "first");
  // The loader rank comes before the date, so even a datapack from 2030 loses to a mod.
  EXPECT_EQ(pick({{.id = "pack", .loaders = {"datapack"}, .date = "2030-01-01T00:00:00Z"}, {.id = "mod"}}), "mod");
  // Each version fails a different filter: status, files, then game version.
  EXPECT_EQ(pick({{.id = "hidden", .status = "unlisted"},
                  {.id = "empty", .files = nlohmann::json::array()},
                  {.id = "other-game", .game_versions = {"1.19"}}}),
            "none");
  EXPECT_EQ(pick({{.id = "draftless", .status = ""}}), "draftless");
}

// Runs plans against the fake Modrinth that the base fixture provides. A project that no test
// serves acts as unknown to Modrinth.
class InstallPlanTest : public ModrinthTest {
 protected:
  core::Result<InstallPlan> plan(const std::string& project, ContentKind kind = ContentKind::Mod,
                                 const InstallTarget& target = kFabric, const PlanInstalledMap& installed = {},
                                 std::optional<std::string> version = std::nullopt) {
    return install_plan(client(), target, installed, project, version, kind);
  }
  // Writes each entry as its version id with the requiring project in angle brackets, so one
  // comparison covers choice, order and origin. The request itself has empty brackets, as in
  // "A1<>".
  static std::vector<std::string> ids(const InstallPlan& p) {
    std::vector<std::string> out;
    for (const auto& e : p.entries) out.push_back(e.version.id + "<" + e.required_by.value_or("") + ">");
    return out;
  }
};

TEST_F(InstallPlanTest, DependenciesBreadthFirstWithInstalledOnesKept) {
  FakeVersion a{.id = "A1", .project = "A"};
  // The dependency on A itself must be stopped by the root being marked as seen. "B-old" gives
  // only a version id, which leads back to project B, already met through the first dependency.
  a.dependencies = {required_project("B"), required_project("C"), required_project("A"),
                    {{"version_id", "B-old"}, {"dependency_type", "required"}},
                    {{"project_id", "OPT"}, {"dependency_type", "optional"}}};
  // Made for 1.19, so it can't be chosen for the 1.20.1 target although it is first in the list.
  FakeVersion b_old{.id = "B-old", .project = "B", .game_versions = {"1.19"}};
  FakeVersion b{.id = "B2", .project = "B"};
  b.dependencies = {required_project("D")};
  serve_versions(fake_, "A", {a});
  serve_versions(fake_, "B", {b_old, b});
  serve_versions(fake_, "D", {{.id = "D1", .project = "D", .loaders = {"datapack"}}});
  // C is installed and never served, and OPT isn't served either. Following one of them would find
  // no version and refuse the plan, so success shows that neither was looked up.
  const PlanInstalledMap installed{{"C", {.version_id = "C1", .file = "c.jar"}}};
  auto got = plan("A", ContentKind::Mod, kFabric, installed);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(ids(*got), (std::vector<std::string>{"A1<>", "B2<A>", "D1<B>"}));
  EXPECT_EQ(got->kept, std::vector<std::string>{"C"});
  // D has only a datapack version. It is found because a dependency is searched for with more than
  // the mod loaders.
  EXPECT_EQ(got->entries[2].folder, LoaderFit::Datapack);
  // The request's own list asks for the instance's loaders and game version.
  const auto asked = fake_.requests("/v2/project/A/version");
  // One request only: the "fabric" set gave a version, so the "datapack" set was never tried.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(FakeModrinth::query_value(asked[0].target, "loaders"), R"(["fabric"])");
  EXPECT_EQ(FakeModrinth::query_value(asked[0].target, "game_versions"), R"(["1.20.1"])");
  EXPECT_EQ(FakeModrinth::string_array(FakeModrinth::query_value(fake_.requests("/v2/project/B/version")[0].target,
                                                                 "loaders")),
            install_any_loaders(kFabric));
}

TEST_F(InstallPlanTest, ShaderLoaderComesAlongOnModdedInstancesOnly) {
  serve_versions(fake_, "S", {{.id = "S1", .project = "S", .loaders = {"iris"}}});
  serve_versions(fake_, "YL57xq9U", {{.id = "IRIS", .project = "YL57xq9U"}});
  auto fabric = plan("S", ContentKind::Shader);
  ASSERT_TRUE(fabric) << fabric.error().to_string();
  // The shader lists no dependency, so the second entry comes from the walk itself, with S as the
  // project that needs it.
  EXPECT_EQ(ids(*fabric), (std::vector<std::string>{"S1<>", "IRIS<S>"}));
  EXPECT_EQ(fabric->entries[0].folder, LoaderFit::Shader);

  // The installed version is called "old" and is kept all the same: an installed dependency is not
  // updated.
  auto kept = plan("S", ContentKind::Shader, kFabric, {{"YL57xq9U", {.version_id = "old", .file = "iris.jar"}}});
  ASSERT_TRUE(kept);
  EXPECT_EQ(ids(*kept), std::vector<std::string>{"S1<>"});
  EXPECT_EQ(kept->kept, std::vector<std::string>{"YL57xq9U"});

  // A vanilla instance only asks for "vanilla" versions.
  serve_versions(fake_, "S2", {{.id = "S2-iris", .project = "S2", .loaders = {"iris"}},
                               {.id = "S2-vanilla", .project = "S2", .loaders = {"vanilla"}}});
  auto vanilla = plan("S2", ContentKind::Shader, {"1.20.1", Loader::Vanilla});
  ASSERT_TRUE(vanilla);
  EXPECT_EQ(ids(*vanilla), std::vector<std::string>{"S2-vanilla<>"});
  // The folder follows the version's loaders and not the requested kind, so "vanilla" gives a
  // resource pack even for a shader request.
  EXPECT_EQ(vanilla->entries[0].folder, LoaderFit::ResourcePack);
}

TEST_F(InstallPlanTest, AnotherLoadersDependencyIsSkippedAMissingOneRefused) {
  // The skip is logged at debug level, so the capture must let that level through and be in place
  // before the plan runs.
  varu::testing::LogCapture log(dir_, "varu_content::content::install=debug");
  // "forge" alone doesn't fit a Fabric instance, and this is what allows a dependency of this
  // parent to be skipped.
  FakeVersion both{.id = "M1", .project = "M", .loaders = {"fabric", "forge"}};
  both.dependencies = {required_project("FORGEONLY")};
  serve_versions(fake_, "M", {both});
  serve_versions(fake_, "FORGEONLY", {{.id = "F1", .project = "FORGEONLY", .loaders = {"forge"}}});
  auto skipped = plan("M");
  ASSERT_TRUE(skipped) << skipped.error().to_string();
  EXPECT_EQ(ids(*skipped), std::vector<std::string>{"M1<>"});
  EXPECT_EQ(log.count("another loader's dependency: skipped"), 1u);
  EXPECT_EQ(log.count("project=FORGEONLY"), 1u);

  // A Fabric-only parent, or a dependency with Fabric versions for other
  // game versions only, is refused.
  FakeVersion fabric_only{.id = "N1", .project = "N"};
  // The same dependency as before, but each loader of this parent fits, so the second lookup is
  // never made and the plan is refused.
  fabric_only.dependencies = {required_project("FORGEONLY")};
  serve_versions(fake_, "N", {fabric_only});
  // Only N gets a title. The message therefore shows both forms, "Needy" from the record and
  // FORGEONLY as a bare id.
  fake_.add_project("N", "n", R"({"id":"N","slug":"n","title":"Needy"})");
  auto refused = plan("N");
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "content_missing_dependency");
  EXPECT_EQ(core::error_user_message(refused.error()),
            "Needy needs FORGEONLY, which has no version for Minecraft 1.20.1 with Fabric yet.");
  EXPECT_EQ(core::error_params(refused.error()),
            (core::Params{{"mod", "Needy"}, {"dependency", "FORGEONLY"}, {"minecraft", "1.20.1"}, {"loader", "fabric"}}));

  FakeVersion both_old{.id = "M2", .project = "M2", .loaders = {"fabric", "forge"}};
  both_old.dependencies = {required_project("OLDFAB")};
  serve_versions(fake_, "M2", {both_old});
  // The parent has a second loader here, so the lookup without a game version runs. It finds the
  // Fabric version for 1.16.5, which makes the dependency a real need.
  serve_versions(fake_, "OLDFAB", {{.id = "O1", .project = "OLDFAB", .game_versions = {"1.16.5"}}});
  auto old = plan("M2");
  ASSERT_FALSE(old);
  EXPECT_EQ(code_of(old.error()), "content_missing_dependency");
}

TEST_F(InstallPlanTest, ReplacedAndAlreadyInstalledVersions) {
  serve_versions(fake_, "A", {{.id = "A2", .project = "A"}});
  auto replacing = plan("A", ContentKind::Mod, kFabric, {{"A", {.version_id = "A1", .file = "a-1.jar"}}});
  ASSERT_TRUE(replacing);
  // The entry names the installed file of A1, the one A2 takes the place of.
  EXPECT_EQ(replacing->entries.at(0).replaces, "a-1.jar");

  // The first plan has already made requests; clearing them lets the count below cover the second
  // plan alone.
  fake_.server().clear_requests();
  auto same = plan("A", ContentKind::Mod, kFabric, {{"A", {.version_id = "A2", .file = "a-2.jar"}}}, "A2");
  ASSERT_TRUE(same);
  // Comparing with an empty plan also proves that `kept` is empty.
  EXPECT_EQ(*same, InstallPlan{});
  EXPECT_EQ(fake_.total_requests(), 0u);  // the version came from the listing's cache; nothing after it
}

TEST_F(InstallPlanTest, IncompatiblePairsNameThePlannedProjectFirst) {
  fake_.add_project("A", "a", R"({"id":"A","slug":"a","title":"Alpha"})");
  fake_.add_project("X", "x", R"({"id":"X","slug":"x","title":"Xeno"})");
  FakeVersion a{.id = "A2", .project = "A"};
  // The planned version itself declares the conflict here; the installed X has no record against
  // A.
  a.dependencies = {{{"project_id", "X"}, {"dependency_type", "incompatible"}}};
  serve_versions(fake_, "A", {a});
  auto first = plan("A", ContentKind::Mod, kFabric, {{"X", {.version_id = "X1", .file = "x.jar"}}});
  ASSERT_FALSE(first);
  EXPECT_EQ(code_of(first.error()), "content_incompatible");
  EXPECT_EQ(core::error_user_message(first.error()), "Alpha doesn't work together with Xeno.");
  EXPECT_EQ(core::error_params(first.error()), (core::Params{{"mod", "Alpha"}, {"other", "Xeno"}}));

  // An installed mod's own record names the planned one; a record that names
  // another version only, or the file being replaced, takes no part.
  serve_versions(fake_, "B", {{.id = "B2", .project = "B"}});
  // One record names the project and so hits any planned version of B; the other names only
  // version B1 and hits nothing else.
  const Dependency against_b{.project_id = "B", .dependency_type = "incompatible"};
  const Dependency against_b1{.version_id = "B1", .dependency_type = "incompatible"};
  auto second = plan("B", ContentKind::Mod, kFabric, {{"X", {.version_id = "X1", .incompatible = {against_b}, .file = "x.jar"}}});
  ASSERT_FALSE(second);
  // The conflict is declared by X, yet B comes first because it is the planned one. B has no
  // project record, so its id stands in for the title.
  EXPECT_EQ(core::error_params(second.error()), (core::Params{{"mod", "B"}, {"other", "Xeno"}}));
  // The plan contains B2, so a record against B1 alone finds no match.
  EXPECT_TRUE(plan("B", ContentKind::Mod, kFabric, {{"X", {.version_id = "X1", .incompatible = {against_b1}, .file = "x.jar"}}}));
  // The installed B1 is being replaced, so its own records are left out. Otherwise its entry
  // against project B would hit the planned B2.
  EXPECT_TRUE(plan("B", ContentKind::Mod, kFabric, {{"B", {.version_id = "B1", .incompatible = {against_b}, .file = "b.jar"}}}));
}

TEST_F(InstallPlanTest, RefusalsAndNamedVersions) {
  auto modpack = plan("P", ContentKind::Modpack);
  ASSERT_FALSE(modpack);
  EXPECT_EQ(code_of(modpack.error()), "content_is_modpack");
  // The refusal comes before any lookup, so nothing may have been requested.
  EXPECT_EQ(fake_.total_requests(), 0u);

  // Only versions without files (or for other loaders) on a Quilt instance.
  serve_versions(fake_, "Q", {{.id = "Q1", .project = "Q", .files = nlohmann::json::array()},
                              {.id = "Q2", .project = "Q", .loaders = {"forge"}}});
  const InstallTarget quilt{"1.20.1", Loader::Quilt};
  // Q1 drops out for having no file and Q2 because Quilt doesn't accept "forge", so no loader set
  // has a version.
  auto none = plan("Q", ContentKind::Mod, quilt);
  ASSERT_FALSE(none);
  EXPECT_EQ(code_of(none.error()), "content_no_compatible_version");
  EXPECT_EQ(core::error_user_message(none.error()), "Q has no version for Minecraft 1.20.1 with Quilt yet.");
  EXPECT_EQ(core::error_params(none.error()), (core::Params{{"mod", "Q"}, {"minecraft", "1.20.1"}, {"loader", "quilt"}}));

  // A named version is taken as it is, even without files, but its loaders
  // must fit somewhere.
  auto named = plan("Q", ContentKind::Mod, quilt, {}, "Q1");
  ASSERT_TRUE(named);
  EXPECT_EQ(ids(*named), std::vector<std::string>{"Q1<>"});
  // Q2 fails on its loaders, with an error that names them, unlike the one for a project without a
  // fitting version.
  auto forge = plan("Q", ContentKind::Mod, quilt, {}, "Q2");
  ASSERT_FALSE(forge);
  EXPECT_EQ(code_of(forge.error()), "content_unsupported");
  EXPECT_EQ(core::error_params(forge.error()), (core::Params{{"loaders", "forge"}, {"minecraft", "1.20.1"}, {"loader", "quilt"}}));
  auto unknown = plan("Q", ContentKind::Mod, quilt, {}, "NOPE");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(core::error_user_message(unknown.error()), "The Modrinth version \"NOPE\" wasn't found.");

  // A project Modrinth doesn't know has no version at all.
  auto gone = plan("GONE");
  ASSERT_FALSE(gone);
  EXPECT_EQ(code_of(gone.error()), "content_no_compatible_version");
}

}  // namespace
}  // namespace varu::content
