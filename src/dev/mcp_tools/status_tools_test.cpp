/*
 * Checks the JSON the status tools produce, from single records up to the whole document. The
 * record tests fill a ServerInfo or ClientInfo by hand and compare the dump, which pins member
 * names, order and nulls at once. The document tests write workspace files and a dev.json into a
 * temporary directory, open a real manager on it through `synced_context` and read
 * `dev_status_document`. Those files have to be written before the manager is opened.
 */
#include "dev/mcp_tools/status_tools.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/writer.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_info.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/tool_runner.h"
#include "dev/share/share_status.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;

// Takes its argument by value, so the document under test keeps its own order. Nested objects are
// sorted too, which lets the expected texts below list their members alphabetically at every
// level.
ordered_json sorted(ordered_json v) {
  core::json::sort_keys(v);
  return v;
}

// The tools' context over a manager opened on the dev home below `dir`, whose
// settings and workspaces the test wrote, with its servers synced; without a
// manager where it doesn't open.
McpContext synced_context(const testing::TempDir& dir) {
  McpContext context;
  auto manager = DevManager::open(dir / "dev", with_workspaces({}));
  EXPECT_TRUE(manager) << (manager ? "" : manager.error().to_string());
  // The failed expectation above doesn't end the test, so the context goes back without a manager
  // and callers have to assert on it before they use it.
  if (!manager) return context;
  // Done while `manager` still holds the object; the next line moves it into the context, which
  // then owns it.
  sync_servers(**manager, true);
  context.manager = std::shared_ptr<DevManager>(std::move(*manager));
  context.mcp = std::make_shared<McpState>();
  return context;
}

// One record in two stages: first the least a stopped server has, then the same record with its
// optional parts filled in. What the second stage doesn't set, such as the 3 exceptions, carries
// over from the first.
TEST(StatusTools, AServerWithoutFiguresOrExtraPorts) {
  ServerInfo s;
  s.id = "lobby";
  s.name = "Lobby";
  s.kind = ServerKind::Paper;
  s.version = "1.21.4";
  s.state = ServerState::Stopped;
  s.address = "127.0.0.1:25700";
  s.ports.game = 25700;
  s.exceptions = 3;
  // Members without a value appear as null, but a port that isn't set is left out of `ports`
  // altogether.
  EXPECT_EQ(server_json(s).dump(),
            R"J({"id":"lobby","name":"Lobby","kind":"paper","version":"1.21.4","state":"stopped",)J"
            R"J("address":"127.0.0.1:25700","ports":{"game":25700},"attached":false,"outside":false,)J"
            R"J("workspace":null,"group":null,"steward":false,"pid":null,"startupMs":null,"network":null,)J"
            R"J("rssMb":null,"cpu":null,"tps":null,"msptMs":null,"players":null,"exceptions":3,"projects":[]})J");

  s.state = ServerState::Running;
  s.ports.rcon = 25701;
  s.ports.steward = 25702;
  s.pid = 77;
  s.network = NetworkLink{.id = "net", .role = NetworkRole::Backend, .name = "Net"};
  s.workspace = "demo";
  s.projects = {Project{.id = "shop"}, Project{.id = "core"}};
  // `tps` is NaN here and has to come out as null while its neighbours keep their values.
  // `threads` is set as well, yet a server's document has no member for it.
  s.stats = ServerStats{.t = 1, .cpu = 12.5, .rss_mb = 900, .threads = 40,
                        .tps = std::numeric_limits<double>::quiet_NaN(), .mspt = 3.25, .players = 2};
  s.attached = true;
  s.outside = true;
  s.group = "hub";
  s.steward = true;
  s.startup_ms = 5400;
  const ordered_json j = server_json(s);
  EXPECT_EQ(j.dump(),
            R"J({"id":"lobby","name":"Lobby","kind":"paper","version":"1.21.4","state":"running",)J"
            R"J("address":"127.0.0.1:25700","ports":{"game":25700,"rcon":25701,"steward":25702},"attached":true,)J"
            R"J("outside":true,"workspace":"demo","group":"hub","steward":true,"pid":77,"startupMs":5400,)J"
            R"J("network":"Net (Backend)","rssMb":900,"cpu":12.5,"tps":null,"msptMs":3.25,"players":2,)J"
            R"J("exceptions":3,"projects":["shop","core"]})J");
  // The dump above covers these values already; single checks name the member that differs.
  EXPECT_EQ(j["ports"].dump(), R"J({"game":25700,"rcon":25701,"steward":25702})J");
  EXPECT_EQ(j["network"], "Net (Backend)");
  EXPECT_EQ(j["cpu"], 12.5);
  EXPECT_EQ(j["tps"], nullptr);
  EXPECT_EQ(j["msptMs"], 3.25);
  EXPECT_EQ(j["rssMb"], 900);
  EXPECT_EQ(j["players"], 2);
  EXPECT_EQ(j["projects"].dump(), R"J(["shop","core"])J");
  EXPECT_EQ(j["workspace"], "demo");
  // Only the role changes, so the label has to follow it and not the kind of server.
  s.network->role = NetworkRole::Proxy;
  EXPECT_EQ(server_json(s)["network"], "Net (Proxy)");
}

