/*
 * Runs the update search against a fake Modrinth and checks both the offers and the requests spent
 * on them. Each test registers installed versions together with the answer the hash lookup gives
 * for them, searches, then compares the result and the fake's request counts. Answers are filed
 * under the installed version's hash, so versions registered in one test need distinct hashes. The
 * cases cover the acceptance rules, the grouping by channel, the fallback to the version list and
 * failing requests.
 */
#include "content/mrpack/followed_updates.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "content/modrinth/modrinth_test_support.h"

namespace varu::content {
namespace {

using nlohmann::json;

// The defaults describe an ordinary Fabric release, so a case names only what it varies.
// Designated initializers have to follow the field order here, for example date before loaders
// before sha1.
struct V {
  std::string id;
  std::string project = "P";
  std::string type = "release";
  std::string date = "2026-01-01T00:00:00Z";
  std::vector<std::string> loaders = {"fabric"};
  std::string filename = "pack.mrpack";
  std::string sha1 = std::string(40, 'a');
};

std::string version_json(const V& v) {
  // The version number is derived from the id, so an expected offer can be written without storing
  // it: id C1 gives n-C1.
  return json{{"id", v.id},
              {"project_id", v.project},
              {"version_number", "n-" + v.id},
              {"version_type", v.type},
              {"date_published", v.date},
              {"loaders", v.loaders},
              {"files", json::array({json{{"url", "https://cdn.modrinth.com/" + v.id},
                                          {"filename", v.filename},
                                          {"primary", true},
                                          {"hashes", {{"sha1", v.sha1}}},
                                          {"size", 1}}})}}
      .dump();
}

// A 40 character lowercase hex string, distinct for each small number: 12 gives 38 times c
// followed by 12.
std::string hash_of(int n) {
  std::string h = std::to_string(n);
  return std::string(40 - h.size(), 'c') + h;
}

class FollowedUpdates : public ModrinthTest {
 protected:
  // An installed version with its own pack hash, and what the hash lookup
  // answers for it (nothing when `candidate` has no id).
  void installed(V own, const V& candidate) {
    fake_.add_version(own.id, version_json(own));
    // Filed under the installed version's hash, not the candidate's own, because that is the hash
    // the search sends.
    if (!candidate.id.empty()) fake_.add_update(own.sha1, version_json(candidate));
  }
  core::Result<std::vector<PackUpdate>> search(const std::vector<FollowedPack>& followed) {
    return find_pack_updates(client(), followed);
  }
  std::vector<json> update_bodies() {
    std::vector<json> out;
    for (const auto& r : fake_.requests("/v2/version_files/update")) out.push_back(json::parse(r.body));
    return out;
  }
};

// Each instance follows its own installed version; the table says what the
// hash lookup answers and whether that is offered.
TEST_F(FollowedUpdates, OffersOnlyALaterModpackVersionOfTheSameProject) {
  struct Case {
    std::string name;
    V own;
    V candidate;
    bool offered;
  };
  const std::string later = "2026-02-01T00:00:00Z";
  // Each refused row is meant to fail on one rule. 01:00 at +01:00 is 00:00 UTC, the same instant
  // as the installed version, and only a strictly later one counts. The rows one nanosecond to
  // either side need the full fraction compared. I7 is answered with itself under a later date, so
  // only the id check can refuse it. An unreadable candidate date never counts as later, while an
  // unreadable installed date loses to a readable one. I12 has an answer waiting, but its hash is
  // never sent because its file is no pack.
  std::vector<Case> cases{
      {"later", {.id = "I1"}, {.id = "C1", .date = later}, true},
      {"same instant in another offset", {.id = "I2"}, {.id = "C2", .date = "2026-01-01T01:00:00+01:00"}, false},
      {"earlier", {.id = "I3"}, {.id = "C3", .date = "2025-12-31T23:59:59.999999999Z"}, false},
      {"a nanosecond later", {.id = "I4"}, {.id = "C4", .date = "2026-01-01T00:00:00.000000001Z"}, true},
      {"not a pack", {.id = "I5"}, {.id = "C5", .date = later, .filename = "pack.zip"}, false},
      {"other project", {.id = "I6"}, {.id = "C6", .project = "Q", .date = later}, false},
      {"already current", {.id = "I7", .date = "2020-01-01T00:00:00Z"}, {.id = "I7"}, false},
      {"no answer", {.id = "I8"}, {}, false},
      {"unreadable candidate date", {.id = "I9"}, {.id = "C9", .date = "soon"}, false},
      {"unreadable installed date", {.id = "I10", .date = "long ago"}, {.id = "C10", .date = later}, true},
      {"installed without loaders", {.id = "I11", .loaders = {}}, {.id = "C11", .date = later, .loaders = {}}, true},
      {"installed not a pack", {.id = "I12", .filename = "pack.zip"}, {.id = "C12", .date = later}, false},
      {"one shared loader",
       {.id = "I13", .loaders = {"fabric", "quilt"}},
       {.id = "C13", .date = later, .loaders = {"quilt"}},
       true},
  };
  std::vector<FollowedPack> followed;
  std::vector<PackUpdate> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    // With the default hash every row would share one lookup key and the answers could not be told
    // apart.
    c.own.sha1 = hash_of(static_cast<int>(i));
    installed(c.own, c.candidate);
    followed.push_back({"inst-" + c.own.id, "P", c.own.id});
    // Pushed in table order, which is also the order of the followed list, so the comparison below
    // checks the order too.
    if (c.offered) expected.push_back({"inst-" + c.own.id, c.own.id, c.candidate.id, "n-" + c.candidate.id});
  }
  followed.push_back({"removed", "P", "GONE"});  // Modrinth no longer has it
  const auto got = search(followed);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, expected);
  EXPECT_EQ(fake_.count("/v2/versions"), 1u);
  EXPECT_EQ(fake_.count("/v2/version_files/update"), 1u);  // every one a release
}

