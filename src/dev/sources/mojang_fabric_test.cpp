/*
 * Tests the vanilla and Fabric lookups against one loopback server that plays both services, with
 * Fabric's paths under their own prefix. The fixture's helpers compose the manifest, version
 * documents and lists from small JSON pieces, so a test can break one piece at a time. Stored
 * documents live in a temporary directory, and `age` makes one of them stale without waiting. Many
 * checks read the server's request log, because how many requests were sent, and to which path, is
 * part of the behaviour under test.
 */
#include "dev/sources/mojang_fabric.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/http/cache.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::dev::sources {
namespace {

using varu::testing::Reply;

constexpr std::string_view kManifestPath = "/mc/game/version_manifest_v2.json";

// Mojang's metadata service and Fabric meta on one loopback server.
class ServerJars : public ::testing::Test {
 protected:
  // The cache directory comes from `dir_`, which is therefore declared, and so constructed, before
  // `http_`.
  ServerJars() : http_{core::shared_http_client(), dir_.path() / "meta"} {}

  std::string meta() const { return server_.url(""); }
  std::string fabric() const { return server_.url("/fabric/v2"); }

  // A manifest listing `ids` (each pointing at /v/<id>.json), newest release `release`.
  void manifest(const std::vector<std::string>& ids, std::string_view release, std::string extra_entry = {}) {
    std::string versions;
    for (const auto& id : ids)
      versions += fmt::format(R"({}{{"id":"{}","type":"release","url":"{}"}})", versions.empty() ? "" : ",", id,
                              server_.url("/v/" + id + ".json"));
    // `extra_entry` is raw JSON placed after the generated entries, so a test can add a duplicate
    // id or a URL on another host.
    if (!extra_entry.empty()) versions += "," + extra_entry;
    // The ETag is what lets a stale manifest be confirmed with a conditional request later on.
    server_.route(std::string(kManifestPath),
                  Reply{.body = fmt::format(R"({{"latest":{{"release":"{}","snapshot":"25w01a"}},"versions":[{}]}})",
                                            release, versions),
                        .etag = "\"m1\""});
  }
  void version_doc(const std::string& id, std::string body) {
    server_.route("/v/" + id + ".json", Reply{.body = std::move(body)});
  }
  // `java` brings its own trailing comma because it stands before `downloads`, so an empty text
  // leaves the member out cleanly. `server` follows a comma, so it can't be empty: a test without
  // a server jar passes `"other":{}` in its place.
  static std::string doc(std::string_view java = R"("javaVersion":{"majorVersion":21,"component":"x"},)",
                         std::string_view server = R"("server":{"url":"https://example.invalid/s.jar","sha1":"ab","size":5})") {
    return fmt::format(R"({{{}"downloads":{{"client":{{}},{}}},"id":"x"}})", java, server);
  }
  void loaders(const std::string& mc, std::string body) {
    server_.route("/fabric/v2/versions/loader/" + mc, Reply{.body = std::move(body)});
  }
  void installers(std::string body) { server_.route("/fabric/v2/versions/installer", Reply{.body = std::move(body)}); }

  // Rewrites the stored entry with a fetch time of 1, far outside any window used here, and keeps
  // its other fields, such as the ETag. The document must have been fetched once before, or the
  // assertion fails.
  void age(const std::string& url) {
    const auto meta_path = core::cache_meta_path(core::http_cache_path(http_, url));
    auto entry = core::read_cache_entry(meta_path);
    ASSERT_TRUE(entry);
    entry->fetched_at = 1;
    core::write_cache_entry(meta_path, *entry);
  }

