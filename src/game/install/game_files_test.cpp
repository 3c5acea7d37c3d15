/*
 * Tests the version id check and both plan functions on small JSON documents, against a store in a
 * temporary folder. Within a test the calls add to one plan, so the expected indexes and counts
 * depend on the calls before them. The local source paths are only compared as text and need not
 * exist.
 */
#include "game/install/game_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/util/hash.h"
#include "game/meta/version_json_read.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

// Forty hex digits, the length of a SHA-1, so download_expect_sha1 takes it; no file is hashed
// against it here.
constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef01234567";

// A parse failure is recorded with EXPECT and gives back an empty document, so the test runs on
// and may report follow-up failures.
VersionJson doc(const std::string& text) {
  auto v = parse_version_json(text, "test");
  EXPECT_TRUE(v) << (v ? "" : v.error().to_string());
  return v ? *v : VersionJson{};
}

// Yields a bare "downloads" member without outer braces, to be spliced into an object. The extra
// text lands right after the url value, so it must bring its own leading comma.
std::string client(std::string_view extra = "") {
  return fmt::format(R"("downloads":{{"client":{{"sha1":"{}","size":7,"url":"https://data.test/client.jar"{}}}}})",
                     kSha, extra);
}

// The members are built in the order declared: paths reads dir, so dir has to stay above it.
struct Store {
  testing::TempDir dir;
  core::Paths paths{dir.path()};
  LocalSources sources;
  DownloadPlan plan;
};

TEST(ValidateVersionId, Table) {
  // The id holding NUL is built with an explicit length, as a plain literal would end at "a". The
  // last id ends in a UTF-8 no-break space, which only a Unicode-aware trim removes.
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"1.20.1", true}, {"23w13a_or_b", true}, {"_invalid", true}, {"", false}, {"a/b", false},
      // Ids the store would map onto one shared "_invalid" folder.
      {".", false}, {"a:b", false}, {"1.20:x", false},
      {"a\\b", false},  {std::string("a\0b", 3), false},              {"1..2", false},  {" 1.20", false},
      {"1.20\t", false}, {"1.20\xC2\xA0", false},
  };
  for (const auto& c : cases) {
    auto r = validate_version_id(c.id);
    EXPECT_EQ(r.has_value(), c.ok) << c.id;
    if (!r) {
      EXPECT_NE(r.error().to_string().find("isn't a valid version"), std::string::npos);
    }
  }
}

TEST(PlanClientJar, JarIdLocalCopiesAndMissingClients) {
  Store s;
  // Binds by reference, so the names stand for the members of s and each call below adds to the
  // same plan.
  auto& [dir, paths, sources, plan] = s;
  sources.versions = {"/other/versions"};

  auto forge = doc(R"({"id":"1.20.1-forge","jar":"1.20.1","libraries":[],)" + client() + "}");
  ASSERT_TRUE(plan_client_jar(paths, plan, forge, "1.20.1", sources));
  ASSERT_EQ(plan.sized.size(), 1u);
  EXPECT_EQ(plan.sized[0].dest, paths.version_jar_path("1.20.1"));
  // The jar id equals the game version here, so the candidates are listed once and the store's own
  // jar, being the destination, is left out.
  EXPECT_EQ(plan.sized[0].local_sources, std::vector<fs::path>{"/other/versions/1.20.1/1.20.1.jar"});

  auto renamed = doc(R"({"id":"pack","jar":"custom","libraries":[],)" + client() + "}");
  ASSERT_TRUE(plan_client_jar(paths, plan, renamed, "1.20.1", sources));
  // The order matters: first this store's plain game jar, then the other launcher's copies of
  // "custom", then its copies of the game version.
  std::vector<fs::path> want{paths.version_jar_path("1.20.1"), "/other/versions/custom/custom.jar",
                             "/other/versions/1.20.1/1.20.1.jar"};
  EXPECT_EQ(plan.sized[1].local_sources, want);
  EXPECT_EQ(plan.sized[1].dest, paths.version_jar_path("custom"));

  // No client download: fine with the jar in the store, client_missing without.
  auto bare = doc(R"({"id":"local","libraries":[]})");
  auto r = plan_client_jar(paths, plan, bare, "local", sources);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().get<core::AreaError>());
  EXPECT_EQ(r.error().get<core::AreaError>()->said.code, "client_missing");
  EXPECT_EQ(r.error().get<core::AreaError>()->detail, "local");
  dir.write("store/versions/local/local.jar", "jar");
  EXPECT_TRUE(plan_client_jar(paths, plan, bare, "local", sources));
  // Still the two entries from above: success through a jar already in the store plans nothing.
  EXPECT_EQ(plan.index.size(), 2u);

  // The URL is checked before the hash, so the short sha1 plays no part in this failure.
  auto no_url = doc(R"({"id":"x","libraries":[],"downloads":{"client":{"sha1":"aa"}}})");
  EXPECT_FALSE(plan_client_jar(paths, plan, no_url, "x", sources));
  // With a URL present the call gets as far as the hash, so the error is InvalidInputError and not
  // the client_missing area error.
  auto bad_sha = doc(R"({"id":"y","libraries":[],"downloads":{"client":{"sha1":"xyz","url":"https://d/c.jar"}}})");
  r = plan_client_jar(paths, plan, bad_sha, "y", sources);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<core::InvalidInputError>());
  EXPECT_EQ(plan.index.size(), 2u);  // nothing added by a failed step
}

TEST(PlanLoggingConfig, TargetAndUnsafeIds) {
  Store s;
  auto& [dir, paths, sources, plan] = s;
  sources.log_configs = {"/other/log_configs"};
  // Doubled braces are fmt escapes, so the argument comes out as "-D${path}"; only the id and the
  // hash are filled in.
  auto logging = [](std::string_view id) {
    return fmt::format(
        R"({{"id":"x","libraries":[],"logging":{{"client":{{"argument":"-D${{path}}","file":{{"id":"{}","sha1":"{}","size":3,"url":"https://d/l.xml"}},"type":"log4j2-xml"}}}}}})",
        id, kSha);
  };
  ASSERT_TRUE(plan_logging_config(paths, plan, doc(logging("client-1.12.xml")), sources));
  ASSERT_EQ(plan.sized.size(), 1u);
  EXPECT_EQ(plan.sized[0].dest, paths.log_configs_dir() / "client-1.12.xml");
  EXPECT_EQ(plan.sized[0].local_sources, std::vector<fs::path>{"/other/log_configs/client-1.12.xml"});
  EXPECT_FALSE(plan_logging_config(paths, plan, doc(logging("../../escape.xml")), sources));
  EXPECT_TRUE(plan_logging_config(paths, plan, doc(R"({"id":"x","libraries":[]})"), sources));
  // Only the first call added an entry; the rejected id and the document without logging left the
  // plan alone.
  EXPECT_EQ(plan.index.size(), 1u);
}

}  // namespace
}  // namespace varu::game
