/*
 * Tests the request building, option editing and plan reading with hand-made records and plans, so
 * no resolver, disk or network is involved. The first test follows each kind of record into the
 * request, the second runs finished options against turned-off files, and the third reads installs
 * off a plan whose decisions are set by hand. The expected values depend on the naming patterns of
 * the two helpers that build records and candidates.
 */
#include "content/compat/check.h"

#include <gtest/gtest.h>

namespace varu::content {
namespace {

// Whether the record is turned on follows from its file name: a ".disabled" ending means off.
// Without a project the record is unlinked and `version_id` goes unused.
ScannedMod record(const std::string& file, const std::optional<std::string>& project, const std::string& version_id,
                  const std::string& own_id) {
  ScannedMod m{.name = file, .label = "T " + file, .declared = Declared{.mods = {{own_id, "1.0"}}}, .modrinth = {},
               .enabled = !file.ends_with(".disabled")};
  if (project) m.modrinth = Identified{.project_id = *project, .version_id = version_id, .version_number = "n-" + version_id};
  return m;
}

TEST(CompatCheckRequest, WhatEachRecordBecomes) {
  // The order matters for the two copies of C: the first one has to win.
  const std::vector<ScannedMod> records = {
      record("asked.jar", "A", "A1", "a"),            // asked, on: its version takes part
      record("on.jar", "B", "B1", "b"),               // on, not asked: an installed item
      record("own.jar", std::nullopt, "", "own"),     // on, unlinked: an installed item
      record("c1.jar.disabled", "C", "C1", "c"),      // off, linked: offered to the resolver
      record("c2.jar.disabled", "C", "C2", "c"),      // a later copy of the same project: passed over
      record("x.jar.disabled", std::nullopt, "", "x"),  // off, unlinked: no part
      record("asked2.jar.disabled", "D", "D1", "d"),  // asked, off: no part (turned on when chosen)
  };
  const GameTarget target{.game_version = "1.20.1", .loader = game::Loader::Fabric};
  const ResolveRequest r = check_request(target, records, {{"A", "Alpha"}, {"D", "Dee"}});
  EXPECT_EQ(r.target, target);
  EXPECT_EQ(r.requests, (std::vector<AskedProject>{{"A", "Alpha"}, {"D", "Dee"}}));
  // Only on.jar and own.jar: asked.jar is turned on as well, but its project is asked, so it goes
  // to `installed`.
  ASSERT_EQ(r.present.size(), 2u);
  EXPECT_EQ(r.present[0].name, "T on.jar");
  EXPECT_EQ(r.present[0].project_id, "B");
  EXPECT_EQ(r.present[0].version_id, "B1");
  EXPECT_EQ(r.present[1].project_id, std::nullopt);
  // A and C. D is asked but turned off, so it must be missing here.
  ASSERT_EQ(r.installed.size(), 2u);
  EXPECT_EQ(r.installed.at("A").version_id, "A1");
  EXPECT_EQ(r.installed.at("A").version_number, "n-A1");
  EXPECT_EQ(r.installed.at("C").version_id, "C1");
  // `check_request` doesn't touch this flag, so it keeps its default.
  EXPECT_FALSE(r.only_newer);
}

TEST(CompatCheckRequest, TurnedOffCopiesTurnOnInsteadOfDownloading) {
  // P exists only as a turned-off file at P1. Q is turned on, so its planned version must pass
  // through untouched.
  const std::vector<ScannedMod> records = {record("p.jar.disabled", "P", "P1", "p"), record("q.jar", "Q", "Q1", "q")};
  std::vector<CheckOption> options = {
      {.kind = OptionKind::Asked,
       .installs = {{.project_id = "P", .version_id = "P1"}, {.project_id = "Q", .version_id = "Q2"}}},
      {.kind = OptionKind::Anyway,
       .installs = {{.project_id = "P", .version_id = "P2"}},
       .enable = {{"p.jar.disabled", "already"}}},
  };
  turned_off_copies(options, records);
  // Same version: turned on, no download; another one: turned on and downloaded.
  EXPECT_EQ(options[0].installs, (std::vector<PlannedInstall>{{.project_id = "Q", .version_id = "Q2"}}));
  // The title comes from the record's label, as the option named no file before.
  EXPECT_EQ(options[0].enable, (std::vector<FileRef>{{"p.jar.disabled", "T p.jar.disabled"}}));
  EXPECT_EQ(options[1].installs, (std::vector<PlannedInstall>{{.project_id = "P", .version_id = "P2"}}));
  // The file was listed already, so there is no second entry and the title "already" stays.
  EXPECT_EQ(options[1].enable, (std::vector<FileRef>{{"p.jar.disabled", "already"}}));
  EXPECT_EQ(option_with_enabled(options[1], {"z.jar", "Z"}).enable.size(), 2u);
}

TEST(CompatCheckRequest, VersionsReadOffAPlan) {
  ResolvePlan plan;
  // One id feeds three values: id "2" gives version id "2", version number "v2" and a declared
  // version "2.0+build". The expected label "2.0" shows that the declared version is preferred and
  // loses its build part.
  const auto candidate = [](const std::string& id, const std::string& type, bool pinned, std::vector<std::string> required = {}) {
    Candidate c;
    c.version.id = id;
    c.version.version_number = "v" + id;
    c.version.version_type = type;
    c.pinned = pinned;
    c.declared.mods = {{"m" + id, id + ".0+build"}};
    c.required_projects = std::move(required);
    return c;
  };
  plan.problem.mods = {
      {.project_id = "A", .candidates = {candidate("2", "", false, {"L", "I"}), candidate("1", "release", true)}, .wanted = true, .title = "Alpha"},
      {.project_id = "K", .candidates = {candidate("7", "beta", true)}, .wanted = false, .title = "Kept"},
      {.project_id = "O", .candidates = {candidate("3", "release", true)}, .wanted = false, .title = "Off", .listed = true},
      {.project_id = "L", .candidates = {candidate("5", "alpha", false)}, .wanted = false, .title = "Lib"},
      {.project_id = "I", .candidates = {candidate("6", "release", true)}, .wanted = false, .title = "Installed"},
  };
  // One entry per mod in the same order; the empty one is L's.
  plan.decisions = {0, 0, 0, std::nullopt, 0};
  const PlannedInstall a = install_choice(plan.problem.mods, 0, 0);
  // The empty version type becomes "release", and `from` is the label of A's second candidate, the
  // pinned one.
  EXPECT_EQ(a, (PlannedInstall{.project_id = "A", .version_id = "2", .title = "Alpha", .version = "2.0",
                               .channel = "release", .from = "1.0", .dependency = false}));
  // The installed, turned-on version stays out; the turned-off one is listed.
  std::vector<std::string> listed;
  for (const auto& v : plan_installs(plan)) listed.push_back(v.project_id);
  EXPECT_EQ(listed, (std::vector<std::string>{"A", "O"}));
  // Anyway: the pair, then its required projects that are neither installed nor listed.
  listed.clear();
  for (const auto& v : pair_installs(plan, {{0, 0}, {1, 0}})) listed.push_back(v.project_id + "@" + v.version_id);
  EXPECT_EQ(listed, (std::vector<std::string>{"A@2", "L@5"}));
  // The first three decisions are set and the fourth is L's empty one.
  EXPECT_TRUE(plan_chose_first(plan, 3));
  EXPECT_FALSE(plan_chose_first(plan, 4));
}

}  // namespace
}  // namespace varu::content
