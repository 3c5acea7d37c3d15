/*
 * Tests the check from text to report: where each problem is placed, how the next one is found
 * after a cut, what a folder adds, and how oversized or self-referring YAML is refused. Most tests
 * compare whole problems as one string each, so line, column, path and wording are pinned
 * together. Folders, links and jars are built in a temporary directory for each test that needs
 * them. The hostile inputs run in a child process, started by one test and read by another that
 * skips itself unless an environment variable is set; both must agree on that variable.
 */
#include "dev/workspace/workspace_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "dev/manifest/manifest_load.h"
#include "dev/records/jar_descriptors.h"
#include "game/zip_test_support.h"
#include "tests/support/child_test.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// "line:column path: message", "-" for what is absent.
std::vector<std::string> listed(const std::vector<CheckProblem>& problems) {
  std::vector<std::string> out;
  for (const auto& p : problems)
    out.push_back(std::to_string(p.line) + ":" + (p.column ? std::to_string(*p.column) : "-") + " " +
                  p.path.value_or("-") + ": " + p.message);
  return out;
}

// The text has to parse before anything can be validated, so a syntax fault stands alone and
// carries no path, there being no document to point into.
TEST(WorkspaceCheck, SyntaxErrorIsTheOnlyProblem) {
  const auto r = run_workspace_check("servers:\n  list: [a\nrun: {}\n", std::nullopt);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_TRUE(r.problems[0].message.starts_with("not valid YAML: ")) << r.problems[0].message;
  EXPECT_GE(r.problems[0].line, 2u);
  EXPECT_TRUE(r.problems[0].column);
  EXPECT_FALSE(r.problems[0].path);
  // A later document's syntax counts too.
  const auto later = run_workspace_check("version: 1\n---\na: [\n", std::nullopt);
  ASSERT_EQ(later.problems.size(), 1u);
  EXPECT_TRUE(later.problems[0].message.starts_with("not valid YAML: "));
  EXPECT_EQ(listed(run_workspace_check("a: b\n  c: d\n", std::nullopt).problems),
            (std::vector<std::string>{"2:4 -: not valid YAML: mapping values are not allowed in this context"}));
}

TEST(WorkspaceCheck, FindsEachProblemWhereItSits) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> want;
  };
  // Columns are counted from 1. A problem in a mapping entry sits at its key, one in a list at the
  // element itself: in `  c: {run: x, colour: red}` the key `colour` starts at column 15. An empty
  // `want` means that the text is valid.
  const std::vector<Case> cases = {
      {"inside a mapping entry: at its key", "version: 1\nrun:\n  kind: Paper\n",
       {"3:3 run.kind: unknown variant `Paper`, expected one of `paper`, `velocity`, `vanilla`, `fabric`"}},
      {"two bad elements of one list, each on its own element",
       "servers:\n  list:\n    - {id: x}\n    - lobby\n",
       {"3:7 servers.list[0]: missing field `path`",
        "4:7 servers.list[1]: invalid type: string \"lobby\", expected struct ListedServer"}},
      {"an element after two taken away",
       "servers:\n  list:\n    - {id: x}\n    - 7\n    - lobby\n",
       {"3:7 servers.list[0]: missing field `path`",
        "4:7 servers.list[1]: invalid type: integer `7`, expected struct ListedServer",
        "5:7 servers.list[2]: invalid type: string \"lobby\", expected struct ListedServer"}},
      // The manifest reader takes an empty document for a manifest with no keys.
      {"an empty text is an empty document", "", {}},
      {"a list element inside a mapping",
       "version: 1\nactions:\n  a: {run: x}\n  b: {run: '{t}'}\n  c: {run: x, colour: red}\n",
       {"4:7 actions.b.run: actions.b.run uses {t}: declare it in params (or use {id}, {args})",
        "5:15 actions.c.colour: actions.c: unknown field `colour`, expected one of `run`, `description`, `params`, "
        "`cwd`, `env`, `timeout_s`, `stopped`"}},
      // The reported word taken away leaves an empty list in its place: the
      // problem found there again takes its parent away, unreported.
      {"found again under a reported path", "run:\n  start: [[java]]\n",
       {"2:12 run.start[0][0]: expected text, found [\"java\"]"}},
      {"sorted by line, then column", "profiles: {p: []}\nrun: {kind: Paper}\n",
       {"1:12 profiles.p: profiles.p lists no server",
        "2:7 run.kind: unknown variant `Paper`, expected one of `paper`, `velocity`, `vanilla`, `fabric`"}},
  };
  for (const auto& c : cases) {
    const auto r = run_workspace_check(c.text, std::nullopt);
    EXPECT_EQ(r.ok, c.want.empty()) << c.name;
    EXPECT_EQ(listed(r.problems), c.want) << c.name;
    // No folder is given, so neither warnings nor servers may turn up, whatever the text names.
    EXPECT_TRUE(r.warnings.empty() && r.servers.empty()) << c.name;
  }
}