// Unlike a server's document, this one has its members in alphabetical order, and `threads` is
// among them.
TEST(StatusTools, TheClientSummaryHasFourteenMembers) {
  ClientInfo c;
  c.id = "tc1";
  c.name = "Tester1";
  c.state = ClientState::Launching;
  c.setup.target = "lobby";
  c.setup.minecraft = "1.21.4";
  EXPECT_EQ(client_summary_json(c).dump(),
            R"J({"cpu":null,"error":null,"id":"tc1","launchMs":null,"lean":false,"minecraft":"1.21.4",)J"
            R"J("name":"Tester1","pid":null,"rssMb":null,"sandbox":"none","server":null,"state":"launching",)J"
            R"J("target":"lobby","threads":null})J");
  c.state = ClientState::InGame;
  c.setup.server_id = "lobby";
  c.pid = 12;
  c.setup.lean = true;
  c.sandbox = Sandbox::Systemd;
  // Statistics are present but lack `cpu`, so null must come from the missing figure and not from
  // missing statistics.
  c.stats = ServerStats{.t = 1, .rss_mb = 880, .threads = 30};
  ordered_json j = client_summary_json(c);
  EXPECT_EQ(j["state"], "in_game");
  EXPECT_EQ(j["cpu"], nullptr);
  EXPECT_EQ(j["rssMb"], 880);
  EXPECT_EQ(j["threads"], 30);
  EXPECT_EQ(j["sandbox"], "systemd");
  // An infinite figure is shown as null, like a missing one, and the finite 3.5 set next shows up
  // again.
  c.stats->cpu = std::numeric_limits<double>::infinity();
  EXPECT_EQ(client_summary_json(c)["cpu"], nullptr);
  c.stats->cpu = 3.5;
  EXPECT_EQ(client_summary_json(c)["cpu"], 3.5);
  // No clients give an empty array, not null.
  EXPECT_EQ(client_list_json({}).dump(), "[]");
  // The same client given twice is listed twice: the list neither merges nor drops by id.
  EXPECT_EQ(client_list_json({c, c}).size(), 2u);
}

// A workspace with an action, a param and a setting: listed
// with its parts, and with no pending settings while the lookup fails.
TEST(StatusTools, AWorkspaceWhoseSettingsLookupFailsIsStillListed) {
  // Declared before the context, so it is destroyed after it and outlives the manager opened on
  // it.
  testing::TempDir dir;
  dir.write("shop/varu-dev.yml",
            "id: shop\n"
            "actions: {rebuild: {run: [./rebuild, '{id}'], description: Rebuilds, params: [mode], stopped: true}}\n"
            "params: {mode: {values: [fast, full]}}\n"
            "settings: {OFFLINE: {type: bool, default: 'true'}}\n");
  // Doubled braces are fmt's escape for literal ones; the single `{}` takes the path of the
  // workspace.
  dir.write("dev/dev.json", fmt::format(R"J({{"workspaces": ["{}"]}})J", (dir / "shop").string()));
  McpContext context = synced_context(dir);
  ASSERT_TRUE(context.manager);
  auto doc = dev_status_document(context);
  ASSERT_TRUE(doc);
  ASSERT_EQ((*doc)["workspaces"].size(), 1u) << doc->dump();
  // Sorted once here, so the dumps and the list of keys below can be compared in alphabetical
  // order.
  const ordered_json ws = sorted((*doc)["workspaces"][0]);
  EXPECT_EQ(ws["id"], "shop");
  EXPECT_EQ(ws["settings"], 1);
  // With a count of 1 the document does ask for the pending settings, so this empty list is what
  // the failed lookup leaves behind.
  EXPECT_EQ(ws["settingsPending"], ordered_json::array());
  // The command's list is joined by spaces and `{id}` stays unfilled, since the action isn't being
  // run for a server here. `server` is the source's `perServer`.
  EXPECT_EQ(ws["actions"].dump(),
            R"J([{"description":"Rebuilds","name":"rebuild","params":["mode"],"run":"./rebuild {id}","server":true,"stopped":true}])J");
  EXPECT_EQ(ws["params"].dump(), R"J([{"description":null,"name":"mode","values":["fast","full"]}])J");
  EXPECT_EQ(ws["profiles"], ordered_json::array());
  EXPECT_EQ(ws["rebuild"], "rebuild");
  EXPECT_EQ(ws["setup"], nullptr);
  EXPECT_EQ(ws["shareRelay"], nullptr);
  EXPECT_EQ(ws["error"], nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : ws.items()) keys.push_back(k);
  // The full set of 12 keys: a member added to or dropped from the workspace document fails here,
  // even if its value is checked nowhere else.
  EXPECT_EQ(keys, (std::vector<std::string>{"actions", "error", "groups", "id", "params", "profiles", "rebuild",
                                            "root", "settings", "settingsPending", "setup", "shareRelay"}));
}

