/*
 * Checks the record readers on literal JSON, then the Modrinth lookup against a local HTTP server
 * with its cache in a temporary folder. The reader tests cover optional, missing, repeated and
 * out-of-range fields. The lookup test is one sequence in which later steps depend on the cache
 * entry stored by the first fetch, so its order matters.
 */
#include "dev/sources/plugin_sources.h"

#include <gtest/gtest.h>

#include "core/http/cache.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::dev::sources {
namespace {

using varu::testing::Reply;

// The first file leaves out `primary` and `sha512` and sends a null `sha1`; the second sets them
// all. Keys the records don't know, such as "loaders" and "file_type", must be ignored. The lookup
// test serves this same text as its reply.
constexpr std::string_view kVersions = R"([
  {"id":"a","name":"n","version_number":"2.0","loaders":["paper"],"files":[
     {"url":"https://cdn.example/a.jar","filename":"a.jar","size":10,"hashes":{"sha1":null}},
     {"url":"https://cdn.example/b.jar","filename":"b.jar","primary":true,"size":11,
      "hashes":{"sha512":"ff","sha1":"ee"},"file_type":null}]},
  {"version_number":"1.0","files":[]}])";

TEST(PluginRecords, ModrinthVersionsReadAsSent) {
  auto list = read_modrinth_versions("u", kVersions);
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].version_number, "2.0");
  ASSERT_EQ((*list)[0].files.size(), 2u);
  EXPECT_FALSE((*list)[0].files[0].primary);
  EXPECT_FALSE((*list)[0].files[0].hashes.sha1);
  EXPECT_FALSE((*list)[0].files[0].hashes.sha512);
  EXPECT_TRUE((*list)[0].files[1].primary);
  EXPECT_EQ((*list)[0].files[1].hashes.sha512, "ff");
  EXPECT_TRUE((*list)[1].files.empty());

  // Each body breaks one rule: an object in place of the list, a version without `files`, a file
  // without `size`, and `version_number` given twice.
  const std::string_view unreadable[] = {
      R"({"version_number":"1"})",
      R"([{"version_number":"1"}])",
      R"([{"version_number":"1","files":[{"url":"u","filename":"f","hashes":{}}]}])",
      R"([{"version_number":"1","version_number":"2","files":[]}])",
  };
  for (auto body : unreadable) {
    auto r = read_modrinth_versions("https://api.example/v2/project/x/version", body);
    ASSERT_FALSE(r) << body;
    ASSERT_TRUE(r.error().get<core::JsonError>()) << r.error().to_string();
    // The reader passes its `url` on as the error's context, so a failure says which reply was
    // bad.
    EXPECT_EQ(r.error().get<core::JsonError>()->context, "https://api.example/v2/project/x/version");
  }
}

TEST(PluginRecords, GithubRelease) {
  auto release = read_github_release("u", R"({"tag_name":"v1.2.0","draft":false,"assets":[
      {"name":"steward-paper-1.2.0.jar","size":5,"digest":"sha256:AB","browser_download_url":"https://gh/x.jar","id":1},
      {"name":"b","size":1,"digest":null,"browser_download_url":"https://gh/b"},
      {"name":"c","size":1,"browser_download_url":"https://gh/c"}]})");
  ASSERT_TRUE(release) << release.error().to_string();
  EXPECT_EQ(release->tag_name, "v1.2.0");
  ASSERT_EQ(release->assets.size(), 3u);
  // The reader keeps the digest whole, prefix included; taking it apart is left to
  // `release_asset_file`.
  EXPECT_EQ(release->assets[0].digest, "sha256:AB");
  EXPECT_FALSE(release->assets[1].digest);
  EXPECT_FALSE(release->assets[2].digest);
  // `size` is unsigned, so -1 has to be refused and not wrapped round to a huge number.
  auto bad = read_github_release("rel", R"({"tag_name":"v1","assets":[{"name":"a","size":-1,"browser_download_url":"x"}]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().get<core::JsonError>()->context, "rel");
  // The two values in order are a release too; one without its assets isn't.
  auto pair = read_github_release("p", R"(["v2", [{"name":"a.jar","size":3,"browser_download_url":"https://gh/a"}]])");
  ASSERT_TRUE(pair) << pair.error().to_string();
  EXPECT_EQ(pair->tag_name, "v2");
  ASSERT_EQ(pair->assets.size(), 1u);
  EXPECT_EQ(pair->assets[0].name, "a.jar");
  // The array form doesn't loosen the object form: `assets` must be present, even if it could be
  // an empty list.
  auto bare = read_github_release("b", R"({"tag_name":"v1"})");
  ASSERT_FALSE(bare);
  EXPECT_NE(bare.error().to_string().find("missing field `assets`"), std::string::npos) << bare.error().to_string();
}

TEST(ModrinthLookup, CachedWithinTheWindowNotFoundAndStoredCopy) {
  varu::testing::TempDir dir;
  varu::testing::HttpServer server;
  core::Http http{core::shared_http_client(), dir.path() / "meta"};
  server.route("/v2/project/worldedit/version", Reply{.body = std::string(kVersions)});
  // The route is registered and counted by path alone, while the lookup uses the full address with
  // its query.
  const std::string url = server.url("/v2/project/worldedit/version?loaders=%5B%22paper%22%5D");
  auto first = find_modrinth_plugin(http, url, "worldedit");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->size(), 2u);
  ASSERT_TRUE(find_modrinth_plugin(http, url, "worldedit"));
  // The second lookup falls within the 600 seconds, so the server has still seen one request.
  EXPECT_EQ(server.count("/v2/project/worldedit/version"), 1u);

  const auto meta = core::cache_meta_path(core::http_cache_path(http, url));
  auto entry = core::read_cache_entry(meta);
  ASSERT_TRUE(entry);
  // A fetch time of 1 makes the entry far older than 600 seconds without any waiting. The stored
  // body is untouched; only the metadata is written back, and the next lookup has to ask the
  // server again.
  entry->fetched_at = 1;
  core::write_cache_entry(meta, *entry);
  server.route("/v2/project/worldedit/version", Reply{.status = 500});
  // The capture has to exist before the lookup, or the warning it counts would already be gone.
  varu::testing::LogCapture log(dir, "warn");
  auto stored = find_modrinth_plugin(http, url, "worldedit");
  // The server now answers 500, yet the lookup succeeds with the stale copy and logs one warning
  // that names the address.
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(log.count("using the cached copy of " + url), 1u);

  // This path has no route and no stored copy, so the server's 404 reaches the lookup and becomes
  // the area error.
  auto missing = find_modrinth_plugin(http, server.url("/v2/project/nope/version"), "nope");
  ASSERT_FALSE(missing);
  const auto* area = missing.error().get<core::AreaError>();
  ASSERT_TRUE(area) << missing.error().to_string();
  EXPECT_EQ(area->said.code, "dev_plugin_not_found");
  EXPECT_EQ(area->said.english, "Modrinth has no project \"nope\".");

  // "[{}]" is valid JSON, but its version lacks both required fields, so the failure comes from
  // the record reader.
  server.route("/v2/project/broken/version", Reply{.body = "[{}]"});
  auto broken = find_modrinth_plugin(http, server.url("/v2/project/broken/version"), "broken");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is<core::JsonError>());
  // A body that can't be read must not be stored, or it could be served again for the next 600
  // seconds.
  EXPECT_FALSE(std::filesystem::exists(core::http_cache_path(http, server.url("/v2/project/broken/version"))));
}

}  // namespace
}  // namespace varu::dev::sources
