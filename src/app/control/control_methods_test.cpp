/*
 * Covers the matching, the request reading, the mod's endpoint record and the router's method
 * names without starting a game. Matching and reading work on plain lists and parsed text, the
 * record on a temporary folder, and the router on an app with no services registered. Most errors
 * are turned into command errors first, so the checks see the code, message and detail which that
 * conversion gives.
 */
#include "app/control/control_methods.h"

#include <gtest/gtest.h>

#include <variant>

#include "app/control/control_router.h"
#include "core/command_error.h"
#include "core/json/writer.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

using game::launch::QuickPlay;
using game::launch::QuickPlayMultiplayer;
using game::launch::QuickPlaySingleplayer;

std::string code_of(const core::CoreError& e) { return core::command_error_from_core(e).code; }

TEST(ControlMatchInstance, IdsWinThenOneNameIgnoringCase) {
  // The list is built to collide: "alpha" is one instance's id and another's name, and "Mods" and
  // "mods" differ only in case.
  const std::vector<InstanceRef> list{{"alpha", "Survival"}, {"beta", "alpha"}, {"gamma", "Mods"},
                                      {"delta", "mods"},      {"eps", "Ünï"}};
  struct Case {
    std::string ref;
    std::string id;  // empty: an error
    std::string code;
    std::string message;
    std::string detail;
  };
  // A row with an id expects success. In the other rows an empty message or detail means that it
  // isn't checked.
  const std::vector<Case> cases{
      {"alpha", "alpha"},  // one instance's id and another's name: the id
      {"  SURVIVAL\t", "alpha"},
      {"beta", "beta"},
      {" Alpha ", "beta"},  // no id equals "Alpha": the name
      {"Ünï", "eps"},
      {"üNÏ", "", "instance_not_found"},  // case folding is ASCII only
      {"mods", "", "instance_ambiguous", "Several instances are named \"mods\": use an id.", "gamma, delta"},
      {" nothing ", "", "instance_not_found", "There's no instance \"nothing\".",
       "instances: alpha, beta, gamma, delta, eps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    const auto r = control_match_instance(list, c.ref);
    if (!c.id.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->id, c.id);
      continue;
    }
    ASSERT_FALSE(r);
    const auto e = core::command_error_from_core(r.error());
    EXPECT_EQ(e.code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(e.message, c.message);
    }
    if (!c.detail.empty()) {
      EXPECT_EQ(e.detail, c.detail);
    }
    EXPECT_TRUE(e.params.empty());
  }
  // With no instances at all the detail still has its prefix, followed by nothing.
  const auto none = control_match_instance({}, "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(core::command_error_from_core(none.error()).detail, "instances: ");
}

TEST(ControlFindAccount, IdOrUuidThenUserName) {
  // "u-1" is the first account's uuid and the third one's user name, and two user names differ
  // only in case, so the rows below depend on the order of the passes.
  const std::vector<auth::AccountInfo> accounts{
      {.id = "m1", .kind = auth::AccountKind::Microsoft, .username = "Steve", .uuid = "u-1"},
      {.id = "o1", .kind = auth::AccountKind::Offline, .username = "steve", .uuid = "m1x"},
      {.id = "o2", .kind = auth::AccountKind::Offline, .username = "u-1", .uuid = "u-2"},
  };
  // "u-1" gives "m1", as uuids are tried before user names. "m1x" gives "o1" and not "m1", as ids
  // must be equal as a whole and not just share a beginning.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"m1", "m1"}, {"u-2", "o2"}, {"u-1", "m1"}, {"STEVE", "m1"}, {"steve", "m1"}, {"m1x", "o1"}};
  for (const auto& [ref, id] : cases) {
    const auto r = control_find_account(accounts, ref);
    ASSERT_TRUE(r) << ref;
    EXPECT_EQ(*r, id) << ref;
  }
  const auto missing = control_find_account(accounts, "alex");
  ASSERT_FALSE(missing);
  const auto e = core::command_error_from_core(missing.error());
  EXPECT_EQ(e.code, "auth_account_not_found");
  EXPECT_EQ(e.message, "There's no account \"alex\".");
}

TEST(ControlServerOrWorld, OneTargetAtMost) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt server, world;
    std::optional<QuickPlay> want;
    bool fails = false;
  };
  // Blank text counts as absent, so the row with a blank server gives the world. Only the last row
  // really names two targets.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "  ", std::nullopt},
      {" mc.example:25566 ", std::nullopt, QuickPlay(QuickPlayMultiplayer{"mc.example:25566"})},
      {"   ", "My World", QuickPlay(QuickPlaySingleplayer{"My World"})},
      {"mc.example", "My World", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto r = control_server_or_world(c.server, c.world);
    if (c.fails) {
      ASSERT_FALSE(r);
      EXPECT_EQ(code_of(r.error()), "invalid_input");
      EXPECT_EQ(core::error_user_message(r.error()), "Give a server or a world, not both.");
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.want);
  }
}