// A deploy glob that could match outside its folder is a problem where it
// sits, in each key that finds files with one.
TEST(WorkspaceCheck, DeployGlobsOutsideTheirFolderAreFoundWhereTheySit) {
  // What counts is a step that is exactly `..`, or a leading slash, not where the path would end:
  // `x/..` comes back to the folder itself and is still refused. Dots within a name, as in `a..b`,
  // `..x` or `...`, are ordinary characters.
  const struct {
    const char* glob;
    bool outside;
  } globs[] = {
      {"../outside/*.jar", true},
      {"/abs/*.jar", true},
      {"a/../../b/*.jar", true},
      {"./../x.jar", true},
      {"..", true},
      {"x/..", true},
      {"shared/*.jar", false},
      {"./shared/*.jar", false},
      {"a..b/*.jar", false},
      {"..x/*.jar", false},
      {"**/*.jar", false},
      {"x/.../*.jar", false},
  };
  // Globs for projects and plugin jars are measured against the workspace, those for artifacts
  // against the project, and the message has to name the right one. Where a harmless glob stands
  // before the tested one, the index must be 1.
  const struct {
    const char* lines;  // the glob goes in for {}
    const char* path;
    const char* label;
    const char* folder;
  } keys[] = {
      {"deploy:\n  projects: [plugins/*, '{}']\n", "deploy.projects[1]", "deploy.projects", "the workspace"},
      {"deploy:\n  artifacts: ['{}']\n", "deploy.artifacts[0]", "deploy.artifacts", "the project"},
      {"deploy:\n  overrides:\n    chat: {artifacts: ['{}']}\n", "deploy.overrides.chat.artifacts[0]",
       "deploy.overrides.chat.artifacts", "the project"},
      {"deploy:\n  plugins:\n    jars: [shared/*.jar, '{}']\n", "deploy.plugins.jars[1]", "deploy.plugins.jars",
       "the workspace"},
  };
  for (const auto& key : keys) {
    for (const auto& g : globs) {
      std::string text = std::string("version: 1\n") + key.lines;
      text.replace(text.find("{}"), 2, g.glob);
      // Each text ends in a newline and has the glob on its last line. The search therefore starts
      // before that final newline to find where the last line begins, and the count of newlines is
      // the number of that line.
      const std::size_t last = text.rfind('\n', text.size() - 2) + 1;
      const std::size_t line = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
      // The first quote on the line opens the tested glob, as the harmless neighbours are written
      // without quotes. For `  artifacts: ['` it is the 15th character, so the column is 15.
      const std::size_t column = text.find('\'', last) - last + 1;
      std::vector<std::string> want;
      if (g.outside)
        want.push_back(fmt::format("{}:{} {}: {} \"{}\" must be a path inside {}", line, column, key.path, key.label,
                                   g.glob, key.folder));
      // For a glob that stays inside, `want` is empty, so the same comparison proves that nothing
      // is reported.
      EXPECT_EQ(listed(run_workspace_check(text, std::nullopt).problems), want) << text;
    }
  }
}

