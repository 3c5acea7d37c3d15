/*
 * Runs the fetches against a fake server, with the HTTP cache in a temporary folder. Besides the
 * results, the tests count requests, which tells a stored copy from a new download. The steps
 * within a test build on each other: each one meets the cached copy and the server state that the
 * steps before it left, so they can't be reordered freely.
 */
#include "game/meta/manifest_fetch.h"

#include <gtest/gtest.h>

#include "core/util/hash.h"
#include "game/meta/protocol.h"
#include "game/meta/state_test_support.h"
#include "tests/support/fake_mojang.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {
namespace fs = std::filesystem;
using core::Freshness;

// `dir_` and `mojang_` must stay declared before `http_` and `endpoints_`: members are initialised
// in declaration order, and the later two are built from the earlier ones.
class FetchTest : public ::testing::Test {
 protected:
  FetchTest()
      : http_{core::shared_http_client(), dir_ / "meta"},
        endpoints_(core::Endpoints::builtin().set(core::Endpoint::MojangMeta, mojang_.base_url())) {}

  std::size_t manifest_requests() const { return mojang_.request_count(core::kVersionManifestPath); }
  // Works only for URLs that begin with the fake server's base, as it cuts off that many
  // characters without looking at them.
  std::string path_of(const std::string& url) const { return url.substr(mojang_.base_url().size()); }

  varu::testing::TempDir dir_;
  varu::testing::FakeMojang mojang_;
  core::Http http_;
  core::Endpoints endpoints_;
};

// One manifest is fetched under each rule in turn. The count stays at 1 after the second fetch, is
// reset, and then goes to 1 again for the conditional request.
TEST_F(FetchTest, ManifestFollowsTheFreshnessRule) {
  mojang_.add_version({.id = "1.20.1", .libraries = 1});
  auto first = fetch_version_manifest(Freshness::max_age(120), http_, endpoints_);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->versions.at(0).id, "1.20.1");
  EXPECT_EQ(manifest_requests(), 1u);

  // fresh: no request
  ASSERT_TRUE(fetch_version_manifest(Freshness::max_age(120), http_, endpoints_));
  EXPECT_EQ(manifest_requests(), 1u);

  // revalidate: a conditional request, answered 304
  mojang_.clear_requests();
  auto again = fetch_version_manifest(Freshness::revalidate(), http_, endpoints_);
  ASSERT_TRUE(again);
  ASSERT_EQ(manifest_requests(), 1u);
  EXPECT_TRUE(mojang_.requests().at(0).headers.count("if-none-match"));
  // A 304 has no body, so the equal result must come from the stored copy.
  EXPECT_EQ(*again, *first);

  // a 404 is an error even with a stored copy
  mojang_.set_status(std::string(core::kVersionManifestPath), 404);
  auto missing = fetch_version_manifest(Freshness::revalidate(), http_, endpoints_);
  ASSERT_FALSE(missing);
  // The server did answer here, so the status is passed on; compare the stopped server below,
  // where there is no answer at all.
  EXPECT_EQ(missing.error().get<core::NetworkError>()->status, 404);

  // the server down: the stored copy stands in
  mojang_.stop();
  auto stored = fetch_version_manifest(Freshness::revalidate(), http_, endpoints_);
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(*stored, *first);
}

TEST_F(FetchTest, ManifestErrorsWithoutAStoredCopy) {
  // The entry lacks `url` and `sha1`, so the download succeeds but the decoding fails.
  mojang_.set_body(std::string(core::kVersionManifestPath), R"({"versions":[{"id":"x"}]})");
  auto bad = fetch_version_manifest(Freshness::max_age(120), http_, endpoints_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().get<core::JsonError>()->context, version_manifest_url(endpoints_));

  mojang_.stop();
  auto down = fetch_version_manifest(Freshness::max_age(120), http_, endpoints_);
  // The body refused above must not stand in for the manifest now, or this would not be a network
  // error.
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().is<core::NetworkError>());
}