TEST_F(FollowedUpdates, AsksEachChannelOnceWithTheTypesItAllows) {
  installed({.id = "R", .type = "release", .sha1 = hash_of(1)}, {});
  installed({.id = "B", .type = "beta", .sha1 = hash_of(2)}, {});
  installed({.id = "A", .type = "alpha", .sha1 = hash_of(3)}, {});
  // A type outside the three known ones, with an uppercase hash to show that it is lowered before
  // it is sent.
  installed({.id = "X", .type = "snapshot", .sha1 = std::string(39, 'D') + "4"}, {});
  const auto got = search({{"r", "P", "R"}, {"b", "P", "B"}, {"a", "P", "A"}, {"x", "P", "X"}});
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_TRUE(got->empty());
  const std::vector<json> bodies = update_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // A set, so the order of the requests is left open; three bodies giving three different type
  // lists still means one request per channel.
  std::set<std::vector<std::string>> types;
  for (const json& body : bodies) {
    EXPECT_EQ(body["loaders"], json::array());
    EXPECT_EQ(body["game_versions"], json::array());
    EXPECT_EQ(body["algorithm"], "sha1");
    const auto t = body["version_types"].get<std::vector<std::string>>();
    types.insert(t);
    if (t.size() == 3) {  // alpha and every other type share the last channel; hashes go lowercase
      // A then X, because hashes keep the order in which the installed versions were put into the
      // group.
      EXPECT_EQ(body["hashes"], (json{hash_of(3), std::string(39, 'd') + "4"}));
    }
  }
  EXPECT_EQ(types,
            (std::set<std::vector<std::string>>{{"release"}, {"release", "beta"}, {"release", "beta", "alpha"}}));
}

