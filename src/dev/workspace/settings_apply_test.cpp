// Workspace settings through the dev host's methods: get and set with both
// stores, the plan of a change and its apply on a network of fake dev
// servers (setup actions, stops in reverse start order, starts in start
// order), and the pending lists of the state file.
#include "dev/workspace/settings_apply.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/command_error.h"
#include "core/json/sample_file_test_support.h"
#include "dev/host/methods/fake_network_test_support.h"
#include "dev/workspace/settings_change.h"
#include "dev/workspace/workspace_state.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

const std::string kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

TEST(SettingsApply, RecordsInTheirOwnKeyOrder) {
  const SettingsPlan plan{.workspace = "w", .keys = {"K"}, .setup_action = "prep", .setup = {"a"},
                          .restart = {"a", "b"}, .later = {"c"}};
  EXPECT_EQ(settings_plan_json(plan).dump(),
            R"({"workspace":"w","keys":["K"],"setupAction":"prep","setup":["a"],"restart":["a","b"],"later":["c"]})");
  const SettingsApplyResult report{
      .plan = SettingsPlan{.workspace = "w"},
      .steps = {{.server = "a", .step = "setup", .error = "exit code None: ", .ms = 7}, {.server = "a", .step = "stop"}},
      .ok = false};
  EXPECT_EQ(settings_apply_result_json(report).dump(),
            R"({"plan":{"workspace":"w","keys":[],"setup":[],"restart":[],"later":[]},"steps":[)"
            R"({"server":"a","step":"setup","ok":false,"error":"exit code None: ","ms":7},)"
            R"({"server":"a","step":"stop","ok":true,"ms":0}],"ok":false})");
}

TEST(SettingsApply, AffectsMatchesTheWholeNameAsAGlob) {
  struct Case {
    std::vector<std::string> affects;
    std::string name;
    bool affected;
  };
  const Case cases[] = {
      {{}, "lobby", true},          {{"lob*"}, "lobby", true},      {{"lob"}, "lobby", false},
      {{"Lob*"}, "lobby", false},   {{"[invalid"}, "[invalid", true}, {{"[invalid"}, "i", false},
      {{"game", "l?bby"}, "lobby", true}, {{"[gl]ame"}, "game", true},
  };
  for (const auto& c : cases) {
    const SettingSpec spec{.key = "K", .affects = c.affects};
    EXPECT_EQ(setting_affects_server(spec, c.name), c.affected) << c.name << " " << c.affects.size();
  }
}

// The settings of the fake network. The setup action writes a marker with
// the API_MODE it saw, and fails (seven lines, exit 3) for game when the
// file "fail" exists.
const char* kSettings = R"(overrides: {proxy: {order: 100}}
env_files: [.env]
setup: prepare
actions:
  prepare: {run: [./prepare.sh, "{id}"]}
settings:
  - {key: API_MODE, type: enum, values: [fast, slow], default: fast, applies: setup, affects: [game, lobby]}
  - {key: MOTD, applies: start}
  - {key: TOKEN, secret: true, applies: none}
  - {key: ODD, applies: start, affects: ["[invalid"]}
  - {key: FAKE_SERVER_EXIT, applies: start, affects: [game]}
)";

void prepare_script(FakeNetwork& n) {
  n.script("prepare.sh",
           "if [ \"$1\" = game ] && [ -f fail ]; then for i in 1 2 3 4 5 6 7; do echo \"line $i\"; done; exit 3; fi\n"
           "echo \"$API_MODE\" > \"setup-$1.txt\"");
}

std::vector<std::string> strings(const ordered_json& list) { return list.get<std::vector<std::string>>(); }

// The host's frame puts keys in byte order: compare values, not key order.
nlohmann::json unordered(const ordered_json& j) { return nlohmann::json::parse(j.dump()); }
nlohmann::json unordered(const char* text) { return nlohmann::json::parse(text); }

