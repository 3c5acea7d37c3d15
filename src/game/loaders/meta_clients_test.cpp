/*
 * Tests the version list clients end to end against a fake service, with a real cache folder below
 * a temporary directory. Replies are set per Minecraft version, and the tests look at the returned
 * list or error, at the requests the service saw and at the cache files. Some calls go through
 * `loader_versions_for`, which is held to the same errors. The endpoints table test stands apart
 * and sends no request.
 */
#include "game/loaders/meta_clients.h"

#include <gtest/gtest.h>

#include "core/http/cache.h"
#include "core/http/cache_test_support.h"
#include "game/install/loader_versions.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

// `http_` takes its cache folder from `dir_`, and `sources_` points at `http_`, so the members
// must stay declared in this order.
class MetaClients : public ::testing::Test {
 protected:
  MetaClients() : http_{core::shared_http_client(), dir_.path() / "meta"} {
    sources_.http = &http_;
    sources_.fabric_meta = fake_.fabric_base();
    sources_.quilt_meta = fake_.quilt_base();
    sources_.forge_maven = fake_.forge_maven();
    sources_.neoforge_maven = fake_.neoforge_maven();
    sources_.forge_files = fake_.forge_files();
  }

  varu::testing::TempDir dir_;
  varu::testing::FakeLoaders fake_;
  core::Http http_;
  LoaderSources sources_;
};

TEST(LoaderSources, BasesComeFromTheEndpointsTable) {
  // Only the address of this context is compared; nothing is requested through it.
  core::Http http{core::shared_http_client(), "/tmp/meta"};
  auto endpoints = core::Endpoints::builtin();
  // The override ends in a slash on purpose: the joined URL must still have just one before "v2".
  endpoints.set(core::Endpoint::FabricMeta, "http://127.0.0.1:1/fabric/");
  const auto s = LoaderSources::from(http, endpoints);
  EXPECT_EQ(s.http, &http);
  EXPECT_EQ(s.fabric_meta, "http://127.0.0.1:1/fabric/v2");
  EXPECT_EQ(s.quilt_meta, "https://meta.quiltmc.org/v3");
  EXPECT_EQ(s.forge_maven, "https://maven.minecraftforge.net");
  EXPECT_EQ(s.neoforge_maven, "https://maven.neoforged.net/releases");
  EXPECT_EQ(s.forge_files, "https://files.minecraftforge.net");
}

TEST_F(MetaClients, FabricDropsOldLoadersOnlyWithoutIntermediary) {
  fake_.fabric_loaders("1.21.9", {{"0.18.5", true, "0.0.0"}, {"0.18.4", true, "0.0.0"}, {"0.18.3", false, "0.0.0"}});
  // Holds the same three loader versions as the list above but no "0.0.0" entry, so even 0.18.3
  // has to stay. The middle entry leaves out both optional keys.
  fake_.fabric_loaders("1.21.4", {{"0.18.5", true, "1.21.4"}, {"0.18.4", {}, std::nullopt}, {"0.18.3", false, "1.21.4"}});

  auto without = fabric_loader_versions(sources_, "1.21.9");
  ASSERT_TRUE(without) << without.error().to_string();
  ASSERT_EQ(without->size(), 2u);
  EXPECT_EQ((*without)[0].version, "0.18.5");
  EXPECT_EQ((*without)[1].version, "0.18.4");

  auto with = fabric_loader_versions(sources_, "1.21.4");
  ASSERT_TRUE(with);
  ASSERT_EQ(with->size(), 3u);  // service order kept
  EXPECT_EQ((*with)[0], (FabricVersionEntry{"0.18.5", true, false, "1.21.4"}));
  EXPECT_EQ((*with)[1], (FabricVersionEntry{"0.18.4", false, false, std::nullopt}));  // no stable key, no intermediary
  EXPECT_EQ((*with)[2].version, "0.18.3");
}

TEST_F(MetaClients, FabricNullIntermediaryAndRepeatedCallsUseTheCache) {
  // The key is present but null, which must read like a missing one. "stable" is absent as well.
  fake_.fabric_list_reply("1.20", {.body = R"([{"loader":{"version":"0.1"},"intermediary":null}])"});
  auto first = fabric_loader_versions(sources_, "1.20");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE((*first)[0].intermediary);
  ASSERT_TRUE(fabric_loader_versions(sources_, "1.20"));
  // Two calls but one request: the second is answered by the cached copy.
  EXPECT_EQ(fake_.server().count("/fabric/v2/versions/loader/1.20"), 1u);
}

TEST_F(MetaClients, QuiltSortsRemovesRepeatsAndFlagsStable) {
  // Unsorted, with one repeat and one hyphenated version, so sorting, removal and the stable flag
  // are all exercised. 0.18.10 must land below 0.19.0.
  fake_.quilt_loaders("1.21", {"0.19.0", "0.20.0-beta.1", "0.19.0", "0.18.10"});
  auto list = quilt_loader_versions(sources_, "1.21");
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(*list, (std::vector<LoaderVersionInfo>{
                       {"0.20.0-beta.1", false, false}, {"0.19.0", true, false}, {"0.18.10", true, false}}));
}