// Fifty instances, two of them on one version: one bulk request and one
// hash request per channel in use, and both instances on the shared
// version get the update.
TEST_F(FollowedUpdates, FiftyInstancesCostOneBulkRequestAndAtMostThreeHashRequests) {
  const char* types[] = {"release", "beta", "alpha"};
  std::vector<FollowedPack> followed;
  for (int i = 0; i < 49; ++i) {
    const std::string id = "I" + std::to_string(i);
    // The types rotate, giving 17 releases, 16 betas and 16 alphas, so all three channels are in
    // use. Both sides keep the default loader, so no version list is asked for.
    installed({.id = id, .type = types[i % 3], .sha1 = hash_of(i)},
              {.id = "N" + std::to_string(i), .date = "2026-06-01T00:00:00Z"});
    followed.push_back({"inst" + std::to_string(i), "P", id});
  }
  // The fiftieth instance reuses I0, so 49 versions have to yield 50 offers.
  followed.push_back({"twin", "P", "I0"});
  const auto got = search(followed);
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_EQ(got->size(), 50u);
  EXPECT_EQ(got->front(), (PackUpdate{"inst0", "I0", "N0", "n-N0"}));
  EXPECT_EQ(got->back(), (PackUpdate{"twin", "I0", "N0", "n-N0"}));
  EXPECT_EQ(fake_.count("/v2/versions"), 1u);
  EXPECT_EQ(fake_.count("/v2/version_files/update"), 3u);
  // One bulk request plus three hash requests; any further request per instance would show up
  // here.
  EXPECT_EQ(fake_.total_requests(), 4u);
}

// The pack moved from Fabric to NeoForge: the version list, filtered by the
// installed loaders, chooses, and the chosen version is fetched.
TEST_F(FollowedUpdates, ACandidateOfOtherLoadersLeavesTheChoiceToTheVersionList) {
  const V own{.id = "I1", .sha1 = hash_of(1)};
  // The answer is later and of the same project, so the missing shared loader alone sends it to
  // the version list.
  installed(own, {.id = "NEO", .date = "2026-05-01T00:00:00Z", .loaders = {"neoforge"}});
  const V fabric_next{.id = "F2", .date = "2026-03-01T00:00:00Z", .sha1 = hash_of(7)};
  // NEO is the newest entry, but I1 runs on fabric, so F2 is the one to choose.
  fake_.project_versions("P", "[" +
                                  version_json({.id = "NEO", .date = "2026-05-01T00:00:00Z", .loaders = {"neoforge"}}) +
                                  "," + version_json(fabric_next) + "," + version_json(own) + "]");
  // The list alone is not enough: the search fetches the chosen version by its id.
  fake_.add_version("F2", version_json(fabric_next));
  // A second instance whose pack moved too, but without a later version of
  // its own loaders: nothing.
  installed({.id = "Q1", .project = "Q", .sha1 = hash_of(2)},
            {.id = "QNEO", .project = "Q", .date = "2026-05-01T00:00:00Z", .loaders = {"neoforge"}});
  // Only the installed version itself is listed, so the list names no update and nothing more is
  // fetched for Q.
  fake_.project_versions("Q", "[" + version_json({.id = "Q1", .project = "Q", .sha1 = hash_of(2)}) + "]");

  const auto got = search({{"a", "P", "I1"}, {"b", "Q", "Q1"}});
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, (std::vector<PackUpdate>{{"a", "I1", "F2", "n-F2"}}));
  EXPECT_EQ(fake_.count("/v2/project/P/version"), 1u);
  EXPECT_EQ(fake_.count("/v2/project/Q/version"), 1u);
}

TEST_F(FollowedUpdates, AFailedRequestEndsTheSearchAndNoneIsMadeForNoInstances) {
  EXPECT_TRUE(search({})->empty());
  EXPECT_EQ(fake_.total_requests(), 0u);

  // A forge answer to a fabric version takes the search as far as the version list, so all three
  // refused paths are reached.
  installed({.id = "I1", .sha1 = hash_of(1)}, {.id = "NEO", .date = "2026-05-01T00:00:00Z", .loaders = {"forge"}});
  // Each refusal in the order the search reaches them, so that the ones
  // before still answer.
  for (const std::string path : {"/v2/project/P/version", "/v2/version_files/update", "/v2/versions"}) {
    // Refusals stay in place between rounds, which is why the last path reached is refused first.
    // In the second round the hash lookup fails before the already refused version list matters.
    fake_.route(path, {varu::testing::Reply{.status = 403, .body = "{}"}});
    // Answers kept from an earlier round could otherwise stand in for the request that is now
    // refused.
    modrinth_cache_reset(client());
    const auto got = search({{"a", "P", "I1"}});
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(code_of(got.error()), "network") << path << ": " << got.error().to_string();
  }
}

}  // namespace
}  // namespace varu::content
