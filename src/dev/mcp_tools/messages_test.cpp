/*
 * Drives the bench's MCP endpoint in process and compares its answers, mostly character by
 * character. The McpMessages tests send raw JSON-RPC text through an McpBench, or call
 * call_mcp_tool and the result helpers directly. The ToolRunner tests cover the argument readers,
 * the tool lookup by name and the small text helpers. A message refused at the protocol level
 * comes back as a JSON-RPC `error`, while a tool that ran and failed comes back as a `result` with
 * `isError` true. Only the second kind leaves a call event. Each test that needs a bench builds
 * its own, so events and sessions don't carry over between tests.
 */
#include "dev/mcp_tools/messages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "dev/mcp_tools/mcp_test_support.h"
#include "dev/mcp_tools/targets_state.h"
#include "dev/mcp_tools/tool_runner.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;

// One bench answers every case in turn, so the check after the loop covers all the messages
// together.
TEST(McpMessages, PingsBatchesNotificationsAndFaults) {
  McpBench b;
  struct Case {
    std::string message;
    std::string answer;
  };
  // An object with no `id`, or a null one, gets no answer even when it is malformed:
  // `{"method":4}` gives "none", but the same message with id 3 gives -32600. A root that is no
  // object has no id to go by and is answered with a null one. In a batch each element is judged
  // alone: a ping, a notification and a 5 give two answers. An empty batch gives one bare error
  // object, not an array, and a nested array is refused whole, so the ping inside it isn't
  // answered. `jsonrpc` may be missing from a request.
  const std::vector<Case> cases = {
      {R"J({"jsonrpc":"2.0","method":"ping"})J", "none"},
      {R"J({"jsonrpc":"2.0","id":null,"method":"ping"})J", "none"},
      {R"J({"jsonrpc":"2.0","id":7,"method":"ping"})J", R"J({"id":7,"jsonrpc":"2.0","result":{}})J"},
      {R"J({"id":"a","method":"ping","params":[1]})J", R"J({"id":"a","jsonrpc":"2.0","result":{}})J"},
      {R"J([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"},5])J",
       R"J([{"id":1,"jsonrpc":"2.0","result":{}},{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"}])J"},
      {"[]", R"J({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})J"},
      {R"J([[{"id":2,"method":"ping"}],[]])J",
       R"J([{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"},{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"}])J"},
      {R"J([{"id":2,"method":"ping"},[[]]])J",
       R"J([{"id":2,"jsonrpc":"2.0","result":{}},{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"}])J"},
      {R"J([{"method":"notifications/x"}])J", "none"},
      {R"J({"jsonrpc":"2.0","id":3})J", R"J({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})J"},
      {R"J({"id":3,"method":4})J", R"J({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})J"},
      {R"J({"method":4})J", "none"},
      {"null", R"J({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})J"},
      {R"J("ping")J", R"J({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})J"},
      {R"J({"id":4,"method":"resources/list"})J",
       R"J({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":4,"jsonrpc":"2.0"})J"},
      {R"J({"id":5,"method":"tools/call","params":{"name":5}})J",
       R"J({"error":{"code":-32602,"message":"tools/call needs a tool name"},"id":5,"jsonrpc":"2.0"})J"},
      {R"J({"id":6,"method":"tools/call"})J",
       R"J({"error":{"code":-32602,"message":"tools/call needs a tool name"},"id":6,"jsonrpc":"2.0"})J"},
      {R"J({"id":8,"method":"tools/call","params":{"name":"server_status"}})J",
       R"J({"error":{"code":-32602,"message":"Unknown tool: server_status (dev_targets lists the running Steward tools)"},"id":8,"jsonrpc":"2.0"})J"},
  };
  // The comparison is on text, so the order of keys in an answer counts too: `id`, `jsonrpc`,
  // `result`, or `error`, `id`, `jsonrpc`.
  for (const Case& c : cases) EXPECT_EQ(b.answer(c.message), c.answer) << c.message;
  // The refused calls send no event.
  EXPECT_TRUE(b.call_events().empty());
}