// The text rule passes these globs; the files behind them lead out through
// a link (a cloned repository can carry one), which the check finds on the
// entry that goes there, as the deploy refuses it.
TEST(WorkspaceCheck, DeployGlobsThroughALinkOutAreFoundWhereTheySit) {
  // Everything under `outside` lies beside the workspace, not in it, so a link to it leads out.
  // The links sit at different depths: in the workspace's root, in a server's folder, in a
  // project, and as a server or project folder itself.
  TempDir dir;
  const fs::path ws = dir / "ws";
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "evil");
  dir.write("outside/evil/build.sh", "touch built\n");
  for (const char* server : {"lobby", "hub"}) dir.write(fmt::format("ws/servers/{}/server.properties", server), "");
  fs::create_directories(ws / "plugins/chat");
  fs::create_directories(ws / "shared");
  fs::create_directories(ws / "tools");
  // A relative target counts from the folder that holds the link: from `ws` this is the `outside`
  // next to it. The link `servers/far` sits one level deeper and so needs two steps up.
  fs::create_directory_symlink("../outside", ws / "vendor");
  fs::create_directory_symlink(outside, ws / "servers/lobby/extra");
  fs::create_directory_symlink(outside / "evil", ws / "tools/evil");
  fs::create_directory_symlink(outside, ws / "plugins/chat/out");
  fs::create_directory_symlink(outside, ws / "servers/hub/plugins");
  // The counterpart: a link whose target is within the workspace, which must bring no problem.
  fs::create_directory_symlink("shared", ws / "inside");
  dir.write("outside/far/server.properties", "");
  fs::create_directory_symlink("../../outside/far", ws / "servers/far");
  dir.write("outside/relay-build/libs/relay-1.0.jar", "");
  fs::create_directories(ws / "mods/relay");
  fs::create_directory_symlink(outside / "relay-build", ws / "mods/relay/build");
  const std::string lobby = "servers: {list: [{path: servers/lobby}]}\n";
  const std::string tail = ": the deploy won't touch what is there";
  // The problem belongs to the entry that leads out, not to the first one in the list. Where the
  // text leaves a key out and its default leads out, as with `deploy.plugins`, the path still
  // names the key but the position falls back to `deploy` at 2:1. The end of each message tells
  // which boundary was crossed: the workspace, the project or the server's folder.
  const struct {
    std::string text;
    std::vector<std::string> want;
  } rows[] = {
      {lobby + "deploy:\n  plugins:\n    jars: [shared/*.jar, 'vendor/*.jar']\n",
       {"4:26 deploy.plugins.jars[1]: deploy.plugins.jars \"vendor/*.jar\": vendor is a link that leads out of the "
        "workspace" +
        tail}},
      {lobby + "deploy:\n  plugins:\n    jars: ['servers/lobby/extra/*.jar']\n",
       {"4:12 deploy.plugins.jars[0]: deploy.plugins.jars \"servers/lobby/extra/*.jar\": servers/lobby/extra is a link "
        "that leads out of the workspace" +
        tail}},
      {lobby + "deploy:\n  projects: [plugins/*, 'vendor/*']\n",
       {"3:25 deploy.projects[1]: deploy.projects \"vendor/*\": vendor is a link that leads out of the workspace" +
        tail}},
      {lobby + "deploy:\n  projects: ['tools/*']\n",
       {"3:14 deploy.projects[0]: deploy.projects \"tools/*\": tools/evil is a link that leads out of the workspace" +
        tail}},
      {lobby + "deploy:\n  projects: [plugins/*]\n  artifacts: ['out/*.jar']\n",
       {"4:15 deploy.artifacts[0]: deploy.artifacts \"out/*.jar\": plugins/chat/out is a link that leads out of the "
        "project" +
        tail}},
      {lobby + "deploy:\n  projects: [plugins/*]\n  overrides:\n    chat: {artifacts: ['out/*.jar']}\n",
       {"5:24 deploy.overrides.chat.artifacts[0]: deploy.overrides.chat.artifacts \"out/*.jar\": plugins/chat/out is a "
        "link that leads out of the project" +
        tail}},
      {lobby + "deploy:\n  plugins: {dir: extra/plugins}\n",
       {"3:13 deploy.plugins.dir: deploy.plugins.dir \"extra/plugins\": servers/lobby/extra is a link that leads out of "
        "its server's folder" +
        tail}},
      {"servers: {list: [{path: servers/hub}]}\ndeploy:\n  projects: [plugins/*]\n",
       {"2:1 deploy.plugins: deploy.plugins.dir \"plugins\": servers/hub/plugins is a link that leads out of its "
        "server's folder" +
        tail}},
      {"servers: {list: [{path: servers/far}]}\ndeploy:\n  projects: [plugins/*]\n",
       {"2:1 deploy.plugins: deploy.plugins.dir \"plugins\": servers/far is a link that leads out of the workspace" +
        tail}},
      {lobby + "deploy:\n  projects: [mods/*]\n",
       {"2:1 deploy.artifacts: deploy.artifacts \"**/build/libs/*.jar\": mods/relay/build is a link that leads out of "
        "the project" +
        tail}},
      {lobby + "deploy:\n  projects: [mods/*]\n  artifacts: ['**/*.jar']\n",
       {"4:15 deploy.artifacts[0]: deploy.artifacts \"**/*.jar\": mods/relay/build is a link that leads out of the "
        "project" +
        tail}},
      // A jar behind the link that the globs don't take.
      {lobby + "deploy:\n  projects: [mods/*]\n  artifacts: ['out/*.jar']\n", {}},
      {lobby + "deploy:\n  projects: [mods/*]\n  ignore: ['relay-*.jar']\n", {}},
      // Links that stay inside, and a glob whose walk never enters a link.
      {lobby + "deploy:\n  projects: [plugins/*]\n  plugins:\n    jars: ['inside/*.jar', 'servers/*/*.jar']\n", {}},
  };
  for (const auto& row : rows) {
    // The folder must be passed, as links are looked at only when the check has one.
    const auto r = run_workspace_check(row.text, ws.string());
    EXPECT_EQ(r.ok, row.want.empty()) << row.text;
    EXPECT_EQ(listed(r.problems), row.want) << row.text;
  }
}

