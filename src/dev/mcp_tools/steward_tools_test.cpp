/*
 * Checks the tool entries, the routing and the target lookup on hand-made targets, with no running
 * server or client. A Bench takes the targets and what each offers, merges the offers through
 * merge_target_tools and passes the merged set on to steward_tool_entry and route_steward_call.
 * Routing results are turned into one line of text, the target's id with the arguments left or the
 * error, so success and failure are compared the same way. The lookup tests need no Bench and use
 * a plain list whose order matters.
 */
#include "dev/mcp_tools/steward_tools.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "dev/mcp_tools/target_tools.h"

namespace varu::dev {
namespace {

using J = nlohmann::ordered_json;

// The kind follows from the origin: Server gives a server, while TestClient and Game both give a
// client, so a game's tools are described as client tools.
Target target(std::string id, std::string name, TargetOrigin origin) {
  return Target{.id = std::move(id),
                .name = std::move(name),
                .kind = origin == TargetOrigin::Server ? TargetKind::Server : TargetKind::Client,
                .origin = origin};
}
ToolList list(std::vector<J> tools) { return std::make_shared<const std::vector<J>>(std::move(tools)); }
// The default schema has an empty `properties` object, which is where the entry puts the added
// target argument.
J tool(std::string name, J schema = J{{"type", "object"}, {"properties", J::object()}}) {
  return J{{"name", std::move(name)}, {"description", "Does it."}, {"inputSchema", std::move(schema)}, {"title", "T"}};
}

// The part after " | " appears for an AreaError that carries a detail; an invalid_input message
// ends without it.
std::string error_text(const core::CoreError& e) {
  std::string out = core::error_code(e) + ": " + core::error_user_message(e);
  if (const auto* area = e.get<core::AreaError>(); area && area->detail) out += " | " + *area->detail;
  return out;
}

// Offers of each target, merged as a discovery merges them.
struct Bench {
  std::vector<Target> targets;
  StewardTools tools;
  // offers[i] belongs to targets[i], so there must be at least as many offers as targets. The
  // merge gets pointers into the member `targets`, since `all` has been moved from by then.
  Bench(std::vector<Target> all, const std::vector<std::vector<J>>& offers) : targets(std::move(all)) {
    std::vector<std::pair<const Target*, ToolList>> listed;
    for (std::size_t i = 0; i < targets.size(); ++i) listed.emplace_back(&targets[i], list(offers[i]));
    tools = merge_target_tools(listed);
  }
  // A name that no target offers makes at() throw, so a mistyped name fails the test instead of
  // giving an empty entry.
  J entry(const std::string& name) const { return steward_tool_entry(name, tools.tools.at(name), targets); }
  // The chosen target's id and the arguments left, or the error.
  std::string route(const std::string& name, J arguments) const {
    auto routed = route_steward_call(tools, targets, name, std::move(arguments));
    if (!routed) return error_text(routed.error());
    return routed->target.id + " " + routed->arguments.dump();
  }
};

TEST(StewardToolEntry, ATestClientAndTheUsersGame) {
  // Both offer `look`, but just one is a game, which makes it the default when a call names no
  // target.
  const Bench b({target("c1", "Tester1", TargetOrigin::TestClient), target("survival", "Survival", TargetOrigin::Game)},
                {{tool("look")}, {tool("look")}});
  const J entry = b.entry("look");
  EXPECT_EQ(entry["description"],
            "Does it.\n\nSteward client tool on: Tester1, survival (the user's game). `target` (default: the user's own "
            "game).");
  EXPECT_EQ(entry["inputSchema"]["properties"]["target"],
            (J{{"type", "string"},
               {"description", "Which client (id or player name): Tester1, survival (the user's game)"}}));
  EXPECT_EQ(entry["title"], "T");
  EXPECT_EQ(entry["name"], "look");
  EXPECT_EQ(b.route("look", J::object()), "survival {}");
  // The name matches whatever its case, and the target argument is taken out before the rest goes
  // on.
  EXPECT_EQ(b.route("look", J{{"target", "tester1"}, {"x", 1}}), "c1 {\"x\":1}");
  EXPECT_EQ(b.route("look", J{{"target", "C1"}}), "c1 {}");
}

TEST(StewardToolEntry, TwoServersAndTheirSchemas) {
  // Both servers have `reload`; the other three tools are on a alone. They cover a schema with its
  // own `target`, a tool with nothing but a name, and `properties` that isn't an object.
  const Bench b({target("a", "A", TargetOrigin::Server), target("b", "B", TargetOrigin::Server)},
                {{tool("reload"), tool("aim", J{{"properties", {{"target", {{"type", "number"}}}}}, {"required", {"target"}}}),
                  J{{"name", "bare"}}, tool("odd", J{{"properties", "x"}})},
                 {tool("reload")}});
  const J reload = b.entry("reload");
  EXPECT_EQ(reload["description"], "Does it.\n\nSteward server tool on: a, b. `target` (required: several have it).");
  EXPECT_EQ(reload["inputSchema"]["properties"]["target"]["description"], "Which server (id): a, b");

  // Its own `target` stays, the added one is `steward_target`, never required.
  const J aim = b.entry("aim");
  EXPECT_EQ(aim["inputSchema"]["properties"]["target"], (J{{"type", "number"}}));
  EXPECT_EQ(aim["inputSchema"]["properties"]["steward_target"]["type"], "string");
  EXPECT_EQ(aim["inputSchema"]["required"], J::array({"target"}));
  EXPECT_EQ(aim["description"], "Does it.\n\nSteward server tool on: a. `steward_target` (optional: only one has it).");
  // Here `target` is the tool's own number, so it stays in the arguments and the call goes to the
  // one server offering the tool.
  EXPECT_EQ(b.route("aim", J{{"target", 3}}), "a {\"target\":3}");

  // A tool without a schema gets a new one that holds just the added argument.
  EXPECT_EQ(b.entry("bare")["inputSchema"],
            (J{{"type", "object"}, {"properties", {{"target", {{"type", "string"}, {"description", "Which server (id): a"}}}}}}));
  EXPECT_EQ(b.entry("bare")["description"], "\n\nSteward server tool on: a. `target` (optional: only one has it).");
  // With `properties` a string there is no place for the argument, so the schema is left as it
  // came.
  EXPECT_EQ(b.entry("odd")["inputSchema"], (J{{"properties", "x"}}));

  EXPECT_EQ(b.route("reload", J::object()),
            "invalid_input: reload is on several targets: pass `target` (a, b).");
  // Spaces around the target's text are ignored.
  EXPECT_EQ(b.route("reload", J{{"target", " b "}, {"plugin", "X"}}), "b {\"plugin\":\"X\"}");
  // A target that isn't a string counts as not given: `reload` is then ambiguous, while `bare`
  // below still has a single choice and drops the 5.
  EXPECT_EQ(b.route("reload", J{{"target", 5}}), "invalid_input: reload is on several targets: pass `target` (a, b).");
  EXPECT_EQ(b.route("bare", J{{"target", 5}}), "a {}");
  // Arguments that aren't an object are replaced by an empty one.
  EXPECT_EQ(b.route("bare", J::array({1, 2})), "a {}");
  // A target that exists but lacks the tool and a target that doesn't exist give different errors,
  // both with the places that do have the tool.
  EXPECT_EQ(b.route("bare", J{{"target", "b"}}), "dev_target_lacks_tool: b has no tool bare. | bare is on: a");
  EXPECT_EQ(b.route("bare", J{{"target", "ghost"}}),
            "dev_unknown_target: There's no running server or client \"ghost\". | bare is on: a");
  EXPECT_EQ(b.route("dev_status", J::object()),
            "dev_unknown_tool: No running server or client offers the tool dev_status. | dev_targets lists what runs "
            "and its tools");
}

TEST(StewardToolEntry, TwoGamesNameTheGameButNeedATarget) {
  const Bench b({target("lobby", "Lobby", TargetOrigin::Game), target("survival", "Survival", TargetOrigin::Game)},
                {{tool("look")}, {tool("look")}});
  EXPECT_EQ(b.entry("look")["description"],
            "Does it.\n\nSteward client tool on: lobby (the user's game), survival (the user's game). `target` "
            "(default: the user's own game).");
  // One game would be the default; with two there is no single choice and the call must name one.
  EXPECT_EQ(b.route("look", J::object()),
            "invalid_input: look is on several targets: pass `target` (lobby (the user's game), survival (the user's "
            "game)).");
}

TEST(LookupTarget, ExactIdFirstThenCaseOfIdOrName) {
  // The order is part of the test: "lobbyx" has the name Lobby and stands before the id "lobby",
  // and "game:survival" has the name Survival and stands before the id "survival".
  const std::vector<Target> targets{target("lobbyx", "Lobby", TargetOrigin::Server),
                                    target("game:survival", "Survival", TargetOrigin::Game),
                                    target("survival", "S", TargetOrigin::Server),
                                    target("lobby", "L", TargetOrigin::Server)};
  auto id = [&](std::string_view text) {
    const Target* t = lookup_target(targets, text);
    return t ? t->id : std::string("none");
  };
  EXPECT_EQ(id("survival"), "survival");
  EXPECT_EQ(id("Survival"), "game:survival");  // the first by name in list order
  EXPECT_EQ(id("lobby"), "lobby");             // an exact id beats an earlier name
  // No id is exactly "LOBBY", so the first match ignoring case wins, here by name, ahead of the
  // later id "lobby".
  EXPECT_EQ(id("LOBBY"), "lobbyx");
  EXPECT_EQ(id("GAME:SURVIVAL"), "game:survival");
  EXPECT_EQ(id("ghost"), "none");
}

}  // namespace
}  // namespace varu::dev
