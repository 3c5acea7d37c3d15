#include "game/java/runtime_sources.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/http/cache.h"
#include "core/util/hash.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace varu::game::java {
namespace {

namespace fs = std::filesystem;

TEST(ReadRuntimeManifest, EntriesDefaultsAndRefusals) {
  auto m = read_runtime_manifest(R"({
    "files": {
      "bin": {"type": "directory"},
      "bin/java": {"type": "file", "executable": true, "downloads": {"raw": {"sha1": "a", "size": 1, "url": "u"}, "lzma": null}},
      "bin-tools": {"type": "file", "downloads": {"raw": null, "lzma": null}},
      "legal": {"type": "link", "target": null},
      "x": {}
    },
    "other": 1
  })", "https://m/manifest.json");
  ASSERT_TRUE(m) << m.error().to_string();
  std::vector<std::string> order;
  for (const auto& [path, f] : m->files) order.push_back(path);
  EXPECT_EQ(order, (std::vector<std::string>{"bin", "bin-tools", "bin/java", "legal", "x"}));
  EXPECT_EQ(m->files.at("bin"), (ManifestFile{.type = "directory"}));
  EXPECT_TRUE(m->files.at("bin/java").executable);
  EXPECT_FALSE(m->files.at("bin/java").downloads->lzma);
  EXPECT_EQ(m->files.at("bin-tools").downloads, FileDownloads{});
  EXPECT_EQ(m->files.at("legal").target, std::nullopt);
  EXPECT_TRUE(read_runtime_manifest("{}", "u")->files.empty());

  for (std::string_view bad : {R"({} x)", R"({"files": []})", R"({"files": {"a": {"downloads": null}}})",
                               R"({"files": {"a": {"type": "file", "type": "link"}}})",
                               R"({"files": {"a": {"downloads": {"raw": {"sha1": "a", "size": 1}}}}})"}) {
    auto r = read_runtime_manifest(bad, "https://m/manifest.json");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().get<core::JsonError>()->context, "https://m/manifest.json");
  }
}

TEST(LoadRuntimeManifest, ProvedByItsDigestAndReusedFromTheCache) {
  testing::TempDir dir;
  testing::HttpServer server;
  const std::string body = R"({"files": {"bin": {"type": "directory"}}})";
  server.route("/m.json", testing::Reply{.body = body});
  core::Http http{*core::HttpClient::build({.env_proxies = false}), dir / "meta"};
  std::string upper = core::sha1_hex(body);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ManifestRef ref{upper, server.url("/m.json"), body.size()};

  auto m = load_runtime_manifest(http, ref);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->files.size(), 1u);
  EXPECT_TRUE(load_runtime_manifest(http, ref));
  EXPECT_EQ(server.count("/m.json"), 1u);  // the cached copy needs no request

  // Another digest: mismatch, cached copy removed, so the next load asks again.
  ManifestRef wrong{std::string(40, '0'), ref.url, 0};
  auto r = load_runtime_manifest(http, wrong);
  ASSERT_FALSE(r);
  const auto* mismatch = r.error().get<core::HashMismatchError>();
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->what, ref.url);
  EXPECT_EQ(mismatch->expected, std::string(40, '0'));
  EXPECT_EQ(mismatch->actual, core::sha1_hex(body));
  EXPECT_FALSE(fs::exists(core::http_cache_path(http, ref.url)));
  EXPECT_TRUE(load_runtime_manifest(http, ref));
  EXPECT_EQ(server.count("/m.json"), 2u);
}

TEST(FetchRuntimeIndex, ReadsThroughTheCache) {
  testing::TempDir dir;
  testing::HttpServer server;
  server.route(std::string(kRuntimeIndexPath),
               testing::Reply{.body = R"({"linux": {"jre-legacy": [{"manifest": {"sha1": "a", "url": "u"}}]}})"});
  core::Http http{*core::HttpClient::build({.env_proxies = false}), dir / "meta"};
  JavaSourceUrls urls{server.url("/"), "unused"};
  auto index = fetch_runtime_index(http, urls);
  ASSERT_TRUE(index) << index.error().to_string();
  EXPECT_EQ(index->at("linux").at("jre-legacy").size(), 1u);
  EXPECT_TRUE(fetch_runtime_index(http, urls));
  EXPECT_EQ(server.count(kRuntimeIndexPath), 1u);  // fresh for a day

  server.route("/bad" + std::string(kRuntimeIndexPath), testing::Reply{.body = "[]"});
  auto bad = fetch_runtime_index(http, {server.url("/bad"), ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().get<core::JsonError>()->context, server.url("/bad" + std::string(kRuntimeIndexPath)));
}

}  // namespace
}  // namespace varu::game::java

namespace varu::game::java {
namespace {

TEST(JavaSourceUrls, AdoptiumOverrideMustBeHttpsOrLoopback) {
  struct Case {
    const char* value;
    std::string_view want;
  };
  for (const Case& c : {Case{"http://127.0.0.1:9/v3/", "http://127.0.0.1:9/v3"},
                        Case{"https://mirror.test/v3", "https://mirror.test/v3"},
                        Case{"http://mirror.test/v3", kAdoptiumApiBase}}) {
    ::setenv("VARU_ADOPTIUM_URL", c.value, 1);
    EXPECT_EQ(JavaSourceUrls::defaults().adoptium_api, c.want) << c.value;
  }
  ::unsetenv("VARU_ADOPTIUM_URL");
  EXPECT_EQ(JavaSourceUrls::defaults().adoptium_api, kAdoptiumApiBase);
}

}  // namespace
}  // namespace varu::game::java