  varu::testing::TempDir dir_;
  varu::testing::HttpServer server_;
  core::Http http_;
};

TEST_F(ServerJars, VanillaPicksTheAskedOrNewestReleaseExactly) {
  // The extra entry repeats 1.21.4 with another URL. It comes last, so the lookup passes just when
  // the first entry is taken.
  manifest({"1.21.4", "25w01a", "1.21.3"}, "1.21.4", R"({"id":"1.21.4","url":"http://127.0.0.1:1/dup.json"})");
  version_doc("1.21.4", doc());
  // This document has neither a `server` download nor a `javaVersion`.
  version_doc("25w01a", doc("", R"("other":{})"));
  version_doc("1.21.3", doc(R"("javaVersion":null,)"));

  auto newest = find_vanilla_server(http_, meta(), std::nullopt);
  ASSERT_TRUE(newest) << newest.error().to_string();
  EXPECT_EQ(newest->first, "1.21.4");  // the release, never the newer snapshot; first of the two entries
  ASSERT_TRUE(newest->second.downloads.server);
  EXPECT_EQ(newest->second.downloads.server->size, 5u);
  EXPECT_EQ(newest->second.java_version->major_version, 21u);

  auto snapshot = find_vanilla_server(http_, meta(), "25w01a");
  ASSERT_TRUE(snapshot) << snapshot.error().to_string();
  EXPECT_FALSE(snapshot->second.downloads.server);  // no server jar is still a found version
  EXPECT_FALSE(snapshot->second.java_version);

  auto null_java = find_vanilla_server(http_, meta(), "1.21.3");
  ASSERT_TRUE(null_java);
  EXPECT_FALSE(null_java->second.java_version);

  // The first two are near misses, a trailing space and a wildcard, which show that ids are
  // neither trimmed nor matched as patterns.
  for (std::string asked : {"1.21.4 ", "1.21.X", "1.99"}) {
    auto missing = find_vanilla_server(http_, meta(), asked);
    ASSERT_FALSE(missing) << asked;
    const auto* area = missing.error().get<core::AreaError>();
    ASSERT_TRUE(area) << missing.error().to_string();
    EXPECT_EQ(area->said.code, "dev_version_not_found");
    EXPECT_EQ(area->said.english, fmt::format("Minecraft {} doesn't exist.", asked));
  }
}

TEST_F(ServerJars, UnreadableDocumentsAndInsecureDocumentUrls) {
  manifest({"1.0", "1.1", "1.2"}, "1.0",
           R"({"id":"far","url":"http://example.invalid/far.json"})");
  // Each document breaks one rule: 1.0 lacks `downloads`, 1.1 has a Java version one above the
  // 32-bit maximum, and 1.2 has a negative size for an unsigned field.
  version_doc("1.0", R"({"id":"1.0"})");
  version_doc("1.1", doc(R"("javaVersion":{"majorVersion":4294967296},)"));
  version_doc("1.2", doc("", R"("server":{"url":"u","sha1":"s","size":-1})"));
  for (std::string id : {"1.0", "1.1", "1.2"}) {
    auto r = find_vanilla_server(http_, meta(), id);
    ASSERT_FALSE(r) << id;
    const auto* j = r.error().get<core::JsonError>();
    ASSERT_TRUE(j) << r.error().to_string();
    EXPECT_EQ(j->context, server_.url("/v/" + id + ".json"));
  }
  auto no_downloads = find_vanilla_server(http_, meta(), "1.0");
  EXPECT_NE(no_downloads.error().to_string().find("missing field `downloads`"), std::string::npos)
      << no_downloads.error().to_string();

  // The entry exists in the manifest, so the failure comes from the check of its plain http URL.
  // The loopback http URLs of the other entries pass that check.
  auto far = find_vanilla_server(http_, meta(), "far");
  ASSERT_FALSE(far);
  EXPECT_TRUE(far.error().is<core::InvalidDataError>()) << far.error().to_string();

  server_.route(std::string(kManifestPath), Reply{.body = R"({"latest":{"release":"a"},"latest":{"release":"b"},"versions":[]})"});
  // The first manifest was fetched moments ago and would still be used from the cache; ageing it
  // makes the lookup fetch the new body.
  age(meta() + std::string(kManifestPath));
  auto dup = find_vanilla_server(http_, meta(), std::nullopt);
  ASSERT_FALSE(dup);
  // A repeated record field is an error, unlike a repeated key in a map, so neither "a" nor "b" is
  // chosen.
  EXPECT_NE(dup.error().to_string().find("duplicate field `latest`"), std::string::npos) << dup.error().to_string();
}

TEST_F(ServerJars, FabricChoosesStableLoaderAndInstallerAndBuildsTheJar) {
  manifest({"1.21.4", "1.20.1"}, "1.21.4");
  version_doc("1.21.4", doc());
  // An empty `java` text drops the member, which is why `java_major` is expected to be unset for
  // 1.20.1.
  version_doc("1.20.1", doc(""));
  loaders("1.21.4", R"([{"loader":{"version":"0.17.0","stable":false}},{"loader":{"version":"0.16.10","stable":false}},
                       {"loader":{"version":"0.16.9","stable":true,"maven":"m"},"intermediary":{}}])");
  // No entry is stable, so the fallback to the first item is what gets tested.
  loaders("1.20.1", R"([{"loader":{"version":"0.15.0-beta","stable":false}},{"loader":{"version":"0.14","stable":false}}])");
  installers(R"([{"version":"1.1.0","stable":false},{"version":"1.0.1","stable":true}])");

  auto jar = find_fabric_server(http_, meta(), fabric(), std::nullopt);
  ASSERT_TRUE(jar) << jar.error().to_string();
  EXPECT_EQ(jar->version, "1.21.4");
  EXPECT_EQ(jar->loader, "0.16.9");  // the third item, the first stable one
  EXPECT_EQ(jar->installer, "1.0.1");
  EXPECT_EQ(jar->file_name, "fabric-server-mc.1.21.4-loader.0.16.9-launcher.1.0.1.jar");
  // The URL is compared as text; no route for the jar exists, since the lookup doesn't download
  // it.
  EXPECT_EQ(jar->url, fabric() + "/versions/loader/1.21.4/0.16.9/1.0.1/server/jar");
  EXPECT_EQ(jar->build, "loader 0.16.9, installer 1.0.1");
  EXPECT_EQ(jar->java_major, 21u);

  auto unstable = find_fabric_server(http_, meta(), fabric(), "1.20.1");
  ASSERT_TRUE(unstable) << unstable.error().to_string();
  EXPECT_EQ(unstable->loader, "0.15.0-beta");  // none stable: the first
  EXPECT_FALSE(unstable->java_major);
}

// The three game versions fail at different depths: 1.21.4 on an empty loader list, 1.19 on an
// unreadable one, and 1.20.1 not until the installer list, which is empty for the whole test.
TEST_F(ServerJars, FabricFailures) {
  manifest({"1.21.4", "1.20.1", "1.19"}, "1.21.4");
  for (auto id : {"1.21.4", "1.20.1", "1.19"}) version_doc(id, doc());
  loaders("1.21.4", "[]");
  loaders("1.20.1", R"([{"loader":{"version":"0.16.9","stable":true}}])");
  loaders("1.19", R"([{"loader":{"version":"0.16.9","stable":true}},{"loader":{"version":"0.1","stable":"yes"}}])");
  installers("[]");

  auto empty = find_fabric_server(http_, meta(), fabric(), "1.21.4");
  ASSERT_FALSE(empty);
  ASSERT_TRUE(empty.error().get<core::AreaError>());
  EXPECT_EQ(empty.error().get<core::AreaError>()->said.english, "Fabric doesn't support Minecraft 1.21.4 yet.");

  auto no_installer = find_fabric_server(http_, meta(), fabric(), "1.20.1");
  ASSERT_FALSE(no_installer);
  ASSERT_TRUE(no_installer.error().get<core::NotFoundError>()) << no_installer.error().to_string();
  EXPECT_EQ(no_installer.error().get<core::NotFoundError>()->what, "Fabric's installer");

  // The first loader is stable and would have been picked, but the list is parsed as a whole, so
  // the second item's text "yes" fails it.
  auto text_stable = find_fabric_server(http_, meta(), fabric(), "1.19");
  ASSERT_FALSE(text_stable);
  ASSERT_TRUE(text_stable.error().get<core::JsonError>());
  EXPECT_EQ(text_stable.error().get<core::JsonError>()->context, fabric() + "/versions/loader/1.19");
}

// Game and loader versions are each one encoded path segment: Fabric meta
// sees that segment (404 here), never another resource.
TEST_F(ServerJars, FabricHostileVersionsStayOnePathSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"../../x", "..%2F..%2Fx"}, {"1.21?y=1", "1.21%3Fy%3D1"}, {"a/b", "a%2Fb"}, {"%2e%2e", "%252e%252e"},
      {"..", "%2E%2E"},
  };
  std::string entries;
  // The odd ids are listed in the manifest on purpose: otherwise the vanilla lookup would turn
  // them away and Fabric's URLs would go untested. They share one version document.
  for (const auto& [id, segment] : cases)
    entries += fmt::format(R"({}{{"id":"{}","type":"release","url":"{}"}})", entries.empty() ? "" : ",", id,
                           server_.url("/v/hostile.json"));
  manifest({"1.21.4"}, "1.21.4", entries);
  version_doc("1.21.4", doc());
  version_doc("hostile", doc());
  server_.route("/x", Reply{.body = R"([{"loader":{"version":"0.16.9","stable":true}}])"});
  installers(R"([{"version":"1.0.1","stable":true}])");
  for (const auto& [id, segment] : cases) {
    // Clearing the log here keeps the checks below to the requests of this one id.
    server_.clear_requests();
    auto r = find_fabric_server(http_, meta(), fabric(), id);
    ASSERT_FALSE(r) << id;
    const auto* n = r.error().get<core::NetworkError>();
    ASSERT_TRUE(n) << id << ": " << r.error().to_string();
    // A 404 of the loader list keeps its type as a network error; the coded "doesn't support"
    // error is for a list that arrives empty.
    EXPECT_EQ(n->status, 404) << id;
    std::vector<std::string> fabric_targets;
    // Requests to Mojang's paths are left out. The exact match below then also proves that the
    // installer list wasn't asked for after the failure.
    for (const auto& req : server_.requests())
      if (req.target.starts_with("/fabric/")) fabric_targets.push_back(req.target);
    EXPECT_EQ(fabric_targets, std::vector<std::string>{"/fabric/v2/versions/loader/" + segment}) << id;
    EXPECT_EQ(server_.count("/x"), 0u) << id;
  }