TEST(SettingsApply, GetAndSetWithTheEnvFile) {
  FakeNetwork n(kSettings);
  std::ofstream(n.ws / ".env") << "# The API.\nexport API_MODE='slow' # how it answers\nTOKEN=hunter2\n";

  const auto view = n.call("dev_workspace_settings_get", ordered_json::object());
  EXPECT_EQ(view["store"], "env");
  EXPECT_EQ(view["file"], (n.ws / ".env").string());
  EXPECT_EQ(view["settings"][2]["value"], kMask);
  EXPECT_EQ(n.call("dev_workspace_settings_get", {{"reveal", true}})["settings"][2]["value"], "hunter2");

  // The mask sent back and a value equal to the current one change nothing.
  const auto same = n.call("dev_workspace_settings_set", {{"values", {{"TOKEN", kMask}, {"API_MODE", "slow"}}}});
  EXPECT_EQ(same["changed"], ordered_json::array());
  EXPECT_EQ(unordered(same["plan"]), unordered(R"({"workspace":"net","keys":[],"setup":[],"restart":[],"later":[]})"));
  EXPECT_FALSE(same.contains("report"));

  const auto set = n.call("dev_workspace_settings_set", {{"values", {{"API_MODE", "fast"}, {"TOKEN", "s3cret"}}}});
  EXPECT_EQ(strings(set["changed"]), (std::vector<std::string>{"API_MODE", "TOKEN"}));
  EXPECT_EQ(testing::TempDir::read(n.ws / ".env"),
            "# The API.\nexport API_MODE='fast' # how it answers\nTOKEN=s3cret\n");
  // Only the key whose change needs something is pending; nothing runs, so
  // its setup is owed by both servers it affects.
  EXPECT_EQ(strings(set["view"]["pending"]), std::vector<std::string>{"API_MODE"});
  EXPECT_EQ(set["view"]["settings"][2]["value"], kMask);
  EXPECT_EQ(unordered(set["plan"]),
            unordered(R"({"workspace":"net","keys":["API_MODE"],"setupAction":"prepare","setup":[],"restart":[],)"
                      R"("later":["game","lobby"]})"));
  EXPECT_EQ(read_workspace_state(*n.manager, "net").pending, std::vector<std::string>{"API_MODE"});

  // One refused key writes none of the call's keys.
  const auto refused = n.host->outcome("dev_workspace_settings_set",
                                       R"({"values": {"MOTD": "hello", "NOPE": "1"}})");
  EXPECT_EQ(refused, "dev_unknown_setting: The workspace net has no setting \"NOPE\".");
  EXPECT_EQ(n.host->outcome("dev_workspace_settings_set", R"({"values": {"MOTD": "a\nb"}})"),
            "invalid_input: MOTD: one line of text.");
  EXPECT_EQ(testing::TempDir::read(n.ws / ".env"),
            "# The API.\nexport API_MODE='fast' # how it answers\nTOKEN=s3cret\n");

  // A plan without keys plans the pending ones; an unknown key fails it.
  EXPECT_EQ(strings(n.call("dev_workspace_settings_plan", ordered_json::object())["keys"]),
            std::vector<std::string>{"API_MODE"});
  EXPECT_EQ(n.host->outcome("dev_workspace_settings_plan", R"({"keys": ["NOPE"]})"),
            "dev_unknown_setting: The workspace net has no setting \"NOPE\".");
}

// Without a setup action a setup key owes nothing to stopped servers; no
// keys plan nothing.
TEST(SettingsApply, PlansWithoutASetupActionOrKeys) {
  FakeNetwork n(R"(settings: [{key: MODE, applies: setup}]
)");
  EXPECT_EQ(unordered(n.call("dev_workspace_settings_plan", {{"keys", {"MODE"}}})),
            unordered(R"({"workspace":"net","keys":["MODE"],"setup":[],"restart":[],"later":[]})"));
  EXPECT_EQ(unordered(n.call("dev_workspace_settings_plan", ordered_json::object())),
            unordered(R"({"workspace":"net","keys":[],"setup":[],"restart":[],"later":[]})"));
  const auto applied = n.call("dev_workspace_settings_apply", {{"keys", nullptr}});
  EXPECT_EQ(applied["steps"], ordered_json::array());
  EXPECT_EQ(applied["ok"], true);
}

