/*
 * Runs `pack_mod_choice` and `candidate_set_of` against a fake Modrinth that serves chosen
 * versions of project "p". The tests cover the filter and the sort, then a table of pinned and
 * installed versions, then a project with betas alone and failing requests. Results are compared
 * as lists of ids, so both which versions remain and their order are checked.
 */
#include "content/resolve/candidates.h"

#include <gtest/gtest.h>

#include "content/content/install_test_support.h"
#include "content/modrinth/modrinth_test_support.h"

namespace varu::content {
namespace {

using content::testing::FakeVersion;
using content::testing::serve_versions;

class Candidates : public ModrinthTest {
 protected:
  ResolveRequest request(game::Loader loader = game::Loader::Fabric) {
    ResolveRequest r;
    r.target = {"1.20.1", std::nullopt, std::nullopt, loader};
    return r;
  }
  static InstalledVersion installed(const std::string& id, const std::string& type = "release",
                                    const std::string& date = "2024-01-01T00:00:00Z") {
    return {id, "v-" + id, type, date, {}};
  }
  std::vector<std::string> ids(const CandidateList& list) {
    std::vector<std::string> out;
    for (const auto& v : list.versions) out.push_back(v.id);
    return out;
  }
  CandidateList choice(const ResolveRequest& r, bool requested = true) {
    auto list = pack_mod_choice(client(), r, "p", "Title", requested);
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value; after a failure the test goes on with an empty list.
    EXPECT_TRUE(list) << list.error().to_string();
    return list ? *list : CandidateList{};
  }
  using Ids = std::vector<std::string>;
};

TEST_F(Candidates, FilterAndOrder) {
  FakeVersion fabric_only{.id = "Q", .project = "p", .date = "2024-05-01T00:00:00Z"};
  FakeVersion archived{.id = "X", .project = "p", .status = "archived"};
  FakeVersion no_status{.id = "S", .project = "p", .date = "2023-01-01T00:00:00Z", .status = ""};
  FakeVersion no_file{.id = "N", .project = "p"};
  no_file.files = nlohmann::json::array();
  FakeVersion other_game{.id = "G", .project = "p", .game_versions = {"1.21"}};
  FakeVersion beta{.id = "B", .project = "p", .type = "beta", .date = "2025-01-01T00:00:00Z"};
  FakeVersion alpha{.id = "A", .project = "p", .type = "alpha"};
  FakeVersion snapshot{.id = "O", .project = "p", .type = "snapshot", .date = "2026-01-01T00:00:00Z"};
  FakeVersion undated{.id = "U", .project = "p", .date = "someday"};
  // The same type and date as `same2`: the two must come out in the order they are served.
  FakeVersion same1{.id = "E1", .project = "p", .date = "2022-01-01T00:00:00Z"};
  FakeVersion same2{.id = "E2", .project = "p", .date = "2022-01-01T00:00:00Z"};
  serve_versions(fake_, "p",
                 {undated, snapshot, alpha, beta, no_status, other_game, no_file, archived, same1, same2, fabric_only});

  // Quilt asks for quilt and fabric; a fabric-only version stays.
  const auto list = choice(request(game::Loader::Quilt));
  // X goes for its status, N for having no file and G for its game version. The releases run from
  // Q (2024) over S (2023) to E1 and E2 (2022), with U last because its date reads as 0. B is
  // newer than each of them but a beta, and O, the newest of all, comes last because its type is
  // unknown.
  EXPECT_EQ(ids(list), (Ids{"Q", "S", "E1", "E2", "U", "B", "A", "O"}));
  EXPECT_TRUE(list.has_release);
  EXPECT_FALSE(list.no_release);
  EXPECT_EQ(list.installed_index, std::nullopt);
  EXPECT_EQ(list.title, "Title");
  // Both loaders have to go out in a single request, not one for each.
  const auto sent = fake_.requests("/v2/project/p/version");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(varu::testing::FakeModrinth::query_value(sent[0].target, "loaders"), R"(["quilt","fabric"])");
  const auto set = candidate_set_of(list);
  EXPECT_EQ(set.release_limit, 1u);
  EXPECT_EQ(set.other_limit, 0u);
  EXPECT_TRUE(set.wanted);

  // Vanilla accepts no loader: nothing, but the installed version is still fetched.
  auto vanilla = request(game::Loader::Vanilla);
  vanilla.installed["p"] = installed("S");
  EXPECT_EQ(ids(choice(vanilla)), (Ids{"S"}));
}

TEST_F(Candidates, AskedAndInstalledVersions) {
  FakeVersion r1{.id = "R1", .project = "p", .date = "2024-01-01T00:00:00Z"};
  FakeVersion r2{.id = "R2", .project = "p", .date = "2024-02-01T00:00:00Z"};
  FakeVersion b1{.id = "B1", .project = "p", .type = "beta", .date = "2023-06-01T00:00:00Z"};
  serve_versions(fake_, "p", {r2, r1, b1});
  // Not in the project's listing and made for another game version, so it can be reached by its id
  // alone.
  FakeVersion old{.id = "OLD", .project = "p", .game_versions = {"1.19.2"}, .date = "2020-01-01T00:00:00Z"};
  fake_.add_version("OLD", old.json());
  // Belongs to project "q": a pin of "p" to it has to be turned down although the request by id
  // succeeds.
  FakeVersion foreign{.id = "F", .project = "q"};
  fake_.add_version("F", foreign.json());

  // `keep` has an effect only while `requested` is false: the same installed beta stays at index 2
  // in one case and moves to 0 in another. An empty `index` means the installed version isn't in
  // the list, or there is none.
  struct Case {
    const char* name;
    std::optional<std::string> pinned;
    std::optional<InstalledVersion> installed;
    bool only_newer = false;
    bool skip_fetch = false;
    bool requested = true;
    bool keep = false;
    Ids want;
    std::optional<std::size_t> index;
  };
  // GONE dates from 2019 and still stands before B1 of 2023, because a release outranks a beta
  // whatever the dates. With R1 of 2024-01-01 installed and only newer ones asked for, R2 of
  // February stays, B1 goes, and R1 itself is kept by its id. The pin to OLD is fetched first and
  // then dropped for its date of 2020, which leaves nothing.
  const std::vector<Case> cases = {
      {"pinned in the listing", "R1", {}, false, false, true, false, {"R1"}, {}},
      {"pinned outside the listing", "OLD", {}, false, false, true, false, {"OLD"}, {}},
      {"pinned unknown", "NOPE", {}, false, false, true, false, {}, {}},
      {"pinned of another project", "F", {}, false, false, true, false, {}, {}},
      {"installed listed", {}, installed("R1"), false, false, true, false, {"R2", "R1", "B1"}, 1},
      {"installed gone: stand-in",
       {},
       installed("GONE", "release", "2019-01-01T00:00:00Z"),
       false,
       false,
       true,
       false,
       {"R2", "R1", "GONE", "B1"},
       2},
      {"installed gone, not fetched", {}, installed("GONE"), false, true, true, false, {"R2", "R1", "B1"}, {}},
      {"only newer", {}, installed("R1"), true, false, true, false, {"R2", "R1"}, 1},
      {"only newer drops an old pin", "OLD", installed("R1"), true, false, true, false, {}, {}},
      {"installed beta behind releases", {}, installed("B1", "beta"), false, false, true, true, {"R2", "R1", "B1"}, 2},
      {"kept installed dependency first",
       {},
       installed("B1", "beta"),
       false,
       false,
       false,
       true,
       {"B1", "R2", "R1"},
       0},
      {"not kept: stays behind", {}, installed("B1", "beta"), false, false, false, false, {"R2", "R1", "B1"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request();
    if (c.pinned) r.pinned["p"] = *c.pinned;
    if (c.installed) r.installed["p"] = *c.installed;
    r.only_newer = c.only_newer;
    r.skip_installed_fetch = c.skip_fetch;
    if (c.keep) r.keep_installed.insert("p");
    const auto list = choice(r, c.requested);
    EXPECT_EQ(ids(list), c.want);
    EXPECT_EQ(list.installed_index, c.index);
    EXPECT_EQ(list.requested, c.requested);
  }
  // The stand-in carries the installed record's texts and no files.
  auto r = request();
  r.installed["p"] = installed("GONE", "beta", "2019-01-01T00:00:00Z");
  const auto list = choice(r);
  ASSERT_EQ(list.versions.size(), 4u);
  const Version& stand_in = list.versions[3];
  EXPECT_EQ(stand_in.version_number, "v-GONE");
  EXPECT_EQ(stand_in.project_id, "p");
  EXPECT_TRUE(stand_in.files.empty());
}

TEST_F(Candidates, OnlyBetasAndFailures) {
  // No release at all, so the limits swap: none for releases and one for the other types.
  serve_versions(fake_, "p", {FakeVersion{.id = "B1", .project = "p", .type = "beta"}});
  const auto set = candidate_set_of(choice(request(), false));
  EXPECT_EQ(set.release_limit, 0u);
  EXPECT_EQ(set.other_limit, 1u);
  EXPECT_FALSE(set.wanted);

  // A project Modrinth doesn't know has no candidates; a failed fetch of the
  // installed version fails the call.
  auto none = pack_mod_choice(client(), request(), "unknown", "u", true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->versions.empty());
  EXPECT_TRUE(none->no_release);
  fake_.route("/v2/version/BAD", {varu::testing::Reply{.status = 403, .body = "{}"}});
  auto r = request();
  r.installed["p"] = installed("BAD");
  EXPECT_FALSE(pack_mod_choice(client(), r, "p", "Title", true));
}

}  // namespace
}  // namespace varu::content
