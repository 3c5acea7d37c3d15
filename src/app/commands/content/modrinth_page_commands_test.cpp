#include "app/commands/content/modrinth_page_commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/commands/dispatch_test_support.h"
#include "content/modrinth/client.h"
#include "tests/support/fake_modrinth.h"

namespace varu::app {
namespace {

using varu::testing::FakeModrinth;

class ModrinthPages : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    auto client = content::modrinth_client_with_base(core::shared_http_client(), modrinth.v2(), "https://modrinth.test");
    ASSERT_TRUE(client);
    client_ = *client;
    app.state().manage(client_);
  }

  // The facets of the one search request sent so far.
  std::string sent_facets() {
    const auto sent = modrinth.requests("/v2/search");
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? "" : FakeModrinth::query_value(sent.back().target, "facets");
  }

  FakeModrinth modrinth;
  std::shared_ptr<content::ModrinthClient> client_;
};

constexpr const char* kSearchAnswer = R"({"hits":[
  {"project_id":"AA","slug":"both","project_type":"mod","all_project_types":["mod","datapack"],"title":"Both",
   "author":"jelly","description":"d","categories":["fabric","utility","quilt"],"display_categories":[],
   "versions":["1.21"],"icon_url":"  ","downloads":10,"follows":2,"date_modified":"2024-01-01T00:00:00Z"}],
  "offset":0,"limit":7,"total_hits":31})";