// Two sets at once on one workspace keep each other's values, in the dev
// settings and in one env file.
TEST(SettingsApply, ConcurrentSetsKeepBothValues) {
  for (const std::string store : {"launcher", "env"}) {
    FakeNetwork n(std::string(kSettings) + "settings_store: " + store + "\n");
    std::ofstream(n.ws / ".env") << "MOTD=from-file\n";
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
      const std::string v = std::to_string(round);
      std::thread one([&] { n.call("dev_workspace_settings_set", {{"values", {{"MOTD", "m" + v}}}}); });
      std::thread two([&] { n.call("dev_workspace_settings_set", {{"values", {{"ODD", "o" + v}}}}); });
      one.join();
      two.join();
      const auto listed = n.call("dev_workspace_settings_get", ordered_json::object())["settings"];
      EXPECT_EQ(listed[1]["value"], "m" + v) << store;
      EXPECT_EQ(listed[3]["value"], "o" + v) << store;
    }
    if (store == "launcher") {
      // Launcher values are listed over the env file's.
      const auto listed = n.call("dev_workspace_settings_get", ordered_json::object())["settings"];
      EXPECT_EQ(listed[1]["source"], "launcher");
      EXPECT_EQ(testing::TempDir::read(n.ws / ".env"), "MOTD=from-file\n");
      const auto settings = nlohmann::json::parse(testing::TempDir::read(n.dir / "home" / "dev" / "dev.json"));
      EXPECT_EQ(settings["workspaceSettings"]["net"].dump(), R"({"MOTD":"m3","ODD":"o3"})");
    } else {
      EXPECT_EQ(testing::TempDir::read(n.ws / ".env"), "MOTD=m3\nODD=o3\n");
    }
  }
}

// Two servers, game running and lobby stopped. Setting
// API_MODE with apply runs the setup for game, restarts it, leaves lobby's
// setup owed and clears the pending key.
TEST(SettingsApply, ASetWithApplySetsUpRestartsAndClearsThePendingKey) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  FakeNetwork n(kSettings);
  prepare_script(n);
  ASSERT_EQ(n.call("dev_server_start", {{"serverId", "game"}})["state"], "running");
  const auto pid_before = n.manager->registered("game")->run()->pid;

  // Only game is affected by a start-only key that names it.
  EXPECT_EQ(unordered(n.call("dev_workspace_settings_plan", {{"keys", {"FAKE_SERVER_EXIT"}}})),
            unordered(R"({"workspace":"net","keys":["FAKE_SERVER_EXIT"],"setup":[],"restart":["game"],"later":[]})"));

  const auto set = n.call("dev_workspace_settings_set", {{"values", {{"API_MODE", "slow"}}}, {"apply", true}});
  EXPECT_EQ(unordered(set["plan"]),
            unordered(R"({"workspace":"net","keys":["API_MODE"],"setupAction":"prepare","setup":["game"],)"
                      R"("restart":["game"],"later":["lobby"]})"));
  ASSERT_TRUE(set.contains("report")) << set.dump();
  EXPECT_EQ(apply_steps(set["report"]), (std::vector<std::string>{"game setup ok", "game stop ok", "game start ok"}));
  EXPECT_EQ(set["report"]["ok"], true);
  EXPECT_EQ(testing::TempDir::read(n.ws / "setup-game.txt"), "slow\n");
  EXPECT_FALSE(fs::exists(n.ws / "setup-lobby.txt"));
  EXPECT_TRUE(n.runs("game"));
  EXPECT_NE(n.manager->registered("game")->run()->pid, pid_before);
  EXPECT_TRUE(n.manager->registered("game")->run()->pid != 0);
  const auto state = read_workspace_state(*n.manager, "net");
  EXPECT_TRUE(state.pending.empty());
  EXPECT_EQ(state.pending_setup, std::vector<std::string>{"lobby"});
  EXPECT_EQ(set["view"]["pending"], ordered_json::array());
}