TEST(ControlRequests, ObjectsArraysAndRefusals) {
  // The parse result is dereferenced unchecked, so every text given to it must be valid JSON,
  // including those that the readers are to refuse.
  const auto doc = [](std::string_view text) { return *core::json::Document::parse(text); };
  {
    // The unknown key `extra` is passed over, and a null `server` reads as not given.
    const auto d = doc(R"({"instance":"a","server":null,"world":"w","account":"x","waitReady":true,"timeoutSecs":5,"extra":1})");
    const auto r = read_launch_request(d.root());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->instance, "a");
    EXPECT_EQ(r->server, std::nullopt);
    EXPECT_EQ(r->world, "w");
    EXPECT_TRUE(r->wait_ready);
    EXPECT_EQ(r->timeout_secs, 5u);
  }
  {
    // By position: the instance, then null for server, world and account, then `waitReady` and
    // `timeoutSecs`.
    const auto d = doc(R"(["a", null, null, null, false, null])");
    const auto r = read_launch_request(d.root());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->timeout_secs, std::nullopt);  // null: the default
  }
  {
    // The stop's array form: the instance, then `wait`.
    const auto d = doc(R"(["survival", false])");
    const auto r = read_stop_request(d.root());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->instance, "survival");
    EXPECT_FALSE(r->wait);
    // The parsed document is a temporary that ends with this statement; the request can be used
    // afterwards because it owns its strings.
    const auto defaults = read_stop_request(doc(R"({"instance":"s"})").root());
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->wait);
    EXPECT_EQ(defaults->timeout_secs, std::nullopt);
  }
  // Each text parses as JSON, so the failure comes from the reader. The last array has four
  // elements where the stop has three fields.
  const std::vector<std::string> bad_stops{
      R"({})",                                  // no instance
      R"({"instance":"a","instance":"b"})",     // repeated key
      R"({"instance":"a","wait":null})",        // wait must be a boolean
      R"({"instance":"a","timeoutSecs":-1})",   // negative
      R"({"instance":"a","timeoutSecs":1.5})",  // fractional
      R"({"instance":5})",
      R"(["a", true, 1, 2])",                   // more elements than fields
      R"("a")",
      R"(null)",
  };
  for (const auto& text : bad_stops) {
    const auto r = read_stop_request(doc(text).root());
    ASSERT_FALSE(r) << text;
    const auto e = core::command_error_from_core(r.error());
    EXPECT_EQ(e.code, "invalid_input") << text;
    EXPECT_TRUE(e.message.starts_with("Invalid arguments: ") && e.message.ends_with(".")) << e.message;
    // The reason stands in the message alone, with no separate detail.
    EXPECT_FALSE(e.detail) << text;
  }
  // Absent params fail as well, since `instance` is required.
  const auto absent = read_launch_request(std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_EQ(code_of(absent.error()), "invalid_input");
  // A repeated key is refused even for an optional field, and the message names the key.
  const auto repeated = read_launch_request(doc(R"({"instance":"a","world":"w","world":"v"})").root());
  ASSERT_FALSE(repeated);
  EXPECT_NE(core::error_user_message(repeated.error()).find("duplicate field `world`"), std::string::npos)
      << core::error_user_message(repeated.error());
}

TEST(ControlRouter, MethodNamesAreExact) {
  desktop::App app{desktop::AppConfig{}, nullptr};
  // Method names get neither the trimming nor the case folding that instance references get.
  for (const std::string name : {"Client_Status", " client_status", "client_status ", "CLIENT_STOP", ""}) {
    const auto r = control_router(app, name, std::nullopt);
    ASSERT_FALSE(r) << name;
    const auto e = core::command_error_from_core(r.error());
    EXPECT_EQ(e.code, "not_implemented");
    EXPECT_EQ(e.message, "The launcher has no method \"" + name + "\".");
  }
  // Nothing registered: no account, no games.
  const auto status = control_router(app, "client_status", std::nullopt);
  // Missing services don't fail the status: the account is null, and the running games are an
  // empty array, not null.
  ASSERT_TRUE(status);
  EXPECT_TRUE((*status)["account"].is_null());
  EXPECT_EQ((*status)["running"], nlohmann::ordered_json::array());
}

TEST(ControlClientMcp, CopiesUrlAndStateOnly) {
  varu::testing::TempDir dir;
  const auto file = dir.path() / "config" / "steward" / "client-mcp.json";
  // Before the file exists the whole answer is null.
  EXPECT_TRUE(control_client_mcp(dir.path()).is_null());
  dir.write("config/steward/client-mcp.json", R"({"url":"http://127.0.0.1:5/mcp","token":"secret","state":{"b":1,"a":2}})");
  auto r = control_client_mcp(dir.path());
  // The file's state as it stands; the endpoint's frame sorts the answer.
  EXPECT_EQ(r.dump(), nlohmann::ordered_json(
                          {{"file", file.string()}, {"state", {{"b", 1}, {"a", 2}}}, {"url", "http://127.0.0.1:5/mcp"}})
                          .dump());
  // The entire text is searched, so the token would be found wherever it had been copied to.
  EXPECT_EQ(r.dump().find("secret"), std::string::npos);
  // Sorting reaches nested objects too: the state's keys go from b, a to a, b. The expected text
  // comes from `nlohmann::json`, which keeps its keys sorted by itself.
  core::json::sort_keys(r);
  EXPECT_EQ(r.dump(), nlohmann::json(
                          {{"file", file.string()}, {"state", {{"a", 2}, {"b", 1}}}, {"url", "http://127.0.0.1:5/mcp"}})
                          .dump());
  // Valid JSON that isn't an object keeps the answer and makes its members null, while text that
  // doesn't parse makes the whole answer null.
  dir.write("config/steward/client-mcp.json", R"([1])");
  EXPECT_EQ(control_client_mcp(dir.path()).dump(),
            nlohmann::ordered_json({{"file", file.string()}, {"state", nullptr}, {"url", nullptr}}).dump());
  dir.write("config/steward/client-mcp.json", "{not json");
  EXPECT_TRUE(control_client_mcp(dir.path()).is_null());
}

}  // namespace
}  // namespace varu::app