// Covers what `initialize` answers and what it stores: the version, the client's name and the
// agent kept under the new session id.
TEST(McpMessages, InitializeMakesASessionAndAnswersAKnownVersion) {
  McpBench b;
  struct Case {
    std::string params;
    std::string version;
    std::string client;
    std::string agent;  // "id": the session's own id
  };
  // A version the bench knows is echoed, so 2024-11-05 comes back unchanged, while the unknown
  // 2099-01-01 or a missing version gives 2025-11-25. A client name that is missing or no string
  // becomes "an agent". The agent in `_meta` counts only when it is a string: "reviewer" is taken,
  // 5 falls back to the session's id. Null params are accepted like empty ones.
  const std::vector<Case> cases = {
      {R"J({"protocolVersion":"2025-06-18","clientInfo":{"name":"claude-code"}})J", "2025-06-18", "claude-code", "id"},
      {R"J({"protocolVersion":"2024-11-05"})J", "2024-11-05", "an agent", "id"},
      {R"J({"protocolVersion":"2099-01-01","clientInfo":{"name":7}})J", "2025-11-25", "an agent", "id"},
      {R"J({"_meta":{"dev.varu/agent":"reviewer"}})J", "2025-11-25", "an agent", "reviewer"},
      {R"J({"_meta":{"dev.varu/agent":5}})J", "2025-11-25", "an agent", "id"},
      {"null", "2025-11-25", "an agent", "id"},
  };
  for (const Case& c : cases) {
    // The slot starts with an old id to show that `initialize` replaces it with a new session
    // instead of keeping the one it was handed.
    McpSessionSlot session = std::string("stale");
    const auto out = b.send(fmt::format(R"J({{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}})J", c.params),
                            session);
    // Both must hold before the lines below dereference them, so these stop the test instead of
    // letting it go on.
    ASSERT_TRUE(out);
    ASSERT_TRUE(session);
    EXPECT_NE(*session, "stale");
    const ordered_json& r = (*out)["result"];
    EXPECT_EQ(r["protocolVersion"], c.version) << c.params;
    EXPECT_EQ(r["capabilities"].dump(), R"J({"tools":{"listChanged":true}})J");
    EXPECT_EQ(r["serverInfo"].dump(), R"J({"name":"varu-dev","version":"0.3.0"})J");
    const auto& sessions = *b.context->mcp->sessions();
    // A session without an agent of its own is stored under its own id, which differs from run to
    // run, so the table holds the marker "id" and the real value is put in here.
    EXPECT_EQ(sessions.mcp_session_agent(*session), c.agent == "id" ? *session : c.agent) << c.params;
    EXPECT_EQ(b.context->mcp->sessions()->touch_mcp_session(*session), c.client);
  }
  // This time the slot is empty and the message has no `params` member at all, unlike the null
  // params in the table.
  McpSessionSlot session;
  const auto out = b.send(R"J({"id":1,"method":"initialize"})J", session);
  const std::string instructions = (*out)["result"]["instructions"].get<std::string>();
  // The size in bytes and the newline count pin the whole text, so any edit that changes its
  // length has to change this number as well. Eight newlines with none at the end make nine lines.
  EXPECT_EQ(instructions.size(), 4883u);
  EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 8);
  EXPECT_TRUE(instructions.starts_with("The Varu Launcher's dev bench: "));
  EXPECT_TRUE(instructions.ends_with("Keep the machine's free RAM above its floor."));
}

// Both the length and the two ends of the list are fixed. A tool added to the bench changes the
// count, and one added at the end also moves the last index, 30, which is the count less one.
TEST(McpMessages, ToolsListStartsWithTheBenchTools) {
  McpBench b;
  auto doc = core::json::Document::parse(b.answer(R"J({"id":1,"method":"tools/list"})J"));
  ASSERT_TRUE(doc);
  const auto list = doc->root().find("result")->find("tools")->array();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 31u);
  EXPECT_EQ((*list)[0].find("name")->string().value_or(""), "dev_status");
  EXPECT_EQ((*list)[30].find("name")->string().value_or(""), "dev_client_tools");
}