TEST(WorkspaceCheck, UnknownKeysAreFoundWithTheOtherProblemsAndCappedAtTwenty) {
  // An unknown key at the top doesn't hide the wrong value further down: once `colour` is cut, the
  // next round finds `run.kind`.
  const auto two = run_workspace_check("colour: red\nrun: {kind: Paper}\n", std::nullopt);
  ASSERT_EQ(two.problems.size(), 2u) << ::testing::PrintToString(listed(two.problems));
  EXPECT_EQ(two.problems[0].path, "colour");
  EXPECT_EQ(two.problems[0].line, 1u);
  EXPECT_EQ(two.problems[0].column, 1u);
  EXPECT_EQ(two.problems[1].path, "run.kind");

  // Three letters times seven give 21 keys, `xaa` to `xcg`, one more than the cap. The last one
  // reported is therefore `xcf`, the 20th, and `xcg` is dropped.
  std::string text;
  for (char a = 'a'; a <= 'c'; ++a)
    for (char b = 'a'; b <= 'g'; ++b) text += std::string("x") + a + b + ": 1\n";  // 21 unknown keys
  const auto many = run_workspace_check(text, std::nullopt);
  EXPECT_EQ(many.problems.size(), kMaxCheckProblems);
  EXPECT_EQ(many.problems.front().path, "xaa");
  EXPECT_EQ(many.problems.back().path, "xcf");
}

TEST(WorkspaceCheck, ValidManifestWithoutAFolderHasNothingToSay) {
  TempDir dir;
  const auto file = dir.write("file.txt", "");
  // No folder, a plain file and a path that doesn't exist are treated alike: the check stops after
  // validation, so even the listed `lobby` isn't looked for.
  for (const std::optional<std::string>& root : {std::optional<std::string>(), std::optional(file.string()),
                                                std::optional((dir / "missing").string())}) {
    const auto r = run_workspace_check("version: 1\nservers: {list: [{path: lobby}]}\n", root);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.problems.empty() && r.warnings.empty() && r.servers.empty());
    // Pins the order of the keys, and that empty lists are written as `[]` rather than left out.
    EXPECT_EQ(check_report_json(r).dump(), R"({"ok":true,"problems":[],"servers":[],"warnings":[]})");
  }
}

