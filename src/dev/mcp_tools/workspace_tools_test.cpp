// The workspace and snapshot tools through the tool runner, on a registered
// workspace of fake dev servers: argument paths and refusals, settings
// values and keys, actions run as real programs, and profile starts,
// resume and snapshots on running fake servers.
#include "dev/mcp_tools/workspace_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/json/sample_file_test_support.h"
#include "dev/host/methods/fake_network_test_support.h"
#include "dev/mcp_tools/server_tools_test_support.h"
#include "dev/mcp_tools/workspace_documents.h"
#include "dev/share/share_registry.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Later expectations rest on these entries. MODE applies at a start, so a change to it stays
// pending until it is applied; LEVEL applies to none, so its change shows up in no default plan.
// The single "{args}" entry of echo grows into one program argument per value that the tool
// accepts.
const char* kWorkspace = R"(overrides: {proxy: {order: 100}, lobby: {snapshots: true}}
profiles: {a: [lobby, proxy]}
actions:
  echo: {run: [./echo.sh, "{args}"]}
  fail: {run: [./fail.sh]}
settings:
  - {key: MODE, type: bool, applies: start}
  - {key: LEVEL, type: number, applies: none}
)";

// The member order matters: `tools` is built from `*n.manager`, so `n` has to exist first. The
// share registry is put in by hand because dev_share answers not_implemented without one. The two
// scripts are the programs that the echo and fail actions run, so they must be written before an
// action is called.
struct Bench {
  FakeNetwork n{kWorkspace};
  ToolContext tools{*n.manager};
  Bench() {
    tools.context->shares = std::make_shared<Shares>();
    n.script("echo.sh", "for a in \"$@\"; do echo \"[$a]\"; done");
    n.script("fail.sh", "echo oops; exit 3");
  }
  std::string call(std::string_view tool, const ordered_json& args) const { return tools.call(tool, args.dump()); }
  // For answers that must be JSON. The parse is told not to throw, so a refusal, which is plain
  // text, fails the test with the tool's name and that text in the message.
  ordered_json doc(std::string_view tool, const ordered_json& args) const {
    const std::string text = call(tool, args);
    auto parsed = ordered_json::parse(text, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << tool << ": " << text;
    return parsed.is_discarded() ? ordered_json::object() : parsed;
  }
};

// The arguments are raw JSON text, so a case can give a wrong type or leave a member out. Each
// expected text shows which read or check stopped the call.
TEST(WorkspaceTools, ArgumentsAndRefusals) {
  Bench b;
  struct Case {
    std::string tool;
    std::string args;
    std::string want;
  };
  // Action names are case-sensitive: "STATUS", "Get" and "Save" are refused with the accepted
  // names listed. A blank text counts as missing, as with the profile "  ". A wrong type counts as
  // not given: values as a string gives the same answer as no values, and list as "yes" leaves
  // dev_resume on its normal path instead of the plan. Without an action, dev_share reports and
  // dev_server_snapshot saves, which is why the latter then asks for a name.
  const std::vector<Case> cases = {
      {"dev_share", R"({"action": "STATUS"})", "invalid_input: Unknown action \"STATUS\": on, off or status."},
      {"dev_share", R"({})", "[]"},
      {"dev_share", R"({"workspace": "net"})",
       "dev_share_unavailable: The workspace net declares no relay: share: in its varu-dev.yml."},
      {"dev_share", R"({"workspace": "net", "action": "off"})",
       "dev_share_unavailable: The workspace net declares no relay: share: in its varu-dev.yml."},
      {"dev_workspace_settings", R"({"action": "set", "values": "MODE=true"})",
       "invalid_input: `values` is required: {KEY: value}."},
      {"dev_workspace_settings", R"({"action": "set"})", "invalid_input: `values` is required: {KEY: value}."},
      {"dev_workspace_settings", R"({"action": "Get"})",
       "invalid_input: Unknown action \"Get\": get, set, plan or apply."},
      {"dev_workspace_settings", R"({"action": "set", "values": {"NOPE": 1}})",
       "dev_unknown_setting: The workspace net has no setting \"NOPE\"."},
      {"dev_workspace_settings", R"({"workspace": "other"})", "dev_unknown_workspace: There's no workspace \"other\"."},
      {"dev_profile_start", R"({"profile": "  "})", "invalid_input: `profile` is required."},
      {"dev_profile_stop", R"({"profile": "b"})", "dev_unknown_profile: No workspace has a profile \"b\"."},
      {"dev_action", R"({"args": ["x"]})", "invalid_input: `action` is required."},
      {"dev_resume", R"({"list": "yes"})", "Nothing to resume: every remembered server runs (or none is remembered)."},
      {"dev_server_snapshot", R"({"name": "base"})", "invalid_input: `server` is required."},
      {"dev_server_snapshot", R"({"server": "lobby"})", "invalid_input: `name` is required."},
      {"dev_server_snapshot", R"({"server": "lobby", "action": "Save", "name": "base"})",
       "invalid_input: Unknown action \"Save\": save, list or delete."},
      {"dev_server_snapshot", R"({"server": "nobody", "action": "list"})",
       "dev_unknown_server: There's no dev server \"nobody\"."},
      {"dev_server_snapshot", R"({"server": "lobby", "action": "list"})", "[]"},
      {"dev_server_snapshot", R"({"server": "lobby", "action": "delete", "name": "base"})",
       "dev_unknown_snapshot: There's no snapshot \"base\"."},
      {"dev_server_restore", R"({"server": "lobby"})", "invalid_input: `name` is required."},
  };
  for (const auto& c : cases) EXPECT_EQ(b.tools.call(c.tool, c.args), c.want) << c.tool << " " << c.args;

  // The resume plan with nothing remembered lists no server.
  EXPECT_EQ(b.doc("dev_resume", {{"list", true}})["servers"], ordered_json::array());
}

// A bench made without the host's share registry or bot-test runs says so.
TEST(WorkspaceTools, ToolsThatNeedTheHostsOwnParts) {
  // Built without `Bench` on purpose, since that fills in the share registry and would hide this
  // refusal.
  FakeNetwork n{kWorkspace};
  ToolContext tools{*n.manager};
  EXPECT_EQ(tools.call("dev_share", R"({"workspace": "net", "action": "on"})"),
            "not_implemented: The bench tool \"dev_share\" runs only in the dev host.");
  EXPECT_EQ(tools.call("dev_test_run", R"({"scenario": {"server": "lobby", "bots": 1}})"),
            "not_implemented: The bench tool \"dev_test_run\" runs only in the dev host.");
}

TEST(WorkspaceTools, SettingsValuesAndKeys) {
  Bench b;
  // A braced list whose entries are all pairs starting with a string becomes a JSON object, so
  // `values` is {"MODE": true, "LEVEL": 3}.
  const std::string set = b.call("dev_workspace_settings", {{"action", "set"}, {"values", {{"MODE", true}, {"LEVEL", 3}}}});
  const auto doc = ordered_json::parse(set, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << set;
  // MODE was given first, yet LEVEL leads: the changed keys come sorted, as they do in the map
  // that settings_values_map returns.
  EXPECT_EQ(doc["changed"], ordered_json::array({"LEVEL", "MODE"}));
  // Without `apply` the values are only stored, so the report is there but null, and the plan
  // tells what an apply would still have to do.
  EXPECT_EQ(doc["report"], nullptr);
  EXPECT_EQ(doc["plan"]["keys"], ordered_json::array({"MODE"}));
  // Built as a value: the members come in byte order.
  EXPECT_TRUE(set.starts_with("{\n  \"changed\": [")) << set;

  const auto listed = b.doc("dev_workspace_settings", ordered_json::object());
  // The size is checked as fatal because the lines below index both entries. They follow the order
  // of the workspace text, MODE then LEVEL, not the sorted order of `changed`.
  ASSERT_EQ(listed["settings"].size(), 2u) << listed.dump();
  EXPECT_EQ(listed["settings"][0]["value"], "true");
  EXPECT_EQ(listed["settings"][1]["value"], "3");
  // LEVEL was changed too, but a setting that applies to none has nothing to wait for.
  EXPECT_EQ(listed["pending"], ordered_json::array({"MODE"}));

  // Keys not given (missing or not a list) are the pending ones; an empty
  // list is no keys.
  struct Case {
    ordered_json keys;
    ordered_json want;
  };
  // MODE is the pending key left by the set above, so the cases depend on it. In the last one the
  // number 1 is skipped and LEVEL is kept: a key asked for by name is planned even though it isn't
  // pending.
  const std::vector<Case> cases = {
      {nullptr, {"MODE"}},
      {"LEVEL", {"MODE"}},
      {ordered_json::array(), ordered_json::array()},
      {{1, "LEVEL"}, {"LEVEL"}},
  };
  for (const auto& c : cases) {
    ordered_json args = {{"action", "plan"}};
    // A null case leaves `keys` out of the call altogether instead of sending a JSON null.
    if (!c.keys.is_null()) args["keys"] = c.keys;
    EXPECT_EQ(b.doc("dev_workspace_settings", args)["keys"], c.want) << c.keys.dump();
  }
  // Applying with nothing running restarts nothing: every step ok.
  const auto applied = b.doc("dev_workspace_settings", {{"action", "apply"}, {"keys", ordered_json::array()}});
  EXPECT_EQ(applied["steps"], ordered_json::array());
  EXPECT_EQ(applied["ok"], true);
  // MODE is still pending here, but the empty list was given explicitly, so it isn't pulled in.
  EXPECT_EQ(applied["plan"]["keys"], ordered_json::array());
}

TEST(WorkspaceTools, SettingsValuesMapGivesStringsAsTheyAreAndCompactJson) {
  // Parsed with the core document, the type the function takes. A is given twice to show that the
  // later false replaces true. " y " keeps its spaces, and the nested list loses the blanks
  // between its members.
  auto doc = core::json::Document::parse(
      R"({"C": "x", "A": true, "B": 3, "D": null, "E": [1, {"k": "v"}], "F": " y ", "A": false})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(settings_values_map(doc->root()),
            (std::map<std::string, std::string>{
                {"A", "false"}, {"B", "3"}, {"C", "x"}, {"D", "null"}, {"E", R"([1,{"k":"v"}])"}, {"F", " y "}}));
}

TEST(WorkspaceTools, ActionsRunWithTheirArgumentsAndAFailureCarriesTheText) {
  Bench b;
  // Of the five values only 1, -2 and "a b" reach the program: whole numbers are passed as their
  // text, while 2.5 and true are dropped.
  const std::string ran = b.call("dev_action", {{"action", "echo"}, {"args", {1, -2, 2.5, true, "a b"}}});
  EXPECT_TRUE(ran.starts_with("(net ")) << ran;
  // The header joins the arguments with spaces, so "a b" can't be told from two arguments there;
  // the bracketed line [a b] below proves that it arrived as one. The path before echo.sh and the
  // seconds vary from run to run, so only the fixed parts are compared.
  EXPECT_NE(ran.find("echo.sh 1 -2 a b, exit code 0, "), std::string::npos) << ran;
  EXPECT_TRUE(ran.ends_with(" s, 3 lines)\n[1]\n[-2]\n[a b]")) << ran;

  const auto fail_args = core::json::Document::parse(R"({"action": "fail"})");
  ASSERT_TRUE(fail_args);
  // Called below the text runner, so that the code, message and detail can be checked one by one
  // instead of as one joined line.
  auto failed = call_mcp_tool(*b.tools.context, "dev_action", fail_args->root(), std::nullopt);
  ASSERT_FALSE(failed);
  const core::CommandError error = core::command_error_from_core(failed.error());
  EXPECT_EQ(error.code, "dev_action_failed");
  EXPECT_EQ(error.message, "The action fail failed.");
  EXPECT_TRUE(error.params.empty());
  ASSERT_TRUE(error.detail);
  // The program's output isn't lost on a failure: the detail holds the same header and lines that
  // a success would have answered. The count stays "1 lines", with no singular form.
  EXPECT_NE(error.detail->find("fail.sh, exit code 3, "), std::string::npos) << *error.detail;
  EXPECT_TRUE(error.detail->ends_with(" s, 1 lines)\noops")) << *error.detail;
}

TEST(WorkspaceTools, ActionAndResumeTexts) {
  struct Case {
    ActionResult result;
    std::string want;
  };
  // The first case has 9 lines but only two kept ones: the header gives the full count and the
  // body just what was kept. 1250 ms is written as 1.2 s, a missing exit code as "none" and -1 as
  // it is. With no output the text still ends with the header's line break.
  const std::vector<Case> cases = {
      {{.workspace = "w", .action = "a", .argv = {"./run", "x"}, .exit_code = std::nullopt, .ok = false,
        .timed_out = true, .ms = 1250, .output = {"one", "two"}, .lines = 9},
       "(w ./run x, exit code none, 1.2 s, 9 lines, timed out)\none\ntwo"},
      {{.workspace = "w", .action = "a", .argv = {"./run"}, .exit_code = -1, .ok = false, .timed_out = false,
        .ms = 12345, .output = {}, .lines = 0},
       "(w ./run, exit code -1, 12.3 s, 0 lines)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(action_outcome_text(c.result), c.want);

  ServerInfo started;
  started.state = ServerState::Running;
  // One success and two failures, one with a detail and one without. Here an absent startup time
  // or detail is written as null, unlike in the documents of the next test, which drop absent
  // members.
  const std::vector<ServerStart> outcomes = {
      {"lobby", started},
      {"game", core::fail(core::CoreError::area("dev_start_failed", "It didn't start.", {}, "exit 1"))},
      {"proxy", core::fail(core::CoreError::invalid_input("No."))},
  };
  EXPECT_EQ(resume_outcomes_json(outcomes).dump(),
            R"([{"server":"lobby","ok":true,"state":"running","startupMs":null},)"
            R"({"server":"game","ok":false,"error":"dev_start_failed: It didn't start.","detail":"exit 1"},)"
            R"({"server":"proxy","ok":false,"error":"invalid_input: No.","detail":null}])");
}

TEST(WorkspaceTools, DocumentsKeepTheirOrderAndLeaveOutWhatIsAbsent) {
  // The step has neither an error nor a server, so both members must be missing from the text, not
  // null.
  ProfileRunResult run{.workspace = "w", .profile = "p", .steps = {}, .ok = true};
  run.steps.push_back({.server_id = "a", .outcome = "stopped", .error = {}, .server = {}});
  EXPECT_EQ(write_profile_run(run),
            "{\n  \"workspace\": \"w\",\n  \"profile\": \"p\",\n  \"steps\": [\n    {\n      \"serverId\": \"a\",\n"
            "      \"outcome\": \"stopped\"\n    }\n  ],\n  \"ok\": true\n}");
  // An empty list is still written as [], while the absent setup action disappears.
  const SettingsPlan plan{.workspace = "w", .keys = {}, .setup_action = {}, .setup = {}, .restart = {}, .later = {}};
  EXPECT_EQ(write_settings_plan(plan),
            "{\n  \"workspace\": \"w\",\n  \"keys\": [],\n  \"setup\": [],\n  \"restart\": [],\n  \"later\": []\n}");
  // The step carries no flag of its own; with its error empty, the answer says ok true.
  SettingsApplyResult applied{.plan = plan, .steps = {{.server = "s", .step = "stop", .error = {}, .ms = 4}}, .ok = true};
  EXPECT_EQ(ordered_json::parse(write_settings_apply(applied))["steps"].dump(),
            R"([{"server":"s","step":"stop","ok":true,"ms":4}])");
  // The pretty text of {a: [1], b: {}}: six lines.
  EXPECT_EQ(pretty_json_text(ordered_json::parse(R"({"b": {}, "a": [1]})")), "{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}");
}

TEST(WorkspaceTools, ProfileResumeAndSnapshotsOnRunningServers) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b;
  // Starts real Java processes, hence the skip above without a JDK and the generous timeout.
  const auto started = b.doc("dev_profile_start", {{"profile", "a"}, {"timeout_s", 120}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(started["workspace"], "net");
  EXPECT_EQ(profile_steps(started), (std::vector<std::string>{"lobby started", "proxy started"}));
  EXPECT_EQ(started["steps"][0]["server"]["state"], "running");

  const auto again = b.doc("dev_profile_start", {{"profile", "a"}, {"workspace", "net"}});
  EXPECT_EQ(again["ok"], true);
  // A second start leaves running servers alone: the outcome is "running" instead of "started",
  // and the whole still counts as ok.
  EXPECT_EQ(profile_steps(again), (std::vector<std::string>{"lobby running", "proxy running"}));
  // Everything remembered runs.
  EXPECT_EQ(b.call("dev_resume", ordered_json::object()),
            "Nothing to resume: every remembered server runs (or none is remembered).");

  // A snapshot of a real world while the server runs, listed, refused as a
  // restore without a real restart, deleted.
  const fs::path world = b.n.ws / "servers" / "lobby" / "world";
  fs::create_directories(world / "region");
  // The unnamed stream closes at the end of this statement, so the content is on disk before the
  // snapshot is taken.
  std::ofstream(world / "level.dat") << "level";
  ASSERT_TRUE(fs::is_directory(world));
  const auto saved = b.doc("dev_server_snapshot", {{"server", "lobby"}, {"name", "base"}});
  EXPECT_EQ(saved["name"], "base") << saved.dump();
  EXPECT_EQ(saved["whileRunning"], true);
  const auto listed = b.doc("dev_server_snapshot", {{"server", "lobby"}, {"action", "list"}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "base");
  // The text "true" isn't a boolean, so it counts as no restart and the running server makes the
  // restore refuse.
  EXPECT_EQ(b.call("dev_server_restore", {{"server", "lobby"}, {"name", "base"}, {"restart", "true"}}),
            "dev_server_running: Stop the server before restoring a snapshot (or restart it).");

  const auto stopped = b.doc("dev_profile_stop", {{"profile", "a"}});
  EXPECT_EQ(stopped["ok"], true) << stopped.dump();
  // The stop goes in the reverse of the start order, the proxy first.
  EXPECT_EQ(profile_steps(stopped), (std::vector<std::string>{"proxy stopped", "lobby stopped"}));
  // Changed after the snapshot, so finding "level" again below can only come from the restore.
  std::ofstream(world / "level.dat") << "changed";
  const auto restored = b.doc("dev_server_restore", {{"server", "lobby"}, {"name", "base"}});
  EXPECT_EQ(restored["restarted"], false) << restored.dump();
  EXPECT_EQ(testing::TempDir::read(world / "level.dat"), "level");
  // The blanks around both names are trimmed before the lookup.
  EXPECT_EQ(b.call("dev_server_snapshot", {{"server", " lobby "}, {"action", "delete"}, {"name", " base "}}),
            "Deleted snapshot base.");
  EXPECT_EQ(b.call("dev_server_snapshot", {{"server", "lobby"}, {"action", "list"}}), "[]");
}

TEST(WorkspaceTools, CleanDryRunLinesWithoutATrailingBreak) {
  Bench b;
  const fs::path logs = b.n.dir / "home" / "dev";
  std::vector<fs::path> before;
  for (const auto& e : fs::recursive_directory_iterator(logs)) before.push_back(e.path());
  const std::string text = b.call("dev_clean", {{"dry_run", true}});
  EXPECT_FALSE(text.empty());
  EXPECT_FALSE(text.ends_with("\n")) << text;
  std::vector<fs::path> after;
  for (const auto& e : fs::recursive_directory_iterator(logs)) after.push_back(e.path());
  // Equal path lists show that the dry run neither removed an entry nor added one.
  EXPECT_EQ(before, after);
}

// The set's answer as the tool wrote it when it was committed: a change not
// applied (the report null), then one applied with nothing running.
TEST(WorkspaceTools, SettingsSetAnswerKeepsItsCommittedText) {
  // One bench serves both cases, so their order matters: the second starts from MODE true and
  // LEVEL 3, as the first left them.
  Bench b;
  const std::pair<const char*, ordered_json> cases[] = {
      {"src/dev/mcp_tools/testdata/settings_set_unapplied.json",
       {{"action", "set"}, {"values", {{"MODE", true}, {"LEVEL", 3}}}}},
      {"src/dev/mcp_tools/testdata/settings_set_applied.json",
       {{"action", "set"}, {"values", {{"MODE", false}}}, {"apply", true}}},
  };
  for (const auto& [file, args] : cases) {
    const std::string text = b.call("dev_workspace_settings", args);
    // Compared as text, not as parsed JSON, so a change in spacing or member order fails too.
    EXPECT_EQ(text, core::json::testing::committed_sample(file, text)) << file;
  }
}

}  // namespace
}  // namespace varu::dev
