/*
 * Runs whole pack installs in a test instance against a fake Modrinth service, and checks the two
 * sorting functions on plain data. A test serves projects and versions, applies a set, then
 * compares three things: the report, the jars in the mods folder and the state read back from
 * pack.json. Runs within a test build on each other, because the mods folder, the state file, the
 * clock and the task stay the same from one apply to the next.
 */
#include "content/pack/apply.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "content/content/index.h"
#include "content/content/install_fixture_test_support.h"
#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/modrinth/modrinth_test_support.h"
#include "core/async/wait.h"
#include "tests/support/log_capture.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeVersion;
using content::testing::required_project;
using content::testing::serve_versions;
using varu::testing::TempDir;

// Helpers to describe mods, build a set and apply it under the pack lock. The projects, jars and
// listings they register stay in the fixture, so a later run sees all that earlier steps served.
class PackApply : public content::testing::InstanceInstallTest {
 protected:
  PackApply() : InstanceInstallTest("0.16.0", "pack") {}

  // The same file that pack_apply uses, so the tests read what the run itself wrote.
  fs::path state_file() const { return target.meta_dir / "pack.json"; }
  // Dereferences the result unchecked, so call it only after a run that left a readable state
  // file.
  PackState state() const { return *pack_state_read(state_file()); }

  // A version of `project` whose jar declares the mod `mod_id`.
  FakeVersion version(const std::string& id, const std::string& project, const std::string& mod_id,
                      const std::string& depends = "", const std::string& date = "2024-01-01T00:00:00Z") {
    // `depends` is the raw text of a JSON object, spliced in after the version: {"c":"*"} becomes
    // ,"depends":{"c":"*"}. Empty text leaves the key out altogether.
    const std::string json =
        content::testing::fabric_mod_json(mod_id, "1.0", depends.empty() ? "" : R"(,"depends":)" + depends);
    FakeVersion v{.id = id, .project = project, .date = date};
    // The jar is named after the version id, which is why version A1 shows up as A1.jar in the
    // mods folder. The jar's declared dependencies don't fill the version's own `dependencies`; a
    // test that needs both sets both.
    v.files = {serve_jar(id, {{"fabric.mod.json", json}})};
    return v;
  }
  void project(const std::string& id, const std::string& title) {
    fake_.add_project(id, id, nlohmann::json{{"id", id}, {"slug", id}, {"title", title}}.dump());
  }
  static PackSet set_of(std::vector<std::pair<std::string, std::string>> mods) {
    PackSet set{.minecraft = {">=1.20"}, .mods = {}};
    for (auto& [id, title] : mods) set.mods.push_back({id, id, title, ""});
    return set;
  }
  // Takes the lock anew for each run and keeps the guard until pack_apply has returned, since the
  // caller must hold it throughout. The guard goes at the end of the call, so the next apply in
  // the same test can take the lock again.
  core::Result<PackReport> apply(const PackSet& set) {
    auto held = pack_lock(target.meta_dir, core::async::Until::forever());
    EXPECT_TRUE(held);
    return pack_apply(target, services, "varu-optimized", set, task.handle, *held);
  }
};