// "shares": the live shares, then an `off` record for every other
// workspace that declares a relay; none without the host's shares.
TEST(StatusTools, SharesListLiveSharesAndEveryShareableWorkspace) {
  testing::TempDir dir;
  // `club` names a relay and `plain` doesn't, so only `club` may get an `off` record.
  dir.write("club/varu-dev.yml", "id: club\nshare:\n  relay: relay.example:4433\n  links: [[Lobby, map]]\n");
  dir.write("plain/varu-dev.yml", "id: plain\n");
  dir.write("dev/dev.json", fmt::format(R"J({{"workspaces": ["{}", "{}"]}})J", (dir / "plain").string(),
                                        (dir / "club").string()));
  McpContext context = synced_context(dir);
  ASSERT_TRUE(context.manager);
  // The context has no shares yet, so even `club` is missing from the list.
  EXPECT_EQ((*dev_status_document(context))["shares"], ordered_json::array());

  context.shares = std::make_shared<Shares>();
  // `away` is not among the workspaces in dev.json: a live share is listed by its registry entry
  // alone.
  ShareStatus live = new_share_status("away", ShareSpec{.relay = "r:1"}, ShareState::Ready);
  live.code = "c0de";
  auto entry = std::make_shared<ShareEntry>("away", ShareSpec{.relay = "r:1"}, "t", std::nullopt, live);
  // Puts the entry into the registry directly, so the test has a live share without starting one.
  context.shares->registry.with([&](auto& map) { map["away"] = entry; });
  auto doc = dev_status_document(context);
  ASSERT_TRUE(doc);
  // The live share comes first, then `club` as `off`. Only the live record has a `code`, and the
  // pair `[Lobby, map]` comes out as label and prefix.
  EXPECT_EQ(sorted((*doc)["shares"]).dump(),
            R"J([{"code":"c0de","guests":0,"links":[],"players":0,"relay":"r:1","state":"ready","workspace":"away"},)J"
            R"J({"guests":0,"links":[{"label":"Lobby","prefix":"map"}],"players":0,"relay":"relay.example:4433",)J"
            R"J("state":"off","workspace":"club"}])J");
  // Takes the handmade entry out again while the shares still exist.
  remove_share_entry(*context.shares, *entry);
}

TEST(StatusTools, FirstSentences) {
  struct Case {
    std::string description;
    std::string sentence;
  };
  // In "Version 1.2 of it... ends here" the first ". " begins at the third dot, which leaves
  // "Version 1.2 of it.." and then loses both dots. The dot inside 1.2 has no space after it and
  // doesn't count.
  const std::vector<Case> cases = {
      {"Takes a screenshot. Returns it as PNG.", "Takes a screenshot"},
      {"Lists the players.", "Lists the players"},
      {"Version 1.2 of it... ends here", "Version 1.2 of it"},
      {"Version 1.2 is out", "Version 1.2 is out"},
      {"Ends with dots...", "Ends with dots"},
      {"e.g. this. That", "e.g"},
      {"", ""},
      {std::string(200, 'x'), std::string(160, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(first_sentence(c.description), c.sentence) << c.description;
  // Each letter takes two bytes, so 170 of them are 340 bytes. Keeping 160 characters gives 320
  // bytes, where a limit in bytes would give 160.
  std::string greek;
  for (int i = 0; i < 170; ++i) greek += "\xce\xbb";
  EXPECT_EQ(first_sentence(greek).size(), 160u * 2);
}

}  // namespace
}  // namespace varu::dev