TEST(McpMessages, ToolCallsAnswerToolResultsAndSendOneEventEach) {
  McpBench b;
  // Puts the name and arguments into a `tools/call` message and hands back its `result`. Both are
  // pasted in as they are, so the arguments must already be JSON; empty arguments leave the member
  // out altogether. It fits only calls that reach a tool, since a protocol error has no `result`
  // to read.
  auto call = [&](std::string_view name, std::string_view arguments) {
    auto doc = core::json::Document::parse(b.answer(fmt::format(
        R"J({{"id":1,"method":"tools/call","params":{{"name":"{}"{}}}}})J", name,
        arguments.empty() ? std::string() : fmt::format(R"J(,"arguments":{})J", arguments))));
    // EXPECT rather than ASSERT, because an ASSERT returns nothing and so can't be used in a
    // lambda that returns a value.
    EXPECT_TRUE(doc);
    return doc ? *doc->root().find("result")->to_json(core::json::Duplicates::Refuse) : ordered_json();
  };
  const ordered_json status = call("dev_status", "");
  EXPECT_EQ(status["isError"], false);
  EXPECT_EQ(status["content"][0]["type"], "text");
  // The tool's document travels as a string inside the content, so it takes a second parse to look
  // into it.
  const auto text = ordered_json::parse(status["content"][0]["text"].get<std::string>());
  std::vector<std::string> keys;
  // ordered_json keeps the keys as they were printed, so comparing the list also proves their
  // order. A plain json object would sort them itself and hide a change.
  for (const auto& [k, v] : text.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"clients", "machine", "resume", "servers", "shares", "workspaces"}));
  EXPECT_EQ(text["servers"], ordered_json::array());
  EXPECT_EQ(text["clients"], ordered_json::array());
  EXPECT_EQ(text["workspaces"], ordered_json::array());
  EXPECT_EQ(text["shares"], ordered_json::array());
  // The document is printed with two-space indentation.
  EXPECT_TRUE(status["content"][0]["text"].get<std::string>().starts_with("{\n  \"clients\": []"));

  struct Case {
    std::string name;
    std::string arguments;
    std::string text;
  };
  // Each row is refused for its first problem. A blank `client` counts as missing, and a missing
  // `tool` is reported before the client is looked up: Tester1 without a tool gives "`tool` is
  // required", and only with one does it give the unknown client.
  const std::vector<Case> failing = {
      {"dev_client_call", R"J({"tool":"x"})J", "invalid_input: `client` is required."},
      {"dev_client_call", R"J({"client":"  ","tool":"x"})J", "invalid_input: `client` is required."},
      {"dev_client_call", R"J({"client":"Tester1"})J", "invalid_input: `tool` is required."},
      {"dev_client_call", R"J({"client":"Tester1","tool":"client_screenshot"})J",
       "dev_unknown_client: There's no test client, game or server \"Tester1\"."},
      {"dev_server_start", R"J({"server":"lobby"})J", "dev_unknown_server: There's no dev server \"lobby\"."},
      {"dev_server_snapshot", R"J({"server":"lobby"})J", "invalid_input: `name` is required."},
      {"dev_test_status", R"J({"cancel":true})J", "dev_test_none: No bot test is running."},
      {"dev_targets", R"J({"target":"lobby"})J", "dev_unknown_target: There's no running server or client \"lobby\"."},
  };
  // The order of this loop matters below, because the events are checked by position.
  for (const Case& c : failing) {
    const ordered_json r = call(c.name, c.arguments);
    EXPECT_EQ(r["isError"], true) << c.name;
    EXPECT_EQ(r["content"].dump(), ordered_json::array({text_content(c.text)}).dump()) << c.arguments;
  }
  const auto events = b.call_events();
  // Failed tools send an event as well. The dev_status call is event 0, so row i of the table is
  // event i + 1: event 5 is the dev_server_start row and event 7 the dev_test_status row, which
  // names no server.
  ASSERT_EQ(events.size(), 1 + failing.size());
  EXPECT_EQ(events[0].tool, "dev_status");
  EXPECT_TRUE(events[0].ok);
  EXPECT_EQ(events[0].server_id, std::nullopt);
  EXPECT_GT(events[0].t, 0u);
  EXPECT_FALSE(events[1].ok);
  // A `server` string goes to the event as it is.
  EXPECT_EQ(events[5].server_id, "lobby");
  EXPECT_EQ(events[7].server_id, std::nullopt);
}

// With a targets state and nothing to find: no target, no tool, and a
// target by name is unknown.
TEST(McpMessages, DevTargetsOfAnEmptyBench) {
  // These calls go straight to call_mcp_tool, so a failure is seen as an error value and not as a
  // tool result.
  McpBench b;
  b.context->targets = std::make_shared<TargetsState>();
  const auto empty = core::json::Document::parse("{}");
  auto all = call_mcp_tool(*b.context, "dev_targets", empty->root(), std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "{\n  \"targets\": [],\n  \"tools\": 0\n}");
  // The blanks around the name are dropped before the lookup, but its capital stays, as the
  // message shows.
  const auto named = core::json::Document::parse(R"J({"target":" Lobby "})J");
  auto one = call_mcp_tool(*b.context, "dev_targets", named->root(), std::nullopt);
  ASSERT_FALSE(one);
  EXPECT_EQ(core::error_user_message(one.error()), "There's no running server or client \"Lobby\".");
}

