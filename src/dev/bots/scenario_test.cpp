/*
 * Checks a scenario's way from JSON text to a new run: parsing with defaults and overrides, the
 * mistakes reported, the sharing of bots among behaviors, the summaries, the JSON form and the
 * first run status. Most tests go through two helpers, one for texts that must parse and one for
 * texts that must fail. Expected texts are compared whole, so a changed wording, order or default
 * shows up here. Nothing is started: the scenarios are strings and the run status is built from
 * plain values.
 */
#include "dev/bots/scenario.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/command_error.h"
#include "dev/bots/run_status.h"

namespace varu::dev {
namespace {

using J = nlohmann::ordered_json;

// Parses a text that must be valid. On failure the test is marked failed with the mistake lines,
// and an empty scenario is returned so that the caller can go on without reading a missing value.
Scenario checked(std::string_view text, const ScenarioOverrides& overrides = {}) {
  auto s = parse_scenario_text(text, "fallback", overrides);
  EXPECT_TRUE(s.has_value()) << (s ? "" : core::error_detail(s.error()).value_or(""));
  return s ? *s : Scenario{};
}

// The mistake lines of a scenario that fails.
std::string mistakes(std::string_view text, const ScenarioOverrides& overrides = {}) {
  // A text that parses gives "(valid)", which equals no expected mistake, so the comparison in the
  // caller fails and shows why. Each failing text must also carry the same error code.
  auto s = parse_scenario_text(text, "fallback", overrides);
  if (s) return "(valid)";
  EXPECT_EQ(core::error_code(s.error()), "dev_test_invalid");
  return core::error_detail(s.error()).value_or("");
}

// The top-level keys in the order the unknown-key mistake prints them. A new key belongs here and
// in the listing test, which spells out the same list.
constexpr std::string_view kKnown =
    "$schema, name, description, server, bots, names, duration_s, record_packets, stall_ms, packs, heap_mb, "
    "join_timeout_s, behaviors, server_checks, expect";

TEST(Scenario, OnlyAServerGivesTheDefaults) {
  // The spaces around the server's name are trimmed.
  const Scenario s = checked(R"({"server": " lobby "})");
  EXPECT_EQ(s.name, "fallback");
  EXPECT_EQ(s.server, "lobby");
  EXPECT_EQ(s.bots, 1u);
  EXPECT_TRUE(s.names.empty());
  EXPECT_EQ(s.duration_s, 60u);
  EXPECT_TRUE(s.record_packets);
  EXPECT_EQ(s.stall_ms, 1000u);
  EXPECT_EQ(s.packs, "skip");
  // No heap is set while packs are skipped; loading them brings a default, as ValuesThatCheck
  // shows.
  EXPECT_FALSE(s.heap_mb);
  EXPECT_FALSE(s.join_timeout_s);
  EXPECT_TRUE(s.behaviors.empty());
  EXPECT_EQ(s.expect, Expectations{});
  // Without behaviors the bot's slot stays unset, and that is no reason for a note.
  const BehaviorAssignment a = assign_behaviors(s.behaviors, s.bots);
  EXPECT_EQ(a.bots, (std::vector<std::optional<std::size_t>>{std::nullopt}));
  EXPECT_TRUE(a.notes.empty());
}

TEST(Scenario, TheErrorCountsTheMistakesAndNamesTheFirst) {
  // A null counts as a missing key, so both texts give the same mistake. A single mistake is put
  // into the message itself, without a count.
  for (std::string_view text : {"{}", R"({"server": null})"}) {
    auto s = parse_scenario_text(text, "x", {});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(core::error_user_message(s.error()),
              "The scenario has a mistake: server: required: the dev server the bots join (its id or name)");
  }
  // The missing server is reported after the bad bot count, so the message names bots first while
  // the detail has both lines.
  auto two = parse_scenario_text(R"({"bots": 0})", "x", {});
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(core::error_user_message(two.error()),
            "The scenario has 2 mistakes; the first: bots: expected a whole number from 1 to 32");
  EXPECT_EQ(core::error_detail(two.error()),
            "bots: expected a whole number from 1 to 32\n"
            "server: required: the dev server the bots join (its id or name)");

  // Valid JSON that isn't an object ends the check at once: the detail points to the docs instead
  // of listing mistakes.
  auto array = parse_scenario_text("[]", "x", {});
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(core::error_user_message(array.error()), "A scenario is a JSON object.");
  EXPECT_EQ(core::error_detail(array.error()), "see docs/dev-mode.md §10");

  auto empty = parse_scenario_text("", "x", {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(core::error_user_message(empty.error()), "The scenario isn't valid JSON.");
  EXPECT_EQ(core::error_detail(empty.error())->substr(0, 5), "line ");

  // Lines and columns count from 1. The second line has two spaces, the quoted key in columns 3 to
  // 10, a colon and a space, so the stray x is in column 13.
  auto bad = parse_scenario_text("{\n  \"server\": x}", "x", {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(core::error_detail(bad.error())->substr(0, 18), "line 2, column 13:");
}

TEST(Scenario, MistakesComeWithTheirPaths) {
  // Unknown keys come first in byte order, so "Bots" precedes "colour" whatever the text's order.
  // Whole numbers go by how they are written: 60.0 and 6e1 are refused although both equal 60. The
  // values sit just past their limits: stall_ms 49 under 50, a name of 17 characters over 16, and
  // a seed of 9223372036854775808, one more than a signed 64-bit integer holds. Names that differ
  // only in case are duplicates. Which keys a behavior knows depends on its kind, so vars fits a
  // test but not a wander.
  const struct {
    std::string_view text;
    std::string expected;
  } cases[] = {
      {R"({"server": "s", "colour": 1, "Bots": 2})",
       "Bots: unknown key (known here: " + std::string(kKnown) + ")\ncolour: unknown key (known here: " +
           std::string(kKnown) + ")"},
      {R"({"server": "s", "duration_s": 60.0})", "duration_s: expected a whole number from 5 to 3600"},
      {R"({"server": "s", "duration_s": 6e1})", "duration_s: expected a whole number from 5 to 3600"},
      {R"({"server": "", "stall_ms": 49, "record_packets": 1})",
       "record_packets: expected true or false\nstall_ms: expected a whole number from 50 to 600000\n"
       "server: expected a non-empty string"},
      {R"({"server": "s", "names": ["Alice", "alice"]})", "names[1]: alice is listed twice"},
      {R"({"server": "s", "names": ["ab", 7, "has space", "seventeen_chars_x"]})",
       "names[0]: a player name: 3 to 16 letters, digits or _\nnames[1]: a player name: 3 to 16 letters, digits or _\n"
       "names[2]: a player name: 3 to 16 letters, digits or _\nnames[3]: a player name: 3 to 16 letters, digits or _"},
      {R"({"server": "s", "names": "Alice"})", "names: expected a list of player names"},
      {R"({"server": "s", "bots": 2, "names": ["aaa", "bbb", "ccc"]})", "names: 3 names for 2 bots"},
      {R"({"server": "s", "packs": "LOAD"})",
       "packs: skip (default: the bots don't download the server's resource packs) or load"},
      {R"({"server": "s", "behaviors": [{"wander": false}]})",
       R"(behaviors[0].wander: expected an object, e.g. { "radius": 24, "speed": "walk" })"},
      {R"({"server": "s", "behaviors": [{"wander": {}, "path": {}, "bogus": 1}]})",
       "behaviors[0]: has wander and path: one behavior each (split it in two)"},
      {R"({"server": "s", "behaviors": [{}, 3]})",
       "behaviors[0]: needs one of wander, path, test, steps, idle\n"
       "behaviors[1]: expected an object with one of wander, path, test, steps, idle"},
      {R"({"server": "s", "behaviors": [{"path": {"points": [[0, 64, 0], [8, 64]]}}]})",
       "behaviors[0].path.points[1]: expected [x, y, z], three numbers"},
      {R"({"server": "s", "behaviors": [{"path": {"loop": true}}]})",
       "behaviors[0].path.points: required: a list of 1 to 1000 [x, y, z] waypoints"},
      {R"({"server": "s", "behaviors": [{"steps": []}]})",
       "behaviors[0].steps: expected a list of 1 to 200 steps (client_test's format)"},
      {R"({"server": "s", "behaviors": [{"steps": [1], "cleanup": {}}]})",
       "behaviors[0].steps[0]: a step is an object (client_test's format: { \"client\": …, \"args\": … })\n"
       "behaviors[0].cleanup: expected a list of steps"},
      {R"({"server": "s", "behaviors": [{"wander": {"seed": 1.5}}, {"wander": {"seed": 9223372036854775808}}]})",
       "behaviors[0].wander.seed: expected a whole number\nbehaviors[1].wander.seed: expected a whole number"},
      {R"({"server": "s", "behaviors": [{"idle": false}]})", "behaviors[0].idle: expected true"},
      {R"({"server": "s", "behaviors": [{"wander": true, "vars": {"a": 1}}]})",
       "behaviors[0].vars: unknown key (known here: bots, label, delay_s, wander)"},
      {R"({"server": "s", "behaviors": [{"test": "a b", "vars": 3}]})",
       "behaviors[0].vars: expected an object of values\n"
       "behaviors[0].test: expected a saved Steward test's name (letters, digits, . _ -, 64 at most)"},
      {R"({"server": "s", "behaviors": [{"wander": {"radius": 0.5, "speed": "run", "Jump": 1}}]})",
       "behaviors[0].wander.Jump: unknown key (known here: radius, speed, jump, seed, duration_s)\n"
       "behaviors[0].wander.radius: expected a number from 1 to 512\nbehaviors[0].wander.speed: walk or sprint"},
      {R"({"server": "s", "server_checks": {"tps_min": 21, "x": 1}, "expect": []})",
       "server_checks.x: unknown key (known here: tps_min, mspt_max, mspt_avg_max, cpu_max, rss_max_mb)\n"
       "server_checks.tps_min: expected a number from 0 to 20\n"
       R"(expect: expected an object, e.g. { "disconnects": 0 })"},
  };
  // The whole detail is compared, so a missing, extra or reordered mistake fails; the scenario's
  // text is printed to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(mistakes(c.text), c.expected) << c.text;
}

TEST(Scenario, ValuesThatCheck) {
  // One text with many accepted forms: $schema may hold anything, a null duration takes the
  // default, and names, packs and test names are trimmed.
  const Scenario s = checked(R"({
    "$schema": {"anything": true}, "name": "Load", "server": "s", "duration_s": null,
    "names": [" Alice "], "packs": " load ",
    "behaviors": [
      {"wander": {}}, {"wander": true, "bots": 2, "label": "walkers"},
      {"wander": {"seed": -5, "radius": 24, "speed": "sprint", "jump": false, "duration_s": 30}},
      {"path": {"points": [[0, 64, 0], [8, 64.5, 0]], "loop": true}},
      {"test": " my.test-1 ", "vars": {"b": 1, "a": 2}, "keep_player": true},
      {"steps": [{"client": "x"}], "cleanup": [], "verbose": false},
      {"idle": true, "delay_s": 5}
    ],
    "server_checks": {"tps_min": 18, "mspt_avg_max": 40.5},
    "expect": {"stalls": 3, "keepalive_max_ms": 200}
  })");
  EXPECT_EQ(s.name, "Load");
  EXPECT_EQ(s.duration_s, 60u);
  EXPECT_EQ(s.names, (std::vector<std::string>{"Alice"}));
  EXPECT_EQ(s.packs, "load");
  // The text sets no heap; this value comes with packs being "load".
  EXPECT_EQ(s.heap_mb, 2048u);
  ASSERT_EQ(s.behaviors.size(), 7u);
  // The defaults are filled in and the radius is a fraction even when whole. A seed that wasn't
  // given is left out instead of being made up here.
  EXPECT_EQ(std::get<WanderBehavior>(s.behaviors[0].kind).args.dump(),
            R"({"jump":true,"radius":16.0,"speed":"walk"})");
  // "wander": true means the same as an empty object.
  EXPECT_EQ(std::get<WanderBehavior>(s.behaviors[1].kind).args, std::get<WanderBehavior>(s.behaviors[0].kind).args);
  const auto& w = std::get<WanderBehavior>(s.behaviors[2].kind);
  EXPECT_EQ(w.args.dump(), R"({"jump":false,"radius":24.0,"seed":-5,"speed":"sprint"})");
  // The wander's own duration is kept beside the arguments, not in them, as the dump above shows.
  EXPECT_EQ(w.duration_s, 30u);
  // Coordinates keep their written form, 0 and 64.5, unlike the radius, which turns from 24 into
  // 24.0.
  EXPECT_EQ(std::get<PathBehavior>(s.behaviors[3].kind).args.dump(),
            R"({"loop":true,"points":[[0,64,0],[8,64.5,0]]})");
  const auto& t = std::get<TestBehavior>(s.behaviors[4].kind);
  EXPECT_EQ(t.name, "my.test-1");
  // Options other than the name are gathered in extra with sorted keys, at the inner level too: b
  // and a come back as a and b.
  EXPECT_EQ(t.extra.dump(), R"({"keep_player":true,"vars":{"a":2,"b":1}})");
  // An empty cleanup and a false verbose were given, so they are kept and not treated as absent.
  EXPECT_EQ(std::get<StepsBehavior>(s.behaviors[5].kind).args.dump(),
            R"({"cleanup":[],"steps":[{"client":"x"}],"verbose":false})");
  EXPECT_EQ(s.behaviors[6].delay_s, 5u);
  EXPECT_EQ(s.bots, 2u);  // the names and the given counts: 1 and 2
  EXPECT_EQ(s.server_checks.tps_min, 18.0);
  EXPECT_EQ(s.server_checks.mspt_avg_max, 40.5);
  EXPECT_EQ(s.expect.stalls, 3u);
  EXPECT_EQ(s.expect.keepalive_max_ms, 200.0);

  // With neither a bot count nor behaviors, the three names decide the number of bots.
  EXPECT_EQ(checked(R"({"server": "s", "names": ["aaa", "bbb", "ccc"]})").bots, 3u);
  // A repeated key keeps its last value.
  EXPECT_EQ(checked(R"({"server": "a", "server": "b"})").server, "b");
}

TEST(Scenario, OverridesWinOverTheFile) {
  // Each override replaces a value that is valid in the file, so a file value that slipped through
  // would show.
  const Scenario s = checked(R"({"server": "file", "bots": 3, "duration_s": 10})",
                             {.server = "other", .bots = 5, .duration_s = 120});
  EXPECT_EQ(s.server, "other");
  EXPECT_EQ(s.bots, 5u);
  EXPECT_EQ(s.duration_s, 120u);
  // The server override skips the key; a blank one doesn't.
  EXPECT_EQ(checked(R"({"server": 7})", {.server = "s"}).server, "s");
  // A blank override counts as none, so the file's 7 is checked after all and refused.
  EXPECT_EQ(mistakes(R"({"server": 7})", {.server = "  "}), "server: expected a non-empty string");
  // Overrides have the same limits as the file's values but their own wording, without "expected a
  // whole number".
  EXPECT_EQ(mistakes(R"({"server": "s", "bots": 2})", {.bots = 40}), "bots: from 1 to 32");
  EXPECT_EQ(mistakes(R"({"server": "s"})", {.duration_s = 3}), "duration_s: from 5 to 3600 seconds");
}

TEST(Scenario, AssignmentSharesTheBotsLeft) {
  // Builds idle behaviors from bot counts; an unset count asks for a share of the bots left over.
  const auto behaviors = [](std::initializer_list<std::optional<std::uint32_t>> counts) {
    std::vector<Behavior> out;
    for (const auto& c : counts) out.push_back(Behavior{.bots = c, .kind = IdleBehavior{}});
    return out;
  };
  // The first behavior takes 2 of 5 bots. The 3 left are split between the other two, the earlier
  // one getting the extra: 2 and 1. Each slot holds the index of its bot's behavior.
  auto five = assign_behaviors(behaviors({2, std::nullopt, std::nullopt}), 5);
  EXPECT_EQ(five.bots, (std::vector<std::optional<std::size_t>>{0, 0, 1, 1, 2}));
  EXPECT_TRUE(five.notes.empty());

  // Asking for 4 of 3 bots isn't an error: the first behavior gets all 3, the second none, and
  // each shortfall is noted.
  auto three = assign_behaviors(behaviors({4, std::nullopt}), 3);
  EXPECT_EQ(three.bots, (std::vector<std::optional<std::size_t>>{0, 0, 0}));
  EXPECT_EQ(three.notes, (std::vector<std::string>{"behaviors[0] (idle) got 3 of 4 bots: 3 in all",
                                                   "behaviors[1] (idle) got 0 of the left bots: 3 in all"}));

  // Every behavior has a fixed count here, so nobody takes the 3 bots left: their slots stay unset
  // and one note covers them.
  auto four = assign_behaviors(behaviors({1}), 4);
  EXPECT_EQ(four.bots, (std::vector<std::optional<std::size_t>>{0, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(four.notes, (std::vector<std::string>{"3 bot(s) have no behavior: they join and stay idle"}));

  // A scenario without behaviors is meant to have idle bots, so unlike the case before it gives no
  // note.
  auto none = assign_behaviors({}, 2);
  EXPECT_EQ(none.bots.size(), 2u);
  EXPECT_TRUE(none.notes.empty());
}

TEST(Scenario, SummariesByKindUnlessLabelled) {
  // One bot for nine behaviors still parses, as a shortage is a matter for the assignment. A null
  // wander or idle is accepted like an empty object or true.
  const Scenario s = checked(R"({"server": "s", "bots": 1, "behaviors": [
      {"wander": {"radius": 24, "speed": "sprint"}}, {"wander": null}, {"wander": {"radius": 12.5}},
      {"path": {"points": [[0, 0, 0], [1, 1, 1]], "loop": false}}, {"path": {"points": [[0, 0, 0]], "loop": true}},
      {"test": "t1"}, {"steps": [{}, {}, {}]}, {"idle": null}, {"idle": true, "label": "just | stand"}]})");
  std::vector<std::string> summaries;
  for (const Behavior& b : s.behaviors) summaries.push_back(behavior_summary(b));
  // A whole radius is shown without a fraction and 12.5 with it. "loop" appears only when set, and
  // a label replaces the whole summary.
  EXPECT_EQ(summaries, (std::vector<std::string>{"wander r=24 sprint", "wander r=16 walk", "wander r=12.5 walk",
                                                 "path (2 points)", "path (1 points, loop)", "test t1", "steps (3)",
                                                 "idle", "just | stand"}));
}

TEST(Scenario, JsonFormKeepsFractionsAndByteOrder) {
  const Scenario s = checked(R"({"server": "s", "name": "n", "description": "d", "join_timeout_s": 30,
      "behaviors": [{"wander": {}, "bots": 1, "label": "w"}, {"test": "t", "verbose": true}, {"idle": true}],
      "server_checks": {"tps_min": 18, "cpu_max": 300}})");
  // The top-level keys have a fixed order of their own; those inside behaviors and server checks
  // are in byte order. Unset values such as heap_mb and a missing label are left out, but a
  // wander's unset duration_s is written as null. Limits given as 18 and 300 come out as 18.0 and
  // 300.0.
  const J j = scenario_json(s);
  EXPECT_EQ(j.dump(),
            R"({"name":"n","description":"d","server":"s","bots":1,"durationS":60,"recordPackets":true,)"
            R"("stallMs":1000,"packs":"skip","joinTimeoutS":30,"behaviors":[)"
            R"({"args":{"jump":true,"radius":16.0,"speed":"walk"},"bots":1,"delayS":0,"duration_s":null,)"
            R"("kind":"wander","label":"w"},)"
            R"({"delayS":0,"extra":{"verbose":true},"kind":"test","name":"t"},{"delayS":0,"kind":"idle"}],)"
            R"("serverChecks":{"cpu_max":300.0,"tps_min":18.0},"expect":{"disconnects":0,"failures":0}})");
}

TEST(Scenario, ANewRunStartsSpawningWithEveryBotWaiting) {
  const Scenario s = checked(R"({"server": "lobby", "name": "Load", "bots": 2,
      "behaviors": [{"wander": true, "bots": 1}]})");
  // One name more than there are bots: the extra one must not become a third bot in the status.
  const std::vector<std::string> names = {"alice", "Bot1", "Bot2"};
  // A fixed start time with milliseconds, so both the number and the UTC text below can be
  // compared exactly, down to .123.
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767000000123));
  const TestStatus st =
      new_run_status(s, "20261229-0001-load", "/d/tests/x", names, assign_behaviors(s.behaviors, s.bots), "t.json", at);
  EXPECT_EQ(st.id, "20261229-0001-load");
  EXPECT_EQ(st.scenario, "Load");
  EXPECT_EQ(st.server, "lobby");
  EXPECT_EQ(st.file, "t.json");
  EXPECT_EQ(st.phase, TestPhase::Spawning);
  EXPECT_EQ(st.started_ms, 1767000000123u);
  EXPECT_EQ(st.started_at, "2025-12-29T09:20:00.123Z");
  EXPECT_EQ(st.duration_s, 60u);
  // Results and the later times stay unset in a new run, so readers must check for them first.
  EXPECT_FALSE(st.verdict || st.summary || st.error || st.running_ms || st.ends_ms || st.server_now);
  ASSERT_EQ(st.bots.size(), 2u);  // three names, two bots
  EXPECT_EQ(st.bots[0].behavior, "wander r=16 walk");
  // The second bot has no behavior assigned and is shown as idle.
  EXPECT_EQ(st.bots[1].behavior, "idle");
  EXPECT_EQ(st.bots[1].state, "spawning");
  EXPECT_EQ(st.bots[1].behavior_state, "waiting");
  EXPECT_FALSE(st.bots[0].client_id || st.bots[0].note);
}

}  // namespace
}  // namespace varu::dev