TEST_F(PackApply, OwnsWhatItPutInDeclinesWhatThePlayerDeletedAndRemovesWhatItNoLongerNeeds) {
  project("aaa", "Alpha");
  project("bbb", "Beta");
  project("ccc", "Library C");
  FakeVersion a1 = version("A1", "aaa", "a", R"({"c":"*"})");
  // The jar names the mod id "c" and the version names the project "ccc"; this links the two for
  // the resolver.
  a1.dependencies = {required_project("ccc")};
  serve_versions(fake_, "aaa", {a1});
  serve_versions(fake_, "bbb", {version("B1", "bbb", "b")});
  serve_versions(fake_, "ccc", {version("C1", "ccc", "c")});

  // First run: both set mods and A's dependency come in and are owned.
  auto first = apply(set_of({{"aaa", "Alpha"}, {"bbb", "Beta"}}));
  ASSERT_TRUE(first) << first.error().to_string();
  // Library C is installed too but not listed, because only mods the set asks for are reported as
  // added.
  EXPECT_EQ(first->added, (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_TRUE(first->updated.empty());
  EXPECT_TRUE(first->removed.empty());
  EXPECT_TRUE(first->left_out.empty());
  for (const char* f : {"A1.jar", "B1.jar", "C1.jar"}) EXPECT_TRUE(fs::exists(mods() / f)) << f;
  PackState s = state();
  EXPECT_EQ(s.pack, "varu-optimized");
  // An empty Owned marks a top-level mod; C's holds "aaa", the project it was brought in for.
  EXPECT_EQ(s.owned, (std::map<std::string, Owned>{{"aaa", {}}, {"bbb", {}}, {"ccc", Owned{{"aaa"}}}}));
  EXPECT_TRUE(s.declined.empty());
  EXPECT_FALSE(fs::exists(target.cache_dir / "mod-decls" / "jars"));
  EXPECT_EQ(core::snapshot(*task.task).stage->code, "installing");

  // The player deletes B; A has a new release. B is declined, A updated.
  fs::remove(mods() / "B1.jar");
  FakeVersion a2 = version("A2", "aaa", "a", R"({"c":"*"})", "2024-02-01T00:00:00Z");
  a2.dependencies = {required_project("ccc")};
  serve_versions(fake_, "aaa", {a2, a1});
  clock_->advance(std::chrono::minutes(11));  // past the client's listing cache
  auto second = apply(set_of({{"aaa", "Alpha"}, {"bbb", "Beta"}}));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(second->added.empty());
  // A2 replaces the file of an owned mod, so Alpha counts as updated and not as added.
  EXPECT_EQ(second->updated, (std::vector<std::string>{"Alpha"}));
  EXPECT_TRUE(second->removed.empty());
  EXPECT_TRUE(fs::exists(mods() / "A2.jar"));
  EXPECT_FALSE(fs::exists(mods() / "B1.jar"));
  s = state();
  // Declining moves B out of the owned mods, so a project is not in both lists.
  EXPECT_EQ(s.owned, (std::map<std::string, Owned>{{"aaa", {}}, {"ccc", Owned{{"aaa"}}}}));
  EXPECT_EQ(s.declined, (std::set<std::string>{"bbb"}));

  // Nothing changed: nothing installed, nothing reported.
  auto third = apply(set_of({{"aaa", "Alpha"}, {"bbb", "Beta"}}));
  ASSERT_TRUE(third) << third.error().to_string();
  // B is still in the set and still missing, yet a declined mod isn't reported as left out either.
  EXPECT_EQ(*third, PackReport{});

  // A new set drops A: A goes, and C with it unless a mod of the player's needs it.
  {
    // The jar is built outside the mods folder and only its bytes are written there, so the
    // scratch file isn't taken for a mod. It depends on the mod id "c", which C1.jar declares, and
    // not on the project id "ccc".
    const std::string own = content::testing::jar_bytes(dir_.path() / "own-scratch.jar",
                                                        {{"fabric.mod.json", content::testing::fabric_mod_json(
                                                                                 "own", "1.0", R"(,"depends":{"c":"*"})")}});
    std::ofstream(mods() / "own.jar", std::ios::binary) << own;
  }
  // The one mod left in the set is declined, so this run has nothing to resolve and only takes
  // things out.
  auto fourth = apply(set_of({{"bbb", "Beta"}}));
  ASSERT_TRUE(fourth) << fourth.error().to_string();
  EXPECT_EQ(fourth->removed, (std::vector<std::string>{"Alpha"}));  // by the title content.json records
  EXPECT_FALSE(fs::exists(mods() / "A2.jar"));
  EXPECT_TRUE(fs::exists(mods() / "C1.jar"));  // the player's now
  s = state();
  // C's jar stays but its ownership ends, so the pack no longer counts it among the mods it may
  // remove.
  EXPECT_TRUE(s.owned.empty());
  EXPECT_EQ(s.declined, (std::set<std::string>{"bbb"}));
}

TEST_F(PackApply, LeftOutModsAndCancellation) {
  project("aaa", "Alpha");
  // Two ways to be left out: Alpha's only version declares a Minecraft range in its jar, and "zzz"
  // has no versions at all. The second is never registered as a project, so its title can only
  // come from the set.
  FakeVersion a1 = version("A1", "aaa", "a", R"({"minecraft":">=1.21"})");
  serve_versions(fake_, "aaa", {a1});
  serve_versions(fake_, "zzz", {});
  varu::testing::LogCapture capture(dir_, "varu_content=info");
  auto report = apply(set_of({{"aaa", "Alpha"}, {"zzz", "Nothing"}}));
  ASSERT_TRUE(report) << report.error().to_string();
  ASSERT_EQ(report->left_out.size(), 2u);
  EXPECT_EQ(report->left_out[0].title, "Alpha");
  EXPECT_EQ(report->left_out[1].title, "Nothing");
  EXPECT_TRUE(report->added.empty());
  // A run that installs nothing still succeeds and leaves a readable state file.
  EXPECT_EQ(state().owned, (std::map<std::string, Owned>{}));
  EXPECT_EQ(capture.count("varu-optimized: Alpha left out: "), 1u) << capture.text();

  // Cancelled by the end of resolving: neither files nor the state change.
  serve_versions(fake_, "aaa", {version("A2", "aaa", "a")});
  clock_->advance(std::chrono::minutes(11));
  const std::string before = TempDir::read(state_file());
  // The handle is shared by the runs of this test, so the cancellation has to come after the first
  // one.
  task.handle.cancellation().cancel();
  auto cancelled = apply(set_of({{"aaa", "Alpha"}}));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled()) << cancelled.error().to_string();
  EXPECT_EQ(TempDir::read(state_file()), before);
  EXPECT_FALSE(fs::exists(mods() / "A2.jar"));
}

TEST_F(PackApply, DamagedStateFileIsAnError) {
  // No run has come before this one, so the folder may not exist yet.
  fs::create_directories(target.meta_dir);
  std::ofstream(state_file()) << "{";
  auto report = apply(set_of({{"aaa", "Alpha"}}));
  ASSERT_FALSE(report);
  EXPECT_TRUE(report.error().is<core::JsonError>()) << report.error().to_string();
}

TEST(PackSortMods, TheListsOfEachMod) {
  PackSet set{.minecraft = {"*"}, .mods = {}};
  for (const char* id : {"declined", "mine", "owned", "dep-gone", "top-gone", "new"}) set.mods.push_back({id, id, id, ""});
  PackState state;
  state.declined = {"declined"};
  // "x" in Owned marks a dependency, an empty Owned a top-level mod. The "old-" ids are absent
  // from the set, and the "-gone" ids are absent from `installed`.
  state.owned = {{"owned", {}},        {"dep-gone", Owned{{"x"}}}, {"top-gone", {}},
                 {"old-top", {}},      {"old-dep", Owned{{"x"}}},  {"old-gone", {}}};
  const std::set<std::string> installed = {"declined", "mine", "owned", "old-top", "old-dep"};
  const PackSorting sorting = pack_sort_mods(set, state, installed);
  // "declined" stays out although it is installed, and "mine" because it is installed but not
  // owned. A missing dependency is resolved again, while a missing top-level mod counts as deleted
  // by the player.
  EXPECT_EQ(sorting.wanted, (std::vector<std::string>{"owned", "dep-gone", "new"}));
  EXPECT_EQ(sorting.newly_declined, (std::vector<std::string>{"top-gone"}));
  // "old-dep" is in neither this list nor the next: it is an installed dependency, and those are
  // judged after resolving by split_needed_by_user.
  EXPECT_EQ(sorting.dropped, (std::vector<std::string>{"old-top"}));
  EXPECT_EQ(sorting.forgotten, (std::vector<std::string>{"old-gone"}));

  // "p" is picked and lands in neither list. "q" is needed through its second id, "z". "r" answers
  // to no id, so nothing can need it, and nobody asks for the "w" of "s".
  const auto [remove, needed] =
      split_needed_by_user({{"p", {"x"}}, {"q", {"y", "z"}}, {"r", {}}, {"s", {"w"}}}, {"p"}, {"z"});
  EXPECT_EQ(remove, (std::vector<std::string>{"r", "s"}));
  EXPECT_EQ(needed, (std::vector<std::string>{"q"}));
}

}  // namespace
}  // namespace varu::content
