// The Steward call and test client tools through the tool runner: dev
// servers and a game whose Steward is an SDK MCP server, test clients that
// are real processes, a client whose Steward is a scripted endpoint, and
// the calling sessions' agents as the clients' owners.
#include "dev/mcp_tools/client_tool_rows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/json/document.h"
#include "dev/clients/steward_sessions.h"
#include "dev/mcp/steward.h"
#include "dev/mcp_tools/bench_params.h"
#include "dev/mcp_tools/bot_tool_documents.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/targets_test_support.h"
#include "dev/mcp_tools/tool_runner.h"
#include "tests/support/fake_mcp.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;

// The tools over a targets bench: a context that doesn't own the bench's
// manager and targets state.
struct ClientTools {
  TargetsBench b;
  // Declared after the bench, so it is destroyed first and its borrowed pointers don't outlive
  // what they point at.
  std::shared_ptr<McpContext> context = std::make_shared<McpContext>();
  explicit ClientTools(bool with_targets = true) {
    // The empty deleter keeps the context's last reference from deleting a manager that the bench
    // still owns.
    context->manager = std::shared_ptr<DevManager>(b.manager.get(), [](DevManager*) {});
    // Left null without targets, which takes away the second search of `dev_client_tools`.
    if (with_targets) context->targets = std::shared_ptr<TargetsState>(b.state.get(), [](TargetsState*) {});
    // The session store is new for each ClientTools, so sessions of one test are unknown in
    // another.
    context->mcp = std::make_shared<McpState>();
  }
  // Gives the key that later calls pass as their session; the agent named here becomes the owner
  // that those calls act for.
  std::string session(const char* agent) { return context->mcp->sessions()->create_mcp_session("agent", agent); }

  // Goes through call_mcp_tool like a real call, so the choice of the handler by name is tested
  // too. Without a session the caller has no agent.
  core::Result<std::string> run(std::string_view tool, std::string_view arguments,
                                const std::optional<std::string>& session = std::nullopt) const {
    auto doc = core::json::Document::parse(arguments);
    EXPECT_TRUE(doc) << arguments;
    // Arguments that don't parse are a mistake in the test: they are reported above, and the empty
    // text keeps the helper from using a missing document.
    if (!doc) return std::string();
    return call_mcp_tool(*context, tool, doc->root(), session);
  }
  // The text, or "{code}: {message}".
  std::string call(std::string_view tool, std::string_view arguments = "{}",
                   const std::optional<std::string>& session = std::nullopt) const {
    // Folds success and failure into one string, so a table can hold either as its expected text.
    auto answer = run(tool, arguments, session);
    if (answer) return *answer;
    return core::error_code(answer.error()) + ": " + core::error_user_message(answer.error());
  }
};

// Reads the arguments without the tool runner, for tests of the request alone.
ToolArgsOf<bench_params::kClientSpawnParams> args_of(const core::json::Document& doc) {
  return ToolArgsOf<bench_params::kClientSpawnParams>(core::json::Params(doc.root()));
}

TEST(ClientToolRows, ArgumentFaultsAndTheOperationsErrorsPassThrough) {
  ClientTools t;
  struct Case {
    std::string tool, args, want;
  };
  // Arguments of the wrong form count as missing, not as faults of their own: blanks, the number
  // 7, and a list in place of the object all end in "is required". The string "true" isn't the
  // boolean, so `all` is off and a client is asked for. The "ghost" of `dev_client_tools` gets the
  // wider message because targets are attached, while stopping looks among test clients alone.
  const std::vector<Case> cases = {
      {"dev_server_call", "{}", "invalid_input: `server` is required."},
      {"dev_server_call", R"({"server": "  ", "tool": "echo"})", "invalid_input: `server` is required."},
      {"dev_server_call", R"({"server": "nobody"})", "dev_unknown_server: There's no dev server \"nobody\"."},
      {"dev_client_tools", "[]", "invalid_input: `client` is required."},
      {"dev_client_tools", R"({"client": 7})", "invalid_input: `client` is required."},
      {"dev_client_tools", R"({"client": "ghost"})",
       "dev_unknown_client: There's no test client, game or server \"ghost\"."},
      {"dev_client_stop", "{}", "invalid_input: Give `client` (an id or name), or `all: true`."},
      {"dev_client_stop", R"({"all": "true"})", "invalid_input: Give `client` (an id or name), or `all: true`."},
      {"dev_client_stop", R"({"all": false, "client": "ghost"})",
       "dev_unknown_client: There's no test client \"ghost\": dev_status lists them."},
      {"dev_client_stop", R"({"all": true})", "None of your test clients was running."},
  };
  for (const auto& c : cases) EXPECT_EQ(t.call(c.tool, c.args), c.want) << c.tool << " " << c.args;

  // Without targets the test clients' own refusal stands.
  ClientTools bare(false);
  EXPECT_EQ(bare.call("dev_client_tools", R"({"client": "ghost"})"),
            "dev_unknown_client: There's no test client \"ghost\": dev_status lists them.");
  // A spawn's refusal comes back as the spawn gave it.
  const auto spawn = t.run("dev_client_spawn", R"({"target": "lobby"})");
  // ASSERT, not EXPECT: the next line reads the error, which a success wouldn't have.
  ASSERT_FALSE(spawn);
  EXPECT_EQ(core::error_code(spawn.error()), "dev_clients_unavailable") << core::error_user_message(spawn.error());
}

