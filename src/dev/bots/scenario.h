// A bot test's scenario: the dev server the bots join, how many bots and
// their names, how long the test runs, what each bot does and the bounds the
// server and the bots must keep. The checker reads every field it knows and
// gathers each mistake as a line "{path}: {message}" ("behaviors[1].wander.
// radius: expected a number from 1 to 512"), then gives either the
// `Scenario` or one `dev_test_invalid` error listing them all. Nothing here
// touches a file, a process or the network.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"

namespace varu::dev {

// The argument objects below keep their keys in ascending byte order.
struct WanderBehavior {
  nlohmann::ordered_json args;  // jump, radius, seed (when given), speed
  std::optional<std::uint64_t> duration_s;
  bool operator==(const WanderBehavior&) const = default;
};
struct PathBehavior {
  nlohmann::ordered_json args;  // loop, points, speed
  bool operator==(const PathBehavior&) const = default;
};
struct TestBehavior {
  std::string name;              // the saved Steward test
  nlohmann::ordered_json extra;  // keep_player, vars, verbose, each when given
  bool operator==(const TestBehavior&) const = default;
};
struct StepsBehavior {
  nlohmann::ordered_json args;  // cleanup, keep_player, steps, vars, verbose
  bool operator==(const StepsBehavior&) const = default;
};
struct IdleBehavior {
  bool operator==(const IdleBehavior&) const = default;
};
using BehaviorKind = std::variant<WanderBehavior, PathBehavior, TestBehavior, StepsBehavior, IdleBehavior>;
// "wander", "path", "test", "steps", "idle".
std::string_view behavior_kind_name(const BehaviorKind& kind);

struct Behavior {
  std::optional<std::uint32_t> bots;  // absent: a share of the bots left
  std::optional<std::string> label;
  std::uint64_t delay_s = 0;
  BehaviorKind kind = IdleBehavior{};
  bool operator==(const Behavior&) const = default;
};

struct ServerChecks {
  std::optional<double> tps_min;
  std::optional<double> mspt_max;
  std::optional<double> mspt_avg_max;
  std::optional<double> cpu_max;
  std::optional<double> rss_max_mb;
  bool operator==(const ServerChecks&) const = default;
};

struct Expectations {
  std::uint32_t disconnects = 0;
  std::uint32_t failures = 0;
  std::optional<std::uint32_t> stalls;
  std::optional<double> keepalive_max_ms;
  bool operator==(const Expectations&) const = default;
};

struct Scenario {
  std::string name;
  std::optional<std::string> description;
  std::string server;
  std::uint32_t bots = 1;
  std::vector<std::string> names;
  std::uint64_t duration_s = 60;
  bool record_packets = true;
  std::uint64_t stall_ms = 1000;
  std::string packs = "skip";  // "skip" or "load"
  std::optional<std::uint32_t> heap_mb;
  std::optional<std::uint64_t> join_timeout_s;
  std::vector<Behavior> behaviors;
  ServerChecks server_checks;
  Expectations expect;
  bool operator==(const Scenario&) const = default;
};

// What the caller of a test imposes over the file.
struct ScenarioOverrides {
  std::optional<std::string> server;  // used when not blank
  std::optional<std::uint32_t> bots;
  std::optional<std::uint64_t> duration_s;
};

inline constexpr std::uint32_t kMaxBots = 32;

// Checks a scenario text: JSON whose repeated keys keep their last value.
// Text that isn't JSON is `dev_test_invalid` "The scenario isn't valid
// JSON." with the detail "line {}, column {}: {}".
core::Result<Scenario> parse_scenario_text(std::string_view text, std::string_view fallback_name,
                                           const ScenarioOverrides& overrides);

// Checks a JSON value. A value that isn't an object fails at once ("A
// scenario is a JSON object."); otherwise every mistake is gathered, and the
// error is "The scenario has a mistake: {}" or "The scenario has {} mistakes;
// the first: {}", with every line as its detail. `fallback_name` names a
// scenario that gives no name.
core::Result<Scenario> parse_scenario(const core::json::Value& value, std::string_view fallback_name,
                                      const ScenarioOverrides& overrides);
core::Result<Scenario> parse_scenario(const nlohmann::ordered_json& value, std::string_view fallback_name,
                                      const ScenarioOverrides& overrides);

// For each bot, in order, the index of its behavior or none (the bot joins
// and stays idle), and the notes on bots that behaviors wanted and didn't get.
struct BehaviorAssignment {
  std::vector<std::optional<std::size_t>> bots;
  std::vector<std::string> notes;
  bool operator==(const BehaviorAssignment&) const = default;
};

// Behaviors with a count get it first, in order; the bots left are shared
// among the others, the first ones getting one more when they don't divide.
BehaviorAssignment assign_behaviors(const std::vector<Behavior>& behaviors, std::uint32_t bots);

// A behavior in one line: its label, else by kind ("wander r=16 walk",
// "path (2 points, loop)", "test {name}", "steps (3)", "idle").
std::string behavior_summary(const Behavior& behavior);

// The scenario as a JSON object: name, description, server, bots, names,
// durationS, recordPackets, stallMs, packs, heapMb, joinTimeoutS, behaviors,
// serverChecks and expect, the optional ones when given; nested objects in
// ascending byte order of their keys, floating-point values with a fraction.
nlohmann::ordered_json scenario_json(const Scenario& scenario);

}  // namespace varu::dev
