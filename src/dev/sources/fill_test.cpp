/*
 * Checks the version ordering and the whole build lookup against a local HTTP server. The ordering
 * tests feed JSON straight to the project reader, while the fixture's tests route canned documents
 * and run find_fill_build with a cache in a temporary directory. Besides the returned values they
 * check the requests the server saw, which shows when the cache answered, when a document was
 * skipped and how a version was encoded. Paths without a route answer 404, and several failure
 * cases rely on that.
 */
#include "dev/sources/fill.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/document.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace varu::dev::sources {
namespace {

using varu::testing::Reply;

// The doubled braces are fmt escapes for single ones; `versions_json` goes in unquoted as raw
// JSON. A body that can't be read records a failure but doesn't stop the test, which goes on with
// an empty project.
FillProject project_of(std::string_view versions_json) {
  auto p = read_fill_project("test", fmt::format(R"({{"project":{{}},"versions":{}}})", versions_json));
  EXPECT_TRUE(p) << p.error().to_string();
  return p ? *p : FillProject{};
}

// Each case isolates one rule: hyphenated texts are skipped, numbers compare as numbers (10 is
// above 9), and a prefix is less, so "1.21.0" beats "1.21". Values that aren't arrays or texts are
// ignored.
TEST(FillVersions, NewestStableVersion) {
  struct Case {
    std::string_view versions;
    std::optional<std::string_view> want;
  } cases[] = {
      {R"({"1.20":["1.20.6","1.20.5"],"1.21":["1.21.4","1.21.5-pre1"]})", "1.21.4"},
      {R"({"1.21":["1.21.9","1.21.10","1.21.2"]})", "1.21.10"},
      {R"({"1.21":["1.21.0","1.21"]})", "1.21.0"},
      {R"({"3.4":["3.4.0-SNAPSHOT"]})", std::nullopt},
      {R"({"a":"1.99","b":[7,null,"1.2"],"c":{}})", "1.2"},
      {R"({"s":["25w14a","1.0"]})", "1.0"},
      {R"({"s":["25w14a","24w01b"]})", "24w01b"},  // all read as empty lists: the last met
      {R"({"1":["1.0"],"1":["0.9"]})", "0.9"},     // a repeated group keeps the later value
  };
  for (const auto& c : cases) {
    auto got = newest_stable_version(project_of(c.versions));
    EXPECT_EQ(got, c.want ? std::optional<std::string>(*c.want) : std::nullopt) << c.versions;
  }
  EXPECT_EQ(compare_dotted_versions("1.21.4-pre1", "1.21.4"), std::strong_ordering::equal);
  EXPECT_EQ(compare_dotted_versions("1.21", "1.21.0"), std::strong_ordering::less);
  // The second text's last piece overflows 64 bits, so it reads as [1]; the first reads as [2,0]
  // once its plus is dropped, and 2 is above 1.
  EXPECT_EQ(compare_dotted_versions("+2.0", "1.99999999999999999999999"), std::strong_ordering::greater);
}

class Fill : public ::testing::Test {
 protected:
  // `http_` takes its cache directory from `dir_`, so `dir_` must stay declared before it. A new
  // directory for each test keeps one test's cached documents out of another's.
  Fill() : http_{core::shared_http_client(), dir_.path() / "meta"} {}
  std::string base() const { return server_.url("/v3"); }
  void route(const std::string& path, std::string body, int status = 200) {
    server_.route("/v3" + path, Reply{.status = status, .body = std::move(body)});
  }
  // `id` is pasted in as raw text, so a test can send numbers that the record can't hold, such as
  // -1 or 1.5.
  static std::string build(std::string_view id, std::string_view downloads) {
    return fmt::format(R"({{"id":{},"time":"t","channel":"STABLE","commits":[],"downloads":{}}})", id, downloads);
  }
  static constexpr std::string_view kServerDownload =
      R"({"server:default":{"name":"paper-1.21.4-12.jar","checksums":{"sha256":"AB12"},"size":42,"url":"https://example.invalid/p.jar"}})";