TEST(SettingsApply, RestartsInReverseThenForwardOrderAndFailuresStayPending) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  FakeNetwork n(kSettings);
  prepare_script(n);
  for (const char* id : {"proxy", "lobby", "game"})
    ASSERT_EQ(n.call("dev_server_start", {{"serverId", id}})["state"], "running") << id;

  // MOTD affects every server: stops from the last in start order, starts
  // from the first.
  std::ofstream(n.ws / ".env") << "MOTD=new\n";
  ASSERT_TRUE(mark_settings_pending(*n.manager, "net", {"MOTD", "ODD"}));
  const auto three = n.call("dev_workspace_settings_apply", {{"keys", {"MOTD"}}});
  EXPECT_EQ(apply_steps(three), (std::vector<std::string>{"proxy stop ok", "lobby stop ok", "game stop ok",
                                                          "game start ok", "lobby start ok", "proxy start ok"}))
      << three.dump();
  for (const auto& step : three["steps"]) EXPECT_TRUE(step["ms"].is_number_unsigned());
  EXPECT_EQ(read_workspace_state(*n.manager, "net").pending, std::vector<std::string>{"ODD"});

  // A plan that touches no server clears its keys.
  const auto empty = n.call("dev_workspace_settings_apply", ordered_json::object());
  EXPECT_EQ(strings(empty["plan"]["keys"]), std::vector<std::string>{"ODD"});
  EXPECT_EQ(empty["steps"], ordered_json::array());
  EXPECT_EQ(empty["ok"], true);
  EXPECT_TRUE(read_workspace_state(*n.manager, "net").pending.empty());

  // game's setup fails after seven lines: game stays as it was, lobby is
  // set up and restarted, and the key stays pending.
  std::ofstream(n.ws / "fail") << "";
  const auto game_pid = n.manager->registered("game")->run()->pid;
  const auto failed = n.call("dev_workspace_settings_set", {{"values", {{"API_MODE", "slow"}}}, {"apply", true}});
  EXPECT_EQ(apply_steps(failed["report"]),
            (std::vector<std::string>{"game setup exit code Some(3): line 3 | line 4 | line 5 | line 6 | line 7",
                                      "lobby setup ok", "lobby stop ok", "lobby start ok"}))
      << failed.dump();
  EXPECT_EQ(failed["report"]["ok"], false);
  EXPECT_EQ(n.manager->registered("game")->run()->pid, game_pid);
  EXPECT_EQ(read_workspace_state(*n.manager, "net").pending, std::vector<std::string>{"API_MODE"});

  // A start that fails (the server exits before it is ready) keeps its key
  // pending too.
  const auto exits = n.call("dev_workspace_settings_set", {{"values", {{"FAKE_SERVER_EXIT", "1:0"}}}, {"apply", true}});
  const auto steps = apply_steps(exits["report"]);
  ASSERT_EQ(steps.size(), 2u) << exits.dump();
  EXPECT_EQ(steps[0], "game stop ok");
  EXPECT_TRUE(steps[1].starts_with("game start ") && !steps[1].ends_with(" ok")) << steps[1];
  EXPECT_EQ(exits["report"]["ok"], false);
  EXPECT_EQ(read_workspace_state(*n.manager, "net").pending,
            (std::vector<std::string>{"API_MODE", "FAKE_SERVER_EXIT"}));
}

// A set's answer as its writer wrote it when it was committed, not applied
// (the report left out) and applied with a failed step: the view with a
// setting of every optional key and a masked secret with none of them.
TEST(SettingsApply, SetAnswerKeepsItsCommittedText) {
  const SettingsPlan plan{.workspace = "net", .keys = {"API_MODE"}, .setup_action = "prep", .setup = {"game"},
                          .restart = {"game"}, .later = {"lobby"}};
  SettingsSetResult unapplied{
      .view = SettingsView{.workspace = "net",
                           .store = SettingsStore::Env,
                           .file = "/w/net/.env",
                           .settings = {SettingEntry{.key = "API_MODE",
                                                     .label = "Api mode",
                                                     .description = "How the API answers",
                                                     .type = SettingType::Enum,
                                                     .value = "live",
                                                     .default_value = "test",
                                                     .values = {"live", "test"},
                                                     .set = true,
                                                     .source = ".env",
                                                     .applies = SettingApplies::Setup,
                                                     .affects = {"game", "lob*"},
                                                     .pending = true},
                                        SettingEntry{.key = "TOKEN",
                                                     .label = "Token",
                                                     .value = kMask,
                                                     .secret = true,
                                                     .source = "default",
                                                     .applies = SettingApplies::None}},
                           .pending = {"API_MODE"}},
      .changed = {"API_MODE"},
      .plan = plan,
  };
  SettingsSetResult applied = unapplied;
  applied.report = SettingsApplyResult{
      .plan = plan,
      .steps = {{.server = "game", .step = "setup", .error = "exit code Some(3): no", .ms = 12}},
      .ok = false};
  const std::pair<const char*, const SettingsSetResult*> cases[] = {
      {"src/dev/workspace/testdata/settings_set_unapplied.json", &unapplied},
      {"src/dev/workspace/testdata/settings_set_applied.json", &applied},
  };
  for (const auto& [file, record] : cases) {
    const std::string text = settings_set_result_json(*record).dump(2);
    EXPECT_EQ(text, core::json::testing::committed_sample(file, text)) << file;
  }
}

}  // namespace
}  // namespace varu::dev
