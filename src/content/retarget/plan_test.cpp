#include "content/retarget/plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "content/content/index.h"
#include "content/content/install_fixture_test_support.h"
#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/content/listing.h"
#include "content/modrinth/modrinth_test_support.h"
#include "core/util/hash.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeVersion;
using content::testing::required_project;
using content::testing::serve_versions;

class RetargetPlanTest : public content::testing::CdnInstallTest {
 protected:
  ContentTarget current = icon_cache_dir(core::Paths{dir_.path()}, "i", "1.20.1", game::Loader::Fabric, "0.16.0");
  ContentTarget next = retarget_content_target(current, "1.21", game::Loader::Fabric, "0.16.0");

  fs::path mods() const { return current.game_dir / "mods"; }
  static std::string mod_json(const std::string& id, const std::string& version, const std::string& depends = "") {
    return content::testing::fabric_mod_json(id, version, depends.empty() ? "" : R"(,"depends":)" + depends);
  }
  void jar(const std::string& name, const std::string& json) {
    std::vector<content::testing::ZipEntry> entries;
    if (!json.empty()) entries.push_back({"fabric.mod.json", json});
    entries.push_back({"pad.txt", name});
    content::testing::write_jar(mods() / name, entries);
  }
  FakeVersion version(const std::string& id, const std::string& project, const std::string& json,
                      std::vector<std::string> games = {"1.21"}) {
    FakeVersion v{.id = id, .project = project, .game_versions = std::move(games)};
    v.files = {serve_jar(id, {{"fabric.mod.json", json}})};
    return v;
  }
  // Links the listed files of the index to Modrinth.
  void link(const std::map<std::string, std::tuple<std::string, std::string, std::string>>& links) {
    ASSERT_TRUE(content_list(current, ContentFolder::Mods));
    Index index = load_content_index(content_index_path(current.meta_dir));
    for (const auto& [name, link] : links) {
      IndexEntry& e = index.files.at("mods/" + name);
      e.sha1 = core::sha1_hex(varu::testing::TempDir::read(mods() / name));
      e.modrinth = Identified{.project_id = std::get<0>(link), .version_id = std::get<1>(link),
                              .title = std::get<2>(link), .version_number = "n-" + std::get<1>(link),
                              .version_type = "release", .date_published = "2024-01-01T00:00:00Z"};
    }
    ASSERT_TRUE(write_content_index(index, content_index_path(current.meta_dir)));
  }
};

