/*
 * Runs the resolver end to end against a fake Modrinth and a file host that serves jars built by
 * the tests. Each test publishes versions, resolves a request and checks the plan, and several
 * also count server requests to show what was fetched or left alone. Together they cover shared
 * and version-only dependencies, widening, the caps on dependency walks, asked and installed
 * versions, parallel listing, and the ways a call can fail or be cancelled. Tests that care only
 * about the walk or the timing swap in their own declaration reader.
 */
#include "content/resolve/driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "content/content/declared_cache.h"
#include "content/content/install_fixture_test_support.h"
#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/modrinth/modrinth_test_support.h"
#include "core/http/factories.h"
#include "tests/support/timeouts.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeVersion;
using content::testing::required_project;
using content::testing::serve_versions;

class Resolve : public content::testing::CdnInstallTest {
 protected:
  // Points the endpoints at the fixture's file host, without which its plain http jar addresses
  // would be refused. They are held by raw pointer, so the fixture has to outlive the call.
  ResolveContext context() {
    ResolveContext c;
    c.modrinth = client_;
    c.declarations =
        declaration_cache_for_install(dir_.path() / "cache", game::Loader::Fabric, client_, core::shared_http_client(),
                                      std::make_shared<core::Downloader>(content::testing::quick_downloader()));
    c.endpoints = &cdn.endpoints;
    return c;
  }
  // A version of `project` whose jar (built now) declares `mod_json`.
  FakeVersion version(const std::string& id, const std::string& project, const std::string& mod_json,
                      const std::string& type = "release", const std::string& date = "2024-01-01T00:00:00Z") {
    FakeVersion v{.id = id, .project = project, .type = type, .date = date};
    v.files = {serve_jar(id, {{"fabric.mod.json", mod_json}, {"pad.bin", std::string(4000, 'x')}})};
    return v;
  }
  // `depends` is raw JSON put in as it stands, so it has to be a whole object such as {"c":">=2"};
  // left empty, the mod declares no such key.
  static std::string mod(const std::string& id, const std::string& version, const std::string& depends = "") {
    return content::testing::fabric_mod_json(id, version, depends.empty() ? "" : R"(,"depends":)" + depends);
  }
  ResolveRequest request(std::vector<std::pair<std::string, std::string>> projects) {
    ResolveRequest r;
    r.target = {"1.20.1", "0.16.0", "21", game::Loader::Fabric};
    r.requests = std::move(projects);
    return r;
  }
  // Adds project records, which the titles of followed projects come from. A test that skips this
  // sees ids in place of titles.
  void titles(const std::vector<std::pair<std::string, std::string>>& projects) {
    for (const auto& [id, title] : projects)
      fake_.add_project(id, id, nlohmann::json{{"id", id}, {"slug", id}, {"title", title}}.dump());
  }
};