// Covers the three ways a loader counts as unavailable: a 404, a 400, and a good answer with an
// empty array.
TEST_F(MetaClients, MissingVersionsAreLoaderUnavailable) {
  fake_.quilt_list_reply("1.12.2", {.status = 404});
  fake_.fabric_list_reply("1.0", {.status = 400});
  fake_.fabric_list_reply("1.1", {.body = "[]"});
  // The errors are copied into the list, so they outlive the results they were taken from.
  for (auto r : {quilt_loader_versions(sources_, "1.12.2").error(), loader_versions_for(sources_, "1.0", Loader::Fabric).error(),
                 loader_versions_for(sources_, "1.1", Loader::Fabric).error()}) {
    const auto* area = r.get<core::AreaError>();
    ASSERT_NE(area, nullptr) << r.to_string();
    EXPECT_EQ(area->said.code, "loader_unavailable");
  }
  const auto e = quilt_loader_versions(sources_, "1.12.2").error();
  EXPECT_EQ(e.get<core::AreaError>()->said.english, "Quilt isn't available for Minecraft 1.12.2.");
  EXPECT_EQ(e.get<core::AreaError>()->said.params,
            (core::Params{{"loader", std::string("Quilt")}, {"minecraft", std::string("1.12.2")}}));
}

TEST_F(MetaClients, AnswersThatAreNotTheExpectedJsonAreJsonErrors) {
  // In turn: no JSON at all, an object where an array belongs, an entry without a loader, a loader
  // without a version, and a version key given twice.
  const char* bodies[] = {"<html>oops</html>", R"({"loader":{}})", R"([{"intermediary":null}])",
                          R"([{"loader":{"stable":true}}])", R"([{"loader":{"version":"1","version":"2"}}])"};
  for (const char* body : bodies) {
    fake_.fabric_list_reply("9.9", {.body = body});
    const std::string url = sources_.fabric_meta + "/versions/loader/9.9";
    // Every body is served at the same URL, so the cache folder is emptied first. The check for a
    // missing cache file below then speaks for this body alone.
    std::filesystem::remove_all(dir_.path() / "meta");
    auto r = fabric_loader_versions(sources_, "9.9");
    ASSERT_FALSE(r) << body;
    const auto* json = r.error().get<core::JsonError>();
    ASSERT_NE(json, nullptr) << r.error().to_string();
    EXPECT_EQ(json->context, url);
    EXPECT_FALSE(std::filesystem::exists(core::http_cache_path(http_, url))) << "nothing cached for " << body;
  }
}

TEST_F(MetaClients, ServerErrorsFallBackToTheCachedCopyButOtherStatusesDoNot) {
  fake_.quilt_loaders("1.20.4", {"0.26.0"});
  ASSERT_TRUE(quilt_loader_versions(sources_, "1.20.4"));
  const std::string url = sources_.quilt_meta + "/versions/loader/1.20.4";
  // The copy just stored would be fresh for 1800 s and answer without a request, so it is aged to
  // make the client meet the new status.
  ASSERT_NO_FATAL_FAILURE(core::testing::age_cached_copy(http_, url));
  fake_.quilt_list_reply("1.20.4", {.status = 500});
  auto cached = quilt_loader_versions(sources_, "1.20.4");
  ASSERT_TRUE(cached) << cached.error().to_string();
  EXPECT_EQ((*cached)[0].version, "0.26.0");

  // Aged again, so that the 403 is really asked for and not hidden by a fresh copy.
  ASSERT_NO_FATAL_FAILURE(core::testing::age_cached_copy(http_, url));
  fake_.quilt_list_reply("1.20.4", {.status = 403});
  auto refused = quilt_loader_versions(sources_, "1.20.4");
  ASSERT_FALSE(refused);
  const auto* net = refused.error().get<core::NetworkError>();
  ASSERT_NE(net, nullptr);
  // 403 is not one of the statuses that mean unavailable, so the network error arrives unchanged
  // even though a cached copy exists.
  EXPECT_EQ(net->status, 403);
}

// The made-up Minecraft version shows that the vanilla answer doesn't depend on it. The missing
// folder shows that the cache wasn't written to either.
TEST_F(MetaClients, VanillaListIsEmptyWithoutRequests) {
  auto list = loader_versions_for(sources_, "no such version", Loader::Vanilla);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_TRUE(fake_.paths().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "meta"));
}

TEST_F(MetaClients, EncodedMinecraftVersionReachesTheService) {
  fake_.fabric_loaders("1.14 Pre-Release 1", {{"0.1.0", true, "x"}});
  auto list = fabric_loader_versions(sources_, "1.14 Pre-Release 1");
  ASSERT_TRUE(list) << list.error().to_string();
  const auto requests = fake_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  // Compares the raw request target: the spaces must arrive as %20 within a single path segment.
  EXPECT_EQ(requests[0].target, "/fabric/v2/versions/loader/1.14%20Pre-Release%201");
}

}  // namespace
}  // namespace varu::game
