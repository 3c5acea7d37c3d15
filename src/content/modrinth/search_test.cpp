/*
 * Checks the search from form to page: first the facets, request pairs, hit reshaping and form
 * reading as plain function calls, then whole searches against a fake Modrinth service. The Search
 * tests take the client, the fake and a hand-driven clock from ModrinthTest, and count the
 * requests that reached the fake to tell a cached page from a new one. Many expectations are exact
 * texts, so a change to row order, facet order or a default shows up here.
 */
#include "content/modrinth/search.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "content/modrinth/modrinth_test_support.h"
#include "core/json/sample_file_test_support.h"
#include "core/json/writer.h"

namespace varu::content {
namespace {

using namespace std::chrono_literals;
using game::Loader;
using varu::testing::FakeModrinth;
using Groups = std::vector<std::vector<std::string>>;

// The other fields keep their defaults: no filters, sort relevance, offset 0 and limit 20.
SearchQuery query_of(SearchProjectType type) {
  SearchQuery q;
  q.project_type = type;
  return q;
}

// Each case compares the complete list of groups, so an extra group, a missing one or a changed
// order fails it.
TEST(SearchFacets, ByProjectTypeLoaderVersionAndFilters) {
  struct Case {
    const char* name;
    SearchQuery q;
    Groups want;
  };
  auto q = [](SearchProjectType t, std::optional<Loader> loader = {}, std::optional<std::string> version = {}) {
    SearchQuery s = query_of(t);
    s.loader = loader;
    s.game_version = std::move(version);
    return s;
  };
  SearchQuery filters = query_of(SearchProjectType::Mod);
  // A blank, a padded name and a duplicate: the blank vanishes, the padding is trimmed, and
  // "magic" yields two groups.
  filters.categories = {"", " adventure ", "magic", "magic"};
  filters.environment = SearchEnvironment::Client;
  filters.open_source = true;
  SearchQuery server = query_of(SearchProjectType::Datapack);
  server.environment = SearchEnvironment::Server;
  // An explicit false must act like an unset value, so the expected groups hold no open_source
  // text.
  server.open_source = false;
  // The three NeoForge rows belong together. "categories:forge" appears for mods even with a
  // padded version, so the trimmed version must reach the loader lookup. It is missing for
  // modpacks, whose loaders do not depend on the version.
  const Case cases[] = {
      {"mod only", q(SearchProjectType::Mod), {{"project_type:mod"}}},
      {"quilt mods on 1.20.1",
       q(SearchProjectType::Mod, Loader::Quilt, "1.20.1"),
       {{"project_type:mod"}, {"categories:quilt", "categories:fabric"}, {"versions:1.20.1"}}},
      {"neoforge mods on a padded 1.20.1",
       q(SearchProjectType::Mod, Loader::NeoForge, " 1.20.1 "),
       {{"project_type:mod"}, {"categories:neoforge", "categories:forge"}, {"versions:1.20.1"}}},
      {"neoforge modpacks on 1.20.1",
       q(SearchProjectType::Modpack, Loader::NeoForge, "1.20.1"),
       {{"project_type:modpack"}, {"categories:neoforge"}, {"versions:1.20.1"}}},
      {"vanilla mods", q(SearchProjectType::Mod, Loader::Vanilla), {{"project_type:mod"}}},
      {"shaders for fabric",
       q(SearchProjectType::Shader, Loader::Fabric),
       {{"project_type:shader"}, {"categories:iris", "categories:optifine", "categories:vanilla"}}},
      {"shaders, no loader",
       q(SearchProjectType::Shader),
       {{"project_type:shader"}, {"categories:iris", "categories:optifine", "categories:vanilla"}}},
      {"shaders for vanilla",
       q(SearchProjectType::Shader, Loader::Vanilla),
       {{"project_type:shader"}, {"categories:vanilla"}}},
      {"resource packs for forge", q(SearchProjectType::ResourcePack, Loader::Forge), {{"project_type:resourcepack"}}},
      {"a pre-release",
       q(SearchProjectType::ResourcePack, {}, "1.21 Pre-Release 3"),
       {{"project_type:resourcepack"}, {"versions:1.21-pre3"}}},
      {"a blank version", q(SearchProjectType::Mod, {}, "   "), {{"project_type:mod"}}},
      {"categories, client side, open source",
       filters,
       {{"project_type:mod"},
        {"categories:adventure"},
        {"categories:magic"},
        {"categories:magic"},
        {"client_side:required", "client_side:optional"},
        {"server_side:optional", "server_side:unsupported"},
        {"open_source:true"}}},
      {"server side, open source false",
       server,
       {{"project_type:datapack"},
        {"server_side:required", "server_side:optional"},
        {"client_side:optional", "client_side:unsupported"}}},
  };
  // The case name is printed on failure, since the groups alone don't say which row they came
  // from.
  for (const auto& c : cases) EXPECT_EQ(modrinth_search_facets(c.q), c.want) << c.name;
}

// Covers the edges of the pairs: a query left out when blank, and limits below and above the
// allowed range.
TEST(SearchParams, QueryTrimmedLimitBoundedFacetsCompact) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  SearchQuery q = query_of(SearchProjectType::Mod);
  // The empty query adds no pair, so facets comes first and there are four pairs instead of five.
  EXPECT_EQ(modrinth_search_params(q), (Pairs{{"facets", R"([["project_type:mod"]])"},
                                             {"index", "relevance"},
                                             {"offset", "0"},
                                             {"limit", "20"}}));
  q.query = "  sodium \t";
  q.sort = SearchSort::Updated;
  q.offset = 5000;
  q.limit = 0;
  // The query text is back, so each later pair moves up by one: index is now at 2, offset at 3 and
  // limit at 4.
  auto p = modrinth_search_params(q);
  EXPECT_EQ(p[0], (std::pair<std::string, std::string>{"query", "sodium"}));
  EXPECT_EQ(p[2].second, "updated");
  EXPECT_EQ(p[3].second, "5000");
  // The limit of 0 set above is raised to 1, while the large offset passes through as it is.
  EXPECT_EQ(p[4].second, "1");
  // 101 is the first value over the bound. 4000000000 does not fit a signed 32-bit integer, so a
  // clamp through `int` would see a negative number and give 1 instead of 100.
  for (std::uint32_t limit : {101u, 4000000000u}) {
    q.limit = limit;
    EXPECT_EQ(modrinth_search_params(q).back().second, "100");
  }
  // A query of spaces alone must act like an empty one, which puts facets first again.
  q.query = "   ";
  EXPECT_EQ(modrinth_search_params(q)[0].first, "facets");
}

// Two markers in one name are both replaced, because each has its own surrounding spaces. The
// padded " 1.21 " gives "-1.21-": this function does not trim, so its caller has to.
TEST(SearchParams, GameVersionInModrinthsForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.20.1", "1.20.1"},
      {"1.21 Pre-Release 3", "1.21-pre3"},
      {"1.14 Pre-Release 1 Pre-Release 2", "1.14-pre1-pre2"},
      {"3D Shareware v1.34", "3D-Shareware-v1.34"},
      {" 1.21 ", "-1.21-"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(modrinth_game_version(in), out) << in;
}

TEST(SearchHits, KindCategoriesLoadersAndBlankImages) {
  SearchHit hit;
  hit.project_type = "modpack";
  hit.categories = {"fabric", "adventure", "quilt"};
  // all_project_types is empty here, so the hit's own "modpack" overrides the requested Mod.
  // Without display categories, the single list supplies both the categories and the loaders.
  auto v = search_hit_view(hit, SearchProjectType::Mod);
  EXPECT_EQ(v.project_type, SearchProjectType::Modpack);
  EXPECT_EQ(v.categories, (std::vector<std::string>{"adventure"}));
  EXPECT_EQ(v.loaders, (std::vector<std::string>{"fabric", "quilt"}));

  // "quilt" is missing from the display list yet still expected among the loaders, which shows
  // that those come from `categories`. The repeated "adventure" is kept.
  hit.display_categories = {"adventure", "fabric", "adventure"};
  // project_type still says "modpack", but the list now holds "mod", so the requested type wins.
  hit.all_project_types = {"mod", "modpack"};
  hit.icon_url = " ";
  hit.featured_gallery = "https://img";
  v = search_hit_view(hit, SearchProjectType::Mod);
  EXPECT_EQ(v.project_type, SearchProjectType::Mod);
  EXPECT_EQ(v.categories, (std::vector<std::string>{"adventure", "adventure"}));
  EXPECT_EQ(v.loaders, (std::vector<std::string>{"fabric", "quilt"}));
  EXPECT_FALSE(v.icon_url);
  EXPECT_EQ(v.featured_image_url, "https://img");

  // With the list empty again and "plugin" matching no search type, the view falls back to the
  // requested Shader.
  hit.all_project_types.clear();
  hit.project_type = "plugin";
  EXPECT_EQ(search_hit_view(hit, SearchProjectType::Shader).project_type, SearchProjectType::Shader);
}

TEST(SearchQueryForm, ReadFromTheFrontEnd) {
  // Reads through the same path as a full JSON document, so syntax errors and field errors both
  // surface as a failed result.
  auto read = [](std::string_view text) { return core::json::read_document(text, "q", read_search_query); };
  // Holds a null for an optional field and an unknown key "x"; neither may fail the read.
  auto q = read(R"({"projectType":"shader","loader":"fabric","gameVersion":null,"sort":"downloads","limit":5,"x":1})");
  ASSERT_TRUE(q) << q.error().to_string();
  EXPECT_EQ(q->project_type, SearchProjectType::Shader);
  EXPECT_EQ(q->loader, Loader::Fabric);
  EXPECT_FALSE(q->game_version);
  EXPECT_EQ(q->sort, SearchSort::Downloads);
  EXPECT_EQ(q->limit, 5u);
  // The form has no offset, so the default must survive the read.
  EXPECT_EQ(q->offset, 0u);

  auto missing = read(R"({"query":"x"})");
  ASSERT_FALSE(missing);
  // The message must name the front end's key, projectType, and not the C++ member.
  EXPECT_NE(missing.error().to_string().find("missing field `projectType`"), std::string::npos);
  // Neither name is in its table: "plugin" is no search type, and loader names match by exact
  // case, so "Forge" is refused where "forge" would do.
  EXPECT_FALSE(read(R"({"projectType":"plugin"})"));
  EXPECT_FALSE(read(R"({"projectType":"mod","loader":"Forge"})"));
}

// Adds nothing to ModrinthTest; it gives these tests a suite name of their own.
class Search : public ModrinthTest {};

// The limit of 10 differs from a query's default of 20, so a test can tell the answered value from
// the requested one. There are no display categories or featured gallery, so the fallback and the
// absent image are covered too.
constexpr const char* kAnswer = R"({
  "hits": [{"project_id": "AA", "slug": "sodium", "project_type": "mod", "title": "Sodium", "author": "jelly",
            "description": "fast", "categories": ["fabric", "optimization"], "versions": ["1.21"],
            "icon_url": "https://icon", "color": 123, "downloads": 10, "follows": 2,
            "date_modified": "2024-01-01T00:00:00Z", "gallery": [], "latest_version": "1.21"}],
  "offset": 0, "limit": 10, "total_hits": 1
})";