TEST_F(ModrinthPages, SearchSendsTheFormAndAnswersThePage) {
  modrinth.search(kSearchAnswer);
  auto r = call("modrinth_search", {{"query", {{"projectType", "datapack"}, {"limit", 500}}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text,
            R"({"hits":[{"id":"AA","slug":"both","projectType":"datapack","title":"Both","description":"d",)"
            R"("author":"jelly","downloads":10,"follows":2,"categories":["utility"],"gameVersions":["1.21"],)"
            R"("loaders":["fabric","quilt"],"dateModified":"2024-01-01T00:00:00Z"}],"total":31,"offset":0,"limit":7})");
  const auto sent = modrinth.requests("/v2/search");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(FakeModrinth::query_value(sent[0].target, "query"), "");
  EXPECT_EQ(FakeModrinth::query_value(sent[0].target, "facets"), R"([["project_type:datapack"]])");
  EXPECT_EQ(FakeModrinth::query_value(sent[0].target, "index"), "relevance");
  EXPECT_EQ(FakeModrinth::query_value(sent[0].target, "limit"), "100");

  // The same query again within the cache's minute asks nothing.
  ASSERT_TRUE(call("modrinth_search", {{"query", {{"projectType", "datapack"}, {"limit", 500}}}}).ok);
  EXPECT_EQ(modrinth.count("/v2/search"), 1u);
}

TEST_F(ModrinthPages, SearchFacetsByProjectTypeAndLoader) {
  struct Case {
    nlohmann::json query;
    std::string facets;
  };
  const std::vector<Case> cases = {
      {{{"projectType", "shader"}}, R"([["project_type:shader"],["categories:iris","categories:optifine","categories:vanilla"]])"},
      {{{"projectType", "shader"}, {"loader", "vanilla"}}, R"([["project_type:shader"],["categories:vanilla"]])"},
      {{{"projectType", "mod"}, {"loader", "quilt"}}, R"([["project_type:mod"],["categories:quilt","categories:fabric"]])"},
      {{{"projectType", "mod"}, {"loader", "neoforge"}, {"gameVersion", "1.20.1 "}},
       R"([["project_type:mod"],["categories:neoforge","categories:forge"],["versions:1.20.1"]])"},
      {{{"projectType", "modpack"}, {"loader", "neoforge"}, {"gameVersion", "1.20.1"}},
       R"([["project_type:modpack"],["categories:neoforge"],["versions:1.20.1"]])"},
      {{{"projectType", "resourcepack"}, {"loader", "fabric"}, {"openSource", false}}, R"([["project_type:resourcepack"]])"},
      {{{"projectType", "mod"}, {"categories", {" ", "magic"}}, {"gameVersion", "1.21 Pre-Release 1"}, {"openSource", true}},
       R"([["project_type:mod"],["versions:1.21-pre1"],["categories:magic"],["open_source:true"]])"},
      {{{"projectType", "mod"}, {"gameVersion", nullptr}, {"loader", nullptr}, {"categories", nullptr},
        {"environment", nullptr}, {"openSource", nullptr}},
       R"([["project_type:mod"]])"},
  };
  modrinth.search(R"({"hits":[],"offset":0,"limit":20,"total_hits":0})");
  for (const auto& c : cases) {
    modrinth.server().clear_requests();
    auto r = call("modrinth_search", {{"query", c.query}});
    ASSERT_TRUE(r.ok) << c.query.dump() << ": " << r.text;
    EXPECT_EQ(sent_facets(), c.facets) << c.query.dump();
  }
}

TEST_F(ModrinthPages, SearchRefusesBadFormsBeforeAnyRequest) {
  const std::vector<nlohmann::json> refused = {
      nlohmann::json::object(),
      {{"projectType", "plugin"}},
      {{"projectType", "mod"}, {"sort", nullptr}},
      {{"projectType", "mod"}, {"sort", "name"}},
      {{"projectType", "mod"}, {"query", nullptr}},
      {{"projectType", "mod"}, {"offset", nullptr}},
      {{"projectType", "mod"}, {"offset", -1}},
      {{"projectType", "mod"}, {"limit", 4294967296LL}},
      {{"projectType", "mod"}, {"openSource", "yes"}},
      {{"projectType", "mod"}, {"loader", "Forge"}},
  };
  for (const auto& q : refused) {
    auto r = call("modrinth_search", {{"query", q}});
    ASSERT_FALSE(r.ok) << q.dump();
    ASSERT_TRUE(r.value.is_string()) << r.text;
    EXPECT_TRUE(r.value.get<std::string>().starts_with("invalid args `query` for command `modrinth_search`: "))
        << r.text;
  }
  auto missing = call("modrinth_search");
  EXPECT_EQ(missing.value, "command modrinth_search missing required key query");
  EXPECT_EQ(modrinth.total_requests(), 0u);
}

TEST_F(ModrinthPages, SearchFailuresAreCommandErrors) {
  modrinth.route("/v2/search", {{.status = 400, .body = R"({"error":"bad","description":"no"})"}});
  auto r = call("modrinth_search", {{"query", {{"projectType", "mod"}}}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.code(), "modrinth_bad_request");
  EXPECT_EQ(r.value["message"], "Modrinth didn't accept the request.");
}

constexpr const char* kProject = R"({"id":"AAAA","slug":"sodium","project_type":"mod","title":"Sodium",
  "loaders":["datapack"],"categories":["a","b"],"additional_categories":["b","c"]})";

TEST_F(ModrinthPages, ProjectWithItsOwnerBySlugThenById) {
  modrinth.add_project("AAAA", "sodium", kProject);
  modrinth.members("AAAA", R"([{"user":{"username":"helper"},"role":"Member","ordering":0},
                               {"user":{"username":"jelly"},"role":"Owner","ordering":2}])");
  auto r = call("modrinth_project", {{"idOrSlug", "sodium"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["id"], "AAAA");
  EXPECT_EQ(r.value["projectType"], "datapack");
  EXPECT_EQ(r.value["categories"], nlohmann::json({"a", "b", "c"}));
  EXPECT_EQ(r.value["author"], "jelly");
  EXPECT_EQ(r.value["authorUrl"], "https://modrinth.test/user/jelly");

  const auto sent = modrinth.total_requests();
  auto again = call("modrinth_project", {{"idOrSlug", "AAAA"}});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.text, r.text);
  EXPECT_EQ(modrinth.total_requests(), sent);
}

TEST_F(ModrinthPages, ProjectWithoutAnOwnerStillAnswers) {
  modrinth.add_project("AAAA", "sodium", kProject);
  modrinth.members("AAAA", "[]");
  auto r = call("modrinth_project", {{"idOrSlug", "AAAA"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["title"], "Sodium");
  EXPECT_FALSE(r.value.contains("author"));
  EXPECT_FALSE(r.value.contains("authorUrl"));
}

TEST_F(ModrinthPages, UnknownProjectIsNotFoundWithoutAnAuthorRequest) {
  auto r = call("modrinth_project", {{"idOrSlug", "nope"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.code(), "not_found");
  EXPECT_EQ(r.value["message"], "The Modrinth project \"nope\" wasn't found.");
  EXPECT_EQ(modrinth.total_requests(), 1u);
  EXPECT_FALSE(call("modrinth_project").ok);
}

std::string project_of(std::string_view type, std::string_view loaders) {
  return fmt::format(R"({{"id":"PP","slug":"thing","project_type":"{}","loaders":{}}})", type, loaders);
}

TEST_F(ModrinthPages, VersionListFilterIsChosenByProjectType) {
  struct Case {
    std::string project;
    nlohmann::json args;
    std::string loaders;   // the `loaders` parameter sent, "" when none
    std::string versions;  // likewise `game_versions`
  };
  const std::vector<Case> cases = {
      {project_of("mod", R"(["fabric"])"), {{"loader", "quilt"}}, R"(["quilt","fabric"])", ""},
      {project_of("mod", R"(["fabric"])"), {{"loader", "vanilla"}}, "", ""},
      {project_of("mod", R"(["fabric"])"), {{"loader", nullptr}, {"gameVersion", nullptr}}, "", ""},
      {project_of("mod", R"(["neoforge"])"), {{"loader", "neoforge"}, {"gameVersion", "1.20.1"}},
       R"(["neoforge","forge"])", R"(["1.20.1"])"},
      {project_of("mod", R"(["neoforge"])"), {{"loader", "neoforge"}, {"gameVersion", "1.20.2"}}, R"(["neoforge"])",
       R"(["1.20.2"])"},
      {project_of("mod", R"(["datapack"])"), {{"loader", "fabric"}}, "", ""},
      {project_of("plugin", R"(["fabric"])"), {{"loader", "fabric"}}, R"(["fabric"])", ""},
      {project_of("shader", R"(["iris"])"), {{"loader", "fabric"}}, "", ""},
      {project_of("resourcepack", "[]"), {{"loader", "fabric"}}, "", ""},
      {project_of("datapack", "[]"), {{"loader", "fabric"}}, "", ""},
      {project_of("modpack", R"(["neoforge"])"), {{"loader", "neoforge"}, {"gameVersion", "1.20.1"}}, R"(["neoforge"])",
       R"(["1.20.1"])"},
      {project_of("mod", "[]"), {{"gameVersion", "1.21 Pre-Release 1"}}, "", R"(["1.21-pre1"])"},
      {project_of("mod", "[]"), {{"gameVersion", "1.21 "}}, "", R"(["1.21-"])"},
  };
  for (const auto& c : cases) {
    content::modrinth_cache_reset(*client_);
    modrinth.server().clear_requests();
    modrinth.add_project("PP", "thing", c.project);
    modrinth.project_versions("PP", "[]");
    auto args = c.args;
    args["projectId"] = "thing";
    auto r = call("modrinth_versions", args);
    ASSERT_TRUE(r.ok) << args.dump() << ": " << r.text;
    EXPECT_EQ(r.text, "[]");
    const auto sent = modrinth.requests("/v2/project/PP/version");
    ASSERT_EQ(sent.size(), 1u) << args.dump();
    EXPECT_EQ(FakeModrinth::query_value(sent[0].target, "include_changelog"), "false");
    EXPECT_EQ(FakeModrinth::query_value(sent[0].target, "loaders"), c.loaders) << c.project << args.dump();
    EXPECT_EQ(FakeModrinth::query_value(sent[0].target, "game_versions"), c.versions) << args.dump();
  }
}

constexpr const char* kVersion = R"({"id":"V1","project_id":"PP","name":"One","version_number":"1.0",
  "version_type":"snapshot","game_versions":["1.21"],"loaders":["fabric"],"date_published":"2024-01-01T00:00:00Z",
  "downloads":3,"files":[{"filename":"a.jar","url":"https://cdn/a.jar","size":1,"primary":false,"hashes":{}},
  {"filename":"b.jar","url":"https://cdn/b.jar","size":2,"primary":false,"hashes":{"sha1":"ab"}}],
  "dependencies":[{"version_id":"V0","dependency_type":"required"},{"project_id":"QQ","dependency_type":"weird"}])";

TEST_F(ModrinthPages, VersionsThenOneVersionWithItsChangelog) {
  modrinth.add_project("PP", "thing", project_of("mod", R"(["fabric"])"));
  modrinth.project_versions("PP", std::string("[") + kVersion + "}]");
  modrinth.add_version("V1", std::string(kVersion) + R"(,"changelog":"Fixed it"})");

  auto list = call("modrinth_versions", {{"projectId", "PP"}});
  ASSERT_TRUE(list.ok) << list.text;
  EXPECT_EQ(list.text,
            R"([{"id":"V1","projectId":"PP","name":"One","versionNumber":"1.0","type":"release",)"
            R"("gameVersions":["1.21"],"loaders":["fabric"],"datePublished":"2024-01-01T00:00:00Z","downloads":3,)"
            R"("files":[{"filename":"a.jar","url":"https://cdn/a.jar","size":1,"primary":true,"sha1":""},)"
            R"({"filename":"b.jar","url":"https://cdn/b.jar","size":2,"primary":false,"sha1":"ab"}],)"
            R"("dependencies":[{"versionId":"V0","kind":"required"}]}])");

  // The listed copy has no changelog: one request, then none.
  auto one = call("modrinth_version", {{"versionId", "V1"}});
  ASSERT_TRUE(one.ok) << one.text;
  EXPECT_EQ(one.value["changelog"], "Fixed it");
  EXPECT_EQ(one.value["files"], list.value[0]["files"]);
  ASSERT_TRUE(call("modrinth_version", {{"versionId", "V1"}}).ok);
  EXPECT_EQ(modrinth.count("/v2/version/V1"), 1u);

  modrinth.add_version("V2", std::string(kVersion).replace(7, 2, "V2") + R"(,"changelog":" \n "})");
  auto blank = call("modrinth_version", {{"versionId", "V2"}});
  ASSERT_TRUE(blank.ok) << blank.text;
  EXPECT_EQ(blank.value["id"], "V2");
  EXPECT_FALSE(blank.value.contains("changelog"));
}

TEST_F(ModrinthPages, VersionFailures) {
  auto unknown = call("modrinth_versions", {{"projectId", "nope"}});
  EXPECT_EQ(unknown.code(), "not_found");
  EXPECT_EQ(unknown.value["message"], "The Modrinth project \"nope\" wasn't found.");
  EXPECT_EQ(modrinth.total_requests(), 1u);

  auto bad_loader = call("modrinth_versions", {{"projectId", "PP"}, {"loader", "Fabric"}});
  ASSERT_TRUE(bad_loader.value.is_string()) << bad_loader.text;
  EXPECT_TRUE(bad_loader.value.get<std::string>().starts_with("invalid args `loader` for command `modrinth_versions`"));
  EXPECT_TRUE(call("modrinth_versions", {{"projectId", "PP"}, {"gameVersion", 5}}).value.is_string());

  auto version = call("modrinth_version", {{"versionId", "gone"}});
  EXPECT_EQ(version.code(), "not_found");
  EXPECT_EQ(version.value["message"], "The Modrinth version \"gone\" wasn't found.");
  EXPECT_TRUE(call("modrinth_version", {{"versionId", 7}}).value.is_string());
}

}  // namespace
}  // namespace varu::app