TEST_F(FetchTest, VersionDocumentIsCheckedAgainstItsEntry) {
  const auto& v = mojang_.add_version({.id = "1.20.1", .libraries = 2, .assets = 1});
  auto manifest = fetch_version_manifest(Freshness::max_age(120), http_, endpoints_);
  ASSERT_TRUE(manifest);
  // A copy of the entry, so that the steps below can change its hash while `entry` keeps the
  // original one.
  ManifestEntry entry = *find_manifest_entry(*manifest, "1.20.1");

  auto doc = fetch_version_json(http_, entry);
  ASSERT_TRUE(doc) << doc.error().to_string();
  EXPECT_EQ(doc->id, "1.20.1");
  // Two libraries were asked for; the fake's document lists one more.
  EXPECT_EQ(doc->libraries.size(), 3u);

  // matched copy: never asked again; an upper-case entry sha1 matches too
  mojang_.clear_requests();
  ManifestEntry upper = entry;
  for (char& c : upper.sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(fetch_version_json(http_, upper));
  EXPECT_EQ(mojang_.request_count(path_of(entry.url)), 0u);

  // the publisher changed the document: the stored copy is replaced
  std::string changed = v.document;
  // Inserts before the last character, the closing brace, so the document stays valid JSON while
  // its hash changes.
  changed.insert(changed.size() - 1, R"(,"extra":true)");
  mojang_.set_body(path_of(entry.url), changed);
  ManifestEntry moved = entry;
  moved.sha1 = core::sha1_hex(changed);
  ASSERT_TRUE(fetch_version_json(http_, moved));
  // One request in all: the stored copy fails the comparison without any request, and the download
  // that replaces it matches.
  EXPECT_EQ(mojang_.request_count(path_of(entry.url)), 1u);
  EXPECT_EQ(varu::testing::TempDir::read(core::http_cache_path(http_, entry.url)), changed);

  // the document disagrees with its entry even after a fresh download
  ManifestEntry wrong = entry;
  wrong.sha1 = std::string(40, 'A');
  // Both comparisons fail in this call: first the stored copy, then the same bytes downloaded
  // again. That is why `actual` is the hash of the changed document.
  auto mismatch = fetch_version_json(http_, wrong);
  ASSERT_FALSE(mismatch);
  const auto* err = mismatch.error().get<core::HashMismatchError>();
  ASSERT_NE(err, nullptr) << mismatch.error().to_string();
  EXPECT_EQ(err->what, entry.url);
  EXPECT_EQ(err->expected, wrong.sha1);
  EXPECT_EQ(err->actual, moved.sha1);
  EXPECT_EQ(varu::testing::TempDir::read(core::http_cache_path(http_, entry.url)), changed);  // new download stays

  // stale while the server can't be reached: the copy is gone and the network error comes back
  mojang_.stop();
  // `entry` still has the hash of the first document while the cache holds the changed one, so the
  // copy is removed before the request fails.
  auto down = fetch_version_json(http_, entry);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().is<core::NetworkError>()) << down.error().to_string();
  EXPECT_FALSE(fs::exists(core::http_cache_path(http_, entry.url)));
}

TEST_F(FetchTest, InvalidVersionDocumentNamesItsUrl) {
  mojang_.add_version({.id = "1.20.1"});
  auto manifest = fetch_version_manifest(Freshness::max_age(120), http_, endpoints_);
  ManifestEntry entry = manifest->versions.at(0);
  std::string broken = R"({"id":"1.20.1","libraries":[{"url":"x"}]})";
  mojang_.set_body(path_of(entry.url), broken);
  // The entry's hash is made to match, or the call would end in a hash mismatch and never reach
  // the parser.
  entry.sha1 = core::sha1_hex(broken);
  auto doc = fetch_version_json(http_, entry);
  ASSERT_FALSE(doc);
  const auto* err = doc.error().get<core::JsonError>();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->context, entry.url);
  EXPECT_NE(err->source.text.find("missing field `name`"), std::string::npos);
}

// The state and `http_` share the folder `dir_`, so a manifest fetched through one is found by the
// other. The built-in pair must come back until a stored manifest names a release whose installed
// jar has a higher protocol number.
TEST_F(FetchTest, NewestProtocolFromTheStoredManifest) {
  testing::TestState state(dir_.path());
  const std::string url = version_manifest_url(endpoints_);
  const NewestProtocol builtin{"26.4.1", 779};
  EXPECT_EQ(fetch_protocol_table(state, url), builtin);  // nothing stored

  mojang_.add_version({.id = "27.1"});
  ASSERT_TRUE(fetch_version_manifest(Freshness::max_age(120), http_, endpoints_));
  mojang_.clear_requests();
  EXPECT_EQ(fetch_protocol_table(state, url), builtin);  // release not installed
  // Only what is on disk was consulted, although the jar was missing.
  EXPECT_TRUE(mojang_.requests().empty());

  const std::string jar = state.paths().version_jar_path("27.1").string();
  ASSERT_TRUE(testing::write_jar(jar, {{"version.json", R"({"protocol_version":779})"}}));
  // The release is installed now, but its 779 only equals the built-in number, so the built-in
  // name stays as well.
  EXPECT_EQ(fetch_protocol_table(state, url), builtin);  // not newer than the built-in pair

  testing::TestState fresh(dir_.path());  // a new process: nothing cached yet
  ASSERT_TRUE(testing::write_jar(jar, {{"version.json", R"({"protocol_version":780})"}}));
  // 780 is above 779, so name and number both come from the installed release.
  EXPECT_EQ(fetch_protocol_table(fresh, url), (NewestProtocol{"27.1", 780}));

  varu::testing::TempDir other;
  testing::TestState empty_latest(other.path());
  // The manifest is written straight to its place in the cache. The path is made relative because
  // `write` takes a name below its temporary folder.
  other.write(fs::relative(core::http_cache_path(other / "meta", url), other.path()).string(), R"({"latest":{"release":""}})");
  EXPECT_EQ(fetch_protocol_table(empty_latest, url), builtin);
}

}  // namespace
}  // namespace varu::game