TEST(McpMessages, TheClientCallWaitIsHeldBetweenOneSecondAndTenMinutes) {
  struct Case {
    std::string arguments;
    long seconds;
  };
  // The bounds apply only to a value that reads as an unsigned integer: 0 is raised to 1 and 5000
  // lowered to 600. Everything else counts as absent and gives the default of 60. That is why -5
  // gives 60 and not the lower bound, and why 2.0 gives 60 and not 2.
  const std::vector<Case> cases = {
      {"{}", 60},
      {R"J({"timeout_s":0})J", 1},
      {R"J({"timeout_s":5000})J", 600},
      {R"J({"timeout_s":"30"})J", 60},
      {R"J({"timeout_s":30})J", 30},
      {R"J({"timeout_s":-5})J", 60},
      {R"J({"timeout_s":2.0})J", 60},
      {"[30]", 60},
  };
  for (const Case& c : cases) {
    auto doc = core::json::Document::parse(c.arguments);
    ASSERT_TRUE(doc);
    EXPECT_EQ(client_call_wait(doc->root()).count(), c.seconds) << c.arguments;
  }
}

TEST(McpMessages, AToolErrorNamesItsCodeMessageAndDetail) {
  // The code and the message are joined with a colon into one text.
  EXPECT_EQ(tool_error_result(core::CoreError::invalid_input("`server` is required.")).dump(),
            R"J({"content":[{"text":"invalid_input: `server` is required.","type":"text"}],"isError":true})J");
  // A detail goes on a line of its own after the message; without one, as above, no line break is
  // added.
  EXPECT_EQ(tool_error_result(core::CoreError::area("dev_budget", "Not enough memory.", {}, "2048 MiB free"))["content"][0]
                ["text"],
            "dev_budget: Not enough memory.\n2048 MiB free");
}