TEST_F(Search, HostileTextReachesTheServiceAsTyped) {
  fake_.search(kAnswer);
  SearchQuery q = query_of(SearchProjectType::Mod);
  // Inner characters such as &, #, % and + have a meaning in a URL, so each must be encoded to
  // arrive as typed. The outer spaces are trimmed before sending.
  q.query = "  \"quoted\" [x] & #frag % + é ";
  q.categories = {"a&b"};
  q.game_version = "1.21 Pre-Release 1";
  auto page = modrinth_search(client(), q);
  ASSERT_TRUE(page) << page.error().to_string();
  const auto sent = fake_.requests("/v2/search");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(FakeModrinth::query_value(sent[0].target, "query"), "\"quoted\" [x] & #frag % + é");
  // The groups come in the order they are built: type, version, category. The & inside "a&b" must
  // not split the facets pair in two.
  EXPECT_EQ(FakeModrinth::query_value(sent[0].target, "facets"),
            R"([["project_type:mod"],["versions:1.21-pre1"],["categories:a&b"]])");
  // A raw # would start a fragment, cutting off whatever follows it in the query string.
  EXPECT_EQ(sent[0].target.find('#'), std::string::npos);
  EXPECT_EQ(sent[0].target.find('"'), std::string::npos);
}

// One query is sent, repeated, padded and then repeated after a minute; the running count shows
// which calls reached the fake.
TEST_F(Search, PagesAreCachedForAMinuteAsCopies) {
  fake_.search(kAnswer);
  SearchQuery q = query_of(SearchProjectType::Mod);
  q.query = "sodium";
  auto page = modrinth_search(client(), q);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->hits.size(), 1u);
  EXPECT_EQ(page->limit, 10u);  // as Modrinth answered
  page->hits.clear();           // the caller's own copy
  auto again = modrinth_search(client(), q);
  ASSERT_TRUE(again);
  // The hits were cleared in the caller's page, so finding one here shows that the cached page was
  // left untouched.
  EXPECT_EQ(again->hits.size(), 1u);
  EXPECT_EQ(fake_.count("/v2/search"), 1u);

  SearchQuery padded = q;
  padded.query = " sodium ";  // another key, the same request
  ASSERT_TRUE(modrinth_search(client(), padded));
  EXPECT_EQ(fake_.count("/v2/search"), 2u);
  // The trim happens while the pairs are built, after the key is made, so the two targets are
  // equal although the keys differ.
  EXPECT_EQ(fake_.requests("/v2/search")[0].target, fake_.requests("/v2/search")[1].target);

  // Exactly the time to live: an entry is served just while its age is below it, so at 60 s the
  // page has expired and a third request goes out.
  clock_->advance(60s);
  ASSERT_TRUE(modrinth_search(client(), q));
  EXPECT_EQ(fake_.count("/v2/search"), 3u);
  // Sort, offset and limit are written even at their defaults, while the unset filters leave no
  // trace.
  EXPECT_EQ(search_cache_key(q),
            R"({"query":"sodium","projectType":"mod","sort":"relevance","offset":0,"limit":20})");
}