TEST(ClientToolRows, TheSpawnRequestTakesTheOwnerAndLowersNumbersToTheirFields) {
  // The owner is handed over directly, as the request builder knows nothing of sessions.
  const auto read = [](std::string_view text, std::optional<std::string> owner = std::nullopt) {
    auto doc = core::json::Document::parse(text);
    EXPECT_TRUE(doc) << text;
    return spawn_request_from(args_of(*doc), std::move(owner));
  };
  const SpawnRequest none = read("{}");
  // `target` is a plain string, so a missing one turns into empty text where the other fields stay
  // unset.
  EXPECT_EQ(none.target, "");
  EXPECT_TRUE(none.names.empty());
  // Unset has to stay apart from 0 and false, or a later step couldn't tell a choice from a
  // default.
  EXPECT_FALSE(none.count || none.lean || none.fps || none.width || none.height || none.heap_mb || none.version ||
               none.timeout_secs || none.packs || none.backend || none.owner);

  // Numbers above their bounds come down to them: count 5000000000 to 4294967295, width 20000 to
  // 10000, heap_mb 2000000 to 1048576. Height 10000 is just at its bound and stays. The text
  // values lose their outer blanks.
  const SpawnRequest big = read(R"({"target": " lobby ", "names": "Bob", "count": 5000000000, "fps": 7,
      "width": 20000, "height": 10000, "heap_mb": 2000000, "timeout_s": 2.5, "lean": "false",
      "version": " 1.21.4 ", "packs": "load", "backend": "opengl"})",
                                std::string("agent-a"));
  EXPECT_EQ(big.target, "lobby");
  EXPECT_TRUE(big.names.empty()) << "a string isn't a list of names";
  EXPECT_EQ(big.count, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(big.fps, 1u);
  EXPECT_EQ(big.width, 10'000u);
  EXPECT_EQ(big.height, 10'000u);
  EXPECT_EQ(big.heap_mb, 1'048'576u);
  // 2.5 isn't a whole number, so it reads as not given and isn't rounded.
  EXPECT_FALSE(big.timeout_secs);
  // The string "false" isn't a boolean: `lean` is unset here, not false.
  EXPECT_FALSE(big.lean);
  EXPECT_EQ(big.version, "1.21.4");
  EXPECT_EQ(big.packs, "load");
  EXPECT_EQ(big.backend, "opengl");
  EXPECT_EQ(big.owner, "agent-a");

  // The other side of the last case: values of the right type, with 0 and false among them, which
  // must arrive as given.
  const SpawnRequest small = read(R"({"names": ["Ann", 3, " Bo "], "fps": 0, "count": 2, "lean": false,
      "timeout_s": 30})");
  // The 3 is dropped without spoiling the list, and " Bo " keeps its blanks, unlike a single text
  // such as the target.
  EXPECT_EQ(small.names, (std::vector<std::string>{"Ann", " Bo "}));
  // An unset fps would not equal 0, so this also proves that the zero was kept.
  EXPECT_EQ(small.fps, 0u);
  EXPECT_EQ(small.count, 2u);
  EXPECT_EQ(small.lean, false);
  EXPECT_EQ(small.timeout_secs, 30u);
}

TEST(ClientToolRows, TheSpawnDocumentHasSummariesFailuresAndTheTemplate) {
  // The outcome is filled in by hand, so the document is tested without starting a process.
  SpawnOutcome run;
  ClientInfo c;
  c.id = "tester1";
  c.name = "Tester1";
  c.state = ClientState::InGame;
  c.setup.target = "lobby";
  c.setup.minecraft = "1.21.4";
  c.pid = 42;
  c.setup.lean = true;
  c.owner = "agent-a";  // not part of a summary
  run.clients = {c};
  run.failed = {{.name = "Tester2", .code = "dev_client_join_failed", .message = "It didn't join."}};
  run.whitelisted = {"Tester1", "Tester2"};
  run.template_info.instance_id = "tpl-1.21.4";
  run.template_info.minecraft = "1.21.4";
  run.template_ms = 1200;
  run.cds_warm = true;
  run.ms = 15000;
  // Printed and parsed again to see the members in their printed order; ordered_json keeps the
  // order of the text, where the plain json type would sort them and hide a change.
  const ordered_json doc = ordered_json::parse(pretty_json_text(spawn_run_json(run)));
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  // Byte order puts "cdsWarm" before "clients", as d comes before l, and "template" before the
  // longer "templateMs".
  EXPECT_EQ(keys, (std::vector<std::string>{"cdsWarm", "clients", "failed", "ms", "template", "templateMs",
                                            "whitelisted"}));
  ASSERT_EQ(doc["clients"].size(), 1u);
  EXPECT_EQ(doc["clients"][0], client_summary_json(c));
  // The line above compares with the same function that made the summary, so it can't notice an
  // added member. The count can: the owner set above would make it 15.
  EXPECT_EQ(doc["clients"][0].size(), 14u);
  // dump() prints without spaces in stored order, so this pins the order of a failure's members as
  // well as their values.
  EXPECT_EQ(doc["failed"][0].dump(),
            R"({"code":"dev_client_join_failed","message":"It didn't join.","name":"Tester2"})");
  EXPECT_EQ(doc["template"]["instanceId"], "tpl-1.21.4");
  EXPECT_EQ(doc["templateMs"], 1200);
  EXPECT_EQ(doc["cdsWarm"], true);
  EXPECT_EQ(doc["ms"], 15000);
}

TEST(ClientToolRows, ServerCallsAnswerTheTextsTheErrorOrTheToolList) {
  ClientTools t;
  t.b.server("lobby");
  // The text passed in comes back, which shows that `arguments` reached the tool.
  EXPECT_EQ(t.call("dev_server_call", R"({"server": "lobby", "tool": "echo", "arguments": {"text": "hi"}})"), "hi");
  // Texts only, one line each.
  EXPECT_EQ(t.call("dev_server_call", R"({"server": "lobby", "tool": "mixed"})"), "first\nsecond");

  const auto failed = t.run("dev_server_call", R"({"server": "lobby", "tool": "fail"})");
  ASSERT_FALSE(failed);
  // The conversion takes the error apart, so that message and detail can be checked separately:
  // the fixed sentence is the message, and what the tool said is the detail.
  const auto error = core::command_error_from_core(failed.error());
  EXPECT_EQ(error.code, "steward_tool_error");
  EXPECT_EQ(error.message, "The Steward tool reported an error.");
  EXPECT_EQ(error.detail, "it broke");
  EXPECT_TRUE(error.params.empty());

  // Without a tool: the list, printed with two-space indentation.
  const std::string listed = t.call("dev_server_call", R"({"server": "lobby"})");
  // Shows the indentation and also that "description" is printed as the first member.
  EXPECT_TRUE(listed.starts_with("[\n  {\n    \"description\": ")) << listed;
  const ordered_json tools = ordered_json::parse(listed);
  ASSERT_TRUE(tools.is_array());
  // ordered_json compares objects member by member in order, so the order counts here too. This
  // list has no input schema, while the one of `dev_client_tools` does.
  EXPECT_EQ(tools[0], (ordered_json{{"description", "Says the text back"}, {"name", "echo"}}));

  // A slow tool outlasts the shortest wait; the string "30" is the default.
  EXPECT_EQ(t.call("dev_server_call", R"({"server": "lobby", "tool": "slow", "arguments": {"ms": 10},
      "timeout_s": "30"})"),
            "late");
  // A timeout of 0 is raised to one second, far less than the 120000 ms the tool would take, so
  // the call has to fail.
  EXPECT_FALSE(t.run("dev_server_call", R"({"server": "lobby", "tool": "slow", "arguments": {"ms": 120000},
      "timeout_s": 0})"));
}

TEST(ClientToolRows, ACallWaitsBetweenOneSecondAndTenMinutes) {
  struct Case {
    const char* args;
    long seconds;
  };
  // 0 is raised to 1 and 3600 lowered to 600, while 45 lies between and stays. A string, a
  // negative number and 2.0 aren't read as whole unsigned numbers, so they count as missing and
  // give the default of 60.
  for (const Case& c : {Case{"{}", 60}, Case{R"({"timeout_s": 0})", 1}, Case{R"({"timeout_s": 45})", 45},
                        Case{R"({"timeout_s": 3600})", 600}, Case{R"({"timeout_s": "30"})", 60},
                        Case{R"({"timeout_s": -5})", 60}, Case{R"({"timeout_s": 2.0})", 60}}) {
    auto doc = core::json::Document::parse(c.args);
    ASSERT_TRUE(doc);
    const ToolArgsOf<bench_params::kServerCallParams> args(core::json::Params(doc->root()));
    // Asks for the computed wait alone, so the test doesn't have to wait ten minutes.
    EXPECT_EQ(steward_call_wait(args.get<"timeout_s">()).count(), c.seconds) << c.args;
  }
}

TEST(ClientToolRows, StopWithAllStopsOnlyTheCallersOwnClients) {
  ClientTools t;
  auto& registry = t.b.manager->test_clients();
  const auto dir = t.b.dir.path();
  // With exec the sleep takes the shell's place, so stopping the process ends the sleep itself and
  // leaves no child behind.
  testing::TestClientProcess c1(registry, "tc1", "Ann", dir / "tc1", "exec sleep 60", ClientState::InGame, true,
                                "agent-a");
  testing::TestClientProcess c2(registry, "tc2", "Bob", dir / "tc2", "exec sleep 60", ClientState::InGame, true,
                                "agent-a");
  testing::TestClientProcess other(registry, "tc3", "Cat", dir / "tc3", "exec sleep 60", ClientState::InGame, true,
                                   "agent-b");
  // Started without an owner, so it is nobody's own: agent-a's stop leaves it running, and a
  // caller without an agent can stop it.
  testing::TestClientProcess loose(registry, "tc4", "Dan", dir / "tc4", "exec sleep 60", ClientState::InGame, true);

  // The session is what ties the calls below to agent-a; the arguments never name an owner.
  const std::string a = t.session("agent-a");
  // tc1 and tc2 belong to agent-a. The 2 left running are tc3 of agent-b and tc4 without an owner.
  EXPECT_EQ(t.call("dev_client_stop", R"({"all": true})", a),
            "Stopped tc1, tc2. 2 other session(s)' clients left running.");
  // The answer alone isn't enough: both processes must really have ended.
  EXPECT_TRUE(c1.wait_end() >= 0 && c2.wait_end() >= 0);
  EXPECT_FALSE(other.ended());
  // With nothing left to stop, a repeated call is still a success and still tells of the other
  // two.
  EXPECT_EQ(t.call("dev_client_stop", R"({"all": true})", a),
            "None of your test clients was running. 2 other session(s)' clients left running.");

  // No session, or one the store doesn't know: the clients without an owner.
  EXPECT_EQ(t.call("dev_client_stop", R"({"all": true})", std::string("unknown-session")),
            "Stopped tc4. 1 other session(s)' clients left running.");
  // One client by its player name, answered as given.
  EXPECT_EQ(t.call("dev_client_stop", R"({"client": " Cat "})", a), "Stopped Cat.");
  // Cat belongs to agent-b and the caller is agent-a: ownership limits `all`, not a stop that
  // names its client.
  EXPECT_TRUE(other.wait_end() >= 0);
  // By now all four have been stopped, and the registry must have let go of them.
  EXPECT_TRUE(registry.clients().empty());
}

TEST(ClientToolRows, ToolsOfATestClientOfAServerOrOfTheUsersGame) {
  ClientTools t;
  // The client's Steward lists a tool with a title and one without a
  // description.
  testing::FakeMcp steward;
  // The order of the checks matters: a notification has no id to answer, so it is accepted before
  // the last return reads one. Whatever is neither that nor `initialize` gets the tool list.
  steward.script([](const testing::McpExchange& x) {
    if (x.method() == "initialize")
      return testing::FakeMcp::json_result(x.message["id"], {{"protocolVersion", "2025-06-18"}}, "s1");
    if (x.is_notification()) return testing::FakeMcp::accepted();
    return testing::FakeMcp::json_result(
        x.message["id"],
        {{"tools",
          {{{"name", "client_look"}, {"title", "Look"}, {"description", "Looks"}, {"inputSchema", {{"type", "object"}}}},
           {{"name", "client_jump"}, {"inputSchema", {{"type", "object"}}}, {"annotations", {{"readOnlyHint", true}}}}}}});
  });
  TestClient& client = t.b.client("tc1", "Ann", ClientState::InGame, nullptr);
  // The client is given a connection to the scripted endpoint, so the listing travels over HTTP as
  // it would to a real game.
  client.set_connection(std::make_shared<StewardSessions>(steward.url(), "tok", "client", core::shared_http_client()));
  const std::string session = t.session("agent-a");
  // Asked for by player name, though the id is "tc1". Titles and annotations are dropped, and the
  // missing description shows as null.
  EXPECT_EQ(t.call("dev_client_tools", R"({"client": "Ann"})", session),
            R"([{"description":"Looks","inputSchema":{"type":"object"},"name":"client_look"},)"
            R"({"description":null,"inputSchema":{"type":"object"},"name":"client_jump"}])");
  // The listing went in the caller's own Steward session, named for its agent.
  EXPECT_EQ(client.connection()->session_keys(), std::vector<std::string>{session});
  // The agent's name travels in the `initialize` message, so the recorded exchanges are searched
  // for it.
  std::string opened_as;
  for (const auto& x : steward.exchanges())
    if (x.method() == "initialize") opened_as = x.message["params"]["clientInfo"].value("name", "");
  EXPECT_EQ(opened_as, "varu-dev: agent-a");

  // No test client has the id: a dev server's and a game's tools.
  t.b.server("lobby");
  t.b.game("survival", "Survival");
  // Both ids are unknown to the test clients, so these calls take the second search through the
  // targets.
  for (const char* id : {"lobby", "survival"}) {
    // Doubled braces print as single ones, which makes this `{"client": "lobby"}`.
    const std::string text = t.call("dev_client_tools", fmt::format(R"({{"client": "{}"}})", id));
    // A line break or a space after a key's colon would mean the indented form, which is for
    // `dev_server_call`.
    EXPECT_TRUE(text.find('\n') == std::string::npos && text.find("\": ") == std::string::npos) << "compact: " << text;
    const ordered_json tools = ordered_json::parse(text);
    ASSERT_TRUE(tools.is_array()) << text;
    EXPECT_EQ(tools[0],
              (ordered_json{{"description", "Says the text back"},
                            {"inputSchema", {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}}},
                            {"name", "echo"}}))
        << id;
  }
}

