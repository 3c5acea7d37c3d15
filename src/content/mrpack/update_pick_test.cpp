/*
 * Runs the update lookup against a fake Modrinth and checks both sides of it: the request bodies
 * sent and the answers kept. The helpers build the installed file and the offered version, so each
 * test spells out the ids, dates and channels that matter to it. The loader lists are tested
 * directly, without the fixture.
 */
#include "content/mrpack/update_pick.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "content/modrinth/modrinth_test_support.h"

namespace varu::content {
namespace {

using json = nlohmann::json;
using varu::testing::Reply;

// Forty characters is the length of a SHA-1 in hex, so a hex digit gives a well-formed hash that
// is easy to tell from the others.
std::string sha(char c) { return std::string(40, c); }

// An installed file: its installed version's id, type and date.
UpdateCandidate installed(const std::string& sha1, const std::string& version_id, const std::string& type,
                          const std::string& date = "2024-01-01T00:00:00Z") {
  UpdateCandidate c;
  c.key = "mods/" + version_id + ".jar";
  c.sha1 = sha1;
  c.link.project_id = "P";
  c.link.version_id = version_id;
  c.link.version_type = type;
  c.link.date_published = date;
  return c;
}

// The JSON of a version as the fake server answers it. It is a release whatever the installed
// type, and without a file its `files` is an empty array, which the lookup must turn down.
std::string offered(const std::string& id, const std::string& date, bool with_file = true) {
  json v{{"id", id},
         {"project_id", "P"},
         {"version_number", "n-" + id},
         {"date_published", date},
         {"version_type", "release"},
         {"files", json::array()}};
  if (with_file)
    v["files"].push_back({{"url", "https://cdn.test/" + id + ".jar"},
                          {"filename", id + ".jar"},
                          {"hashes", json::object()},
                          {"size", 1},
                          {"primary", true}});
  return v.dump();
}

// Calls the lookup through the fixture's client, with a Fabric mod on 1.21 as the default, and
// reads back what the fake server was sent.
class PickUpdateVersion : public ModrinthTest {
 protected:
  core::Result<UpdatesBySha1> pick(const std::vector<UpdateCandidate>& candidates, ContentKind kind = ContentKind::Mod,
                                   std::string_view game = "1.21", game::Loader loader = game::Loader::Fabric) {
    return pick_update_version(client(), kind, game, loader, candidates);
  }
  // The bodies of the update requests, in order.
  std::vector<json> update_bodies() const {
    std::vector<json> out;
    for (const auto& r : fake_.requests("/v2/version_files/update")) out.push_back(json::parse(r.body));
    return out;
  }
};

// Five candidates make three requests: the two releases share one, the beta has its own, and the
// nightly joins the alpha.
TEST_F(PickUpdateVersion, OneRequestPerChannelWithItsVersionTypes) {
  auto got =
      pick({installed(sha('1'), "r1", "release"), installed(sha('2'), "b1", "beta"), installed(sha('3'), "a1", "alpha"),
            installed(sha('4'), "x1", "nightly"), installed(sha('5'), "r2", "release")},
           ContentKind::Mod, "1.21 Pre-Release 3", game::Loader::Quilt);
  ASSERT_TRUE(got) << got.error().to_string();
  const auto bodies = update_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // Keyed by the version types sent, so the checks don't depend on the order of the requests.
  std::map<std::string, std::vector<std::string>> hashes_by_types;
  for (const json& b : bodies) {
    EXPECT_EQ(b["algorithm"], "sha1");
    // Quilt also accepts Fabric mods, so both names go out whichever channel is asked for.
    EXPECT_EQ(b["loaders"], json::array({"quilt", "fabric"}));
    // The game's own name "1.21 Pre-Release 3" has to reach Modrinth in its short form.
    EXPECT_EQ(b["game_versions"], json::array({"1.21-pre3"}));
    hashes_by_types[b["version_types"].dump()] = b["hashes"].get<std::vector<std::string>>();
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(hashes_by_types[R"(["release"])"], (V{sha('1'), sha('5')}));
  EXPECT_EQ(hashes_by_types[R"(["release","beta"])"], (V{sha('2')}));
  // Alpha and a type Modrinth doesn't name are checked against all three.
  EXPECT_EQ(hashes_by_types[R"(["release","beta","alpha"])"], (V{sha('3'), sha('4')}));
}

TEST_F(PickUpdateVersion, KeepsOnlyAnotherVersionPublishedLaterWithAFile) {
  struct Case {
    const char* name;
    std::string installed_id, installed_date, offered_id, offered_date;
    bool with_file;
    // Whether the offered version should be in the result.
    bool update;
  };
  const std::vector<Case> cases = {
      {"later", "v1", "2024-01-01T00:00:00Z", "v2", "2024-02-01T00:00:00Z", true, true},
      {"its own id, whatever the date", "v1", "2024-01-01T00:00:00Z", "v1", "2025-01-01T00:00:00Z", true, false},
      {"the same instant in another offset", "v1", "2024-01-01T12:00:00Z", "v2", "2024-01-01T14:00:00+02:00", true,
       false},
      {"a nanosecond later", "v1", "2024-01-01T12:00:00.000000001Z", "v2", "2024-01-01T12:00:00.000000002Z", true,
       true},
      {"earlier", "v1", "2024-03-01T00:00:00Z", "v2", "2024-02-01T00:00:00Z", true, false},
      {"an offered date that doesn't read", "v1", "2024-01-01T00:00:00Z", "v2", "soon", true, false},
      {"an installed date that doesn't read", "v1", "", "v2", "2024-02-01T00:00:00Z", true, true},
      {"neither reads: both the epoch", "v1", "?", "v2", "!", true, false},
      {"no files", "v1", "2024-01-01T00:00:00Z", "v2", "2024-02-01T00:00:00Z", false, false},
  };
  // The cases share one hash, so each registers its own answer before it asks.
  for (const Case& c : cases) {
    const std::string hash = sha('a');
    fake_.add_update(hash, offered(c.offered_id, c.offered_date, c.with_file));
    auto got = pick({installed(hash, c.installed_id, "release", c.installed_date)});
    ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
    EXPECT_EQ(got->contains(hash), c.update) << c.name;
    if (c.update) {
      EXPECT_EQ(got->at(hash).id, c.offered_id) << c.name;
    }
  }
}

// The index may record a hash in mixed case. It must be lowered before it is sent, or the answer,
// keyed in lowercase, would not be found again.
TEST_F(PickUpdateVersion, HashesAreSentAndKeyedInLowercase) {
  const std::string lower = "0123456789abcdef0123456789abcdef01234567";
  fake_.add_update(lower, offered("v2", "2024-02-01T00:00:00Z"));
  auto got = pick({installed("0123456789ABCDEF0123456789abcdef01234567", "v1", "release")});
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(update_bodies().at(0)["hashes"], json::array({lower}));
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->begin()->first, lower);
}

TEST_F(PickUpdateVersion, NoCandidatesAsksNothing) {
  auto got = pick({});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(fake_.total_requests(), 0u);
}

// The release group is asked first and gets a good answer, then the beta group gets status 400.
// The whole call fails, so the release's update is not handed back either.
TEST_F(PickUpdateVersion, AFailingRequestAnswersItsErrorAndNothingElse) {
  fake_.add_update(sha('1'), offered("v2", "2024-02-01T00:00:00Z"));
  // Two replies for one route: the first request takes the first, the second request the second.
  fake_.route("/v2/version_files/update",
              std::vector<Reply>{{.body = json{{sha('1'), json::parse(offered("v2", "2024-02-01T00:00:00Z"))}}.dump()},
                                 {.status = 400, .body = R"({"error":"bad","description":"no"})"}});
  auto got = pick({installed(sha('1'), "v1", "release"), installed(sha('2'), "b1", "beta")});
  ASSERT_FALSE(got);
  EXPECT_EQ(code_of(got.error()), "modrinth_bad_request");
}

TEST(ContentKindLoaders, FixedListsForPacksAndTheInstanceLoaderForMods) {
  using L = game::Loader;
  using V = std::vector<std::string>;
  // Vanilla accepts no mod loader, so the list is empty.
  EXPECT_EQ(content_kind_loaders(ContentKind::Mod, L::Vanilla, "1.21"), V{});
  EXPECT_EQ(content_kind_loaders(ContentKind::Mod, L::Quilt, "1.21"), (V{"quilt", "fabric"}));
  // On 1.20.1 NeoForge accepts Forge mods as well, which is why the game version is passed in.
  EXPECT_EQ(content_kind_loaders(ContentKind::Mod, L::NeoForge, "1.20.1"), (V{"neoforge", "forge"}));
  EXPECT_EQ(content_kind_loaders(ContentKind::Other, L::Forge, "1.21"), (V{"forge"}));
  // Two unlike loaders must give the same lists, since these kinds don't depend on the instance's
  // loader.
  for (L loader : {L::Vanilla, L::Fabric}) {
    EXPECT_EQ(content_kind_loaders(ContentKind::ResourcePack, loader, "1.21"), (V{"minecraft", "vanilla", "canvas"}));
    EXPECT_EQ(content_kind_loaders(ContentKind::Shader, loader, "1.21"), (V{"iris", "optifine"}));
    EXPECT_EQ(content_kind_loaders(ContentKind::Datapack, loader, "1.21"), (V{"datapack"}));
  }
}

}  // namespace
}  // namespace varu::content