// The same query is used throughout, so the order of the steps matters: what one step caches would
// be served to the next.
TEST_F(Search, AnswersThatFailOrAreEmpty) {
  SearchQuery q = query_of(SearchProjectType::Mod);
  fake_.route("/v2/search", {{.status = 404}});
  auto missing = modrinth_search(client(), q);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<core::NotFoundError>()->what, "Modrinth's search");

  // The 404 was not cached, so the same query reaches the fake again and gets this answer.
  fake_.search(R"({"hits": null, "total_hits": 7})");
  auto empty = modrinth_search(client(), q);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->hits.empty());
  EXPECT_EQ(empty->total, 7u);

  // The empty page above was a success and is cached under this key. Without the reset, the bad
  // answers below would never be requested.
  modrinth_cache_reset(client());
  // In turn: null for a plain string, a negative number for an unsigned field, a repeated key, and
  // null for a plain number. A null is accepted for `hits` but not for these.
  for (const char* bad : {R"({"hits": [{"title": null}]})", R"({"hits": [{"color": -1}]})",
                          R"({"hits": [], "hits": []})", R"({"offset": null})"}) {
    // A failed parse stores nothing, so each round sends a new request without another reset.
    fake_.search(bad);
    auto r = modrinth_search(client(), q);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is<core::JsonError>()) << bad;
  }
}