TEST(WorkspaceCheck, WarnsAboutNamesAndFilesTheFolderDoesntHave) {
  TempDir dir;
  fs::create_directories(dir / "lobby");
  dir.write("lobby/server.properties", "");
  // Each section names one thing that the folder lacks, beside entries that must stay quiet:
  // `lobby` in profile `a` is found, so the warning there has index 1.
  const std::string text =
      "servers:\n"
      "  list:\n"
      "    - {path: lobby}\n"
      "    - {path: gone}\n"
      "profiles:\n"
      "  a: [lobby, ghost]\n"
      "  b: {servers: [ghost]}\n"
      "overrides: {nope: {memory_mb: 1}}\n"
      "join: {via: hub}\n"
      "clients: {mods: ['mods/{mc}/x.jar', '{mc}.jar', {path: missing.jar}, {modrinth: sodium}]}\n"
      "share: {relay: 'relay.test:443'}\n";
  const auto r = run_workspace_check(text, dir.path().string());
  ASSERT_TRUE(r.ok) << ::testing::PrintToString(listed(r.problems));
  // A listed folder that isn't there is still one of the servers found.
  EXPECT_EQ(r.servers, (std::vector<std::string>{"gone", "lobby"}));
  const std::string root = dir.path().string();
  // Warnings come in the order in which the sections are checked. Of the four mods only two are
  // reported: `{mc}.jar` is cut back to the root, which exists, and the `modrinth` entry isn't a
  // path.
  EXPECT_EQ(listed(r.warnings),
            (std::vector<std::string>{
                "4:8 servers.list[1].path: gone isn't a folder",
                "6:14 profiles.a[1]: the profile a names ghost, which isn't one of the servers found",
                "7:17 profiles.b.servers[0]: the profile b names ghost, which isn't one of the servers found",
                "8:13 overrides.nope: nope isn't one of the servers found",
                "9:8 join.via: hub isn't one of the servers found",
                "10:18 clients.mods[0]: " + root + "/mods isn't there: this workspace's test clients won't start without it",
                "10:49 clients.mods[2]: " + root +
                    "/missing.jar isn't there: this workspace's test clients won't start without it",
                "11:9 share.relay: VARU_RELAY_TOKEN isn't set in no env file (env_files): sharing needs the relay's "
                "token there",
            }));

  // A token in an env file, or a declared setting, silences the share warning;
  // a named variable is looked for under its own name.
  dir.write(".env", "RELAY=  \nOTHER=x\n");
  // `RELAY` is in the file but holds only blanks, which counts as not set. The blanks around the
  // name in `token_env` are gone in the message. The warning without a position stays first, as
  // warnings aren't sorted by line.
  const auto blank = run_workspace_check("share: {relay: 'relay.test:443', token_env: ' RELAY '}\nenv_files: [.env]\n",
                                         dir.path().string());
  EXPECT_EQ(listed(blank.warnings), (std::vector<std::string>{
                                        // No `servers` key: no position.
                                        "0:- servers: no server found in " + root +
                                            ": servers.discover and servers.list match no folder",
                                        "1:34 share.token_env: RELAY isn't set in .env: sharing needs the relay's token "
                                        "there"}));
  dir.write(".env", "RELAY=t0k3n\n");
  // With a token in the file and a server listed, both warnings of the run before must be gone.
  EXPECT_EQ(run_workspace_check("share: {relay: 'relay.test:443', token_env: RELAY}\nenv_files: [.env]\n"
                                "servers: {list: [{path: lobby}]}\n",
                                dir.path().string())
                .warnings.size(),
            0u);
}

// The profile and `join.via` name servers that can't exist here, yet the one warning about
// `servers` is all that is wanted.
TEST(WorkspaceCheck, NoServerFoundSkipsTheNameChecks) {
  TempDir dir;
  const auto r = run_workspace_check("servers: {discover: 'nothing/*'}\nprofiles: {p: [x]}\njoin: {via: y}\n",
                                     dir.path().string());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(listed(r.warnings), (std::vector<std::string>{"1:1 servers: no server found in " + dir.path().string() +
                                                          ": servers.discover and servers.list match no folder"}));
  EXPECT_TRUE(r.servers.empty());
}

TEST(WorkspaceCheck, PositionsFallBackToTheNearestRecordedParent) {
  const PositionMap map = record_positions("servers:\n  list:\n    - {id: a}\n");
  // Element 0 has no `path`, so its own place is given, 3:7. Element 4 doesn't exist, so the place
  // of the key `list` is, 2:3. With no recorded parent at all the line is 0 and the column absent.
  EXPECT_EQ(position_for_path(map, "servers.list[0].path"), (std::pair<std::uint32_t, std::optional<std::uint32_t>>{3, 7}));
  EXPECT_EQ(position_for_path(map, "servers.list[4]"), (std::pair<std::uint32_t, std::optional<std::uint32_t>>{2, 3}));
  EXPECT_EQ(position_for_path(map, "nothing.here"), (std::pair<std::uint32_t, std::optional<std::uint32_t>>{0, std::nullopt}));
  // The file's name is taken off the front, here twice, and the dots off the end, leaving the
  // words of the problem alone.
  EXPECT_EQ(clean_check_message("varu-dev.yml isn't valid: varu-dev.yml: a thing..."), "a thing");
  // Indices join without a dot and a key gets one only when something stands before it.
  EXPECT_EQ(path_text({std::size_t{0}, std::string("a"), std::size_t{2}}), "[0].a[2]");
}