TEST_F(RetargetPlanTest, EveryKindOfMod) {
  jar("a.jar", mod_json("a", "1.0+mc1.20.1"));
  jar("k.jar", mod_json("k", "2.0"));
  jar("gone.jar", mod_json("gone", "1.0"));
  jar("own.jar", mod_json("own", "3.1+x", R"({"minecraft":">=1.22","fabricloader":">=0.1","other":"*"})"));
  jar("plain.jar", mod_json("plain", "1.0", R"({"minecraft":">=1.x"})"));
  jar("nomod.jar", "");
  jar("off.jar.disabled", mod_json("d", "1.0"));
  jar("packed.jar", mod_json("p", "1.0"));
  jar("m.jar", mod_json("m", "1.0"));
  fs::create_directories(current.meta_dir);
  std::ofstream(current.meta_dir / "managed-mods.json") << R"({"mods":{"m":{"file":"m.jar"}}})";
  link({{"a.jar", {"aaa", "A1", "Alpha"}},
        {"k.jar", {"kkk", "K1", "Keep"}},
        {"gone.jar", {"ggg", "G1", "Gone"}},
        {"off.jar.disabled", {"ddd", "D1", "Dep"}},
        {"packed.jar", {"ppp", "P1", "Packed"}}});

  FakeVersion a2 = version("A2", "aaa", mod_json("a", "2.0"));
  a2.dependencies = {required_project("ddd")};
  serve_versions(fake_, "aaa", {a2});
  serve_versions(fake_, "kkk", {version("K1", "kkk", mod_json("k", "2.0"), {"1.20.1", "1.21"})});
  serve_versions(fake_, "ggg", {version("G1", "ggg", mod_json("gone", "1.0"), {"1.20.1"})});
  serve_versions(fake_, "ddd", {version("D1", "ddd", mod_json("d", "1.0"), {"1.20.1", "1.21"})});

  auto plan = content_retarget_plan(current, next, services, {"ppp"}, false);
  ASSERT_TRUE(plan) << plan.error().to_string();
  ASSERT_EQ(plan->changes.size(), 1u);
  EXPECT_EQ(plan->changes[0].version_id, "A2");
  EXPECT_EQ(plan->changes[0].from, "1.0");
  EXPECT_FALSE(plan->changes[0].dependency);
  EXPECT_EQ(plan->kept, (std::vector<std::string>{"Keep"}));
  EXPECT_EQ(plan->turned_on, (std::vector<FileRef>{{"off.jar.disabled", "Dep"}}));
  EXPECT_EQ(plan->left_off, 0u);
  EXPECT_EQ(plan->unchecked, (std::vector<FileRef>{{"plain.jar", "plain.jar"}}));
  ASSERT_EQ(plan->turned_off.size(), 3u);
  EXPECT_EQ(plan->turned_off[0].file, "nomod.jar");
  EXPECT_EQ(why_code(plan->turned_off[0].why), "notMadeFor");
  EXPECT_EQ(plan->turned_off[1].file, "own.jar");
  const auto* needs = std::get_if<why::Needs>(&plan->turned_off[1].why.value);
  ASSERT_NE(needs, nullptr);
  EXPECT_EQ(needs->dependency, "Minecraft");
  EXPECT_EQ(needs->found, "1.21");
  EXPECT_EQ(needs->mod.version, "3.1");
  EXPECT_EQ(plan->turned_off[2].file, "gone.jar");
  EXPECT_EQ(plan->turned_off[2].title, "Gone");
  EXPECT_EQ(why_code(plan->turned_off[2].why), "noVersion");

  const auto json = retarget_plan_json(*plan);
  EXPECT_EQ(json["loaderVersion"], "0.16.0");
  EXPECT_TRUE(json["pack"].get<bool>());
  EXPECT_FALSE(json.contains("leavesPack"));
  EXPECT_EQ(json["turnedOn"][0]["file"], "off.jar.disabled");
  const std::string text = json.dump();
  EXPECT_EQ(text.find("m.jar"), std::string::npos);  // managed mods are in no list
  EXPECT_EQ(text.find("packed.jar"), std::string::npos);
}

TEST_F(RetargetPlanTest, ToVanillaEveryModIsTurnedOff) {
  jar("a.jar", mod_json("a", "1.0"));
  jar("b.jar.disabled", mod_json("b", "1.0"));
  link({{"a.jar", {"aaa", "A1", "Alpha"}}});
  const ContentTarget vanilla = retarget_content_target(current, "1.21", game::Loader::Vanilla, std::nullopt);
  auto plan = content_retarget_plan(current, vanilla, services, {}, true);
  ASSERT_TRUE(plan) << plan.error().to_string();
  ASSERT_EQ(plan->turned_off.size(), 1u);
  EXPECT_EQ(why_code(plan->turned_off[0].why), "noLoader");
  EXPECT_TRUE(plan->changes.empty());
  EXPECT_EQ(plan->left_off, 1u);
  EXPECT_EQ(fake_.count("/v2/project/aaa/version"), 0u);
  const auto json = retarget_plan_json(*plan);
  EXPECT_TRUE(json["loaderVersion"].is_null());
  EXPECT_FALSE(json.contains("turnedOn"));
  EXPECT_TRUE(json["leavesPack"].get<bool>());
}

TEST(DeclaredForRetarget, CutBeforePlus) {
  EXPECT_EQ(declared_for_retarget({{"a", "1.2.3+mc1.20.1"}}), "1.2.3");
  EXPECT_EQ(declared_for_retarget({{"a", "1.2.3"}}), "1.2.3");
  EXPECT_EQ(declared_for_retarget({{"a", "+x"}}), std::nullopt);
  EXPECT_EQ(declared_for_retarget({{"a", std::nullopt}}), std::nullopt);
  EXPECT_EQ(declared_for_retarget({}), std::nullopt);
}

}  // namespace
}  // namespace varu::content