TEST_F(Search, PageJsonAsTheFrontEndReceivesIt) {
  fake_.search(kAnswer);
  auto page = modrinth_search(client(), query_of(SearchProjectType::Mod));
  ASSERT_TRUE(page);
  // "fabric" has moved from the categories to the loaders, and featuredImageUrl is missing because
  // the answer has no featured gallery.
  EXPECT_EQ(*core::json::write_compact(search_page_json(*page), "t"),
            R"({"hits":[{"id":"AA","slug":"sodium","projectType":"mod","title":"Sodium","description":"fast",)"
            R"("author":"jelly","iconUrl":"https://icon","color":123,"downloads":10,"follows":2,)"
            R"("categories":["optimization"],"gameVersions":["1.21"],"loaders":["fabric"],)"
            R"("dateModified":"2024-01-01T00:00:00Z"}],"total":1,"offset":0,"limit":10})");
}

// The page the front end receives, a hit with every optional value and one
// without, held to the committed bytes.
TEST(SearchPageJson, WritesTheCommittedBytes) {
  // The second hit sets just three fields, so its other values show how the defaults and the
  // absent optionals are written.
  const SearchPage page{
      .hits = {SearchHitView{.id = "AA",
                             .slug = "sodium",
                             .project_type = SearchProjectType::ResourcePack,
                             .title = "Sodium",
                             .description = "fast",
                             .author = "jelly",
                             .icon_url = "https://icon",
                             .featured_image_url = "https://gallery",
                             .color = 123,
                             .downloads = 10,
                             .follows = 2,
                             .categories = {"optimization", "utility"},
                             .game_versions = {"1.21"},
                             .loaders = {"fabric", "quilt"},
                             .date_modified = "2024-01-01T00:00:00Z"},
               SearchHitView{.id = "BB", .slug = "b", .title = "B"}},
      .total = 2,
      .offset = 20,
      .limit = 10};
  // Indented by two spaces to match the layout of the committed sample; a changed indent alone
  // would make the comparison fail.
  const std::string text = search_page_json(page).dump(2);
  EXPECT_EQ(core::json::testing::committed_sample("src/content/modrinth/testdata/search_page.json", text), text);
}