TEST_F(Resolve, RequestedModsAndASharedDependencyWithRealJars) {
  auto a = version("A1", "a", mod("a", "1.0+build.3", R"({"c":">=2"})"));
  // Three cases in one list: c is followed, a's requirement of itself is dropped, and the optional
  // x is never looked up.
  a.dependencies = nlohmann::json::array({required_project("c"), required_project("a"),
                                          nlohmann::json{{"project_id", "x"}, {"dependency_type", "optional"}}});
  auto b = version("B1", "b", mod("b", "1.0"));
  b.dependencies = nlohmann::json::array({required_project("c")});
  serve_versions(fake_, "a", {a});
  serve_versions(fake_, "b", {b});
  // Only C2 meets a's ">=2"; C1 is there as an older release that must not be chosen.
  serve_versions(
      fake_, "c",
      {version("C2", "c", mod("c", "2.1")), version("C1", "c", mod("c", "1.0"), "release", "2023-01-01T00:00:00Z")});
  titles({{"c", "Library C"}});

  auto plan = resolve_plan(context(), request({{"a", "A"}, {"b", "B"}}));
  ASSERT_TRUE(plan) << plan.error().to_string();
  ASSERT_EQ(plan->problem.mods.size(), 3u);
  EXPECT_EQ(plan->problem.mods[0].project_id, "a");
  EXPECT_EQ(plan->problem.mods[1].project_id, "b");
  EXPECT_EQ(plan->problem.mods[2].project_id, "c");
  EXPECT_EQ(plan->problem.mods[2].title, "Library C");
  // Nobody asked for c itself; it came in as a dependency.
  EXPECT_FALSE(plan->problem.mods[2].wanted);
  // Each decision is an index into that mod's candidates, so three zeros mean the first candidate
  // of a, b and c.
  EXPECT_EQ(plan->decisions, (FoundDecisions{0, 0, 0}));
  EXPECT_TRUE(plan->report.empty());
  EXPECT_EQ(plan->searches, 1u);
  // The jar's declarations took part, read once; the dependency project was listed once.
  EXPECT_EQ(plan->problem.mods[0].candidates[0].declared.depends, (std::vector<Relation>{{"c", {">=2"}}}));
  EXPECT_EQ(plan->problem.mods[0].candidates[0].required_projects, (std::vector<std::string>{"c"}));
  // Both a and b require c, yet the second finds it already queued and adds no listing.
  EXPECT_EQ(fake_.count("/v2/project/c/version"), 1u);
  EXPECT_EQ(fake_.count("/v2/project/x/version"), 0u);
  // Declarations are cached by SHA-1 under the declaration folder.
  const auto sha1 = a.files[0]["hashes"]["sha1"].get<std::string>();
  EXPECT_TRUE(declared_cache_read(dir_.path() / "cache" / "mod-decls", LoaderFamily::Fabric, sha1));
}

TEST_F(Resolve, WideningFindsAnOlderRelease) {
  // The newest release needs a newer game; the one before fits.
  serve_versions(fake_, "a",
                 {version("A3", "a", mod("a", "3.0", R"({"minecraft":">=1.21"})"), "release", "2024-03-01T00:00:00Z"),
                  version("A2", "a", mod("a", "2.0"), "release", "2024-02-01T00:00:00Z"),
                  version("A1", "a", mod("a", "1.0"), "release", "2024-01-01T00:00:00Z")});
  auto plan = resolve_plan(context(), request({{"a", "A"}}));
  ASSERT_TRUE(plan) << plan.error().to_string();
  // The first search has no fitting candidate, as A3 wants 1.21 and the target is 1.20.1. Widening
  // then brings in A2, and the second search takes it.
  EXPECT_EQ(plan->searches, 2u);
  ASSERT_TRUE(plan->decisions[0]);
  // Looks the version up through the chosen index, as its place in the candidates depends on the
  // window.
  EXPECT_EQ(plan->problem.mods[0].candidates[*plan->decisions[0]].version.id, "A2");
  EXPECT_TRUE(std::holds_alternative<outcome::OlderRelease>(plan->outcomes[0]));
  ASSERT_EQ(plan->report.size(), 1u);
  EXPECT_EQ(plan->report[0].kind, ReportEntry::Kind::OlderRelease);
}

TEST_F(Resolve, VersionOnlyDependenciesAndProjectsWithoutVersions) {
  auto a = version("A1", "a", mod("a", "1.0"));
  // The first two name only a version. GONE is served nowhere, so its lookup finds nothing and it
  // is skipped; D1 leads to project d.
  a.dependencies = nlohmann::json::array({nlohmann::json{{"version_id", "GONE"}, {"dependency_type", "required"}},
                                          nlohmann::json{{"version_id", "D1"}, {"dependency_type", "required"}},
                                          required_project("e")});
  serve_versions(fake_, "a", {a});
  serve_versions(fake_, "d", {version("D1", "d", mod("d", "1.0"))});
  // e has versions, but only for another game version.
  FakeVersion e = version("E1", "e", mod("e", "1.0"));
  e.game_versions = {"1.19.2"};
  serve_versions(fake_, "e", {e});
  auto plan = resolve_plan(context(), request({{"a", "A"}}));
  ASSERT_TRUE(plan) << plan.error().to_string();
  // The mods are a, d and e. The missing version adds none, while e keeps its place even without a
  // candidate.
  ASSERT_EQ(plan->problem.mods.size(), 3u);
  EXPECT_EQ(plan->problem.mods[1].project_id, "d");
  EXPECT_EQ(plan->problem.mods[1].title, "d");  // no project record: the id
  EXPECT_EQ(plan->problem.mods[2].project_id, "e");
  EXPECT_TRUE(plan->problem.mods[2].candidates.empty());
  // e is required but has nothing for the target: a is left out and says why.
  EXPECT_EQ(plan->decisions[0], std::nullopt);
  // The lookup was really tried, and only once, since a walked version isn't walked again.
  EXPECT_EQ(fake_.count("/v2/version/GONE"), 1u);
}