// ---- hostile YAML through every reader ----

struct Hostile {
  // One text that must be refused, with the place and the opening words that the refusal has to
  // give.
  std::string name;
  std::string text;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string words;  // what the check's problem says
};

// Makes a flow list of `n` aliases: `aliases("a", 3)` gives `[*a, *a, *a]`. The expected columns
// below count on this spacing.
std::string aliases(std::string_view name, int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += fmt::format("{}*{}", i ? ", " : "", name);
  return out + "]";
}

std::vector<Hostile> hostile_inputs() {
  const std::string mib(1u << 20, 'x');
  // The first cases are faults of structure. For the nested one, 128 open brackets are allowed, so
  // the 129th character is where it fails.
  std::vector<Hostile> out = {
      {"a list that holds itself", "x-note: &a [1, *a]", 1, 16, "not valid YAML: the alias *a is inside the node it names"},
      {"a mapping that holds itself", "version: 1\nx: &m {k: {j: *m}}\n", 2, 15,
       "not valid YAML: the alias *m is inside the node it names"},
      {"a comma after a comment", "# the servers\n,", 2, 1, "not valid YAML: did not find expected node content"},
      {"a comma", ",", 1, 1, "not valid YAML: did not find expected node content"},
      {"a tag of a comma", "!,", 1, 2, "not valid YAML: did not find expected whitespace or line break"},
      {"a comma after a list", "[a]\n,", 2, 1, "not valid YAML: did not find expected <document start>"},
      {"a comma in a second document", "version: 1\n---\n,", 3, 1, "not valid YAML: did not find expected node content"},
      {"deep nesting", std::string(1u << 20, '['), 1, 129, "not valid YAML: its collections nest deeper than 128 levels"},
  };
  // A 1 MiB text aliased 600 times (0.6 GB), and two levels asking 20 GB.
  std::string many = "a: &a " + mib + "\nb: " + aliases("a", 600) + "\n";
  // The first alias stands at column 5 and each one takes four characters with its comma and
  // blank. Sixteen copies of 1 MiB just fill the allowance, so the 17th alias, at 5 + 16 * 4 = 69,
  // is the one refused.
  out.push_back({"a 1 MiB text aliased 600 times", many, 2, static_cast<std::uint32_t>(5 + 16 * 4),
                 "its aliases copy more than 16 MiB"});
  std::string levels = "a: &a " + mib + "\nb: &b " + aliases("a", 10) + "\nc: " + aliases("b", 2000) + "\n";
  out.push_back({"aliases of aliases asking 20 GB", levels, 3, 5, "its aliases copy more than 16 MiB"});
  // Nine levels of ten aliases each: 10^9 values from a text of 1 KiB.
  std::string laughs = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i)
    laughs += fmt::format("l{}: &l{} {}\n", i, i, aliases(fmt::format("l{}", i - 1), 10));
  out.push_back({"a billion values", laughs, 6, 10 + 7 * 5, "its aliases expand past 1,000,000 values"});
  return out;
}

// Empty means an ordinary run; the child gets a value and so knows that it is to read the inputs.
std::string_view hostile_env() {
  const char* v = std::getenv("VARU_TEST_HOSTILE_YAML");
  return v ? v : "";
}

// `field` includes the colon, as in `VmRSS:`. The number is read past the blanks before it and
// ends at the unit; a field that isn't there gives 0.
std::size_t status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
  return 0;
}

// The inputs are read in a child: a reader that spins or grows without
// bound then fails the test without taking the machine with it. One child
// reads them all, each under a processor and memory bound of its own, so the
// test waits on one process start, not one an input.
TEST(WorkspaceCheck, HostileYamlIsRefusedInBoundedTimeAndMemory) {
  // Within the child this test must not start a further child.
  if (!hostile_env().empty()) GTEST_SKIP();
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Freed memory is given back at once, so that the child's peak is what it holds.
  const std::string asan_options = std::string(asan ? asan : "") + ":quarantine_size_mb=0";
  // Rounded up, so that a limit below one second doesn't become 0.
  const int seconds = static_cast<int>(std::ceil(testing::timeouts::process().count() / 1000.0));
  const auto run = testing::run_self("HostileYamlInner.*",
                                     {{"VARU_TEST_HOSTILE_YAML", "1"}, {"ASAN_OPTIONS", asan_options}}, "", seconds);
  EXPECT_EQ(run.status, 0) << run.output;
  // A status of 0 alone proves little: an inner test that skipped itself also ends well. The
  // output must show a pass and no skip.
  EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("SKIPPED"), std::string::npos) << run.output;
}