// A query's cache key with every filter set, and the key read back as a
// query gives the same key.
TEST(SearchQueryForm, FullQueryKeyReadsBack) {
  SearchQuery q = query_of(SearchProjectType::Shader);
  q.query = "light";
  q.game_version = "1.21";
  q.loader = Loader::NeoForge;
  // The blank category stays in the key, although modrinth_search_facets drops it from the
  // request.
  q.categories = std::vector<std::string>{"realistic", ""};
  q.environment = SearchEnvironment::Server;
  // An explicit false is written to the key, so it takes a different entry from an unset value.
  q.open_source = false;
  q.sort = SearchSort::Updated;
  q.offset = 40;
  q.limit = 100;
  const std::string key = search_cache_key(q);
  EXPECT_EQ(key, R"({"query":"light","projectType":"shader","gameVersion":"1.21","loader":"neoforge",)"
                 R"("categories":["realistic",""],"environment":"server","openSource":false,"sort":"updated",)"
                 R"("offset":40,"limit":100})");
  // One query with every filter set and one with none, so both present and absent optionals make
  // the round trip.
  for (const SearchQuery& query : {q, query_of(SearchProjectType::Datapack)}) {
    const std::string text = search_cache_key(query);
    auto back = core::json::read_document(text, "q", read_search_query);
    ASSERT_TRUE(back) << back.error().to_string();
    // SearchQuery has no equality operator, so the keys are compared instead; any field lost on
    // reading would change the second key.
    EXPECT_EQ(search_cache_key(*back), text);
  }
}

}  // namespace
}  // namespace varu::content