// Projects that each require new ones: the resolution stops at the cap on
// followed projects or on their depth, and says where.
TEST_F(Resolve, EndlessDependenciesStopAtTheCaps) {
  struct Case {
    std::string name;
    std::size_t fan_out;  // new projects each one requires
    std::size_t levels;   // levels below the requested project
    std::string error;    // empty: resolves
  };
  // With three new projects each, four levels make 3 + 9 + 27 + 81 = 120. The fifth would add 243,
  // so the 81st of them is refused as 120 + 80 + 1 passes 200, long before the depth cap matters.
  // The two chains add one project per level and so meet only the depth cap: 16 levels pass, 17
  // don't.
  const Case cases[] = {
      {"three new ones each", 3, 6,
       "The dependencies of Cave Maps go on past 200 projects; the launcher stopped there."},
      {"a chain as deep as allowed", 1, 16, ""},
      {"a chain one deeper", 1, 17, "The dependencies of Cave Maps go on past 16 levels; the launcher stopped there."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by the cases, so `listed` below would otherwise include the requests of
    // earlier ones.
    fake_.server().clear_requests();
    // The case's index in the table keeps its project ids apart from those of the other cases.
    const std::string prefix = "p" + std::to_string(&c - cases) + "-";
    std::size_t served = 0;
    std::vector<std::string> level{prefix};
    // Publishes the tree level by level. Each child's id is its parent's plus one digit, and the
    // last level requires nothing, which is where a resolution within the caps ends.
    for (std::size_t depth = 0; depth <= c.levels; ++depth) {
      std::vector<std::string> next;
      for (const auto& id : level) {
        FakeVersion v{.id = id + "v", .project = id};
        if (depth < c.levels)
          for (std::size_t k = 0; k < c.fan_out; ++k) {
            next.push_back(id + std::to_string(k));
            v.dependencies.push_back(required_project(next.back()));
          }
        serve_versions(fake_, id, {v});
        ++served;
      }
      level = std::move(next);
    }
    // Each version's file declares nothing: only the listed dependencies lead on.
    auto walk = context();
    walk.read_declared = [](const VersionFile&, const Cancel&) -> core::Result<Declared> { return Declared{}; };
    auto plan = resolve_plan(walk, request({{prefix, "Cave Maps"}}));
    std::size_t listed = 0;
    for (const auto& r : fake_.server().requests())
      if (r.path.starts_with("/v2/project/") && r.path.ends_with("/version")) ++listed;
    if (c.error.empty()) {
      ASSERT_TRUE(plan) << plan.error().to_string();
      // Nothing was dropped on the way: the requested project and its 16 followers make 17 mods.
      EXPECT_EQ(plan->problem.mods.size(), served);
      continue;
    }
    ASSERT_FALSE(plan);
    const auto* said = plan.error().get<core::AreaError>();
    ASSERT_NE(said, nullptr) << plan.error().to_string();
    EXPECT_EQ(said->said.code, "content_dependencies_too_deep");
    // The text names the requested project by its title, not the distant dependency where the walk
    // stopped.
    EXPECT_EQ(said->said.english, c.error);
    // The requested project plus the followed ones: the cap holds for the requests sent, not just
    // for the plan.
    EXPECT_LE(listed, 1 + kResolveProjects);
  }
}

TEST_F(Resolve, AnAskedVersionOutsideTheListingIsFetchedAndReadRemotely) {
  serve_versions(fake_, "a", {version("A2", "a", mod("a", "2.0"))});
  FakeVersion old = version("A0", "a", mod("a", "0.9"));
  old.game_versions = {"1.19.2"};
  // Served by its id alone, so it can be reached only by asking for that very version.
  fake_.add_version("A0", old.json());
  auto r = request({{"a", "A"}});
  // Asks for A0 even though it is made for 1.19.2 and the target is 1.20.1.
  r.pinned["a"] = "A0";
  auto plan = resolve_plan(context(), r);
  ASSERT_TRUE(plan) << plan.error().to_string();
  // The asked version stands alone; A2 from the listing isn't offered beside it.
  ASSERT_EQ(plan->problem.mods[0].candidates.size(), 1u);
  const auto& c = plan->problem.mods[0].candidates[0];
  EXPECT_EQ(c.version.id, "A0");
  // A candidate's `pinned` flag goes with declarations taken from the installed file. Here they
  // were read from A0's jar, as the "0.9" below shows.
  EXPECT_FALSE(c.pinned);
  EXPECT_EQ(c.declared.mods, (std::vector<ModVersion>{{"a", "0.9"}}));
  EXPECT_EQ(plan->decisions[0], 0u);
}

TEST_F(Resolve, ATurnedOffDependencyThroughTheCheckFormAndThroughKeepInstalled) {
  auto a = version("A1", "a", mod("a", "1.0"));
  a.dependencies = nlohmann::json::array({required_project("t")});
  serve_versions(fake_, "a", {a});
  // Kept in a variable because its file address is needed at the end to count downloads.
  auto t1 = version("T1", "t", mod("t", "1.0"), "release", "2023-01-01T00:00:00Z");
  serve_versions(fake_, "t", {version("T2", "t", mod("t", "2.0"), "release", "2024-01-01T00:00:00Z"), t1});
  auto r = request({{"a", "A"}});
  // Gives T1's declarations along with the request. As t isn't among the present items, the
  // resolver doesn't take it as already there, and a's requirement still opens a set for it.
  r.installed["t"] = InstalledVersion{"T1", "1.0", "release", "2023-01-01T00:00:00Z", {{{"t", "1.0"}}, {}, {}, {}}};

  // In `installed` only: its version takes part, the newest release leads.
  auto checked = resolve_plan(context(), r);
  ASSERT_TRUE(checked) << checked.error().to_string();
  ASSERT_EQ(checked->problem.mods.size(), 2u);
  const auto& t = checked->problem.mods[1];
  ASSERT_EQ(t.candidates.size(), 2u);
  EXPECT_TRUE(t.listed);
  EXPECT_EQ(checked->problem.mods[1].candidates[*checked->decisions[1]].version.id, "T2");
  // The installed version's declarations come from the request, not its jar.
  EXPECT_TRUE(t.candidates[1].pinned);
  EXPECT_EQ(t.candidates[1].declared.mods, (std::vector<ModVersion>{{"t", "1.0"}}));
  // Cuts the server's address off the file's, leaving the path that requests are counted by. Zero
  // means T1's jar was never fetched.
  EXPECT_EQ(cdn.server.count(t1.files[0]["url"].get<std::string>().substr(cdn.server.url().size())), 0u);

  // Kept installed: it comes first and is taken.
  r.keep_installed.insert("t");
  auto kept = resolve_plan(context(), r);
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_EQ(kept->problem.mods[1].candidates[*kept->decisions[1]].version.id, "T1");
  // Being kept moves T1 from second place, where the first plan had it, to the front.
  EXPECT_EQ(*kept->decisions[1], 0u);
}

TEST_F(Resolve, ListingsAndReadsRunEightAtOnceAndKeepTheRequestOrder) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  const auto counted = [&](std::chrono::milliseconds pause) {
    const int now = ++running;
    // Raises `most` to `now` unless a higher value is already there. A failed exchange reloads
    // `seen`, so the loop ends once this thread has stored its value or another has stored one at
    // least as high.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(pause);
    --running;
  };
  // The fixture's Modrinth stops before these go.
  varu::testing::StopServerFirst stop_modrinth_first{fake_.server()};
  std::vector<std::pair<std::string, std::string>> projects;
  for (int i = 0; i < 12; ++i) {
    const std::string id = "p" + std::to_string(i);
    projects.emplace_back(id, id);
    const FakeVersion v = version(id + "v", id, mod(id, "1.0"));
    const std::string listing = "[" + v.json() + "]";
    // Later requests answer sooner.
    fake_.server().route("/v2/project/" + id + "/version", [&, listing, i](const varu::testing::RecordedRequest&) {
      // Project 0 waits 240 ms and project 11 only 20 ms, so results kept in order of arrival
      // would fail the order check below.
      counted(std::chrono::milliseconds(20 * (12 - i)));
      return varu::testing::Reply{.body = listing, .content_type = "application/json"};
    });
  }
  auto plan = resolve_plan(context(), request(projects));
  ASSERT_TRUE(plan) << plan.error().to_string();
  ASSERT_EQ(plan->problem.mods.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(plan->problem.mods[i].project_id, "p" + std::to_string(i));
  EXPECT_LE(most.load(), 8);
  // A loose lower bound, since how many listings overlap depends on scheduling; it only shows that
  // they don't run one by one.
  EXPECT_GE(most.load(), 2);
  EXPECT_EQ(plan->decisions, FoundDecisions(12, 0));
}

TEST_F(Resolve, EmptyRequestsFailuresAndCancellation) {
  auto empty = resolve_plan(context(), request({}));
  // No requests is a valid input: one search runs over an empty problem and gives an empty plan.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->problem.mods.empty());
  EXPECT_EQ(empty->searches, 1u);

  // A jar served off the file host over plain http can't be downloaded:
  // the reading fails, and so does the whole call.
  FakeVersion off = version("B1", "b", mod("b", "1.0"));
  varu::testing::HttpServer other;
  other.route("/b.jar", varu::testing::Reply{.body = "not a jar"});
  off.files[0]["url"] = other.url("/b.jar");
  serve_versions(fake_, "b", {off});
  // (Loopback http passes only while the file host is overridden to loopback.)
  ResolveContext strict = context();
  const core::Endpoints builtin = core::Endpoints::builtin();
  // Only the address is stored, so `builtin` has to live until the call below returns.
  strict.endpoints = &builtin;
  auto failed = resolve_plan(strict, request({{"b", "B"}}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(code_of(failed.error()), "content_insecure_url");

  // Cancelled while a read is running: the call stops waiting at once and
  // the read, which doesn't look at the token, finishes on its own.
  serve_versions(fake_, "s", {version("S1", "s", mod("s", "1.0"))});
  auto slow = context();
  // Ignores its token on purpose and takes two seconds, so a quick return can only come from the
  // caller giving up its wait.
  slow.read_declared = [](const VersionFile&, const Cancel&) -> core::Result<Declared> {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return Declared{};
  };
  core::async::CancelToken midway;
  // The thread holds its own copy of the token; cancelling that copy also reaches the one passed
  // to the call.
  std::thread canceller([midway] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    midway.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto dropped = resolve_plan(slow, request({{"s", "S"}}), midway);
  const auto took = std::chrono::steady_clock::now() - started;
  // Joined before the assertions, because a fatal one returns from the test and destroying a
  // thread that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().is_cancelled());
  EXPECT_LT(took, varu::testing::timeouts::event()) << "the cancel didn't end it";

  core::async::CancelToken cancel;
  // Cancelled before the call begins, so it must end as cancelled even though project a could be
  // resolved.
  cancel.cancel();
  serve_versions(fake_, "a", {version("A1", "a", mod("a", "1.0"))});
  auto cancelled = resolve_plan(context(), request({{"a", "A"}}), cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

}  // namespace
}  // namespace varu::content