  varu::testing::TempDir dir_;
  varu::testing::HttpServer server_;
  core::Http http_;
};

// "1.21.5-pre1" is listed to prove that the lookup settles on 1.21.4. The digest "AB12" has to
// come back with its letter case untouched.
TEST_F(Fill, LatestBuildOfTheNewestStableVersion) {
  route("/projects/paper", R"({"project":{"id":"paper"},"versions":{"1.21":["1.21.4","1.21.5-pre1"],"1.20":["1.20.6"]}})");
  route("/projects/paper/versions/1.21.4", R"({"version":{"id":"1.21.4","java":{"version":{"minimum":21},"flags":{}}},"builds":[1]})");
  route("/projects/paper/versions/1.21.4/builds/latest", build("12", kServerDownload));

  auto found = find_fill_build(http_, base(), "paper", std::nullopt);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(found->version, "1.21.4");
  EXPECT_EQ(found->build, "12");
  EXPECT_EQ(found->java_major, 21u);
  EXPECT_EQ(found->download, (RemoteFile{42, ExpectedDigest{ExpectedDigest::Kind::Sha256, "AB12"},
                                         "https://example.invalid/p.jar", "paper-1.21.4-12.jar"}));
  // Project, version and latest build, one request each.
  EXPECT_EQ(server_.requests().size(), 3u);
  server_.clear_requests();
  ASSERT_TRUE(find_fill_build(http_, base(), "paper", std::nullopt));
  // All three documents are still inside their 600-second window, so the repeat is answered from
  // the cache directory.
  EXPECT_EQ(server_.requests().size(), 0u);
}

// The project document has no route here, so a lookup that asked for it would fail as well as
// raise the count. A null `java` must read as absent, not as an error.
TEST_F(Fill, AGivenVersionSkipsTheProjectAndIsUsedUnchanged) {
  route("/projects/velocity/versions/3.4.0-SNAPSHOT", R"({"version":{"java":null}})");
  route("/projects/velocity/versions/3.4.0-SNAPSHOT/builds/latest", build("0", kServerDownload));
  auto found = find_fill_build(http_, base(), "velocity", "3.4.0-SNAPSHOT");
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(found->build, "0");
  EXPECT_FALSE(found->java_major);
  EXPECT_EQ(server_.count("/v3/projects/velocity"), 0u);
}

TEST_F(Fill, Failures) {
  // The sole version has a hyphen, so the list is readable but holds nothing stable.
  route("/projects/velocity", R"({"versions":{"3":["3.4.0-SNAPSHOT"]}})");
  auto no_stable = find_fill_build(http_, base(), "velocity", std::nullopt);
  ASSERT_FALSE(no_stable);
  ASSERT_TRUE(no_stable.error().get<core::NotFoundError>()) << no_stable.error().to_string();
  EXPECT_EQ(no_stable.error().get<core::NotFoundError>()->what, "A stable velocity version");

  // No route exists for 1.99; the server's 404 of the version document becomes the coded error,
  // with the project's first letter raised.
  auto missing = find_fill_build(http_, base(), "paper", "1.99");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().get<core::AreaError>()) << missing.error().to_string();
  EXPECT_EQ(missing.error().get<core::AreaError>()->said.code, "dev_version_not_found");
  EXPECT_EQ(missing.error().get<core::AreaError>()->said.english, "Paper has no version 1.99.");

  route("/projects/paper/versions/1.21.4", R"({"version":{}})");
  // The build is well formed but has no "server:default" entry, so the failure comes after parsing
  // and names the build.
  route("/projects/paper/versions/1.21.4/builds/latest",
        build("12", R"({"mojang-mappings":{"name":"m","checksums":{"sha256":"a"},"size":1,"url":"u"}})"));
  auto no_server = find_fill_build(http_, base(), "paper", "1.21.4");
  ASSERT_FALSE(no_server);
  const auto* bad = no_server.error().get<core::InvalidDataError>();
  ASSERT_TRUE(bad) << no_server.error().to_string();
  EXPECT_EQ(bad->what, "paper 1.21.4 build 12");
  EXPECT_EQ(bad->reason, "no server download");

