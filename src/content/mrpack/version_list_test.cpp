/*
 * Serves one fixed project from a fake Modrinth and checks which of its versions are listed and
 * which is proposed, for a range of installed versions. Some of those are in the list, some can be
 * found by id alone, and one can't be found at all. Further tests cover failing requests and the
 * JSON answer.
 */
#include "content/mrpack/version_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "content/content/install_test_support.h"
#include "content/modrinth/modrinth_test_support.h"

namespace varu::content {
namespace {

using json = nlohmann::json;
using testing::FakeVersion;

json file(const std::string& name, bool primary) {
  return {{"url", "https://cdn.test/" + name},
          {"filename", name},
          {"hashes", json::object()},
          {"size", 1},
          {"primary", primary}};
}

// A version whose one file is a primary `.mrpack`, so it counts as a pack unless a test replaces
// its files.
FakeVersion pack(const std::string& id, const std::string& type, const std::string& date,
                 std::vector<std::string> loaders = {"fabric"}) {
  FakeVersion v{.id = id, .project = "P", .loaders = std::move(loaders), .type = type, .date = date};
  v.files = json::array({file(id + ".mrpack", true)});
  return v;
}

class ModpackVersionListTest : public ModrinthTest {
 protected:
  void serve_list(const std::vector<FakeVersion>& versions) {
    json list = json::array();
    for (const FakeVersion& v : versions) list.push_back(json::parse(v.json()));
    fake_.project_versions("P", list.dump());
  }
  // The versions are given out of date order, so the tests also show the order the list comes back
  // in. The jar and the one without files are newer than everything else and would be proposed to
  // a release if they weren't filtered out.
  void SetUp() override {
    ModrinthTest::SetUp();
    FakeVersion jar = pack("jar", "release", "2024-08-01T00:00:00Z");
    jar.files = json::array({file("jar.jar", true), file("jar.mrpack", false)});  // its pack file is the jar
    FakeVersion no_files = pack("nofiles", "release", "2024-09-01T00:00:00Z");
    no_files.files = json::array();
    testing::serve_versions(
        fake_, "P",
        {pack("a3", "alpha", "2024-05-01T00:00:00Z"), pack("b2", "beta", "2024-03-01T00:00:00Z"),
         pack("r2", "release", "2024-02-15T00:00:00Z"), jar, no_files,
         pack("q1", "release", "2024-07-01T00:00:00Z", {"quilt"}), pack("b1", "beta", "2024-02-01T00:00:00Z"),
         pack("r1", "release", "2024-01-01T00:00:00Z"), pack("bad", "release", "soon")});
    // Versions the list no longer holds, found by id.
    fake_.add_version("old", pack("old", "release", "2023-01-01T00:00:00Z", {"quilt"}).json());
    fake_.add_version("same", pack("same", "release", "2024-02-15T02:00:00+02:00").json());  // r2's instant
    // Names no loaders, so it must not narrow the list.
    fake_.add_version("noloader", pack("noloader", "release", "2023-12-01T00:00:00Z", {}).json());
  }
};

TEST_F(ModpackVersionListTest, ListsPackVersionsAndProposesTheFirstSteadyLaterOne) {
  // The client's order: newest first, an unreadable date last.
  const std::vector<std::string> fabric{"a3", "b2", "r2", "b1", "r1", "bad"};
  // Every pack version, the Quilt one included: what is listed when no loader filter applies.
  const std::vector<std::string> all{"q1", "a3", "b2", "r2", "b1", "r1", "bad"};
  struct Case {
    std::string name;
    std::optional<std::string> installed;
    std::vector<std::string> listed;
    std::optional<std::string> update;
  };
  // With b1 installed, a3 comes first but is an alpha, so b2 is taken. With r1 installed, b2 is
  // passed over as well and r2 is taken. An unreadable installed date counts as 1970, so r2 is
  // later than "bad".
  const std::vector<Case> cases{
      // Alphas are listed but a beta takes the first later release or beta in list order.
      {"installed beta", "b1", fabric, "b2"},
      {"newest beta, a newer alpha", "b2", fabric, std::nullopt},
      {"installed release", "r1", fabric, "r2"},
      {"newest installed", "a3", fabric, std::nullopt},
      {"unreadable installed date", "bad", fabric, "r2"},
      {"another loader, fetched by id", "old", {"q1"}, "q1"},
      {"published at the same instant", "same", fabric, std::nullopt},
      {"installed without loaders", "noloader", all, "q1"},
      {"unknown to Modrinth", "gone", all, std::nullopt},
      {"no installed version", std::nullopt, all, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = modpack_version_list(client(), "P", c.installed);
    ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
    std::vector<std::string> ids;
    for (const Version& v : got->versions) ids.push_back(v.id);
    EXPECT_EQ(ids, c.listed) << c.name;
    EXPECT_EQ(got->update, c.update) << c.name;
  }
}

// A failed fetch of the installed version costs the update but not the list, while a project whose
// list can't be fetched is an error.
TEST_F(ModpackVersionListTest, OnlyTheListRequestCanFail) {
  fake_.route("/v2/version/gone", {varu::testing::Reply{.status = 500, .body = "down"}});
  auto fetched = modpack_version_list(client(), "P", std::string("gone"));
  ASSERT_TRUE(fetched) << fetched.error().to_string();
  EXPECT_FALSE(fetched->update);
  EXPECT_FALSE(modpack_version_list(client(), "missing", std::string("b1")));
}

TEST_F(ModpackVersionListTest, TheAnswerHoldsVersionViewsAndTheUpdateOnlyWhenThereIsOne) {
  auto got = modpack_version_list(client(), "P", std::string("r1"));
  ASSERT_TRUE(got);
  const json answer = json::parse(modpack_versions_json(*got).dump());
  EXPECT_EQ(answer["update"], "r2");
  EXPECT_EQ(answer["versions"][0]["id"], "a3");
  EXPECT_EQ(answer["versions"][0]["projectId"], "P");
  EXPECT_EQ(answer["versions"][0]["type"], "alpha");
  // Taking the update away must drop the key altogether, not leave it as null.
  got->update.reset();
  EXPECT_EQ(modpack_versions_json(*got).dump().find("\"update\""), std::string::npos);
}

}  // namespace
}  // namespace varu::content