TEST(StewardResults, ToolEntriesAndResultTexts) {
  // The vector is a temporary that is gone after this statement; the entries are copies, so they
  // can still be read below.
  const auto entries =
      tool_entries(std::vector<ordered_json>{ordered_json("not a tool"), ordered_json{{"name", "x"}, {"title", "X"}}});
  EXPECT_EQ(entries.dump(), R"([{"description":null,"inputSchema":null,"name":null},)"
                            R"({"description":null,"inputSchema":null,"name":"x"}])");

  // Two of the five items count. The image, the bare 3 and the item whose `text` is the number 5
  // are passed over without an error.
  const std::vector<ordered_json> content = {
      {{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}},
      {{"type", "text"}, {"text", "a"}},
      ordered_json(3),
      {{"type", "text"}, {"text", 5}},
      {{"type", "text"}, {"text", "b"}},
  };
  EXPECT_EQ(tool_result_texts(content), (std::vector<std::string>{"a", "b"}));
  // A result without a content array is the whole value, printed.
  EXPECT_EQ(steward_answer_text(ordered_json{{"b", 1}, {"a", true}}).value_or(""), "{\n  \"a\": true,\n  \"b\": 1\n}");
  // An empty content array is a good answer with no text, not a reason to print the whole value.
  // The "x" would show up if it came back as an error.
  EXPECT_EQ(steward_answer_text(ordered_json{{"content", ordered_json::array()}}).value_or("x"), "");
}

}  // namespace
}  // namespace varu::dev