  // Versions named by Fabric meta are encoded in the jar URL the same way.
  loaders("1.21.4", R"([{"loader":{"version":"0.16/../9","stable":true}}])");
  // The lookups in the loop stopped before the installer list, so it isn't cached yet and this new
  // body is the one that gets read.
  installers(R"([{"version":"1.0?x","stable":true}])");
  auto jar = find_fabric_server(http_, meta(), fabric(), "1.21.4");
  ASSERT_TRUE(jar) << jar.error().to_string();
  EXPECT_EQ(jar->url, fabric() + "/versions/loader/1.21.4/0.16%2F..%2F9/1.0%3Fx/server/jar");
}

TEST_F(ServerJars, CachedDocumentsSaveRequestsAndServeWhileTheNetworkIsDown) {
  manifest({"1.21.4"}, "1.21.4");
  version_doc("1.21.4", doc());
  loaders("1.21.4", R"([{"loader":{"version":"0.16.9","stable":true}}])");
  installers(R"([{"version":"1.0.1","stable":true}])");
  ASSERT_TRUE(find_fabric_server(http_, meta(), fabric(), std::nullopt));
  // The manifest, the version document, the loader list and the installer list.
  EXPECT_EQ(server_.requests().size(), 4u);

  server_.clear_requests();
  ASSERT_TRUE(find_fabric_server(http_, meta(), fabric(), std::nullopt));
  EXPECT_EQ(server_.requests().size(), 0u);  // within the windows: nothing sent

  // A stale manifest confirmed by 304: one conditional request, no document request.
  const std::string manifest_url = meta() + std::string(kManifestPath);
  age(manifest_url);
  // The version document needs no request even now, because its stored copy doesn't expire; that
  // leaves the manifest's revalidation as the sole request.
  ASSERT_TRUE(find_vanilla_server(http_, meta(), "1.21.4"));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("If-None-Match"), "\"m1\"");

  // Network down, everything stale: a warning per revalidated document, never the version document.
  age(manifest_url);
  age(fabric() + "/versions/loader/1.21.4");
  age(fabric() + "/versions/installer");
  // Stored copies are found by URL, so the offline lookup has to use the same base addresses as
  // the fetches that filled the cache.
  const std::string fabric_base = fabric(), meta_base = meta();
  server_.stop();
  varu::testing::LogCapture log(dir_, "warn");
  auto offline = find_fabric_server(http_, meta_base, fabric_base, std::nullopt);
  ASSERT_TRUE(offline) << offline.error().to_string();
  // One warning each for the manifest, the loader list and the installer list. The version
  // document is still fresh, so using it isn't a fallback and logs nothing.
  EXPECT_EQ(log.count("using the cached copy of"), 3u);
  EXPECT_EQ(log.count("using the cached copy of " + manifest_url), 1u);
}

TEST_F(ServerJars, A404IsNotCoveredByTheStoredCopy) {
  manifest({"1.21.4"}, "1.21.4");
  version_doc("1.21.4", doc());
  ASSERT_TRUE(find_vanilla_server(http_, meta(), std::nullopt));
  const std::string manifest_url = meta() + std::string(kManifestPath);
  // Without this the manifest would still be fresh, the lookup would succeed from the cache and
  // the 404 would go unseen.
  age(manifest_url);
  server_.route(std::string(kManifestPath), Reply{.status = 404});
  auto r = find_vanilla_server(http_, meta(), std::nullopt);
  ASSERT_FALSE(r);
  const auto* n = r.error().get<core::NetworkError>();
  ASSERT_TRUE(n) << r.error().to_string();
  // The stored manifest stands in when the server can't be reached, but a 404 is an answer from
  // the service and has to reach the caller.
  EXPECT_EQ(n->status, 404);
  // The name is added by name_fetch, so the failure says what was wanted as well as which status
  // came back.
  EXPECT_EQ(n->file, "the list of Minecraft versions");

}

}  // namespace
}  // namespace varu::dev::sources