// The runner's lenient readers: a value of the wrong kind counts as absent.
TEST(ToolRunner, ArgumentsOfTheWrongKindAreAbsent) {
  // Returns the parsed document itself, so the caller holds it for as long as it reads arguments
  // from it. The second member of the pair carries nothing. The text must be valid JSON, because
  // the document is dereferenced even after the EXPECT fails.
  auto args = [](std::string_view text) {
    auto doc = core::json::Document::parse(text);
    EXPECT_TRUE(doc);
    return std::make_pair(std::move(*doc), 0);
  };
  struct Case {
    std::string arguments;
    std::optional<std::string> server;
    std::optional<std::uint64_t> timeout;
    std::optional<bool> wait;
  };
  // A string is trimmed, and one that is blank after that is absent. A number must be written as a
  // plain unsigned integer: 2.0 and 2e1 are whole in value but still absent. 18446744073709551615
  // is the largest 64-bit value and is read exactly, while one more is absent rather than wrapped
  // or capped. Arguments that aren't an object read as if nothing was given.
  const std::vector<Case> cases = {
      {R"J({"server":" lobby ","timeout_s":30,"wait":false})J", "lobby", 30, false},
      {R"J({"server":"   ","timeout_s":-5,"wait":"false"})J", std::nullopt, std::nullopt, std::nullopt},
      {R"J({"server":7,"timeout_s":2.5})J", std::nullopt, std::nullopt, std::nullopt},
      {R"J({"timeout_s":2.0})J", std::nullopt, std::nullopt, std::nullopt},
      {R"J({"timeout_s":2e1})J", std::nullopt, std::nullopt, std::nullopt},
      {R"J({"timeout_s":"30"})J", std::nullopt, std::nullopt, std::nullopt},
      {R"J({"timeout_s":18446744073709551615})J", std::nullopt, 18446744073709551615u, std::nullopt},
      {R"J({"timeout_s":18446744073709551616})J", std::nullopt, std::nullopt, std::nullopt},
      {R"J(["lobby"])J", std::nullopt, std::nullopt, std::nullopt},
      {R"J("lobby")J", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto [doc, unused] = args(c.arguments);
    const ToolArgs a{core::json::Params(doc.root())};
    EXPECT_EQ(a.opt_str("server"), c.server) << c.arguments;
    EXPECT_EQ(a.opt_u64("timeout_s"), c.timeout) << c.arguments;
    EXPECT_EQ(a.opt_bool("wait"), c.wait) << c.arguments;
    // req_str uses the same idea of absent, so a blank or numeric `server` gets the same error as
    // a missing one.
    if (!c.server) {
      auto required = a.req_str("server");
      ASSERT_FALSE(required);
      EXPECT_EQ(core::error_code(required.error()) + ": " + core::error_user_message(required.error()),
                "invalid_input: `server` is required.");
    }
  }
  auto [lists, unused] = args(R"J({"names":["a"," b",3,null],"args":["x",-4,7,2.5,true,[]],"run":"","n":12,"m":-1})J");
  const ToolArgs a{core::json::Params(lists.root())};
  // Elements that aren't strings are skipped without failing the list, and " b" keeps its blank,
  // unlike a single string read by opt_str.
  EXPECT_EQ(a.opt_str_list("names"), (std::vector<std::string>{"a", " b"}));
  EXPECT_EQ(a.opt_str_list("missing"), std::nullopt);
  // This reader also takes integers, negative ones included, and writes them as text. The
  // fraction, the boolean and the array are left out, so six elements give three.
  EXPECT_EQ(a.opt_arg_list("args"), (std::vector<std::string>{"x", "-4", "7"}));
  EXPECT_EQ(a.opt_arg_list("names"), (std::vector<std::string>{"a", " b", "3"}));
  // An empty string is still a value here, where opt_str would call it absent. Numbers must be
  // unsigned, so 12 gives "12" and -1 gives nothing.
  EXPECT_EQ(a.opt_str_or_u64("run"), "");
  EXPECT_EQ(a.opt_str_or_u64("n"), "12");
  EXPECT_EQ(a.opt_str_or_u64("m"), std::nullopt);
}

TEST(ToolRunner, AnUnknownNameAndTheSpecialMessages) {
  McpBench b;
  const auto doc = core::json::Document::parse("{}");
  auto unknown = call_mcp_tool(*b.context, "dev_nothing", doc->root(), std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(core::error_user_message(unknown.error()), "Unknown tool dev_nothing.");
  EXPECT_EQ(core::error_code(unknown.error()), "invalid_input");
  // Names are matched with their case, so the capitals make this another unknown tool.
  auto cased = call_mcp_tool(*b.context, "DEV_STATUS", doc->root(), std::nullopt);
  ASSERT_FALSE(cased);
  EXPECT_EQ(core::error_user_message(cased.error()), "Unknown tool DEV_STATUS.");
  EXPECT_EQ(core::error_user_message(require_client()), "Give `client` (an id or name), or `all: true`.");
  EXPECT_EQ(core::error_user_message(require_values()), "`values` is required: {KEY: value}.");
  EXPECT_EQ(core::error_user_message(files_request_error("missing field `path`")),
            "Invalid arguments: missing field `path`.");
  // Any arguments at all: dev_status answers as with none.
  for (const char* given : {"[]", "\"x\"", "null", "{\"x\":1}"}) {
    auto a = core::json::Document::parse(given);
    EXPECT_TRUE(call_mcp_tool(*b.context, "dev_status", a->root(), std::nullopt)) << given;
  }
  // The second argument is the text for a missing code; a negative code is printed as it is.
  EXPECT_EQ(exit_code_text(-2, "none"), "-2");
  EXPECT_EQ(exit_code_text(std::nullopt, "none"), "none");
  EXPECT_EQ(json_string("a\"b").dump(), R"J("a\"b")J");
  // The compact form keeps the order in which the keys were put in, while the pretty form below
  // sorts them, so the same kind of object starts with `b` here and with `a` there. An empty array
  // stays on one line in the pretty form.
  EXPECT_EQ(compact_json_text(ordered_json::array({ordered_json{{"b", 1}, {"a", 2}}})), R"J([{"b":1,"a":2}])J");
  EXPECT_EQ(pretty_json_text(ordered_json{{"b", 1}, {"a", ordered_json::array()}}), "{\n  \"a\": [],\n  \"b\": 1\n}");
}

}  // namespace
}  // namespace varu::dev