// One input through the manifest reader, the check and the plugin reader,
// within 1 s of processor time (the build's scale) and 64 MiB more than the
// child held before it.
void read_hostile_input(const Hostile& in) {
  // Names the input in each failure, as one test reads them all.
  SCOPED_TRACE(in.name);
  TempDir dir;
  dir.write("varu-dev.yml", in.text);
  const fs::path jar = dir / "plugins/p.jar";
  fs::create_directories(jar.parent_path());
  // The same text goes in under both descriptor names, so that reading the jar's links meets it
  // whichever one is opened.
  game::testing::write_zip(jar, {{"plugin.yml", in.text}, {"paper-plugin.yml", in.text}});

  // Past the bound the kernel ends the child with SIGXCPU.
  rusage used{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &used), 0);
  // The kernel's limit counts the processor time of the whole process from its start, so what
  // earlier inputs used is added to the allowance. With 2.3 s spent and a scale of 1, the limit
  // becomes 4 s.
  const double spent = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                       static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
  rlimit cpu{};
  ASSERT_EQ(getrlimit(RLIMIT_CPU, &cpu), 0);
  // Only the soft limit moves. The hard one stays as it was, so the next input can raise the soft
  // limit again.
  cpu.rlim_cur = static_cast<rlim_t>(std::ceil(spent + testing::timeouts::build_scale()));
  ASSERT_EQ(setrlimit(RLIMIT_CPU, &cpu), 0);
  // The peak resident size starts again from now.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Taken after the files are written and the peak is reset, so the growth measured below belongs
  // to the readers.
  const std::size_t before = status_kib("VmRSS:");

  const std::string where = fmt::format("line {} column {}", in.line, in.column);
  // The manifest reader must fail with the ordinary error for an invalid manifest, the position
  // being in its detail.
  auto loaded = load_workspace_manifest(dir.path(), std::nullopt);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(core::error_code(loaded.error()), "dev_manifest_invalid");
  EXPECT_TRUE(core::error_user_message(loaded.error()).starts_with("varu-dev.yml isn't valid"))
      << core::error_user_message(loaded.error());
  EXPECT_NE(core::error_detail(loaded.error()).value_or("").find(where), std::string::npos)
      << core::error_detail(loaded.error()).value_or("(no detail)");

  const auto report = run_workspace_check(in.text, dir.path().string());
  EXPECT_FALSE(report.ok);
  const auto problems = listed(report.problems);
  // One problem without a path: the text is refused while its positions are read, before
  // validation begins.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].starts_with(fmt::format("{}:{} -: {}", in.line, in.column, in.words))) << problems[0];

  // The same text under another file name: the error must name the file that was asked for, not
  // the manifest.
  auto plugin = read_yaml_value(in.text, "plugin.yml");
  ASSERT_FALSE(plugin.has_value());
  EXPECT_TRUE(core::error_user_message(plugin.error()).starts_with("plugin.yml isn't valid"));
  EXPECT_NE(core::error_detail(plugin.error()).value_or("").find(where), std::string::npos);
  // The readers of plugin descriptors report no error to their caller; a text they can't read
  // gives no dependencies.
  EXPECT_TRUE(plugin_yml_depends(in.text).empty());
  EXPECT_TRUE(paper_plugin_depends(in.text).empty());
  EXPECT_TRUE(read_jar_links(jar).dependencies.empty());

  const std::size_t peak = status_kib("VmHWM:");
  // Both numbers are unsigned, so `min` keeps a peak below the start from wrapping round to a huge
  // growth.
  EXPECT_LT(peak - std::min(peak, before), 64u * 1024) << "KiB more at the peak than before";
}

TEST(HostileYamlInner, EveryInputThroughEveryReader) {
  if (hostile_env().empty()) GTEST_SKIP() << "runs inside WorkspaceCheck.HostileYamlIsRefusedInBoundedTimeAndMemory";
  // A fatal assertion ends only the call for its input, so the remaining inputs are still read and
  // reported.
  for (const Hostile& in : hostile_inputs()) read_hostile_input(in);
}

}  // namespace
}  // namespace varu::dev