  // A 404 of the latest build stays a network error; unreadable documents are Json with their URL.
  route("/projects/paper/versions/1.21.3", R"({"version":{}})");
  route("/projects/paper/versions/1.21.3/builds/latest", "", 404);
  auto no_build = find_fill_build(http_, base(), "paper", "1.21.3");
  ASSERT_FALSE(no_build);
  ASSERT_TRUE(no_build.error().is<core::NetworkError>()) << no_build.error().to_string();
  // Its failure names what wasn't there.
  EXPECT_EQ(no_build.error().get<core::NetworkError>()->file, "the latest Paper 1.21.3 build");

  // The first body has a `java` object without the required `version`; the second repeats a record
  // field. Both are valid JSON syntax that the record readers refuse.
  const std::pair<std::string, std::string> unreadable[] = {
      {"1.1", R"({"version":{"java":{}}})"},
      {"1.2", R"({"version":{},"version":{}})"},
  };
  for (const auto& [v, body] : unreadable) {
    route("/projects/paper/versions/" + v, body);
    auto r = find_fill_build(http_, base(), "paper", v);
    ASSERT_FALSE(r) << v;
    ASSERT_TRUE(r.error().get<core::JsonError>()) << r.error().to_string();
    EXPECT_EQ(r.error().get<core::JsonError>()->context, base() + "/projects/paper/versions/" + v);
  }
  // Both ids are valid JSON numbers that don't fit an unsigned integer, so the build document, not
  // the version document, is what fails.
  for (std::string id : {"-1", "1.5"}) {
    route("/projects/paper/versions/1.0", R"({"version":{}})");
    route("/projects/paper/versions/1.0/builds/latest", build(id, kServerDownload));
    auto r = find_fill_build(http_, base(), "paper", "1.0");
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().is<core::JsonError>()) << r.error().to_string();
  }
}

// A version asked for is one encoded path segment: the server sees that
// segment and answers 404, never the project document or another build.
TEST_F(Fill, HostileVersionStaysOnePathSegment) {
  route("/projects/paper", R"({"versions":{"1.21":["1.21.4"]}})");
  route("/projects/paper/versions/1.21.4/builds/latest", build("12", kServerDownload));
  route("/x", R"({"version":{}})");
  // Each pair holds the version asked for and the segment expected on the wire. "%2e%2e" has its
  // percent signs encoded again, and ".." has its dots encoded, since a plain ".." segment could
  // be resolved to the parent path.
  const std::pair<std::string, std::string> cases[] = {
      {"../../x", "..%2F..%2Fx"}, {"1.21?y=1", "1.21%3Fy%3D1"}, {"a/b", "a%2Fb"},
      {"%2e%2e", "%252e%252e"},   {"..", "%2E%2E"},             {"1.21.4#f", "1.21.4%23f"},
  };
  for (const auto& [version, segment] : cases) {
    server_.clear_requests();
    auto r = find_fill_build(http_, base(), "paper", version);
    ASSERT_FALSE(r) << version;
    ASSERT_TRUE(r.error().get<core::AreaError>()) << version << ": " << r.error().to_string();
    EXPECT_EQ(r.error().get<core::AreaError>()->said.english, "Paper has no version " + version + ".");
    const auto seen = server_.requests();
    // A single request also shows that the lookup stopped at the version's 404 without going on to
    // the latest build.
    ASSERT_EQ(seen.size(), 1u) << version;
    EXPECT_EQ(seen[0].target, "/v3/projects/paper/versions/" + segment) << version;
  }
}

}  // namespace
}  // namespace varu::dev::sources
